// Reads archives of the format generation 1.5 to 2.x from a file: lists the file entries into a
// linked list of ArchiveEntry nodes and extracts one named entry into a memory block, checked with
// its CRC-32, deciphering (Cipher) and decompressing (Unpack) it on the way. Owns one reader state:
// each operation opens the archive, allocates the 1 MB window and releases both before returning.
// Single-threaded, one operation at a time. Never reads or writes outside its buffers on bad input.
#pragma once

#include <cstdint>

namespace archive {

/// One node of the listing; the caller owns the list and frees it with FreeArchiveList.
struct ArchiveEntry {
    char* name;            ///< terminated heap text, cut to 259 bytes; '\' separates folders
    uint16_t nameSize;     ///< bytes of name after the cut
    uint32_t packedSize;   ///< bytes of entry data in the archive
    uint32_t unpackedSize; ///< bytes of the entry itself
    uint8_t hostOs;
    uint32_t fileCrc;      ///< CRC-32 of the unpacked data
    uint32_t fileTime;     ///< DOS date (high 16 bits) and time (low 16 bits)
    uint8_t unpackVersion; ///< 13 to 20 can be extracted
    uint8_t method;        ///< 0x30 stored, anything else compressed
    uint32_t attributes;   ///< 0x10 alone marks a directory
    uint16_t flags;        ///< the file header's flags (0x0004 encrypted, 0x0010 solid)
    ArchiveEntry* next;    ///< next entry in archive order, null at the end
};

/// Longest entry name kept, in bytes.
constexpr uint32_t MAX_ENTRY_NAME = 259;
/// The file header flags and main header flag the reader acts on.
constexpr uint16_t FILE_FLAG_ENCRYPTED = 0x0004;
constexpr uint16_t FILE_FLAG_SOLID = 0x0010;
constexpr uint16_t BLOCK_FLAG_HAS_DATA = 0x8000;
constexpr uint16_t MAIN_FLAG_SOLID = 0x0008;
/// Method byte of a stored entry.
constexpr uint8_t METHOD_STORED = 0x30;
/// Largest entry the program extracts unless told otherwise (64 MiB).
constexpr uint64_t DEFAULT_ENTRY_SIZE_LIMIT = 64ull << 20;

/// Lists the file entries of the archive at path into *first (null when none). Returns the
/// number of entries, 0 when the file cannot be opened or is no archive of the accepted kinds.
uint32_t ListArchive(const char* path, ArchiveEntry** first);
/// Frees every node of a listing with its name; null is allowed.
void FreeArchiveList(ArchiveEntry* first);
/// Extracts the entry named name (compared with CompareEntryNames) from the archive at path,
/// deciphering it with passphrase (null or empty: none). Returns 1 with *data a heap block of
/// the entry's bytes (the caller frees it with std::free) and *size its length; 0 with *data
/// null and *size 0 when it is missing, damaged, above the size limit or fails its CRC.
int ExtractArchiveEntry(uint8_t** data, uint32_t* size, const char* name, const char* path,
                        const char* passphrase);
/// True when the two names are the same ignoring letter case, with '\', '/' and '_' alike.
bool CompareEntryNames(const char* a, const char* b);
/// Reads up to count bytes of the current entry's packed data, deciphered when the entry is
/// (version-20 cipher). Returns the bytes read; 0 when no archive is open.
uint32_t ReadPackedData(uint8_t* destination, uint32_t count);
/// Entries whose unpacked size is above limit are refused by ExtractArchiveEntry.
void SetEntrySizeLimit(uint64_t limit);

} // namespace archive
