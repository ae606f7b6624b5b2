// The main loop of the run: passes of the main loop (RunMainLoopPass: one event through the
// window procedure, a frame of the timeline only when the queue is empty), until the quit flag,
// a quit event, or the main clock passing its duration. Owns nothing; main thread only.
#pragma once

struct Timer;

/// Runs passes until the run ends; mainClock must be started. Returns the frames drawn.
int RunMainLoop(Timer& mainClock);
