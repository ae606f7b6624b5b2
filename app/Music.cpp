// The program's side of the music: the start and stop of the soundtrack. A song that does not
// load, or a device that does not open, leaves the run silent; the reason is said here
// (app/Notices), since the player itself never prints.
#include "app/Music.h"

#include "app/Notices.h"
#include "music/Playback.h"
#include "music/Player.h"
#include "platform/media/SoundDevice.h"
#include "platform/system/FileSystem.h"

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

void StartMusic(bool moduleReportedMissing) {
    InstallSongFileCallbacks();
    SetPlaybackDevice(&SystemSoundDevice());
    music.song = LoadSong(MUSIC_PATH, nullptr);
    if (music.song == nullptr) {
        // A module missing for the data file's reason, said already: a second line would only
        // name the file inside the data file.
        if (!moduleReportedMissing || RegularFileSize(MUSIC_PATH) >= 0) {
            ReportSilence(SongFailureReason());
        }
        return;
    }
    if (!PlaySong(music.song)) {
        ReportSilence(PlaybackFailureReason());
    }
}

void FeedMusic() {
    FeedPlayback();
}

void StopMusic() {
    StopSong(music.song);
    FreeSong(music.song);
    // Forgotten at once, so a second StopMusic finds nothing to free twice.
    music.song = nullptr;
}
