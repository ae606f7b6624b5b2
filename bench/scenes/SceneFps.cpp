// Frames per second of every scene of the timeline, drawn headless at 800 x 600 on SDL's
// offscreen driver with Mesa's software renderer, the way the capture program draws them.
// For each timeline row it draws a fixed number of frames spread over the row's time span
// (timeline frame, end of frame, glFinish so the renderer's work is counted) and prints the
// milliseconds per frame and the main thread's CPU milliseconds per frame (our code, the GL
// front end, the driver's vertex work and binning; not the renderer's fill threads; little
// disturbed by other work on the machine). Then it times the same frames' CPU work of our own
// without GL (the metaball update, the tunnel rings, the landscape heights, the figure, the
// coil corners, the bump lighting) and prints its share of the frame.
//
// The fill floor: before the scenes, the renderer's rate for the glow's kind of work (stacks of
// textured, additive 512 x 512 quads, the bulk of every scene's pixels) is measured at the
// thread setting in force. Each row's frames are then drawn once more under an occlusion query
// counting the fragments they draw (untimed); those pixels at that rate are the row's floor, the
// time a frame would take if the renderer did nothing but fill, and the ratio of the measured
// time to it says how far above that the row runs.
//
//     scene-fps [--frames N]      (default 60 frames per scene)
//
// Run it from a directory holding mirn.dat or an extracted base/ tree (the build folder, whose
// base/ the media generator fills). LP_NUM_THREADS=2 limits the renderer's threads. The extracted
// files are left in place: this program never runs the shutdown's clean-up.
//
// Index of this file:
// [SECTION] Fragment counting
// [SECTION] Timing and our own work
// [SECTION] The fill floor
// [SECTION] The bench

#include "app/Assets.h"
#include "app/RunSequence.h"
#include "app/Timeline.h"
#include "app/Window.h"
#include "platform/media/Display.h"
#include "platform/system/Clock.h"
#include "render/GlState.h"
#include "render/ImagePasses.h"
#include "render/TextureBank.h"
#include "scenes/CorridorScene.h"
#include "scenes/CreditsScene.h"
#include "scenes/GreetingsScene.h"
#include "scenes/HeightFieldScene.h"
#include "scenes/MetaballSurface.h"
#include "scenes/SceneTable.h"
#include "scenes/TunnelScene.h"

#include <GL/gl.h>
#include <GL/glu.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

// The occlusion query entry points (OpenGL 1.5), looked up at run time: the Windows system
// library exports only OpenGL 1.1.
constexpr GLenum SAMPLES_PASSED = 0x8914;
constexpr GLenum QUERY_RESULT = 0x8866;
using GenQueriesFn = void(APIENTRY*)(GLsizei, GLuint*);
using BeginQueryFn = void(APIENTRY*)(GLenum, GLuint);
using EndQueryFn = void(APIENTRY*)(GLenum);
using GetQueryObjectFn = void(APIENTRY*)(GLuint, GLenum, GLuint*);

// [SECTION] Fragment counting

struct FragmentCounter {
    GenQueriesFn genQueries = nullptr;
    BeginQueryFn beginQuery = nullptr;
    EndQueryFn endQuery = nullptr;
    GetQueryObjectFn getQueryObject = nullptr;
    GLuint query = 0;
};

FragmentCounter counter;

// False when the context has no occlusion queries (the floor is then not printed).
bool SetUpFragmentCounter() {
    counter.genQueries = reinterpret_cast<GenQueriesFn>(GetGlProcAddress("glGenQueries"));
    counter.beginQuery = reinterpret_cast<BeginQueryFn>(GetGlProcAddress("glBeginQuery"));
    counter.endQuery = reinterpret_cast<EndQueryFn>(GetGlProcAddress("glEndQuery"));
    counter.getQueryObject =
        reinterpret_cast<GetQueryObjectFn>(GetGlProcAddress("glGetQueryObjectuiv"));
    if (counter.genQueries == nullptr || counter.beginQuery == nullptr ||
        counter.endQuery == nullptr || counter.getQueryObject == nullptr) {
        return false;
    }
    counter.genQueries(1, &counter.query);
    return counter.query != 0;
}

void BeginCountingFragments() {
    counter.beginQuery(SAMPLES_PASSED, counter.query);
}

// Fragments drawn since BeginCountingFragments (clears and copies draw none).
double EndCountingFragments() {
    counter.endQuery(SAMPLES_PASSED);
    GLuint samples = 0;
    counter.getQueryObject(counter.query, QUERY_RESULT, &samples);
    return static_cast<double>(samples);
}

// [SECTION] Timing and our own work

