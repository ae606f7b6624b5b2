// Our render of the real songs against libxmp's, as loudness over time: the first 60 seconds of
// each song rendered by both (44100 Hz, libxmp with linear interpolation), the mono mix's RMS
// over 100 ms windows, and the correlation of the two envelopes. Tempo, order, notes, volumes,
// envelopes and sample data all show in it; the players' own mixing details (ramps, panning law,
// interpolation) hardly do. Needs libxmp (built only where it is found) and the shared songs.
#include "music/Playback.h"
#include "music/Player.h"
#include "music/SongFile.h"

#include <gtest/gtest.h>
#include <xmp.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

namespace {

constexpr int32_t SECONDS = 60;
constexpr int32_t WINDOW_FRAMES = MIX_RATE / 10;
constexpr int32_t WINDOWS = SECONDS * 10;
constexpr double MIN_CORRELATION = 0.9;

// RMS of (left + right) / 2 per window, over interleaved stereo frames.
std::vector<double> LoudnessEnvelope(const std::vector<int16_t>& stereo) {
    std::vector<double> envelope;
    for (size_t start = 0; start + size_t(WINDOW_FRAMES) * 2 <= stereo.size();
         start += size_t(WINDOW_FRAMES) * 2) {
        double sum = 0.0;
        for (size_t k = start; k < start + size_t(WINDOW_FRAMES) * 2; k += 2) {
            const double mono = (double(stereo[k]) + double(stereo[k + 1])) * 0.5;
            sum += mono * mono;
        }
        envelope.push_back(std::sqrt(sum / WINDOW_FRAMES));
    }
    return envelope;
}

double Correlation(const std::vector<double>& a, const std::vector<double>& b) {
    const size_t count = std::min(a.size(), b.size());
    double meanA = 0.0;
    double meanB = 0.0;
    for (size_t k = 0; k < count; ++k) {
        meanA += a[k];
        meanB += b[k];
    }
    meanA /= double(count);
    meanB /= double(count);
    double covariance = 0.0;
    double varianceA = 0.0;
    double varianceB = 0.0;
    for (size_t k = 0; k < count; ++k) {
        covariance += (a[k] - meanA) * (b[k] - meanB);
        varianceA += (a[k] - meanA) * (a[k] - meanA);
        varianceB += (b[k] - meanB) * (b[k] - meanB);
    }
    return varianceA > 0.0 && varianceB > 0.0 ? covariance / std::sqrt(varianceA * varianceB) : 0.0;
}

// Our player's first SECONDS, block by block as xmrender renders them; empty when it refuses.
std::vector<int16_t> RenderOurs(const std::string& path) {
    std::vector<int16_t> stereo;
    InstallSongFileCallbacks();
    Song* song = LoadSong(path.c_str(), nullptr);
    if (song == nullptr || !BeginSongRender(song)) {
        FreeSong(song);
        return stereo;
    }
    while (stereo.size() < size_t(SECONDS) * MIX_RATE * 2) {
        const int16_t* block = RenderNextBlock();
        stereo.insert(stereo.end(), block, block + size_t(BLOCK_FRAMES) * 2);
    }
    FreeSong(song);
    stereo.resize(size_t(SECONDS) * MIX_RATE * 2);
    return stereo;
}

// libxmp's first SECONDS with linear interpolation, the song repeating; empty when it refuses.
std::vector<int16_t> RenderLibxmp(const std::string& path) {
    std::vector<int16_t> stereo(size_t(SECONDS) * MIX_RATE * 2);
    xmp_context context = xmp_create_context();
    if (xmp_load_module(context, path.c_str()) != 0) {
        xmp_free_context(context);
        return {};
    }
    xmp_start_player(context, MIX_RATE, 0);
    xmp_set_player(context, XMP_PLAYER_INTERP, XMP_INTERP_LINEAR);
    constexpr size_t CHUNK_FRAMES = 1024;
    for (size_t done = 0; done < stereo.size(); done += CHUNK_FRAMES * 2) {
        const size_t frames = std::min(CHUNK_FRAMES, (stereo.size() - done) / 2);
        xmp_play_buffer(context, stereo.data() + done, int(frames * 4), 0);
    }
    xmp_end_player(context);
    xmp_release_module(context);
    xmp_free_context(context);
    return stereo;
}

std::vector<std::string> PeerSongs() {
    std::vector<std::string> paths;
    const std::filesystem::path songs = std::filesystem::path(MIRN_TESTDATA_DIR) / "xm" / "songs";
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(songs, error)) {
        if (entry.path().extension() == ".xm") {
            paths.push_back(entry.path().string());
        }
    }
    std::sort(paths.begin(), paths.end());
    const std::filesystem::path longHeader =
        std::filesystem::path(MIRN_TESTDATA_DIR) / "xm" / "openmpt" / "pathead.xm";
    if (std::filesystem::exists(longHeader, error)) {
        paths.push_back(longHeader.string());
    }
    return paths;
}

TEST(PeerRender, LoudnessFollowsLibxmpOnTheSharedSongs) {
    const std::vector<std::string> paths = PeerSongs();
    if (paths.empty()) {
        GTEST_SKIP() << "no songs under " << MIRN_TESTDATA_DIR << "/xm/songs";
    }
    for (const std::string& path : paths) {
        const std::vector<int16_t> ours = RenderOurs(path);
        ASSERT_FALSE(ours.empty()) << path << ": " << SongFailureReason();
        const std::vector<int16_t> theirs = RenderLibxmp(path);
        ASSERT_FALSE(theirs.empty()) << path << ": libxmp does not load it";
        const std::vector<double> ourEnvelope = LoudnessEnvelope(ours);
        const std::vector<double> theirEnvelope = LoudnessEnvelope(theirs);
        ASSERT_EQ(ourEnvelope.size(), size_t(WINDOWS));
        const double correlation = Correlation(ourEnvelope, theirEnvelope);
        double loudness = 0.0;
        for (double value : ourEnvelope) {
            loudness = std::max(loudness, value);
        }
        const std::string name = std::filesystem::path(path).stem().string();
        RecordProperty(name, std::to_string(correlation));
        std::printf("%-28s loudness correlation with libxmp %.3f\n", name.c_str(), correlation);
        EXPECT_GE(correlation, MIN_CORRELATION) << path;
        EXPECT_GT(loudness, 300.0) << path << " renders as silence";
    }
}

} // namespace
