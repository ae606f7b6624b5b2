/*
 * Renders one named kind of sound into 16-bit samples. SynthesiseSound clears the result and picks
 * a generator, which fills a buffer of doubles from oscillators, noise and filters whose state
 * lives only for that call. Sustained kinds then pass through Saturate, CrossfadeLoop and Finish
 * and get a loop that runs to the end of the data; one-shot kinds pass through Declick and Finish.
 * Finish comes last because it rescales to the requested peak and rounds to integers, so the
 * generators need only care about the balance between their parts, not about absolute gain.
 */
#include "tools/composer/Synth.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace composer {

namespace {

constexpr double SAMPLE_RATE = 44100.0;
constexpr double MIDDLE_C = 261.6255653;
constexpr double TWO_PI = 2.0 * std::numbers::pi;

// Deterministic noise in -1 .. 1 (xorshift32), so the same score always gives the same module.
struct Noise {
    // Must not be zero: the shifts and xors keep zero at zero, and Next would return -1 forever. A
    // nonzero state never becomes zero.
    uint32_t state;
    double Next() {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        return static_cast<double>(state) / 2147483648.0 - 1.0;
    }
};

// Chamberlin state-variable filter; cutoff in Hz, resonance damping 0.1 (sharp) .. 1.4 (soft).
struct StateVariableFilter {
    double low = 0.0, band = 0.0;
    void Step(double input, double cutoff, double damping, double& lowOut, double& bandOut,
              double& highOut) {
        // The cap is 7350 Hz, where f is 2 sin(pi/6) = 1; larger coefficients bring this filter
        // towards instability.
        double f =
            2.0 * std::sin(std::numbers::pi * std::min(cutoff, SAMPLE_RATE / 6.0) / SAMPLE_RATE);
        // The order matters: low takes the band of the previous sample, high takes the new low,
        // and band takes the new high.
        low += f * band;
        double high = input - low - damping * band;
        band += f * high;
        lowOut = low;
        bandOut = band;
        highOut = high;
    }
};

// Band-limited sawtooth by the polynomial step correction at each wrap of the phase.
double PolyBlep(double phase, double increment) {
    // Smooths one sample on each side of the wrap. At phase 0 the result is -1, so the saw gives
    // -1 + 1 = 0, halfway through its jump; just before the wrap it nears +1 and again brings the
    // saw to 0.
    if (phase < increment) {
        double t = phase / increment;
        return t + t - t * t - 1.0;
    }
    if (phase > 1.0 - increment) {
        double t = (phase - 1.0) / increment;
        return t * t + t + t + 1.0;
    }
    return 0.0;
}

struct SawOscillator {
    // Counted in cycles, 0 to 1, not in radians.
    double phase;
    double frequency;
    double Next() {
        double increment = frequency / SAMPLE_RATE;
        double value = 2.0 * phase - 1.0 - PolyBlep(phase, increment);
        phase += increment;
        // One subtraction is enough as long as the frequency stays below the sample rate. Middle C
        // advances about 0.0059 a sample, so it wraps about every 169 samples.
        if (phase >= 1.0) {
            phase -= 1.0;
        }
        return value;
    }
};

int Samples(double seconds) {
    // Rounds towards zero, so a time shorter than one sample gives 0 and an empty buffer.
    return static_cast<int>(seconds * SAMPLE_RATE);
}

// Makes [loopStart, end) loop seamlessly: the tail before the end is crossfaded into the audio
// that precedes the loop start, so the jump back lands on continuous signal.
void CrossfadeLoop(std::vector<double>& signal, int loopStart, int fadeLength) {
    int end = static_cast<int>(signal.size());
    // The fade needs that much signal before the loop start and inside the loop. The second limit
    // also keeps the tail from overlapping the lead, so the in-place blend reads unchanged lead
    // samples.
    fadeLength = std::min({fadeLength, loopStart, end - loopStart});
    for (int i = 0; i < fadeLength; ++i) {
        double t = static_cast<double>(i) / fadeLength;
        int tail = end - fadeLength + i;
        int lead = loopStart - fadeLength + i;
        // The weight starts at 0 and ends just short of 1, so the last sample nearly equals the
        // one before loopStart, and the jump back continues from there.
        signal[tail] = signal[tail] * (1.0 - t) + signal[lead] * t;
    }
}

// Soft saturation after normalising to unit peak: denser sound, more loudness for the same peak.
void Saturate(std::vector<double>& signal, double drive) {
    // The small floor avoids a division by zero when the signal is silent.
    double peak = 1e-9;
    for (double v : signal) {
        peak = std::max(peak, std::fabs(v));
    }
    for (double& v : signal) {
        // With drive 1 the peak becomes tanh(1) = 0.76 and the curve stays mild; with drive 3 it
        // becomes 0.995 and the quieter parts are lifted towards it.
        v = std::tanh(drive * v / peak);
    }
}

void Finish(const std::vector<double>& signal, float level, SynthSound& sound) {
    double peak = 1e-9;
    for (double v : signal) {
        peak = std::max(peak, std::fabs(v));
    }
    // A level of 0.8 puts the loudest sample at about 26214. The clamp below matters when level is
    // above 1, where it clips instead of overflowing 16 bits.
    double scale = level * 32767.0 / peak;
    sound.data.resize(signal.size());
    for (size_t i = 0; i < signal.size(); ++i) {
        double v = std::clamp(signal[i] * scale, -32767.0, 32767.0);
        sound.data[i] = static_cast<int16_t>(std::lround(v));
    }
}

// Short fade at the start and end of one-shot sounds so they never click.
void Declick(std::vector<double>& signal, int fadeIn, int fadeOut) {
    int n = static_cast<int>(signal.size());
    // The first and last samples become exactly 0. The checks against n protect sounds shorter
    // than a fade; where both ramps overlap, their gains multiply.
    for (int i = 0; i < fadeIn && i < n; ++i) {
        signal[i] *= static_cast<double>(i) / fadeIn;
    }
    for (int i = 0; i < fadeOut && i < n; ++i) {
        signal[n - 1 - i] *= static_cast<double>(i) / fadeOut;
    }
}

// A slowly breathing ensemble of detuned saws through a swept low-pass: the night pads.
void MakePad(const SynthParams& params, SynthSound& sound, bool choir) {
    const int voices = choir ? 4 : 6;
    const double seconds = 3.0;
    // The odd multiplier maps different seeds to different states, and the added constant gives
    // seed 0 a nonzero one.
    Noise noise{params.seed * 2654435761u + 1};
    std::vector<SawOscillator> saws;
    for (int v = 0; v < voices; ++v) {
        // Spreads the voices evenly around the true pitch. With detune 0.5 the six pad voices lie
        // at -12, -7.2, -2.4, 2.4, 7.2 and 12 cents; detune 0 still leaves 4 cents each way.
        double cents =
            (static_cast<double>(v) / (voices - 1) - 0.5) * 2.0 * (4.0 + 16.0 * params.detune);
        double octave = (!choir && v == 0) ? 0.5 : 1.0;
        // Random starting phases keep the saws from wrapping together at the first sample.
        saws.push_back(
            {std::fabs(noise.Next()), MIDDLE_C * octave * std::pow(2.0, cents / 1200.0)});
    }
    std::vector<double> signal(Samples(seconds));
    StateVariableFilter filter;
    // Each formant keeps its own filter memory, since all three process the same mix in parallel.
    StateVariableFilter formants[3];
    const double formantHz[3] = {700.0, 1220.0, 2600.0};
    const double formantGain[3] = {1.0, 0.5, 0.25};
    for (size_t i = 0; i < signal.size(); ++i) {
        double t = static_cast<double>(i) / SAMPLE_RATE;
        double mix = 0.0;
        for (auto& saw : saws) {
            mix += saw.Next();
        }
        mix /= voices;
        double low, band, high;
        if (choir) {
            double out = 0.0;
            for (int f = 0; f < 3; ++f) {
                formants[f].Step(mix, formantHz[f], 0.15, low, band, high);
                out += band * formantGain[f];
            }
            signal[i] = out;
        } else {
            // The sweep's period divides the loop length, so the loop point meets the same cutoff.
            double sweep = 0.5 - 0.5 * std::cos(TWO_PI * t / 2.0);
            // With brightness 0.5 this moves between 350 and 2050 Hz. The loop spans seconds 1 to
            // 3, and the sweep is at its top at both ends.
            double cutoff = 350.0 + (400.0 + 2600.0 * params.brightness) * sweep;
            filter.Step(mix, cutoff, 0.9, low, band, high);
            signal[i] = low;
        }
    }
    Saturate(signal, 1.0 + 2.0 * params.drive);
    int loopStart = Samples(1.0);
    CrossfadeLoop(signal, loopStart, Samples(0.4));
    Finish(signal, params.level, sound);
    sound.loopStart = loopStart;
    sound.loopLength = static_cast<int>(signal.size()) - loopStart;
}

// Saw and square under a resonant low-pass; the shape of the note comes from the envelope.
void MakeBass(const SynthParams& params, SynthSound& sound, bool lead) {
    const double seconds = 1.5;
    double frequency = lead ? MIDDLE_C : MIDDLE_C / 2.0; // the bass sounds an octave down
    // The second saw starts at another phase and runs up to 0.4 % sharp, about 7 cents at detune
    // 1, so the two beat slowly.
    SawOscillator saws[2] = {{0.0, frequency}, {0.37, frequency * (1.0 + 0.004 * params.detune)}};
    double squarePhase = 0.0;
    std::vector<double> signal(Samples(seconds));
    StateVariableFilter filter;
    for (size_t i = 0; i < signal.size(); ++i) {
        double square = squarePhase < 0.5 ? 1.0 : -1.0;
        squarePhase += frequency / SAMPLE_RATE;
        if (squarePhase >= 1.0) {
            squarePhase -= 1.0;
        }
        double mix = 0.5 * saws[0].Next() + 0.3 * saws[1].Next() + (lead ? 0.1 : 0.35) * square;
        double cutoff = (lead ? 900.0 : 220.0) + (lead ? 3000.0 : 1100.0) * params.brightness;
        double low, band, high;
        filter.Step(mix, cutoff, lead ? 0.7 : 0.5, low, band, high);
        signal[i] = low;
    }
    Saturate(signal, 1.0 + 2.0 * params.drive);
    int loopStart = Samples(0.5);
    // The one-second loop does not hold a whole number of cycles of these pitches, so the waveform
    // would jump at the loop point without this blend.
    CrossfadeLoop(signal, loopStart, Samples(0.15));
    Finish(signal, params.level, sound);
    sound.loopStart = loopStart;
    sound.loopLength = static_cast<int>(signal.size()) - loopStart;
}

// Additive plucked string: harmonics that die faster the higher they are.
void MakePluck(const SynthParams& params, SynthSound& sound) {
    std::vector<double> signal(Samples(params.length));
    for (int k = 1; k <= 24; ++k) {
        // Stretches the partials as a stiff string does: at detune 1 the tenth lies 4 % above ten
        // times the fundamental.
        double frequency = MIDDLE_C * k * (1.0 + 0.0004 * k * k * params.detune);
        if (frequency > 16000.0) {
            break;
        }
        double amplitude = 1.0 / std::pow(k, 1.3 - 0.5 * params.brightness);
        // With brightness 0.5 the fundamental decays at 4 per second and the tenth partial at 22.
        double decay = 2.0 + k * (3.0 - 2.0 * params.brightness);
        for (size_t i = 0; i < signal.size(); ++i) {
            double t = static_cast<double>(i) / SAMPLE_RATE;
            // Adding k as a phase in radians staggers the partials. The sum therefore need not
            // start at zero, which the fade-in of Declick takes care of.
            signal[i] += amplitude * std::exp(-decay * t) * std::sin(TWO_PI * frequency * t + k);
        }
    }
    Declick(signal, 16, Samples(0.05));
    Finish(signal, params.level, sound);
}

// Two-operator FM with an inharmonic ratio: glassy bells whose brightness falls as they ring.
void MakeBell(const SynthParams& params, SynthSound& sound) {
    std::vector<double> signal(Samples(params.length));
    for (size_t i = 0; i < signal.size(); ++i) {
        double t = static_cast<double>(i) / SAMPLE_RATE;
        double index = (1.0 + 4.0 * params.brightness) * std::exp(-3.0 * t);
        // The ratio 3.5 puts the first sidebands at 2.5 and 4.5 times the carrier, between its
        // harmonics.
        double modulator = std::sin(TWO_PI * MIDDLE_C * 3.5 * t);
        double carrier = std::sin(TWO_PI * MIDDLE_C * t + index * modulator);
        double shimmer = 0.2 * std::sin(TWO_PI * MIDDLE_C * 2.01 * t) * std::exp(-1.5 * t);
        // Dividing by the length makes the decay fit the sound: whatever the length, the gain ends
        // near exp(-3.6), about 0.03.
        signal[i] = (carrier + shimmer) * std::exp(-1.2 * t / params.length * 3.0);
    }
    Declick(signal, 24, Samples(0.1));
    Finish(signal, params.level, sound);
}

// Sine whose pitch falls fast from a click: the kick; long and low, it is the boom.
void MakeKick(const SynthParams& params, SynthSound& sound, bool boom) {
    std::vector<double> signal(Samples(params.length));
    Noise noise{params.seed * 747796405u + 3};
    double phase = 0.0;
    StateVariableFilter rumble;
    double highFrequency = boom ? 90.0 : 160.0;
    double lowFrequency = boom ? 32.0 : 44.0;
    double sweepTime = boom ? 0.25 : 0.06;
    double decay = boom ? 1.6 / params.length : 6.0;
    for (size_t i = 0; i < signal.size(); ++i) {
        double t = static_cast<double>(i) / SAMPLE_RATE;
        double frequency = lowFrequency + (highFrequency - lowFrequency) * std::exp(-t / sweepTime);
        // The phase is summed sample by sample because the frequency changes; multiplying the
        // current frequency by t would give the wrong pitch during the fall.
        phase += frequency / SAMPLE_RATE;
        double body = std::sin(TWO_PI * phase) * std::exp(-decay * t);
        double click =
            noise.Next() * std::exp(-t * (boom ? 40.0 : 300.0)) * (0.3 + 0.4 * params.brightness);
        double low, band, high;
        // Takes a second noise value per sample, after the click's. The kick does so too although
        // its tail is 0, so skipping this step would change its click.
        rumble.Step(noise.Next(), 180.0, 1.0, low, band, high);
        double tail = boom ? 0.6 * low * std::exp(-2.5 * t / params.length) : 0.0;
        signal[i] = body + click + tail;
    }
    Declick(signal, 8, Samples(0.02));
    Finish(signal, params.level, sound);
}

// Tone plus band-passed noise: the snare; without the tone and high-passed, the hats.
void MakeNoiseDrum(const SynthParams& params, SynthSound& sound, double tone, double bandHz,
                   double noiseDecay) {
    std::vector<double> signal(Samples(params.length));
    Noise noise{params.seed * 2891336453u + 7};
    StateVariableFilter filter;
    for (size_t i = 0; i < signal.size(); ++i) {
        double t = static_cast<double>(i) / SAMPLE_RATE;
        double low, band, high;
        filter.Step(noise.Next(), bandHz, 0.8, low, band, high);
        // A tone of 0 selects the high-pass output and, below, drops the sine body.
        double hiss = (tone > 0.0 ? band : high) * std::exp(-noiseDecay * t);
        double body = tone > 0.0 ? 0.8 * std::sin(TWO_PI * tone * t) * std::exp(-25.0 * t) : 0.0;
        signal[i] = hiss + body;
    }
    Declick(signal, 4, Samples(0.01));
    Finish(signal, params.level, sound);
}

// Noise through a band-pass that climbs over the whole length, swelling: a transition riser.
void MakeRiser(const SynthParams& params, SynthSound& sound) {
    std::vector<double> signal(Samples(params.length));
    Noise noise{params.seed * 1103515245u + 11};
    StateVariableFilter filter;
    for (size_t i = 0; i < signal.size(); ++i) {
        double progress = static_cast<double>(i) / signal.size();
        // Climbs evenly in pitch: 200 Hz at the start, about 1265 Hz halfway and towards 8000 Hz
        // at the end, where the filter's own cap holds it at 7350.
        double cutoff = 200.0 * std::pow(40.0, progress);
        double low, band, high;
        filter.Step(noise.Next(), cutoff, 0.3, low, band, high);
        signal[i] = band * progress * progress;
    }
    Declick(signal, 64, Samples(0.01));
    Finish(signal, params.level, sound);
}

} // namespace

