// xmrender IN.xm OUT.wav [--tracker] [--seconds N]
//
// Loads a module the way the program does (the same five file callbacks, LoadSong) and writes
// what the player mixes, block by block through FillBlock, as a 44100 Hz 16-bit stereo WAV. The
// default length runs until the song first goes back to an earlier or the same order position
// (its wrap to the restart position, or a backward position jump), capped at 10 minutes;
// --seconds N renders exactly N seconds instead. A module the player refuses is named with the
// loader's reason; one it loads leniently (cut short inside its sample data) is rendered with a
// warning. --tracker plays the module by the original tracker's rules where they differ from the
// player's own (note delay, key off, portamento, retrigger and others; see the sequencer), for
// checking modules against the tracker; without it the render is the program's. Exit code 0 on
// success, 1 on a file that does not load or cannot be written, 2 on bad arguments.
#include "music/Playback.h"
#include "music/Player.h"
#include "music/SongFile.h"
#include "platform/system/FileSystem.h"
#include "platform/system/WavFile.h"

#include <bit>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

constexpr double MAX_SECONDS = 600.0;
constexpr int64_t MAX_FRAMES = int64_t(MAX_SECONDS) * MIX_RATE;
// The WAV goes out in large writes. Runs of blocks are written straight from the player's ring
// (see below); the stream's own buffer only has to be larger than the header and smaller than a
// run, so the C library writes a run without copying it. The buffer is given to setvbuf (the C
// library ignores a size without a buffer and keeps its 4 KB one) and outlives the file.
constexpr size_t OUTPUT_BUFFER_BYTES = size_t(64) << 10;
char outputBuffer[OUTPUT_BUFFER_BYTES];

// What the tick hook learns: the frame each tick starts at and the first wrap of the song.
struct RenderWatch {
    int64_t tickStartFrame = 0;
    int64_t ticksRun = 0;
    int64_t wrapFrame = -1; // frame where the row after the wrap starts; -1 until then
};

RenderWatch watch;

// Stands in for the song's tick routine: notes where the song wraps, then ticks as usual.
void WatchedTick(Song* song) {
    const bool rowStarts = song->tick == 0;
    if (watch.wrapFrame < 0 && watch.ticksRun > 0 && rowStarts && song->nextOrder >= 0 &&
        song->nextOrder <= song->orderPos) {
        watch.wrapFrame = watch.tickStartFrame;
    }
    SongTick(song);
    ++watch.ticksRun;
    watch.tickStartFrame += song->samplesPerTick > 0 ? song->samplesPerTick : 0;
}

// The usage: asked for (--help), on standard output with status 0; after wrong arguments, on
// standard error with status 2.
int Usage(bool asked = false) {
    std::fprintf(asked ? stdout : stderr,
                 "usage: xmrender IN.xm OUT.wav [--tracker] [--seconds N]\n"
                 "  renders the module as 44100 Hz 16-bit stereo; by default until the "
                 "song first wraps, at most 10 minutes\n"
                 "  --tracker  exact-tracker mode: follow the original tracker where its "
                 "rules differ from\n"
                 "             the player's own (note delay, key off, portamento, "
                 "retrigger, ...);\n"
                 "             without it the render is what the program plays\n");
    return asked ? 0 : 2;
}

} // namespace

