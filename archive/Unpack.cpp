#include "archive/Unpack.h"

#include "archive/Huffman.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

// Index of this file
// [SECTION] Decoder state
// [SECTION] Window output and matches
// [SECTION] Code tables
// [SECTION] Long, recent-distance and short matches
// [SECTION] Audio predictor: the reference form
// [SECTION] Audio runs: the fast form
// [SECTION] Entry decoding

namespace archive {

namespace {

// [SECTION] Decoder state

// Refill thresholds of the bit reader: before each step, before a table block and before each
// code-length symbol. Each leaves room for the most bits the following read can take.
constexpr uint32_t REFILL_STEP = 8162;
constexpr uint32_t REFILL_TABLES = 8167;
constexpr uint32_t REFILL_LENGTH_SYMBOL = 8187;

void ResetCarriedState(DecoderState& state) {
    state.currentChannel = 0;
    std::memset(&state.audio, 0, sizeof state.audio);
    std::memset(state.recentDist, 0, sizeof state.recentDist);
    state.recentDistCount = 0;
    state.prevMatchDist = 0;
    state.prevMatchLen = 0;
    std::memset(state.prevLengths, 0, sizeof state.prevLengths);
    state.writePos = 0;
    state.flushPos = 0;
}

// The window all zero again, as a non-solid entry starts with it.
void ClearWindow(DecoderState& state, uint8_t* window, bool windowIsZero) {
    if (!windowIsZero) {
        uint64_t dirty = state.dirtyWindow == window ? state.dirtyBytes : WINDOW_SIZE;
        std::memset(window, 0, static_cast<size_t>(std::min<uint64_t>(dirty, WINDOW_SIZE)));
    }
    state.dirtyWindow = window;
    state.dirtyBytes = 0;
}

void InitDecoderState(DecoderState& state, uint8_t* window, const UnpackJob& job) {
    state.input.inPos = 0;
    state.input.inBitPos = 0;
    state.input.read = job.read;
    state.input.readContext = job.readContext;
    if (!job.solid || !state.started) {
        ResetCarriedState(state);
        ClearWindow(state, window, job.windowIsZero);
        state.started = true;
    } else if (state.dirtyWindow != window) {
        // A solid entry in a window this state did not fill: whatever it holds counts as
        // written.
        state.dirtyWindow = window;
        state.dirtyBytes = WINDOW_SIZE;
    }
}

void RefillAbove(BitInput& input, uint32_t threshold) {
    if (input.inPos > threshold) {
        FillInput(input);
    }
}

// [SECTION] Window output and matches

// Appends the window bytes from flushPos up to writePos to the job's output, unless they would
// take it past the entry's size: then it appends nothing and returns false, and decoding stops
// (the entry is damaged). Either way the window counts as flushed up to writePos.
bool FlushWindow(DecoderState& state, const UnpackJob& job, const uint8_t* window,
                 uint32_t writePos) {
    bool fits = true;
    if ((job.output != nullptr || job.sink != nullptr) && job.outputSize != nullptr) {
        uint32_t count = (writePos - state.flushPos) & WINDOW_MASK;
        uint32_t first = WINDOW_SIZE - state.flushPos;
        if (first > count) {
            first = count;
        }
        if (static_cast<uint64_t>(*job.outputSize) + count > job.unpackedSize) {
            fits = false;
        } else if (job.output == nullptr) {
            // Straight from the window: nothing of the entry is held beyond it.
            fits = (first == 0 || job.sink(job.sinkContext, window + state.flushPos, first)) &&
                   (count == first || job.sink(job.sinkContext, window, count - first));
            *job.outputSize += count;
        } else {
            uint8_t* to = job.output + *job.outputSize;
            std::memcpy(to, window + state.flushPos, first);
            std::memcpy(to + first, window, count - first);
            *job.outputSize += count;
            if (job.flushed != nullptr) {
                job.flushed(job.flushedContext, *job.outputSize);
            }
        }
    }
    state.flushPos = writePos;
    return fits;
}

// A match as its symbol and bits give it: length bytes from distance back.
struct Match {
    uint32_t length;
    uint32_t distance;
};

// Copies the match to writePos, as a byte-by-byte forward copy would: a distance shorter than
// the length repeats the pattern of the last distance bytes. Away from the window's end it
// copies in blocks. Keeps the distance among the recent ones; returns the position after it.
uint32_t CopyMatch(DecoderState& state, uint8_t* window, uint32_t writePos, Match match) {
    const uint32_t length = match.length;
    const uint32_t distance = match.distance;
    state.recentDist[state.recentDistCount & 3] = distance;
    ++state.recentDistCount;
    state.prevMatchDist = distance;
    state.prevMatchLen = length;
    const uint32_t from = (writePos - distance) & WINDOW_MASK;
    const uint32_t next = (writePos + length) & WINDOW_MASK;
    if (writePos + length <= WINDOW_SIZE && from + length <= WINDOW_SIZE) {
        uint8_t* to = window + writePos;
        const uint8_t* source = window + from;
        if (distance >= length || from > writePos) {
            // Apart, or the source ahead of the copy (a distance close to the window's size):
            // a forward byte copy gives what memmove gives.
            std::memmove(to, source, length);
        } else if (distance == 1) {
            std::memset(to, *source, length);
        } else if (distance == 0) {
            // Each byte copied onto itself (only a damaged stream asks for it): nothing changes.
        } else {
            // The part written so far is a whole number of patterns: copying it again from the
            // source's start doubles it each time.
            uint32_t done = 0;
            while (done < length) {
                uint32_t step = std::min(length - done, distance + done);
                std::memcpy(to + done, source, step);
                done += step;
            }
        }
        return next;
    }
    uint32_t at = writePos;
    for (uint32_t i = 0; i < length; ++i) {
        window[at] = window[(at - distance) & WINDOW_MASK];
        at = (at + 1) & WINDOW_MASK;
    }
    return next;
}

// [SECTION] Code tables

void ReadCodeTables(DecoderState& state) {
    BitInput& input = state.input;
    RefillAbove(input, REFILL_TABLES);
    uint32_t header = PeekBits(input);
    state.audioMode = (header & 0x8000) != 0;
    if ((header & 0x4000) == 0) {
        std::memset(state.prevLengths, 0, sizeof state.prevLengths);
    }
    SkipBits(input, 2);
    uint32_t tableSize = LZ_TABLE_SIZE;
    if (state.audioMode) {
        state.audioChannelCount = ((header >> 12) & 3) + 1;
        if (state.currentChannel >= state.audioChannelCount) {
            state.currentChannel = 0;
        }
        SkipBits(input, 2);
        tableSize = AUDIO_CODE_SIZE * state.audioChannelCount;
    }
    uint8_t lengthLengths[LEN_CODE_SIZE];
    for (uint32_t i = 0; i < LEN_CODE_SIZE; ++i) {
        lengthLengths[i] = static_cast<uint8_t>(ReadBits(input, 4));
    }
    BuildDecodeTable(lengthLengths, state.lenCode, LEN_CODE_SIZE);

    uint8_t table[PREV_LENGTHS_SIZE] = {};
    for (uint32_t i = 0; i < tableSize;) {
        RefillAbove(input, REFILL_LENGTH_SYMBOL);
        uint32_t symbol = DecodeSymbol(input, state.lenCode);
        if (symbol < 16) {
            // 0 to 15: a length, as a difference against the kept one.
            table[i] = static_cast<uint8_t>((symbol + state.prevLengths[i]) & 15);
            ++i;
        } else if (symbol == 16) {
            // 16: the length just written, 3 to 6 more times. A run as the very first length
            // has no previous one: it copies a zero.
            uint32_t count = ReadBits(input, 2) + 3;
            uint8_t previous = i > 0 ? table[i - 1] : 0;
            for (; count > 0 && i < tableSize; --count, ++i) {
                table[i] = previous;
            }
        } else {
            // 17: 3 to 10 zeros; 18: 11 to 138 zeros.
            uint32_t count = symbol == 17 ? ReadBits(input, 3) + 3 : ReadBits(input, 7) + 11;
            for (; count > 0 && i < tableSize; --count, ++i) {
                table[i] = 0;
            }
        }
    }
    if (state.audioMode) {
        for (uint32_t channel = 0; channel < state.audioChannelCount; ++channel) {
            BuildDecodeTable(table + channel * AUDIO_CODE_SIZE, state.audioCode[channel],
                             AUDIO_CODE_SIZE);
        }
    } else {
        BuildDecodeTable(table, state.mainCode, MAIN_CODE_SIZE);
        BuildDecodeTable(table + MAIN_CODE_SIZE, state.distCode, DIST_CODE_SIZE);
        BuildDecodeTable(table + MAIN_CODE_SIZE + DIST_CODE_SIZE, state.repLenCode,
                         REP_LEN_CODE_SIZE);
    }
    // Only the new set's own entries replace the kept lengths: those beyond its size keep the
    // values an earlier, larger set left there (a 2-channel audio set or an LZ set after a
    // 4-channel one), and a later difference-coded larger set is added to them.
    std::memcpy(state.prevLengths, table, tableSize);
}

// A table change a solid archive places right at the end of an entry, for the next entry.
void ReadTrailingTables(DecoderState& state) {
    BitInput& input = state.input;
    if (input.inFill < input.inPos + 5) {
        return;
    }
    if (state.audioMode) {
        if (DecodeSymbol(input, state.audioCode[state.currentChannel]) == AUDIO_SYMBOL_NEW_TABLES) {
            ReadCodeTables(state);
        }
    } else if (DecodeSymbol(input, state.mainCode) == SYMBOL_NEW_TABLES) {
        ReadCodeTables(state);
    }
}

// [SECTION] Long, recent-distance and short matches

// 270 to 297: the length slot, its extra bits, then a distance slot and its extra bits. Far
// distances carry longer minimum lengths: one more byte from 0x2000 on, another from 0x40000.
Match ReadLongMatch(DecoderState& state, uint32_t symbol) {
    BitInput& input = state.input;
    uint32_t slot = symbol - SYMBOL_LONG_FIRST;
    uint32_t length = LENGTH_BASE[slot] + 3u;
    if (LENGTH_EXTRA_BITS[slot] != 0) {
        length += ReadBits(input, LENGTH_EXTRA_BITS[slot]);
    }
    uint32_t distSlot = DecodeSymbol(input, state.distCode);
    uint32_t distance = DISTANCE_BASE[distSlot] + 1;
    if (DISTANCE_EXTRA_BITS[distSlot] != 0) {
        distance += ReadBits(input, DISTANCE_EXTRA_BITS[distSlot]);
    }
    if (distance >= 0x2000) {
        ++length;
        if (distance >= 0x40000) {
            ++length;
        }
    }
    return {length, distance};
}

// 257 to 260: the 1st to 4th most recent distance with a repeat-length slot; one more byte from
// distance 0x101 on, from 0x2000 on and from 0x40000 on.
Match ReadRecentMatch(DecoderState& state, uint32_t symbol) {
    BitInput& input = state.input;
    uint32_t back = symbol - SYMBOL_RECENT_FIRST + 1;
    uint32_t distance = state.recentDist[(state.recentDistCount - back) & 3];
    uint32_t slot = DecodeSymbol(input, state.repLenCode);
    uint32_t length = LENGTH_BASE[slot] + 2u;
    if (LENGTH_EXTRA_BITS[slot] != 0) {
        length += ReadBits(input, LENGTH_EXTRA_BITS[slot]);
    }
    if (distance >= 0x101) {
        ++length;
        if (distance >= 0x2000) {
            ++length;
            if (distance >= 0x40000) {
                ++length;
            }
        }
    }
    return {length, distance};
}

// 261 to 268: two bytes from a short distance of slot 0 to 7.
Match ReadShortMatch(DecoderState& state, uint32_t symbol) {
    uint32_t slot = symbol - SYMBOL_SHORT_FIRST;
    uint32_t distance =
        SHORT_DISTANCE_BASE[slot] + 1u + ReadBits(state.input, SHORT_DISTANCE_EXTRA_BITS[slot]);
    return {2, distance};
}

// [SECTION] Audio predictor: the reference form

// The estimate of a channel's next byte from its weights and previous value and the deltas it
// is weighed against: the reference step and PredictAudioByte take it from here; the fast step
// (RunAudioStep) sums the same terms with the weights combined.
inline int32_t Prediction(const Predictor& v, int32_t e1, int32_t e2, int32_t e3, int32_t e4,
                          int32_t shared) {
    int32_t p = 8 * v.prevValue + v.w1 * e1 + v.w2 * e2 + v.w3 * e3 + v.w4 * e4 + v.w5 * shared;
    return (p >> 3) & 0xFF;
}

// The index of the smallest of the eleven error sums (ties keep the lower index), the sums
// zeroed for the next 32 bytes.
inline int SmallestErrorSum(uint32_t errSum[11]) {
    int best = 0;
    for (int i = 1; i < 11; ++i) {
        if (errSum[i] < errSum[best]) {
            best = i;
        }
    }
    std::memset(errSum, 0, 11 * sizeof errSum[0]);
    return best;
}

// The weight the smallest sum points at moves one step: odd indices lower it (not below -17),
// even ones raise it (not above 16); index 0 changes nothing. A switch rather than a table of
// pointers, so that weights held in locals stay there.
template <typename P> inline void MoveWeight(P& v, int best) {
    if (best == 0) {
        return;
    }
    const bool lower = (best & 1) != 0;
    auto move = [lower](int32_t& weight) {
        if (lower) {
            if (weight >= -16) {
                --weight;
            }
        } else if (weight < 16) {
            ++weight;
        }
    };
    switch ((best - 1) / 2) {
    case 0:
        move(v.w1);
        break;
    case 1:
        move(v.w2);
        break;
    case 2:
        move(v.w3);
        break;
    case 3:
        move(v.w4);
        break;
    default:
        move(v.w5);
        break;
    }
}

// One audio byte on the Predictor record: the deltas shift, the prediction less the symbol is
// the value, the eleven error sums take in the symbol's error against each delta, and every
// 32nd byte of the channel the weights adapt. The reference form of the step; RunAudioSteps is
// the fast form and must give the same bytes and states.
uint8_t DecodeAudioStep(Predictor& v, int32_t& sharedDelta, uint32_t symbol) {
    const int32_t shared = sharedDelta;
    ++v.count;
    v.e4 = v.e3;
    v.e3 = v.e2;
    v.e2 = v.prevDelta - v.e1;
    v.e1 = v.prevDelta;
    const int32_t value =
        Prediction(v, v.e1, v.e2, v.e3, v.e4, shared) - static_cast<int32_t>(symbol);
    const int32_t d = static_cast<int8_t>(static_cast<uint8_t>(symbol)) * 8;
    const int32_t deltas[5] = {v.e1, v.e2, v.e3, v.e4, shared};
    v.errSum[0] += static_cast<uint32_t>(std::abs(d));
    for (int k = 0; k < 5; ++k) {
        v.errSum[1 + 2 * k] += static_cast<uint32_t>(std::abs(d - deltas[k]));
        v.errSum[2 + 2 * k] += static_cast<uint32_t>(std::abs(d + deltas[k]));
    }
    v.prevDelta = static_cast<int8_t>(static_cast<uint8_t>(value - v.prevValue));
    sharedDelta = v.prevDelta;
    v.prevValue = value;
    if ((v.count & 31) == 0) {
        MoveWeight(v, SmallestErrorSum(v.errSum));
    }
    return static_cast<uint8_t>(value);
}

// [SECTION] Audio runs: the fast form

// A run keeps each channel's predictor in a record of its own and adds its error sums only when
// the weights adapt (every 32nd byte of the channel) or the run ends: each byte records, at its
// place in the channel's cycle of 32, its symbol (the scaled error d is it as a signed byte,
// times 8), the shared delta it was weighed against and the delta it produced. The four deltas a
// byte is weighed against are differences of the deltas its channel produced before it, so those
// are all a byte needs to record. The sums are exact integers: adding them later gives what adding
// them at once gives.

// Places of the history kept before a cycle's first byte: the deltas of the channel's last four
// bytes before it.
constexpr uint32_t HISTORY = 4;

// One channel as a run holds it. Every recorded value fits 16 bits: d lies within -1,024 to
// 1,016, the deltas within -128 to 127 (their differences within -255 to 255).
struct RunChannel {
    int32_t weight[6];     ///< w1 to w5 at 1 to 5; at 0 a spare slot, the one sum 0 moves
    int16_t combined[4];   ///< the weights of the deltas produced four to one bytes before:
                           ///< -w4, w4 - w3, w3 - w2, w1 + w2 (the order the deltas lie in)
    uint32_t sharedWeight; ///< w5 x 2^21 (see RunAudioStepAt)
    int32_t prevValue;
    uint32_t count;
    uint32_t countAtStart; ///< count when the run took the channel: unchanged, nothing to give back
    uint32_t firstRecorded; ///< the first place of the cycle not yet in errSum
    uint32_t errSum[11];
    int16_t produced[HISTORY + 32]; ///< place i's produced delta at HISTORY + i, after the history
    int16_t shared[32];
    uint8_t symbol[32]; ///< the prediction error as coded: d is it taken as a signed byte, x 8
};

using Shorts = int16_t __attribute__((vector_size(16)));
using UnsignedShorts = uint16_t __attribute__((vector_size(16)));

Shorts LoadShorts(const int16_t* from) {
    Shorts value;
    std::memcpy(&value, from, sizeof value);
    return value;
}

UnsignedShorts AbsoluteShorts(Shorts x) {
    Shorts negated = -x;
    return reinterpret_cast<UnsignedShorts>(x > negated ? x : negated);
}

// Lane i of the result is the sum of the eight lanes of rows[i]: pairs of rows interleaved and
// added, by 16, 32 and 64 bits. The sums wrap modulo 2^16, which no sum here reaches.
UnsignedShorts SumsOfRows(const UnsignedShorts rows[8]) {
    UnsignedShorts pairs[4];
    for (int k = 0; k < 4; ++k) {
        pairs[k] =
            __builtin_shufflevector(rows[2 * k], rows[2 * k + 1], 0, 8, 1, 9, 2, 10, 3, 11) +
            __builtin_shufflevector(rows[2 * k], rows[2 * k + 1], 4, 12, 5, 13, 6, 14, 7, 15);
    }
    UnsignedShorts quads[2];
    for (int k = 0; k < 2; ++k) {
        quads[k] =
            __builtin_shufflevector(pairs[2 * k], pairs[2 * k + 1], 0, 1, 8, 9, 2, 3, 10, 11) +
            __builtin_shufflevector(pairs[2 * k], pairs[2 * k + 1], 4, 5, 12, 13, 6, 7, 14, 15);
    }
    return __builtin_shufflevector(quads[0], quads[1], 0, 1, 2, 3, 8, 9, 10, 11) +
           __builtin_shufflevector(quads[0], quads[1], 4, 5, 6, 7, 12, 13, 14, 15);
}

// The scaled errors d of eight places: the symbols as signed bytes, times 8.
Shorts ScaledErrors(const uint8_t* symbols) {
    using Bytes = int8_t __attribute__((vector_size(8)));
    Bytes bytes;
    std::memcpy(&bytes, symbols, sizeof bytes);
    return __builtin_convertvector(bytes, Shorts) * static_cast<int16_t>(8);
}

// Adds the places firstRecorded to end (at most 32) to the eleven sums, eight a lane; Masked
// leaves out the places outside (a cycle the run took over or gives back part of). No lane
// passes 4 x 1,279 and no sum 32 x 1,279, so 16 bits hold every partial sum.
template <bool Masked> void AddSums(RunChannel& v, uint32_t first, uint32_t end) {
    const Shorts lane = {0, 1, 2, 3, 4, 5, 6, 7};
    const int16_t low = static_cast<int16_t>(first);
    const int16_t high = static_cast<int16_t>(end);
    UnsignedShorts sums[16] = {};
    for (int part = 0; part < 4; ++part) {
        const int16_t* produced = v.produced + 8 * part;
        const Shorts place = lane + static_cast<int16_t>(8 * part);
        const UnsignedShorts mask =
            Masked ? reinterpret_cast<UnsignedShorts>((place >= low) & (place < high))
                   : ~UnsignedShorts{};
        const Shorts d = ScaledErrors(v.symbol + 8 * part);
        // The deltas of the four bytes before each place, latest first.
        const Shorts p1 = LoadShorts(produced + HISTORY - 1);
        const Shorts p2 = LoadShorts(produced + HISTORY - 2);
        const Shorts p3 = LoadShorts(produced + HISTORY - 3);
        const Shorts p4 = LoadShorts(produced + HISTORY - 4);
        const Shorts deltas[5] = {p1, p1 - p2, p2 - p3, p3 - p4, LoadShorts(v.shared + 8 * part)};
        sums[0] += AbsoluteShorts(d) & mask;
        for (int k = 0; k < 5; ++k) {
            sums[1 + 2 * k] += AbsoluteShorts(d - deltas[k]) & mask;
            sums[2 + 2 * k] += AbsoluteShorts(d + deltas[k]) & mask;
        }
    }
    UnsignedShorts first8 = SumsOfRows(sums);
    UnsignedShorts last3 = SumsOfRows(sums + 8);
    for (int i = 0; i < 8; ++i) {
        v.errSum[i] += first8[i];
    }
    for (int i = 0; i < 3; ++i) {
        v.errSum[8 + i] += last3[i];
    }
}

// Adds the places from firstRecorded to end (at most 32) to the sums.
void AddRecordedSums(RunChannel& v, uint32_t end) {
    const uint32_t first = v.firstRecorded;
    if (first >= end) {
        return;
    }
    if (first == 0 && end == 32) {
        AddSums<false>(v, first, end);
    } else {
        AddSums<true>(v, first, end);
    }
    v.firstRecorded = end & 31;
}

// The weights as a step applies them: e1 to e4 are p1, p1 - p2, p2 - p3 and p3 - p4 of the last
// four produced deltas, so w1 e1 + w2 e2 + w3 e3 + w4 e4 is (w1 + w2) p1 + (w3 - w2) p2 +
// (w4 - w3) p3 - w4 p4.
void CombineWeights(RunChannel& v) {
    v.combined[0] = static_cast<int16_t>(-v.weight[4]);
    v.combined[1] = static_cast<int16_t>(v.weight[4] - v.weight[3]);
    v.combined[2] = static_cast<int16_t>(v.weight[3] - v.weight[2]);
    v.combined[3] = static_cast<int16_t>(v.weight[1] + v.weight[2]);
    v.sharedWeight = static_cast<uint32_t>(v.weight[5]) << 21;
}

// The weights adapt as MoveWeight and SmallestErrorSum have them, without a branch on the sums:
// the smallest is kept by selection, and the weight it points at moves through its index.
void AdaptRunWeights(RunChannel& v) {
    AddRecordedSums(v, 32);
    // Each sum with its index below it: the smallest key is the smallest sum, at the lowest
    // index among equal ones. A tree of minimums, which compile to selections.
    auto key = [&v](uint32_t i) { return static_cast<uint64_t>(v.errSum[i]) << 4 | i; };
    const uint64_t low = std::min(std::min(std::min(key(0), key(1)), std::min(key(2), key(3))),
                                  std::min(std::min(key(4), key(5)), std::min(key(6), key(7))));
    const uint64_t high = std::min(std::min(key(8), key(9)), key(10));
    const uint32_t best = static_cast<uint32_t>(std::min(low, high) & 15);
    std::memset(v.errSum, 0, sizeof v.errSum);
    // Odd indices lower their weight (not below -17), even ones raise it (not above 16); index 0
    // moves the spare slot, which nothing reads.
    const uint32_t k = (best + 1) / 2;
    const int32_t weight = v.weight[k];
    const int32_t lower = static_cast<int32_t>(best & 1);
    const int32_t down = lower & static_cast<int32_t>(weight >= -16);
    const int32_t up = (lower ^ 1) & static_cast<int32_t>(weight < 16);
    v.weight[k] = weight + up - down;
    CombineWeights(v);
    // The next cycle's history: the deltas of this cycle's last four bytes.
    std::memcpy(v.produced, v.produced + 32, HISTORY * sizeof v.produced[0]);
}

// The sum of the four history values times their weights, both in memory order. With SSE2 one
// multiply-add of 16-bit lanes: the integer multiplier is left to the two products that wait for
// the shared delta.
inline int32_t WeighedHistory(const int16_t* history, const int16_t* weights) {
#if defined(__SSE2__)
    const __m128i pairs =
        _mm_madd_epi16(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(history)),
                       _mm_loadl_epi64(reinterpret_cast<const __m128i*>(weights)));
    return _mm_cvtsi128_si32(_mm_add_epi32(pairs, _mm_shuffle_epi32(pairs, 1)));
#else
    return history[0] * weights[0] + history[1] * weights[1] + history[2] * weights[2] +
           history[3] * weights[3];
#endif
}

// DecodeAudioStep on the run layout, at place at of the channel's cycle, without the count and
// the adaptation. The prediction sum y is Prediction's, rest + w5 x shared with the weights
// combined. The delta, which the next byte of any channel waits for, comes by a shorter road
// than through the value: (y >> 3) - symbol - prevValue taken as a signed byte is bits 3 to 10
// of z = y - 8 (symbol + prevValue), which a shift left by 21 and an arithmetic shift right by
// 24 give; with w5 x 2^21 held, only a multiplication, an addition and a shift wait for the
// shared delta. The value follows from the delta.
inline uint8_t RunAudioStepAt(RunChannel& v, uint32_t at, int32_t& sharedDelta, uint32_t symbol) {
    const int32_t shared = sharedDelta;
    const int16_t* before = v.produced + HISTORY + at;
    const int32_t prevValue = v.prevValue;
    const int32_t rest = 8 * prevValue + WeighedHistory(before - HISTORY, v.combined);
    const int32_t known = static_cast<int32_t>(symbol) + prevValue;
    const uint32_t z = static_cast<uint32_t>(rest - 8 * known) << 21;
    const int32_t delta =
        static_cast<int32_t>(z + v.sharedWeight * static_cast<uint32_t>(shared)) >> 24;
    // (y >> 3) AND 0xFF, less the symbol: the low byte of y >> 3 is that of delta + known.
    const int32_t value = ((delta + known) & 0xFF) - static_cast<int32_t>(symbol);
    v.produced[HISTORY + at] = static_cast<int16_t>(delta);
    v.symbol[at] = static_cast<uint8_t>(symbol);
    v.shared[at] = static_cast<int16_t>(shared);
    v.prevValue = value;
    sharedDelta = delta;
    return static_cast<uint8_t>(value);
}

// DecodeAudioStep on the run layout: one step at the channel's own place.
inline uint8_t RunAudioStep(RunChannel& v, int32_t& sharedDelta, uint32_t symbol) {
    const uint32_t at = v.count & 31;
    ++v.count;
    const uint8_t value = RunAudioStepAt(v, at, sharedDelta, symbol);
    if (at == 31) {
        AdaptRunWeights(v);
    }
    return value;
}

// The predictor's deltas as the history of produced deltas before its next byte's place: the
// last delta, then e1, and e1 less e2 and less e3, the deltas the recurrence produced before it.
void ToRun(const Predictor& p, RunChannel& v) {
    // All places defined, so that the sums' lanes outside the places they take in stay small.
    v = RunChannel{};
    const int32_t weight[6] = {0, p.w1, p.w2, p.w3, p.w4, p.w5};
    std::memcpy(v.weight, weight, sizeof v.weight);
    CombineWeights(v);
    v.prevValue = p.prevValue;
    v.count = p.count;
    v.countAtStart = p.count;
    std::memcpy(v.errSum, p.errSum, sizeof v.errSum);
    const uint32_t at = p.count & 31;
    v.firstRecorded = at;
    int16_t* before = v.produced + HISTORY + at;
    before[-1] = static_cast<int16_t>(p.prevDelta);
    before[-2] = static_cast<int16_t>(p.e1);
    before[-3] = static_cast<int16_t>(p.e1 - p.e2);
    before[-4] = static_cast<int16_t>(p.e1 - p.e2 - p.e3);
}

void FromRun(RunChannel& v, Predictor& p) {
    if (v.count == v.countAtStart) {
        return; // no byte on this channel: the record is as it was
    }
    const int16_t* last = v.produced + HISTORY + ((v.count - 1) & 31);
    p.prevDelta = last[0];
    p.e1 = last[-1];
    p.e2 = last[-1] - last[-2];
    p.e3 = last[-2] - last[-3];
    p.e4 = last[-3] - last[-4];
    // The places of the cycle in use; none when the last step adapted (and so added them).
    AddRecordedSums(v, v.count & 31);
    p.w1 = v.weight[1];
    p.w2 = v.weight[2];
    p.w3 = v.weight[3];
    p.w4 = v.weight[4];
    p.w5 = v.weight[5];
    p.prevValue = v.prevValue;
    p.count = v.count;
    std::memcpy(p.errSum, v.errSum, sizeof p.errSum);
}

// Where a run's symbols come from: the stream through the channels' codes (ending the run after
// the step that moves the bit reader past inputLimit), or a list (for the test of the forms).
// Next takes refill: a refill loads at least 56 bits, enough for three codes of up to 15 bits,
// so the callers refill before every second or third symbol only.
struct StreamSymbols {
    BitStream stream;
    const HuffmanTable* codes;
    uint64_t limitKey; ///< the buffer's address x 8 + the first bit position past inputLimit's byte
    uint32_t Next(uint32_t channel, bool refill) {
        if (refill) {
            RefillStream(stream);
        }
        return DecodeSymbol(stream, codes[channel]);
    }
    // The bit position counted from address 0, so that it needs neither the buffer nor the limit
    // in a register.
    bool Exhausted() const {
        return reinterpret_cast<uintptr_t>(stream.next) * 8 - stream.count >= limitKey;
    }
    // True when count more symbols cannot exhaust the stream: codes are at most 15 bits.
    bool RoomFor(uint32_t count) const {
        return reinterpret_cast<uintptr_t>(stream.next) * 8 - stream.count +
                   count * MAX_CODE_LENGTH <
               limitKey;
    }
};

struct ListedSymbols {
    const uint8_t* symbols;
    uint32_t next;
    uint32_t Next(uint32_t, bool) { return symbols[next++]; }
    bool Exhausted() const { return false; }
    bool RoomFor(uint32_t) const { return true; }
};

// A run of audio steps between the checks of the decoding loop. steps (at least 1) is the most
// the run may take; it also ends after the step that exhausts the source and on the new-tables
// symbol (consumed, not a step).
struct AudioRun {
    uint32_t writePos;
    uint32_t channel;
    uint32_t steps; ///< in: the most to take; out: the steps taken
    bool newTables; ///< out: the run ended on the new-tables symbol
};

// Channels is the channel count. Each round walks the channels with fixed indices, so that the
// records sit at fixed places and the position, the shared delta and the bit reader stay in
// registers; a run that starts inside a round first finishes it. The run also ends at the
// window's end, so that the positions it writes need no mask. Kept out of the decoding loop:
// inlined there, its locals would compete with the loop's.
template <uint32_t Channels, typename Symbols>
__attribute__((noinline)) void RunAudioSteps(Symbols& source, uint8_t* window, AudioRun& run,
                                             AudioState& audio) {
    // A copy in locals: the bit position would otherwise go through memory on every symbol.
    Symbols symbols = source;
    RunChannel records[Channels];
    for (uint32_t c = 0; c < Channels; ++c) {
        ToRun(audio.predictors[c], records[c]);
    }
    int32_t shared = audio.sharedDelta;
    const uint32_t writePos = run.writePos & WINDOW_MASK;
    uint8_t* const first = window + writePos;
    uint8_t* const end = first + std::min(run.steps, WINDOW_SIZE - writePos);
    uint8_t* out = first;
    uint32_t channel = run.channel < Channels ? run.channel : 0;
    bool newTables = false;
    // One step on channel c; false when the run ends with it.
    auto step = [&](uint32_t c, bool refill) __attribute__((always_inline)) {
        const uint32_t symbol = symbols.Next(c, refill);
        if (symbol == AUDIO_SYMBOL_NEW_TABLES) {
            newTables = true;
            channel = c;
            return false;
        }
        *out++ = RunAudioStep(records[c], shared, symbol);
        if (out == end || symbols.Exhausted()) {
            channel = c + 1 == Channels ? 0 : c + 1;
            return false;
        }
        return true;
    };
    bool going = true;
    if (channel != 0) {
        for (uint32_t c = channel; c < Channels && going; ++c) {
            going = step(c, true);
        }
        if (going) {
            channel = 0;
        }
    }
    // Whole rounds while the channels stand at the same place of their cycles, as they do
    // through a block that started them together, and neither the run's end nor the input's
    // limit can come within the round: one place, one count and one adaptation check serve the
    // round, and no step checks the ends.
    bool aligned = true;
    for (uint32_t c = 1; c < Channels; ++c) {
        aligned = aligned && records[c].count == records[0].count;
    }
    if (going && aligned) {
        uint32_t count = records[0].count;
        uint32_t stopAt = Channels; // the channel a new-tables symbol stopped the rounds at
        while (static_cast<uint32_t>(end - out) >= Channels && symbols.RoomFor(Channels)) {
            const uint32_t at = count & 31;
#pragma GCC unroll 4
            for (uint32_t c = 0; c < Channels; ++c) {
                const uint32_t symbol = symbols.Next(c, Channels == 4 ? c % 2 == 0 : c == 0);
                if (symbol == AUDIO_SYMBOL_NEW_TABLES) {
                    stopAt = c;
                    break;
                }
                out[c] = RunAudioStepAt(records[c], at, shared, symbol);
            }
            if (stopAt != Channels) {
                break;
            }
            out += Channels;
            ++count;
            if (at == 31) {
                for (uint32_t c = 0; c < Channels; ++c) {
                    AdaptRunWeights(records[c]);
                }
            }
        }
        // Each channel's own count again; the channels a new-tables symbol came after took their
        // step of the broken round, and adapt when it ended their cycle.
        for (uint32_t c = 0; c < Channels; ++c) {
            records[c].count = count;
        }
        if (stopAt != Channels) {
            for (uint32_t c = 0; c < stopAt; ++c) {
                ++records[c].count;
                if ((count & 31) == 31) {
                    AdaptRunWeights(records[c]);
                }
            }
            out += stopAt;
            newTables = true;
            channel = stopAt;
            going = false;
        } else if (out == end) {
            going = false; // the rounds took the run's last step
        }
    }
    while (going) {
#pragma GCC unroll 4
        for (uint32_t c = 0; c < Channels; ++c) {
            // Two symbols a refill with four channels, all of a round's with fewer.
            if (!step(c, Channels == 4 ? c % 2 == 0 : c == 0)) {
                going = false;
                break;
            }
        }
    }
    for (uint32_t c = 0; c < Channels; ++c) {
        FromRun(records[c], audio.predictors[c]);
    }
    audio.sharedDelta = shared;
    source = symbols;
    const uint32_t taken = static_cast<uint32_t>(out - first);
    run.writePos = (writePos + taken) & WINDOW_MASK;
    run.channel = channel;
    run.steps = taken;
    run.newTables = newTables;
}

template <typename Symbols>
void RunAudioStepsOf(uint32_t channelCount, Symbols& symbols, uint8_t* window, AudioRun& run,
                     AudioState& audio) {
    switch (channelCount) {
    case 1:
        RunAudioSteps<1>(symbols, window, run, audio);
        break;
    case 2:
        RunAudioSteps<2>(symbols, window, run, audio);
        break;
    case 3:
        RunAudioSteps<3>(symbols, window, run, audio);
        break;
    default:
        RunAudioSteps<4>(symbols, window, run, audio);
        break;
    }
}

} // namespace

