// The version-20 decoder on streams built by hand: overlapping matches, the window's wrap,
// table blocks with and without difference coding, audio blocks, the stop at the unpacked size,
// and damaged streams that must stay inside every buffer.
#include "StreamFixtures.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>

using namespace archive;
using namespace fixtures;

namespace {

std::vector<uint32_t> Literals(const std::string& text) {
    return std::vector<uint32_t>(text.begin(), text.end());
}

} // namespace

TEST(Unpack, DistanceOneLengthTenRepeatsTheLastByte) {
    LzStream s;
    WriteLzTables(s, {'A', 277}, false);
    WriteLiteral(s, 'A');
    WriteLongMatch(s, 10, 1);
    WriteLiteral(s, 'B');
    std::vector<uint8_t> out = DecodeStream(Finish(s), 12);
    EXPECT_EQ(std::string(out.begin(), out.end()), "AAAAAAAAAAAB");
}

TEST(Unpack, MatchBeforeTheStartOfTheOutputCopiesZeros) {
    LzStream s;
    WriteLzTables(s, {}, false);
    WriteLiteral(s, 'x');
    WriteLongMatch(s, 5, 1000);
    std::vector<uint8_t> out = DecodeStream(Finish(s), 6);
    EXPECT_EQ(out, (std::vector<uint8_t>{'x', 0, 0, 0, 0, 0}));
}

TEST(Unpack, MatchAcrossTheWindowEndWrapsToItsEnd) {
    // 256 literals, then matches of distance 256 up to just below the window's end, then random
    // literals across the end, then a match at window position 3 that reaches back to the end.
    std::mt19937 random(7);
    std::vector<uint8_t> expected;
    LzStream s;
    WriteLzTables(s, {}, false);
    for (int i = 0; i < 256; ++i) {
        WriteLiteral(s, static_cast<uint8_t>(i));
        expected.push_back(static_cast<uint8_t>(i));
    }
    while (expected.size() + 256 <= WINDOW_SIZE - 300) {
        WriteLongMatch(s, 256, 256);
        for (int i = 0; i < 256; ++i) {
            expected.push_back(expected[expected.size() - 256]);
        }
    }
    while (expected.size() < WINDOW_SIZE + 3) {
        uint8_t byte = static_cast<uint8_t>(random());
        WriteLiteral(s, byte);
        expected.push_back(byte);
    }
    WriteLongMatch(s, 20, 10);
    for (int i = 0; i < 20; ++i) {
        expected.push_back(expected[expected.size() - 10]);
    }
    // And one long match of the largest distance class, with its two length bonuses.
    WriteLongMatch(s, 40, 0x50000);
    for (int i = 0; i < 40; ++i) {
        expected.push_back(expected[expected.size() - 0x50000]);
    }
    std::vector<uint8_t> out = DecodeStream(Finish(s), static_cast<uint32_t>(expected.size()));
    ASSERT_EQ(out.size(), expected.size());
    EXPECT_TRUE(out == expected);
}

TEST(Unpack, TableBlocksDecodeAgainstZerosOrThePreviousLengths) {
    for (bool difference : {false, true}) {
        LzStream s;
        WriteLzTables(s, Literals("abc"), false);
        WriteLiteral(s, 'a');
        WriteMain(s, 269);
        // The second set favours other symbols, so its lengths differ from the first set's.
        WriteLzTables(s, Literals("xyz"), difference);
        WriteLiteral(s, 'x');
        WriteLiteral(s, 'c');
        std::vector<uint8_t> out = DecodeStream(Finish(s), 3);
        EXPECT_EQ(std::string(out.begin(), out.end()), "axc") << "difference " << difference;
    }
}

