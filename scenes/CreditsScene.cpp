#include "scenes/Placeholder.h"
#include "scenes/Scenes.h"

void DrawCreditsScene(float) { DrawPlaceholderScene(7); }
