// The metaball scene's own motion, apart from its drawing: where each of the ten sprites of the
// drifting row sits at a time, and the start values of the blob's three balls. The scene itself
// (DrawMetaballScene, in Scenes.h) keeps no state between frames; the blob is the metaball
// surface's.
#pragma once

constexpr int METABALL_SPRITES = 10; // sprites in the drifting row

/// The loading step's set-up of the blob: the three balls' start values and the 20-cell grid
/// built on them (BuildMetaballGrid).
void InitMetaballScene();
/// Sideways position b of sprite i (0 .. 9) at clock time t, in (-20, 20]: 4 apart, sliding
/// right at 2 per second and wrapping from above 20 back by 40.
float MetaballSpriteOffset(int i, float t);