double NowMilliseconds() {
    using Clock = std::chrono::steady_clock;
    return std::chrono::duration<double, std::milli>(Clock::now().time_since_epoch()).count();
}

// Our own CPU work of one frame of the scene of kind at time t, without any GL call; the
// results go into the scenes' own storage or a sink so none of it is optimised away.
float OwnWork(int kind, float t) {
    static std::vector<float> heights(HEIGHT_FIELD_SIZE * HEIGHT_FIELD_SIZE);
    float sink = 0.0f;
    switch (kind) {
    case SCENE_METABALL:
        UpdateMetaballSurface(800.0f * t);
        sink += static_cast<float>(surfaceTriangleCount);
        break;
    case SCENE_TUNNEL: {
        TunnelRing ring;
        for (int i = 0; i < TUNNEL_RINGS; ++i) {
            BuildTunnelRing(i, t, ring);
        }
        sink += static_cast<float>(sizeof ring);
        break;
    }
    case SCENE_HEIGHT_FIELD:
        ComputeHeightField(t, heights.data());
        sink += heights[17];
        break;
    case SCENE_CORRIDOR: {
        FigureQuad quads[FIGURE_PARTS];
        BuildWalkingFigure(t, quads);
        sink += quads[1].top;
        break;
    }
    case SCENE_GREETINGS:
        for (int a = 0; a < COIL_TUBE_STEPS; ++a) {
            for (int b = 0; b < COIL_HELIX_STEPS; ++b) {
                float ta = static_cast<float>(a * COIL_STEP);
                float tb = static_cast<float>(b * COIL_STEP);
                sink += ComputeCoilCorner(ta, tb, t).grey;
                sink += ComputeCoilCorner(ta, tb + COIL_STEP, t).grey;
                sink += ComputeCoilCorner(ta + COIL_STEP, tb + COIL_STEP, t).grey;
                sink += ComputeCoilCorner(ta + COIL_STEP, tb, t).grey;
            }
        }
        break;
    case SCENE_CREDITS:
        if (bumpSource != nullptr && bumpOutput != nullptr) {
            BumpLights lights = ComputeBumpLights(t);
            RenderBumpLight(bumpSource, bumpOutput, lights.x1, lights.y1, lights.x2, lights.y2);
            sink += bumpOutput[1536 * 128 + 768];
        }
        break;
    default: // the city and the cube lattice make their vertices inside the GL calls
        break;
    }
    return sink;
}

// [SECTION] The fill floor

// Fragments per second the renderer fills with the glow's work: the 41 additive textured
// quads of DrawRadialBlur stacked at one depth over the 512 x 512 viewport, from a 512 x 512
// render target. The median of a few timed batches, so a burst of other work on the machine
// does not set it. Leaves the projection at the passes' 45-degree, 4 : 3 lens.
double MeasureFillRate() {
    constexpr int BLURS_PER_BATCH = 20;
    constexpr int BATCHES = 7;
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    gluPerspective(45.0, 4.0 / 3.0, 1.0, 400.0);
    glMatrixMode(GL_MODELVIEW);
    glViewport(0, 0, RENDER_TARGET_SIZE, RENDER_TARGET_SIZE);
    ClearFrame();
    BeginCountingFragments();
    DrawRadialBlur(textureBank, SLOT_FRAME_COPY, 0.0f);
    double perBlur = EndCountingFragments();
    glFinish();
    std::vector<double> rates;
    for (int batch = 0; batch < BATCHES; ++batch) {
        ClearFrame();
        glFinish();
        double start = NowMilliseconds();
        for (int n = 0; n < BLURS_PER_BATCH; ++n) {
            DrawRadialBlur(textureBank, SLOT_FRAME_COPY, 0.0f);
        }
        glFinish();
        double seconds = (NowMilliseconds() - start) / 1000.0;
        rates.push_back(perBlur * BLURS_PER_BATCH / seconds);
    }
    std::sort(rates.begin(), rates.end());
    glViewport(0, 0, 800, 600);
    return rates[rates.size() / 2];
}

} // namespace

// [SECTION] The bench

