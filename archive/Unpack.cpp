#include "archive/Unpack.h"

#include "archive/Huffman.h"

#include <cstdlib>
#include <cstring>

namespace archive {

namespace {

// Refill thresholds of the bit reader: before each step, before a table block and before each
// code-length symbol. Each leaves room for the most bits the following read can take.
constexpr uint32_t REFILL_STEP = 8162;
constexpr uint32_t REFILL_TABLES = 8167;
constexpr uint32_t REFILL_LENGTH_SYMBOL = 8187;

struct DecoderState {
    BitInput input;
    uint32_t writePos;
    uint32_t flushPos;
    int32_t bytesToProduce;
    uint32_t recentDist[4];
    uint32_t recentDistCount;
    uint32_t prevMatchDist;
    uint32_t prevMatchLen;
    bool audioMode;
    uint32_t audioChannelCount;
    uint32_t currentChannel;
    AudioState audio;
    uint8_t prevLengths[PREV_LENGTHS_SIZE];
    HuffmanTable mainCode;
    HuffmanTable distCode;
    HuffmanTable repLenCode;
    HuffmanTable lenCode;
    HuffmanTable audioCode[4];
    // Per entry, from the job.
    uint8_t* window;
    uint8_t* output;
    uint32_t* outputSize;
    uint32_t unpackedSize;
};

DecoderState decoder;

void ResetCarriedState() {
    decoder.currentChannel = 0;
    std::memset(&decoder.audio, 0, sizeof decoder.audio);
    std::memset(decoder.recentDist, 0, sizeof decoder.recentDist);
    decoder.recentDistCount = 0;
    decoder.prevMatchDist = 0;
    decoder.prevMatchLen = 0;
    std::memset(decoder.prevLengths, 0, sizeof decoder.prevLengths);
    decoder.writePos = 0;
    decoder.flushPos = 0;
}

void InitDecoderState(const UnpackJob& job) {
    decoder.input.inPos = 0;
    decoder.input.inBitPos = 0;
    decoder.input.read = job.read;
    if (!job.solid) {
        ResetCarriedState();
        if (!job.windowIsZero) {
            std::memset(decoder.window, 0, WINDOW_SIZE);
        }
    }
}

void RefillAbove(uint32_t threshold) {
    if (decoder.input.inPos > threshold) {
        FillInput(decoder.input);
    }
}

// Appends the window bytes from flushPos up to writePos to the output, unless they would take it
// past the entry's size: then decoding stops instead (the entry is damaged).
void FlushWindow() {
    if (decoder.output != nullptr && decoder.outputSize != nullptr) {
        uint32_t count = (decoder.writePos - decoder.flushPos) & WINDOW_MASK;
        if (static_cast<uint64_t>(*decoder.outputSize) + count > decoder.unpackedSize) {
            decoder.bytesToProduce = -1;
        } else {
            uint32_t first = WINDOW_SIZE - decoder.flushPos;
            if (first > count) {
                first = count;
            }
            uint8_t* to = decoder.output + *decoder.outputSize;
            std::memcpy(to, decoder.window + decoder.flushPos, first);
            std::memcpy(to + first, decoder.window, count - first);
            *decoder.outputSize += count;
        }
    }
    decoder.flushPos = decoder.writePos;
}

void CopyMatch(uint32_t length, uint32_t distance) {
    decoder.recentDist[decoder.recentDistCount & 3] = distance;
    ++decoder.recentDistCount;
    decoder.prevMatchDist = distance;
    decoder.prevMatchLen = length;
    decoder.bytesToProduce -= static_cast<int32_t>(length);
    uint8_t* window = decoder.window;
    uint32_t writePos = decoder.writePos;
    // Byte by byte, so that a distance shorter than the length repeats the pattern.
    for (uint32_t i = 0; i < length; ++i) {
        window[writePos] = window[(writePos - distance) & WINDOW_MASK];
        writePos = (writePos + 1) & WINDOW_MASK;
    }
    decoder.writePos = writePos;
}

void ReadCodeTables() {
    BitInput& input = decoder.input;
    RefillAbove(REFILL_TABLES);
    uint32_t header = PeekBits(input);
    decoder.audioMode = (header & 0x8000) != 0;
    if ((header & 0x4000) == 0) {
        std::memset(decoder.prevLengths, 0, sizeof decoder.prevLengths);
    }
    SkipBits(input, 2);
    uint32_t tableSize = LZ_TABLE_SIZE;
    if (decoder.audioMode) {
        decoder.audioChannelCount = ((header >> 12) & 3) + 1;
        if (decoder.currentChannel >= decoder.audioChannelCount) {
            decoder.currentChannel = 0;
        }
        SkipBits(input, 2);
        tableSize = AUDIO_CODE_SIZE * decoder.audioChannelCount;
    }
    uint8_t lengthLengths[LEN_CODE_SIZE];
    for (uint32_t i = 0; i < LEN_CODE_SIZE; ++i) {
        lengthLengths[i] = static_cast<uint8_t>(ReadBits(input, 4));
    }
    BuildDecodeTable(lengthLengths, decoder.lenCode, LEN_CODE_SIZE);

    uint8_t table[PREV_LENGTHS_SIZE] = {};
    for (uint32_t i = 0; i < tableSize;) {
        RefillAbove(REFILL_LENGTH_SYMBOL);
        uint32_t symbol = DecodeSymbol(input, decoder.lenCode);
        if (symbol < 16) {
            table[i] = static_cast<uint8_t>((symbol + decoder.prevLengths[i]) & 15);
            ++i;
        } else if (symbol == 16) {
            uint32_t count = ReadBits(input, 2) + 3;
            // A run as the very first length has no previous one: it copies a zero.
            uint8_t previous = i > 0 ? table[i - 1] : 0;
            for (; count > 0 && i < tableSize; --count, ++i) {
                table[i] = previous;
            }
        } else {
            uint32_t count = symbol == 17 ? ReadBits(input, 3) + 3 : ReadBits(input, 7) + 11;
            for (; count > 0 && i < tableSize; --count, ++i) {
                table[i] = 0;
            }
        }
    }
    if (decoder.audioMode) {
        for (uint32_t channel = 0; channel < decoder.audioChannelCount; ++channel) {
            BuildDecodeTable(table + channel * AUDIO_CODE_SIZE, decoder.audioCode[channel],
                             AUDIO_CODE_SIZE);
        }
    } else {
        BuildDecodeTable(table, decoder.mainCode, MAIN_CODE_SIZE);
        BuildDecodeTable(table + MAIN_CODE_SIZE, decoder.distCode, DIST_CODE_SIZE);
        BuildDecodeTable(table + MAIN_CODE_SIZE + DIST_CODE_SIZE, decoder.repLenCode,
                         REP_LEN_CODE_SIZE);
    }
    // Only the new set's own entries replace the kept lengths: those beyond its size keep the
    // values an earlier, larger set left there (a 2-channel audio set or an LZ set after a
    // 4-channel one), and a later difference-coded larger set is added to them.
    std::memcpy(decoder.prevLengths, table, tableSize);
}

// A table change a solid archive places right at the end of an entry, for the next entry.
void ReadTrailingTables() {
    BitInput& input = decoder.input;
    if (input.inFill < input.inPos + 5) {
        return;
    }
    if (decoder.audioMode) {
        if (DecodeSymbol(input, decoder.audioCode[decoder.currentChannel]) == 256) {
            ReadCodeTables();
        }
    } else if (DecodeSymbol(input, decoder.mainCode) == 269) {
        ReadCodeTables();
    }
}

void DecodeLongMatch(uint32_t symbol) {
    BitInput& input = decoder.input;
    uint32_t slot = symbol - 270;
    uint32_t length = LENGTH_BASE[slot] + 3u;
    if (LENGTH_EXTRA_BITS[slot] != 0) {
        length += ReadBits(input, LENGTH_EXTRA_BITS[slot]);
    }
    uint32_t distSlot = DecodeSymbol(input, decoder.distCode);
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
    CopyMatch(length, distance);
}

void DecodeRecentMatch(uint32_t symbol) {
    BitInput& input = decoder.input;
    uint32_t distance = decoder.recentDist[(decoder.recentDistCount - (symbol - 256)) & 3];
    uint32_t slot = DecodeSymbol(input, decoder.repLenCode);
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
    CopyMatch(length, distance);
}

void DecodeShortMatch(uint32_t symbol) {
    uint32_t slot = symbol - 261;
    uint32_t distance =
        SHORT_DISTANCE_BASE[slot] + 1u + ReadBits(decoder.input, SHORT_DISTANCE_EXTRA_BITS[slot]);
    CopyMatch(2, distance);
}

// Every 32nd byte of a channel: the weight whose error sum was smallest moves one step (ties
// keep the lower index; index 0 changes nothing), and the sums start again.
inline void AdaptWeights(Predictor& v) {
    int best = 0;
    for (int i = 1; i < 11; ++i) {
        if (v.errSum[i] < v.errSum[best]) {
            best = i;
        }
    }
    std::memset(v.errSum, 0, sizeof v.errSum);
    if (best == 0) {
        return;
    }
    // Odd indices lower the weight, even ones raise it; a switch rather than a table of
    // pointers, so that a predictor held in locals stays there.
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

// One audio byte (the body of DecodeAudioByte), inline in the decoding loop.
inline uint8_t DecodeAudioStep(Predictor& v, int32_t& sharedDelta, uint32_t symbol) {
    const int32_t shared = sharedDelta;
    ++v.count;
    const int32_t e4 = v.e3;
    const int32_t e3 = v.e2;
    const int32_t e2 = v.prevDelta - v.e1;
    const int32_t e1 = v.prevDelta;
    v.e4 = e4;
    v.e3 = e3;
    v.e2 = e2;
    v.e1 = e1;
    int32_t p = 8 * v.prevValue + v.w1 * e1 + v.w2 * e2 + v.w3 * e3 + v.w4 * e4 + v.w5 * shared;
    p = (p >> 3) & 0xFF;
    const int32_t value = p - static_cast<int32_t>(symbol);
    const int32_t d = static_cast<int8_t>(static_cast<uint8_t>(symbol)) * 8;
    // Each sum in its own statement: one vector store over the sums followed by the scalar
    // loads of the next byte stalls the store forwarding and halves the decoding speed.
    uint32_t* sums = v.errSum;
    sums[0] += static_cast<uint32_t>(std::abs(d));
    sums[1] += static_cast<uint32_t>(std::abs(d - e1));
    sums[2] += static_cast<uint32_t>(std::abs(d + e1));
    sums[3] += static_cast<uint32_t>(std::abs(d - e2));
    sums[4] += static_cast<uint32_t>(std::abs(d + e2));
    sums[5] += static_cast<uint32_t>(std::abs(d - e3));
    sums[6] += static_cast<uint32_t>(std::abs(d + e3));
    sums[7] += static_cast<uint32_t>(std::abs(d - e4));
    sums[8] += static_cast<uint32_t>(std::abs(d + e4));
    sums[9] += static_cast<uint32_t>(std::abs(d - shared));
    sums[10] += static_cast<uint32_t>(std::abs(d + shared));
    v.prevDelta = static_cast<int8_t>(static_cast<uint8_t>(value - v.prevValue));
    sharedDelta = v.prevDelta;
    v.prevValue = value;
    if ((v.count & 31) == 0) {
        AdaptWeights(v);
    }
    return static_cast<uint8_t>(value);
}

// The predictor of one channel as the audio runs hold it: the eight error sums of the four
// deltas side by side in vector lanes (the sums of |d - e| and of |d + e| for e1 to e4), the
// other three apart. Same arithmetic as Predictor, in another layout: no delta or product here
// can overflow (deltas stay within -255 to 255, d within -1,024 to 1,016).
using Lanes = int32_t __attribute__((vector_size(16)));
using UnsignedLanes = uint32_t __attribute__((vector_size(16)));

struct RunPredictor {
    UnsignedLanes minusSums; ///< errSum 1, 3, 5, 7
    UnsignedLanes plusSums;  ///< errSum 2, 4, 6, 8
    uint32_t zeroSum;        ///< errSum 0
    uint32_t sharedSums[2];  ///< errSum 9 and 10
    int32_t w1, w2, w3, w4, w5;
    int32_t e1, e2, e3, e4;
    int32_t prevDelta;
    uint32_t count;
    int32_t prevValue;
};

RunPredictor ToRunPredictor(const Predictor& v) {
    RunPredictor r;
    r.minusSums = UnsignedLanes{v.errSum[1], v.errSum[3], v.errSum[5], v.errSum[7]};
    r.plusSums = UnsignedLanes{v.errSum[2], v.errSum[4], v.errSum[6], v.errSum[8]};
    r.zeroSum = v.errSum[0];
    r.sharedSums[0] = v.errSum[9];
    r.sharedSums[1] = v.errSum[10];
    r.w1 = v.w1;
    r.w2 = v.w2;
    r.w3 = v.w3;
    r.w4 = v.w4;
    r.w5 = v.w5;
    r.e1 = v.e1;
    r.e2 = v.e2;
    r.e3 = v.e3;
    r.e4 = v.e4;
    r.prevDelta = v.prevDelta;
    r.count = v.count;
    r.prevValue = v.prevValue;
    return r;
}

void FromRunPredictor(const RunPredictor& r, Predictor& v) {
    v.errSum[0] = r.zeroSum;
    for (int k = 0; k < 4; ++k) {
        v.errSum[1 + 2 * k] = r.minusSums[k];
        v.errSum[2 + 2 * k] = r.plusSums[k];
    }
    v.errSum[9] = r.sharedSums[0];
    v.errSum[10] = r.sharedSums[1];
    v.w1 = r.w1;
    v.w2 = r.w2;
    v.w3 = r.w3;
    v.w4 = r.w4;
    v.w5 = r.w5;
    v.e1 = r.e1;
    v.e2 = r.e2;
    v.e3 = r.e3;
    v.e4 = r.e4;
    v.prevDelta = r.prevDelta;
    v.count = r.count;
    v.prevValue = r.prevValue;
}

// AdaptWeights on the run layout: the sums go back to their order for the search.
void AdaptRunWeights(RunPredictor& r) {
    Predictor v;
    FromRunPredictor(r, v);
    AdaptWeights(v);
    r = ToRunPredictor(v);
}

// DecodeAudioStep on the run layout.
inline uint8_t RunAudioStep(RunPredictor& v, int32_t& sharedDelta, uint32_t symbol) {
    const int32_t shared = sharedDelta;
    ++v.count;
    const int32_t e4 = v.e3;
    const int32_t e3 = v.e2;
    const int32_t e2 = v.prevDelta - v.e1;
    const int32_t e1 = v.prevDelta;
    v.e4 = e4;
    v.e3 = e3;
    v.e2 = e2;
    v.e1 = e1;
    int32_t p = 8 * v.prevValue + v.w1 * e1 + v.w2 * e2 + v.w3 * e3 + v.w4 * e4 + v.w5 * shared;
    p = (p >> 3) & 0xFF;
    const int32_t value = p - static_cast<int32_t>(symbol);
    const int32_t d = static_cast<int8_t>(static_cast<uint8_t>(symbol)) * 8;
    const Lanes deltas = {e1, e2, e3, e4};
    Lanes minus = d - deltas;
    Lanes plus = d + deltas;
    const Lanes minusSign = minus >> 31;
    const Lanes plusSign = plus >> 31;
    minus = (minus ^ minusSign) - minusSign;
    plus = (plus ^ plusSign) - plusSign;
    v.minusSums += reinterpret_cast<UnsignedLanes>(minus);
    v.plusSums += reinterpret_cast<UnsignedLanes>(plus);
    v.zeroSum += static_cast<uint32_t>(std::abs(d));
    v.sharedSums[0] += static_cast<uint32_t>(std::abs(d - shared));
    v.sharedSums[1] += static_cast<uint32_t>(std::abs(d + shared));
    v.prevDelta = static_cast<int8_t>(static_cast<uint8_t>(value - v.prevValue));
    sharedDelta = v.prevDelta;
    v.prevValue = value;
    if ((v.count & 31) == 0) {
        AdaptRunWeights(v);
    }
    return static_cast<uint8_t>(value);
}

// A run of audio steps between the checks of the decoding loop, with the bit position, the
// window position and the predictors in locals. steps (at least 1) is the most the run may take;
// it also ends after the step that moves inPos past inputLimit and on the new-tables symbol
// (consumed, not a step). FixedChannels is the channel count when the caller knows it, else 0.
struct AudioRun {
    uint32_t writePos;
    uint32_t channel;
    uint32_t steps; ///< in: the most to take; out: the steps taken
    bool newTables; ///< out: the run ended on the new-tables symbol
};

template <uint32_t FixedChannels>
void RunAudioSteps(uint8_t* window, AudioRun& run, uint32_t inputLimit) {
    BitCursor cursor = TakeCursor(decoder.input);
    const HuffmanTable* codes = decoder.audioCode;
    const uint32_t channelCount = FixedChannels != 0 ? FixedChannels : decoder.audioChannelCount;
    RunPredictor predictors[4];
    for (uint32_t c = 0; c < 4; ++c) {
        predictors[c] = ToRunPredictor(decoder.audio.predictors[c]);
    }
    int32_t shared = decoder.audio.sharedDelta;
    uint32_t writePos = run.writePos;
    uint32_t channel = run.channel & 3;
    uint32_t taken = 0;
    const uint32_t most = run.steps;
    bool newTables = false;
    for (;;) {
        uint32_t symbol = DecodeSymbol(cursor, codes[channel]);
        if (symbol == 256) {
            newTables = true;
            break;
        }
        window[writePos] = RunAudioStep(predictors[channel], shared, symbol);
        writePos = (writePos + 1) & WINDOW_MASK;
        if (++channel >= channelCount) {
            channel = 0;
        }
        if (++taken == most || cursor.inPos > inputLimit) {
            break;
        }
    }
    for (uint32_t c = 0; c < 4; ++c) {
        FromRunPredictor(predictors[c], decoder.audio.predictors[c]);
    }
    decoder.audio.sharedDelta = shared;
    PutCursor(decoder.input, cursor);
    run.writePos = writePos;
    run.channel = channel;
    run.steps = taken;
    run.newTables = newTables;
}

} // namespace

void ResetDecoderState() {
    ResetCarriedState();
    decoder.audioMode = false;
    decoder.audioChannelCount = 1;
    uint8_t none[PREV_LENGTHS_SIZE] = {};
    BuildDecodeTable(none, decoder.mainCode, MAIN_CODE_SIZE);
    BuildDecodeTable(none, decoder.distCode, DIST_CODE_SIZE);
    BuildDecodeTable(none, decoder.repLenCode, REP_LEN_CODE_SIZE);
    BuildDecodeTable(none, decoder.lenCode, LEN_CODE_SIZE);
    for (HuffmanTable& table : decoder.audioCode) {
        BuildDecodeTable(none, table, AUDIO_CODE_SIZE);
    }
}

int32_t PredictAudioByte(const AudioState& audio, uint32_t channel) {
    const Predictor& v = audio.predictors[channel & 3];
    int32_t e1 = v.prevDelta;
    int32_t e2 = v.prevDelta - v.e1;
    int32_t e3 = v.e2;
    int32_t e4 = v.e3;
    int32_t p =
        8 * v.prevValue + v.w1 * e1 + v.w2 * e2 + v.w3 * e3 + v.w4 * e4 + v.w5 * audio.sharedDelta;
    return (p >> 3) & 0xFF;
}

uint8_t DecodeAudioByte(AudioState& audio, uint32_t channel, uint32_t symbol) {
    return DecodeAudioStep(audio.predictors[channel & 3], audio.sharedDelta, symbol);
}

void UnpackEntry(uint8_t* window, const UnpackJob& job) {
    decoder.window = window;
    decoder.output = job.output;
    decoder.outputSize = job.outputSize;
    decoder.unpackedSize = job.unpackedSize;
    decoder.bytesToProduce =
        job.unpackedSize > 0x7FFFFFFFu ? 0x7FFFFFFF : static_cast<int32_t>(job.unpackedSize);
    InitDecoderState(job);
    FillInputFirst(decoder.input);
    if (!job.solid) {
        ReadCodeTables();
    }
    BitInput& input = decoder.input;
    --decoder.bytesToProduce;
    // The position, the count and the channel live in locals between the calls that use the
    // module state: the window's byte stores would otherwise force them through memory on
    // every step. Synced before and reloaded after each such call.
    uint32_t writePos = decoder.writePos;
    int32_t bytesToProduce = decoder.bytesToProduce;
    uint32_t channel = decoder.currentChannel;
    auto store = [&]() {
        decoder.writePos = writePos;
        decoder.bytesToProduce = bytesToProduce;
        decoder.currentChannel = channel;
    };
    auto load = [&]() {
        writePos = decoder.writePos;
        bytesToProduce = decoder.bytesToProduce;
        channel = decoder.currentChannel;
    };
    while (bytesToProduce >= 0) {
        writePos &= WINDOW_MASK;
        RefillAbove(REFILL_STEP);
        if (InputOverrun(input)) {
            // The stream ended before the entry: stop; the size check rejects the entry.
            break;
        }
        if (((decoder.flushPos - writePos) & WINDOW_MASK) < FLUSH_MARGIN &&
            decoder.flushPos != writePos) {
            store();
            FlushWindow();
            load();
            if (bytesToProduce < 0) {
                break;
            }
        }
        if (decoder.audioMode) {
            // A run of audio steps without the checks above: it ends before the step that would
            // refill or stop on the input (inPos past the lower of the two limits), before the
            // step that would flush (the free room, all of the window when everything is
            // flushed, is then below the margin) and after the entry's last byte.
            uint32_t room = (decoder.flushPos - writePos) & WINDOW_MASK;
            uint32_t steps = (room == 0 ? WINDOW_SIZE : room) - (FLUSH_MARGIN - 1);
            if (static_cast<uint32_t>(bytesToProduce) < steps) {
                steps = static_cast<uint32_t>(bytesToProduce) + 1;
            }
            uint32_t inputLimit = input.validEnd + OVERRUN_MARGIN;
            if (inputLimit > REFILL_STEP) {
                inputLimit = REFILL_STEP;
            }
            AudioRun run = {writePos, channel, steps, false};
            switch (decoder.audioChannelCount) {
            case 1:
                RunAudioSteps<1>(window, run, inputLimit);
                break;
            case 2:
                RunAudioSteps<2>(window, run, inputLimit);
                break;
            case 4:
                RunAudioSteps<4>(window, run, inputLimit);
                break;
            default:
                RunAudioSteps<0>(window, run, inputLimit);
                break;
            }
            writePos = run.writePos;
            channel = run.channel;
            bytesToProduce -= static_cast<int32_t>(run.steps);
            if (run.newTables) {
                store();
                ReadCodeTables();
                load();
            }
            continue;
        }
        uint32_t symbol = DecodeSymbol(input, decoder.mainCode);
        if (symbol < 256) {
            window[writePos] = static_cast<uint8_t>(symbol);
            writePos = (writePos + 1) & WINDOW_MASK;
            --bytesToProduce;
            continue;
        }
        store();
        if (symbol >= 270) {
            DecodeLongMatch(symbol);
        } else if (symbol == 269) {
            ReadCodeTables();
        } else if (symbol == 256) {
            CopyMatch(decoder.prevMatchLen, decoder.prevMatchDist);
        } else if (symbol <= 260) {
            DecodeRecentMatch(symbol);
        } else {
            DecodeShortMatch(symbol);
        }
        load();
    }
    store();
    ReadTrailingTables();
    FlushWindow();
    decoder.flushPos = decoder.writePos;
}

} // namespace archive
