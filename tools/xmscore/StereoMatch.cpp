// Left against right, window by window: level (RMS in dB) and spectrum shape (energy in
// logarithmic bands, compared as a cosine). The band layout and thresholds are loose enough
// for two players' interpolation and resampling to pass, and tight enough that a note a tick
// late, a wrong pitch, a missing retrigger or a note that does not stop shows.
#include "tools/xmscore/StereoMatch.h"

#include "music/Playback.h"
#include "music/Player.h"
#include "music/SongFile.h"

#include <algorithm>
#include <cmath>
#include <complex>

namespace {

constexpr double PI = 3.14159265358979323846;
constexpr int32_t WINDOW_FRAMES = 2048;      // about 46 ms
constexpr double SILENCE_RMS = 40.0;         // about -58 dB of full scale
constexpr double LEVEL_TOLERANCE_DB = 3.0;   // louder or softer by this much still agrees
constexpr double MIN_SPECTRUM_COSINE = 0.85; // band-energy shapes at least this alike
constexpr int32_t BANDS = 24;                // logarithmic bands from 40 Hz to 18 kHz
constexpr double LOWEST_BAND_HZ = 40.0;
constexpr double HIGHEST_BAND_HZ = 18000.0;

// In-place radix-2 FFT of WINDOW_FRAMES points.
void Transform(std::vector<std::complex<double>>& values) {
    const size_t count = values.size();
    for (size_t i = 1, j = 0; i < count; ++i) {
        size_t bit = count >> 1;
        for (; j & bit; bit >>= 1) {
            j ^= bit;
        }
        j ^= bit;
        if (i < j) {
            std::swap(values[i], values[j]);
        }
    }
    for (size_t length = 2; length <= count; length <<= 1) {
        const double angle = -2.0 * PI / double(length);
        const std::complex<double> unit(std::cos(angle), std::sin(angle));
        for (size_t start = 0; start < count; start += length) {
            std::complex<double> w(1.0, 0.0);
            for (size_t k = 0; k < length / 2; ++k) {
                const std::complex<double> even = values[start + k];
                const std::complex<double> odd = values[start + k + length / 2] * w;
                values[start + k] = even + odd;
                values[start + k + length / 2] = even - odd;
                w *= unit;
            }
        }
    }
}

struct WindowView {
    double rms;
    double bands[BANDS];
};

// The level and the band amplitudes of one side (0 left, 1 right) of a window.
WindowView ViewSide(const int16_t* frames, int32_t side, const std::vector<double>& hann) {
    std::vector<std::complex<double>> values(WINDOW_FRAMES);
    double sum = 0.0;
    for (int32_t k = 0; k < WINDOW_FRAMES; ++k) {
        const double sample = frames[2 * k + side];
        sum += sample * sample;
        values[k] = sample * hann[k];
    }
    WindowView view{};
    view.rms = std::sqrt(sum / WINDOW_FRAMES);
    Transform(values);
    const double binHz = double(MIX_RATE) / WINDOW_FRAMES;
    const double ratio = std::log(HIGHEST_BAND_HZ / LOWEST_BAND_HZ) / BANDS;
    for (int32_t bin = 1; bin < WINDOW_FRAMES / 2; ++bin) {
        const double hz = bin * binHz;
        if (hz < LOWEST_BAND_HZ || hz >= HIGHEST_BAND_HZ) {
            continue;
        }
        const int32_t band = std::min(BANDS - 1, int32_t(std::log(hz / LOWEST_BAND_HZ) / ratio));
        view.bands[band] += std::norm(values[bin]);
    }
    for (double& band : view.bands) {
        band = std::sqrt(band);
    }
    return view;
}

double BandCosine(const WindowView& a, const WindowView& b) {
    double dot = 0.0;
    double normA = 0.0;
    double normB = 0.0;
    for (int32_t k = 0; k < BANDS; ++k) {
        dot += a.bands[k] * b.bands[k];
        normA += a.bands[k] * a.bands[k];
        normB += b.bands[k] * b.bands[k];
    }
    return normA > 0.0 && normB > 0.0 ? dot / std::sqrt(normA * normB) : 0.0;
}

// The first play's end, learnt from the ticks: the frame where the row after the song's first
// step back (to an earlier or the same order position) starts.
struct PlayEnd {
    int64_t tickFrame = 0;
    int64_t ticks = 0;
    int64_t endFrame = -1;
};

PlayEnd playEnd;

void TickNotingEnd(Song* song) {
    if (playEnd.endFrame < 0 && playEnd.ticks > 0 && song->tick == 0 && song->nextOrder >= 0 &&
        song->nextOrder <= song->orderPos) {
        playEnd.endFrame = playEnd.tickFrame;
    }
    SongTick(song);
    ++playEnd.ticks;
    playEnd.tickFrame += song->samplesPerTick > 0 ? song->samplesPerTick : 0;
}

} // namespace

