#include "scenes/Placeholder.h"
#include "scenes/Scenes.h"

void DrawTunnelScene(float, uint8_t) { DrawPlaceholderScene(3); }
