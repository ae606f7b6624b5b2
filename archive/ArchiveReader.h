// Reads archives of the format generation 1.5 to 2.x from a file: lists the file entries into a
// linked list of ArchiveEntry nodes, extracts one named entry into a memory block, and walks the
// whole archive once handing out the entries a caller wants, each checked with its CRC-32,
// deciphered (Cipher) and decompressed (Unpack) on the way; the entries of an archive that is not
// solid decode side by side on several threads. Owns one reader state and the reason of the last
// failure: each operation opens the archive, allocates its windows and releases them before
// returning. Called from one thread at a time. Never reads or writes outside its buffers on bad
// input, and never prints.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

namespace archive {

/// One node of the listing; the caller owns the list and frees it with FreeArchiveList.
struct ArchiveEntry {
    char* name;            ///< terminated heap text, cut to 259 bytes; '\' separates folders
    uint16_t nameSize;     ///< bytes of name after the cut
    uint32_t packedSize;   ///< bytes of entry data in the archive
    uint32_t unpackedSize; ///< bytes of the entry itself
    uint8_t hostOs;        ///< the system it was made on (HOST_OS_...): how to read attributes
    uint32_t fileCrc;      ///< CRC-32 of the unpacked data
    uint32_t fileTime;     ///< DOS date (high 16 bits) and time (low 16 bits)
    uint8_t unpackVersion; ///< 13 to 20 can be extracted
    uint8_t method;        ///< 0x30 stored, anything else compressed
    uint32_t attributes;   ///< the host system's: DOS bits, or a Unix mode (EntryIsDirectory)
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
/// Host systems of the file header: DOS, OS/2 and Win32 have the DOS attributes (0x10: a
/// directory), Unix has a mode (type in the bits 0170000, permissions in 07777).
constexpr uint8_t HOST_OS_MSDOS = 0;
constexpr uint8_t HOST_OS_OS2 = 1;
constexpr uint8_t HOST_OS_WIN32 = 2;
constexpr uint8_t HOST_OS_UNIX = 3;
/// Method byte of a stored entry.
constexpr uint8_t METHOD_STORED = 0x30;
/// Largest entry the program extracts unless told otherwise (64 MiB).
constexpr uint64_t DEFAULT_ENTRY_SIZE_LIMIT = 64ull << 20;

/// Lists the file entries of the archive at path into *first (null when none). Returns the
/// number of entries, 0 when the file cannot be opened or is no archive of the accepted kinds.
/// A damaged or cut header (one whose header checksum fails, for one) ends the listing early;
/// ArchiveFailureReason then says so.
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
/// Entries whose unpacked size is above limit are refused by ExtractArchiveEntry and
/// RunArchivePass.
void SetEntrySizeLimit(uint64_t limit);
/// Why the last ListArchive, ExtractArchiveEntry or RunArchivePass failed or stopped early, in
/// words for a user ("not an archive", "bad CRC for entry base\\tex1.bmp", "truncated: ...",
/// "the header of entry 3 is damaged ...": its name is not believed, so it is counted);
/// empty when it did not. Valid until the next operation.
const char* ArchiveFailureReason();

/// True when the entry is a directory: its flags' window bits (0x00E0) are all set, as the
/// format marks one, or its attributes say so as its host system defines them (DOS, OS/2 and
/// Win32: the 0x10 bit; Unix: the type bits 0040000).
bool EntryIsDirectory(const ArchiveEntry& entry);
/// True when the entry was made on a Unix host as a symbolic link (type bits 0120000): its bytes
/// are the link's text.
bool EntryIsSymbolicLink(const ArchiveEntry& entry);
/// The Unix permissions to give what the entry makes: the low 9 bits of a Unix mode when it
/// was made on a Unix host and its attributes carry a type (never setuid, setgid or sticky),
/// else fallback. The umask still applies when the file is made.
uint32_t EntryPermissions(const ArchiveEntry& entry, uint32_t fallback);
/// The name fit for printing: bytes below 0x20 and 0x7F (escape, carriage return, ...) as \xHH;
/// every other byte as it is.
std::string PrintableName(const char* name);

/// Why the first bytes of a file (the marker and the main header, 20 bytes when it has them)
/// start no archive this reader accepts: "not an archive", "a scrambled archive ...", ...;
/// empty when they do. For a check made before anything is read or copied.
std::string ArchiveStartProblem(const uint8_t* bytes, size_t size);

/// Takes the next piece of an entry's bytes; false when it cannot (the entry then stops).
using ByteSink = std::function<bool(const uint8_t* bytes, size_t count)>;

/// One wanted entry as a pass hands it out.
struct PassEntry {
    const ArchiveEntry* entry; ///< its header fields; valid during the call only (next is null)
    uint8_t* data;             ///< its bytes (std::malloc'd), null when it failed; the callee may
                               ///< take them over by setting this to null, else they are freed
    uint32_t size;             ///< bytes in data (of a streamed entry: bytes given to the sink)
    const char* failure;       ///< why it failed ("bad CRC for entry ..."), null when it did not
    /// Set for an entry handed out unread (PassOptions::streamFrom), with data null: decodes it
    /// from the archive through the window, giving its bytes to sink in order as they come and
    /// checking them; then failure and size tell how it went. At most once, during the call;
    /// not called, the entry counts as not read.
    std::function<void(const ByteSink& sink)> stream;
};

/// What a pass hands out, and how.
struct PassOptions {
    const char* passphrase = nullptr; ///< null or empty: no entry is deciphered
    /// Asked for every entry in archive order, before it is read: true to have its bytes.
    std::function<bool(const ArchiveEntry&)> wanted;
    /// Given every wanted entry in archive order, on the calling thread; false ends the pass.
    std::function<bool(PassEntry&)> take;
    /// Threads that decode the entries of an archive that is not solid side by side (0: one per
    /// core, at most 8; 1: all on the calling thread). A solid archive decodes on one thread.
    uint32_t threads = 0;
    /// Wanted entries whose unpacked sizes would together pass this are refused unread.
    uint64_t totalLimit = UINT64_MAX;
    /// Wanted entries of at least this many unpacked or packed bytes are handed out unread, to
    /// be streamed (PassEntry::stream) rather than held whole; the others are held while they
    /// wait their turn, together never much more than a few times this. UINT64_MAX: every
    /// entry is held whole.
    uint64_t streamFrom = UINT64_MAX;
};

/// A streamFrom that keeps a pass's memory to a few tens of MiB, whatever the entries' sizes.
constexpr uint64_t STREAM_FROM_BOUNDED = 4ull << 20;

/// Reads the archive at path once, in order: every entry of a solid archive is decoded (the
/// decoder state carries from one to the next), the others only when wanted; the cipher's start
/// is set up from the passphrase once. True when the archive was read to its end or take ended
/// the pass (entries may still have failed: see PassEntry::failure); false when it cannot be
/// read at all or a damaged header ended it early (ArchiveFailureReason says why).
bool RunArchivePass(const char* path, const PassOptions& options);

} // namespace archive
