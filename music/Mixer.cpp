// The software mixer.
//
// Index
//   [SECTION] Constants and mixer state
//   [SECTION] Voices
//   [SECTION] Voice setters: trigger with the twin hand-over, volume, panning, frequency, restart
//   [SECTION] Mixing loops, two frames at a time: fixed gains, forward loops, ramps
//   [SECTION] Mixing loops, eight frames at a time (processors with AVX2)
//   [SECTION] MixVoices: chunks to the next loop boundary, volume ramps, the loop rules
//   [SECTION] ConvertMixToPcm16
//
// Positions are 32.32 fixed point (position, fraction). The advance drops the lowest bit of the
// position before adding the step, so inside a chunk the position is kept even and moves by the
// step rounded down to even when going forward and rounded up to even when going backward; that
// is exactly what dropping the bit before every add amounts to, and it lets one division find the
// frame where a boundary is crossed with no drift between the count and the real position.
//
// Three shortcuts give exactly what the chunk-by-chunk rule gives, and the tests hold them to
// it: a silent voice jumps over its frames at once; at fixed gains a forward loop is wrapped
// frame by frame instead of ending a chunk at every pass; and the loops run eight frames at a
// time where the processor has AVX2, lane by lane the same arithmetic in the same order.
#include "music/Mixer.h"

#include <cmath>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__)
// The mixing loops and the conversion have forms for processors with AVX2, chosen when the
// program runs.
#define MIRN_MIXER_AVX2 1
#include <immintrin.h>
#endif

// ---------------------------------------------------------------------------------------------
// [SECTION] Constants and mixer state
// ---------------------------------------------------------------------------------------------

namespace {

constexpr int32_t RAMP_FRAMES_AT_RATE = MIX_RATE * 128 / 44100;
static_assert(RAMP_FRAMES == RAMP_FRAMES_AT_RATE, "the ramp lasts 128 frames at 44100 Hz");
constexpr float RAMP_RECIPROCAL = 1.0f / static_cast<float>(RAMP_FRAMES);
constexpr float INVERSE_255 = 1.0f / 255.0f;
constexpr int64_t MIN_VOICE_FREQUENCY = 100;
constexpr int64_t MAX_VOICE_FREQUENCY = 2147483647;
constexpr uint64_t EVEN_MASK = ~uint64_t(1);

struct MixerState {
    Voice voices[MIX_VOICES];
    bool wideForms = true; // the eight-frame forms, where the processor runs them
};

MixerState mixer;

} // namespace

// ---------------------------------------------------------------------------------------------
// [SECTION] Voices
// ---------------------------------------------------------------------------------------------

Voice* VoiceTable() {
    return mixer.voices;
}

void SetMixerWideForms(bool enabled) {
    mixer.wideForms = enabled;
}

void ResetVoices() {
    std::memset(mixer.voices, 0, sizeof(mixer.voices));
    for (int32_t k = 0; k < MIX_VOICES; ++k) {
        mixer.voices[k].index = k;
        mixer.voices[k].stepInteger = 1;
    }
}

// ---------------------------------------------------------------------------------------------
// [SECTION] Voice setters: trigger with the twin hand-over, volume, panning, frequency, restart
// ---------------------------------------------------------------------------------------------

namespace {

void SetVoiceTargets(Voice* voice) {
    // Module panning runs from 0, hard left, to 255, hard right, as trackers store and play it:
    // the left side takes 255 - panning shares of the volume, the right side panning shares.
    // (Deliberately so: the other way round every module would play mirrored.)
    voice->targetLeft = (255 - voice->panning) * voice->volume / 255;
    voice->targetRight = voice->volume * voice->panning / 255;
}

} // namespace