TEST(Unpack, RunCodeSixteenAsTheFirstLengthCopiesZero) {
    // Code-length code: 0 to 18 all 5 bits long (an incomplete but valid code).
    BitWriter bits;
    WriteBits(bits, 0, 2);
    uint8_t lengthLengths[LEN_CODE_SIZE];
    for (uint8_t& l : lengthLengths) {
        l = 5;
        WriteBits(bits, 5, 4);
    }
    uint32_t lengthCodes[LEN_CODE_SIZE];
    AssignCanonicalCodes(lengthLengths, LEN_CODE_SIZE, lengthCodes);
    // Lengths: a run 16 of 3 (zeros: symbols 0 to 2 absent), then 'A' and 'B' of length 1, the
    // rest zero through runs of 18.
    WriteCode(bits, lengthCodes, lengthLengths, 16);
    WriteBits(bits, 0, 2);
    uint32_t written = 3;
    while (written < 'A') {
        uint32_t run = std::min<uint32_t>('A' - written, 138);
        if (run < 11) {
            WriteCode(bits, lengthCodes, lengthLengths, 0);
            ++written;
            continue;
        }
        WriteCode(bits, lengthCodes, lengthLengths, 18);
        WriteBits(bits, run - 11, 7);
        written += run;
    }
    WriteCode(bits, lengthCodes, lengthLengths, 1); // 'A'
    WriteCode(bits, lengthCodes, lengthLengths, 1); // 'B'
    written += 2;
    while (written < LZ_TABLE_SIZE) {
        uint32_t run = std::min<uint32_t>(LZ_TABLE_SIZE - written, 138);
        if (run < 11) {
            WriteCode(bits, lengthCodes, lengthLengths, 0);
            ++written;
            continue;
        }
        WriteCode(bits, lengthCodes, lengthLengths, 18);
        WriteBits(bits, run - 11, 7);
        written += run;
    }
    // 'A' is code 0, 'B' is code 1.
    WriteBits(bits, 0b0110, 4);
    FlushBits(bits);
    std::vector<uint8_t> out = DecodeStream(bits.bytes, 4);
    EXPECT_EQ(std::string(out.begin(), out.end()), "ABBA");
}

TEST(Unpack, StopsAfterExactlyTheUnpackedSize) {
    LzStream s;
    WriteLzTables(s, {}, false);
    for (char c : std::string("0123456789abcdefghij")) {
        WriteLiteral(s, static_cast<uint8_t>(c));
    }
    std::vector<uint8_t> out = DecodeStream(Finish(s), 12);
    EXPECT_EQ(std::string(out.begin(), out.end()), "0123456789ab");
}

TEST(Unpack, RecentDistancesShortMatchesAndRepeat) {
    LzStream s;
    WriteLzTables(s, {}, false);
    for (char c : std::string("abcdefgh")) {
        WriteLiteral(s, static_cast<uint8_t>(c));
    }
    // Short match: slot 0 covers distances 1 to 4 (2 extra bits); distance 4, length 2: "ef".
    WriteMain(s, 261);
    WriteBits(s.bits, 3, 2);
    // Repeat of the last match (length 2, distance 4): "gh".
    WriteMain(s, 256);
    // The most recent distance (4) with a repeat-length slot 1: length 1 + 2 = 3: "efg".
    WriteMain(s, 257);
    WriteCode(s.bits, s.codes + MAIN_CODE_SIZE + DIST_CODE_SIZE,
              s.lengths + MAIN_CODE_SIZE + DIST_CODE_SIZE, 1);
    std::vector<uint8_t> out = DecodeStream(Finish(s), 15);
    EXPECT_EQ(std::string(out.begin(), out.end()), "abcdefghefghefg");
}

TEST(Unpack, AudioBlockWithThreeChannelsKeepsOnePredictorPerChannel) {
    // Three channels of different slopes; each channel gets a code built from its own errors,
    // so decoding a byte with the wrong channel's code or predictor breaks the output.
    std::vector<uint8_t> data;
    for (int i = 0; i < 3000; ++i) {
        int channel = i % 3;
        int t = i / 3;
        int value = channel == 0 ? t * 3 : channel == 1 ? 200 - t / 2 : (t * t / 7) ^ 0x55;
        data.push_back(static_cast<uint8_t>(value));
    }
    AudioState audio = {};
    std::vector<uint32_t> symbols;
    uint32_t counts[PREV_LENGTHS_SIZE] = {};
    for (size_t i = 0; i < data.size(); ++i) {
        uint32_t channel = static_cast<uint32_t>(i % 3);
        uint32_t symbol = static_cast<uint32_t>(PredictAudioByte(audio, channel) - data[i]) & 0xFF;
        ASSERT_EQ(DecodeAudioByte(audio, channel, symbol), data[i]);
        symbols.push_back(symbol);
        ++counts[channel * AUDIO_CODE_SIZE + symbol];
    }
    uint8_t lengths[PREV_LENGTHS_SIZE] = {};
    uint32_t codes[PREV_LENGTHS_SIZE] = {};
    for (uint32_t channel = 0; channel < 3; ++channel) {
        counts[channel * AUDIO_CODE_SIZE + 256] = 1;
        BuildCodeLengths(counts + channel * AUDIO_CODE_SIZE, AUDIO_CODE_SIZE, MAX_CODE_LENGTH,
                         lengths + channel * AUDIO_CODE_SIZE);
        AssignCanonicalCodes(lengths + channel * AUDIO_CODE_SIZE, AUDIO_CODE_SIZE,
                             codes + channel * AUDIO_CODE_SIZE);
    }
    BitWriter bits;
    uint8_t prev[PREV_LENGTHS_SIZE] = {};
    TableBlock block;
    block.audio = true;
    block.channels = 3;
    block.lengths = lengths;
    WriteTableBlock(bits, block, prev);
    for (size_t i = 0; i < symbols.size(); ++i) {
        uint32_t base = static_cast<uint32_t>(i % 3) * AUDIO_CODE_SIZE;
        WriteCode(bits, codes + base, lengths + base, symbols[i]);
    }
    FlushBits(bits);
    std::vector<uint8_t> out = DecodeStream(bits.bytes, static_cast<uint32_t>(data.size()));
    EXPECT_TRUE(out == data);
}

