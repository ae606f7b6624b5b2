/*
 * Serves one byte vector to the song loader as if it were a file on disk. Installing the callbacks
 * copies the vector into a single static object, whose address doubles as the handle for each
 * open, so the bytes must be installed before LoadSong runs.
 */
#include "tools/xmwriter/MemorySongFile.h"

#include "music/Player.h"

#include <cstring>

namespace {

struct MemoryFile {
    std::vector<uint8_t> bytes;
    int64_t position = 0;
    bool open = false;
};

MemoryFile memoryFile;

void* OpenMemory(const char* path) {
    (void)path;
    // There is one shared position, so opening again rewinds any handle already in use.
    memoryFile.position = 0;
    memoryFile.open = true;
    return &memoryFile;
}

void CloseMemory(void* handle) {
    static_cast<MemoryFile*>(handle)->open = false;
}

int32_t ReadMemory(void* buffer, int32_t byteCount, void* handle) {
    MemoryFile* file = static_cast<MemoryFile*>(handle);
    int64_t size = int64_t(file->bytes.size());
    if (byteCount <= 0 || file->position >= size) {
        return 0;
    }
    // A read near the end is cut short: with 10 bytes, position 8 and a request for 4, it delivers
    // 2.
    int64_t count = size - file->position < byteCount ? size - file->position : byteCount;
    std::memcpy(buffer, file->bytes.data() + file->position, size_t(count));
    file->position += count;
    return int32_t(count);
}

// Like a buffered file, a seek may go past the end; reads there deliver nothing.
void SeekMemory(void* handle, int32_t offset, int32_t origin) {
    MemoryFile* file = static_cast<MemoryFile*>(handle);
    // Origin 1 is relative to the current position; other values count from the start.
    int64_t target = origin == 1 ? file->position + offset : offset;
    file->position = target < 0 ? 0 : target;
}

int32_t TellMemory(void* handle) {
    return int32_t(static_cast<MemoryFile*>(handle)->position);
}

} // namespace

void InstallMemorySongFile(const std::vector<uint8_t>& bytes) {
    memoryFile.bytes = bytes;
    memoryFile.position = 0;
    SetSongFileCallbacks(OpenMemory, CloseMemory, ReadMemory, SeekMemory, TellMemory);
}

Song* LoadSongFromBytes(const std::vector<uint8_t>& bytes) {
    InstallMemorySongFile(bytes);
    return LoadSong("memory.xm", nullptr);
}