// [SECTION] Entry decoding

int32_t PredictAudioByte(const AudioState& audio, uint32_t channel) {
    const Predictor& v = audio.predictors[channel & 3];
    return Prediction(v, v.prevDelta, v.prevDelta - v.e1, v.e2, v.e3, audio.sharedDelta);
}

uint8_t DecodeAudioByte(AudioState& audio, uint32_t channel, uint32_t symbol) {
    return DecodeAudioStep(audio.predictors[channel & 3], audio.sharedDelta, symbol);
}

void DecodeAudioBytesFast(AudioState& audio, uint32_t channelCount, uint32_t* channel,
                          const uint8_t* symbols, uint32_t count, uint8_t* out) {
    // Each byte goes to its own window position, so the output is the window from 0 on.
    ListedSymbols listed = {symbols, 0};
    uint32_t done = 0;
    while (done < count) {
        AudioRun run = {0, *channel, count - done, false};
        RunAudioStepsOf(channelCount, listed, out + done, run, audio);
        *channel = run.channel;
        done += run.steps;
        if (run.steps == 0) {
            break; // a new-tables symbol in the list: no byte for it
        }
    }
}

void UnpackEntry(DecoderState& state, uint8_t* window, const UnpackJob& job) {
    const bool goesOn = job.solid && state.started;
    InitDecoderState(state, window, job);
    FillInputFirst(state.input);
    if (!goesOn) {
        ReadCodeTables(state);
    }
    BitInput& input = state.input;
    // The position and the count of bytes still to produce stay in locals, handed to the calls
    // that need them: the window's byte stores could reach the state record, so fields of it
    // would go through memory on every step. The position is the state's again at the end.
    uint32_t writePos = state.writePos;
    // Signed and 64 bits wide: the format's sizes take all 32 unsigned bits, and a match may
    // take the count below zero.
    int64_t bytesToProduce = static_cast<int64_t>(job.unpackedSize) - 1;
    const int64_t produceAtStart = bytesToProduce;
    bool overflow = false; // a flush would have passed the entry's size: decoding stopped
    while (bytesToProduce >= 0) {
        writePos &= WINDOW_MASK;
        RefillAbove(input, REFILL_STEP);
        if (InputOverrun(input)) {
            // The stream ended before the entry: stop; the size check rejects the entry.
            break;
        }
        if (((state.flushPos - writePos) & WINDOW_MASK) < FLUSH_MARGIN &&
            state.flushPos != writePos) {
            if (!FlushWindow(state, job, window, writePos)) {
                overflow = true;
                break;
            }
        }
        if (state.audioMode) {
            // A run of audio steps without the checks above: it ends before the step that would
            // refill or stop on the input (inPos past the lower of the two limits), before the
            // step that would flush (the free room, all of the window when everything is
            // flushed, is then below the margin) and after the entry's last byte.
            uint32_t room = (state.flushPos - writePos) & WINDOW_MASK;
            uint32_t steps = (room == 0 ? WINDOW_SIZE : room) - (FLUSH_MARGIN - 1);
            if (bytesToProduce < static_cast<int64_t>(steps)) {
                steps = static_cast<uint32_t>(bytesToProduce) + 1;
            }
            uint32_t inputLimit = input.validEnd + OVERRUN_MARGIN;
            if (inputLimit > REFILL_STEP) {
                inputLimit = REFILL_STEP;
            }
            StreamSymbols symbols = {TakeStream(TakeCursor(input)), state.audioCode,
                                     reinterpret_cast<uintptr_t>(input.buffer) * 8 +
                                         (inputLimit + 1) * 8};
            AudioRun run = {writePos, state.currentChannel, steps, false};
            RunAudioStepsOf(state.audioChannelCount, symbols, window, run, state.audio);
            PutCursor(input, CursorOf(symbols.stream));
            writePos = run.writePos;
            state.currentChannel = run.channel;
            bytesToProduce -= run.steps;
            if (run.newTables) {
                ReadCodeTables(state);
            }
            continue;
        }
        uint32_t symbol = DecodeSymbol(input, state.mainCode);
        if (symbol < SYMBOL_LITERAL_END) {
            // 0 to 255: a literal.
            window[writePos] = static_cast<uint8_t>(symbol);
            writePos = (writePos + 1) & WINDOW_MASK;
            --bytesToProduce;
            continue;
        }
        Match match;
        if (symbol >= SYMBOL_LONG_FIRST) {
            // 270 to 297: a long match.
            match = ReadLongMatch(state, symbol);
        } else if (symbol == SYMBOL_NEW_TABLES) {
            // 269: a table change.
            ReadCodeTables(state);
            continue;
        } else if (symbol == SYMBOL_REPEAT_MATCH) {
            // 256: the last match again.
            match = {state.prevMatchLen, state.prevMatchDist};
        } else if (symbol <= SYMBOL_RECENT_LAST) {
            // 257 to 260: a match at a recent distance.
            match = ReadRecentMatch(state, symbol);
        } else {
            // 261 to 268: a short match.
            match = ReadShortMatch(state, symbol);
        }
        writePos = CopyMatch(state, window, writePos, match);
        bytesToProduce -= match.length;
    }
    state.writePos = writePos;
    ReadTrailingTables(state);
    if (!FlushWindow(state, job, window, writePos)) {
        overflow = true;
    }
    // The count of bytes written is lost when a flush stopped the decoding: then all of it.
    state.dirtyBytes =
        overflow ? WINDOW_SIZE
                 : state.dirtyBytes + static_cast<uint64_t>(produceAtStart - bytesToProduce);
}

} // namespace archive