// Audio blocks whose table changes fall inside a round of the channels, right after some
// channels ended a cycle of 32 (their weights adapt, the others' on their next byte), and that
// change the channel count, so that the channels' cycles no longer line up. Each block's codes
// come from its own errors; the bytes must be what the reference step gives, byte by byte.
TEST(Unpack, AudioTableChangesInsideRoundsKeepEveryChannelsPredictor) {
    struct Block {
        uint32_t channels;
        uint32_t bytes;
    };
    // 126 = 31 rounds of 4 and two bytes: channels 0 and 1 end their first cycle at the change.
    const std::vector<std::vector<Block>> cases = {
        {{4, 126}, {4, 3000}},
        {{4, 126}, {2, 301}, {4, 1000}, {3, 517}, {1, 77}, {4, 2000}},
        {{3, 95}, {4, 1283}, {2, 64}, {4, 999}},
    };
    for (size_t which = 0; which < cases.size(); ++which) {
        const std::vector<Block>& blocks = cases[which];
        std::mt19937 random(static_cast<uint32_t>(7 + which));
        AudioState audio = {};
        BitWriter bits;
        uint8_t prev[PREV_LENGTHS_SIZE] = {};
        std::vector<uint8_t> data;
        uint32_t channel = 0;
        std::vector<uint32_t> lastCodes;
        std::vector<uint8_t> lastLengths;
        for (size_t b = 0; b < blocks.size(); ++b) {
            const uint32_t channels = blocks[b].channels;
            // The new-tables symbol goes in the code of the channel whose byte would come next.
            const uint32_t changeChannel = channel;
            if (channel >= channels) {
                channel = 0; // as a table block with fewer channels resets it
            }
            // The block's bytes: slow waves per channel with a little noise, and the symbols
            // the reference step needs for them.
            std::vector<uint32_t> symbols;
            std::vector<uint32_t> channelOf;
            uint32_t counts[PREV_LENGTHS_SIZE] = {};
            for (uint32_t i = 0; i < blocks[b].bytes; ++i) {
                const double t = static_cast<double>(data.size() + i);
                const int wave = static_cast<int>(100 * std::sin(t / (40.0 + 13 * channel))) +
                                 static_cast<int>(random() % 7);
                const uint8_t byte = static_cast<uint8_t>(wave + 128);
                const uint32_t symbol =
                    static_cast<uint32_t>(PredictAudioByte(audio, channel) - byte) & 0xFF;
                ASSERT_EQ(DecodeAudioByte(audio, channel, symbol), byte);
                data.push_back(byte);
                symbols.push_back(symbol);
                channelOf.push_back(channel);
                ++counts[channel * AUDIO_CODE_SIZE + symbol];
                channel = channel + 1 == channels ? 0 : channel + 1;
            }
            uint8_t lengths[PREV_LENGTHS_SIZE] = {};
            uint32_t codes[PREV_LENGTHS_SIZE] = {};
            for (uint32_t c = 0; c < channels; ++c) {
                counts[c * AUDIO_CODE_SIZE + AUDIO_SYMBOL_NEW_TABLES] = 1;
                BuildCodeLengths(counts + c * AUDIO_CODE_SIZE, AUDIO_CODE_SIZE, MAX_CODE_LENGTH,
                                 lengths + c * AUDIO_CODE_SIZE);
                AssignCanonicalCodes(lengths + c * AUDIO_CODE_SIZE, AUDIO_CODE_SIZE,
                                     codes + c * AUDIO_CODE_SIZE);
            }
            if (b > 0) {
                const uint32_t base = changeChannel * AUDIO_CODE_SIZE;
                WriteCode(bits, lastCodes.data() + base, lastLengths.data() + base,
                          AUDIO_SYMBOL_NEW_TABLES);
            }
            TableBlock block;
            block.audio = true;
            block.channels = channels;
            block.lengths = lengths;
            WriteTableBlock(bits, block, prev);
            for (size_t i = 0; i < symbols.size(); ++i) {
                const uint32_t base = channelOf[i] * AUDIO_CODE_SIZE;
                WriteCode(bits, codes + base, lengths + base, symbols[i]);
            }
            lastCodes.assign(codes, codes + PREV_LENGTHS_SIZE);
            lastLengths.assign(lengths, lengths + PREV_LENGTHS_SIZE);
        }
        FlushBits(bits);
        std::vector<uint8_t> out = DecodeStream(bits.bytes, static_cast<uint32_t>(data.size()));
        ASSERT_EQ(out.size(), data.size()) << "case " << which;
        size_t first = std::mismatch(out.begin(), out.end(), data.begin()).first - out.begin();
        EXPECT_EQ(first, data.size()) << "case " << which << ": first wrong byte";
    }
}

