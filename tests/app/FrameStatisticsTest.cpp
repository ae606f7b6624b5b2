// The frame statistics intro-dev prints at the end of a run: the median, 95th percentile and
// worst of a row's frame times, the timing of each frame from the end of the one before, and
// the lines named by the rows' scenes.
#include "app/FrameStatistics.h"

#include "scenes/Scenes.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

TEST(FrameStatistics, SummaryTakesMedianNearestRankPercentileAndWorst) {
    struct Case {
        std::vector<double> milliseconds;
        int frames;
        double median, percentile95, worst;
    };
    std::vector<double> oneToTwenty, oneToTwentyOne;
    for (int i = 20; i >= 1; --i) {
        oneToTwenty.push_back(i); // backwards: the summary sorts
    }
    oneToTwentyOne = oneToTwenty;
    oneToTwentyOne.push_back(21);
    const Case cases[] = {
        {{}, 0, 0.0, 0.0, 0.0},
        {{16.5}, 1, 16.5, 16.5, 16.5},
        {{3.0, 1.0, 2.0}, 3, 2.0, 3.0, 3.0},
        {{4.0, 1.0, 3.0, 2.0}, 4, 2.5, 4.0, 4.0},
        // 95 % of 20 frames is 19 frames: the 19th smallest; of 21, 19.95, so the 20th.
        {oneToTwenty, 20, 10.5, 19.0, 20.0},
        {oneToTwentyOne, 21, 11.0, 20.0, 21.0},
        // One long stall among steady frames shows in the worst only.
        {{16.0, 17.0, 16.0, 16.0, 16.0, 17.0, 16.0, 16.0, 16.0, 16.0, 16.0, 16.0, 16.0, 16.0,
          16.0, 17.0, 16.0, 16.0, 16.0, 16.0, 16.0, 16.0, 16.0, 16.0, 16.0, 16.0, 16.0, 16.0,
          16.0, 16.0, 16.0, 16.0, 16.0, 16.0, 16.0, 16.0, 16.0, 16.0, 16.0, 250.0},
         40,
         16.0,
         17.0,
         250.0},
    };
    for (const Case& c : cases) {
        FrameTimeSummary summary = SummariseFrameTimes(c.milliseconds);
        EXPECT_EQ(summary.frames, c.frames) << c.milliseconds.size() << " frames";
        EXPECT_DOUBLE_EQ(summary.medianMilliseconds, c.median) << c.milliseconds.size();
        EXPECT_DOUBLE_EQ(summary.percentile95Milliseconds, c.percentile95) << c.milliseconds.size();
        EXPECT_DOUBLE_EQ(summary.worstMilliseconds, c.worst) << c.milliseconds.size();
    }
}

TEST(FrameStatistics, EachFrameIsTimedFromTheEndOfTheOneBefore) {
    FrameStatistics statistics;
    statistics.rowFrameMilliseconds.assign(4, {99.0}); // an earlier run's, cleared by the start
    StartFrameStatistics(statistics, 10.0);
    RecordFrame(statistics, 0, 10.020); // from the start
    RecordFrame(statistics, 0, 10.035);
    RecordFrame(statistics, 2, 10.060);  // the first frame of a later row: from the row before's
    RecordFrame(statistics, -1, 10.500); // not kept, but the next frame is timed from here
    RecordFrame(statistics, 2, 10.510);
    ASSERT_EQ(statistics.rowFrameMilliseconds.size(), 3u);
    ASSERT_EQ(statistics.rowFrameMilliseconds[0].size(), 2u);
    EXPECT_NEAR(statistics.rowFrameMilliseconds[0][0], 20.0, 1e-9);
    EXPECT_NEAR(statistics.rowFrameMilliseconds[0][1], 15.0, 1e-9);
    EXPECT_TRUE(statistics.rowFrameMilliseconds[1].empty());
    ASSERT_EQ(statistics.rowFrameMilliseconds[2].size(), 2u);
    EXPECT_NEAR(statistics.rowFrameMilliseconds[2][0], 25.0, 1e-9);
    EXPECT_NEAR(statistics.rowFrameMilliseconds[2][1], 10.0, 1e-9);
}

TEST(FrameStatistics, OneLinePerRowThatDrewNamedByItsScene) {
    const TimelineEntry rows[] = {
        {SCENE_CITY, 49.0f}, {SCENE_METABALL, 62.0f}, {SCENE_CREDITS, 159.0f}};
    FrameStatistics statistics;
    statistics.rowFrameMilliseconds = {{16.0, 18.0, 17.0}, {}, {8.0, 9.0}, {5.0}};
    // The fourth list lies past the rows given: not printed.
    std::vector<std::string> lines = FormatFrameStatistics(statistics, rows, 3);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], "city flight: 3 frames, frame time median 17.0 ms, 95th percentile "
                        "18.0 ms, worst 18.0 ms");
    EXPECT_EQ(lines[1], "credits: 2 frames, frame time median 8.5 ms, 95th percentile 9.0 ms, "
                        "worst 9.0 ms");
}

} // namespace
