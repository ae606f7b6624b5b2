#include "scenes/Placeholder.h"
#include "scenes/Scenes.h"

void DrawMetaballScene(float, uint8_t) { DrawPlaceholderScene(2); }