TEST(Unpack, AudioPredictorFirstByteFollowsTheRule) {
    AudioState audio = {};
    // All-zero state: the prediction is 0, so symbol 5 gives -5 = 0xFB, and the delta -5 is
    // shared with the next channel.
    EXPECT_EQ(DecodeAudioByte(audio, 0, 5), 0xFB);
    EXPECT_EQ(audio.predictors[0].prevValue, -5);
    EXPECT_EQ(audio.predictors[0].prevDelta, -5);
    EXPECT_EQ(audio.sharedDelta, -5);
    EXPECT_EQ(audio.predictors[0].errSum[0], 40u);
    EXPECT_EQ(audio.predictors[1].count, 0u);
}

TEST(Unpack, AudioWeightsAdaptEveryThirtySecondByte) {
    // A ramp of step 4 under an all-zero predictor: every error is -4 (d = -32) against a last
    // delta of +4, so "d + e1" is the smallest sum (index 2, before the equal index 10) and w1
    // moves up by one after the 32nd byte, and only then.
    AudioState audio = {};
    for (int i = 0; i < 31; ++i) {
        DecodeAudioByte(audio, 0, static_cast<uint32_t>(PredictAudioByte(audio, 0) - i * 4) & 0xFF);
    }
    EXPECT_EQ(audio.predictors[0].w1, 0);
    DecodeAudioByte(audio, 0, static_cast<uint32_t>(PredictAudioByte(audio, 0) - 31 * 4) & 0xFF);
    const Predictor& v = audio.predictors[0];
    EXPECT_EQ(v.w1, 1);
    EXPECT_EQ(v.w2 | v.w3 | v.w4 | v.w5, 0);
    for (uint32_t sum : v.errSum) {
        EXPECT_EQ(sum, 0u);
    }
}

TEST(Unpack, DamagedStreamsStayInsideTheirBuffers) {
    // Random bytes as streams: tables that form no code, matches anywhere, audio blocks. The
    // output never passes the unpacked size and decoding always ends.
    std::mt19937 random(12345);
    for (int round = 0; round < 300; ++round) {
        std::vector<uint8_t> stream(random() % 3000);
        for (uint8_t& b : stream) {
            b = static_cast<uint8_t>(random());
        }
        uint32_t unpacked = random() % 20000;
        std::vector<uint8_t> out = DecodeStream(stream, unpacked, round % 5 == 4);
        EXPECT_LE(out.size(), unpacked);
    }
}

