// The software mixer. Sections:
//   [voices]   the voice table and its reset
//   [update]   UpdateVoice: trigger with the twin hand-over, volume, panning, frequency, restart
//   [mix]      MixVoices: chunks to the next loop boundary, volume ramps, the loop rules
//   [convert]  ConvertMixToPcm16
//
// Positions are 32.32 fixed point (position, fraction). The advance drops the lowest bit of the
// position before adding the step, so inside a chunk the position is kept even and moves by the
// step rounded down to even when going forward and rounded up to even when going backward; that
// is exactly what dropping the bit before every add amounts to, and it lets one division find the
// frame where a boundary is crossed with no drift between the count and the real position.
#include "music/Mixer.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

constexpr int32_t RAMP_FRAMES_AT_RATE = MIX_RATE * 128 / 44100;
static_assert(RAMP_FRAMES == RAMP_FRAMES_AT_RATE, "the ramp lasts 128 frames at 44100 Hz");
constexpr float RAMP_RECIPROCAL = 1.0f / static_cast<float>(RAMP_FRAMES);
constexpr float INVERSE_255 = 1.0f / 255.0f;
constexpr int32_t MIN_VOICE_FREQUENCY = 100;
constexpr int64_t AMIGA_FREQUENCY_CONSTANT = 14317056; // not 14317456
constexpr float VOLUME_SCALE = 7.4214768e-9f;          // 255 x 2^-35: 64 x 65536 x 64 x 64 -> 127
constexpr uint64_t EVEN_MASK = ~uint64_t(1);

struct MixerState {
    Voice voices[MIX_VOICES];
};

MixerState mixer;

} // namespace

// ---------------------------------------------------------------------------------------------
// [voices]
// ---------------------------------------------------------------------------------------------

Voice* VoiceTable() {
    return mixer.voices;
}

void ResetVoices(ChannelState* channels, int32_t channelCount) {
    std::memset(mixer.voices, 0, sizeof(mixer.voices));
    for (int32_t k = 0; k < MIX_VOICES; ++k) {
        mixer.voices[k].index = k;
        mixer.voices[k].stepInteger = 1;
    }
    if (channels == nullptr) {
        return;
    }
    for (int32_t k = 0; k < channelCount && k < MAX_CHANNELS; ++k) {
        channels[k].voice = &mixer.voices[k];
    }
}

// ---------------------------------------------------------------------------------------------
// [update]
// ---------------------------------------------------------------------------------------------

namespace {

// Frequencies of absurd periods (fine slides can push a linear period far below 0) are held to
// what fits a 32-bit frequency; the conversion from float would otherwise be undefined.
constexpr double MAX_VOICE_FREQUENCY = 2147483647.0;

int64_t LinearFrequency(int32_t period, int32_t pitchOffset) {
    const double exponent =
        (4608.0 - static_cast<double>(period) + static_cast<double>(pitchOffset)) / 768.0;
    double frequency = 8363.0 * std::exp2(exponent);
    if (!(frequency < MAX_VOICE_FREQUENCY)) {
        frequency = MAX_VOICE_FREQUENCY;
    }
    return static_cast<int64_t>(frequency); // truncates; never negative
}

void SetVoiceStep(Voice* voice, int64_t frequency) {
    if (frequency < MIN_VOICE_FREQUENCY) {
        frequency = MIN_VOICE_FREQUENCY;
    }
    const uint64_t hertz = static_cast<uint64_t>(frequency);
    voice->stepInteger = static_cast<uint32_t>(hertz / MIX_RATE);
    voice->stepFraction = static_cast<uint32_t>(((hertz % MIX_RATE) << 32) / MIX_RATE);
}

void SetVoiceTargets(Voice* voice) {
    // Module panning runs from 0, hard left, to 255, hard right, as trackers store and play it:
    // the left side takes 255 - panning shares of the volume, the right side panning shares.
    // (Deliberately so: the other way round every module would play mirrored.)
    voice->targetLeft = (255 - voice->panning) * voice->volume / 255;
    voice->targetRight = voice->volume * voice->panning / 255;
}

} // namespace

