// Writes the entries of an archive as files under a directory in one pass over it, with the
// safety rules of the data file: the archive's '\' separates folders on every system, a name
// that is absolute or holds a ".." component is skipped, a directory entry (EntryIsDirectory)
// is created, the folders of an entry are made when no entry made them before it, an entry that
// fails leaves no file, a symbolic link entry is skipped (no link is ever made), Unix
// permissions are kept in their safe form (EntryPermissions), and nothing is ever written
// through a symbolic link. Also the per-byte (un)scrambling of the data file and the deletion of an
// extracted tree that never follows a link. Owns nothing between calls; never prints.
#pragma once

#include "archive/ArchiveReader.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace archive {

/// What an extraction did, entry by entry.
struct ExtractionCounts {
    uint32_t files = 0;       ///< files written
    uint32_t directories = 0; ///< directories created (or already there)
    uint32_t unsafe = 0;      ///< entries skipped for their names (EntryNameProblem, or the
                              ///< same file as an earlier entry where case is ignored)
    uint32_t throughLink = 0; ///< entries refused: their path passes through a symbolic link
    uint32_t links = 0;       ///< symbolic link entries, skipped (never made)
    uint32_t failed = 0;      ///< entries that could not be extracted or written
    uint32_t skipped = 0;     ///< entries not wanted, left unread
    std::vector<std::string> problems;      ///< one line per refused or failed entry
    std::vector<std::string> unsafeNames;   ///< the entries skipped for their names
    std::vector<std::string> unsafeReasons; ///< why, one per name of unsafeNames
    std::vector<std::string> skippedNames;  ///< the entries not wanted, in archive order
    std::string failure; ///< why the archive could not be read to its end; empty when it was
};

/// What to extract, and where.
struct ExtractionOptions {
    const char* passphrase = nullptr;      ///< null: no entry is deciphered
    const char* targetDirectory = nullptr; ///< null or empty: the working directory
    /// Asked for every entry with a safe name, in archive order: false leaves it unread
    /// (counted as skipped). Null: every entry.
    std::function<bool(const ArchiveEntry&)> wanted;
    /// Told of every file written, with its bytes, right after it is written. When set, every
    /// entry is held in memory whole; else those from streamFrom bytes on are written as they
    /// decode (PassOptions::streamFrom).
    std::function<void(const ArchiveEntry&, const uint8_t* data, uint32_t size)> extracted;
    uint64_t streamFrom = STREAM_FROM_BOUNDED;
    uint64_t totalLimit = UINT64_MAX; ///< files whose sizes together would pass it are refused
    uint32_t threads = 0;             ///< as in PassOptions
};

/// Why an entry name makes no file under the target directory: "an absolute name", "a name
/// holding '..'", or the system's reason for a reserved component (ReservedNameReason); empty
/// when it is safe.
std::string EntryNameProblem(const char* name);
/// The relative file-system path ('/'-separated) of an entry name, or empty when the name is
/// empty, absolute (leading separator or drive letter), holds a ".." component or a component
/// the system reserves (NameIsReservedBySystem: Windows' device names and the like).
std::string EntryPathFromName(const char* name);
/// Reads the archive at archivePath once and writes its wanted entries under the target
/// directory, in archive order. A file's folders are made when missing; a folder or file that
/// is a symbolic link is never written through.
ExtractionCounts ExtractArchiveTree(const char* archivePath, const ExtractionOptions& options);
/// Every entry under targetDirectory (null or empty: the working directory), deciphering with
/// passphrase (null: none).
ExtractionCounts ExtractArchiveTree(const char* archivePath, const char* passphrase,
                                    const char* targetDirectory);
/// Copies source to target with offset subtracted (modulo 256) from every byte. The bytes go to
/// a fresh file beside target that then replaces it, so source and target may be the same
/// file. False when either cannot be read or written (target is then left as it was).
bool UnscrambleBytes(const char* source, const char* target, uint8_t offset);
/// Copies source to target with offset added (modulo 256) to every byte, as UnscrambleBytes.
bool ScrambleBytes(const char* source, const char* target, uint8_t offset);
/// Deletes the directory name (relative to the working directory) with everything below it,
/// never entering a symbolic link (a link is removed as a link) and leaving entries whose names
/// begin with a full stop. The working directory is the same afterwards.
void DeleteTree(const char* name);

} // namespace archive
