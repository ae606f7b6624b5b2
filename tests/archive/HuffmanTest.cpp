// Canonical codes: decoding tables from lengths, the compressor's length-limited code lengths.
#include "archive/Huffman.h"
#include "archive/StreamWriter.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>

using namespace archive;

namespace {

// Runs the Huffman functions against each other: lengths built from counts become codes for a
// writer and tables for a decoder, and the symbols read must equal those written. Inputs are byte
// vectors that inputFrom turns into a BitInput standing at the first bit. DecodeSymbol moves that
// input on, so the tests also compare bit positions, because a wrong code length would spoil the
// symbols after it. Lengths that form no proper code are decoded too, and there the symbol must
// still lie inside the alphabet.
BitInput inputFrom(const std::vector<uint8_t>& bytes) {
    BitInput input = {};
    std::memcpy(input.buffer, bytes.data(), std::min<size_t>(bytes.size(), INPUT_BUFFER_SIZE));
    // The fill is the vector's full size while the copy stops at the buffer's, so callers pass at
    // most INPUT_BUFFER_SIZE bytes.
    input.inFill = input.validEnd = static_cast<uint32_t>(bytes.size());
    return input;
}

} // namespace

TEST(Huffman, DecodesTheCanonicalCodeOfItsLengths) {
    // Lengths 2, 1, 3, 3: codes B = 0, A = 10, C = 110, D = 111.
    const uint8_t lengths[4] = {2, 1, 3, 3};
    HuffmanTable table;
    // Canonical codes go by length first and by symbol number within a length, so B takes 0
    // although A comes first, and C precedes D.
    BuildDecodeTable(lengths, table, 4);
    // D A B C B: 111 10 0 110 0 -> 1111 0011 0000 ...
    BitInput input = inputFrom({0xF3, 0x00, 0x00, 0x00});
    std::vector<uint32_t> decoded;
    for (int i = 0; i < 5; ++i) {
        decoded.push_back(DecodeSymbol(input, table));
    }
    EXPECT_EQ(decoded, (std::vector<uint32_t>{3, 0, 1, 2, 1}));
    // 3 + 2 + 1 + 3 + 1 = 10 bits, so the input stands at byte 1, bit 2.
    EXPECT_EQ(input.inPos * 8 + input.inBitPos, 10u);
}

TEST(Huffman, CodesFromAssignCanonicalCodesDecodeBack) {
    // A fixed seed, used without library distributions, gives the same rounds on every platform,
    // so a failure can be repeated.
    std::mt19937 random(3);
    for (int round = 0; round < 50; ++round) {
        uint32_t size = 2 + random() % 297;
        std::vector<uint32_t> counts(size);
        for (uint32_t& c : counts) {
            // About a third of the symbols are absent; mixing counts up to 10 with counts up to
            // 100000 gives short and long codes together.
            c = random() % 3 == 0 ? 0 : 1 + (random() % 2 == 0 ? random() % 10 : random() % 100000);
        }
        // With size at least 2 these are two different symbols, so the code is never a lone
        // one-bit code, which would fill only half the code space.
        counts[0] = 1;
        counts[size - 1] = 1;
        std::vector<uint8_t> lengths(size);
        BuildCodeLengths(counts.data(), size, MAX_CODE_LENGTH, lengths.data());
        ASSERT_TRUE(IsCompletePrefixCode(lengths.data(), size));
        std::vector<uint32_t> codes(size);
        AssignCanonicalCodes(lengths.data(), size, codes.data());
        BitWriter writer;
        std::vector<uint32_t> sent;
        for (int i = 0; i < 200; ++i) {
            uint32_t symbol = random() % size;
            // A length of 0 means the symbol has no code, so it can be neither written nor
            // expected back.
            if (lengths[symbol] == 0) {
                continue;
            }
            sent.push_back(symbol);
            WriteCode(writer, codes.data(), lengths.data(), symbol);
        }
        FlushBits(writer);
        // The decoder looks at more bits than a short code has; the added bytes keep that
        // look-ahead within the input at the last symbol.
        writer.bytes.resize(writer.bytes.size() + 4);
        HuffmanTable table;
        BuildDecodeTable(lengths.data(), table, size);
        BitInput input = inputFrom(writer.bytes);
        for (uint32_t symbol : sent) {
            ASSERT_EQ(DecodeSymbol(input, table), symbol);
        }
    }
}

