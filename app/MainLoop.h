// The main loop of the run: passes of the main loop (RunMainLoopPass: one event through the
// window procedure, a frame of the timeline only when the queue is empty), until the quit flag,
// a quit event, or the main clock passing its duration. Owns nothing; main thread only.
#pragma once

struct FrameStatistics;
struct Timer;

/// Runs passes until the run ends; mainClock must be started. Returns the frames drawn. With
/// statistics, every frame drawn is recorded there under its timeline row, timed from the end
/// of the one before (the first from the loop's start).
int RunMainLoop(Timer& mainClock, FrameStatistics* statistics = nullptr);
