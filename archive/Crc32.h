// The archive format's CRC-32: the standard reflected CRC-32 (polynomial 0xEDB88320), worked out
// by zlib's crc32_z, and the format's 256-entry table, which the cipher mixes its key words
// through. The reader checks every entry's data with it and the writer every header (a header's
// CRC-16 is the low half). Owns the one table (constant); never allocates.
#pragma once

#include <cstddef>
#include <cstdint>

namespace archive {

/// The format's table, fixed at compile time: entry i is i shifted right eight times, XOR
/// 0xEDB88320 each time a 1 falls out. Read-only, so any thread may use it.
extern const uint32_t* const crcTable;
/// The table entry for one byte value.
inline uint32_t CrcTableEntry(uint8_t index) {
    return crcTable[index];
}
/// Continues a running (uncomplemented) CRC over size bytes; data may be null when size is 0.
uint32_t UpdateCrc32(uint32_t crc, const uint8_t* data, size_t size);
/// The file checksum of a block: starts from 0xFFFFFFFF, complemented at the end.
uint32_t Crc32(const uint8_t* data, size_t size);

} // namespace archive
