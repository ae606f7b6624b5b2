// Runs the programs under test as child processes (no shell; a name without '/' is looked up
// on PATH), with their standard output and errors together in a log file, for the end-to-end
// tests of the programs. A child still running after its time limit is killed and counts as
// failed, and its output says so. The limits guard against hangs: they are generous, and
// MIRN_TEST_TIME_SCALE (a factor, default 1) stretches them all for a slower machine. On
// Windows a program name without an extension gets ".exe".
#pragma once

#ifdef _WIN32
#include "platform/system/Process.h"

#include <windows.h>
#else
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#ifdef _WIN32
#define environ _environ
#else
extern char** environ;
#endif

namespace childprogram {

struct Child {
    int pid = -1; // -1 when it could not be started
    std::string program;
    std::string logPath;
#ifdef _WIN32
    HANDLE process = nullptr;
#endif
};

struct RunResult {
    int exitCode = -1;     // -1 when it could not start, did not exit normally or ran past its time
    bool timedOut = false; // killed at its time limit
    std::string output;    // standard output and standard error together; when the time limit
                           // fired, a last line that says so
};

/// The time limit of a run of a whole program in a test (the demo, its capture twins): many
/// times what the longest run takes on a 2-core machine under the sanitizers, so it fires only
/// on a hang.
constexpr int PROGRAM_TIME_LIMIT_SECONDS = 600;

/// seconds stretched by MIRN_TEST_TIME_SCALE (a positive factor; unset or not a number: 1).
inline int TimeLimitSeconds(int seconds) {
    const char* text = std::getenv("MIRN_TEST_TIME_SCALE");
    double scale = text != nullptr ? std::atof(text) : 1.0;
    if (!(scale > 0.0) || !std::isfinite(scale)) {
        scale = 1.0;
    }
    return std::max(1, static_cast<int>(std::lround(seconds * scale)));
}

/// The line a run that was killed at its limit ends its output with.
inline std::string TimeLimitLine(const std::string& program, int limitSeconds) {
    return "\n" + program + " did not finish within " + std::to_string(limitSeconds) +
           " s (the test's time limit; MIRN_TEST_TIME_SCALE stretches it) and was killed\n";
}

/// This process's environment without the names in unset and those the "NAME=value" settings
/// in set define, then the settings of set.
inline std::vector<std::string> ChildEnvironment(const std::vector<std::string>& set,
                                                 const std::vector<std::string>& unset) {
    std::vector<std::string> environment;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        std::string variable = *entry;
        std::string name = variable.substr(0, variable.find('='));
        bool dropped = std::find(unset.begin(), unset.end(), name) != unset.end();
        for (const std::string& setting : set) {
            dropped = dropped || setting.substr(0, setting.find('=')) == name;
        }
        if (!dropped) {
            environment.push_back(variable);
        }
    }
    environment.insert(environment.end(), set.begin(), set.end());
    return environment;
}

