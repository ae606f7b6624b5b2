// The capture's frame plan, in process: what each stretch of the timeline takes from earlier
// frames, the grain's random draws per frame and over a run, the frames a run start draws (none
// before an anchor frame, else the second before at 60 frames/s and the anchor frame before a
// scene that inherits its state), and the split of an export into jobs, checked for the property
// that makes it exact: every job starts at the run's start or at an anchor frame, and leaves out
// only frames its own do not depend on.
#include "tools/capture/ExportPlan.h"

#include "scenes/SceneTable.h"
#include "scenes/Scenes.h"
#include "tools/capture/VideoExport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>

namespace {

constexpr double STEP = 1.0 / WARM_UP_RATE;

// Checks that job draws, in order, only frames whose state is set up: its first frame is the
// run's first or an anchor; a frame that does not come right after the one before it in the run
// merely follows an anchor drawn just before it, with no chained frame between it and the next
// anchor of the run.
void ExpectJobStartsClean(const std::vector<PlannedFrame>& frames, const ExportJob& job,
                          const std::string& name) {
    ASSERT_FALSE(job.frames.empty()) << name;
    const int64_t first = job.frames.front();
    EXPECT_TRUE(first == 0 || FrameHistoryAt(frames[size_t(first)].seconds) == FRAME_ANCHOR)
        << name << ": starts at " << frames[size_t(first)].seconds;
    for (size_t i = 1; i < job.frames.size(); ++i) {
        const int64_t at = job.frames[i];
        const int64_t before = job.frames[i - 1];
        ASSERT_GT(at, before) << name;
        if (at == before + 1) {
            continue;
        }
        EXPECT_EQ(FrameHistoryAt(frames[size_t(before)].seconds), FRAME_ANCHOR)
            << name << ": a gap after " << frames[size_t(before)].seconds;
        EXPECT_EQ(FrameHistoryAt(frames[size_t(at)].seconds), FRAME_FOLLOWS)
            << name << ": a gap before " << frames[size_t(at)].seconds;
        for (size_t k = size_t(at); k < frames.size(); ++k) {
            const FrameHistory history = FrameHistoryAt(frames[k].seconds);
            if (history == FRAME_ANCHOR) {
                break;
            }
            EXPECT_NE(history, FRAME_CHAINED)
                << name << ": the chain at " << frames[k].seconds << " misses frames";
        }
    }
}

} // namespace

TEST(ExportPlan, EveryStretchOfTheTimelineHasItsHistory) {
    struct Case {
        double seconds;
        FrameHistory history;
    };
    const Case cases[] = {
        {0.0, FRAME_ANCHOR},     {15.99, FRAME_ANCHOR},  {16.0, FRAME_CHAINED},
        {48.99, FRAME_CHAINED},  {49.0, FRAME_ANCHOR},   {61.99, FRAME_ANCHOR},
        {62.0, FRAME_FOLLOWS},   {74.0, FRAME_FOLLOWS},  {85.99, FRAME_FOLLOWS},
        {86.0, FRAME_ANCHOR},    {103.99, FRAME_ANCHOR}, {104.0, FRAME_CHAINED},
        {128.99, FRAME_CHAINED}, {129.0, FRAME_FOLLOWS}, {140.0, FRAME_FOLLOWS},
        {160.0, FRAME_FOLLOWS},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(FrameHistoryAt(c.seconds), c.history) << c.seconds;
    }
}

TEST(ExportPlan, HistoriesAndGrainDrawsComeFromTheSceneTable) {
    // Every row of the timeline, checked inside it against its scene's row of SCENE_TABLE: the
    // grain draws are its grain count, and what its frames take from earlier ones is its
    // history, from the frame where its source's row ends.
    float rowStart = 0.0f;
    for (const TimelineEntry& row : PROGRAM_TIMELINE) {
        const SceneFacts& scene = SCENE_TABLE[row.kind];
        const std::string name = scene.name;
        const bool trail = scene.trailStart != NO_TRAIL;
        // Clear of the row's ends and, in a scene with a trail, before the trail.
        const double inside =
            rowStart + 0.25 * ((trail ? scene.trailStart : row.endTime) - rowStart);
        EXPECT_EQ(GrainDrawsAt(inside, true), int64_t{scene.grainCount}) << name;
        EXPECT_EQ(GrainDrawsAt(inside, false), 0) << name;
        const FrameHistory expected[] = {FRAME_ANCHOR, FRAME_FOLLOWS, FRAME_CHAINED};
        EXPECT_EQ(FrameHistoryAt(rowStart), expected[scene.history]) << name;
        EXPECT_EQ(FrameHistoryAt(inside), expected[scene.history]) << name;
        if (scene.history != SCENE_SETS_ITS_STATE) {
            // From afar, the run start begins with the source's last frame on the grid.
            const double sourceEnd = SceneEndSeconds(scene.historySource);
            const std::vector<PlannedFrame> frames = RunFramesTo(inside + 1.5, 0.0, false, true);
            EXPECT_NEAR(frames.front().seconds, sourceEnd - STEP, 1e-6) << name;
        }
        if (trail) {
            EXPECT_EQ(FrameHistoryAt(scene.trailStart - STEP), FRAME_ANCHOR) << name;
            EXPECT_EQ(FrameHistoryAt(scene.trailStart), FRAME_CHAINED) << name;
            const std::vector<PlannedFrame> frames =
                RunFramesTo(scene.trailStart + 0.5, 0.0, false, true);
            EXPECT_NEAR(frames.front().seconds, scene.trailStart - 1.0 + 0.5, 1e-6) << name;
        }
        rowStart = row.endTime;
    }
}