TEST(Unpack, OversubscribedTablesDecodeBoundedSymbols) {
    // Every main symbol of length 1: no prefix code. Decoding goes on with bounded symbols.
    BitWriter bits;
    WriteBits(bits, 0, 2);
    uint8_t lengthLengths[LEN_CODE_SIZE] = {};
    lengthLengths[1] = 1;
    for (uint8_t l : lengthLengths) {
        WriteBits(bits, l, 4);
    }
    for (uint32_t i = 0; i < LZ_TABLE_SIZE; ++i) {
        WriteBits(bits, 0, 1); // symbol 1: length 1
    }
    for (int i = 0; i < 64; ++i) {
        WriteBits(bits, 0xA5, 8);
    }
    FlushBits(bits);
    std::vector<uint8_t> out = DecodeStream(bits.bytes, 500);
    EXPECT_LE(out.size(), 500u);
}

// [SECTION] What the table sets keep

namespace {

// One table set of a hand-made stream: its kind, its lengths and the codes they give.
struct TableSet {
    bool audio = false;
    uint32_t channels = 1;
    bool difference = false;
    uint8_t lengths[PREV_LENGTHS_SIZE] = {};
    uint32_t codes[PREV_LENGTHS_SIZE] = {};
};

uint32_t SizeOf(const TableSet& set) {
    return set.audio ? AUDIO_CODE_SIZE * set.channels : LZ_TABLE_SIZE;
}

// Complete codes over every symbol of each alphabet, of lengths drawn from random counts, so
// that two sets differ in most lengths.
TableSet RandomTableSet(bool audio, uint32_t channels, bool difference, uint32_t seed) {
    TableSet set;
    set.audio = audio;
    set.channels = channels;
    set.difference = difference;
    std::mt19937 random(seed);
    std::vector<uint32_t> alphabets;
    if (audio) {
        alphabets.assign(channels, AUDIO_CODE_SIZE);
    } else {
        alphabets = {MAIN_CODE_SIZE, DIST_CODE_SIZE, REP_LEN_CODE_SIZE};
    }
    uint32_t at = 0;
    for (uint32_t size : alphabets) {
        std::vector<uint32_t> counts(size);
        for (uint32_t& c : counts) {
            c = 1 + random() % 3000;
        }
        BuildCodeLengths(counts.data(), size, MAX_CODE_LENGTH, set.lengths + at);
        AssignCanonicalCodes(set.lengths + at, size, set.codes + at);
        at += size;
    }
    return set;
}

} // namespace

// The previous lengths a difference-coded table set is added to: a set replaces only its own
// entries (374 for LZ, 257 per audio channel), those beyond keep the values of an earlier, larger
// set, and a set sent without difference coding clears them all first. Each stream is written
// against that state as the rule gives it (held here, apart from the writer's own), so a decoder
// that kept anything else decodes the last set's lengths, and so its bytes, wrongly.
TEST(Unpack, TableSetsKeepTheLengthsBeyondTheirSize) {
    struct Case {
        const char* what;
        std::vector<TableSet> sets;
    };
    const std::vector<Case> cases = {
        {"4-channel audio, 2-channel audio, difference-coded 4-channel audio",
         {RandomTableSet(true, 4, false, 1), RandomTableSet(true, 2, true, 2),
          RandomTableSet(true, 4, true, 3)}},
        {"4-channel audio, LZ, difference-coded 4-channel audio",
         {RandomTableSet(true, 4, false, 4), RandomTableSet(false, 1, true, 5),
          RandomTableSet(true, 4, true, 6)}},
        {"4-channel audio, two LZ sets, difference-coded 4-channel audio",
         {RandomTableSet(true, 4, false, 7), RandomTableSet(false, 1, true, 8),
          RandomTableSet(false, 1, true, 9), RandomTableSet(true, 4, true, 10)}},
        {"a set without difference coding clears what lies beyond it",
         {RandomTableSet(true, 4, false, 11), RandomTableSet(true, 2, false, 12),
          RandomTableSet(true, 4, true, 13)}},
        {"3-channel audio after 4-channel audio, then 4 channels again",
         {RandomTableSet(true, 4, false, 14), RandomTableSet(true, 3, true, 15),
          RandomTableSet(true, 4, true, 16)}},
    };
    for (const Case& c : cases) {
        std::mt19937 random(99);
        BitWriter bits;
        uint8_t kept[PREV_LENGTHS_SIZE] = {}; // the previous lengths, by the rule
        AudioState audio = {};
        uint32_t channel = 0;
        std::vector<uint8_t> expected;
        const TableSet* current = nullptr;
        for (const TableSet& set : c.sets) {
            if (current != nullptr) {
                // The new-tables symbol, in the code in force.
                uint32_t base = current->audio ? channel * AUDIO_CODE_SIZE : 0;
                WriteCode(bits, current->codes + base, current->lengths + base,
                          current->audio ? 256 : 269);
            }
            uint8_t against[PREV_LENGTHS_SIZE];
            std::memcpy(against, kept, sizeof kept);
            TableBlock block;
            block.audio = set.audio;
            block.channels = set.channels;
            block.difference = set.difference;
            block.lengths = set.lengths;
            WriteTableBlock(bits, block, against);
            if (!set.difference) {
                std::memset(kept, 0, sizeof kept);
            }
            std::memcpy(kept, set.lengths, SizeOf(set));
            if (set.audio && channel >= set.channels) {
                channel = 0;
            }
            // Bytes of every channel (several rounds), or literals.
            for (int i = 0; i < 400; ++i) {
                if (set.audio) {
                    uint32_t symbol = random() % 256;
                    uint32_t base = channel * AUDIO_CODE_SIZE;
                    WriteCode(bits, set.codes + base, set.lengths + base, symbol);
                    expected.push_back(DecodeAudioByte(audio, channel, symbol));
                    channel = channel + 1 == set.channels ? 0 : channel + 1;
                } else {
                    uint8_t literal = static_cast<uint8_t>(random());
                    WriteCode(bits, set.codes, set.lengths, literal);
                    expected.push_back(literal);
                }
            }
            current = &set;
        }
        FlushBits(bits);
        std::vector<uint8_t> out = DecodeStream(bits.bytes, static_cast<uint32_t>(expected.size()));
        EXPECT_TRUE(out == expected) << c.what;
    }
}

