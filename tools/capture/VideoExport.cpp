// The video export. The soundtrack is rendered before the first frame (ffmpeg reads it as its
// second input from the start); the player draws no random numbers, so rendering it first leaves
// the pictures' random draws in the order a capture of the same frames makes them. Frames go to
// ffmpeg's standard input as raw RGB; ffmpeg runs from an argument vector, never a shell.
//
// Index of this file:
// [SECTION] Constants and small helpers
// [SECTION] Frame and sound arithmetic
// [SECTION] The soundtrack
// [SECTION] ffmpeg
// [SECTION] The export

#include "tools/capture/VideoExport.h"

#include "app/DataArchive.h"
#include "app/Window.h"
#include "music/Playback.h"
#include "music/Player.h"
#include "music/SongFile.h"
#include "platform/media/Display.h"
#include "platform/system/FileSystem.h"
#include "platform/system/PngFile.h"
#include "platform/system/Process.h"
#include "platform/system/WavFile.h"
#include "tools/capture/FrameWriter.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>

namespace {

// [SECTION] Constants and small helpers

constexpr size_t FRAME_BYTES = size_t(VIRTUAL_SCREEN_WIDTH) * VIRTUAL_SCREEN_HEIGHT * 3;
// Seconds between two updates of the progress line.
constexpr double PROGRESS_PERIOD = 0.25;
// Threads that encode the PNG files while the next frames are drawn: encoding a frame takes
// about as long as drawing one.
constexpr int PNG_WORKERS = 3;

// Appends count stereo frames of samples (null: silence) to output, little-endian as WAV wants.
bool WriteSoundFrames(std::FILE* output, const int16_t* samples, int64_t count) {
    unsigned char bytes[BLOCK_FRAMES * SOUND_BYTES_PER_FRAME];
    while (count > 0) {
        const int64_t chunk = std::min<int64_t>(count, BLOCK_FRAMES);
        for (int64_t k = 0; k < chunk * 2; ++k) {
            const uint16_t value = samples != nullptr ? uint16_t(samples[k]) : 0;
            bytes[2 * k] = static_cast<unsigned char>(value & 0xFF);
            bytes[2 * k + 1] = static_cast<unsigned char>(value >> 8);
        }
        const size_t size = size_t(chunk) * SOUND_BYTES_PER_FRAME;
        if (std::fwrite(bytes, 1, size, output) != size) {
            return false;
        }
        if (samples != nullptr) {
            samples += chunk * 2;
        }
        count -= chunk;
    }
    return true;
}

std::string FormatFps(double fps) {
    char text[32];
    std::snprintf(text, sizeof text, "%.6g", fps);
    return text;
}

// The progress line: frames done of total, the drawing rate and the time left at that rate.
void ShowProgress(const char* program, int64_t done, int64_t total, double elapsedSeconds,
                  bool last) {
    const double rate = elapsedSeconds > 0.0 ? double(done) / elapsedSeconds : 0.0;
    const long left = rate > 0.0 ? std::lround(double(total - done) / rate) : 0;
    std::fprintf(stderr, "\r%s: frame %lld of %lld, %.1f frames/s, %ld:%02ld left  %s", program,
                 static_cast<long long>(done), static_cast<long long>(total), rate, left / 60,
                 left % 60, last ? "\n" : "");
    std::fflush(stderr);
}

std::string FramePath(const std::string& directory, int64_t index) {
    char name[32];
    std::snprintf(name, sizeof name, "frame-%06lld.png", static_cast<long long>(index));
    return JoinPath(directory, name);
}

} // namespace

// [SECTION] Frame and sound arithmetic

int64_t VideoFrameCount(double fps, double from, double to) {
    if (!(fps > 0.0) || !(to > from)) {
        return 0;
    }
    return std::llround((to - from) * fps);
}

double VideoFrameSeconds(double fps, double from, int64_t index) {
    return from + double(index) / fps;
}

int64_t SoundFrameAt(double seconds) {
    return std::llround(seconds * double(MIX_RATE));
}

// [SECTION] The soundtrack

