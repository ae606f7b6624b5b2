// Starting, feeding and waiting for other programs through posix_spawn with an argument vector
// (fork and execve for a child that must end with this process), execv for replacing this
// program, and the interrupt flag set from a signal handler.
#include "platform/system/Process.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#ifndef __EMSCRIPTEN__
#include <sys/prctl.h>
#endif
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <thread>

extern char** environ;

namespace {

// Asks the system to kill the calling (child) process when its parent ends. A web page starts
// no processes (fork fails there), and has no such request.
bool EndWithParent() {
#ifdef __EMSCRIPTEN__
    return false;
#else
    return prctl(PR_SET_PDEATHSIG, SIGKILL) == 0;
#endif
}

struct ProcessState {
    volatile std::sig_atomic_t interrupted = 0;
};

ProcessState processState;

void OnInterrupt(int) {
    processState.interrupted = 1;
}

bool IsExecutableFile(const std::string& path) {
    struct stat info;
    return stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) &&
           access(path.c_str(), X_OK) == 0;
}

// The argument vector execv and posix_spawn take: pointers into arguments, then a null.
std::vector<char*> ArgumentPointers(const std::vector<std::string>& arguments) {
    std::vector<char*> pointers;
    pointers.reserve(arguments.size() + 1);
    for (const std::string& argument : arguments) {
        pointers.push_back(const_cast<char*>(argument.c_str()));
    }
    pointers.push_back(nullptr);
    return pointers;
}

// Starts path with argv and inputFd as its standard input, as posix_spawn does in
// StartProcessWithInput (process group, signal defaults, no mask), and with SIGKILL asked for
// when the starting thread ends. Between fork and exec only calls safe in a copy of a threaded
// process. Returns the pid, or -1 with errno set when the program could not be run.
pid_t SpawnEndingWithParent(const std::string& path, const std::vector<char*>& argv, int inputFd) {
    int report[2];
    if (pipe2(report, O_CLOEXEC) != 0) {
        return -1;
    }
    const pid_t parent = getpid();
    const pid_t pid = fork();
    if (pid == 0) {
        setpgid(0, 0);
        struct sigaction defaults = {};
        defaults.sa_handler = SIG_DFL;
        for (int signalNumber : {SIGPIPE, SIGINT, SIGTERM, SIGHUP}) {
            sigaction(signalNumber, &defaults, nullptr);
        }
        sigset_t noMask;
        sigemptyset(&noMask);
        sigprocmask(SIG_SETMASK, &noMask, nullptr);
        int error = 0;
        // A parent that died before the request was made would never send the signal.
        if (!EndWithParent() || getppid() != parent) {
            error = ESRCH;
        } else if (dup2(inputFd, 0) >= 0) {
            execve(path.c_str(), argv.data(), environ);
            error = errno;
        } else {
            error = errno;
        }
        ssize_t ignored = write(report[1], &error, sizeof error);
        (void)ignored;
        _exit(127);
    }
    close(report[1]);
    int error = 0;
    ssize_t got = -1;
    if (pid > 0) {
        // The report's pipe closes at the exec: nothing read means the program runs.
        do {
            got = read(report[0], &error, sizeof error);
        } while (got < 0 && errno == EINTR);
    }
    const int forkError = errno;
    close(report[0]);
    if (pid < 0) {
        errno = forkError;
        return -1;
    }
    if (got == static_cast<ssize_t>(sizeof error)) {
        waitpid(pid, nullptr, 0);
        errno = error;
        return -1;
    }
    return pid;
}

} // namespace

std::string FindProgramOnPath(const char* name) {
    if (name == nullptr || name[0] == '\0') {
        return std::string();
    }
    if (std::strchr(name, '/') != nullptr) {
        return IsExecutableFile(name) ? std::string(name) : std::string();
    }
    const char* path = std::getenv("PATH");
    if (path == nullptr) {
        return std::string();
    }
    std::string list = path;
    size_t start = 0;
    while (start <= list.size()) {
        size_t end = list.find(':', start);
        if (end == std::string::npos) {
            end = list.size();
        }
        std::string directory = list.substr(start, end - start);
        // An empty entry means the working directory, which is not searched: only absolute
        // entries are trusted, since the working directory may change.
        if (!directory.empty() && directory[0] == '/') {
            std::string candidate = directory + "/" + name;
            if (IsExecutableFile(candidate)) {
                return candidate;
            }
        }
        start = end + 1;
    }
    return std::string();
}