Voice* TriggerVoice(Voice* voice, const InstrumentSample* sample) {
    if (voice == nullptr) {
        return nullptr;
    }
    if (voice->sample != nullptr) {
        // The old note goes on in this voice and fades to silence over one ramp; the twin
        // (k <-> k + 32) takes over with a copy of its state.
        const int32_t twinIndex = voice->index < 32 ? voice->index + 32 : voice->index - 32;
        Voice* twin = &mixer.voices[twinIndex];
        *twin = *voice;
        twin->index = twinIndex;
        voice->volume = 0;
        voice->targetLeft = 0;
        voice->targetRight = 0;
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
    return voice;
}

void SetVoiceVolume(Voice* voice, int32_t volume) {
    if (voice == nullptr) {
        return;
    }
    voice->volume = volume;
    SetVoiceTargets(voice);
}

void SetVoicePanning(Voice* voice, int32_t panning) {
    if (voice == nullptr) {
        return;
    }
    voice->panning = panning < 0 ? 0 : panning > 255 ? 255 : panning;
    SetVoiceTargets(voice);
}

void SetVoiceFrequency(Voice* voice, int64_t frequency) {
    if (voice == nullptr) {
        return;
    }
    if (frequency < MIN_VOICE_FREQUENCY) {
        frequency = MIN_VOICE_FREQUENCY;
    } else if (frequency > MAX_VOICE_FREQUENCY) {
        frequency = MAX_VOICE_FREQUENCY;
    }
    const uint64_t hertz = static_cast<uint64_t>(frequency);
    voice->stepInteger = static_cast<uint32_t>(hertz / MIX_RATE);
    voice->stepFraction = static_cast<uint32_t>(((hertz % MIX_RATE) << 32) / MIX_RATE);
}

void SetVoiceStartOffset(Voice* voice, uint32_t offset) {
    if (voice != nullptr) {
        voice->startOffset = offset;
    }
}

void RestartVoice(Voice* voice) {
    if (voice != nullptr) {
        voice->position = 0;
        voice->fraction = 0;
        voice->startOffset = 0;
    }
}

// ---------------------------------------------------------------------------------------------
// [SECTION] Mixing loops, two frames at a time: fixed gains, forward loops, ramps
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
uint64_t MixFixedPairs(float* out, int32_t frames, const int16_t* data, uint64_t q, uint64_t delta,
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

// One step forward inside a forward loop: a position that reaches the loop end goes back by the
// loop length (the caller's step is shorter than the loop, so once is enough).
inline uint64_t WrapForward(uint64_t q, uint64_t loopEndUnits, uint64_t loopUnits) {
    return q >= loopEndUnits ? q - loopUnits : q;
}

// Fixed gains across the passes of a forward loop: a pass of the loop end is only a change of
// position, so the frames wrap as they go instead of stopping at the loop end, landing where
// the chunk-by-chunk mix does. q starts inside the loop; the step is shorter than the loop.
uint64_t MixFixedLooped(float* out, int32_t frames, const int16_t* data, uint64_t q, uint64_t delta,
                        float gainLeft, float gainRight, uint64_t loopEndUnits,
                        uint64_t loopUnits) {
    for (int32_t frame = 0; frame < frames; ++frame) {
        const float s = Interpolate(data, q);
        q = WrapForward(q + delta, loopEndUnits, loopUnits);
        out[0] += s * gainLeft;
        out[1] += s * gainRight;
        out += 2;
    }
    return q;
}

// ---------------------------------------------------------------------------------------------
// [SECTION] Mixing loops, eight frames at a time (processors with AVX2)
// ---------------------------------------------------------------------------------------------

#if defined(MIRN_MIXER_AVX2)
// The eight-frame forms, on processors with AVX2. Every lane does what Interpolate does, in the
// same order and with no fused multiply-add (the target does not enable it), so the results are
// bit for bit the scalar ones.

// The 32.32 positions of eight frames, split into 32-bit lanes: the entry indices and the
// fractions. Adding a 64-bit step to the split form, with the carry out of the fraction, is the
// same addition as on the 64-bit position.
struct EightPositions {
    __m256i index;
    __m256i fraction;
};

[[gnu::target("avx2")]] inline EightPositions StartEightPositions(uint64_t q, uint64_t delta) {
    alignas(32) uint32_t indices[8];
    alignas(32) uint32_t fractions[8];
    for (int32_t k = 0; k < 8; ++k) {
        const uint64_t position = q + uint64_t(k) * delta;
        indices[k] = static_cast<uint32_t>(position >> 32);
        fractions[k] = static_cast<uint32_t>(position);
    }
    return {_mm256_load_si256(reinterpret_cast<const __m256i*>(indices)),
            _mm256_load_si256(reinterpret_cast<const __m256i*>(fractions))};
}

// Moves every lane on by the 64-bit advance.
[[gnu::target("avx2")]] inline void AdvanceEightPositions(EightPositions& positions,
                                                          uint64_t advance) {
    const __m256i fractionStep = _mm256_set1_epi32(static_cast<int32_t>(advance));
    const __m256i indexStep = _mm256_set1_epi32(static_cast<int32_t>(advance >> 32));
    const __m256i fraction = _mm256_add_epi32(positions.fraction, fractionStep);
    // The carry: the new fraction is below the step, compared as unsigned numbers.
    const __m256i sign = _mm256_set1_epi32(INT32_MIN);
    const __m256i carry =
        _mm256_cmpgt_epi32(_mm256_xor_si256(fractionStep, sign), _mm256_xor_si256(fraction, sign));
    positions.index = _mm256_sub_epi32(_mm256_add_epi32(positions.index, indexStep), carry);
    positions.fraction = fraction;
}

// Each position at or past the loop end goes back by the loop length (entries, below 2^31).
[[gnu::target("avx2")]] inline void WrapEightPositions(EightPositions& positions,
                                                       __m256i lastInLoop, __m256i loopLength) {
    const __m256i past = _mm256_cmpgt_epi32(positions.index, lastInLoop);
    positions.index = _mm256_sub_epi32(positions.index, _mm256_and_si256(past, loopLength));
}

// The interpolated values at eight positions. When the eight entries lie within eight of the
// first (a step below about one entry, no wrap among them), the entries and their successors
// come from two short loads at the first index and are picked per lane; otherwise the entry
// pairs are fetched one by one (a gather instruction is slower on the processors this runs on).
// Both reads stay inside the data: every position lies before the loop end or the sample end,
// and the data hold eight entries past that.
[[gnu::target("avx2")]] inline __m256 ValuesAt(const int16_t* data,
                                               const EightPositions& positions) {
    const uint32_t first = static_cast<uint32_t>(_mm256_cvtsi256_si32(positions.index));
    const __m256i offsets = _mm256_sub_epi32(positions.index, _mm256_set1_epi32(int32_t(first)));
    __m256i entries;
    __m256i successors;
    // Every offset 0..7: no bit above the lowest three (a negative offset has them all).
    if (_mm256_testz_si256(offsets, _mm256_set1_epi32(~7))) {
        const __m256i near =
            _mm256_cvtepi16_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(data + first)));
        const __m256i nearNext = _mm256_cvtepi16_epi32(
            _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + first + 1)));
        entries = _mm256_permutevar8x32_epi32(near, offsets);
        successors = _mm256_permutevar8x32_epi32(nearNext, offsets);
    } else {
        alignas(32) uint32_t indices[8];
        _mm256_store_si256(reinterpret_cast<__m256i*>(indices), positions.index);
        // The entry at each position and the one after it, as one 32-bit pair (d1 high).
        int32_t pairs[8];
        for (int32_t k = 0; k < 8; ++k) {
            std::memcpy(&pairs[k], data + indices[k], sizeof(pairs[k]));
        }
        const __m256i pairVector = _mm256_setr_epi32(pairs[0], pairs[1], pairs[2], pairs[3],
                                                     pairs[4], pairs[5], pairs[6], pairs[7]);
        entries = _mm256_srai_epi32(_mm256_slli_epi32(pairVector, 16), 16);
        successors = _mm256_srai_epi32(pairVector, 16);
    }
    const __m256 d0 = _mm256_cvtepi32_ps(entries);
    const __m256 d1 = _mm256_cvtepi32_ps(successors);
    const __m256 weights = _mm256_mul_ps(
        _mm256_cvtepi32_ps(_mm256_srli_epi32(positions.fraction, 1)), _mm256_set1_ps(0x1p-31f));
    return _mm256_add_ps(d0, _mm256_mul_ps(weights, _mm256_sub_ps(d1, d0)));
}