TEST(ExportPlan, GrainDrawsAreTwoPerSquareOfTheScenesGrain) {
    // Every scene passes a grain count of 40000 (20000 squares of two draws) but the credits,
    // which pass half of it.
    for (double seconds : {0.0, 48.99, 49.0, 70.0, 100.0, 128.0, 139.99}) {
        EXPECT_EQ(GrainDrawsAt(seconds, true), 40000) << seconds;
        EXPECT_EQ(GrainDrawsAt(seconds, false), 0) << seconds;
    }
    for (double seconds : {140.0, 150.0, 159.5, 160.0}) {
        EXPECT_EQ(GrainDrawsAt(seconds, true), 20000) << seconds;
    }
}

TEST(ExportPlan, RunDrawsCountTheFramesOfASixtyFrameRunBefore) {
    EXPECT_EQ(RunDrawsBefore(0.0, true), 0);
    EXPECT_EQ(RunDrawsBefore(STEP, true), 40000);
    EXPECT_EQ(RunDrawsBefore(1.0, true), 60 * 40000);
    // A time just past a frame counts that frame; the frame's own time does not.
    EXPECT_EQ(RunDrawsBefore(1.0 + STEP / 2, true), 61 * 40000);
    EXPECT_EQ(RunDrawsBefore(141.0, true) - RunDrawsBefore(140.0, true), 60 * 20000);
    EXPECT_EQ(RunDrawsBefore(140.0, true), 140 * 60 * int64_t(40000));
    EXPECT_EQ(RunDrawsBefore(150.0, false), 0);
}

TEST(ExportPlan, AStillAfterAJumpDrawsTheSecondBeforeItAndItsSceneAnchor) {
    // The corridor takes the landscape's state: its last frame on the grid comes first.
    std::vector<PlannedFrame> frames = RunFramesTo(115.0, 20.0, true, true);
    ASSERT_EQ(frames.size(), size_t(62));
    EXPECT_NEAR(frames[0].seconds, 104.0 - STEP, 1e-9);
    EXPECT_EQ(frames[0].randomPosition, RunDrawsBefore(104.0 - STEP, true));
    EXPECT_NEAR(frames[1].seconds, 114.0, 1e-9);
    EXPECT_EQ(frames[1].randomPosition, RunDrawsBefore(114.0, true));
    for (size_t i = 2; i < frames.size(); ++i) {
        EXPECT_NEAR(frames[i].seconds - frames[i - 1].seconds, STEP, 1e-9);
        EXPECT_EQ(frames[i].randomPosition, frames[i - 1].randomPosition + 40000);
        EXPECT_EQ(frames[i].output, -1);
    }
    EXPECT_EQ(frames.back().seconds, 115.0);
    // The same still as the first of a capture: the same frames.
    std::vector<PlannedFrame> alone = RunFramesTo(115.0, 0.0, false, true);
    ASSERT_EQ(alone.size(), frames.size());
    for (size_t i = 0; i < frames.size(); ++i) {
        EXPECT_EQ(alone[i].seconds, frames[i].seconds);
        EXPECT_EQ(alone[i].randomPosition, frames[i].randomPosition);
    }
}

