/*
 * Measures the program's uptime from the steady clock, with a rate that can be changed, or hands
 * out a virtual time instead. Both modes share one clockState: the tick count is baseMilliseconds
 * plus the scaled time since base. The virtual fields act on ReadClockSeconds alone;
 * ReadTickMilliseconds follows the monotonic clock even while the virtual clock is on. Thread CPU
 * time and calendar conversion come straight from the system and use none of that state.
 */
#include "platform/system/Clock.h"

#include <chrono>

#ifdef _WIN32
#include <windows.h>
#else
#include <time.h>
#endif

namespace {

using MonotonicClock = std::chrono::steady_clock;

struct ClockState {
    MonotonicClock::time_point base = MonotonicClock::now();
    double rate = 1.0;           // tick seconds per monotonic second since base
    double baseMilliseconds = 0; // the tick count at base
    bool virtualInUse = false;
    double virtualSeconds = 0.0;
    double virtualStep = 0.0;
};

ClockState clockState;

} // namespace

uint64_t ReadTickMilliseconds() {
    // steady_clock never goes backwards and its 64-bit count outlasts any run, so the
    // difference to the base taken at start-up is the uptime of the program with no wrap.
    auto since = MonotonicClock::now() - clockState.base;
    // Real time stays in whole numbers, away from floating-point rounding. At another rate, a base
    // of 2000 ms and 0.5 s since at rate 10 give 2000 + 5000 = 7000.
    if (clockState.rate == 1.0) {
        return static_cast<uint64_t>(clockState.baseMilliseconds) +
               static_cast<uint64_t>(
                   std::chrono::duration_cast<std::chrono::milliseconds>(since).count());
    }
    const double seconds = std::chrono::duration<double>(since).count();
    return static_cast<uint64_t>(clockState.baseMilliseconds + seconds * clockState.rate * 1000.0);
}

void SetClockRate(double rate) {
    // Written as a negation so that NaN is refused as well.
    if (!(rate > 0.0)) {
        return;
    }
    // The count must be read while the old base and rate still stand; the new rate then continues
    // from that value.
    clockState.baseMilliseconds = static_cast<double>(ReadTickMilliseconds());
    clockState.base = MonotonicClock::now();
    clockState.rate = rate;
}

double ReadClockSeconds() {
    if (clockState.virtualInUse) {
        double now = clockState.virtualSeconds;
        // The step is added after the value is taken: from 5.0 with a step of 0.5, reads give 5.0,
        // 5.5, 6.0.
        clockState.virtualSeconds += clockState.virtualStep;
        return now;
    }
    return static_cast<double>(ReadTickMilliseconds()) * 0.001;
}

void UseVirtualClock(bool enabled) {
    clockState.virtualInUse = enabled;
}

void SetVirtualClockSeconds(double seconds) {
    clockState.virtualSeconds = seconds;
}

void SetVirtualClockStep(double secondsPerRead) {
    clockState.virtualStep = secondsPerRead;
}

double ReadThreadCpuSeconds() {
#ifdef _WIN32
    FILETIME creation, exited, kernel, user;
    if (!GetThreadTimes(GetCurrentThread(), &creation, &exited, &kernel, &user)) {
        return 0.0;
    }
    // Both counts are in 100-nanosecond units.
    auto units = [](const FILETIME& time) {
        return (static_cast<uint64_t>(time.dwHighDateTime) << 32) | time.dwLowDateTime;
    };
    return static_cast<double>(units(kernel) + units(user)) * 1e-7;
#else
    timespec now{};
    if (clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now) != 0) {
        return 0.0;
    }
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
#endif
}

bool LocalCalendarTime(long long seconds, std::tm& parts) {
    std::time_t time = static_cast<std::time_t>(seconds);
    std::tm converted = {};
#ifdef _WIN32
    bool ok = localtime_s(&converted, &time) == 0;
#else
    bool ok = localtime_r(&time, &converted) != nullptr;
#endif
    if (ok) {
        parts = converted;
    }
    return ok;
}
