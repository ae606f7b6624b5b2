/*
 * Keeps one scratch directory per process and writes, empties and lists files in it for the
 * harnesses. The path sits in one shared object and is filled on first use, so callers need no
 * setup call. Failures to create the directory or write a file abort the run, while errors during
 * removal are ignored.
 */
#include "fuzz/FuzzSupport.h"

#include "platform/system/FileSystem.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <vector>

namespace {

namespace fs = std::filesystem;

struct ScratchState {
    std::string directory; ///< empty until first use
};

ScratchState scratch;

void RemoveScratchDirectory() {
    if (!scratch.directory.empty()) {
        std::error_code error;
        fs::remove_all(scratch.directory, error);
        scratch.directory.clear();
    }
}

} // namespace

const std::string& ScratchDirectory() {
    if (scratch.directory.empty()) {
        std::string prefix = "mirn-fuzz-" + std::to_string(CurrentProcessId()) + "-";
        scratch.directory = MakePrivateTempDirectory(prefix.c_str());
        if (scratch.directory.empty()) {
            std::fprintf(stderr, "fuzz: cannot make a scratch directory under %s\n",
                         TemporaryDirectory().c_str());
            std::abort();
        }
        // Registered once the path is set, so the handler runs before the destructor of scratch.
        // std::abort skips such handlers, so a failed check leaves its files behind.
        std::atexit(RemoveScratchDirectory);
    }
    return scratch.directory;
}

std::string WriteScratchFile(const std::string& name, const uint8_t* data, size_t size) {
    fs::path path = fs::path(ScratchDirectory()) / name;
    std::error_code error;
    fs::create_directories(path.parent_path(), error);
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    // An empty input never touches data, yet opening with trunc still leaves an empty file.
    if (size > 0) {
        file.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    }
    // Closing flushes the buffer, so the test below catches late write errors as well as a failed
    // open.
    file.close();
    if (!file) {
        std::fprintf(stderr, "fuzz: cannot write %s\n", path.string().c_str());
        std::abort();
    }
    return path.string();
}

void ClearScratchDirectory() {
    std::error_code error;
    for (const fs::directory_entry& entry : fs::directory_iterator(ScratchDirectory(), error)) {
        std::error_code ignored;
        fs::remove_all(entry.path(), ignored);
    }
}

std::string ScratchListing() {
    std::vector<std::string> names;
    std::error_code error;
    for (const fs::directory_entry& entry : fs::directory_iterator(ScratchDirectory(), error)) {
        names.push_back(entry.path().filename().string());
    }
    // Directory iteration order is unspecified; sorting makes listings comparable.
    std::sort(names.begin(), names.end());
    std::string listing;
    for (const std::string& name : names) {
        // Files b and a give "a b", with no leading space.
        listing += listing.empty() ? name : " " + name;
    }
    return listing;
}

void FailFuzzCheck(const char* condition, const char* file, int line) {
    std::fprintf(stderr, "fuzz check failed at %s:%d: %s\n", file, line, condition);
    std::fflush(stderr);
    std::abort();
}