TEST(Huffman, CodeLengthsStayWithinTheLimitOnSkewedCounts) {
    // Fibonacci counts would need codes far longer than 15 bits without the limit.
    std::vector<uint32_t> counts(40);
    uint32_t a = 1;
    uint32_t b = 1;
    for (uint32_t& c : counts) {
        c = a;
        uint32_t next = a + b;
        a = b;
        // Only the last count meets the cap: the 40th Fibonacci number, 102334155, becomes
        // 100000000. The total stays near 266 million, well inside 32 bits.
        b = next > 100000000u ? 100000000u : next;
    }
    std::vector<uint8_t> lengths(counts.size());
    BuildCodeLengths(counts.data(), 40, MAX_CODE_LENGTH, lengths.data());
    for (uint8_t l : lengths) {
        EXPECT_GE(l, 1);
        EXPECT_LE(l, 15);
    }
    // Merely cutting long codes to 15 bits would overfill the code space, so the limit must
    // lengthen other codes until the sum fits exactly.
    EXPECT_TRUE(IsCompletePrefixCode(lengths.data(), 40));
}

TEST(Huffman, SingleSymbolGetsOneBit) {
    uint32_t counts[5] = {0, 0, 9, 0, 0};
    uint8_t lengths[5];
    BuildCodeLengths(counts, 5, MAX_CODE_LENGTH, lengths);
    // A tree of one leaf has depth 0, but length 0 marks an absent symbol, so the only symbol must
    // get 1.
    EXPECT_EQ(lengths[2], 1);
    // The array starts uninitialised, so this also requires zeros to be written for absent
    // symbols; the sum is taken as int and cannot wrap to 0.
    EXPECT_EQ(lengths[0] + lengths[1] + lengths[3] + lengths[4], 0);
}

TEST(Huffman, LengthsThatFormNoCodeStillDecodeInsideTheAlphabet) {
    const uint8_t allOnes[6] = {1, 1, 1, 1, 1, 1};
    const uint8_t none[6] = {0, 0, 0, 0, 0, 0};
    for (const uint8_t* lengths : {allOnes, none}) {
        HuffmanTable table;
        BuildDecodeTable(lengths, table, 6);
        BitInput input = inputFrom({0xFF, 0x7F, 0x3C, 0x00, 0xFF, 0xFF, 0xFF, 0xFF});
        for (int i = 0; i < 8; ++i) {
            // Six one-bit codes compete for two bit patterns, and the empty set has no code at
            // all, yet the result must stay usable as an index.
            EXPECT_LT(DecodeSymbol(input, table), 6u);
        }
    }
}

