// The version-20 decompressor: LZ77 over a 1 MB sliding window with Huffman-coded literals,
// lengths and distances, the audio block kind (up to four byte channels coded as errors of an
// adaptive linear predictor), table changes anywhere in the stream, and solid entries that go on
// from the previous entry's state. Owns nothing: the decoder state, the window and the output
// block all belong to the caller, who keeps one state with each window it decodes through.
// Never reads or writes outside them.
#pragma once

#include "archive/BitReader.h"
#include "archive/Huffman.h"

#include <cstdint>

namespace archive {

/// The sliding window: 2^20 bytes, positions taken modulo its size.
constexpr uint32_t WINDOW_SIZE = 1u << 20;
constexpr uint32_t WINDOW_MASK = WINDOW_SIZE - 1;
/// Code lengths kept for difference coding: four audio channels of 257 symbols.
constexpr uint32_t PREV_LENGTHS_SIZE = 4 * 257;
/// Sizes of the alphabets.
constexpr uint32_t MAIN_CODE_SIZE = 298;
constexpr uint32_t DIST_CODE_SIZE = 48;
constexpr uint32_t REP_LEN_CODE_SIZE = 28;
constexpr uint32_t LEN_CODE_SIZE = 19;
constexpr uint32_t AUDIO_CODE_SIZE = 257;
/// Table size of an LZ block: main, distance and repeat-length codes together.
constexpr uint32_t LZ_TABLE_SIZE = MAIN_CODE_SIZE + DIST_CODE_SIZE + REP_LEN_CODE_SIZE;
/// The main code's symbols, by range.
constexpr uint32_t SYMBOL_LITERAL_END = 256;  ///< 0 to 255: a literal byte
constexpr uint32_t SYMBOL_REPEAT_MATCH = 256; ///< the last match again
constexpr uint32_t SYMBOL_RECENT_FIRST = 257; ///< 257 to 260: a match at the 1st to 4th most
constexpr uint32_t SYMBOL_RECENT_LAST = 260;  ///< recent distance, with a repeat-length slot
constexpr uint32_t SYMBOL_SHORT_FIRST = 261;  ///< 261 to 268: a length-2 match, short distance
constexpr uint32_t SYMBOL_SHORT_LAST = 268;   ///< slot 0 to 7
constexpr uint32_t SYMBOL_NEW_TABLES = 269;   ///< a table set follows
constexpr uint32_t SYMBOL_LONG_FIRST = 270;   ///< 270 to 297: a long match, length slot 0 to 27
/// The audio codes' symbols: 0 to 255 a prediction error, 256 a table set follows.
constexpr uint32_t AUDIO_SYMBOL_NEW_TABLES = 256;
/// Free window room below which the window is flushed before a step (a step writes at most 260).
constexpr uint32_t FLUSH_MARGIN = 270;

/// Slot tables fixed by the format: each base is the previous plus 2^(previous extra bits).
constexpr uint8_t LENGTH_BASE[28] = {0,  1,  2,  3,  4,  5,  6,  7,  8,  10,  12,  14,  16,  20,
                                     24, 28, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224};
constexpr uint8_t LENGTH_EXTRA_BITS[28] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2,
                                           2, 2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5};
constexpr uint32_t DISTANCE_BASE[48] = {
    0,      1,      2,      3,      4,      6,      8,      12,     16,     24,     32,     48,
    64,     96,     128,    192,    256,    384,    512,    768,    1024,   1536,   2048,   3072,
    4096,   6144,   8192,   12288,  16384,  24576,  32768,  49152,  65536,  98304,  131072, 196608,
    262144, 327680, 393216, 458752, 524288, 589824, 655360, 720896, 786432, 851968, 917504, 983040};
constexpr uint8_t DISTANCE_EXTRA_BITS[48] = {
    0,  0,  0,  0,  1,  1,  2,  2,  3,  3,  4,  4,  5,  5,  6,  6,  7,  7,  8,  8,  9,  9,  10, 10,
    11, 11, 12, 12, 13, 13, 14, 14, 15, 15, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16};
constexpr uint8_t SHORT_DISTANCE_BASE[8] = {0, 4, 8, 16, 32, 64, 128, 192};
constexpr uint8_t SHORT_DISTANCE_EXTRA_BITS[8] = {2, 2, 3, 4, 5, 6, 6, 6};

