// The program's tick counter: seconds since the program started, from a 64-bit monotonic
// millisecond source that never wraps. A virtual mode replaces the source with a value the
// caller sets (the headless capture and the tests), optionally stepping forward on every read so
// that a loop waiting on a timer ends after a few passes. Owns only the clock state; never sleeps.
#pragma once

#include <cstdint>
#include <ctime>

/// Seconds since program start: whole milliseconds of the monotonic clock, or the virtual time.
/// Each read in virtual mode returns the current virtual time, then adds the auto-advance step.
double ReadClockSeconds();

/// Whole milliseconds of the monotonic clock since program start (64-bit: no wrap in practice).
uint64_t ReadTickMilliseconds();

/// Makes the tick counter run rate times as fast as the monotonic clock from now on, without a
/// jump (1 is real time; a rate that is not positive is ignored). A quick look at a whole run
/// (the web page's fast clock, for its tests).
void SetClockRate(double rate);

/// Switches the virtual clock on (true) or back to the monotonic clock (false).
void UseVirtualClock(bool enabled);
/// Sets the virtual time in seconds (any value, it may go backwards).
void SetVirtualClockSeconds(double seconds);
/// Seconds added to the virtual time after every read; 0 (the default) holds it still.
void SetVirtualClockStep(double secondsPerRead);

/// CPU seconds the calling thread has run so far (user and system time) from an unspecified
/// start: differences measure a thread's own work whatever else the machine runs. 0 when the
/// system cannot tell.
double ReadThreadCpuSeconds();

/// The calendar date and time in the local time zone of seconds since 1970 (UTC). False when the
/// system cannot convert it (parts is then left as it was).
bool LocalCalendarTime(long long seconds, std::tm& parts);