TEST(Huffman, QuickTableDecodesEveryInputAsTheLimitsDo) {
    // Complete codes, incomplete ones and over-full ones (damaged lengths), short and long codes:
    // for every 16-bit start the decoder must take the length and symbol the limits give.
    std::mt19937 random(11);
    for (int round = 0; round < 60; ++round) {
        uint32_t size = 2 + random() % 298;
        std::vector<uint8_t> lengths(size);
        int kind = round % 3;
        if (kind == 0) {
            std::vector<uint32_t> counts(size);
            for (uint32_t& c : counts) {
                // Kind 0 falls on rounds 0, 3, 6 and so on, which alternate between even and odd,
                // so it gets both the flat and the skewed counts.
                c = random() % 4 == 0 ? 0 : 1 + random() % (round % 2 == 0 ? 20 : 100000);
            }
            counts[0] = 1;
            BuildCodeLengths(counts.data(), size, MAX_CODE_LENGTH, lengths.data());
        } else {
            for (uint8_t& length : lengths) {
                // Lengths 0 to 15 fill on average 1/16 of the code space per symbol, so sets of
                // far fewer than 16 tend to be incomplete and larger ones over-full; lengths 0 to
                // 5 overfill sooner.
                length = static_cast<uint8_t>(random() % (kind == 1 ? 16 : 6));
            }
        }
        HuffmanTable table;
        BuildDecodeTable(lengths.data(), table, size);
        for (uint32_t start = 0; start < 0x10000; ++start) {
            uint32_t bit = start & 7;
            // The 16 bits start at bit position `bit` of byte 0, to cover unaligned starts.
            BitInput input = inputFrom({0, 0, 0, 0});
            // For start 0x8001, bit is 1 and the shift 7, giving 0x400080: bytes 40 00 80, whose
            // bits 1 to 16 are the start again.
            uint32_t shifted = start << (8 - bit);
            input.buffer[0] = static_cast<uint8_t>(shifted >> 16);
            input.buffer[1] = static_cast<uint8_t>(shifted >> 8);
            input.buffer[2] = static_cast<uint8_t>(shifted);
            input.inBitPos = bit;
            // Codes have at most 15 bits, so the last of the 16 belongs to none and is cleared
            // before the limits are asked.
            uint32_t v = start & 0xFFFE;
            uint32_t length = CodeLengthOf(table, v);
            uint32_t expected = SymbolOfCode(table, v, length);
            uint32_t symbol = DecodeSymbol(input, table);
            ASSERT_EQ(symbol, expected) << "round " << round << " bits " << start;
            ASSERT_LT(symbol, size);
            ASSERT_EQ(input.inPos * 8 + input.inBitPos, bit + length) << "bits " << start;
        }
    }
}

TEST(Huffman, WideBitReaderReadsWhatTheByteReaderReads) {
    // The 64-bit reader of the audio runs against the byte reader: bit fields of every width and
    // symbols of a code with short and long codes, from starts inside a byte, refilled before
    // every third read as the runs do; after each read both stand at the same bit.
    std::mt19937 random(5);
    std::vector<uint32_t> counts(257);
    for (uint32_t& c : counts) {
        // No count is zero, so each of the 257 symbols has a code and random bits can meet any of
        // them.
        c = 1 + (random() % 3 == 0 ? random() % 100000 : random() % 10);
    }
    std::vector<uint8_t> lengths(counts.size());
    BuildCodeLengths(counts.data(), static_cast<uint32_t>(counts.size()), MAX_CODE_LENGTH,
                     lengths.data());
    HuffmanTable table;
    BuildDecodeTable(lengths.data(), table, static_cast<uint32_t>(counts.size()));
    for (int round = 0; round < 20; ++round) {
        std::vector<uint8_t> bytes(INPUT_BUFFER_SIZE);
        for (uint8_t& byte : bytes) {
            byte = static_cast<uint8_t>(random());
        }
        BitInput reference = inputFrom(bytes);
        reference.inPos = random() % 64;
        reference.inBitPos = random() % 8;
        BitStream stream = TakeStream(TakeCursor(reference));
        // Stopping 64 bytes early leaves room for the wide reader to load ahead of the position.
        for (int read = 0; reference.inPos < INPUT_BUFFER_SIZE - 64; ++read) {
            // Three reads use at most 45 bits; the third starts after at most 30 and looks at 16,
            // so one refill must provide 46.
            if (read % 3 == 0) {
                RefillStream(stream);
            }
            if (random() % 2 == 0) {
                uint32_t width = 1 + random() % MAX_CODE_LENGTH;
                // PeekBits returns the next 16 bits with the first one on top: a width of 3 shifts
                // by 13 and keeps the top three.
                uint32_t value = PeekBits(stream) >> (16 - width);
                SkipBits(stream, width);
                ASSERT_EQ(value, ReadBits(reference, width)) << "round " << round;
            } else {
                ASSERT_EQ(DecodeSymbol(stream, table), DecodeSymbol(reference, table))
                    << "round " << round;
            }
            BitCursor at = CursorOf(stream);
            ASSERT_EQ(at.inPos * 8 + at.inBitPos, reference.inPos * 8 + reference.inBitPos);
        }
    }
}
