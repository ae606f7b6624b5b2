// The timeline table, the row choice, the scene dispatch, the flashes at scene changes, the
// letterbox bars and the main loop's end, on the real sequencer and frame helpers with stand-in
// scenes (SceneRecorder) drawing flat greys into the offscreen test context.
#include "app/Timeline.h"
#include "SceneRecorder.h"
#include "app/FrameStatistics.h"
#include "app/MainLoop.h"
#include "app/RunSequence.h"
#include "app/Window.h"
#include "platform/media/Display.h"
#include "platform/system/Clock.h"
#include "render/GlState.h"
#include "support/GlTestContext.h"

#include <GL/gl.h>
#include <gtest/gtest.h>

#include <cmath>
#include <string>

namespace {

// The program's eight rows, in order: kind, end time.
struct ExpectedRow {
    int kind;
    float endTime;
};
constexpr ExpectedRow PROGRAM_ROWS[8] = {{6, 49.0f},  {2, 62.0f},  {3, 74.0f},  {4, 86.0f},
                                         {1, 104.0f}, {0, 129.0f}, {5, 140.0f}, {7, 159.0f}};

int Level(float grey) {
    return static_cast<int>(std::lround(std::fmin(grey, 1.0f) * 255.0f));
}

// Draws the frame the main loop draws at elapsed and reads it back (bars included).
std::vector<uint8_t> DrawTimelineFrameAt(float elapsed, bool withBars) {
    Timer clock{0.0f, elapsed, 160.0f};
    ClearFrame();
    RunTimelineFrame(&clock);
    if (withBars) {
        EndFrame();
    }
    return ReadScreenRgb();
}

class TimelineFrameTest : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!OpenGlTestContext()) {
            GTEST_SKIP() << GlTestContextFailure();
        }
        InitRenderState();
        BuildTimeline();
        ClearSceneCalls();
    }
    void TearDown() override {
        FreeTimeline();
        CloseGlTestContext();
        UseRealClock();
    }
};

} // namespace

TEST(TimelineTable, BuildTimelineFillsTheEightRowsInOrder) {
    BuildTimeline();
    ASSERT_EQ(TimelineRowCount(), 8);
    const TimelineEntry* rows = TimelineRows();
    ASSERT_NE(rows, nullptr);
    for (int i = 0; i < 8; ++i) {
        EXPECT_EQ(rows[i].kind, PROGRAM_ROWS[i].kind) << "row " << i;
        EXPECT_EQ(rows[i].endTime, PROGRAM_ROWS[i].endTime) << "row " << i;
    }
    // Built twice (a second start-up) it still holds eight rows, not sixteen.
    BuildTimeline();
    EXPECT_EQ(TimelineRowCount(), 8);
    FreeTimeline();
    EXPECT_EQ(TimelineRows(), nullptr);
    EXPECT_EQ(TimelineRowCount(), 0);
    FreeTimeline(); // freeing again is harmless
}

TEST(TimelineTable, EachSceneStartsWhereTheRowBeforeItsRowEnds) {
    // The scenes subtract SceneStartSeconds of their kind from the main clock for their own
    // clock: it must be the start of the row the sequencer runs them in.
    BuildTimeline();
    ASSERT_EQ(TimelineRowCount(), 8);
    const TimelineEntry* rows = TimelineRows();
    for (int i = 0; i < TimelineRowCount(); ++i) {
        float rowStart = i == 0 ? 0.0f : rows[i - 1].endTime;
        EXPECT_EQ(SceneStartSeconds(rows[i].kind), rowStart) << "row " << i;
        EXPECT_EQ(CurrentTimelineRow(rowStart), i) << "row " << i;
    }
    // Every kind has its row, so no scene falls back to a start of 0 but the first.
    for (int kind = SCENE_CORRIDOR; kind <= SCENE_CREDITS; ++kind) {
        int rowsOfKind = 0;
        for (int i = 0; i < TimelineRowCount(); ++i) {
            rowsOfKind += rows[i].kind == kind ? 1 : 0;
        }
        EXPECT_EQ(rowsOfKind, 1) << "kind " << kind;
    }
    FreeTimeline();
}

TEST(TimelineTable, AddingBeyondCapacityIsRefusedNotWrittenPastTheTable) {
    AddTimelineEntry(0, 1.0f); // no table yet: ignored
    EXPECT_EQ(TimelineRowCount(), 0);
    BuildTimeline();
    for (int i = 8; i < TIMELINE_CAPACITY + 5; ++i) {
        AddTimelineEntry(1, 200.0f + static_cast<float>(i));
    }
    EXPECT_EQ(TimelineRowCount(), TIMELINE_CAPACITY);
    EXPECT_EQ(TimelineRows()[TIMELINE_CAPACITY - 1].endTime, 229.0f);
    FreeTimeline();
}