// The 64-bit position of lane 0.
[[gnu::target("avx2")]] inline uint64_t FirstPosition(const EightPositions& positions) {
    const uint32_t index = static_cast<uint32_t>(_mm256_cvtsi256_si32(positions.index));
    const uint32_t fraction = static_cast<uint32_t>(_mm256_cvtsi256_si32(positions.fraction));
    return PackPosition(index, fraction);
}

// Each of eight values twice (left, right): frames 0..3 in framesFirst, 4..7 in framesSecond.
[[gnu::target("avx2")]] inline void SpreadToStereo(__m256 values, __m256& framesFirst,
                                                   __m256& framesSecond) {
    framesFirst = _mm256_permutevar8x32_ps(values, _mm256_setr_epi32(0, 0, 1, 1, 2, 2, 3, 3));
    framesSecond = _mm256_permutevar8x32_ps(values, _mm256_setr_epi32(4, 4, 5, 5, 6, 6, 7, 7));
}

// Adds eight values times the gains (left, right per frame; frames 0..3 in gainsFirst, 4..7 in
// gainsSecond) into eight interleaved stereo frames.
[[gnu::target("avx2")]] inline void AddEightFrames(float* out, __m256 values, __m256 gainsFirst,
                                                   __m256 gainsSecond) {
    __m256 framesFirst;
    __m256 framesSecond;
    SpreadToStereo(values, framesFirst, framesSecond);
    _mm256_storeu_ps(out,
                     _mm256_add_ps(_mm256_loadu_ps(out), _mm256_mul_ps(framesFirst, gainsFirst)));
    _mm256_storeu_ps(
        out + 8, _mm256_add_ps(_mm256_loadu_ps(out + 8), _mm256_mul_ps(framesSecond, gainsSecond)));
}

