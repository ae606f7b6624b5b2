// Writes every entry of an archive as files under the working directory, with the safety rules
// of the data file: the archive's '\' separates folders on every system, a name that is absolute
// or holds a ".." component is skipped, a directory entry (attribute 0x10 alone) is created, and
// an entry that fails leaves no file. Also the per-byte unscrambling of the data file and the
// deletion of an extracted tree that never follows a symbolic link. Owns nothing between calls.
#pragma once

#include <cstdint>
#include <string>

namespace archive {

/// What an extraction did, entry by entry.
struct ExtractionCounts {
    uint32_t files = 0;       ///< files written
    uint32_t directories = 0; ///< directories created (or already there)
    uint32_t unsafe = 0;      ///< entries skipped for an absolute or ".." name
    uint32_t failed = 0;      ///< entries that could not be extracted or written
};

/// The relative file-system path ('/'-separated) of an entry name, or empty when the name is
/// empty, absolute (leading separator or drive letter), holds a ".." component or a component
/// the system reserves (NameIsReservedBySystem: Windows' device names and the like).
std::string EntryPathFromName(const char* name);
/// Lists the archive at archivePath and writes its entries under targetDirectory (null or empty:
/// the working directory), deciphering with passphrase (null: none).
ExtractionCounts ExtractArchiveTree(const char* archivePath, const char* passphrase,
                                    const char* targetDirectory);
/// Copies source to target with offset subtracted (modulo 256) from every byte. False when
/// either file cannot be opened or written (a partial target is removed).
bool UnscrambleBytes(const char* source, const char* target, uint8_t offset);
/// Copies source to target with offset added (modulo 256) to every byte. False on failure.
bool ScrambleBytes(const char* source, const char* target, uint8_t offset);
/// Deletes the directory name (relative to the working directory) with everything below it,
/// never entering a symbolic link (a link is removed as a link) and leaving entries whose names
/// begin with a full stop. The working directory is the same afterwards.
void DeleteTree(const char* name);

} // namespace archive
