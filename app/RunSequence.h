// The run in its fixed order, for every program that runs the timeline (the demo, the headless
// capture, the benches): the start-up (the window and its GL context, the render state, the
// loading step, the timeline, the music, the main clock), one pass of the main loop, and the
// shutdown. What differs between those programs is in RunSetup. Owns nothing beyond what the
// steps it calls own; main thread only; never prints (the caller says what failed).
#pragma once

#include "platform/media/Display.h"
#include "platform/system/Timer.h"

#include <cstdint>

/// Seconds on the main clock the timeline runs for.
constexpr float RUN_SECONDS = 160.0f;

/// How a run starts and ends; the defaults are the demo's.
struct RunSetup {
    DisplayDriver driver = DISPLAY_DRIVER_SYSTEM; // the headless capture and benches: offscreen
    bool music = true; // the soundtrack plays (the capture mixes its own, offline)
    /// Called when the window system goes away under the run; null: the platform's default.
    void (*displayLost)(const char* reason) = nullptr;
};

/// What one pass of the main loop did.
enum MainLoopPass : int32_t {
    PASS_TOOK_EVENT = 0, // one event went to the window procedure; nothing was drawn
    PASS_DREW_FRAME = 1, // the queue was empty: one frame of the timeline was drawn
    PASS_QUIT = 2,       // the event was a quit: the demo's loop ends there
};

/// The start-up's first half: the freed-memory policy (before any GL context exists), the quit
/// flag cleared, GLUT (intro-dev), the 800 x 600 window with its GL context on setup.driver,
/// the display-lost handler and the render state. False, with nothing open, when there is no
/// display or no GL context; WindowFailureReason says why.
bool OpenRunWindow(const RunSetup& setup, int* argc, char** argv);
/// The start-up's second half: the loading step (LoadAssets, with its loading screen on the
/// clock), the timeline and, with setup.music, the soundtrack.
void LoadRun(const RunSetup& setup);
/// Starts mainClock for RUN_SECONDS at the clock's current reading.
void StartMainClock(Timer& mainClock);

/// One frame of the timeline at mainClock.elapsed as the main loop draws it: cleared, the
/// current scene and its flashes, the bars and the buffer swap.
void DrawTimelineFrame(Timer& mainClock);
/// One pass of the main loop at mainClock's last reading (the caller reads the clock): the next
/// event through the window procedure, or, when there is none, a frame of the timeline.
MainLoopPass RunMainLoopPass(Timer& mainClock);

/// The shutdown in its order: the soundtrack stopped (with setup.music), the timeline freed,
/// the loading step's resources released and the window closed.
void EndRun(const RunSetup& setup);
