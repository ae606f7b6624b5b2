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

/// Leading bits looked up at once: codes of at most this length decode with one table read.
constexpr uint32_t QUICK_BITS = 10;
/// A quick entry: the code length in the low 6 bits (so that a shift by the entry itself consumes
/// the code: shifts take their count modulo 64), the symbol above them; 0 = longer code.
constexpr uint32_t QUICK_LENGTH_MASK = 63;
constexpr uint32_t QUICK_SYMBOL_SHIFT = 6;

/// One canonical code ready for decoding.
struct HuffmanTable {
    uint32_t symbolCount;               ///< size of the alphabet
    uint32_t limit[16];                 ///< exclusive upper 16-bit left-aligned value per length
    uint32_t firstIndex[16];            ///< index in symbols of the first code of each length
    uint32_t symbols[MAX_ALPHABET + 1]; ///< symbols sorted by code length, then value
    uint16_t quick[1u << QUICK_BITS];   ///< per leading QUICK_BITS bits: length and symbol, or 0
};

/// Builds table from size code lengths (each taken AND 15; 0 = absent). Any lengths give a
/// usable table: a set that is no complete code decodes to bounded symbols, never outside.
void BuildDecodeTable(const uint8_t* lengths, HuffmanTable& table, uint32_t size);
/// The code length (1 to 15) the limits give the 16-bit value v (its lowest bit clear): the
/// shortest length whose limit lies above v, by a fixed comparison tree, 15 when none does.
inline uint32_t CodeLengthOf(const HuffmanTable& table, uint32_t v) {
    const uint32_t* limit = table.limit;
    if (v < limit[8]) {
        if (v < limit[4]) {
            if (v < limit[2]) {
                return v < limit[1] ? 1 : 2;
            }
            return v < limit[3] ? 3 : 4;
        }
        if (v < limit[6]) {
            return v < limit[5] ? 5 : 6;
        }
        return v < limit[7] ? 7 : 8;
    }
    if (v < limit[12]) {
        if (v < limit[10]) {
            return v < limit[9] ? 9 : 10;
        }
        return v < limit[11] ? 11 : 12;
    }
    if (v < limit[14]) {
        return v < limit[13] ? 13 : 14;
    }
    return 15;
}
/// The symbol of the code of that length that v starts with (the first symbol for an index
/// beyond the alphabet, which only tables built from damaged lengths give).
inline uint32_t SymbolOfCode(const HuffmanTable& table, uint32_t v, uint32_t length) {
    // The limits never decrease, so v is at least the limit below its length; the subtraction
    // is guarded all the same for tables built from damaged lengths.
    const uint32_t below = table.limit[length - 1];
    uint32_t offset = v >= below ? (v - below) >> (16 - length) : 0;
    uint32_t index = table.firstIndex[length] + offset;
    if (index >= table.symbolCount) {
        index = 0;
    }
    return table.symbols[index];
}
/// Decodes one symbol (always below the table's symbolCount) and consumes its bits. Inline: it
/// runs for every symbol of the stream. Codes of up to QUICK_BITS bits come from the quick table,
/// longer ones from the limits; both give the same length and symbol for every input.
/// Reader is a BitInput or a BitCursor.
template <typename Reader> inline uint32_t DecodeSymbol(Reader& input, const HuffmanTable& table) {
    uint32_t v = PeekBits(input);
    uint32_t entry = table.quick[v >> (16 - QUICK_BITS)];
    if (__builtin_expect(entry != 0, 1)) {
        SkipBits(input, entry & QUICK_LENGTH_MASK);
        return entry >> QUICK_SYMBOL_SHIFT;
    }
    v &= 0xFFFE;
    // Longer than the quick table: v lies at or above every limit up to QUICK_BITS, and since
    // the limits never decrease the length is QUICK_BITS + 1 plus the number of the later limits
    // it reaches, the length CodeLengthOf finds, counted without branches.
    const uint32_t* limit = table.limit;
    uint32_t length = QUICK_BITS + 1;
    for (uint32_t above = QUICK_BITS + 1; above < MAX_CODE_LENGTH; ++above) {
        length += v >= limit[above] ? 1 : 0;
    }
    SkipBits(input, length);
    return SymbolOfCode(table, v, length);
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
