// The viewer's wait at start-up, measured on the program's own path: the window on SDL's
// offscreen driver (Mesa's software renderer, as the tests and the capture draw), the font, the
// real six-second loading screen, then the steps LoadAssets runs after it (SetUpAssets' own,
// called one by one and each finished with glFinish so the renderer's share lands in its step),
// the timeline, the music, the main clock and the first timeline frame with its end of frame. The
// wait is from the end of the loading screen to that first frame finished; then a few more frames
// give a steady frame's cost, so the first frame's extra cost (the renderer compiling what it meets
// for the first time) shows apart.
//
//     bench-first-frame [--no-warm-up] [--frames N] [--scenes]
//     bench-first-frame --time-warm-up
//
// --scenes goes on through the other timeline rows: for each, the extra cost of its first frame
// over the next few (scene-extra-ROW=ms), where a scene meets its own drawing paths first.
// --time-warm-up only runs every warm-up step, finished one by one, and prints the whole
// warm-up's time, its slowest step and the step count, without the loading screen.
//
// One run per process, since the renderer keeps what it compiled for the rest of the process;
// first-frame.sh runs it many times, with and without the warm-up, interleaved, and prints the
// medians. It prints one line of name=milliseconds pairs. Run it where mirn.dat lies (the build
// folder); the extracted files are removed again at the end.
#include "app/Assets.h"
#include "app/Music.h"
#include "app/RunSequence.h"
#include "app/Timeline.h"
#include "app/Window.h"
#include "render/DrawingWarmUp.h"
#include "render/OutlineFont.h"
#include "render/TextureBank.h"
#include "scenes/SceneTable.h"
#include "scenes/Scenes.h"

#include <GL/gl.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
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

// A scene's name as one word of the printed line: its spaces made hyphens.
std::string StepName(const char* sceneName) {
    std::string name = sceneName;
    std::replace(name.begin(), name.end(), ' ', '-');
    return name;
}

// One pass of the main loop that draws: the clock read, then the frame.
void DrawMainLoopFrame(Timer& mainClock) {
    UpdateTimer(mainClock, true);
    DrawTimelineFrame(mainClock);
}

// Draws frames at seconds (and a little after) on a clock of its own; the first frame's cost
// over the median of the next ones.
double FirstFrameExtra(float seconds, int frames) {
    Timer clock = {0.0f, seconds, 160.0f};
    auto start = Clock::now();
    DrawTimelineFrame(clock);
    glFinish();
    double first = MillisecondsSince(start);
    std::vector<double> next;
    for (int n = 1; n <= frames; ++n) {
        clock.elapsed = seconds + 0.02f * static_cast<float>(n);
        start = Clock::now();
        DrawTimelineFrame(clock);
        glFinish();
        next.push_back(MillisecondsSince(start));
    }
    std::sort(next.begin(), next.end());
    return first - next[next.size() / 2];
}

// Every warm-up step, each finished before the next; prints the whole, the slowest, the count.
int TimeWarmUp() {
    double whole = 0.0;
    double slowest = 0.0;
    int steps = 0;
    for (;;) {
        auto start = Clock::now();
        bool drawn = RunDrawingWarmUpStep(TimelineWarmUpFirst());
        glFinish();
        if (!drawn) {
            break;
        }
        double ms = MillisecondsSince(start);
        whole += ms;
        slowest = std::max(slowest, ms);
        ++steps;
    }
    EndDrawingWarmUp();
    std::printf("warm-up=%.1f slowest-step=%.1f steps=%d\n", whole, slowest, steps);
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    bool warmUp = true;
    bool scenes = false;
    bool timeWarmUp = false;
    int frames = 9;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--no-warm-up") == 0) {
            warmUp = false;
        } else if (std::strcmp(argv[i], "--frames") == 0 && i + 1 < argc) {
            frames = std::max(1, std::atoi(argv[++i]));
        } else if (std::strcmp(argv[i], "--scenes") == 0) {
            scenes = true;
        } else if (std::strcmp(argv[i], "--time-warm-up") == 0) {
            timeWarmUp = true;
        } else {
            std::fprintf(stderr, "usage: bench-first-frame [--no-warm-up] [--frames N] "
                                 "[--scenes] | --time-warm-up\n");
            return 2;
        }
    }
    RunSetup setup;
    setup.driver = DISPLAY_DRIVER_OFFSCREEN;
    if (!OpenRunWindow(setup, &argc, argv)) {
        std::fprintf(stderr, "bench-first-frame: no GL display: %s\n", WindowFailureReason());
        return 1;
    }
    CreateOutlineFont();
    useMipmaps = 1;
    if (timeWarmUp) {
        int status = TimeWarmUp();
        DestroyMainWindow();
        return status;
    }
    int warmUpSteps = ShowLoadingScreen(warmUp);
    glFinish();

    // From here on, what the viewer waits for with the last loading frame on the screen.
    std::printf("warm-up=%s ", warmUp ? "on" : "off");
    auto wait = Clock::now();
    TimedStep("unpack", [] { UnpackAssetFiles(); });
    TimedStep("textures", CreateTextureSlots);
    for (const SceneFacts& scene : SCENE_TABLE) {
        if (scene.init != nullptr) {
            TimedStep(StepName(scene.name).c_str(), scene.init);
        }
    }
    TimedStep("timeline", BuildTimeline);
    TimedStep("music", [] { StartMusic(); });
    Timer mainClock;
    StartMainClock(mainClock);
    double first = TimedStep("first-frame", [&] { DrawMainLoopFrame(mainClock); });
    std::printf("wait=%.2f ", MillisecondsSince(wait));

    std::vector<double> steady;
    for (int n = 0; n < frames; ++n) {
        auto start = Clock::now();
        DrawMainLoopFrame(mainClock);
        glFinish();
        steady.push_back(MillisecondsSince(start));
    }
    std::sort(steady.begin(), steady.end());
    double median = steady[steady.size() / 2];
    std::printf("steady-frame=%.2f first-extra=%.2f warm-up-steps=%d", median, first - median,
                warmUpSteps);
    if (scenes) {
        // Each row from just past its opening flash; row 0 was the first frame above.
        const TimelineEntry* rows = TimelineRows();
        for (int row = 1; row < TimelineRowCount(); ++row) {
            float begin = rows[row - 1].endTime + 2.0f * FADE_SECONDS;
            std::printf(" scene-extra-%d=%.2f", row, FirstFrameExtra(begin, 3));
        }
    }
    std::printf("\n");

    EndRun(setup);
    return 0;
}
