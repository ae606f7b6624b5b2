// The soundtrack as the demo plays it: the score composed, written as a module, loaded and
// rendered block by block through the player, then measured against the picture's clock.
#include "music/Playback.h"
#include "tools/composer/XmExport.h"
#include "tools/xmwriter/MemorySongFile.h"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <sstream>

namespace {

// Tolerances, stated once.
constexpr double ONSET_WINDOW_SECONDS = 0.1; // an onset must fall within one row (0.1 s)
constexpr double ONSET_RISE_DB = 6.0;     // 10 ms of sound at least this far above the 50 ms before
constexpr double LOUD_RMS_MIN_DB = -16.0; // loudness of the loud sections, dBFS RMS
constexpr double LOUD_RMS_MAX_DB = -12.0;
constexpr double SILENCE_DB = -60.0; // from 159 s to the end of the run

constexpr int FRAME_RATE = 44100;
constexpr double RUN_SECONDS = 160.0;
constexpr int WINDOW_FRAMES = 441; // 10 ms

// Picture times the music marks: the scene changes, the city's blackouts and the title.
constexpr double SYNC_SECONDS[] = {49, 62, 74, 86,   104, 129, 140,       // scene changes
                                   15, 24, 27, 30.5, 33,  37,  39,  119}; // blackouts, title

struct Rendering {
    std::vector<int16_t> frames; // interleaved stereo
};

const Rendering& RenderSoundtrack() {
    static Rendering rendering;
    if (!rendering.frames.empty()) {
        return rendering;
    }
    std::ifstream input(MIRN_SOURCE_DIR "/assets/soundtrack.score", std::ios::binary);
    std::stringstream text;
    text << input.rdbuf();
    composer::ComposedModule module;
    std::string error;
    if (!composer::ComposeScore(text.str(), module, error)) {
        ADD_FAILURE() << "the score does not compose: " << error;
        return rendering;
    }
    Song* song = LoadSongFromBytes(WriteXmModule(composer::ExportModule(module)));
    if (song == nullptr || !BeginSongRender(song)) {
        ADD_FAILURE() << "the player does not take the composed module";
        return rendering;
    }
    const size_t total = static_cast<size_t>(RUN_SECONDS * FRAME_RATE);
    while (rendering.frames.size() / 2 < total) {
        const int16_t* block = RenderNextBlock();
        rendering.frames.insert(rendering.frames.end(), block, block + 2 * BLOCK_FRAMES);
    }
    rendering.frames.resize(total * 2);
    FreeSong(song);
    return rendering;
}

// Mean power in dBFS of the frames [first, last) (both channels).
double PowerDb(const Rendering& rendering, size_t first, size_t last) {
    double sum = 0.0;
    for (size_t i = 2 * first; i < 2 * last; ++i) {
        double v = rendering.frames[i] / 32768.0;
        sum += v * v;
    }
    return 10.0 * std::log10(sum / (2.0 * (last - first)) + 1e-20);
}

TEST(Soundtrack, MarksEverySyncPointWithinOneRow) {
    const Rendering& rendering = RenderSoundtrack();
    ASSERT_FALSE(rendering.frames.empty());
    for (double seconds : SYNC_SECONDS) {
        double bestRise = -1e9;
        double bestAt = 0.0;
        for (double at = seconds - ONSET_WINDOW_SECONDS; at <= seconds + ONSET_WINDOW_SECONDS;
             at += 0.005) {
            size_t frame = static_cast<size_t>(at * FRAME_RATE);
            double now = PowerDb(rendering, frame, frame + WINDOW_FRAMES);
            double before = PowerDb(rendering, frame - 5 * WINDOW_FRAMES, frame);
            if (now - before > bestRise) {
                bestRise = now - before;
                bestAt = at;
            }
        }
        EXPECT_GE(bestRise, ONSET_RISE_DB) << "no onset near " << seconds << " s (best " << bestRise
                                           << " dB at " << bestAt << " s)";
    }
}

TEST(Soundtrack, NeverClips) {
    const Rendering& rendering = RenderSoundtrack();
    ASSERT_FALSE(rendering.frames.empty());
    int peak = 0;
    for (int16_t v : rendering.frames) {
        peak = std::max(peak, std::abs(static_cast<int>(v)));
    }
    EXPECT_LT(peak, 32767) << "the mix reaches full scale";
}

TEST(Soundtrack, LoudSectionsSitInTheLoudnessRange) {
    const Rendering& rendering = RenderSoundtrack();
    ASSERT_FALSE(rendering.frames.empty());
    // The tunnel and the cube lattice (62 to 86 s) are the loudest, driving part.
    double rms = PowerDb(rendering, 62 * FRAME_RATE, 86 * FRAME_RATE);
    EXPECT_GE(rms, LOUD_RMS_MIN_DB);
    EXPECT_LE(rms, LOUD_RMS_MAX_DB);
    // And the calm night before it is quieter than the drive.
    EXPECT_LT(PowerDb(rendering, 0, 49 * FRAME_RATE), rms);
}

TEST(Soundtrack, IsSilentFromTheEndOfTheCreditsToTheEndOfTheRun) {
    const Rendering& rendering = RenderSoundtrack();
    ASSERT_FALSE(rendering.frames.empty());
    EXPECT_LT(PowerDb(rendering, 159 * FRAME_RATE, 160 * FRAME_RATE), SILENCE_DB);
    // Silence arrives by fading, not by stopping short: the credits still sound at 150 s.
    EXPECT_GT(PowerDb(rendering, 150 * FRAME_RATE, 151 * FRAME_RATE), -30.0);
}

} // namespace
