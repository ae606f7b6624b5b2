#include "archive/Crc32.h"

namespace archive {

namespace {

bool crcTableBuilt = false;
// Three more tables for four bytes a step: entry i of table k is the CRC of i followed by k
// zero bytes. The result is the same as byte by byte.
uint32_t sliceTables[3][256];

} // namespace

uint32_t crcTable[256] = {};

void BuildCrcTable() {
    for (uint32_t i = 0; i < 256; ++i) {
        uint32_t value = i;
        for (int bit = 0; bit < 8; ++bit) {
            value = (value & 1) != 0 ? (value >> 1) ^ 0xEDB88320u : value >> 1;
        }
        crcTable[i] = value;
    }
    for (uint32_t i = 0; i < 256; ++i) {
        uint32_t value = crcTable[i];
        for (int k = 0; k < 3; ++k) {
            value = crcTable[value & 0xFF] ^ (value >> 8);
            sliceTables[k][i] = value;
        }
    }
    crcTableBuilt = true;
}

uint32_t UpdateCrc32(uint32_t crc, const uint8_t* data, size_t size) {
    if (!crcTableBuilt) {
        BuildCrcTable();
    }
    size_t i = 0;
    for (; i + 4 <= size; i += 4) {
        crc ^= static_cast<uint32_t>(data[i]) | static_cast<uint32_t>(data[i + 1]) << 8 |
               static_cast<uint32_t>(data[i + 2]) << 16 | static_cast<uint32_t>(data[i + 3]) << 24;
        crc = sliceTables[2][crc & 0xFF] ^ sliceTables[1][(crc >> 8) & 0xFF] ^
              sliceTables[0][(crc >> 16) & 0xFF] ^ crcTable[crc >> 24];
    }
    for (; i < size; ++i) {
        crc = crcTable[(crc ^ data[i]) & 0xFF] ^ (crc >> 8);
    }
    return crc;
}

uint32_t Crc32(const uint8_t* data, size_t size) {
    return ~UpdateCrc32(0xFFFFFFFFu, data, size);
}

} // namespace archive
