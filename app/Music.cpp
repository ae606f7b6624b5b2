// The program's side of the music: the five file callbacks (thin wrappers of the C runtime's
// buffered files) and the start and stop of the soundtrack. Holds the one Song from StartMusic
// to StopMusic; a song that does not load leaves the run silent.
#include "app/Music.h"

#include "music/Player.h"

#include <cstdio>

namespace {

struct MusicState {
    Song* song = nullptr;
};

MusicState music;

} // namespace

void* SongFileOpen(const char* path) {
    if (path == nullptr) {
        return nullptr;
    }
    return std::fopen(path, "rb");
}

void SongFileClose(void* handle) {
    if (handle != nullptr) {
        std::fclose(static_cast<std::FILE*>(handle));
    }
}

int32_t SongFileRead(void* buffer, int32_t byteCount, void* handle) {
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

void StartMusic() {
    SetSongFileCallbacks(SongFileOpen, SongFileClose, SongFileRead, SongFileSeek, SongFileTell);
    music.song = LoadSong("base/music.xm", nullptr);
    PlaySong(music.song);
}

void StopMusic() {
    StopSong(music.song);
    FreeSong(music.song);
    // Forgotten at once, so a second StopMusic finds nothing to free twice.
    music.song = nullptr;
}