bool StartProcessWithInput(const std::string& path, const std::vector<std::string>& arguments,
                           ChildProcess& child, bool endsWithParent) {
    child = ChildProcess{};
    if (arguments.empty()) {
        return false;
    }
    int pipeEnds[2];
    if (pipe2(pipeEnds, O_CLOEXEC) != 0) {
        return false;
    }
    std::signal(SIGPIPE, SIG_IGN);
    if (endsWithParent) {
        const pid_t pid = SpawnEndingWithParent(path, ArgumentPointers(arguments), pipeEnds[0]);
        close(pipeEnds[0]);
        if (pid < 0) {
            close(pipeEnds[1]);
            return false;
        }
        child.pid = pid;
        child.inputFd = pipeEnds[1];
        return true;
    }

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // dup2 clears close-on-exec on the child's standard input; our write end stays closed there,
    // so the child sees the end of its input when we close ours.
    posix_spawn_file_actions_adddup2(&actions, pipeEnds[0], 0);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    sigaddset(&defaults, SIGINT);
    sigaddset(&defaults, SIGTERM);
    sigaddset(&defaults, SIGHUP);
    sigset_t noMask;
    sigemptyset(&noMask);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    posix_spawnattr_setsigmask(&attributes, &noMask);
    posix_spawnattr_setpgroup(&attributes, 0);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK |
                                              POSIX_SPAWN_SETPGROUP);

    std::vector<char*> argv = ArgumentPointers(arguments);
    pid_t pid = -1;
    int started = posix_spawn(&pid, path.c_str(), &actions, &attributes, argv.data(), environ);
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    close(pipeEnds[0]);
    if (started != 0) {
        close(pipeEnds[1]);
        return false;
    }
    child.pid = pid;
    child.inputFd = pipeEnds[1];
    return true;
}

bool WriteProcessInput(ChildProcess& child, const void* bytes, size_t byteCount) {
    if (child.inputFd < 0) {
        return false;
    }
    const char* next = static_cast<const char*>(bytes);
    while (byteCount > 0) {
        ssize_t written = write(child.inputFd, next, byteCount);
        if (written < 0) {
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        next += written;
        byteCount -= static_cast<size_t>(written);
    }
    return true;
}

void CloseProcessInput(ChildProcess& child) {
    if (child.inputFd >= 0) {
        close(child.inputFd);
        child.inputFd = -1;
    }
}

int WaitProcess(ChildProcess& child) {
    CloseProcessInput(child);
    if (child.pid < 0) {
        return -1;
    }
    int status = 0;
    pid_t waited = -1;
    do {
        waited = waitpid(child.pid, &status, 0);
    } while (waited < 0 && errno == EINTR);
    child.pid = -1;
    if (waited < 0 || !WIFEXITED(status)) {
        return -1;
    }
    return WEXITSTATUS(status);
}

bool ProcessEnded(ChildProcess& child, int& status) {
    if (child.pid < 0) {
        return false;
    }
    int raw = 0;
    pid_t waited = -1;
    do {
        waited = waitpid(child.pid, &raw, WNOHANG);
    } while (waited < 0 && errno == EINTR);
    if (waited == 0) {
        return false;
    }
    CloseProcessInput(child);
    child.pid = -1;
    status = waited > 0 && WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    return true;
}

void StopProcess(ChildProcess& child) {
    if (child.pid > 0) {
        kill(child.pid, SIGTERM);
    }
}

unsigned UsableProcessorCount() {
#ifndef __EMSCRIPTEN__ // a web page has no affinity to ask for
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    if (sched_getaffinity(0, sizeof allowed, &allowed) == 0 && CPU_COUNT(&allowed) > 0) {
        return static_cast<unsigned>(CPU_COUNT(&allowed));
    }
#endif
    const unsigned machine = std::thread::hardware_concurrency();
    return machine > 0 ? machine : 1;
}

bool SetEnvironmentValue(const char* name, const char* value, bool keepExisting) {
    return setenv(name, value, keepExisting ? 0 : 1) == 0;
}

bool ReplaceProcess(const std::string& path, const std::vector<std::string>& arguments) {
    if (arguments.empty()) {
        return false;
    }
    std::vector<char*> argv = ArgumentPointers(arguments);
    execv(path.c_str(), argv.data());
    return false;
}

void WatchInterrupt() {
    struct sigaction action;
    std::memset(&action, 0, sizeof action);
    action.sa_handler = OnInterrupt;
    sigemptyset(&action.sa_mask);
    // No SA_RESTART: a blocking write to a child is resumed by WriteProcessInput itself.
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGHUP, &action, nullptr);
}

bool InterruptRequested() {
    return processState.interrupted != 0;
}
