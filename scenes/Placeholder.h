// Stand-in picture for a scene that is not written yet: a flat grey whose level tells the
// timeline rows apart. Removed once every scene exists.
#pragma once

/// Fills the whole 800 x 600 view with the grey of scene kind (0 .. 7).
void DrawPlaceholderScene(int kind);
