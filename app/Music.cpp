// The program's side of the music: the start and stop of the soundtrack. Holds the one Song from
// StartMusic to StopMusic; a song that does not load leaves the run silent.
#include "app/Music.h"

#include "music/Player.h"

namespace {

struct MusicState {
    Song* song = nullptr;
};

MusicState music;

} // namespace

void StartMusic() {
    InstallSongFileCallbacks();
    music.song = LoadSong("base/music.xm", nullptr);
    PlaySong(music.song);
}

void StopMusic() {
    StopSong(music.song);
    FreeSong(music.song);
    // Forgotten at once, so a second StopMusic finds nothing to free twice.
    music.song = nullptr;
}
