// The entry points of the eight scenes the timeline calls. Each draws one complete frame of its
// scene at the main clock's time (seconds since the timeline started, not since the scene did).
#pragma once

#include <cstdint>

struct Timer;

void DrawCorridorScene(float elapsed);                       // kind 0
void DrawHeightFieldScene(float elapsed, uint8_t variant);   // kind 1
void DrawMetaballScene(float elapsed, uint8_t variant);      // kind 2
void DrawTunnelScene(float elapsed, uint8_t variant);        // kind 3
void DrawCubeLatticeScene(float elapsed, uint8_t variant);   // kind 4
void DrawGreetingsScene(float elapsed, uint8_t variant);     // kind 5
void DrawCityScene(Timer* mainClock);                        // kind 6
void DrawCreditsScene(float elapsed);                        // kind 7
