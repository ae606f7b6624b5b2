#include "tools/mediagen/MediaGen.h"

#include "platform/system/WholeFile.h"

#include <cstdio>
#include <cstring>

bool WriteMediaFile(const std::string& path, const void* data, size_t size) {
    // Whole or not at all: a full disk leaves the file from before, not a truncated one.
    const int error = WriteWholeFile(path.c_str(), data, size);
    if (error != 0) {
        std::fprintf(stderr, "mediagen: cannot write %s: %s\n", path.c_str(), std::strerror(error));
        return false;
    }
    return true;
}
