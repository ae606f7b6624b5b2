#include "platform/system/Timer.h"

#include "platform/system/Clock.h"

void StartTimer(Timer& timer, float duration) {
    timer.start = static_cast<float>(ReadClockSeconds());
    timer.elapsed = 0.0f;
    timer.duration = duration;
}

bool UpdateTimer(Timer& timer, bool testEnd) {
    // The tick source counts from program start in 64 bits, so the difference never wraps;
    // it is taken in double precision and only then stored as a float.
    double now = ReadClockSeconds();
    timer.elapsed = static_cast<float>(now - static_cast<double>(timer.start));
    return testEnd && timer.elapsed <= timer.duration;
}
