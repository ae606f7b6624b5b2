#include "scenes/CityScene.h"
#include "scenes/Placeholder.h"
#include "scenes/Scenes.h"

void InitCityScene() {}
void FreeCityScene() {}
void DrawCityScene(Timer*) { DrawPlaceholderScene(6); }
