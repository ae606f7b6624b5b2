#include "app/MainLoop.h"

#include "app/RunSequence.h"
#include "app/Window.h"
#include "platform/system/Timer.h"

int RunMainLoop(Timer& mainClock) {
    int framesDrawn = 0;
    // The clock is read once per pass, by the end test; the frame drawn uses that value.
    // Elapsed equal to the duration still runs a pass.
    while (quitRequested == 0 && UpdateTimer(mainClock, true)) {
        const MainLoopPass pass = RunMainLoopPass(mainClock);
        if (pass == PASS_QUIT) {
            break;
        }
        framesDrawn += pass == PASS_DREW_FRAME ? 1 : 0; // a pass that took an event draws nothing
    }
    return framesDrawn;
}
