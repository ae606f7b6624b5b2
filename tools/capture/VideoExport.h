// The video export: the frames of a time range drawn on the virtual clock, the soundtrack mixed
// offline through the player's block path from the song's start and cut to the same range, and
// both handed to ffmpeg (H.264 and AAC in MP4) and/or written as PNG frames plus "audio.wav".
// Owns the temporary sound file of one export and the ffmpeg child while it runs; draws nothing
// itself (the caller's frame source does); prints only the progress line and its own failures.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

/// What one export makes. Paths are absolute (the unpacking step changes the working
/// directory); an empty path means that output is not wanted.
struct VideoExportRequest {
    double fps = 60.0;
    double from = 0.0;             // seconds on the main clock of the first frame
    double to = 160.0;             // seconds on the main clock where the export ends (not drawn)
    std::string videoPath;         // the MP4 file ffmpeg writes (replaced when it exists)
    std::string framesDir;         // frame-000000.png, ... and audio.wav (created)
    std::string ffmpegPath;        // the ffmpeg executable; needed with videoPath
    std::string preset = "medium"; // x264's speed preset (one of VIDEO_PRESETS)
    bool quiet = false;            // no progress line
    bool framesFromJobs = false;   // the frame files are written by the jobs of a parallel export
};

/// x264's speed presets, fastest first: a faster one makes a larger file of the same quality.
constexpr const char* VIDEO_PRESETS[] = {"ultrafast", "superfast", "veryfast", "faster",  "fast",
                                         "medium",    "slow",      "slower",   "veryslow"};
/// True when name is one of VIDEO_PRESETS.
bool IsVideoPreset(const std::string& name);

/// Makes output frame index (at VideoFrameSeconds(fps, from, index); called for 0, 1, ... in
/// order) and returns its 800 x 600 RGB pixels (top row first, valid until the next call); null
/// when it could not be made. With neither a video nor frame files to write, the pixels are not
/// read.
using VideoFrameSource = const uint8_t* (*)(int64_t index);

/// The number of frames of [from, to) at fps: round((to - from) * fps), at least 0.
int64_t VideoFrameCount(double fps, double from, double to);
/// Seconds on the main clock of frame index (computed from the index, so nothing drifts).
double VideoFrameSeconds(double fps, double from, int64_t index);
/// The sound frame (at the mixing rate) that plays at seconds after the song's start.
int64_t SoundFrameAt(double seconds);

/// Writes the song at songPath as a 44100 Hz 16-bit stereo WAV holding the sound frames
/// [SoundFrameAt(from), SoundFrameAt(from) + frameCount): the song is rendered from its start
/// through the player's block path and cut, so the sound is the one a real run plays at those
/// times. A song that does not load gives silence of the same length (songLoaded false). False
/// when the file cannot be written.
bool WriteSoundtrackWav(const char* songPath, double from, int64_t frameCount, const char* wavPath,
                        bool& songLoaded);

/// The argument vector that makes ffmpeg encode raw 800 x 600 RGB frames at fps from its
/// standard input together with the WAV at wavPath into the MP4 at videoPath, with x264's
/// preset (one of VIDEO_PRESETS).
std::vector<std::string> FfmpegArguments(const std::string& ffmpegPath, double fps,
                                         const std::string& preset, const std::string& wavPath,
                                         const std::string& videoPath);

/// Runs the export: the soundtrack first (songPath, relative to the working directory), then
/// every frame from drawFrame to ffmpeg and/or the frames folder (PNG files encoded on worker
/// threads; none with framesFromJobs), with the progress line on
/// standard error. An interrupt (Ctrl-C, SIGTERM, or the window's quit flag) stops it after the
/// current frame and closes ffmpeg's input, so the MP4 holds the frames so far and is playable.
/// Returns 0 when everything was written, 1 on a failure (said on standard error), 130 when
/// interrupted.
int RunVideoExport(const VideoExportRequest& request, const char* songPath,
                   VideoFrameSource drawFrame, const char* program);
