// bench-crc: the archive's CRC-32 (archive::Crc32, zlib's crc32_z) against the fastest plain
// table form, eight bytes a step through eight tables (the form the archive had of its own), on
// the sizes the archive checks: block headers of 20 to 60 bytes (the writer takes one per
// header), 64 KiB blocks (a small entry's bytes) and 4 MiB blocks (a large entry taken in whole,
// or behind the decoder). It shows whether zlib's is still the one to use on a given build and
// zlib. Each size runs in ROUNDS rounds, the two functions in turn within each round so that a
// busy spell of the machine hits both; a round of one function lasts about 20 ms. Prints the
// median nanoseconds a call, GB/s and the time ratio tables/zlib (above 1: zlib's is faster),
// in one run.
// Run: bench-crc [ROUNDS]
#include "archive/Crc32.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// One piece of the buffer to take a CRC of.
struct Piece {
    size_t offset;
    size_t size;
};

struct SizeClass {
    const char* name;
    std::vector<Piece> pieces; ///< taken in turn, one a call
};

// Entry i of table k is the CRC of the byte i followed by k zero bytes; table 0 is the format's
// own table. Eight bytes a step through the eight tables give the same result as byte by byte.
struct SliceTables {
    uint32_t table[8][256];
};

SliceTables MakeSliceTables() {
    SliceTables slices = {};
    for (uint32_t i = 0; i < 256; ++i) {
        slices.table[0][i] = archive::CrcTableEntry(static_cast<uint8_t>(i));
    }
    for (uint32_t i = 0; i < 256; ++i) {
        uint32_t value = slices.table[0][i];
        for (int k = 1; k < 8; ++k) {
            value = slices.table[0][value & 0xFF] ^ (value >> 8);
            slices.table[k][i] = value;
        }
    }
    return slices;
}

const SliceTables SLICES = MakeSliceTables();

uint32_t Load32(const uint8_t* bytes) {
    return static_cast<uint32_t>(bytes[0]) | static_cast<uint32_t>(bytes[1]) << 8 |
           static_cast<uint32_t>(bytes[2]) << 16 | static_cast<uint32_t>(bytes[3]) << 24;
}

// Not inlined, so that it is called as the archive's function is.
__attribute__((noinline)) uint32_t TableCrc(const uint8_t* data, size_t size) {
    const auto& t = SLICES.table;
    uint32_t crc = 0xFFFFFFFFu;
    size_t i = 0;
    for (; i + 8 <= size; i += 8) {
        uint32_t low = crc ^ Load32(data + i);
        uint32_t high = Load32(data + i + 4);
        crc = t[7][low & 0xFF] ^ t[6][(low >> 8) & 0xFF] ^ t[5][(low >> 16) & 0xFF] ^
              t[4][low >> 24] ^ t[3][high & 0xFF] ^ t[2][(high >> 8) & 0xFF] ^
              t[1][(high >> 16) & 0xFF] ^ t[0][high >> 24];
    }
    for (; i < size; ++i) {
        crc = t[0][(crc ^ data[i]) & 0xFF] ^ (crc >> 8);
    }
    return ~crc;
}

uint32_t ArchiveCrc(const uint8_t* data, size_t size) {
    return archive::Crc32(data, size);
}

// Calls crc on the pieces in turn until about 20 ms have passed (at least once through them);
// the nanoseconds a call. The results are folded into sink so that no call can be left out.
double NanosecondsPerCall(uint32_t (*crc)(const uint8_t*, size_t), const std::vector<uint8_t>& data,
                          const std::vector<Piece>& pieces, uint32_t& sink) {
    const auto start = Clock::now();
    const auto until = start + std::chrono::milliseconds(20);
    uint64_t calls = 0;
    do {
        for (const Piece& piece : pieces) {
            sink ^= crc(data.data() + piece.offset, piece.size);
        }
        calls += pieces.size();
    } while (Clock::now() < until);
    return std::chrono::duration<double, std::nano>(Clock::now() - start).count() /
           static_cast<double>(calls);
}

double Median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

} // namespace

int main(int argc, char** argv) {
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 15;
    // Random bytes: a CRC's speed does not depend on them, but nothing repeats for a cache to
    // favour. 16 MiB, so that the 4 MiB blocks come from memory as an entry's bytes do.
    std::vector<uint8_t> data(16u << 20);
    std::mt19937 random(7);
    for (uint8_t& byte : data) {
        byte = static_cast<uint8_t>(random());
    }
    std::vector<SizeClass> classes(3);
    classes[0].name = "headers 20-60 B";
    // Headers of every size from 20 to 60 bytes at every alignment, one after the other.
    for (size_t offset = 0, size = 20; classes[0].pieces.size() < 4096; ++size) {
        if (size > 60) {
            size = 20;
        }
        classes[0].pieces.push_back({offset, size});
        offset += size + 3;
    }
    classes[1].name = "blocks 64 KiB";
    for (size_t offset = 0; offset + (64u << 10) <= data.size(); offset += 64u << 10) {
        classes[1].pieces.push_back({offset, 64u << 10});
    }
    classes[2].name = "blocks 4 MiB";
    for (size_t offset = 0; offset + (4u << 20) <= data.size(); offset += 4u << 20) {
        classes[2].pieces.push_back({offset, 4u << 20});
    }
    uint32_t sink = 0;
    std::printf("%-16s %12s %12s %10s %10s %12s\n", "size", "zlib ns", "tables ns", "zlib GB/s",
                "tables GB/s", "tables/zlib");
    for (const SizeClass& sizes : classes) {
        // The same bytes give the same CRC through both, or the figures compare nothing.
        for (const Piece& piece : sizes.pieces) {
            if (ArchiveCrc(data.data() + piece.offset, piece.size) !=
                TableCrc(data.data() + piece.offset, piece.size)) {
                std::fprintf(stderr, "bench-crc: the two CRCs differ (%s)\n", sizes.name);
                return 1;
            }
        }
        std::vector<double> zlib, tables;
        for (int round = 0; round < rounds; ++round) {
            zlib.push_back(NanosecondsPerCall(ArchiveCrc, data, sizes.pieces, sink));
            tables.push_back(NanosecondsPerCall(TableCrc, data, sizes.pieces, sink));
        }
        double bytes = 0;
        for (const Piece& piece : sizes.pieces) {
            bytes += static_cast<double>(piece.size);
        }
        bytes /= static_cast<double>(sizes.pieces.size());
        const double zlibNs = Median(zlib);
        const double tablesNs = Median(tables);
        std::printf("%-16s %12.1f %12.1f %10.2f %11.2f %12.3f\n", sizes.name, zlibNs, tablesNs,
                    bytes / zlibNs, bytes / tablesNs, tablesNs / zlibNs);
    }
    // Printed so that no call's result goes unused (its value means nothing).
    std::printf("(results folded: %08x)\n", static_cast<unsigned>(sink));
    return 0;
}
