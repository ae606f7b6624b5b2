/*
 * Passes a stdio FILE pointer through the player as an opaque handle, which the other callbacks
 * cast back, so they accept only handles from SongFileOpen that are not yet closed.
 */
#include "music/SongFile.h"

#include "music/Player.h"
#include "platform/system/FileSystem.h"

#include <cstdio>

void* SongFileOpen(const char* path) {
    if (path == nullptr) {
        return nullptr;
    }
    return OpenStdioFile(path, "rb");
}

void SongFileClose(void* handle) {
    if (handle != nullptr) {
        std::fclose(static_cast<std::FILE*>(handle));
    }
}

int32_t SongFileRead(void* buffer, int32_t byteCount, void* handle) {
    // A negative count must stop here, since the cast to size_t below would turn it into a huge
    // one.
    if (buffer == nullptr || handle == nullptr || byteCount <= 0) {
        return 0;
    }
    return static_cast<int32_t>(
        std::fread(buffer, 1, static_cast<size_t>(byteCount), static_cast<std::FILE*>(handle)));
}

void SongFileSeek(void* handle, int32_t offset, int32_t origin) {
    if (handle == nullptr) {
        return;
    }
    const int whence = origin == 0 ? SEEK_SET : origin == 1 ? SEEK_CUR : SEEK_END;
    std::fseek(static_cast<std::FILE*>(handle), offset, whence);
}

int32_t SongFileTell(void* handle) {
    if (handle == nullptr) {
        return 0;
    }
    return static_cast<int32_t>(std::ftell(static_cast<std::FILE*>(handle)));
}

void InstallSongFileCallbacks() {
    // LoadSong refuses every path until this has run.
    SetSongFileCallbacks(SongFileOpen, SongFileClose, SongFileRead, SongFileSeek, SongFileTell);
}
