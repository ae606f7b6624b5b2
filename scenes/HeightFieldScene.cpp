#include "scenes/Placeholder.h"
#include "scenes/Scenes.h"

void DrawHeightFieldScene(float, uint8_t) { DrawPlaceholderScene(1); }