// The writer's side of the same rule: what WriteTableBlock leaves as the decoder's previous
// lengths after each block.
TEST(Unpack, TableBlockWriterKeepsTheLengthsBeyondTheBlock) {
    TableSet four = RandomTableSet(true, 4, false, 21);
    TableSet two = RandomTableSet(true, 2, true, 22);
    TableSet lz = RandomTableSet(false, 1, true, 23);
    TableSet plain = RandomTableSet(false, 1, false, 24);
    uint8_t prev[PREV_LENGTHS_SIZE] = {};
    BitWriter bits;
    auto write = [&](const TableSet& set) {
        TableBlock block;
        block.audio = set.audio;
        block.channels = set.channels;
        block.difference = set.difference;
        block.lengths = set.lengths;
        WriteTableBlock(bits, block, prev);
    };
    write(four);
    EXPECT_EQ(std::memcmp(prev, four.lengths, PREV_LENGTHS_SIZE), 0);
    write(two);
    EXPECT_EQ(std::memcmp(prev, two.lengths, 2 * AUDIO_CODE_SIZE), 0);
    EXPECT_EQ(std::memcmp(prev + 2 * AUDIO_CODE_SIZE, four.lengths + 2 * AUDIO_CODE_SIZE,
                          2 * AUDIO_CODE_SIZE),
              0);
    write(lz);
    EXPECT_EQ(std::memcmp(prev, lz.lengths, LZ_TABLE_SIZE), 0);
    EXPECT_EQ(std::memcmp(prev + LZ_TABLE_SIZE, two.lengths + LZ_TABLE_SIZE,
                          2 * AUDIO_CODE_SIZE - LZ_TABLE_SIZE),
              0);
    EXPECT_EQ(std::memcmp(prev + 2 * AUDIO_CODE_SIZE, four.lengths + 2 * AUDIO_CODE_SIZE,
                          2 * AUDIO_CODE_SIZE),
              0);
    write(plain);
    EXPECT_EQ(std::memcmp(prev, plain.lengths, LZ_TABLE_SIZE), 0);
    for (uint32_t i = LZ_TABLE_SIZE; i < PREV_LENGTHS_SIZE; ++i) {
        ASSERT_EQ(prev[i], 0) << "a block without difference coding clears entry " << i;
    }
}

// [SECTION] The two forms of the audio step

