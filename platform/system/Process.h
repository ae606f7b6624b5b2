// Other programs and the process itself: finding a program on PATH, starting one with an argument
// vector (never a shell) and a pipe to its standard input, waiting for it, replacing the running
// program by another, and the interrupt request (SIGINT, SIGTERM) as a flag the caller polls.
// Owns the interrupt flag only; a ChildProcess record is owned by whoever started it. Never
// prints.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

/// A started program with a pipe to its standard input.
struct ChildProcess {
    int pid = -1;           // -1 when not running (never started, or waited for)
    int inputFd = -1;       // our end of its standard input; -1 once closed
    void* handle = nullptr; // Windows: the process handle while running; unused elsewhere
};

/// The absolute path of the executable name on PATH (or name itself when it holds a '/' and is
/// executable); empty when there is none.
std::string FindProgramOnPath(const char* name);

/// Starts the program at path with arguments (arguments[0] is its name for itself; no shell, no
/// PATH search), its standard input a pipe whose write end lands in child.inputFd, its output and
/// errors ours, in a process group of its own so that a terminal's Ctrl-C reaches only this
/// program. From the first start on, SIGPIPE is ignored here (a write to a child that ended
/// fails instead). With endsWithParent the child does not outlive this process, even one
/// killed outright: on Linux it is killed (SIGKILL: it may be anywhere in its start-up, before
/// any handler of its own) when the thread that started it ends (start it from the main thread),
/// and it is never started when this process is already gone by then; on Windows it runs in a job
/// object that ends its processes when this process ends. False, with child left not running, when
/// the program cannot be started.
bool StartProcessWithInput(const std::string& path, const std::vector<std::string>& arguments,
                           ChildProcess& child, bool endsWithParent = false);
/// Writes all byteCount bytes to the child's input, resuming after signals. False when the
/// input is closed or the child no longer reads (it ended).
bool WriteProcessInput(ChildProcess& child, const void* bytes, size_t byteCount);
/// Closes our end of the child's input, so that it reads the end of its input. Safe twice.
void CloseProcessInput(ChildProcess& child);
/// Closes the input if still open, waits for the child to end and returns its exit status;
/// -1 when it was killed by a signal or was not running.
int WaitProcess(ChildProcess& child);
/// Without waiting: true, with its exit status in status (-1 when killed by a signal), once the
/// child has ended (it is then no longer running); false while it runs or when it was not.
bool ProcessEnded(ChildProcess& child, int& status);
/// Asks the child to end (SIGTERM; on Windows it is terminated). Wait for it afterwards.
void StopProcess(ChildProcess& child);

/// The processors this process may run on (its CPU affinity, which taskset, CPU sets and
/// containers narrow), at least 1; the machine's count where the system does not say.
unsigned UsableProcessorCount();

/// Sets the environment variable name to value for this process and every program it starts
/// from now on; when keepExisting, a value already set stays. False when it cannot be set.
bool SetEnvironmentValue(const char* name, const char* value, bool keepExisting);

/// Replaces the running program by the one at path with arguments (arguments[0] is its name for
/// itself); the working directory and environment are kept. Returns only on failure (false).
bool ReplaceProcess(const std::string& path, const std::vector<std::string>& arguments);

#ifdef _WIN32
/// The arguments as one Windows command line, each quoted so that the C runtime splits the line
/// back into exactly these arguments.
std::string QuotedCommandLine(const std::vector<std::string>& arguments);
#endif

/// From now on SIGINT, SIGTERM and SIGHUP only raise the interrupt flag (no default
/// termination).
void WatchInterrupt();
/// True once SIGINT, SIGTERM or SIGHUP arrived after WatchInterrupt.
bool InterruptRequested();