TEST(ExportPlan, RunStartsDependOnWhatWasDrawnLast) {
    struct Case {
        const char* name;
        double target;
        double last;
        bool haveLast;
        size_t frames;       // frames drawn, the target's included
        double firstSeconds; // the first of them
    };
    const Case cases[] = {
        {"the next warm-up step goes on", 20.0 + STEP, 20.0, true, 1, 20.0 + STEP},
        {"half a second ahead: the frames after the last", 20.5, 20.0, true, 30, 20.0 + STEP},
        {"the start of the timeline: no second before it", 0.0, 0.0, false, 1, 0.0},
        {"an anchor frame needs nothing before it", 50.0, 0.0, false, 1, 50.0},
        {"an anchor frame half a second ahead: alone too", 55.5, 55.0, true, 1, 55.5},
        {"an anchor frame after a later one: the second before it", 50.0, 100.0, true, 61, 49.0},
        {"half a second into the title trail: the second before it", 16.5, 0.0, false, 61, 15.5},
        {"backwards: a whole run start", 115.0, 120.0, true, 62, 104.0 - STEP},
        {"inside the corridor since its anchor: no anchor again", 115.0, 110.0, true, 61, 114.0},
        // The tunnel, the greetings and the credits take only the projection.
        {"the tunnel after the metaballs' last frame: alone", 63.0, 62.0 - STEP, true, 1, 63.0},
        {"the tunnel from afar: the metaballs' last frame, then it", 70.0, 30.0, true, 2,
         62.0 - STEP},
        {"the tunnel's start, its second in the metaballs: their last frame, then it", 62.5, 0.0,
         false, 2, 62.0 - STEP},
        {"the credits after the greetings: alone", 145.0, 135.0, true, 1, 145.0},
        {"the greetings after a later frame: the whole run start", 135.0, 150.0, true, 62,
         104.0 - STEP},
    };
    for (const Case& c : cases) {
        std::vector<PlannedFrame> frames = RunFramesTo(c.target, c.last, c.haveLast, true);
        ASSERT_EQ(frames.size(), c.frames) << c.name;
        EXPECT_NEAR(frames.front().seconds, c.firstSeconds, 1e-9) << c.name;
        EXPECT_EQ(frames.back().seconds, c.target) << c.name;
    }
    // A frame that goes on from the last one keeps the generator where it is; an anchor frame
    // drawn alone takes it where a run from 0 has it.
    EXPECT_EQ(RunFramesTo(20.0 + STEP, 20.0, true, true).front().randomPosition, -1);
    EXPECT_EQ(RunFramesTo(55.5, 55.0, true, true).front().randomPosition,
              RunDrawsBefore(55.5, true));
}

TEST(ExportPlan, AFrameThatTakesOnlyTheProjectionDrawsItsGrainAfterItsSecond) {
    // The second before is left out but counted: the generator stands where those 60 frames
    // leave it. Across the change from the greetings to the credits (half the grain) that is
    // not where a run from 0 has it at a time off the warm-up grid.
    for (double target : {62.5, 80.25, 135.0, 140.02, 140.5 + STEP / 3, 150.3}) {
        int64_t afterSecond = RunDrawsBefore(target - 1.0, true);
        for (int k = 60; k >= 1; --k) {
            afterSecond += GrainDrawsAt(target - k * STEP, true);
        }
        const std::vector<PlannedFrame> frames = RunFramesTo(target, 0.0, false, true);
        EXPECT_EQ(frames.back().randomPosition, afterSecond) << target;
        EXPECT_EQ(frames.front().randomPosition, RunDrawsBefore(frames.front().seconds, true))
            << target;
    }
    EXPECT_NE(RunFramesTo(140.02, 0.0, false, true).back().randomPosition,
              RunDrawsBefore(140.02, true));
    // An export from such a frame goes on from there.
    const std::vector<PlannedFrame> frames = ExportFrames(10.0, 140.02, 3, true);
    ASSERT_EQ(frames.size(), size_t(1 + 3));
    EXPECT_NEAR(frames[0].seconds, 104.0 - STEP, 1e-9);
    EXPECT_EQ(frames[1].output, 0);
    EXPECT_EQ(frames[1].randomPosition,
              RunFramesTo(140.02, 0.0, false, true).back().randomPosition);
    EXPECT_EQ(frames[2].randomPosition, frames[1].randomPosition + 20000);
}

TEST(ExportPlan, AnExportIsItsRunStartThenItsFramesInOrder) {
    // From inside the corridor's glow trail: the second before, then the frames.
    const double fps = 10.0;
    const int64_t count = VideoFrameCount(fps, 104.5, 105.5);
    std::vector<PlannedFrame> frames = ExportFrames(fps, 104.5, count, true);
    ASSERT_EQ(frames.size(), size_t(60 + count));
    for (int64_t index = 0; index < count; ++index) {
        const PlannedFrame& frame = frames[size_t(60 + index)];
        EXPECT_EQ(frame.output, index);
        EXPECT_EQ(frame.seconds, VideoFrameSeconds(fps, 104.5, index));
        const PlannedFrame& before = frames[size_t(59 + index)];
        EXPECT_EQ(frame.randomPosition, before.randomPosition + 40000) << index;
    }
    EXPECT_EQ(frames[0].randomPosition, RunDrawsBefore(103.5, true));
    // From an anchor frame of the wave landscape: its frames alone, the first where a run from 0
    // has the generator.
    std::vector<PlannedFrame> fromAnchor = ExportFrames(fps, 103.5, count, true);
    ASSERT_EQ(fromAnchor.size(), size_t(count));
    EXPECT_EQ(fromAnchor[0].output, 0);
    EXPECT_EQ(fromAnchor[0].randomPosition, RunDrawsBefore(103.5, true));
    EXPECT_EQ(fromAnchor[1].randomPosition, fromAnchor[0].randomPosition + 40000);
    // From 0 there is nothing before the first frame.
    std::vector<PlannedFrame> fromStart = ExportFrames(fps, 0.0, 3, false);
    ASSERT_EQ(fromStart.size(), size_t(3));
    EXPECT_EQ(fromStart[0].output, 0);
    EXPECT_EQ(fromStart[0].randomPosition, 0);
}