// The decoding loop's fast form of the audio step (the run layout, the error sums added only
// when the weights adapt) against the reference form, byte by byte: every channel count, runs
// that end anywhere in a channel's cycle of 32 (each run hands its state back), and every field
// of the predictors afterwards.
TEST(Unpack, FastAudioStepsAgreeWithTheReferenceStep) {
    std::mt19937 random(2024);
    for (uint32_t channels = 1; channels <= 4; ++channels) {
        for (int round = 0; round < 4; ++round) {
            std::vector<uint8_t> symbols(5000);
            for (size_t i = 0; i < symbols.size(); ++i) {
                // Small errors mostly, as real sound gives, and now and then any byte.
                uint32_t r = random();
                symbols[i] = static_cast<uint8_t>(r % 7 == 0 ? r >> 8 : (r >> 8) % 9 - 4);
            }
            AudioState reference = {};
            AudioState fast = {};
            std::vector<uint8_t> expected;
            uint32_t channel = 0;
            for (uint8_t symbol : symbols) {
                expected.push_back(DecodeAudioByte(reference, channel, symbol));
                channel = (channel + 1) % channels;
            }
            std::vector<uint8_t> out(symbols.size());
            uint32_t fastChannel = 0;
            for (size_t done = 0; done < symbols.size();) {
                uint32_t run = std::min<uint32_t>(1 + random() % 97,
                                                  static_cast<uint32_t>(symbols.size() - done));
                DecodeAudioBytesFast(fast, channels, &fastChannel, symbols.data() + done, run,
                                     out.data() + done);
                done += run;
            }
            ASSERT_TRUE(out == expected) << channels << " channels, round " << round;
            EXPECT_EQ(fastChannel, channel);
            EXPECT_EQ(fast.sharedDelta, reference.sharedDelta);
            for (uint32_t c = 0; c < 4; ++c) {
                const Predictor& a = fast.predictors[c];
                const Predictor& b = reference.predictors[c];
                EXPECT_EQ(std::memcmp(&a, &b, sizeof a), 0)
                    << "channel " << c << " of " << channels;
            }
        }
    }
}

// The count of bytes to produce spans the format's unsigned 32-bit sizes: an entry of 2^31
// bytes, ending in a literal, comes out whole (a count capped at the signed 32-bit range stopped
// one byte short). Straight from the window into a sink, as large entries are decoded: every
// piece lies within the window, and nothing of the entry is held beyond it. The smallest entry
// past the signed range, as the cheapest stream (one bit per 258 zero bytes) makes it.
TEST(Unpack, EntriesOfTwoGibibytesComeOutWholeThroughASink) {
    struct Sink {
        uint64_t bytes = 0;
        uint32_t largestPiece = 0;
        bool allZero = true;
        uint8_t last = 0xFF;
    };
    // 2^31 = 1 + 258 x 8323580 + 6 + 1: the literal, the long match and its repeats, a match
    // of 6 and a closing literal. The repeat symbol outweighs all the others together, so its
    // code is the single bit 0 and its repeats are zero bytes.
    constexpr uint32_t size = 0x80000000u;
    constexpr uint32_t repeats = 8323580 - 1;
    LzStream s;
    WriteLzTables(s, {256}, false);
    ASSERT_EQ(s.lengths[256], 1);
    WriteLiteral(s, 0);
    WriteLongMatch(s, 258, 1);
    s.bits.bitCount += repeats;
    s.bits.bytes.resize((s.bits.bitCount + 7) / 8, 0);
    WriteLongMatch(s, 6, 1);
    WriteLiteral(s, 0);
    std::vector<uint8_t> stream = Finish(s);
    std::vector<uint8_t> window(WINDOW_SIZE);
    DecoderState state = {};
    MemoryInput input = {stream.data(), stream.size(), 0};
    Sink sink;
    uint32_t produced = 0;
    UnpackJob job = {};
    job.outputSize = &produced;
    job.unpackedSize = size;
    job.read = &ReadMemoryInput;
    job.readContext = &input;
    job.sinkContext = &sink;
    job.sink = [](void* context, const uint8_t* bytes, uint32_t count) {
        auto* seen = static_cast<Sink*>(context);
        seen->bytes += count;
        seen->largestPiece = std::max(seen->largestPiece, count);
        // The first and last bytes of each piece: the literals at the ends are zeros too.
        seen->allZero = seen->allZero && bytes[0] == 0 && bytes[count - 1] == 0;
        seen->last = bytes[count - 1];
        return true;
    };
    UnpackEntry(state, window.data(), job);
    EXPECT_EQ(produced, size);
    EXPECT_EQ(sink.bytes, size);
    EXPECT_LE(sink.largestPiece, WINDOW_SIZE);
    EXPECT_TRUE(sink.allZero);
    EXPECT_EQ(sink.last, 0);
}
