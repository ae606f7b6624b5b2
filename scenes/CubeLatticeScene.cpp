#include "scenes/Placeholder.h"
#include "scenes/Scenes.h"

void DrawCubeLatticeScene(float, uint8_t) { DrawPlaceholderScene(4); }
