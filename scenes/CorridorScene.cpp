#include "scenes/Placeholder.h"
#include "scenes/Scenes.h"

void DrawCorridorScene(float) { DrawPlaceholderScene(0); }