bool WriteSoundtrackWav(const char* songPath, double from, int64_t frameCount, const char* wavPath,
                        bool& songLoaded) {
    songLoaded = false;
    if (frameCount < 0 ||
        frameCount > int64_t((UINT32_MAX - WAV_HEADER_BYTES) / SOUND_BYTES_PER_FRAME)) {
        return false;
    }
    std::FILE* output = OpenStdioFile(wavPath, "wb");
    if (output == nullptr) {
        return false;
    }
    unsigned char header[WAV_HEADER_BYTES];
    MakeWavHeader(header, uint32_t(frameCount), uint32_t(MIX_RATE));
    bool written = std::fwrite(header, 1, sizeof header, output) == sizeof header;

    SetSongFileCallbacks(SongFileOpen, SongFileClose, SongFileRead, SongFileSeek, SongFileTell);
    Song* song = LoadSong(songPath, nullptr);
    songLoaded = song != nullptr && BeginSongRender(song);
    const int64_t first = SoundFrameAt(from);
    const int64_t end = first + frameCount;
    int64_t blockStart = 0; // sound frame of the next block the player renders
    int64_t writtenUpTo = first;
    // The song always starts at its beginning, as it does with the picture in a real run; the
    // blocks before the range are rendered and dropped.
    while (written && songLoaded && writtenUpTo < end) {
        const int16_t* block = RenderNextBlock();
        if (block == nullptr) {
            break;
        }
        const int64_t blockEnd = blockStart + BLOCK_FRAMES;
        const int64_t copyStart = std::max(blockStart, writtenUpTo);
        const int64_t copyEnd = std::min(blockEnd, end);
        if (copyEnd > copyStart) {
            written =
                WriteSoundFrames(output, block + (copyStart - blockStart) * 2, copyEnd - copyStart);
            writtenUpTo = copyEnd;
        }
        blockStart = blockEnd;
    }
    if (song != nullptr) {
        FreeSong(song);
    }
    // Whatever the song did not give is silence, so the track always has the range's length.
    if (written && writtenUpTo < end) {
        written = WriteSoundFrames(output, nullptr, end - writtenUpTo);
    }
    const bool closed = std::fclose(output) == 0;
    return written && closed;
}

// [SECTION] ffmpeg

bool IsVideoPreset(const std::string& name) {
    for (const char* preset : VIDEO_PRESETS) {
        if (name == preset) {
            return true;
        }
    }
    return false;
}

std::vector<std::string> FfmpegArguments(const std::string& ffmpegPath, double fps,
                                         const std::string& preset, const std::string& wavPath,
                                         const std::string& videoPath) {
    char size[32];
    std::snprintf(size, sizeof size, "%dx%d", VIRTUAL_SCREEN_WIDTH, VIRTUAL_SCREEN_HEIGHT);
    // The file: prefix keeps ffmpeg from reading a name as a protocol or an option; the bitexact
    // flags and the dropped metadata keep the bytes the same from run to run.
    return {ffmpegPath,
            "-hide_banner",
            "-loglevel",
            "error",
            "-nostdin",
            "-f",
            "rawvideo",
            "-pixel_format",
            "rgb24",
            "-video_size",
            size,
            "-framerate",
            FormatFps(fps),
            "-i",
            "pipe:0",
            "-i",
            "file:" + wavPath,
            "-map",
            "0:v:0",
            "-map",
            "1:a:0",
            "-c:v",
            "libx264",
            "-preset",
            preset,
            "-crf",
            "18",
            "-pix_fmt",
            "yuv420p",
            "-c:a",
            "aac",
            "-b:a",
            "192k",
            "-shortest",
            "-map_metadata",
            "-1",
            "-fflags",
            "+bitexact",
            "-flags:v",
            "+bitexact",
            "-flags:a",
            "+bitexact",
            "-movflags",
            "+faststart",
            "-f",
            "mp4",
            "-y",
            "file:" + videoPath};
}

// [SECTION] The export

