// Runs the programs under test as child processes (no shell; a name without '/' is looked up
// on PATH), with their standard output and errors together in a log file, for the end-to-end
// tests of the programs. A child still running after its time is killed and counts as failed.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

extern char** environ;

namespace childprogram {

struct Child {
    pid_t pid = -1; // -1 when it could not be started
    std::string program;
    std::string logPath;
};

struct RunResult {
    int exitCode = -1;  // -1 when it could not start, did not exit normally or ran past its time
    std::string output; // standard output and standard error together
};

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

/// Waits for child at most timeoutSeconds (then kills it), collects its log and removes it.
inline RunResult FinishProgram(Child& child, int timeoutSeconds) {
    RunResult result;
    if (child.pid < 0) {
        result.output = "cannot start " + child.program;
        return result;
    }
    int status = 0;
    bool exited = false;
    for (int waited = 0; waited < timeoutSeconds * 20 && !exited; ++waited) {
        exited = waitpid(child.pid, &status, WNOHANG) == child.pid;
        if (!exited) {
            usleep(50000);
        }
    }
    if (!exited) {
        kill(child.pid, SIGKILL);
        waitpid(child.pid, &status, 0);
    }
    result.exitCode = exited && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    std::ifstream log(child.logPath, std::ios::binary);
    std::stringstream text;
    text << log.rdbuf();
    result.output = text.str();
    std::remove(child.logPath.c_str());
    return result;
}

} // namespace childprogram