TEST(TimelineTable, CurrentRowIsTheFirstWhoseEndIsLater) {
    BuildTimeline();
    struct Case {
        float elapsed;
        int row;
    };
    const Case cases[] = {{-1.0f, 0},  {0.0f, 0},   {48.999f, 0}, {49.0f, 1},  {61.999f, 1},
                          {62.0f, 2},  {73.9f, 2},  {74.0f, 3},   {86.0f, 4},  {103.99f, 4},
                          {104.0f, 5}, {129.0f, 6}, {139.99f, 6}, {140.0f, 7}, {158.99f, 7},
                          {159.0f, 7}, {159.5f, 7}, {160.0f, 7},  {1.0e6f, 7}};
    for (const Case& c : cases) {
        EXPECT_EQ(CurrentTimelineRow(c.elapsed), c.row) << "elapsed " << c.elapsed;
    }
    FreeTimeline();
}

TEST_F(TimelineFrameTest, EachRowCallsItsSceneWithItsArguments) {
    for (int i = 0; i < 8; ++i) {
        float start = i == 0 ? 0.0f : PROGRAM_ROWS[i - 1].endTime;
        float middle = (start + PROGRAM_ROWS[i].endTime) / 2.0f;
        ClearSceneCalls();
        Timer clock{5.0f, middle, 160.0f};
        RunTimelineFrame(&clock);
        ASSERT_EQ(RecordedSceneCalls().size(), 1u) << "row " << i;
        const SceneCall& call = RecordedSceneCalls()[0];
        int kind = PROGRAM_ROWS[i].kind;
        EXPECT_EQ(call.kind, kind) << "row " << i;
        EXPECT_EQ(call.elapsed, middle) << "row " << i;
        EXPECT_EQ(call.clock, kind == 6 ? &clock : nullptr) << "row " << i;
    }
    // The sequencer reads the clock, never updates it.
    Timer clock{5.0f, 62.0f, 160.0f};
    RunTimelineFrame(&clock);
    EXPECT_EQ(clock.elapsed, 62.0f);
    EXPECT_EQ(clock.start, 5.0f);
    EXPECT_EQ(RecordedSceneCalls().back().kind, 3); // 62.0 exactly is row 2's
}

TEST_F(TimelineFrameTest, OnlyTheScenesWithATrailDrawItAlone) {
    // The city and the corridor draw their trails alone, with the arguments of their frames;
    // the other rows draw nothing and say so. No flash either: the view keeps its clear colour.
    for (int i = 0; i < 8; ++i) {
        float start = i == 0 ? 0.0f : PROGRAM_ROWS[i - 1].endTime;
        ClearSceneCalls();
        ClearFrame();
        // Just after the row's start, inside its fade from white.
        Timer clock{5.0f, start + 0.05f, 160.0f};
        const int kind = PROGRAM_ROWS[i].kind;
        const bool trail = kind == 0 || kind == 6;
        EXPECT_EQ(RunTimelineFeedback(&clock), trail) << "row " << i;
        if (!trail) {
            EXPECT_TRUE(RecordedSceneCalls().empty()) << "row " << i;
            EXPECT_EQ(PixelAt(ReadScreenRgb(), 400, 300).r, 0) << "row " << i;
            continue;
        }
        ASSERT_EQ(RecordedSceneCalls().size(), 1u) << "row " << i;
        const SceneCall& call = RecordedSceneCalls()[0];
        EXPECT_EQ(call.kind, kind);
        EXPECT_TRUE(call.feedback);
        EXPECT_EQ(call.elapsed, clock.elapsed);
        EXPECT_EQ(call.clock, kind == 6 ? &clock : nullptr);
        EXPECT_EQ(PixelAt(ReadScreenRgb(), 400, 300).r, Level(SceneGrey(kind)))
            << "row " << i << ": a flash over the trail";
    }
}

TEST_F(TimelineFrameTest, FlashAroundTheFirstSceneChange) {
    // The outgoing city (kind 6) brightens over 48.8 .. 49.0; the incoming metaballs (kind 2)
    // start white and fade back over 49.0 .. 49.2. The flash adds level to the grey.
    struct Case {
        float elapsed;
        int kind;
        float flash;
    };
    const Case cases[] = {{0.0f, 6, 0.0f},  {48.7f, 6, 0.0f},  {48.9f, 6, 0.5f}, {49.0f, 2, 1.0f},
                          {49.1f, 2, 0.5f}, {49.25f, 2, 0.0f}, {55.0f, 2, 0.0f}};
    for (const Case& c : cases) {
        ClearSceneCalls();
        std::vector<uint8_t> rgb = DrawTimelineFrameAt(c.elapsed, false);
        ASSERT_EQ(RecordedSceneCalls().size(), 1u);
        EXPECT_EQ(RecordedSceneCalls()[0].kind, c.kind) << "elapsed " << c.elapsed;
        int expected = Level(SceneGrey(c.kind) + c.flash);
        for (int y : {0, 300, 599}) {
            for (int x : {0, 400, 799}) {
                Rgb pixel = PixelAt(rgb, x, y);
                EXPECT_NEAR(pixel.r, expected, 2)
                    << "elapsed " << c.elapsed << " at " << x << "," << y;
                EXPECT_EQ(pixel.r, pixel.g);
                EXPECT_EQ(pixel.g, pixel.b);
            }
        }
        if (c.elapsed == 48.9f) {
            WriteRgbPng(TestFramePath("timeline-48.9.png").c_str(), rgb);
        }
    }
}