// AddEightFrames for the first count (1..7) frames only, reading and writing nothing past them.
[[gnu::target("avx2")]] inline void AddSomeFrames(float* out, int32_t count, __m256 values,
                                                  __m256 gains) {
    __m256 framesFirst;
    __m256 framesSecond;
    SpreadToStereo(values, framesFirst, framesSecond);
    const __m256i lane = _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7);
    const __m256i floats = _mm256_set1_epi32(2 * count);
    const __m256i maskFirst = _mm256_cmpgt_epi32(floats, lane);
    const __m256i maskSecond =
        _mm256_cmpgt_epi32(floats, _mm256_add_epi32(lane, _mm256_set1_epi32(8)));
    _mm256_maskstore_ps(
        out, maskFirst,
        _mm256_add_ps(_mm256_maskload_ps(out, maskFirst), _mm256_mul_ps(framesFirst, gains)));
    _mm256_maskstore_ps(
        out + 8, maskSecond,
        _mm256_add_ps(_mm256_maskload_ps(out + 8, maskSecond), _mm256_mul_ps(framesSecond, gains)));
}

// The 64-bit position of lane k (0..7).
[[gnu::target("avx2")]] inline uint64_t PositionOf(const EightPositions& positions, int32_t k) {
    alignas(32) uint32_t indices[8];
    alignas(32) uint32_t fractions[8];
    _mm256_store_si256(reinterpret_cast<__m256i*>(indices), positions.index);
    _mm256_store_si256(reinterpret_cast<__m256i*>(fractions), positions.fraction);
    return PackPosition(indices[k], fractions[k]);
}

[[gnu::target("avx2")]] inline __m256 StereoGains(float gainLeft, float gainRight) {
    return _mm256_setr_ps(gainLeft, gainRight, gainLeft, gainRight, gainLeft, gainRight, gainLeft,
                          gainRight);
}

// MixFixedPairs eight frames at a time; the last frames (fewer than eight) go through it.
[[gnu::target("avx2")]] uint64_t MixFixedEights(float* out, int32_t frames, const int16_t* data,
                                                uint64_t q, uint64_t delta, float gainLeft,
                                                float gainRight) {
    const __m256 gains = StereoGains(gainLeft, gainRight);
    EightPositions positions = StartEightPositions(q, delta);
    int32_t frame = 0;
    for (; frame + 8 <= frames; frame += 8) {
        AddEightFrames(out, ValuesAt(data, positions), gains, gains);
        AdvanceEightPositions(positions, 8 * delta);
        out += 16;
    }
    q += uint64_t(frame) * delta;
    return MixFixedPairs(out, frames - frame, data, q, delta, gainLeft, gainRight);
}

