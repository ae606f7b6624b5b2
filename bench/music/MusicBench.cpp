// Renders the first 120 seconds (or SECONDS) of every .xm file in a folder with our player (the
// block filler, no device), libxmp and libopenmpt, each with linear interpolation at 44100 Hz
// 16-bit stereo, and prints the time each took and the ratio of ours to each peer's, per song and
// overall. Loading is not timed. Each measurement is the best of REPEATS runs (default 3), which
// keeps the figures steady on a busy machine. A song one player refuses is reported and left out
// of the totals.
#include "music/Playback.h"
#include "music/Player.h"
#include "music/SongFile.h"

#include <libopenmpt/libopenmpt.h>
#include <xmp.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

constexpr int32_t CHUNK_FRAMES = 1024;

// Keeps the rendered sound alive so no renderer's work can be optimised away.
uint64_t checksum = 0;

void Absorb(const int16_t* samples, size_t count) {
    uint64_t sum = 0;
    for (size_t k = 0; k < count; k += 97) {
        sum += uint16_t(samples[k]);
    }
    checksum += sum;
}

// Seconds our player takes to mix frames frames; negative when the module does not load.
double TimeOurs(const std::string& path, int64_t frames) {
    InstallSongFileCallbacks();
    Song* song = LoadSong(path.c_str(), nullptr);
    if (song == nullptr || !BeginSongRender(song)) {
        FreeSong(song);
        return -1.0;
    }
    const auto start = Clock::now();
    for (int64_t done = 0; done < frames; done += BLOCK_FRAMES) {
        const int16_t* block = RenderNextBlock();
        Absorb(block, size_t(BLOCK_FRAMES) * 2);
    }
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    FreeSong(song);
    return seconds;
}

double TimeLibxmp(const std::string& path, int64_t frames) {
    xmp_context context = xmp_create_context();
    if (xmp_load_module(context, path.c_str()) != 0) {
        xmp_free_context(context);
        return -1.0;
    }
    xmp_start_player(context, MIX_RATE, 0);
    xmp_set_player(context, XMP_PLAYER_INTERP, XMP_INTERP_LINEAR);
    std::vector<int16_t> buffer(size_t(CHUNK_FRAMES) * 2);
    const auto start = Clock::now();
    for (int64_t done = 0; done < frames; done += CHUNK_FRAMES) {
        // A loop count of 0: the module repeats, so every song gives the full length.
        xmp_play_buffer(context, buffer.data(), CHUNK_FRAMES * 4, 0);
        Absorb(buffer.data(), buffer.size());
    }
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    xmp_end_player(context);
    xmp_release_module(context);
    xmp_free_context(context);
    return seconds;
}

double TimeLibopenmpt(const std::string& path, int64_t frames) {
    std::ifstream in(path, std::ios::binary);
    const std::vector<char> bytes((std::istreambuf_iterator<char>(in)),
                                  std::istreambuf_iterator<char>());
    openmpt_module* module = openmpt_module_create_from_memory2(
        bytes.data(), bytes.size(), nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
    if (module == nullptr) {
        return -1.0;
    }
    openmpt_module_set_repeat_count(module, -1);
    openmpt_module_set_render_param(module, OPENMPT_MODULE_RENDER_INTERPOLATIONFILTER_LENGTH, 2);
    std::vector<int16_t> buffer(size_t(CHUNK_FRAMES) * 2);
    const auto start = Clock::now();
    for (int64_t done = 0; done < frames; done += CHUNK_FRAMES) {
        openmpt_module_read_interleaved_stereo(module, MIX_RATE, CHUNK_FRAMES, buffer.data());
        Absorb(buffer.data(), buffer.size());
    }
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    openmpt_module_destroy(module);
    return seconds;
}

// Keeps the best (lowest) time of the runs; a refusal (negative) sticks.
void KeepBest(double& best, double seconds, bool first) {
    if (first || seconds < 0.0) {
        best = seconds;
    } else if (best >= 0.0) {
        best = std::min(best, seconds);
    }
}

std::string Ratio(double ours, double theirs) {
    if (ours < 0.0 || theirs <= 0.0) {
        return "-";
    }
    char text[32];
    std::snprintf(text, sizeof(text), "%.3f", ours / theirs);
    return text;
}

} // namespace

int main(int argc, char** argv) {
    const std::string folder = argc > 1 ? argv[1] : MIRN_SONGS_DIR;
    const double seconds = argc > 2 ? std::atof(argv[2]) : 120.0;
    const int repeats = argc > 3 ? std::atoi(argv[3]) : 3;
    if (!(seconds > 0.0) || repeats < 1) {
        std::fprintf(stderr, "usage: bench-music [SONG_FOLDER] [SECONDS] [REPEATS]\n");
        return 2;
    }
    std::vector<std::string> songs;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
        if (entry.path().extension() == ".xm") {
            songs.push_back(entry.path().string());
        }
    }
    std::sort(songs.begin(), songs.end());
    if (songs.empty()) {
        std::fprintf(stderr, "bench-music: no .xm files in %s\n", folder.c_str());
        return 1;
    }
    const int64_t frames = int64_t(seconds * MIX_RATE);
    std::printf("%.0f s of each song at %d Hz, linear interpolation, best of %d runs; times in "
                "seconds; ratio = ours / peer (below 1: ours is faster)\n\n",
                seconds, MIX_RATE, repeats);
    std::printf("%-32s %9s %9s %9s %10s %10s\n", "song", "ours", "libxmp", "openmpt", "ours/xmp",
                "ours/mpt");
    double totalOurs = 0.0;
    double totalXmp = 0.0;
    double totalMpt = 0.0;
    bool everyFaster = true;
    for (const std::string& path : songs) {
        // The three take turns in every run, so a busy spell of the machine hits all of them.
        double ours = -1.0;
        double xmp = -1.0;
        double mpt = -1.0;
        for (int run = 0; run < repeats; ++run) {
            KeepBest(ours, TimeOurs(path, frames), run == 0);
            KeepBest(xmp, TimeLibxmp(path, frames), run == 0);
            KeepBest(mpt, TimeLibopenmpt(path, frames), run == 0);
        }
        const std::string name = std::filesystem::path(path).filename().string();
        std::printf("%-32s %9.3f %9.3f %9.3f %10s %10s%s\n", name.substr(0, 32).c_str(), ours, xmp,
                    mpt, Ratio(ours, xmp).c_str(), Ratio(ours, mpt).c_str(),
                    ours < 0.0 ? "  (our loader refuses it)" : "");
        if (ours >= 0.0 && xmp > 0.0 && mpt > 0.0) {
            totalOurs += ours;
            totalXmp += xmp;
            totalMpt += mpt;
            everyFaster = everyFaster && ours < xmp;
        }
    }
    std::printf("\n%-32s %9.3f %9.3f %9.3f %10s %10s\n", "overall", totalOurs, totalXmp, totalMpt,
                Ratio(totalOurs, totalXmp).c_str(), Ratio(totalOurs, totalMpt).c_str());
    std::printf("faster than libxmp on every song played: %s   (checksum %llu)\n",
                everyFaster ? "yes" : "no", static_cast<unsigned long long>(checksum));
    return 0;
}
