// Starting, feeding and waiting for other programs on Windows through CreateProcessA with an
// argument vector quoted into one command line (no shell, so no command interpreter ever reads
// it), a pipe to the child's standard input, and the interrupt flag set by the console's Ctrl-C
// and close events. A program name without an extension gets ".exe", as the system's own search
// would give it.
#include "platform/system/Process.h"

#include <windows.h>

#include <fcntl.h>
#include <io.h>

#include <atomic>
#include <bitset>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <thread>

namespace {

struct ProcessState {
    std::atomic<bool> interrupted{false};
};

ProcessState processState;

BOOL WINAPI OnConsoleEvent(DWORD event) {
    if (event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT || event == CTRL_CLOSE_EVENT) {
        processState.interrupted = true;
        return TRUE; // handled: the process is not ended
    }
    return FALSE;
}

bool HasSeparator(const std::string& path) {
    return path.find_first_of("\\/") != std::string::npos || (path.size() >= 2 && path[1] == ':');
}

bool HasExtension(const std::string& path) {
    size_t dot = path.rfind('.');
    size_t separator = path.find_last_of("\\/");
    return dot != std::string::npos && (separator == std::string::npos || dot > separator);
}

bool IsFile(const std::string& path) {
    DWORD attributes = GetFileAttributesA(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

// path itself when it names a file, else path + ".exe" when it has no extension and that is
// a file; empty otherwise.
std::string ExecutableFile(const std::string& path) {
    if (path.empty()) {
        return std::string();
    }
    if (IsFile(path)) {
        return path;
    }
    if (!HasExtension(path) && IsFile(path + ".exe")) {
        return path + ".exe";
    }
    return std::string();
}

// One argument quoted the way the C runtime splits a command line: inside quotes, a run of
// backslashes is literal unless a quote follows, when each backslash and the quote are escaped.
void AppendQuoted(std::string& commandLine, const std::string& argument) {
    if (!argument.empty() && argument.find_first_of(" \t\n\v\"") == std::string::npos) {
        commandLine += argument;
        return;
    }
    commandLine += '"';
    size_t backslashes = 0;
    for (char c : argument) {
        if (c == '\\') {
            ++backslashes;
            continue;
        }
        if (c == '"') {
            commandLine.append(backslashes * 2 + 1, '\\');
        } else {
            commandLine.append(backslashes, '\\');
        }
        backslashes = 0;
        commandLine += c;
    }
    commandLine.append(backslashes * 2, '\\'); // before the closing quote
    commandLine += '"';
}

// Starts file with arguments and the given standard input (null: ours), output and errors ours.
// The child's process and thread handles land in information; false when it cannot start.
bool CreateChild(const std::string& file, const std::vector<std::string>& arguments, HANDLE input,
                 DWORD flags, PROCESS_INFORMATION& information) {
    STARTUPINFOA startup = {};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = input != nullptr ? input : GetStdHandle(STD_INPUT_HANDLE);
    startup.hStdOutput = GetStdHandle(STD_OUTPUT_HANDLE);
    startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
    std::string commandLine = QuotedCommandLine(arguments);
    std::vector<char> writable(commandLine.begin(), commandLine.end());
    writable.push_back('\0');
    information = PROCESS_INFORMATION{};
    return CreateProcessA(file.c_str(), writable.data(), nullptr, nullptr, TRUE, flags, nullptr,
                          nullptr, &startup, &information) != FALSE;
}

} // namespace

std::string QuotedCommandLine(const std::vector<std::string>& arguments) {
    std::string commandLine;
    for (size_t i = 0; i < arguments.size(); ++i) {
        if (i > 0) {
            commandLine += ' ';
        }
        AppendQuoted(commandLine, arguments[i]);
    }
    return commandLine;
}

std::string FindProgramOnPath(const char* name) {
    if (name == nullptr || name[0] == '\0') {
        return std::string();
    }
    if (HasSeparator(name)) {
        return ExecutableFile(name);
    }
    const char* path = std::getenv("PATH");
    if (path == nullptr) {
        return std::string();
    }
    std::string list = path;
    size_t start = 0;
    while (start <= list.size()) {
        size_t end = list.find(';', start);
        if (end == std::string::npos) {
            end = list.size();
        }
        std::string directory = list.substr(start, end - start);
        // Only absolute entries are trusted, never the working directory, which may change.
        bool absolute = directory.size() >= 3 && directory[1] == ':' &&
                        (directory[2] == '\\' || directory[2] == '/');
        if (absolute) {
            std::string found = ExecutableFile(directory + "\\" + name);
            if (!found.empty()) {
                return found;
            }
        }
        start = end + 1;
    }
    return std::string();
}

namespace {

// The job object whose processes end when this process ends (its handle closes with it); made
// at the first child that asks for it. Null when it cannot be made.
HANDLE EndingWithParentJob() {
    static HANDLE job = [] {
        HANDLE made = CreateJobObjectA(nullptr, nullptr);
        JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits = {};
        limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
        if (made != nullptr && SetInformationJobObject(made, JobObjectExtendedLimitInformation,
                                                       &limits, sizeof limits) == FALSE) {
            CloseHandle(made);
            made = nullptr;
        }
        return made;
    }();
    return job;
}

} // namespace

bool StartProcessWithInput(const std::string& path, const std::vector<std::string>& arguments,
                           ChildProcess& child, bool endsWithParent) {
    child = ChildProcess{};
    std::string file = ExecutableFile(path);
    if (arguments.empty() || file.empty()) {
        return false;
    }
    SECURITY_ATTRIBUTES inherit = {sizeof inherit, nullptr, TRUE};
    HANDLE readEnd = nullptr;
    HANDLE writeEnd = nullptr;
    if (CreatePipe(&readEnd, &writeEnd, &inherit, 0) == FALSE) {
        return false;
    }
    // Only the read end goes to the child, so it sees the end of its input when ours closes.
    SetHandleInformation(writeEnd, HANDLE_FLAG_INHERIT, 0);
    PROCESS_INFORMATION information;
    // A process group of its own: a console's Ctrl-C reaches this program only.
    // A child that ends with this process joins the job before it runs a single instruction.
    HANDLE job = endsWithParent ? EndingWithParentJob() : nullptr;
    bool started = (!endsWithParent || job != nullptr) &&
                   CreateChild(file, arguments, readEnd,
                               CREATE_NEW_PROCESS_GROUP | (endsWithParent ? CREATE_SUSPENDED : 0),
                               information);
    CloseHandle(readEnd);
    if (started && endsWithParent &&
        (AssignProcessToJobObject(job, information.hProcess) == FALSE ||
         ResumeThread(information.hThread) == static_cast<DWORD>(-1))) {
        TerminateProcess(information.hProcess, 1);
        CloseHandle(information.hThread);
        CloseHandle(information.hProcess);
        started = false;
    }
    if (!started) {
        CloseHandle(writeEnd);
        return false;
    }
    CloseHandle(information.hThread);
    int descriptor = _open_osfhandle(reinterpret_cast<intptr_t>(writeEnd), _O_WRONLY | _O_BINARY);
    if (descriptor < 0) {
        CloseHandle(writeEnd);
        TerminateProcess(information.hProcess, 1);
        CloseHandle(information.hProcess);
        return false;
    }
    child.pid = static_cast<int>(information.dwProcessId);
    child.handle = information.hProcess;
    child.inputFd = descriptor;
    return true;
}

bool WriteProcessInput(ChildProcess& child, const void* bytes, size_t byteCount) {
    if (child.inputFd < 0) {
        return false;
    }
    const char* next = static_cast<const char*>(bytes);
    while (byteCount > 0) {
        unsigned int run =
            byteCount > (1u << 30) ? (1u << 30) : static_cast<unsigned int>(byteCount);
        int written = _write(child.inputFd, next, run);
        if (written < 0) {
            if (errno == EINTR) {
                continue;
            }
            return false; // the child ended: its end of the pipe is closed
        }
        next += written;
        byteCount -= static_cast<size_t>(written);
    }
    return true;
}

void CloseProcessInput(ChildProcess& child) {
    if (child.inputFd >= 0) {
        _close(child.inputFd);
        child.inputFd = -1;
    }
}

int WaitProcess(ChildProcess& child) {
    CloseProcessInput(child);
    if (child.handle == nullptr) {
        child.pid = -1;
        return -1;
    }
    HANDLE process = static_cast<HANDLE>(child.handle);
    DWORD exitCode = 0;
    bool ended = WaitForSingleObject(process, INFINITE) == WAIT_OBJECT_0 &&
                 GetExitCodeProcess(process, &exitCode) != FALSE;
    CloseHandle(process);
    child.handle = nullptr;
    child.pid = -1;
    return ended ? static_cast<int>(exitCode) : -1;
}

bool ProcessEnded(ChildProcess& child, int& status) {
    if (child.handle == nullptr) {
        return false;
    }
    HANDLE process = static_cast<HANDLE>(child.handle);
    if (WaitForSingleObject(process, 0) != WAIT_OBJECT_0) {
        return false;
    }
    DWORD exitCode = 0;
    status = GetExitCodeProcess(process, &exitCode) != FALSE ? static_cast<int>(exitCode) : -1;
    CloseProcessInput(child);
    CloseHandle(process);
    child.handle = nullptr;
    child.pid = -1;
    return true;
}

void StopProcess(ChildProcess& child) {
    // A child in a process group of its own cannot be sent the console's Ctrl-C alone, so it is
    // ended outright; what it wrote so far stays.
    if (child.handle != nullptr) {
        TerminateProcess(static_cast<HANDLE>(child.handle), 130);
    }
}

unsigned UsableProcessorCount() {
    // The affinity mask covers the processor group the process runs in (up to 64 processors).
    DWORD_PTR process = 0;
    DWORD_PTR system = 0;
    if (GetProcessAffinityMask(GetCurrentProcess(), &process, &system) != FALSE && process != 0) {
        return static_cast<unsigned>(
            std::bitset<64>(static_cast<unsigned long long>(process)).count());
    }
    const unsigned machine = std::thread::hardware_concurrency();
    return machine > 0 ? machine : 1;
}

bool SetEnvironmentValue(const char* name, const char* value, bool keepExisting) {
    if (keepExisting && std::getenv(name) != nullptr) {
        return true;
    }
    // _putenv_s changes the C runtime's copy and the process environment children inherit.
    return _putenv_s(name, value) == 0;
}

bool ReplaceProcess(const std::string& path, const std::vector<std::string>& arguments) {
    // Windows cannot replace a running program: the other one runs with our standard handles
    // and working directory, and this process ends with its exit status.
    std::string file = ExecutableFile(path);
    PROCESS_INFORMATION information;
    if (arguments.empty() || file.empty() ||
        !CreateChild(file, arguments, nullptr, 0, information)) {
        errno = ENOENT;
        return false;
    }
    CloseHandle(information.hThread);
    WaitForSingleObject(information.hProcess, INFINITE);
    DWORD exitCode = 1;
    GetExitCodeProcess(information.hProcess, &exitCode);
    CloseHandle(information.hProcess);
    std::exit(static_cast<int>(exitCode));
}

void WatchInterrupt() {
    SetConsoleCtrlHandler(OnConsoleEvent, TRUE);
}

bool InterruptRequested() {
    return processState.interrupted;
}