// MixFixedLooped eight frames at a time, when eight steps are shorter than the loop: each lane
// then wraps at most once per eight frames and lands where the frame-by-frame wrap does (the one
// position inside the loop the steps lead to). Otherwise MixFixedLooped itself.
[[gnu::target("avx2")]] uint64_t
MixFixedLoopedEights(float* out, int32_t frames, const int16_t* data, uint64_t q, uint64_t delta,
                     float gainLeft, float gainRight, uint64_t loopEndUnits, uint64_t loopUnits) {
    if (8 * delta >= loopUnits) {
        return MixFixedLooped(out, frames, data, q, delta, gainLeft, gainRight, loopEndUnits,
                              loopUnits);
    }
    const __m256 gains = StereoGains(gainLeft, gainRight);
    // The loop end and length in whole entries (the loop's units have no fraction); indices are
    // below 2^31, so the signed comparison serves.
    const __m256i lastInLoop = _mm256_set1_epi32(static_cast<int32_t>((loopEndUnits >> 32) - 1));
    const __m256i loopLength = _mm256_set1_epi32(static_cast<int32_t>(loopUnits >> 32));
    EightPositions positions = StartEightPositions(q, delta);
    WrapEightPositions(positions, lastInLoop, loopLength);
    int32_t frame = 0;
    for (; frame + 8 <= frames; frame += 8) {
        AddEightFrames(out, ValuesAt(data, positions), gains, gains);
        AdvanceEightPositions(positions, 8 * delta);
        WrapEightPositions(positions, lastInLoop, loopLength);
        out += 16;
    }
    const int32_t rest = frames - frame;
    if (rest == 0) {
        return FirstPosition(positions);
    }
    // The last frames (fewer than eight) as a whole group too: every lane's position lies inside
    // the loop, so all eight reads are safe, and only the frames asked for are written. The
    // position after them is the one of the first frame not written.
    AddSomeFrames(out, rest, ValuesAt(data, positions), gains);
    return PositionOf(positions, rest);
}

// MixRamped eight frames at a time. The gains still move frame by frame, left and right side by
// side in one register, so each frame sees the gain the one-frame loop gives it; the last frames
// (fewer than eight) go through that loop.
[[gnu::target("avx2")]] uint64_t MixRampedEights(float* out, int32_t frames, const int16_t* data,
                                                 uint64_t q, uint64_t delta, float& gainLeft,
                                                 float& gainRight, float deltaLeft,
                                                 float deltaRight) {
    __m128 gain = _mm_setr_ps(gainLeft, gainRight, 0.0f, 0.0f);
    const __m128 step = _mm_setr_ps(deltaLeft, deltaRight, 0.0f, 0.0f);
    EightPositions positions = StartEightPositions(q, delta);
    int32_t frame = 0;
    for (; frame + 8 <= frames; frame += 8) {
        __m128 perFrame[8];
        for (__m128& frameGain : perFrame) {
            frameGain = gain;
            gain = _mm_add_ps(gain, step);
        }
        const __m256 gainsFirst = _mm256_set_m128(_mm_movelh_ps(perFrame[2], perFrame[3]),
                                                  _mm_movelh_ps(perFrame[0], perFrame[1]));
        const __m256 gainsSecond = _mm256_set_m128(_mm_movelh_ps(perFrame[6], perFrame[7]),
                                                   _mm_movelh_ps(perFrame[4], perFrame[5]));
        AddEightFrames(out, ValuesAt(data, positions), gainsFirst, gainsSecond);
        AdvanceEightPositions(positions, 8 * delta);
        out += 16;
    }
    q += uint64_t(frame) * delta;
    gainLeft = _mm_cvtss_f32(gain);
    gainRight = _mm_cvtss_f32(_mm_shuffle_ps(gain, gain, _MM_SHUFFLE(1, 1, 1, 1)));
    return MixRamped(out, frames - frame, data, q, delta, gainLeft, gainRight, deltaLeft,
                     deltaRight);
}

// Whether the eight-frame forms run: the processor is asked once (__builtin_cpu_init makes the
// answer safe however early the first call comes), the tests may switch them off.
bool UseWideForms() {
    static const bool hasAvx2 = [] {
        __builtin_cpu_init();
        return __builtin_cpu_supports("avx2") != 0;
    }();
    return hasAvx2 && mixer.wideForms;
}
#endif

// Each mixing loop in the widest form the processor runs (and the tests allow); all forms give
// the same floats.
uint64_t MixFixedWidest(float* out, int32_t frames, const int16_t* data, uint64_t q, uint64_t delta,
                        float gainLeft, float gainRight) {
#if defined(MIRN_MIXER_AVX2)
    if (UseWideForms() && frames >= 8) {
        return MixFixedEights(out, frames, data, q, delta, gainLeft, gainRight);
    }
#endif
    return MixFixedPairs(out, frames, data, q, delta, gainLeft, gainRight);
}