int main(int argc, char** argv) {
    UseUtf8Arguments(&argc, &argv); // Windows: file names in any script
    if (argc == 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
        return Usage(true);
    }
    if (argc < 3) {
        return Usage();
    }
    const char* inputPath = argv[1];
    const char* outputPath = argv[2];
    int64_t fixedFrames = -1;
    PlayerSettings settings{};
    const char* secondsText = nullptr;
    for (int k = 3; k < argc; ++k) {
        if (std::strcmp(argv[k], "--tracker") == 0 && !settings.trackerRules) {
            settings.trackerRules = true;
        } else if (std::strcmp(argv[k], "--seconds") == 0 && secondsText == nullptr &&
                   k + 1 < argc) {
            secondsText = argv[++k];
        } else {
            return Usage();
        }
    }
    if (secondsText != nullptr) {
        char* end = nullptr;
        const double seconds = std::strtod(secondsText, &end);
        if (end == secondsText || *end != '\0' || !(seconds > 0.0) || seconds > MAX_SECONDS) {
            std::fprintf(stderr, "xmrender: --seconds takes a number above 0 and at most %.0f\n",
                         MAX_SECONDS);
            return 2;
        }
        fixedFrames = static_cast<int64_t>(seconds * MIX_RATE + 0.5);
        if (fixedFrames < 1) {
            fixedFrames = 1;
        }
    }

    std::FILE* probe = OpenStdioFile(inputPath, "rb");
    if (probe == nullptr) {
        std::fprintf(stderr, "xmrender: cannot open %s: %s\n", inputPath, std::strerror(errno));
        return 1;
    }
    std::fclose(probe);
    InstallSongFileCallbacks();
    Song* song = LoadSong(inputPath, nullptr);
    if (song == nullptr) {
        std::fprintf(stderr, "xmrender: %s does not load: %s\n", inputPath, SongFailureReason());
        return 1;
    }
    if (SongLoadWarning() != nullptr) {
        std::fprintf(stderr, "xmrender: %s: %s\n", inputPath, SongLoadWarning());
    }
    song->settings = settings;
    if (!BeginSongRender(song)) {
        std::fprintf(stderr, "xmrender: cannot prepare %s for rendering (out of memory)\n",
                     inputPath);
        FreeSong(song);
        return 1;
    }
    song->tickRoutine = WatchedTick;

    // The WAV file is written beside its name and takes the name once whole: a full disk leaves
    // no truncated file.
    std::string partPath;
    errno = 0;
    std::FILE* output = CreateFileBeside(outputPath, partPath);
    if (output == nullptr) {
        std::fprintf(stderr, "xmrender: cannot write %s: %s\n", outputPath,
                     std::strerror(errno != 0 ? errno : EIO));
        FreeSong(song);
        return 1;
    }
    std::setvbuf(output, outputBuffer, _IOFBF, OUTPUT_BUFFER_BYTES);
    unsigned char header[WAV_HEADER_BYTES];
    MakeWavHeader(header, 0, uint32_t(MIX_RATE));
    bool written = true;
    int error = 0; // the system's reason for the first write that failed
    const auto note = [&](bool ok) {
        if (!ok && written) {
            error = errno != 0 ? errno : EIO;
        }
        written = written && ok;
    };
    errno = 0;
    note(std::fwrite(header, 1, sizeof(header), output) == sizeof(header));

    const int64_t limit = fixedFrames >= 0 ? fixedFrames : MAX_FRAMES;
    int64_t frames = 0;
    // Blocks follow each other in the ring until it wraps, so the ones rendered since the last
    // write go out together, straight from the ring; they are written before the ring comes
    // back to the first of them. The ring holds 16-bit samples in the machine's order; WAV wants
    // little-endian, which on most machines they already are (elsewhere each block is turned).
    const int16_t* const ring = PlaybackPcmRing();
    const int16_t* run = nullptr;
    size_t runBytes = 0;
    const auto writeRun = [&] {
        if (runBytes > 0 && written) {
            note(std::fwrite(run, 1, runBytes, output) == runBytes);
        }
        run = nullptr;
        runBytes = 0;
    };
    while (written && frames < limit) {
        const int16_t* block = RenderNextBlock();
        if (block == nullptr) {
            break;
        }
        int64_t end = frames + BLOCK_FRAMES;
        if (fixedFrames < 0 && watch.wrapFrame >= 0 && watch.wrapFrame < end) {
            end = watch.wrapFrame;
        }
        if (end > limit) {
            end = limit;
        }
        const size_t count = size_t(end - frames);
        const size_t byteCount = count * WAV_BYTES_PER_FRAME;
        if constexpr (std::endian::native == std::endian::little) {
            if (run == nullptr) {
                run = block;
            }
            runBytes += byteCount;
            const bool lastInRing = block == ring + size_t(NUM_BLOCKS - 1) * BLOCK_FRAMES * 2;
            if (lastInRing || count < size_t(BLOCK_FRAMES)) {
                writeRun();
            }
        } else {
            unsigned char bytes[BLOCK_FRAMES * WAV_BYTES_PER_FRAME];
            for (size_t k = 0; k < count * 2; ++k) {
                PutLittleEndian(bytes + 2 * k, static_cast<uint16_t>(block[k]), 2);
            }
            note(!written || std::fwrite(bytes, 1, byteCount, output) == byteCount);
        }
        frames = end;
        if (fixedFrames < 0 && watch.wrapFrame >= 0 && frames >= watch.wrapFrame) {
            break;
        }
    }
    writeRun();
    MakeWavHeader(header, uint32_t(frames), uint32_t(MIX_RATE));
    note(!written || (std::fseek(output, 0, SEEK_SET) == 0 &&
                      std::fwrite(header, 1, sizeof(header), output) == sizeof(header)));
    // A full disk may show only when the last buffered bytes go out, here.
    note(std::fclose(output) == 0);
    FreeSong(song);
    note(!written || ReplaceFileWith(outputPath, partPath.c_str()));
    if (!written) {
        RemoveFile(partPath.c_str());
        std::fprintf(stderr, "xmrender: cannot write %s: %s\n", outputPath, std::strerror(error));
        return 1;
    }
    std::printf("xmrender: %s -> %s, %lld frames (%.2f s)%s\n", inputPath, outputPath,
                static_cast<long long>(frames), double(frames) / MIX_RATE,
                fixedFrames < 0 && watch.wrapFrame < 0 ? ", stopped at the 10-minute cap" : "");
    return 0;
}
