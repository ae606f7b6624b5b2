#include "fuzz/FuzzSupport.h"

#include <unistd.h>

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
        const char* base = std::getenv("TMPDIR");
        std::string pattern = std::string(base != nullptr && base[0] == '/' ? base : "/tmp") +
                              "/mirn-fuzz-" + std::to_string(getpid()) + "-XXXXXX";
        std::vector<char> text(pattern.begin(), pattern.end());
        text.push_back('\0');
        if (mkdtemp(text.data()) == nullptr) {
            std::fprintf(stderr, "fuzz: cannot make a scratch directory from %s\n",
                         pattern.c_str());
            std::abort();
        }
        scratch.directory = text.data();
        std::atexit(RemoveScratchDirectory);
    }
    return scratch.directory;
}

std::string WriteScratchFile(const std::string& name, const uint8_t* data, size_t size) {
    fs::path path = fs::path(ScratchDirectory()) / name;
    std::error_code error;
    fs::create_directories(path.parent_path(), error);
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    if (size > 0) {
        file.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    }
    file.close();
    if (!file) {
        std::fprintf(stderr, "fuzz: cannot write %s\n", path.c_str());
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
    std::sort(names.begin(), names.end());
    std::string listing;
    for (const std::string& name : names) {
        listing += listing.empty() ? name : " " + name;
    }
    return listing;
}

void FailFuzzCheck(const char* condition, const char* file, int line) {
    std::fprintf(stderr, "fuzz check failed at %s:%d: %s\n", file, line, condition);
    std::fflush(stderr);
    std::abort();
}
