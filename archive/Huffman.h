// Canonical Huffman codes of the version-20 stream: the decoding tables built from a list of code
// lengths (at most 15 bits) and the symbol decoder that reads one code from the bit reader, and,
// for the compressor, length-limited code lengths from symbol counts and the canonical code values.
// Owns nothing; never allocates in the decoding half.
#pragma once

#include "archive/BitReader.h"

#include <cstdint>

namespace archive {

/// Longest code length the format allows.
constexpr uint32_t MAX_CODE_LENGTH = 15;
/// The largest alphabet of the format (the main code: literals, lengths and the control codes).
constexpr uint32_t MAX_ALPHABET = 298;

/// One canonical code ready for decoding.
struct HuffmanTable {
    uint32_t symbolCount;               ///< size of the alphabet
    uint32_t limit[16];                 ///< exclusive upper 16-bit left-aligned value per length
    uint32_t firstIndex[16];            ///< index in symbols of the first code of each length
    uint32_t symbols[MAX_ALPHABET + 1]; ///< symbols sorted by code length, then value
};

/// Builds table from size code lengths (each taken AND 15; 0 = absent). Any lengths give a
/// usable table: a set that is no complete code decodes to bounded symbols, never outside.
void BuildDecodeTable(const uint8_t* lengths, HuffmanTable& table, uint32_t size);
/// Decodes one symbol (always below the table's symbolCount) and consumes its bits. Inline: it
/// runs for every symbol of the stream.
inline uint32_t DecodeSymbol(BitInput& input, const HuffmanTable& table) {
    uint32_t v = PeekBits(input) & 0xFFFE;
    const uint32_t* limit = table.limit;
    uint32_t length;
    if (v < limit[8]) {
        if (v < limit[4]) {
            if (v < limit[2]) {
                length = v < limit[1] ? 1 : 2;
            } else {
                length = v < limit[3] ? 3 : 4;
            }
        } else if (v < limit[6]) {
            length = v < limit[5] ? 5 : 6;
        } else {
            length = v < limit[7] ? 7 : 8;
        }
    } else if (v < limit[12]) {
        if (v < limit[10]) {
            length = v < limit[9] ? 9 : 10;
        } else {
            length = v < limit[11] ? 11 : 12;
        }
    } else if (v < limit[14]) {
        length = v < limit[13] ? 13 : 14;
    } else {
        length = 15;
    }
    SkipBits(input, length);
    // The limits never decrease, so v is at least the limit below its length; the subtraction
    // is guarded all the same for tables built from damaged lengths.
    uint32_t offset = v >= limit[length - 1] ? (v - limit[length - 1]) >> (16 - length) : 0;
    uint32_t index = table.firstIndex[length] + offset;
    if (index >= table.symbolCount) {
        index = 0;
    }
    return table.symbols[index];
}

/// Code lengths (0 for an unused symbol, else 1 to maxLength) of an optimal prefix code of the
/// counts under that length limit; a single used symbol gets length 1. size at most 1,028.
void BuildCodeLengths(const uint32_t* counts, uint32_t size, uint32_t maxLength, uint8_t* lengths);
/// The canonical code values for the lengths, as the decoder assigns them (shorter codes first,
/// then by symbol value).
void AssignCanonicalCodes(const uint8_t* lengths, uint32_t size, uint32_t* codes);
/// True when the lengths (1 to 15, 0 absent) form a complete prefix code, or use one symbol.
bool IsCompletePrefixCode(const uint8_t* lengths, uint32_t size);

} // namespace archive
