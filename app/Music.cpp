#include "app/Music.h"

// Replaced once the player exists.
void StartMusic() {}
void StopMusic() {}
