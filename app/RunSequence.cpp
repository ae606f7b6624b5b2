#include "app/RunSequence.h"

#include "app/Assets.h"
#include "app/Music.h"
#include "app/Timeline.h"
#include "app/Window.h"
#include "platform/media/Display.h"
#include "platform/system/Memory.h"
#include "platform/system/Timer.h"
#include "render/GlState.h"

bool OpenRunWindow(const RunSetup& setup, int* argc, char** argv) {
    // Before the GL context exists: the driver's per-frame blocks then stay in the heap.
    KeepFreedMemory();
    quitRequested = 0;
    SelectWindowDriver(setup.driver);
    if (!StartGlut(argc, argv) ||
        !CreateMainWindow("Demo", VIRTUAL_SCREEN_WIDTH, VIRTUAL_SCREEN_HEIGHT)) {
        return false; // nothing else of the start-up has run
    }
    if (setup.displayLost != nullptr) {
        SetDisplayLostHandler(setup.displayLost);
    }
    InitRenderState();
    return true;
}

void LoadRun(const RunSetup& setup) {
    LoadAssets();
    BuildTimeline();
    if (setup.music) {
        StartMusic(AssetFilesIncomplete());
    }
}

void StartMainClock(Timer& mainClock) {
    StartTimer(mainClock, RUN_SECONDS);
}

void DrawTimelineFrame(Timer& mainClock) {
    ClearFrame();
    RunTimelineFrame(&mainClock);
    EndFrame();
}

MainLoopPass RunMainLoopPass(Timer& mainClock) {
    FeedMusic();
    DisplayEvent event;
    if (PollDisplayEvent(&event)) {
        // The window procedure sees the quit too (its Escape test reads every event); the loop
        // that asked for the pass ends on it.
        MainWindowProc(event);
        return event.kind == DISPLAY_EVENT_QUIT ? PASS_QUIT : PASS_TOOK_EVENT;
    }
    DrawTimelineFrame(mainClock);
    return PASS_DREW_FRAME;
}

void EndRun(const RunSetup& setup) {
    if (setup.music) {
        StopMusic();
    }
    FreeTimeline();
    ReleaseAssets();
    DestroyMainWindow();
}