/// The adaptive predictor of one audio channel.
struct Predictor {
    int32_t w1, w2, w3, w4, w5;
    int32_t e1, e2, e3, e4;
    int32_t prevDelta;
    uint32_t errSum[11];
    uint32_t count;
    int32_t prevValue;
};

/// The audio half of the decoder state: one predictor per channel and the shared delta.
struct AudioState {
    Predictor predictors[4];
    int32_t sharedDelta;
};

/// What the decoder carries from one entry to the next, with the bit reader of the entry being
/// decoded. The caller owns it and starts it zeroed (DecoderState state = {}); a solid entry
/// goes on from the state the entry before it left, so a solid sequence is decoded through one
/// state and one window, in order. Entries that do not go on from each other may decode side by
/// side, each with a state and a window of its own. About 36 KB.
struct DecoderState {
    BitInput input;
    uint32_t writePos; ///< window position of the next byte
    uint32_t flushPos; ///< window position of the first byte not yet in the output
    uint32_t recentDist[4];
    uint32_t recentDistCount; ///< matches so far: the latest distance is at (count - 1) AND 3
    uint32_t prevMatchDist;   ///< the last match, which symbol 256 repeats
    uint32_t prevMatchLen;
    bool audioMode; ///< the last table set is an audio one
    uint32_t audioChannelCount;
    uint32_t currentChannel; ///< the audio channel of the next byte
    AudioState audio;
    uint8_t prevLengths[PREV_LENGTHS_SIZE]; ///< the code lengths the next set is a difference to
    HuffmanTable mainCode;
    HuffmanTable distCode;
    HuffmanTable repLenCode;
    HuffmanTable lenCode;
    HuffmanTable audioCode[4];
    /// What of a window is no longer zero: the window last decoded into, and the bytes written
    /// into it from position 0 on since it was all zero. A non-solid start clears only those.
    const uint8_t* dirtyWindow;
    uint64_t dirtyBytes;
    /// An entry has started afresh in this state: a solid one can go on from it. A solid entry
    /// with nothing before it starts afresh itself.
    bool started;
};

/// One entry to decode, set up by the archive reader.
struct UnpackJob {
    uint8_t* output;       ///< the output block (unpackedSize bytes), or null: decode only
    uint32_t* outputSize;  ///< bytes appended so far; may be null when output is null
    uint32_t unpackedSize; ///< bytes the entry holds
    bool solid;            ///< the entry's solid flag: go on from the previous entry's state
    bool windowIsZero;     ///< the window is freshly zeroed: a non-solid start need not clear it
    PackedReader read;     ///< the entry's packed (already deciphered) bytes
    void* readContext;     ///< handed to read
    /// Instead of output (which is then null): given the flushed bytes in order, in one or two
    /// pieces a flush, counted in *outputSize as output's are; false stops the decoding (the
    /// entry then comes out short). Null with output null: decode only.
    bool (*sink)(void* context, const uint8_t* bytes, uint32_t count);
    void* sinkContext; ///< handed to sink
    /// Called after each flush into output with the bytes appended so far, which are final
    /// from then on (so another thread may read them); null: nobody asks.
    void (*flushed)(void* context, uint32_t outputSize);
    void* flushedContext; ///< handed to flushed
};

/// Decodes one entry through window (WINDOW_SIZE bytes), going on from state when the entry is
/// solid and leaving in it what the next entry goes on from. Appends at most unpackedSize bytes.
void UnpackEntry(DecoderState& state, uint8_t* window, const UnpackJob& job);

/// The predictor's estimate for the next byte of a channel (0 to 255), before it is decoded.
int32_t PredictAudioByte(const AudioState& audio, uint32_t channel);
/// Decodes the prediction error symbol (0 to 255) of a channel into its byte and adapts: the
/// reference form of the audio step, one byte on the Predictor record.
uint8_t DecodeAudioByte(AudioState& audio, uint32_t channel, uint32_t symbol);
/// The fast form of the same steps, as the decoding loop runs them: count symbols (0 to 255) of
/// channelCount channels from channel *channel on, the predictors held in the run layout and
/// their error sums added up only when the weights adapt. Writes the bytes to out and leaves
/// audio and *channel as count DecodeAudioByte calls would. For the test that both forms agree.
void DecodeAudioBytesFast(AudioState& audio, uint32_t channelCount, uint32_t* channel,
                          const uint8_t* symbols, uint32_t count, uint8_t* out);

} // namespace archive