void UpdateVoice(ChannelState* channel, const InstrumentSample* sample, const Song* song) {
    if (channel == nullptr || channel->voice == nullptr || song == nullptr) {
        return;
    }
    Voice* voice = channel->voice;
    uint8_t flags = channel->updateFlags;

    // No pitch at all: keep the old step.
    if (channel->period + channel->pitchOffset == 0) {
        flags = static_cast<uint8_t>(flags & ~UPDATE_FREQUENCY);
    }

    // A new note.
    if (flags & UPDATE_TRIGGER) {
        if (voice->sample != nullptr) {
            // The old note goes on in this voice and fades to silence over one ramp; the twin
            // (k <-> k + 32) takes over as the channel's voice with a copy of its state.
            const int32_t twinIndex = voice->index < 32 ? voice->index + 32 : voice->index - 32;
            Voice* twin = &mixer.voices[twinIndex];
            *twin = *voice;
            twin->index = twinIndex;
            voice->volume = 0;
            voice->targetLeft = 0;
            voice->targetRight = 0;
            channel->voice = twin;
            voice = twin;
        }
        // A sample without data (an empty slot, emptySample) leaves the voice idle: there is
        // nothing to play and nothing to read.
        const bool playable = sample != nullptr && sample->data != nullptr && sample->length > 0;
        voice->sample = playable ? sample : nullptr;
        if (playable &&
            uint64_t(voice->startOffset) >= uint64_t(sample->loopStart) + sample->loopLength) {
            voice->startOffset = 0;
        }
        voice->position = voice->startOffset;
        voice->fraction = 0;
        voice->direction = 1;
        voice->startOffset = 0;
        voice->currentLeft = 0;
        voice->currentRight = 0;
        voice->rampFramesLeft = 0;
    }

    // Volume: envelope, fade-out and global volume, in float32 as the format's player does.
    if (flags & UPDATE_VOLUME) {
        float gain = static_cast<float>(channel->envVolume);
        gain = static_cast<float>(channel->volume + channel->volumeOffset) * gain;
        gain = static_cast<float>(channel->fadeoutVolume) * gain;
        voice->volume =
            static_cast<int32_t>(static_cast<float>(song->globalVolume) * gain * VOLUME_SCALE);
        SetVoiceTargets(voice);
    }

    // Panning: the envelope swings less the nearer the channel sits to a side.
    if (flags & UPDATE_PANNING) {
        const int32_t swing = (128 - std::abs(channel->panning - 128)) / 32;
        int32_t panning = channel->panning + (channel->envPanning - 32) * swing;
        if (panning < 0) {
            panning = 0;
        } else if (panning > 255) {
            panning = 255;
        }
        voice->panning = panning;
        SetVoiceTargets(voice);
    }

    // Frequency from the period under the song's table.
    if (flags & UPDATE_FREQUENCY) {
        int64_t frequency = 0;
        if (song->flags & SONG_LINEAR_FREQUENCIES) {
            frequency = LinearFrequency(channel->period, channel->pitchOffset);
        } else {
            // In the Amiga table the offset adds to the period (and so lowers the pitch).
            const int64_t period = int64_t(channel->period) + channel->pitchOffset;
            frequency = period == 0 ? 0 : AMIGA_FREQUENCY_CONSTANT / period;
        }
        SetVoiceStep(voice, frequency);
    }

    // Start the sample over, keeping sample, volumes and ramp.
    if (flags & UPDATE_RESTART) {
        voice->position = 0;
        voice->fraction = 0;
        voice->startOffset = 0;
    }
    channel->updateFlags = flags;
}

// ---------------------------------------------------------------------------------------------
// [mix]
// ---------------------------------------------------------------------------------------------

