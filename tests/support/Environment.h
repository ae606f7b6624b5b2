// Setting and removing environment variables in tests, on every system: setenv and unsetenv
// where they exist, _putenv_s on Windows (where an empty value removes the variable).
#pragma once

#include <cstdlib>

/// Sets name to value for this process and the programs it starts. False on failure.
inline bool SetTestEnvironment(const char* name, const char* value) {
#ifdef _WIN32
    return _putenv_s(name, value) == 0;
#else
    return setenv(name, value, 1) == 0;
#endif
}

/// Removes name from this process's environment. False on failure.
inline bool UnsetTestEnvironment(const char* name) {
#ifdef _WIN32
    return _putenv_s(name, "") == 0;
#else
    return unsetenv(name) == 0;
#endif
}
