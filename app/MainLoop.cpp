#include "app/MainLoop.h"

#include "app/Timeline.h"
#include "app/Window.h"
#include "platform/media/Display.h"
#include "platform/system/Timer.h"
#include "render/GlState.h"

int RunMainLoop(Timer& mainClock) {
    int framesDrawn = 0;
    // The clock is read once per pass, by the end test; the frame drawn uses that value.
    // Elapsed equal to the duration still runs a pass.
    while (quitRequested == 0 && UpdateTimer(mainClock, true)) {
        DisplayEvent event;
        if (PollDisplayEvent(&event)) {
            if (event.kind == DISPLAY_EVENT_QUIT) {
                break;
            }
            MainWindowProc(event);
            continue; // a pass that took an event draws nothing
        }
        ClearFrame();
        RunTimelineFrame(&mainClock);
        EndFrame();
        ++framesDrawn;
    }
    return framesDrawn;
}
