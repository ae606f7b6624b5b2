// bench-big-entry: writes an archive holding one compressed entry, zeros.bin, of SIZE zero bytes
// (up to the format's 4 GiB - 1) in a few MB, for the memory and time figures of testing and
// extracting large entries (big-entry.sh). Run: bench-big-entry ARCHIVE SIZE
//
// The entry's stream: one literal and matches of 258 bytes at distance 1 repeated with the
// one-bit repeat symbol, about one byte of stream per 2 KiB of output.
#include "archive/ArchiveWriter.h"
#include "archive/Crc32.h"
#include "archive/Huffman.h"
#include "archive/StreamWriter.h"
#include "archive/Unpack.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

using namespace archive;

constexpr uint32_t LONGEST_MATCH = 258; // slot 27 with all five extra bits set, distance 1
constexpr uint32_t LONG_MATCH_MINIMUM = 3;

// A long match of length (3 to 258) at distance 1: its length slot, extra bits, distance slot 0.
void WriteMatchAtDistanceOne(BitWriter& writer, const uint32_t* codes, const uint8_t* lengths,
                             uint32_t length) {
    uint32_t offset = length - LONG_MATCH_MINIMUM;
    uint32_t slot = FindLengthSlot(offset);
    WriteCode(writer, codes, lengths, SYMBOL_LONG_FIRST + slot);
    if (LENGTH_EXTRA_BITS[slot] != 0) {
        WriteBits(writer, offset - LENGTH_BASE[slot], LENGTH_EXTRA_BITS[slot]);
    }
    WriteCode(writer, codes + MAIN_CODE_SIZE, lengths + MAIN_CODE_SIZE, 0);
}

// The packed stream of a non-solid compressed entry of size zero bytes.
std::vector<uint8_t> ZeroStream(uint32_t size) {
    // Every symbol has a code; the repeat symbol's is the shortest (one bit, all zero), so the
    // zero bits that pad the end read as a harmless repeat.
    uint32_t counts[LZ_TABLE_SIZE];
    std::fill(counts, counts + LZ_TABLE_SIZE, 1u);
    counts[SYMBOL_REPEAT_MATCH] = 1u << 24;
    uint8_t lengths[LZ_TABLE_SIZE];
    BuildCodeLengths(counts, MAIN_CODE_SIZE, MAX_CODE_LENGTH, lengths);
    BuildCodeLengths(counts + MAIN_CODE_SIZE, DIST_CODE_SIZE, MAX_CODE_LENGTH,
                     lengths + MAIN_CODE_SIZE);
    BuildCodeLengths(counts + MAIN_CODE_SIZE + DIST_CODE_SIZE, REP_LEN_CODE_SIZE, MAX_CODE_LENGTH,
                     lengths + MAIN_CODE_SIZE + DIST_CODE_SIZE);
    uint32_t codes[LZ_TABLE_SIZE];
    AssignCanonicalCodes(lengths, MAIN_CODE_SIZE, codes);
    AssignCanonicalCodes(lengths + MAIN_CODE_SIZE, DIST_CODE_SIZE, codes + MAIN_CODE_SIZE);
    BitWriter writer;
    uint8_t prevLengths[PREV_LENGTHS_SIZE] = {};
    TableBlock block;
    block.lengths = lengths;
    WriteTableBlock(writer, block, prevLengths);
    // The first byte is the literal the matches repeat, and the last one a literal too, so that
    // the count of bytes to produce reaches its end exactly, not inside a match.
    uint32_t left = size > 1 ? size - 2 : 0;
    for (uint32_t i = 0; i < std::min<uint32_t>(size, 1); ++i) {
        WriteCode(writer, codes, lengths, 0);
    }
    if (left >= LONGEST_MATCH) {
        WriteMatchAtDistanceOne(writer, codes, lengths, LONGEST_MATCH);
        left -= LONGEST_MATCH;
    }
    for (; left >= LONGEST_MATCH; left -= LONGEST_MATCH) {
        WriteCode(writer, codes, lengths, SYMBOL_REPEAT_MATCH);
    }
    if (left >= LONG_MATCH_MINIMUM) {
        WriteMatchAtDistanceOne(writer, codes, lengths, left);
        left = 0;
    }
    for (left += size > 1 ? 1 : 0; left > 0; --left) {
        WriteCode(writer, codes, lengths, 0);
    }
    FlushBits(writer);
    return writer.bytes;
}

// CRC-32 of size zero bytes.
uint32_t ZeroBytesCrc(uint32_t size) {
    std::vector<uint8_t> zeros(std::min<uint32_t>(size, 1u << 20), 0);
    uint32_t crc = 0xFFFFFFFFu;
    for (uint32_t left = size; left > 0;) {
        uint32_t piece = std::min<uint32_t>(left, static_cast<uint32_t>(zeros.size()));
        crc = UpdateCrc32(crc, zeros.data(), piece);
        left -= piece;
    }
    return ~crc;
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: bench-big-entry ARCHIVE SIZE\n");
        return 2;
    }
    char* end = nullptr;
    unsigned long long size = std::strtoull(argv[2], &end, 10);
    if (*end != '\0' || size > 0xFFFFFFFFull) {
        std::fprintf(stderr, "bench-big-entry: SIZE must be a number below 4 GiB\n");
        return 2;
    }
    auto bytes = static_cast<uint32_t>(size);
    archive::ArchiveWriter writer;
    archive::BeginArchive(writer, false, "", archive::PackMethod::Best);
    archive::AddPackedEntry(writer, "zeros.bin", ZeroStream(bytes), bytes, ZeroBytesCrc(bytes),
                            0x35, 0, archive::ATTRIBUTE_ARCHIVE, archive::DosTimeFromUnix(0));
    archive::FinishArchive(writer);
    std::FILE* file = std::fopen(argv[1], "wb");
    bool ok = file != nullptr &&
              std::fwrite(writer.bytes.data(), 1, writer.bytes.size(), file) == writer.bytes.size();
    ok = file != nullptr && std::fclose(file) == 0 && ok;
    if (!ok) {
        std::fprintf(stderr, "bench-big-entry: %s cannot be written\n", argv[1]);
        return 1;
    }
    return 0;
}
