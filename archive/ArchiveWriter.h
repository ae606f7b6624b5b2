// Writes archives of the format generation 2.x in memory, as the original archiver's own tools
// read them: the 7-byte marker, a 13-byte main header, then one header per directory (before its
// contents) and per file, each with its header CRC (the low 16 bits of the CRC-32 of the header
// from its third byte), host system Win32 (HOST_OS_WIN32), unpack version 20, entries stored or
// compressed (Compressor) and, under a passphrase, enciphered in whole 16-byte blocks. Owns only
// the bytes of the archive it builds.
#pragma once

#include "archive/ArchiveReader.h"

#include <cstdint>
#include <string>
#include <vector>

namespace archive {

/// How file entries are packed.
enum class PackMethod { Store, Fast, Best };

/// An archive being built.
struct ArchiveWriter {
    std::vector<uint8_t> bytes; ///< the archive so far
    bool solid = false;     ///< main header flag 0x0008: compressed entries go on from each other
    std::string passphrase; ///< empty: entries are not enciphered
    PackMethod method = PackMethod::Store;
    /// Entries of a solid compressed archive, held back until FinishArchive packs them as one
    /// sequence.
    struct HeldEntry {
        std::string name;
        std::vector<uint8_t> data;
        uint32_t dosTime;
        bool directory;
    };
    std::vector<HeldEntry> held;
};

/// Attribute of a directory entry and of a plain file.
constexpr uint32_t ATTRIBUTE_DIRECTORY = 0x10;
constexpr uint32_t ATTRIBUTE_ARCHIVE = 0x20;

/// Starts an archive: marker and main header.
void BeginArchive(ArchiveWriter& writer, bool solid, const std::string& passphrase,
                  PackMethod method);
/// Adds a directory entry (name with '\' separators, no trailing separator).
void AddDirectoryEntry(ArchiveWriter& writer, const std::string& name, uint32_t dosTime);
/// Adds a file entry packed with the writer's method (stored when that is smaller) and
/// enciphered under its passphrase. False for a file above 4 GiB.
bool AddFileEntry(ArchiveWriter& writer, const std::string& name, const uint8_t* data, size_t size,
                  uint32_t dosTime);
/// Adds an entry whose packed bytes are given as they are to be stored (already compressed,
/// not yet enciphered): for hand-made streams. flags are added to 0x8000 and the dictionary bits.
void AddPackedEntry(ArchiveWriter& writer, const std::string& name,
                    const std::vector<uint8_t>& packed, uint32_t unpackedSize, uint32_t fileCrc,
                    uint8_t method, uint16_t flags, uint32_t attributes, uint32_t dosTime);
/// Completes the archive (entries held back for a solid stream are written now).
void FinishArchive(ArchiveWriter& writer);
/// The DOS date and time (date in the high 16 bits) of a time in seconds since 1970, local time.
uint32_t DosTimeFromUnix(long long seconds);
/// Enciphers data in place under passphrase, padded with zeros to whole 16-byte blocks.
void EncipherEntryData(std::vector<uint8_t>& data, const std::string& passphrase);

} // namespace archive
