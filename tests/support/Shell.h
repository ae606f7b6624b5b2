// Running a tool of the build through the system's command interpreter in tests, on every
// system: sh quoting and /dev/null on POSIX systems, cmd quoting and NUL on Windows, where
// programs also carry ".exe".
#pragma once

#include <cstdlib>
#include <string>

#ifndef _WIN32
#include <sys/wait.h>
#endif

#ifdef _WIN32
constexpr const char* NULL_DEVICE = "NUL";
constexpr const char* PROGRAM_SUFFIX = ".exe";
#else
constexpr const char* NULL_DEVICE = "/dev/null";
constexpr const char* PROGRAM_SUFFIX = "";
#endif

/// path with the system's program suffix.
inline std::string ProgramFile(const std::string& path) {
    return path + PROGRAM_SUFFIX;
}

/// One argument quoted for the command interpreter (the tests' arguments hold no quotes).
inline std::string ShellQuoted(const std::string& argument) {
#ifdef _WIN32
    return "\"" + argument + "\"";
#else
    return "'" + argument + "'";
#endif
}

/// The command line as the interpreter should see it: cmd /c drops the first and the last quote
/// of a line that begins with one, so the whole line is quoted once more there.
inline std::string ShellCommand(const std::string& command) {
#ifdef _WIN32
    return "\"" + command + "\"";
#else
    return command;
#endif
}

/// Runs command through the interpreter; its exit status (-1 when it could not run).
inline int RunShell(const std::string& command) {
    int status = std::system(ShellCommand(command).c_str());
#ifdef _WIN32
    return status;
#else
    return status == -1 || !WIFEXITED(status) ? -1 : WEXITSTATUS(status);
#endif
}