namespace {

inline uint64_t PackPosition(uint32_t position, uint32_t fraction) {
    return (uint64_t(position) << 32) | fraction;
}

// One interpolated sample at the 32.32 position q, with the weight taken from the upper 31 bits
// of the fraction. The caller guarantees q lies before the chunk's boundary, so q >> 32 and the
// entry after it are inside data (a loop end holds its guard entry, a sample end its zero).
inline float Interpolate(const int16_t* data, uint64_t q) {
    const uint32_t index = static_cast<uint32_t>(q >> 32);
    const float weight = static_cast<float>(static_cast<uint32_t>(q) >> 1) * 0x1p-31f;
    const float d0 = static_cast<float>(data[index]);
    const float d1 = static_cast<float>(data[index + 1]);
    return d0 + weight * (d1 - d0);
}

// Two frames per iteration at fixed gains. With SSE2 both frames are worked side by side, each
// value duplicated for the left and right lanes; every lane computes exactly what Interpolate
// does, in the same order, so the result is bit for bit the scalar one.
uint64_t MixFixed(float* out, int32_t frames, const int16_t* data, uint64_t q, uint64_t delta,
                  float gainLeft, float gainRight) {
    int32_t frame = 0;
#if defined(__SSE2__)
    const __m128 gains = _mm_setr_ps(gainLeft, gainRight, gainLeft, gainRight);
    const __m128 weightScale = _mm_set1_ps(0x1p-31f);
    for (; frame + 1 < frames; frame += 2) {
        const uint64_t q0 = q;
        const uint64_t q1 = q + delta;
        q = q1 + delta;
        // The entry at the position and the one after it, as one 32-bit pair per frame.
        int32_t pair0 = 0;
        int32_t pair1 = 0;
        std::memcpy(&pair0, data + (q0 >> 32), sizeof(pair0));
        std::memcpy(&pair1, data + (q1 >> 32), sizeof(pair1));
        const __m128i pairs =
            _mm_unpacklo_epi32(_mm_cvtsi32_si128(pair0), _mm_cvtsi32_si128(pair1));
        // Sign-extend the four int16 (d0, d1 of frame 0, d0, d1 of frame 1) to int32, then float.
        const __m128 values = _mm_cvtepi32_ps(_mm_srai_epi32(_mm_unpacklo_epi16(pairs, pairs), 16));
        const __m128 d0 = _mm_shuffle_ps(values, values, _MM_SHUFFLE(2, 2, 0, 0));
        const __m128 d1 = _mm_shuffle_ps(values, values, _MM_SHUFFLE(3, 3, 1, 1));
        const int32_t weight0 = static_cast<int32_t>(static_cast<uint32_t>(q0) >> 1);
        const int32_t weight1 = static_cast<int32_t>(static_cast<uint32_t>(q1) >> 1);
        const __m128 weights = _mm_mul_ps(
            _mm_cvtepi32_ps(_mm_setr_epi32(weight0, weight0, weight1, weight1)), weightScale);
        const __m128 sampleValues = _mm_add_ps(d0, _mm_mul_ps(weights, _mm_sub_ps(d1, d0)));
        _mm_storeu_ps(out, _mm_add_ps(_mm_loadu_ps(out), _mm_mul_ps(sampleValues, gains)));
        out += 4;
    }
#else
    for (; frame + 1 < frames; frame += 2) {
        const float s0 = Interpolate(data, q);
        q += delta;
        const float s1 = Interpolate(data, q);
        q += delta;
        out[0] += s0 * gainLeft;
        out[1] += s0 * gainRight;
        out[2] += s1 * gainLeft;
        out[3] += s1 * gainRight;
        out += 4;
    }
#endif
    if (frame < frames) {
        const float s = Interpolate(data, q);
        q += delta;
        out[0] += s * gainLeft;
        out[1] += s * gainRight;
    }
    return q;
}

// One frame per iteration while the gains move by their deltas.
uint64_t MixRamped(float* out, int32_t frames, const int16_t* data, uint64_t q, uint64_t delta,
                   float& gainLeft, float& gainRight, float deltaLeft, float deltaRight) {
    for (int32_t frame = 0; frame < frames; ++frame) {
        const float s = Interpolate(data, q);
        q += delta;
        out[0] += s * gainLeft;
        out[1] += s * gainRight;
        gainLeft += deltaLeft;
        gainRight += deltaRight;
        out += 2;
    }
    return q;
}

// Plans a new ramp toward the voice's targets; returns its length (0: no side changes).
int32_t PlanRamp(Voice* voice) {
    int32_t length = 0;
    voice->rampTargetLeft = voice->targetLeft;
    voice->rampTargetRight = voice->targetRight;
    const int32_t differenceLeft = voice->targetLeft - voice->currentLeft / 256;
    const int32_t differenceRight = voice->targetRight - voice->currentRight / 256;
    voice->rampDeltaLeft = 0.0f;
    voice->rampDeltaRight = 0.0f;
    if (differenceLeft != 0) {
        voice->rampDeltaLeft = static_cast<float>(differenceLeft) * INVERSE_255 * RAMP_RECIPROCAL;
        length = RAMP_FRAMES;
    }
    if (differenceRight != 0) {
        voice->rampDeltaRight = static_cast<float>(differenceRight) * INVERSE_255 * RAMP_RECIPROCAL;
        length = RAMP_FRAMES;
    }
    return length;
}

// Folds an overshoot past a ping-pong end into less than one full back-and-forth of the loop,
// so at most two reflections follow whatever the step size.
inline uint64_t FoldOvershoot(uint64_t overshoot, uint64_t loopUnits) {
    const uint64_t period = loopUnits * 2;
    return overshoot >= period ? overshoot % period : overshoot;
}

// The ping-pong reflections once q has crossed the end it was moving toward: forward, q becomes
// 2 x loop end - q - 2^-32; backward, 2 x loop start - q - 2^-32; a result beyond the other end
// reflects there once more. Worked on the overshoot (always a non-negative distance) so a loop
// that starts at 0 never sees a position below 0.
void ReflectPingPong(Voice* voice, uint64_t& q, uint64_t loopStartUnits, uint64_t loopEndUnits) {
    const uint64_t loopUnits = loopEndUnits - loopStartUnits;
    if (voice->direction == 1) {
        const uint64_t overshoot = FoldOvershoot(q - loopEndUnits, loopUnits);
        if (overshoot < loopUnits) {
            q = loopEndUnits - overshoot - 1;
            voice->direction = 2;
        } else {
            q = loopStartUnits + (overshoot - loopUnits); // reflected at both ends
            voice->direction = 1;
        }
        return;
    }
    // q may have gone below 0 in the last advance; the unsigned difference is still exact.
    const uint64_t overshoot = FoldOvershoot(loopStartUnits - q, loopUnits);
    if (overshoot == 0) {
        // Landing exactly on the loop start would put the reflection one unit before it,
        // outside the loop (before the data when the loop starts at 0): stay on the start.
        q = loopStartUnits;
        voice->direction = 1;
    } else if (overshoot <= loopUnits) {
        q = loopStartUnits + overshoot - 1;
        voice->direction = 1;
    } else {
        q = loopEndUnits + loopUnits - overshoot; // reflected at both ends
        voice->direction = 2;
    }
}

void MixVoice(Voice* voice, float* buffer, int32_t frameCount) {
    const InstrumentSample* sample = voice->sample;
    if (sample->data == nullptr || sample->length == 0) {
        voice->sample = nullptr;
        return;
    }
    const int16_t* data = sample->data;
    // The loader keeps loops inside the sample; a looped kind with an empty or outside loop plays
    // as unlooped rather than read past the data.
    uint32_t loopStart = sample->loopStart;
    uint64_t loopEnd = uint64_t(loopStart) + sample->loopLength;
    uint8_t loopType = sample->loopType;
    if (loopEnd > sample->length || sample->loopLength == 0 ||
        (loopType != LOOP_FORWARD && loopType != LOOP_PINGPONG)) {
        loopType = LOOP_NONE;
        loopStart = 0;
        loopEnd = sample->length;
    }
    const uint64_t loopStartUnits = uint64_t(loopStart) << 32;
    const uint64_t loopEndUnits = loopEnd << 32;
    const uint64_t lengthUnits = uint64_t(sample->length) << 32;
    const uint64_t step = PackPosition(voice->stepInteger, voice->stepFraction);
    const uint64_t forwardStep = step & EVEN_MASK;
    const uint64_t backwardStep = (step + 1) & EVEN_MASK;

    uint64_t q = PackPosition(voice->position, voice->fraction) & EVEN_MASK;
    if (voice->direction != 2) {
        voice->direction = 1;
    }
    int32_t framesLeft = frameCount;
    float* out = buffer;
    while (framesLeft > 0) {
        // The boundary ahead and the frames until the position crosses it.
        const bool forward = voice->direction == 1;
        const uint64_t effectiveStep = forward ? forwardStep : backwardStep;
        int64_t framesToBoundary = -1; // -1: not within reach (a voice that does not move)
        if (forward) {
            const uint64_t boundary = q >= loopEndUnits ? lengthUnits : loopEndUnits;
            if (q >= boundary) {
                framesToBoundary = 0;
            } else if (effectiveStep != 0) {
                const uint64_t distance = boundary - q;
                framesToBoundary =
                    static_cast<int64_t>((distance + effectiveStep - 1) / effectiveStep);
            }
        } else {
            if (q <= loopStartUnits) {
                framesToBoundary = 0;
            } else if (effectiveStep != 0) {
                const uint64_t distance = q - loopStartUnits;
                framesToBoundary =
                    static_cast<int64_t>((distance + effectiveStep - 1) / effectiveStep);
            }
        }
        int32_t chunk = framesLeft;
        bool reachesBoundary = false;
        if (framesToBoundary >= 0 && framesToBoundary <= framesLeft) {
            chunk = static_cast<int32_t>(framesToBoundary);
            reachesBoundary = true;
        }

        // The volume ramp: the one in progress, or a new one if the targets moved.
        int32_t rampFrames = 0;
        if (voice->rampFramesLeft > 0 && voice->targetLeft == voice->rampTargetLeft &&
            voice->targetRight == voice->rampTargetRight) {
            rampFrames = voice->rampFramesLeft;
        } else {
            rampFrames = PlanRamp(voice);
        }
        voice->rampFramesLeft = rampFrames;
        bool rampCutChunk = false;
        if (rampFrames > 0 && rampFrames < chunk) {
            chunk = rampFrames;
            reachesBoundary = false;
            rampCutChunk = true;
        }

        // Mix the chunk.
        const uint64_t delta = forward ? effectiveStep : (0 - effectiveStep);
        if (rampFrames > 0) {
            float gainLeft = static_cast<float>(voice->currentLeft) / 256.0f / 255.0f;
            float gainRight = static_cast<float>(voice->currentRight) / 256.0f / 255.0f;
            q = MixRamped(out, chunk, data, q, delta, gainLeft, gainRight, voice->rampDeltaLeft,
                          voice->rampDeltaRight);
            // Where the ramp got to.
            voice->currentLeft = static_cast<int32_t>(std::lround(gainLeft * 255.0f * 256.0f));
            voice->currentRight = static_cast<int32_t>(std::lround(gainRight * 255.0f * 256.0f));
            voice->rampFramesLeft -= chunk;
            if (voice->rampFramesLeft == 0) {
                voice->rampDeltaLeft = 0.0f;
                voice->rampDeltaRight = 0.0f;
                voice->currentLeft = voice->targetLeft * 256;
                voice->currentRight = voice->targetRight * 256;
            }
        } else if (voice->targetLeft == 0 && voice->targetRight == 0) {
            // Silent (a faded-out note, or volume 0): it adds nothing, but its position moves
            // on exactly as if it had been mixed.
            q += uint64_t(chunk) * delta;
        } else {
            q = MixFixed(out, chunk, data, q, delta, static_cast<float>(voice->targetLeft) / 255.0f,
                         static_cast<float>(voice->targetRight) / 255.0f);
        }
        out += 2 * chunk;
        framesLeft -= chunk;

        // The boundary: loop, reflect or stop.
        if (reachesBoundary) {
            if (loopType == LOOP_FORWARD) {
                if (q >= loopEndUnits) {
                    // Repeated subtraction of the loop length, as one remainder.
                    const uint64_t loopUnits = loopEndUnits - loopStartUnits;
                    q = loopStartUnits + (q - loopStartUnits) % loopUnits;
                }
            } else if (loopType == LOOP_PINGPONG) {
                ReflectPingPong(voice, q, loopStartUnits, loopEndUnits);
            } else {
                voice->sample = nullptr;
                voice->position = 0;
                voice->fraction = 0;
                return;
            }
            continue;
        }
        if (!rampCutChunk) {
            break;
        }
    }
    // Store the position.
    voice->position = static_cast<uint32_t>(q >> 32);
    voice->fraction = static_cast<uint32_t>(q);
}

} // namespace

