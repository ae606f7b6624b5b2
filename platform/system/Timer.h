// The program's timers: a start, an elapsed time and a duration in 32-bit float seconds, read
// from the tick counter of platform/system/Clock. The main clock is one Timer of 160 seconds whose
// elapsed is the time base of every scene; the loading screen waits on another. Owns nothing.
#pragma once

/// A clock in 32-bit float seconds. start is the platform tick count in seconds at StartTimer.
struct Timer {
    float start;
    float elapsed;
    float duration;
};

/// Starts timer now with the given duration in seconds; elapsed becomes 0.
void StartTimer(Timer& timer, float duration);
/// Refreshes elapsed; true only when testEnd is true and elapsed <= duration.
bool UpdateTimer(Timer& timer, bool testEnd);
