// The program entry: the fixed start-up order, the main loop over the 160-second timeline and
// the shutdown order. The command line is ignored (intro-dev hands it to glutInit only).
#include "app/Assets.h"
#include "app/MainLoop.h"
#include "app/Music.h"
#include "app/Timeline.h"
#include "app/Window.h"
#include "platform/Timer.h"

#include <cstdio>

namespace {

constexpr float RUN_SECONDS = 160.0f;

} // namespace

int main(int argc, char** argv) {
    quitRequested = 0;
    if (!StartGlut(&argc, argv) || !CreateMainWindow("Demo", 800, 600)) {
        // No display or no GL context: nothing else of the start-up has run.
        std::fprintf(stderr, "intro: %s\n", WindowFailureReason());
        return 0;
    }
    InitRenderState();
    LoadAssets();
    BuildTimeline();
    StartMusic();
    Timer mainClock;
    StartTimer(mainClock, RUN_SECONDS);

    RunMainLoop(mainClock);

    StopMusic();
    FreeTimeline();
    ReleaseAssets();
    DestroyMainWindow();
    return 0;
}
