#include "archive/StreamWriter.h"

#include "archive/Huffman.h"
#include "archive/Unpack.h"

#include <cstring>

namespace archive {

namespace {

// One symbol of the code-length alphabet with its extra bits.
struct LengthSymbol {
    uint8_t symbol;
    uint8_t extraBits;
    uint8_t extra;
};

// Turns the new lengths into code-length symbols: differences 0 to 15, 16 repeats the previous
// new length 3 to 6 times, 17 and 18 write 3 to 10 and 11 to 138 zeros. A run is used only
// where it gives the same lengths the decoder computes: a zero run only when the new length
// is 0, a repeat only of the length just written.
std::vector<LengthSymbol> EncodeLengths(const uint8_t* lengths, uint32_t size,
                                        const uint8_t* prevLengths) {
    std::vector<LengthSymbol> out;
    uint32_t i = 0;
    while (i < size) {
        uint8_t value = lengths[i];
        uint32_t run = 1;
        while (i + run < size && lengths[i + run] == value && run < 138) {
            ++run;
        }
        if (value == 0 && run >= 3) {
            if (run <= 10) {
                out.push_back({17, 3, static_cast<uint8_t>(run - 3)});
            } else {
                out.push_back({18, 7, static_cast<uint8_t>(run - 11)});
            }
            i += run;
            continue;
        }
        out.push_back({static_cast<uint8_t>((value - prevLengths[i]) & 15), 0, 0});
        ++i;
        // Repeats of the length just written.
        uint32_t left = run - 1;
        while (left >= 3) {
            uint32_t count = left > 6 ? 6 : left;
            out.push_back({16, 2, static_cast<uint8_t>(count - 3)});
            i += count;
            left -= count;
        }
        while (left > 0) {
            out.push_back({static_cast<uint8_t>((value - prevLengths[i]) & 15), 0, 0});
            ++i;
            --left;
        }
    }
    return out;
}

void LengthCode(const std::vector<LengthSymbol>& symbols, uint8_t* lengthLengths) {
    uint32_t counts[LEN_CODE_SIZE] = {};
    for (const LengthSymbol& s : symbols) {
        ++counts[s.symbol];
    }
    BuildCodeLengths(counts, LEN_CODE_SIZE, MAX_CODE_LENGTH, lengthLengths);
}

} // namespace

void WriteBits(BitWriter& writer, uint32_t value, uint32_t count) {
    for (uint32_t i = count; i-- > 0;) {
        if ((writer.bitCount & 7) == 0) {
            writer.bytes.push_back(0);
        }
        if (((value >> i) & 1) != 0) {
            writer.bytes.back() |= static_cast<uint8_t>(0x80 >> (writer.bitCount & 7));
        }
        ++writer.bitCount;
    }
}

void WriteCode(BitWriter& writer, const uint32_t* codes, const uint8_t* lengths, uint32_t symbol) {
    WriteBits(writer, codes[symbol], lengths[symbol]);
}

uint32_t TableBlockSize(const TableBlock& block) {
    return block.audio ? AUDIO_CODE_SIZE * block.channels : LZ_TABLE_SIZE;
}

uint32_t TableBlockBits(const TableBlock& block, const uint8_t* prevLengths) {
    uint8_t zeros[PREV_LENGTHS_SIZE] = {};
    const uint8_t* against = block.difference ? prevLengths : zeros;
    std::vector<LengthSymbol> symbols =
        EncodeLengths(block.lengths, TableBlockSize(block), against);
    uint8_t lengthLengths[LEN_CODE_SIZE];
    LengthCode(symbols, lengthLengths);
    uint32_t bits = 2 + (block.audio ? 2 : 0) + 4 * LEN_CODE_SIZE;
    for (const LengthSymbol& s : symbols) {
        bits += lengthLengths[s.symbol] + s.extraBits;
    }
    return bits;
}

void WriteTableBlock(BitWriter& writer, const TableBlock& block, uint8_t* prevLengths) {
    uint32_t size = TableBlockSize(block);
    if (!block.difference) {
        std::memset(prevLengths, 0, PREV_LENGTHS_SIZE);
    }
    WriteBits(writer, block.audio ? 1 : 0, 1);
    WriteBits(writer, block.difference ? 1 : 0, 1);
    if (block.audio) {
        WriteBits(writer, block.channels - 1, 2);
    }
    std::vector<LengthSymbol> symbols = EncodeLengths(block.lengths, size, prevLengths);
    uint8_t lengthLengths[LEN_CODE_SIZE];
    LengthCode(symbols, lengthLengths);
    for (uint32_t i = 0; i < LEN_CODE_SIZE; ++i) {
        WriteBits(writer, lengthLengths[i], 4);
    }
    uint32_t codes[LEN_CODE_SIZE];
    AssignCanonicalCodes(lengthLengths, LEN_CODE_SIZE, codes);
    for (const LengthSymbol& s : symbols) {
        WriteCode(writer, codes, lengthLengths, s.symbol);
        if (s.extraBits != 0) {
            WriteBits(writer, s.extra, s.extraBits);
        }
    }
    // As in the decoder, the new lengths replace only the block's own entries: those beyond its
    // size keep what an earlier, larger block left.
    std::memcpy(prevLengths, block.lengths, size);
}

void FlushBits(BitWriter& writer) {
    writer.bitCount = static_cast<uint32_t>(writer.bytes.size()) * 8;
}

} // namespace archive

namespace archive {

uint32_t FindLengthSlot(uint32_t lengthOffset) {
    uint32_t slot = 0;
    while (slot + 1 < 28 && LENGTH_BASE[slot + 1] <= lengthOffset) {
        ++slot;
    }
    return slot;
}

uint32_t FindDistanceSlot(uint32_t distanceOffset) {
    uint32_t low = 0;
    uint32_t high = 47;
    while (low < high) {
        uint32_t middle = (low + high + 1) / 2;
        if (DISTANCE_BASE[middle] <= distanceOffset) {
            low = middle;
        } else {
            high = middle - 1;
        }
    }
    return low;
}

uint32_t FindShortDistanceSlot(uint32_t distanceOffset) {
    uint32_t slot = 0;
    while (slot + 1 < 8 && SHORT_DISTANCE_BASE[slot + 1] <= distanceOffset) {
        ++slot;
    }
    return slot;
}

} // namespace archive
