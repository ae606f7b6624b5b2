// The program's one-line reasons: what goes wrong is said on standard error, "mirn: " and the
// line, and on Windows, in the demo programs, which have no console to show it, the line is also
// appended to mirn.log beside the program, when that folder takes a file (the capture programs,
// console programs, keep to standard error). Main thread only.
#pragma once

#include <string>

/// With keep, SayRunProblem also appends to the log on Windows (the demo programs ask for it).
void KeepRunLog(bool keep);
/// Says line (one line, no newline) on standard error and, on Windows, in mirn.log beside the
/// program when KeepRunLog asked for it (with the local date and time before it); a log that cannot
/// be written is left out.
void SayRunProblem(const std::string& line);
/// The log file SayRunProblem appends to on Windows: mirn.log in the program's folder; empty on
/// other systems and when that folder cannot be found.
std::string RunLogPath();