uint64_t MixFixedLoopedWidest(float* out, int32_t frames, const int16_t* data, uint64_t q,
                              uint64_t delta, float gainLeft, float gainRight,
                              uint64_t loopEndUnits, uint64_t loopUnits) {
#if defined(MIRN_MIXER_AVX2)
    if (UseWideForms() && frames >= 1) {
        return MixFixedLoopedEights(out, frames, data, q, delta, gainLeft, gainRight, loopEndUnits,
                                    loopUnits);
    }
#endif
    return MixFixedLooped(out, frames, data, q, delta, gainLeft, gainRight, loopEndUnits,
                          loopUnits);
}

uint64_t MixRampedWidest(float* out, int32_t frames, const int16_t* data, uint64_t q,
                         uint64_t delta, float& gainLeft, float& gainRight, float deltaLeft,
                         float deltaRight) {
#if defined(MIRN_MIXER_AVX2)
    if (UseWideForms() && frames >= 8) {
        return MixRampedEights(out, frames, data, q, delta, gainLeft, gainRight, deltaLeft,
                               deltaRight);
    }
#endif
    return MixRamped(out, frames, data, q, delta, gainLeft, gainRight, deltaLeft, deltaRight);
}

// ---------------------------------------------------------------------------------------------
// [SECTION] MixVoices: chunks to the next loop boundary, volume ramps, the loop rules
// ---------------------------------------------------------------------------------------------

