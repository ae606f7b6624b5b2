/*
 * Writes one block of memory to a file in binary mode, so that no newline translation changes the
 * bytes.
 */
#include "tools/mediagen/MediaGen.h"

#include <cstdio>

bool WriteMediaFile(const std::string& path, const void* data, size_t size) {
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr) {
        std::fprintf(stderr, "mediagen: cannot write %s\n", path.c_str());
        return false;
    }
    bool written = std::fwrite(data, 1, size, file) == size;
    // fclose stands first so that it runs even after a short write.
    written = std::fclose(file) == 0 && written;
    if (!written) {
        std::fprintf(stderr, "mediagen: writing %s failed\n", path.c_str());
    }
    return written;
}
