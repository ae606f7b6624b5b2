#include "archive/Crc32.h"

namespace archive {

namespace {

// Entry i of table k is the CRC of the byte i followed by k zero bytes; table 0 is the format's
// own table. Eight bytes a step through the eight tables give the same result as byte by byte.
struct SliceTables {
    uint32_t table[8][256];
};

constexpr SliceTables MakeSliceTables() {
    SliceTables slices = {};
    for (uint32_t i = 0; i < 256; ++i) {
        uint32_t value = i;
        for (int bit = 0; bit < 8; ++bit) {
            value = (value & 1) != 0 ? (value >> 1) ^ 0xEDB88320u : value >> 1;
        }
        slices.table[0][i] = value;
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

constexpr SliceTables SLICES = MakeSliceTables();

uint32_t Load32(const uint8_t* bytes) {
    return static_cast<uint32_t>(bytes[0]) | static_cast<uint32_t>(bytes[1]) << 8 |
           static_cast<uint32_t>(bytes[2]) << 16 | static_cast<uint32_t>(bytes[3]) << 24;
}

} // namespace

const uint32_t* const crcTable = SLICES.table[0];

uint32_t UpdateCrc32(uint32_t crc, const uint8_t* data, size_t size) {
    const auto& t = SLICES.table;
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
    return crc;
}

uint32_t Crc32(const uint8_t* data, size_t size) {
    return ~UpdateCrc32(0xFFFFFFFFu, data, size);
}

} // namespace archive
