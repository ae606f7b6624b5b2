// The Timer's end test and its time base, the tick counter counting from program start.
#include "platform/system/Timer.h"
#include "platform/system/Clock.h"
#include "support/GlTestContext.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <thread>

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

TEST(ThreadCpuClock, CountsTheCallingThreadsWorkOnly) {
    // The thread's own work moves it: a busy loop (capped, so a clock that never moves fails
    // instead of hanging) runs until 20 ms of CPU time have passed.
    double start = ReadThreadCpuSeconds();
    double now = start;
    volatile uint64_t sink = 0;
    for (int64_t n = 0; n < 4000000000LL && now - start < 0.02; ++n) {
        sink = sink + static_cast<uint64_t>(n);
        if (n % 4096 == 0) {
            now = ReadThreadCpuSeconds();
        }
    }
    EXPECT_GE(now - start, 0.02) << "the busy loop's CPU time";

    // Another thread's work does not: 50 ms of it while this thread waits for it to end.
    double before = ReadThreadCpuSeconds();
    double workerSeconds = 0.0;
    std::thread worker([&workerSeconds] {
        double first = ReadThreadCpuSeconds();
        double last = first;
        volatile uint64_t spin = 0;
        for (int64_t n = 0; n < 4000000000LL && last - first < 0.05; ++n) {
            spin = spin + 1;
            if (n % 4096 == 0) {
                last = ReadThreadCpuSeconds();
            }
        }
        workerSeconds = last - first;
    });
    worker.join();
    double waited = ReadThreadCpuSeconds() - before;
    EXPECT_GE(workerSeconds, 0.05);
    EXPECT_LT(waited, workerSeconds / 2) << "the waiting thread's own CPU time";
}
