#include "scenes/Placeholder.h"
#include "scenes/Scenes.h"

void DrawCityScene(Timer*) { DrawPlaceholderScene(6); }
