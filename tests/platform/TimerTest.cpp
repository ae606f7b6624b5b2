// The Timer's end test and its time base, the tick counter counting from program start.
#include "platform/Timer.h"
#include "platform/Clock.h"
#include "support/GlTestContext.h"

#include <gtest/gtest.h>

#include <cstdint>

TEST(TimerTest, EndTestHoldsUpToAndIncludingTheDuration) {
    struct Case {
        double at;
        bool testEnd;
        bool answer;
    };
    const Case cases[] = {{0.0, true, true},   {3.0, true, true},    {5.999, true, true},
                          {6.0, true, true},   {6.001, true, false}, {7.0, true, false},
                          {3.0, false, false}, {6.001, false, false}};
    for (const Case& c : cases) {
        SetTestClockSeconds(100.0);
        Timer timer{};
        StartTimer(timer, 6.0f);
        EXPECT_EQ(timer.start, 100.0f);
        EXPECT_EQ(timer.elapsed, 0.0f);
        EXPECT_EQ(timer.duration, 6.0f);
        SetTestClockSeconds(100.0 + c.at);
        EXPECT_EQ(UpdateTimer(timer, c.testEnd), c.answer) << "at " << c.at;
        EXPECT_NEAR(timer.elapsed, c.at, 1e-5) << "at " << c.at;
    }
    UseRealClock();
}

TEST(TimerTest, TickCounterCountsFromProgramStart) {
    // Based at program start (not at system start), so neither the 32-bit wrap of a system
    // counter nor float rounding of a large uptime touches a run's timers.
    UseRealClock();
    double now = ReadClockSeconds();
    EXPECT_GE(now, 0.0);
    EXPECT_LT(now, 600.0);
    Timer timer{};
    StartTimer(timer, 1.0f);
    uint64_t before = ReadTickMilliseconds();
    while (ReadTickMilliseconds() < before + 20) {
    }
    UpdateTimer(timer, true);
    EXPECT_GE(timer.elapsed, 0.019f);
    EXPECT_LT(timer.elapsed, 1.0f);
}