// The nearest integer, halves away from zero, as std::lround gives it: for a value at or above 0
// (nearly every gain) the double sum is exact, so its floor (the truncation) is the answer
// without a call.
inline int32_t RoundGain(float value) {
    if (value >= 0.0f && value < 2147483647.0f) {
        return static_cast<int32_t>(double(value) + 0.5); // truncation is the floor here
    }
    return static_cast<int32_t>(std::lround(value));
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

// The frames a position distance units short of a boundary takes to reach or pass it at step
// units a frame, when that is at most limit frames; -1 when it is more (or the step is 0). The
// quotient is then small, so a double estimate corrected by exact products gives the exact
// ceiling without a 64-bit division, which would cost more than the few frames of a short
// loop's chunk.
inline int64_t FramesToReach(uint64_t distance, uint64_t step, int32_t limit) {
    if (step == 0 || distance > uint64_t(limit) * step) {
        return -1;
    }
    uint64_t frames = static_cast<uint64_t>(double(distance) / double(step));
    while (frames * step < distance) {
        ++frames;
    }
    while (frames > 0 && (frames - 1) * step >= distance) {
        --frames;
    }
    return static_cast<int64_t>(frames);
}

// A silent voice moving forward (no ramp, both targets 0) adds nothing, so its position can
// jump over all the frames at once instead of chunk by chunk, landing exactly where the chunks
// would: on a forward loop the distance past the loop end comes back by whole loop lengths, an
// unlooped voice that reaches its end stops. Handles a voice inside its loop or without one
// (advance is frames x step); false leaves any other case (past the loop end, ping-pong) to the
// chunks.
bool AdvanceSilently(Voice* voice, uint64_t& q, uint64_t advance, uint8_t loopType,
                     uint64_t loopStartUnits, uint64_t loopEndUnits, uint64_t lengthUnits) {
    if (loopType == LOOP_NONE) {
        if (q + advance >= lengthUnits) {
            voice->sample = nullptr;
            voice->position = 0;
            voice->fraction = 0;
        } else {
            q += advance;
        }
        return true;
    }
    if (loopType != LOOP_FORWARD || q < loopStartUnits || q >= loopEndUnits) {
        return false;
    }
    q += advance;
    if (q >= loopEndUnits) {
        q = loopStartUnits + (q - loopStartUnits) % (loopEndUnits - loopStartUnits);
    }
    return true;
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
        // The volume ramp: the one in progress, or a new one if the targets moved.
        int32_t rampFrames = 0;
        if (voice->rampFramesLeft > 0 && voice->targetLeft == voice->rampTargetLeft &&
            voice->targetRight == voice->rampTargetRight) {
            rampFrames = voice->rampFramesLeft;
        } else {
            rampFrames = PlanRamp(voice);
        }
        voice->rampFramesLeft = rampFrames;

        const bool forward = voice->direction == 1;
        const uint64_t effectiveStep = forward ? forwardStep : backwardStep;
        if (rampFrames == 0 && voice->targetLeft == 0 && voice->targetRight == 0 && forward &&
            AdvanceSilently(voice, q, uint64_t(framesLeft) * effectiveStep, loopType,
                            loopStartUnits, loopEndUnits, lengthUnits)) {
            if (voice->sample == nullptr) {
                return;
            }
            break;
        }

        // A forward loop at fixed gains wraps as it goes (MixFixedLooped). A ramped chunk still
        // stops at the loop end, where the gains reached are rounded into the voice.
        const uint64_t loopUnits = loopEndUnits - loopStartUnits;
        if (rampFrames == 0 && loopType == LOOP_FORWARD && forward && effectiveStep < loopUnits &&
            q >= loopStartUnits && q < loopEndUnits) {
            q = MixFixedLoopedWidest(out, framesLeft, data, q, effectiveStep,
                                     static_cast<float>(voice->targetLeft) / 255.0f,
                                     static_cast<float>(voice->targetRight) / 255.0f, loopEndUnits,
                                     loopUnits);
            break;
        }

        // The boundary ahead and the frames until the position crosses it.
        int64_t framesToBoundary = -1; // -1: not within this call (or a voice that does not move)
        if (forward) {
            const uint64_t boundary = q >= loopEndUnits ? lengthUnits : loopEndUnits;
            if (q >= boundary) {
                framesToBoundary = 0;
            } else {
                framesToBoundary = FramesToReach(boundary - q, effectiveStep, framesLeft);
            }
        } else {
            if (q <= loopStartUnits) {
                framesToBoundary = 0;
            } else {
                framesToBoundary = FramesToReach(q - loopStartUnits, effectiveStep, framesLeft);
            }
        }
        int32_t chunk = framesLeft;
        bool reachesBoundary = false;
        if (framesToBoundary >= 0 && framesToBoundary <= framesLeft) {
            chunk = static_cast<int32_t>(framesToBoundary);
            reachesBoundary = true;
        }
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
            q = MixRampedWidest(out, chunk, data, q, delta, gainLeft, gainRight,
                                voice->rampDeltaLeft, voice->rampDeltaRight);
            // Where the ramp got to.
            voice->currentLeft = RoundGain(gainLeft * 255.0f * 256.0f);
            voice->currentRight = RoundGain(gainRight * 255.0f * 256.0f);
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
            q = MixFixedWidest(out, chunk, data, q, delta,
                               static_cast<float>(voice->targetLeft) / 255.0f,
                               static_cast<float>(voice->targetRight) / 255.0f);
        }
        out += 2 * chunk;
        framesLeft -= chunk;

        // The boundary: loop, reflect or stop.
        if (reachesBoundary) {
            if (loopType == LOOP_FORWARD) {
                if (q >= loopEndUnits) {
                    // Repeated subtraction of the loop length: once is nearly always enough (a
                    // step shorter than the loop), otherwise as one remainder.
                    q -= loopUnits;
                    if (q >= loopEndUnits) {
                        q = loopStartUnits + (q - loopStartUnits) % loopUnits;
                    }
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
// [SECTION] ConvertMixToPcm16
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

#if defined(MIRN_MIXER_AVX2)
// Sixteen at a time, as the SSE2 loop below does eight: clamp, convert with the current rounding
// mode (halves to even), pack with signed saturation (which works within each 128-bit half, so
// the quarters are put back in order).
[[gnu::target("avx2")]] int32_t ConvertSixteens(int16_t* destination, const float* source,
                                                int32_t count) {
    const __m256 low = _mm256_set1_ps(-32768.0f);
    const __m256 high = _mm256_set1_ps(32767.0f);
    int32_t k = 0;
    for (; k + 16 <= count; k += 16) {
        const __m256 a = _mm256_min_ps(_mm256_max_ps(_mm256_loadu_ps(source + k), low), high);
        const __m256 b = _mm256_min_ps(_mm256_max_ps(_mm256_loadu_ps(source + k + 8), low), high);
        const __m256i packed = _mm256_packs_epi32(_mm256_cvtps_epi32(a), _mm256_cvtps_epi32(b));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(destination + k),
                            _mm256_permute4x64_epi64(packed, _MM_SHUFFLE(3, 1, 2, 0)));
    }
    return k;
}
#endif

} // namespace

void ConvertMixToPcm16(int16_t* destination, const float* source, int32_t frameCount) {
    if (destination == nullptr || source == nullptr || frameCount <= 0) {
        return;
    }
    const int32_t count = frameCount * 2;
    int32_t k = 0;
#if defined(MIRN_MIXER_AVX2)
    if (UseWideForms()) {
        k = ConvertSixteens(destination, source, count);
    }
#endif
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
