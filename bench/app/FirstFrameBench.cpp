// The viewer's wait at start-up, measured on the program's own path: the window on SDL's
// offscreen driver (Mesa's software renderer, as the tests and the capture draw), the font, the
// real six-second loading screen, then the steps LoadAssets runs after it, the timeline, the
// music, the main clock and the first timeline frame with its end of frame, finished with
// glFinish. The wait is from the end of the loading screen to that first frame finished; then a
// few more frames give a steady frame's cost, so the first frame's extra cost (the renderer
// compiling what it meets for the first time) shows apart.
//
//     bench-first-frame [--no-warm-up] [--frames N]
//
// One run per process, since the renderer keeps what it compiled for the rest of the process;
// first-frame.sh runs it many times, with and without the warm-up, interleaved, and prints the
// medians. It prints one line of name=milliseconds pairs. Run it where mirn.dat lies (the build
// folder); the extracted files are removed again at the end.
#include "app/Assets.h"
#include "app/Music.h"
#include "app/Timeline.h"
#include "app/Window.h"
#include "render/OutlineFont.h"
#include "render/TextureBank.h"
#include "scenes/CityScene.h"

#include <GL/gl.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

double MillisecondsSince(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// Runs step, waits for the renderer to finish its work, and prints the time as name=ms.
template <typename Step> double TimedStep(const char* name, Step step) {
    auto start = Clock::now();
    step();
    glFinish();
    double ms = MillisecondsSince(start);
    std::printf("%s=%.2f ", name, ms);
    return ms;
}

// One timeline frame as the main loop draws it, finished.
void DrawTimelineFrame(Timer& mainClock) {
    UpdateTimer(mainClock, true);
    ClearFrame();
    RunTimelineFrame(&mainClock);
    EndFrame();
}

} // namespace

int main(int argc, char** argv) {
    bool warmUp = true;
    int frames = 9;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--no-warm-up") == 0) {
            warmUp = false;
        } else if (std::strcmp(argv[i], "--frames") == 0 && i + 1 < argc) {
            frames = std::max(1, std::atoi(argv[++i]));
        } else {
            std::fprintf(stderr, "usage: bench-first-frame [--no-warm-up] [--frames N]\n");
            return 2;
        }
    }
    SelectWindowDriver(DISPLAY_DRIVER_OFFSCREEN);
    if (!CreateMainWindow("Demo", 800, 600)) {
        std::fprintf(stderr, "bench-first-frame: no GL display: %s\n", WindowFailureReason());
        return 1;
    }
    InitRenderState();
    CreateOutlineFont();
    useMipmaps = 1;
    ShowLoadingScreen(warmUp);
    glFinish();

    // From here on, what the viewer waits for with the last loading frame on the screen.
    std::printf("warm-up=%s ", warmUp ? "on" : "off");
    auto wait = Clock::now();
    TimedStep("unpack", UnpackAssetFiles);
    TimedStep("textures", CreateTextureSlots);
    TimedStep("height-field", AllocateHeightField);
    TimedStep("metaballs", SetUpMetaballGrid);
    TimedStep("city", InitCityScene);
    TimedStep("bump-map", BuildBumpMap);
    TimedStep("timeline", BuildTimeline);
    TimedStep("music", StartMusic);
    Timer mainClock;
    StartTimer(mainClock, 160.0f);
    double first = TimedStep("first-frame", [&] { DrawTimelineFrame(mainClock); });
    std::printf("wait=%.2f ", MillisecondsSince(wait));

    std::vector<double> steady;
    for (int n = 0; n < frames; ++n) {
        auto start = Clock::now();
        DrawTimelineFrame(mainClock);
        glFinish();
        steady.push_back(MillisecondsSince(start));
    }
    std::sort(steady.begin(), steady.end());
    double median = steady[steady.size() / 2];
    std::printf("steady-frame=%.2f first-extra=%.2f\n", median, first - median);

    StopMusic();
    FreeTimeline();
    ReleaseAssets();
    DestroyMainWindow();
    return 0;
}