#ifdef _WIN32
/// Starts argv with environment, its standard output and errors into logPath (created or
/// replaced). The child's pid is -1 when it could not be started.
inline Child StartProgram(const std::vector<std::string>& argv,
                          const std::vector<std::string>& environment, const std::string& logPath) {
    Child child;
    child.program = argv.empty() ? "" : argv[0];
    child.logPath = logPath;
    if (argv.empty()) {
        return child;
    }
    // The program: as named, with ".exe" added, or found on PATH.
    char found[MAX_PATH] = "";
    std::string program = FindProgramOnPath(argv[0].c_str());
    if (program.empty() &&
        SearchPathA(nullptr, argv[0].c_str(), ".exe", sizeof found, found, nullptr) > 0) {
        program = found;
    }
    std::string block;
    for (const std::string& variable : environment) {
        block += variable;
        block.push_back('\0');
    }
    block.push_back('\0');
    SECURITY_ATTRIBUTES inherit = {sizeof inherit, nullptr, TRUE};
    HANDLE log = CreateFileA(logPath.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                             &inherit, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    HANDLE input = CreateFileA("NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                               OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    STARTUPINFOA startup = {};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = input;
    startup.hStdOutput = log;
    startup.hStdError = log;
    std::string commandLine = QuotedCommandLine(argv);
    PROCESS_INFORMATION information = {};
    if (!program.empty() && log != INVALID_HANDLE_VALUE &&
        CreateProcessA(program.c_str(), commandLine.data(), nullptr, nullptr, TRUE, 0, block.data(),
                       nullptr, &startup, &information) != FALSE) {
        CloseHandle(information.hThread);
        child.process = information.hProcess;
        child.pid = static_cast<int>(information.dwProcessId);
    }
    if (log != INVALID_HANDLE_VALUE) {
        CloseHandle(log);
    }
    if (input != INVALID_HANDLE_VALUE) {
        CloseHandle(input);
    }
    return child;
}

/// Waits for child at most TimeLimitSeconds(timeoutSeconds) (then kills it), collects its log
/// and removes it.
inline RunResult FinishProgram(Child& child, int timeoutSeconds) {
    RunResult result;
    if (child.pid < 0) {
        result.output = "cannot start " + child.program;
        return result;
    }
    const int limit = TimeLimitSeconds(timeoutSeconds);
    DWORD waited = WaitForSingleObject(child.process, static_cast<DWORD>(limit) * 1000);
    DWORD exitCode = 0;
    if (waited != WAIT_OBJECT_0) {
        TerminateProcess(child.process, 1);
        WaitForSingleObject(child.process, INFINITE);
        result.timedOut = true;
    } else if (GetExitCodeProcess(child.process, &exitCode) != FALSE) {
        result.exitCode = static_cast<int>(exitCode);
    }
    CloseHandle(child.process);
    child.process = nullptr;
    std::ifstream log(child.logPath, std::ios::binary);
    std::stringstream text;
    text << log.rdbuf();
    log.close();
    result.output = text.str();
    if (result.timedOut) {
        result.output += TimeLimitLine(child.program, limit);
    }
    std::remove(child.logPath.c_str());
    return result;
}
#else
/// Starts argv with environment, its standard output and errors into logPath (created or
/// replaced). The child's pid is -1 when it could not be started.
inline Child StartProgram(const std::vector<std::string>& argv,
                          std::vector<std::string> environment, const std::string& logPath) {
    std::vector<char*> envp;
    for (std::string& variable : environment) {
        envp.push_back(variable.data());
    }
    envp.push_back(nullptr);
    std::vector<std::string> arguments = argv;
    std::vector<char*> args;
    for (std::string& argument : arguments) {
        args.push_back(argument.data());
    }
    args.push_back(nullptr);

    Child child;
    child.program = argv.empty() ? "" : argv[0];
    child.logPath = logPath;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, logPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0644);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    if (posix_spawnp(&child.pid, args[0], &actions, nullptr, args.data(), envp.data()) != 0) {
        child.pid = -1;
    }
    posix_spawn_file_actions_destroy(&actions);
    return child;
}

/// Waits for child at most TimeLimitSeconds(timeoutSeconds) (then kills it), collects its log
/// and removes it.
inline RunResult FinishProgram(Child& child, int timeoutSeconds) {
    RunResult result;
    if (child.pid < 0) {
        result.output = "cannot start " + child.program;
        return result;
    }
    const int limit = TimeLimitSeconds(timeoutSeconds);
    int status = 0;
    bool exited = false;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(limit);
    while (!exited) {
        exited = waitpid(child.pid, &status, WNOHANG) == child.pid;
        if (exited || std::chrono::steady_clock::now() > deadline) {
            break;
        }
        usleep(50000);
    }
    if (!exited) {
        kill(child.pid, SIGKILL);
        waitpid(child.pid, &status, 0);
        result.timedOut = true;
    }
    result.exitCode = exited && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    std::ifstream log(child.logPath, std::ios::binary);
    std::stringstream text;
    text << log.rdbuf();
    result.output = text.str();
    if (result.timedOut) {
        result.output += TimeLimitLine(child.program, limit);
    }
    std::remove(child.logPath.c_str());
    return result;
}

#endif

} // namespace childprogram
