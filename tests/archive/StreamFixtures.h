// Builds version-20 streams by hand for the decoder tests: LZ tables from symbol sets, literal
// and match symbols, audio bytes through the same predictor, and decoding from memory.
#pragma once

#include "archive/Crc32.h"
#include "archive/Huffman.h"
#include "archive/StreamWriter.h"
#include "archive/Unpack.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace fixtures {

// Decodes stream as one entry of unpackedSize bytes; the bytes produced. The window and the
// decoder state are kept from call to call, so a solid stream goes on from the one before it.
inline std::vector<uint8_t> DecodeStream(const std::vector<uint8_t>& stream, uint32_t unpackedSize,
                                         bool solid = false) {
    static std::vector<uint8_t> window(archive::WINDOW_SIZE);
    static archive::DecoderState state = {};
    archive::MemoryInput input = {stream.data(), stream.size(), 0};
    std::vector<uint8_t> out(unpackedSize + 1u);
    uint32_t size = 0;
    archive::UnpackJob job = {};
    job.output = out.data();
    job.outputSize = &size;
    job.unpackedSize = unpackedSize;
    job.solid = solid;
    job.read = &archive::ReadMemoryInput;
    job.readContext = &input;
    archive::UnpackEntry(state, window.data(), job);
    out.resize(size);
    return out;
}

// An LZ stream under construction: the current code lengths and codes of the three alphabets.
struct LzStream {
    archive::BitWriter bits;
    uint8_t prevLengths[archive::PREV_LENGTHS_SIZE] = {};
    uint8_t lengths[archive::LZ_TABLE_SIZE] = {};
    uint32_t codes[archive::LZ_TABLE_SIZE] = {};
};

// New LZ tables: a complete code over every symbol of each alphabet, the main symbols in
// favoured getting shorter codes (so that two table sets differ).
inline void WriteLzTables(LzStream& s, const std::vector<uint32_t>& favoured, bool difference) {
    uint32_t counts[archive::LZ_TABLE_SIZE];
    for (uint32_t& c : counts) {
        c = 1;
    }
    for (uint32_t symbol : favoured) {
        counts[symbol] = 5000;
    }
    using namespace archive;
    BuildCodeLengths(counts, MAIN_CODE_SIZE, MAX_CODE_LENGTH, s.lengths);
    BuildCodeLengths(counts + MAIN_CODE_SIZE, DIST_CODE_SIZE, MAX_CODE_LENGTH,
                     s.lengths + MAIN_CODE_SIZE);
    BuildCodeLengths(counts + MAIN_CODE_SIZE + DIST_CODE_SIZE, REP_LEN_CODE_SIZE, MAX_CODE_LENGTH,
                     s.lengths + MAIN_CODE_SIZE + DIST_CODE_SIZE);
    AssignCanonicalCodes(s.lengths, MAIN_CODE_SIZE, s.codes);
    AssignCanonicalCodes(s.lengths + MAIN_CODE_SIZE, DIST_CODE_SIZE, s.codes + MAIN_CODE_SIZE);
    AssignCanonicalCodes(s.lengths + MAIN_CODE_SIZE + DIST_CODE_SIZE, REP_LEN_CODE_SIZE,
                         s.codes + MAIN_CODE_SIZE + DIST_CODE_SIZE);
    TableBlock block;
    block.difference = difference;
    block.lengths = s.lengths;
    WriteTableBlock(s.bits, block, s.prevLengths);
}

inline void WriteMain(LzStream& s, uint32_t symbol) {
    archive::WriteCode(s.bits, s.codes, s.lengths, symbol);
}

inline void WriteLiteral(LzStream& s, uint8_t byte) {
    WriteMain(s, byte);
}

// A long match (symbols 270 to 297) of length and distance, with the decoder's bonuses.
inline void WriteLongMatch(LzStream& s, uint32_t length, uint32_t distance) {
    using namespace archive;
    uint32_t adjusted = length - (distance >= 0x2000 ? 1 : 0) - (distance >= 0x40000 ? 1 : 0);
    uint32_t slot = FindLengthSlot(adjusted - 3);
    WriteMain(s, 270 + slot);
    if (LENGTH_EXTRA_BITS[slot] != 0) {
        WriteBits(s.bits, adjusted - 3 - LENGTH_BASE[slot], LENGTH_EXTRA_BITS[slot]);
    }
    uint32_t distSlot = FindDistanceSlot(distance - 1);
    WriteCode(s.bits, s.codes + MAIN_CODE_SIZE, s.lengths + MAIN_CODE_SIZE, distSlot);
    if (DISTANCE_EXTRA_BITS[distSlot] != 0) {
        WriteBits(s.bits, distance - 1 - DISTANCE_BASE[distSlot], DISTANCE_EXTRA_BITS[distSlot]);
    }
}

inline std::vector<uint8_t> Finish(LzStream& s) {
    archive::FlushBits(s.bits);
    return s.bits.bytes;
}

// A stream of 1 + 258 x (repeats + 1) zero bytes: a literal, a long match of distance 1 and its
// repeats, a few bits each.
inline std::vector<uint8_t> ZeroStream(uint32_t repeats) {
    LzStream s;
    WriteLzTables(s, {0, 256, 297}, false);
    WriteLiteral(s, 0);
    WriteLongMatch(s, 258, 1);
    for (uint32_t i = 0; i < repeats; ++i) {
        WriteMain(s, 256);
    }
    return Finish(s);
}

inline uint32_t ZeroCrc(uint64_t size) {
    std::vector<uint8_t> zeros(1 << 20);
    uint32_t crc = 0xFFFFFFFFu;
    for (uint64_t done = 0; done < size;) {
        size_t chunk = static_cast<size_t>(std::min<uint64_t>(zeros.size(), size - done));
        crc = archive::UpdateCrc32(crc, zeros.data(), chunk);
        done += chunk;
    }
    return ~crc;
}

} // namespace fixtures