TEST_F(TimelineFrameTest, LetterboxBarsCoverTheRowsTheProjectionPutsThemAt) {
    // The bars' inner edge is at 1.2 of the 3.6-distance view's half-height of
    // 3.6 * tan(22.5 deg): rows whose centres lie beyond it are covered, top and bottom alike.
    double edge = 1.2 / (3.6 * std::tan(22.5 * 3.14159265358979 / 180.0));
    int barRows = static_cast<int>(std::floor((1.0 - edge) / 2.0 * 600.0 + 0.5));
    EXPECT_EQ(barRows, 59);
    for (float elapsed : {30.0f, 159.5f}) {
        std::vector<uint8_t> rgb = DrawTimelineFrameAt(elapsed, true);
        // 159.5: the last row's flash is 3.5, so the picture is white between black bars.
        int inside = elapsed > 159.0f ? 255 : Level(SceneGrey(6));
        for (int x : {0, 1, 400, 798, 799}) {
            for (int y = 0; y < barRows; ++y) {
                ASSERT_EQ(PixelAt(rgb, x, y).r, 0) << elapsed << ": top " << x << "," << y;
                ASSERT_EQ(PixelAt(rgb, x, 599 - y).r, 0)
                    << elapsed << ": bottom " << x << "," << 599 - y;
            }
            for (int y : {barRows, 300, 599 - barRows}) {
                EXPECT_NEAR(PixelAt(rgb, x, y).r, inside, 2) << elapsed << ": " << x << "," << y;
            }
        }
        std::string name = "timeline-bars-" + std::to_string(static_cast<int>(elapsed)) + ".png";
        WriteRgbPng(TestFramePath(name.c_str()).c_str(), rgb);
    }
}

TEST_F(TimelineFrameTest, FlashAndBarsGiveBackTheStateBetweenPasses) {
    // Each leaves depth test and texturing on and blending off, with its own blend function in
    // place; the flash also sets the colour back to white.
    struct Case {
        const char* what;
        void (*draw)();
        GLint blendSource;
        GLint blendDestination;
    };
    const Case cases[] = {
        {"flash", [] { DrawFlash(0.5f); }, GL_ONE, GL_ONE},
        {"bars", [] { EndFrame(); }, GL_DST_COLOR, GL_ZERO},
    };
    for (const Case& c : cases) {
        glColor3f(0.3f, 0.3f, 0.3f);
        c.draw();
        EXPECT_TRUE(glIsEnabled(GL_DEPTH_TEST)) << c.what;
        EXPECT_TRUE(glIsEnabled(GL_TEXTURE_2D)) << c.what;
        EXPECT_FALSE(glIsEnabled(GL_BLEND)) << c.what;
        GLint source = 0;
        GLint destination = 0;
        GLint matrixMode = 0;
        glGetIntegerv(GL_BLEND_SRC, &source);
        glGetIntegerv(GL_BLEND_DST, &destination);
        glGetIntegerv(GL_MATRIX_MODE, &matrixMode);
        EXPECT_EQ(source, c.blendSource) << c.what;
        EXPECT_EQ(destination, c.blendDestination) << c.what;
        EXPECT_EQ(matrixMode, GL_MODELVIEW) << c.what;
    }
    float colour[4] = {};
    DrawFlash(0.0f);
    glGetFloatv(GL_CURRENT_COLOR, colour);
    EXPECT_EQ(colour[0], 1.0f) << "the flash ends in white";
    EXPECT_EQ(colour[2], 1.0f);
}

TEST_F(TimelineFrameTest, MainLoopDrawsUpToAndIncluding160SecondsThenEnds) {
    // The virtual clock steps 1 s on every read: StartTimer reads 0, pass n reads n.
    UseVirtualClock(true);
    SetVirtualClockSeconds(0.0);
    SetVirtualClockStep(1.0);
    Timer mainClock{};
    StartTimer(mainClock, 160.0f);
    int frames = RunMainLoop(mainClock);
    EXPECT_EQ(frames, 160);
    ASSERT_FALSE(RecordedSceneCalls().empty());
    EXPECT_EQ(RecordedSceneCalls().front().elapsed, 1.0f);
    EXPECT_EQ(RecordedSceneCalls().back().elapsed, 160.0f);
    EXPECT_EQ(RecordedSceneCalls().back().kind, 7);
    EXPECT_EQ(mainClock.elapsed, 161.0f);
    EXPECT_EQ(quitRequested, 0);
}