int main(int argc, char** argv) {
    int frames = 60;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--frames") == 0 && i + 1 < argc) {
            frames = std::atoi(argv[++i]);
        } else if (std::strcmp(argv[i], "--help") == 0) {
            std::printf(
                "usage: scene-fps [--frames N]\n"
                "Draws N frames (default 60) of every timeline row headless at 800 x 600 and\n"
                "prints milliseconds per frame and the share of our own CPU work. Run it\n"
                "where mirn.dat or an extracted base/ tree lies; LP_NUM_THREADS=2 limits\n"
                "the software renderer's threads.\n");
            return 0;
        } else {
            std::fprintf(stderr, "usage: scene-fps [--frames N] (--help for more)\n");
            return 2;
        }
    }
    if (frames < 1) {
        std::fprintf(stderr, "scene-fps: --frames needs a positive count\n");
        return 2;
    }

    // The start-up the demo and the capture program run, without music.
    RunSetup setup;
    setup.driver = DISPLAY_DRIVER_OFFSCREEN;
    setup.music = false;
    if (!OpenRunWindow(setup, &argc, argv)) {
        std::fprintf(stderr, "scene-fps: no GL display: %s\n", WindowFailureReason());
        return 1;
    }
    // The loading screen waits six seconds on the clock: let a virtual clock run it through.
    UseVirtualClock(true);
    SetVirtualClockSeconds(0.0);
    SetVirtualClockStep(1.0);
    LoadRun(setup);
    SetVirtualClockStep(0.0);

    const char* threads = std::getenv("LP_NUM_THREADS");
    std::printf("renderer: %s, LP_NUM_THREADS=%s, %d frames per scene, 800 x 600\n",
                reinterpret_cast<const char*>(glGetString(GL_RENDERER)),
                threads != nullptr ? threads : "(default)", frames);
    bool counting = SetUpFragmentCounter();
    double fillRate = counting ? MeasureFillRate() : 0.0;
    if (counting) {
        std::printf("fill rate (41 additive textured 512 x 512 quads a glow): %.0f Mpixel/s\n",
                    fillRate / 1e6);
    } else {
        std::printf("no occlusion queries: no fill floor\n");
    }
    std::printf("%-3s %-16s %9s %8s %8s %12s %7s %10s %9s %6s\n", "row", "scene", "ms/frame", "fps",
                "main ms", "own CPU ms", "share", "Mpix/frame", "floor ms", "ratio");

    const TimelineEntry* rows = TimelineRows();
    float rowStart = 0.0f;
    double totalMs = 0.0;
    int totalFrames = 0;
    float sink = 0.0f;
    for (int row = 0; row < TimelineRowCount(); ++row) {
        // Frames spread over the row, clear of the flashes at both ends.
        float begin = rowStart + 2.0f * FADE_SECONDS;
        float end = rows[row].endTime - 2.0f * FADE_SECONDS;
        rowStart = rows[row].endTime;
        Timer mainClock = {0.0f, begin, 160.0f};
        // One frame first, untimed: the first use of a texture or a state costs extra.
        DrawTimelineFrame(mainClock);
        glFinish();

        double start = NowMilliseconds();
        double mainCpuStart = ReadThreadCpuSeconds();
        for (int n = 0; n < frames; ++n) {
            mainClock.elapsed = begin + (end - begin) * static_cast<float>(n) / frames;
            SetVirtualClockSeconds(mainClock.elapsed);
            DrawTimelineFrame(mainClock);
            glFinish();
        }
        double frameMs = (NowMilliseconds() - start) / frames;
        double mainCpuMs = (ReadThreadCpuSeconds() - mainCpuStart) * 1000.0 / frames;

        start = NowMilliseconds();
        for (int n = 0; n < frames; ++n) {
            sink += OwnWork(rows[row].kind, begin + (end - begin) * static_cast<float>(n) / frames);
        }
        double ownMs = (NowMilliseconds() - start) / frames;

        // The same frames again, untimed, counting the fragments they draw.
        double pixels = 0.0;
        if (counting) {
            for (int n = 0; n < frames; ++n) {
                mainClock.elapsed = begin + (end - begin) * static_cast<float>(n) / frames;
                SetVirtualClockSeconds(mainClock.elapsed);
                BeginCountingFragments();
                DrawTimelineFrame(mainClock);
                pixels += EndCountingFragments();
            }
            pixels /= frames;
        }

        totalMs += frameMs * frames;
        totalFrames += frames;
        std::printf("%-3d %-16s %9.2f %8.1f %8.2f %12.3f %6.1f%%", row,
                    SCENE_TABLE[rows[row].kind].name, frameMs, 1000.0 / frameMs, mainCpuMs, ownMs,
                    100.0 * ownMs / frameMs);
        if (counting) {
            double floorMs = 1000.0 * pixels / fillRate;
            std::printf(" %10.2f %9.2f %5.2fx", pixels / 1e6, floorMs, frameMs / floorMs);
        }
        std::printf("\n");
    }
    std::printf("all rows: %.2f ms/frame, %.1f fps (checksum %g)\n", totalMs / totalFrames,
                1000.0 * totalFrames / totalMs, static_cast<double>(sink));

    EndRun(setup);
    return 0;
}
