#include "archive/Crc32.h"

namespace archive {

namespace {

struct CrcState {
    uint32_t table[256] = {};
    bool built = false;
};

CrcState crcState;

} // namespace

void BuildCrcTable() {
    for (uint32_t i = 0; i < 256; ++i) {
        uint32_t value = i;
        for (int bit = 0; bit < 8; ++bit) {
            value = (value & 1) != 0 ? (value >> 1) ^ 0xEDB88320u : value >> 1;
        }
        crcState.table[i] = value;
    }
    crcState.built = true;
}

uint32_t CrcTableEntry(uint8_t index) {
    return crcState.table[index];
}

uint32_t UpdateCrc32(uint32_t crc, const uint8_t* data, size_t size) {
    if (!crcState.built) {
        BuildCrcTable();
    }
    for (size_t i = 0; i < size; ++i) {
        crc = crcState.table[(crc ^ data[i]) & 0xFF] ^ (crc >> 8);
    }
    return crc;
}

uint32_t Crc32(const uint8_t* data, size_t size) {
    return ~UpdateCrc32(0xFFFFFFFFu, data, size);
}

} // namespace archive
