// The metaball scene's own motion, apart from its drawing: where each of the ten sprites of the
// drifting row sits at a time. The scene itself (DrawMetaballScene, in Scenes.h) keeps no state
// between frames; the blob is the metaball surface's.
#pragma once

constexpr int METABALL_SPRITES = 10; // sprites in the drifting row

/// Sideways position b of sprite i (0 .. 9) at clock time t, in (-20, 20]: 4 apart, sliding
/// right at 2 per second and wrapping from above 20 back by 40.
float MetaballSpriteOffset(int i, float t);