TEST(ExportPlan, JobsCoverTheOutputsAndStartClean) {
    struct Case {
        double fps;
        double from;
        double to;
        int jobs;
    };
    const Case cases[] = {
        {10.0, 0.0, 160.0, 4},   {60.0, 0.0, 160.0, 8},   {60.0, 0.0, 160.0, 15},
        {10.0, 61.0, 63.0, 4},   {10.0, 103.3, 104.7, 4}, {60.0, 103.6, 104.4, 4},
        {10.0, 128.6, 129.8, 4}, {25.0, 10.0, 20.0, 6},   {60.0, 140.0, 160.0, 3},
        {10.0, 48.0, 50.0, 1},
    };
    for (const Case& c : cases) {
        const std::string name = std::to_string(c.fps) + " frames/s from " +
                                 std::to_string(c.from) + " to " + std::to_string(c.to) + " in " +
                                 std::to_string(c.jobs);
        const int64_t count = VideoFrameCount(c.fps, c.from, c.to);
        const std::vector<PlannedFrame> frames = ExportFrames(c.fps, c.from, count, true);
        const std::vector<ExportJob> plan = PlanExportJobs(frames, c.jobs);
        ASSERT_FALSE(plan.empty()) << name;
        EXPECT_LE(plan.size(), size_t(c.jobs)) << name;
        int64_t next = 0;
        for (const ExportJob& job : plan) {
            EXPECT_EQ(job.firstOutput, next) << name;
            EXPECT_LT(job.firstOutput, job.endOutput) << name;
            next = job.endOutput;
            ExpectJobStartsClean(frames, job, name);
            // Its outputs are its last frames, all of them.
            ASSERT_GE(job.frames.size(), size_t(job.endOutput - job.firstOutput)) << name;
            const size_t own = job.frames.size() - size_t(job.endOutput - job.firstOutput);
            for (int64_t output = job.firstOutput; output < job.endOutput; ++output) {
                EXPECT_EQ(frames[size_t(job.frames[own + size_t(output - job.firstOutput)])].output,
                          output)
                    << name;
            }
        }
        EXPECT_EQ(next, count) << name;
        if (c.jobs == 1) {
            ASSERT_EQ(plan[0].frames.size(), frames.size()) << name;
        }
    }
}

TEST(ExportPlan, AWholeDemoSplitsEvenlyThroughItsTrails) {
    // The city's title trail, 16 to 49 s, is the longest run of frames that depend on each
    // other; a job that starts inside it draws the trail from its anchor on, but only the trail,
    // which costs a sixteenth of a frame, so the whole demo still splits into as many jobs as
    // asked, of about the same number of outputs. One job draws everything.
    const int64_t count = VideoFrameCount(60.0, 0.0, 160.0);
    const std::vector<PlannedFrame> frames = ExportFrames(60.0, 0.0, count, true);
    for (int jobs : {6, 8, 15}) {
        const std::vector<ExportJob> plan = PlanExportJobs(frames, jobs);
        ASSERT_EQ(plan.size(), size_t(jobs));
        bool insideTrail = false;
        for (const ExportJob& job : plan) {
            EXPECT_LE(job.endOutput - job.firstOutput, count / jobs + count / jobs / 10) << jobs;
            const double first = frames[size_t(job.frames.front())].seconds;
            const double start =
                frames[size_t(
                           job.frames[job.frames.size() - size_t(job.endOutput - job.firstOutput)])]
                    .seconds;
            if (start > 16.5 && start < 48.5) {
                insideTrail = true;
                EXPECT_NEAR(first, 16.0 - STEP, 1e-9) << "the job from " << start << " s";
            }
        }
        EXPECT_TRUE(insideTrail) << jobs;
    }
    const std::vector<ExportJob> one = PlanExportJobs(frames, 1);
    ASSERT_EQ(one.size(), size_t(1));
    EXPECT_EQ(one[0].frames.size(), size_t(count));
}