void MixVoices(float* buffer, int32_t frameCount) {
    if (buffer == nullptr || frameCount <= 0) {
        return;
    }
    for (Voice& voice : mixer.voices) {
        if (voice.sample != nullptr) {
            MixVoice(&voice, buffer, frameCount);
        }
    }
}

// ---------------------------------------------------------------------------------------------
// [convert]
// ---------------------------------------------------------------------------------------------

namespace {

// One float to int16: clamped to the int16 range first (which cannot change the result of the
// rounding that follows), then rounded with halves to even, the default rounding mode.
inline int16_t ConvertOne(float value) {
    if (!(value > -32768.0f)) { // also catches NaN, which becomes -32768
        return -32768;
    }
    if (value > 32767.0f) {
        return 32767;
    }
    return static_cast<int16_t>(std::nearbyint(value));
}

} // namespace

void ConvertMixToPcm16(int16_t* destination, const float* source, int32_t frameCount) {
    if (destination == nullptr || source == nullptr || frameCount <= 0) {
        return;
    }
    const int32_t count = frameCount * 2;
    int32_t k = 0;
#if defined(__SSE2__)
    // Eight at a time: clamp, convert with the current rounding mode (halves to even), and
    // pack with signed saturation.
    const __m128 low = _mm_set1_ps(-32768.0f);
    const __m128 high = _mm_set1_ps(32767.0f);
    for (; k + 8 <= count; k += 8) {
        const __m128 a = _mm_min_ps(_mm_max_ps(_mm_loadu_ps(source + k), low), high);
        const __m128 b = _mm_min_ps(_mm_max_ps(_mm_loadu_ps(source + k + 4), low), high);
        const __m128i packed = _mm_packs_epi32(_mm_cvtps_epi32(a), _mm_cvtps_epi32(b));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(destination + k), packed);
    }
#endif
    for (; k < count; ++k) {
        destination[k] = ConvertOne(source[k]);
    }
}