int RunVideoExport(const VideoExportRequest& request, const char* songPath,
                   VideoFrameSource drawFrame, const char* program) {
    const int64_t total = VideoFrameCount(request.fps, request.from, request.to);
    if (total <= 0) {
        std::fprintf(stderr, "%s: the range %g to %g holds no frame at %g frames per second\n",
                     program, request.from, request.to, request.fps);
        return 1;
    }

    // The sound file: beside the frames when they are wanted, else in a private directory of
    // its own that goes when the export ends.
    std::string scratchDirectory;
    std::string wavPath;
    if (!request.framesDir.empty()) {
        std::error_code error;
        std::filesystem::create_directories(request.framesDir, error);
        if (!std::filesystem::is_directory(request.framesDir, error)) {
            std::fprintf(stderr, "%s: cannot create %s\n", program, request.framesDir.c_str());
            return 1;
        }
        wavPath = JoinPath(request.framesDir, "audio.wav");
    } else {
        scratchDirectory = MakePrivateTempDirectory(RunDirectoryPrefix().c_str());
        if (scratchDirectory.empty()) {
            std::fprintf(stderr, "%s: cannot make a temporary directory for the sound\n", program);
            return 1;
        }
        wavPath = JoinPath(scratchDirectory, "audio.wav");
    }
    auto removeScratch = [&]() {
        if (!scratchDirectory.empty()) {
            RemoveFile(wavPath.c_str());
            RemoveDirectory(scratchDirectory.c_str());
        }
    };

    const double endSeconds = VideoFrameSeconds(request.fps, request.from, total);
    const int64_t soundFrames = SoundFrameAt(endSeconds) - SoundFrameAt(request.from);
    bool songLoaded = false;
    if (!WriteSoundtrackWav(songPath, request.from, soundFrames, wavPath.c_str(), songLoaded)) {
        std::fprintf(stderr, "%s: cannot write %s\n", program, wavPath.c_str());
        removeScratch();
        return 1;
    }
    if (!songLoaded) {
        std::fprintf(stderr, "%s: the soundtrack %s did not load; the sound is silent\n", program,
                     songPath);
    }

    // ffmpeg writes the video beside its name, and the file takes the name only once ffmpeg has
    // finished it (its index written): a video ffmpeg could not finish, on a full disk say,
    // would not play, and is removed instead.
    ChildProcess encoder;
    std::string partPath;
    if (!request.videoPath.empty()) {
        errno = 0;
        std::FILE* reserved = CreateFileBeside(request.videoPath.c_str(), partPath);
        if (reserved == nullptr) {
            std::fprintf(stderr, "%s: cannot write %s: %s\n", program, request.videoPath.c_str(),
                         std::strerror(errno != 0 ? errno : EIO));
            removeScratch();
            return 1;
        }
        std::fclose(reserved);
        std::vector<std::string> arguments =
            FfmpegArguments(request.ffmpegPath, request.fps, request.preset, wavPath, partPath);
        if (!StartProcessWithInput(request.ffmpegPath, arguments, encoder)) {
            std::fprintf(stderr, "%s: cannot start %s\n", program, request.ffmpegPath.c_str());
            RemoveFile(partPath.c_str());
            removeScratch();
            return 1;
        }
    }

    const bool writeFiles = !request.framesDir.empty() && !request.framesFromJobs;
    FrameWriter* fileWriter = writeFiles ? StartFrameWriter(PNG_WORKERS, VIRTUAL_SCREEN_WIDTH,
                                                            VIRTUAL_SCREEN_HEIGHT, nullptr)
                                         : nullptr;
    const auto started = std::chrono::steady_clock::now();
    double lastShown = -PROGRESS_PERIOD;
    int64_t done = 0;
    bool failed = false;
    bool interrupted = false;
    for (int64_t index = 0; index < total; ++index) {
        if (InterruptRequested() || quitRequested != 0) {
            interrupted = true;
            break;
        }
        const uint8_t* rgb = drawFrame(index);
        if (rgb == nullptr) {
            if (InterruptRequested() || quitRequested != 0) {
                interrupted = true;
                break;
            }
            std::fprintf(stderr, "\n%s: cannot draw the frame at %g seconds\n", program,
                         VideoFrameSeconds(request.fps, request.from, index));
            failed = true;
            break;
        }
        if (!request.videoPath.empty() && !WriteProcessInput(encoder, rgb, FRAME_BYTES)) {
            std::fprintf(stderr,
                         "\n%s: ffmpeg stopped taking frames (its reason above); %s is not "
                         "written\n",
                         program, request.videoPath.c_str());
            failed = true;
            break;
        }
        if (fileWriter != nullptr &&
            !QueueFrame(fileWriter, rgb, FramePath(request.framesDir, index), false)) {
            failed = true; // said below, with the file's name
            break;
        }
        ++done;
        const double elapsed =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
        if (!request.quiet && (elapsed - lastShown >= PROGRESS_PERIOD || done == total)) {
            ShowProgress(program, done, total, elapsed, done == total);
            lastShown = elapsed;
        }
    }
    if (fileWriter != nullptr) {
        std::string failedPath;
        int error = 0;
        if (!FinishFrameWriter(fileWriter, failedPath, &error)) {
            std::fprintf(stderr, "\n%s: cannot write %s: %s\n", program, failedPath.c_str(),
                         std::strerror(error));
            failed = true;
        }
    }
    if (!request.quiet && (interrupted || failed) && done > 0) {
        std::fputc('\n', stderr);
    }

    // Closing the input lets ffmpeg finish the file (its index and trailer) with the frames it
    // has, which is what makes an interrupted export playable.
    if (!request.videoPath.empty()) {
        const int encoderStatus = WaitProcess(encoder);
        errno = 0;
        const bool named = encoderStatus == 0 && !failed &&
                           ReplaceFileWith(request.videoPath.c_str(), partPath.c_str());
        const int renameError = errno != 0 ? errno : EIO;
        if (!named) {
            RemoveFile(partPath.c_str());
        }
        if (encoderStatus != 0 && interrupted && !failed) {
            std::fprintf(stderr, "%s: interrupted before ffmpeg could finish %s\n", program,
                         request.videoPath.c_str());
            removeScratch();
            return 130;
        }
        if (encoderStatus != 0 && !failed) {
            std::fprintf(stderr,
                         "%s: ffmpeg failed (exit status %d; its reason above); %s is not "
                         "written\n",
                         program, encoderStatus, request.videoPath.c_str());
            failed = true;
        } else if (!named && !failed) {
            std::fprintf(stderr, "%s: cannot write %s: %s\n", program, request.videoPath.c_str(),
                         std::strerror(renameError));
            failed = true;
        }
    }
    removeScratch();
    if (failed) {
        return 1;
    }
    if (interrupted) {
        std::fprintf(stderr, "%s: interrupted after %lld of %lld frames; %s holds them\n", program,
                     static_cast<long long>(done), static_cast<long long>(total),
                     !request.videoPath.empty() ? request.videoPath.c_str()
                                                : request.framesDir.c_str());
        return 130;
    }
    return 0;
}
