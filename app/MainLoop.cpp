#include "app/MainLoop.h"

#include "app/FrameStatistics.h"
#include "app/RunSequence.h"
#include "app/Timeline.h"
#include "app/Window.h"
#include "platform/system/Timer.h"

int RunMainLoop(Timer& mainClock, FrameStatistics* statistics) {
    int framesDrawn = 0;
    if (statistics != nullptr) {
        StartFrameStatistics(*statistics, ReadFrameClockSeconds());
    }
    // The clock is read once per pass, by the end test; the frame drawn uses that value.
    // Elapsed equal to the duration still runs a pass.
    while (quitRequested == 0 && UpdateTimer(mainClock, true)) {
        const MainLoopPass pass = RunMainLoopPass(mainClock);
        if (pass == PASS_QUIT) {
            break;
        }
        if (pass != PASS_DREW_FRAME) {
            continue; // a pass that took an event draws nothing
        }
        ++framesDrawn;
        if (statistics != nullptr) {
            RecordFrame(*statistics, CurrentTimelineRow(mainClock.elapsed),
                        ReadFrameClockSeconds());
        }
    }
    return framesDrawn;
}
