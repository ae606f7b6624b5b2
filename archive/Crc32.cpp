#include "archive/Crc32.h"

#include <zlib.h>

namespace archive {

namespace {

struct CrcTable {
    uint32_t entry[256];
};

constexpr CrcTable MakeCrcTable() {
    CrcTable table = {};
    for (uint32_t i = 0; i < 256; ++i) {
        uint32_t value = i;
        for (int bit = 0; bit < 8; ++bit) {
            value = (value & 1) != 0 ? (value >> 1) ^ 0xEDB88320u : value >> 1;
        }
        table.entry[i] = value;
    }
    return table;
}

constexpr CrcTable TABLE = MakeCrcTable();

} // namespace

const uint32_t* const crcTable = TABLE.entry;

// zlib's crc32_z rather than a table loop of our own: on the blocks that matter, an entry's
// bytes, it takes about half the time of eight bytes a step through eight tables (bench-crc:
// 3.7 against 1.95 GB/s on 64 KiB and 4 MiB blocks). On a 20 to 60 byte header it takes about
// 50 ns more (67 against 18 ns), a few microseconds for a whole archive's headers.
uint32_t UpdateCrc32(uint32_t crc, const uint8_t* data, size_t size) {
    // zlib's running value is the complement of this one. Given no bytes it returns crc as it
    // is, but given a null buffer it returns its start value instead: so no call for no bytes.
    if (size == 0) {
        return crc;
    }
    return ~static_cast<uint32_t>(crc32_z(~crc, data, size));
}

uint32_t Crc32(const uint8_t* data, size_t size) {
    return ~UpdateCrc32(0xFFFFFFFFu, data, size);
}

} // namespace archive