StereoMatch MatchStereoSides(const int16_t* frames, int64_t frameCount) {
    StereoMatch match;
    std::vector<double> hann(WINDOW_FRAMES);
    for (int32_t k = 0; k < WINDOW_FRAMES; ++k) {
        hann[k] = 0.5 - 0.5 * std::cos(2.0 * PI * k / (WINDOW_FRAMES - 1));
    }
    for (int64_t start = 0; start + WINDOW_FRAMES <= frameCount; start += WINDOW_FRAMES) {
        const int16_t* window = frames + 2 * start;
        const WindowView left = ViewSide(window, 0, hann);
        const WindowView right = ViewSide(window, 1, hann);
        ++match.windows;
        const bool leftAudible = left.rms >= SILENCE_RMS;
        const bool rightAudible = right.rms >= SILENCE_RMS;
        match.leftSilent = match.leftSilent && !leftAudible;
        match.rightSilent = match.rightSilent && !rightAudible;
        if (!leftAudible && !rightAudible) {
            continue;
        }
        ++match.audibleWindows;
        if (leftAudible != rightAudible) {
            ++match.loneSideWindows;
        }
        const double levelDb = 20.0 * std::log10(std::max(left.rms, SILENCE_RMS / 4) /
                                                 std::max(right.rms, SILENCE_RMS / 4));
        match.worstLevelDb = std::max(match.worstLevelDb, std::fabs(levelDb));
        if (std::fabs(levelDb) <= LEVEL_TOLERANCE_DB &&
            (!leftAudible || !rightAudible || BandCosine(left, right) >= MIN_SPECTRUM_COSINE)) {
            ++match.agreeingWindows;
        }
    }
    return match;
}

bool SidesAgree(const StereoMatch& match) {
    return match.audibleWindows > 0 &&
           double(match.agreeingWindows) >= STEREO_MATCH_SHARE * double(match.audibleWindows);
}

std::vector<int16_t> RenderFirstPlay(const std::string& path, PlayerSettings settings,
                                     double maxSeconds, std::string* reason) {
    InstallSongFileCallbacks();
    Song* song = LoadSong(path.c_str(), nullptr);
    if (song == nullptr) {
        *reason = SongFailureReason();
        return {};
    }
    song->settings = settings;
    if (!BeginSongRender(song)) {
        *reason = "cannot prepare the render";
        FreeSong(song);
        return {};
    }
    playEnd = PlayEnd{};
    song->tickRoutine = TickNotingEnd;
    const int64_t limit = int64_t(maxSeconds * MIX_RATE);
    std::vector<int16_t> frames;
    while (int64_t(frames.size() / 2) < limit) {
        const int16_t* block = RenderNextBlock();
        if (block == nullptr) {
            break;
        }
        frames.insert(frames.end(), block, block + size_t(BLOCK_FRAMES) * 2);
        if (playEnd.endFrame >= 0 && int64_t(frames.size() / 2) >= playEnd.endFrame) {
            break;
        }
    }
    FreeSong(song);
    int64_t keep = std::min<int64_t>(int64_t(frames.size() / 2), limit);
    if (playEnd.endFrame >= 0) {
        keep = std::min(keep, playEnd.endFrame);
    }
    frames.resize(size_t(keep) * 2);
    return frames;
}
