// What every harness shares: a private scratch directory per process (mode 0700, under $TMPDIR,
// else /tmp), made on first use and removed with everything in it when the process exits, the
// writing of one input as a file there (for the readers that take a path), and the check that
// stops a run with a message when a reader breaks the result it documents.
// Owns the scratch directory; never touches anything outside it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

/// The absolute path of the process's scratch directory; aborts when none can be made.
const std::string& ScratchDirectory();
/// Writes size bytes to name inside the scratch directory (name may hold one "base/" level,
/// which is created). Its absolute path; aborts when it cannot be written.
std::string WriteScratchFile(const std::string& name, const uint8_t* data, size_t size);
/// Removes everything inside the scratch directory (the directory itself stays).
void ClearScratchDirectory();
/// The names directly inside the scratch directory, sorted.
std::string ScratchListing();

/// Prints what broke and where, then aborts (the fuzzer and the replay test both see a crash).
[[noreturn]] void FailFuzzCheck(const char* condition, const char* file, int line);

/// A property a reader promises for every input; a break is a finding like a crash.
#define FUZZ_CHECK(condition)                                                                      \
    do {                                                                                           \
        if (!(condition)) {                                                                        \
            FailFuzzCheck(#condition, __FILE__, __LINE__);                                         \
        }                                                                                          \
    } while (0)
