// The writing side of the version-20 stream's framing: a bit writer (most significant bit
// first, as the decoder's bit reader takes them) and the table block that announces new codes
// (the audio and difference bits, the code-length code and the code lengths with the run codes
// 16 to 18). The compressor and the tests that build streams by hand use it. Owns only its bytes.
#pragma once

#include <cstdint>
#include <vector>

namespace archive {

/// Collects bits most significant first.
struct BitWriter {
    std::vector<uint8_t> bytes;
    uint32_t bitCount = 0; ///< bits written in total
};

/// Appends the low count bits of value (count 0 to 24), most significant first.
void WriteBits(BitWriter& writer, uint32_t value, uint32_t count);
/// Appends one code of a canonical code table (codes from AssignCanonicalCodes).
void WriteCode(BitWriter& writer, const uint32_t* codes, const uint8_t* lengths, uint32_t symbol);

/// What a table block announces.
struct TableBlock {
    bool audio = false;      ///< audio block (else LZ: main, distance, repeat-length codes)
    uint32_t channels = 1;   ///< audio channels, 1 to 4
    bool difference = false; ///< lengths sent as differences against prevLengths (bit 14)
    const uint8_t* lengths;  ///< the new code lengths, 374 or 257 x channels of them
};

/// Table size of a block: 374 for LZ, 257 per channel for audio.
uint32_t TableBlockSize(const TableBlock& block);
/// Writes the table block's header bits, code-length code and lengths; prevLengths (1,028) is
/// what the decoder holds. As in the decoder, it is cleared first when the block is not
/// difference-coded, and its first TableBlockSize entries become the new lengths; the entries
/// beyond keep their values.
void WriteTableBlock(BitWriter& writer, const TableBlock& block, uint8_t* prevLengths);
/// Bits WriteTableBlock would write (without writing them).
uint32_t TableBlockBits(const TableBlock& block, const uint8_t* prevLengths);
/// Pads the last byte with zero bits.
void FlushBits(BitWriter& writer);

} // namespace archive

namespace archive {

/// The slot of a match length offset (length minus the slot table's added constant): the last
/// slot whose base is not above it.
uint32_t FindLengthSlot(uint32_t lengthOffset);
/// The slot of a distance minus one in the long-distance table.
uint32_t FindDistanceSlot(uint32_t distanceOffset);
/// The slot of a distance minus one in the short-distance table (offsets 0 to 255).
uint32_t FindShortDistanceSlot(uint32_t distanceOffset);

} // namespace archive
