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
    std::memcpy(decoder.prevLengths, table, sizeof decoder.prevLengths);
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
void AdaptWeights(Predictor& v) {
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
    int32_t* weights[5] = {&v.w1, &v.w2, &v.w3, &v.w4, &v.w5};
    int32_t& weight = *weights[(best - 1) / 2];
    if ((best & 1) != 0) {
        if (weight >= -16) {
            --weight;
        }
    } else if (weight < 16) {
        ++weight;
    }
}

// One audio byte (the body of DecodeAudioByte), inline in the decoding loop.
inline uint8_t DecodeAudioStep(AudioState& audio, uint32_t channel, uint32_t symbol) {
    Predictor& v = audio.predictors[channel & 3];
    const int32_t shared = audio.sharedDelta;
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
    audio.sharedDelta = v.prevDelta;
    v.prevValue = value;
    if ((v.count & 31) == 0) {
        AdaptWeights(v);
    }
    return static_cast<uint8_t>(value);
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
    return DecodeAudioStep(audio, channel, symbol);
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
            const uint32_t channelCount = decoder.audioChannelCount;
            for (;;) {
                uint32_t symbol = DecodeSymbol(input, decoder.audioCode[channel]);
                if (symbol == 256) {
                    store();
                    ReadCodeTables();
                    load();
                    break;
                }
                window[writePos] = DecodeAudioStep(decoder.audio, channel, symbol);
                writePos = (writePos + 1) & WINDOW_MASK;
                if (++channel >= channelCount) {
                    channel = 0;
                }
                --bytesToProduce;
                if (--steps == 0 || input.inPos > inputLimit) {
                    break;
                }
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
