// The program's side of the music: the start and stop of the soundtrack. A song that does not
// load, or a device that does not open, leaves the run silent; the reason is said here
// (app/Notices), since the player itself never prints.
#include "app/Music.h"

#include "app/Notices.h"
#include "music/Playback.h"
#include "music/Player.h"
#include "platform/media/SoundDevice.h"

#include <string>

namespace {

struct MusicState {
    Song* song = nullptr;
};

MusicState music;

void ReportSilence(const char* reason) {
    SayRunProblem(std::string("no sound: ") + reason);
}

} // namespace

void StartMusic() {
    InstallSongFileCallbacks();
    SetPlaybackDevice(&SystemSoundDevice());
    music.song = LoadSong(MUSIC_PATH, nullptr);
    if (music.song == nullptr) {
        ReportSilence(SongFailureReason());
        return;
    }
    if (!PlaySong(music.song)) {
        ReportSilence(PlaybackFailureReason());
    }
}

void StopMusic() {
    StopSong(music.song);
    FreeSong(music.song);
    // Forgotten at once, so a second StopMusic finds nothing to free twice.
    music.song = nullptr;
}
