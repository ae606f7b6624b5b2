#include "scenes/Placeholder.h"
#include "scenes/Scenes.h"

void DrawGreetingsScene(float, uint8_t) { DrawPlaceholderScene(5); }