TEST_F(TimelineFrameTest, MainLoopRecordsEachFrameUnderItsRow) {
    // Pass n reads n on the virtual clock and draws the frame at n: frames 1 .. 48 are the
    // first row's (it ends at 49), ..., 140 .. 160 the last row's (its end, 159, is passed).
    UseVirtualClock(true);
    SetVirtualClockSeconds(0.0);
    SetVirtualClockStep(1.0);
    Timer mainClock{};
    StartTimer(mainClock, 160.0f);
    FrameStatistics statistics;
    statistics.rowFrameMilliseconds.assign(3, std::vector<double>(5, 1.0)); // an earlier run's
    EXPECT_EQ(RunMainLoop(mainClock, &statistics), 160);
    const int expected[8] = {48, 13, 12, 12, 18, 25, 11, 21};
    ASSERT_EQ(statistics.rowFrameMilliseconds.size(), 8u);
    for (size_t row = 0; row < 8; ++row) {
        EXPECT_EQ(statistics.rowFrameMilliseconds[row].size(), static_cast<size_t>(expected[row]))
            << "row " << row;
        for (double milliseconds : statistics.rowFrameMilliseconds[row]) {
            EXPECT_GE(milliseconds, 0.0) << "row " << row;
        }
    }
}

TEST_F(TimelineFrameTest, MainLoopEndsOnEscapeAndOnAPostedQuitBeforeDrawing) {
    UseVirtualClock(true);
    SetVirtualClockStep(0.01);
    for (bool escape : {true, false}) {
        // A fresh display per case, as each run starts with an empty queue.
        ASSERT_TRUE(OpenGlTestContext()) << GlTestContextFailure();
        InitRenderState();
        SetVirtualClockSeconds(0.0);
        quitRequested = 0;
        ClearSceneCalls();
        // Queued before the loop, as a press during the loading screen would be.
        if (escape) {
            PostEscapeKeyDown();
        } else {
            PostDisplayQuit();
        }
        Timer mainClock{};
        StartTimer(mainClock, 160.0f);
        EXPECT_EQ(RunMainLoop(mainClock), 0) << (escape ? "escape" : "quit");
        EXPECT_TRUE(RecordedSceneCalls().empty());
        EXPECT_EQ(quitRequested, escape ? 1 : 0);
        EXPECT_LT(mainClock.elapsed, 1.0f);
    }
}

TEST_F(TimelineFrameTest, APassTakesOneEventOrDrawsOneFrame) {
    // What the capture program relies on: passes at one clock reading take the queued events
    // one at a time, drawing nothing, until a pass finds the queue empty and draws the frame.
    quitRequested = 0;
    PostEscapeKeyDown();
    PostDisplayQuit();
    Timer mainClock{0.0f, 70.0f, 160.0f};
    EXPECT_EQ(RunMainLoopPass(mainClock), PASS_TOOK_EVENT) << "the key";
    EXPECT_EQ(quitRequested, 1) << "the window procedure saw Escape";
    MainLoopPass pass = RunMainLoopPass(mainClock);
    while (pass == PASS_TOOK_EVENT) { // the key's release, if the display queues one
        pass = RunMainLoopPass(mainClock);
    }
    EXPECT_EQ(pass, PASS_QUIT) << "the posted quit";
    EXPECT_TRUE(RecordedSceneCalls().empty()) << "a pass that takes an event draws nothing";
    EXPECT_EQ(RunMainLoopPass(mainClock), PASS_DREW_FRAME);
    ASSERT_EQ(RecordedSceneCalls().size(), 1u);
    EXPECT_EQ(RecordedSceneCalls()[0].kind, SCENE_TUNNEL);
    EXPECT_EQ(RecordedSceneCalls()[0].elapsed, 70.0f);
    quitRequested = 0;
}

TEST_F(TimelineFrameTest, CloseRequestSetsTheFlagAndPostsAQuit) {
    quitRequested = 0;
    MainWindowProc(DisplayEvent{DISPLAY_EVENT_CLOSE, false});
    EXPECT_EQ(quitRequested, 1);
    DisplayEvent event{};
    bool sawQuit = false;
    while (PollDisplayEvent(&event)) {
        sawQuit = sawQuit || event.kind == DISPLAY_EVENT_QUIT;
    }
    EXPECT_TRUE(sawQuit);
    quitRequested = 0;
}