bool SynthesiseSound(const SynthParams& params, SynthSound& sound) {
    // Clears loop fields left from an earlier use of the object; the one-shot generators do not
    // set them.
    sound = SynthSound();
    const std::string& kind = params.kind;
    if (kind == "pad") {
        MakePad(params, sound, false);
    } else if (kind == "choir") {
        MakePad(params, sound, true);
    } else if (kind == "bass") {
        MakeBass(params, sound, false);
    } else if (kind == "lead") {
        MakeBass(params, sound, true);
    } else if (kind == "pluck") {
        MakePluck(params, sound);
    } else if (kind == "bell") {
        MakeBell(params, sound);
    } else if (kind == "kick") {
        MakeKick(params, sound, false);
    } else if (kind == "boom") {
        MakeKick(params, sound, true);
    } else if (kind == "snare") {
        MakeNoiseDrum(params, sound, 185.0, 2800.0, 18.0);
    } else if (kind == "hat") {
        // The two hats differ only in noise decay: after 0.1 s this one is down to about 0.1 %,
        // the open one to about 41 %.
        MakeNoiseDrum(params, sound, 0.0, 7000.0, 70.0);
    } else if (kind == "openhat") {
        MakeNoiseDrum(params, sound, 0.0, 7000.0, 9.0);
    } else if (kind == "riser") {
        MakeRiser(params, sound);
    } else {
        return false;
    }
    return true;
}

void SampleTuning(int& relativeNote, int& finetune) {
    // 44100 Hz over the 8363 Hz that C-4 plays an untuned sample at, in semitones: 28.77.
    double semitones = 12.0 * std::log2(44100.0 / 8363.0);
    // Rounding to the nearest semitone gives 29, and the remainder, in 128ths of a semitone, gives
    // a finetune of -28.
    relativeNote = static_cast<int>(std::lround(semitones));
    finetune = static_cast<int>(std::lround((semitones - relativeNote) * 128.0));
}

} // namespace composer
