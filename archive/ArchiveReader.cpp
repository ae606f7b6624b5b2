#include "archive/ArchiveReader.h"

#include "archive/BitReader.h"
#include "archive/Cipher.h"
#include "archive/Crc32.h"
#include "archive/Unpack.h"
#include "platform/system/FileSystem.h"
#include "platform/system/Process.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <filesystem>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

// Index of this file
// [SECTION] Format constants and reader state
// [SECTION] Failure reasons
// [SECTION] Marker, main header and block headers
// [SECTION] Decoding one entry from the file
// [SECTION] Decoding one entry in memory (the worker threads)
// [SECTION] The worker threads
// [SECTION] One pass over the archive
// [SECTION] The operations: a pass, the listing and single extraction

namespace archive {

namespace {

// [SECTION] Format constants and reader state

constexpr uint8_t RAR_MARKER[7] = {0x52, 0x61, 0x72, 0x21, 0x1A, 0x07, 0x00};
constexpr uint8_t KORVAN_MARKER[7] = {'K', 'o', 'r', 'v', 'a', 'N', '!'};
constexpr uint8_t OLDER_SIGNATURE[4] = {0x52, 0x45, 0x7E, 0x5E}; // "RE~^"
constexpr uint32_t MARKER_SIZE = 7;
constexpr uint32_t MAIN_HEADER_SIZE = 13;
constexpr uint32_t FILE_HEADER_SIZE = 32;
constexpr uint32_t BASE_HEADER_SIZE = 7;
constexpr uint8_t BLOCK_FILE = 0x74;
constexpr uint8_t BLOCK_SUB = 0x77;
// The window bits of a file header's flags, all set: a directory.
constexpr uint16_t FILE_FLAG_DIRECTORY = 0x00E0;
// An entry continued from the previous volume, or in the next one: its bytes here are a part.
constexpr uint16_t FILE_FLAG_SPLIT_BEFORE = 0x0001;
constexpr uint16_t FILE_FLAG_SPLIT_AFTER = 0x0002;
// An entry of 4 GiB or more: its header holds the high 32 bits of both sizes before the name.
constexpr uint16_t FILE_FLAG_LARGE = 0x0100;
constexpr uint32_t LARGE_SIZES_SIZE = 8;
constexpr uint32_t DOS_ATTRIBUTE_DIRECTORY = 0x10;
// A Unix mode: the file's type (S_IFMT) and its permission bits without setuid, setgid and
// sticky.
constexpr uint32_t UNIX_TYPE_BITS = 0170000;
constexpr uint32_t UNIX_TYPE_DIRECTORY = 0040000;
constexpr uint32_t UNIX_TYPE_LINK = 0120000;
constexpr uint32_t UNIX_PERMISSION_BITS = 0777;
// Names are cut to 259 bytes as the format does; archive paths may be as long as the system allows.
constexpr uint32_t MAX_PATH_TEXT = 259;
constexpr uint32_t MAX_ARCHIVE_PATH = 4095;
constexpr uint32_t MAX_PASSPHRASE = 255;
constexpr uint32_t COMPARE_LENGTH = 512;
constexpr uint8_t MIN_UNPACK_VERSION = 13;
constexpr uint8_t MAX_UNPACK_VERSION = 20;
constexpr uint8_t CIPHER_VERSION_20 = 20;
constexpr uint32_t STORED_CHUNK = 65536;
// The worker threads read an entry's packed bytes whole; a larger one decodes from the file on
// the calling thread, so that no entry costs more memory than this.
constexpr uint64_t IN_MEMORY_ENTRY_LIMIT = 64ull << 20;
// From this many packed bytes on, a helper thread deciphers ahead of the decoder.
constexpr size_t DECIPHER_AHEAD_FROM = 256u << 10;
// From this many unpacked bytes on, a helper thread works out the checksum behind the decoder.
constexpr uint32_t CRC_BEHIND_FROM = 4u << 20;
constexpr size_t DECIPHER_CHUNK = 64u << 10;
constexpr uint32_t MAX_THREADS = 8;
// Batches of entries read but not yet handed out, at most: a slow entry at the front holds the
// ones behind it in memory until its turn.
constexpr uint32_t IN_FLIGHT_PER_THREAD = 4;
// Entries go to the workers in batches of about this many bytes (packed and unpacked), or of
// this many entries: handing each small entry over on its own costs more than decoding it.
constexpr uint64_t BATCH_BYTES = 256u << 10;
constexpr size_t BATCH_JOBS = 64;
constexpr uint64_t IN_FLIGHT_BYTES = 256ull << 20;

struct FileHeader {
    uint8_t type;
    uint16_t flags;
    uint16_t headerSize;
    uint32_t packedSize;
    uint32_t unpackedSize;
    uint8_t hostOs;
    uint32_t fileCrc;
    uint32_t fileTime;
    uint8_t unpackVersion;
    uint8_t method;
    uint16_t nameSize;
    uint32_t attributes;
    char name[MAX_ENTRY_NAME + 1];
};

struct ReaderState {
    std::FILE* file = nullptr;
    long long fileSize = 0;
    char passphrase[MAX_PASSPHRASE + 1] = {};
    uint16_t mainFlags = 0;
    uint16_t mainHeaderSize = 0;
    FileHeader header = {};
    uint8_t blockType = 0;
    long blockStart = 0;
    long nextBlock = 0;
    uint32_t packedLeft = 0;   ///< packed bytes of the current entry not yet read from the file
    bool packedCut = false;    ///< the file ended before the current entry's packed bytes did
    uint8_t cipherVersion = 0; ///< of the entry read from the file; 0 when not deciphered
    uint32_t fileHeaders = 0;  ///< file headers met since the archive was opened
    uint64_t entrySizeLimit = DEFAULT_ENTRY_SIZE_LIMIT;
    std::string failure; ///< the reason of the last operation's failure, empty when none
};

ReaderState reader;

uint16_t Read16(const uint8_t* bytes) {
    return static_cast<uint16_t>(bytes[0] | bytes[1] << 8);
}

uint32_t Read32(const uint8_t* bytes) {
    return static_cast<uint32_t>(bytes[0]) | static_cast<uint32_t>(bytes[1]) << 8 |
           static_cast<uint32_t>(bytes[2]) << 16 | static_cast<uint32_t>(bytes[3]) << 24;
}

void Wipe(void* bytes, size_t size) {
    volatile uint8_t* wipe = static_cast<uint8_t*>(bytes);
    for (size_t i = 0; i < size; ++i) {
        wipe[i] = 0;
    }
}

void WipePassphrase() {
    Wipe(reader.passphrase, sizeof reader.passphrase);
}

void CloseArchive() {
    if (reader.file != nullptr) {
        std::fclose(reader.file);
        reader.file = nullptr;
    }
}

// Copies text into a fixed field; false when it does not fit (a cut path would name another file).
bool CopyText(char* field, size_t fieldSize, const char* text, bool cutToFit) {
    size_t length = std::strlen(text);
    if (length >= fieldSize) {
        if (!cutToFit) {
            return false;
        }
        length = fieldSize - 1;
    }
    std::memcpy(field, text, length);
    field[length] = '\0';
    return true;
}

// [SECTION] Failure reasons

// The first reason of an operation is kept: what went wrong first explains what follows.
void Fail(const std::string& reason) {
    if (reader.failure.empty()) {
        reader.failure = reason;
    }
}

// An entry's name comes from outside: what could steer a terminal is escaped.
std::string EntryText(const char* name) {
    return "entry " + PrintableName(name);
}

std::string Mebibytes(uint64_t bytes) {
    char text[32];
    std::snprintf(text, sizeof text, "%.0f MiB", static_cast<double>(bytes) / (1 << 20));
    return text;
}

bool IsEncrypted(const FileHeader& h) {
    return (h.flags & FILE_FLAG_ENCRYPTED) != 0;
}

bool IsCompressed(const FileHeader& h) {
    return h.method != METHOD_STORED;
}

// True when the entry's decoding goes on from the entry before it: its solid flag counts only in
// a solid archive (elsewhere the entries are decoded apart, in any order), and the decoder starts
// afresh when nothing before it was decoded (UnpackEntry).
bool GoesOnFromPrevious(const FileHeader& h) {
    return (h.flags & FILE_FLAG_SOLID) != 0 && (reader.mainFlags & MAIN_FLAG_SOLID) != 0;
}

// An entry whose bytes do not match its checksum: what else the header tells about why.
std::string BadCrcText(const FileHeader& h, bool deciphered) {
    std::string text = "bad CRC for " + EntryText(h.name);
    if (deciphered) {
        text += " (wrong passphrase or damaged data)";
    } else if (IsCompressed(h) && h.unpackVersion < MAX_UNPACK_VERSION) {
        text += " (compressed by version " + std::to_string(h.unpackVersion) +
                ", whose method this reader does not decode)";
    }
    return text;
}

std::string TruncatedText(const FileHeader& h) {
    return "truncated: " + EntryText(h.name) + " runs past the end of the archive";
}

// Why an entry cannot be decoded at all, before anything is read; empty when it can.
std::string UndecodableText(const FileHeader& h) {
    if ((h.flags & FILE_FLAG_LARGE) != 0) {
        return EntryText(h.name) +
               " is a large-file entry (4 GiB or more), beyond the sizes this reader extracts";
    }
    if ((h.flags & (FILE_FLAG_SPLIT_BEFORE | FILE_FLAG_SPLIT_AFTER)) != 0) {
        return EntryText(h.name) +
               " is split across volumes of a multi-volume archive, which this reader does not "
               "join";
    }
    // A stored entry is its own bytes whatever version made it; only a compressed or an
    // enciphered one needs the version's method or cipher.
    bool needsVersion = IsCompressed(h) || IsEncrypted(h);
    if (needsVersion &&
        (h.unpackVersion < MIN_UNPACK_VERSION || h.unpackVersion > MAX_UNPACK_VERSION)) {
        return "unsupported version " + std::to_string(h.unpackVersion) + " for " +
               EntryText(h.name);
    }
    bool hasData = h.unpackedSize > 0 || h.packedSize > 0;
    if (IsEncrypted(h) && hasData && reader.passphrase[0] == '\0') {
        return EntryText(h.name) + " is encrypted: a passphrase is needed";
    }
    return std::string();
}

// [SECTION] Marker, main header and block headers

// A header's checksum is the low 16 bits of the CRC-32 of its bytes after the checksum field.
// The original archiver's files have it over one of two spans, so either is accepted:
// - the whole header (HEAD_SIZE bytes), as every header of our own writer has it;
// - a shorter leading part, shortSpan bytes from the header's start (0: none): the version-2.0
//   archiver's main header holding the archive comment covers its fixed 13 bytes alone, and
//   its file header holding a file comment covers the fixed 32 bytes and the name alone.
// A flipped bit in the fixed fields or the name fails both. Only the main and file headers are
// checked: the other blocks of older archivers (comments, the old sub-block that keeps a Unix
// owner) have theirs over spans that differ from kind to kind and are not known for certain,
// and nothing in them is used.
bool HeaderCrcMatches(const uint8_t* header, uint32_t headerSize, uint32_t shortSpan) {
    uint16_t stored = Read16(header);
    if (static_cast<uint16_t>(Crc32(header + 2, headerSize - 2)) == stored) {
        return true;
    }
    return shortSpan > 2 && shortSpan < headerSize &&
           static_cast<uint16_t>(Crc32(header + 2, shortSpan - 2)) == stored;
}

constexpr const char* MAIN_HEADER_CRC_TEXT = "damaged main header: its checksum does not match";

// A header seen from the start of a file: the 7-byte marker and the 13-byte main header.
std::string StartProblem(const uint8_t* bytes, size_t size) {
    if (size == 0) {
        return "an empty file, not an archive";
    }
    if (size >= sizeof OLDER_SIGNATURE && std::memcmp(bytes, OLDER_SIGNATURE, 4) == 0) {
        return "an older-format archive (signature RE~^), which this reader does not read";
    }
    if (size < MARKER_SIZE) {
        return "too short to be an archive";
    }
    if (std::memcmp(bytes, RAR_MARKER, MARKER_SIZE) != 0 &&
        std::memcmp(bytes, KORVAN_MARKER, MARKER_SIZE) != 0) {
        // Every byte of the marker shifted by one amount: a data file not yet unscrambled.
        for (const uint8_t* marker : {RAR_MARKER, KORVAN_MARKER}) {
            uint8_t shift = static_cast<uint8_t>(bytes[0] - marker[0]);
            bool shifted = shift != 0;
            for (uint32_t i = 1; i < MARKER_SIZE && shifted; ++i) {
                shifted = static_cast<uint8_t>(bytes[i] - marker[i]) == shift;
            }
            if (shifted) {
                return "a scrambled archive, every byte shifted by " + std::to_string(shift) +
                       " (try unscramble)";
            }
        }
        return "not an archive";
    }
    if (size < MARKER_SIZE + MAIN_HEADER_SIZE) {
        return "truncated: the archive ends inside its main header";
    }
    // A main header claiming less than its fixed part cannot be skipped forward: damaged.
    const uint8_t* main = bytes + MARKER_SIZE;
    uint16_t mainSize = Read16(main + 5);
    if (mainSize < MAIN_HEADER_SIZE) {
        return "damaged main header";
    }
    // A longer main header may have its checksum over the whole of it, which these bytes do not
    // hold: CheckArchiveMarker checks that one once it has read it.
    if (mainSize == MAIN_HEADER_SIZE && !HeaderCrcMatches(main, MAIN_HEADER_SIZE, 0)) {
        return MAIN_HEADER_CRC_TEXT;
    }
    return std::string();
}

// Reads the marker and the main header and moves past the rest of the main header. Only the RAR
// marker and "KorvaN!" are accepted: the older format's signature and unknown bytes are no
// archive this reader can go on reading (the block layout after them is unknown), so the
// operation fails instead of guessing.
bool CheckArchiveMarker() {
    uint8_t start[MARKER_SIZE + MAIN_HEADER_SIZE];
    size_t got = std::fread(start, 1, sizeof start, reader.file);
    std::string problem = StartProblem(start, got);
    if (!problem.empty()) {
        Fail(problem);
        return false;
    }
    const uint8_t* main = start + MARKER_SIZE;
    reader.mainFlags = Read16(main + 3);
    reader.mainHeaderSize = Read16(main + 5);
    if (reader.mainHeaderSize == MAIN_HEADER_SIZE) {
        return true; // its checksum was checked with the start
    }
    // The rest of a longer main header (an archive comment, for one) is read for its checksum.
    std::vector<uint8_t> whole(main, main + MAIN_HEADER_SIZE);
    whole.resize(reader.mainHeaderSize);
    size_t rest = reader.mainHeaderSize - MAIN_HEADER_SIZE;
    if (std::fread(whole.data() + MAIN_HEADER_SIZE, 1, rest, reader.file) != rest) {
        Fail("truncated: the archive ends inside its main header");
        return false;
    }
    if (!HeaderCrcMatches(whole.data(), reader.mainHeaderSize, MAIN_HEADER_SIZE)) {
        Fail(MAIN_HEADER_CRC_TEXT);
        return false;
    }
    return true;
}

bool OpenArchive(const char* path) {
    CloseArchive();
    reader.fileHeaders = 0;
    // Looked at before it is opened: a directory would read as an empty file, and opening a
    // pipe would wait for a writer for ever. (Links are followed, as a path is.)
    std::error_code error; // what cannot be looked at is left to the opening to explain
    std::filesystem::file_type type = std::filesystem::status(path, error).type();
    if (type == std::filesystem::file_type::directory) {
        Fail("a directory, not an archive");
        return false;
    }
    if (!error && type != std::filesystem::file_type::regular &&
        type != std::filesystem::file_type::not_found) {
        Fail("not a regular file (a pipe, a device or a socket), not an archive");
        return false;
    }
    reader.file = OpenStdioFile(path, "rb");
    if (reader.file == nullptr) {
        Fail(std::string("cannot be opened (") + std::strerror(errno) + ")");
        return false;
    }
    reader.fileSize = -1;
    if (std::fseek(reader.file, 0, SEEK_END) == 0) {
        reader.fileSize = std::ftell(reader.file);
    }
    if (reader.fileSize < 0 || std::fseek(reader.file, 0, SEEK_SET) != 0) {
        Fail("cannot be read (no regular file)");
        CloseArchive();
        return false;
    }
    if (!CheckArchiveMarker()) {
        CloseArchive();
        return false;
    }
    return true;
}

std::string DamagedHeaderText(long offset) {
    return "damaged block header at offset " + std::to_string(offset);
}

// Finds the next file header (or sub-block), skipping every other block. Returns 0 at the end
// or on a damaged block (with the reason), else the bytes read (32 + name length for a file
// header).
int NextFileHeader() {
    FileHeader saved = reader.header;
    uint8_t raw[FILE_HEADER_SIZE];
    for (;;) {
        reader.blockStart = std::ftell(reader.file);
        if (reader.blockStart < 0) {
            return 0;
        }
        std::memset(raw, 0, sizeof raw);
        size_t got = std::fread(raw, 1, sizeof raw, reader.file);
        if (got == 0) {
            if (reader.blockStart > reader.fileSize) {
                Fail("truncated: " + EntryText(saved.name) + " runs past the end of the archive");
            }
            reader.header = saved;
            std::fseek(reader.file, reader.blockStart, SEEK_SET);
            return 0;
        }
        FileHeader& h = reader.header;
        h.type = raw[2];
        h.flags = Read16(raw + 3);
        h.headerSize = Read16(raw + 5);
        h.packedSize = Read32(raw + 7);
        h.unpackedSize = Read32(raw + 11);
        h.hostOs = raw[15];
        h.fileCrc = Read32(raw + 16);
        h.fileTime = Read32(raw + 20);
        h.unpackVersion = raw[24];
        h.method = raw[25];
        h.nameSize = Read16(raw + 26);
        h.attributes = Read32(raw + 28);
        h.name[0] = '\0';
        if (got < BASE_HEADER_SIZE) {
            Fail("truncated: the archive ends inside a block header at offset " +
                 std::to_string(reader.blockStart));
            return 0;
        }
        if (h.headerSize < BASE_HEADER_SIZE) {
            Fail(DamagedHeaderText(reader.blockStart));
            return 0;
        }
        long long next = static_cast<long long>(reader.blockStart) + h.headerSize;
        if ((h.flags & BLOCK_FLAG_HAS_DATA) != 0) {
            next += h.packedSize;
        }
        if (next <= reader.blockStart || next > 0x7FFFFFFFFFFFll) {
            Fail(DamagedHeaderText(reader.blockStart));
            return 0;
        }
        reader.nextBlock = static_cast<long>(next);
        if (h.type == BLOCK_FILE || h.type == BLOCK_SUB) {
            break;
        }
        if (std::fseek(reader.file, reader.nextBlock, SEEK_SET) != 0) {
            return 0;
        }
    }
    reader.blockType = reader.header.type;
    if (reader.blockType == BLOCK_SUB) {
        int consumed = static_cast<int>(std::ftell(reader.file) - reader.blockStart);
        reader.header = saved;
        std::fseek(reader.file, reader.blockStart, SEEK_SET);
        return consumed > 0 ? consumed : 1;
    }
    FileHeader& h = reader.header;
    // A file header shorter than its fixed part is damaged; one whose name runs past the header
    // has the name cut to what the header holds.
    if (h.headerSize < FILE_HEADER_SIZE) {
        Fail(DamagedHeaderText(reader.blockStart));
        return 0;
    }
    if (reader.blockStart + static_cast<long long>(h.headerSize) > reader.fileSize) {
        Fail("truncated: the archive ends inside the file header at offset " +
             std::to_string(reader.blockStart));
        return 0;
    }
    // The whole header, for its checksum: nothing of a header that fails it is believed (a
    // flipped bit would name another file, or make a file a directory).
    std::vector<uint8_t> whole(h.headerSize);
    std::memcpy(whole.data(), raw, FILE_HEADER_SIZE);
    size_t rest = h.headerSize - FILE_HEADER_SIZE;
    if (std::fread(whole.data() + FILE_HEADER_SIZE, 1, rest, reader.file) != rest) {
        Fail("truncated: the archive ends inside the file header at offset " +
             std::to_string(reader.blockStart));
        return 0;
    }
    ++reader.fileHeaders;
    // A large-file entry has the high halves of its sizes before the name: the name is found
    // past them and the next block past all of its data (the entry itself is refused).
    uint32_t nameAt = FILE_HEADER_SIZE;
    if ((h.flags & FILE_FLAG_LARGE) != 0 && h.headerSize >= FILE_HEADER_SIZE + LARGE_SIZES_SIZE) {
        nameAt += LARGE_SIZES_SIZE;
        long long next = static_cast<long long>(reader.nextBlock) +
                         (static_cast<long long>(Read32(whole.data() + FILE_HEADER_SIZE)) << 32);
        if (next > 0x7FFFFFFFFFFFll || next != static_cast<long>(next)) {
            Fail(DamagedHeaderText(reader.blockStart));
            return 0;
        }
        reader.nextBlock = static_cast<long>(next);
    }
    if (!HeaderCrcMatches(whole.data(), h.headerSize, nameAt + h.nameSize)) {
        Fail("the header of entry " + std::to_string(reader.fileHeaders) +
             " is damaged (its checksum does not match; at offset " +
             std::to_string(reader.blockStart) + ")");
        return 0;
    }
    uint32_t nameLength = h.nameSize;
    if (nameLength > MAX_ENTRY_NAME) {
        nameLength = MAX_ENTRY_NAME;
    }
    if (nameLength > h.headerSize - nameAt) {
        nameLength = h.headerSize - nameAt;
    }
    std::memcpy(h.name, whole.data() + nameAt, nameLength);
    h.name[nameLength] = '\0';
    // A name holding a zero byte ends there, as its text does.
    h.nameSize = static_cast<uint16_t>(std::strlen(h.name));
    return static_cast<int>(FILE_HEADER_SIZE + nameLength);
}

// The listing's view of a header (its name points into the header; next is null).
ArchiveEntry EntryView(FileHeader& h) {
    ArchiveEntry entry = {};
    entry.name = h.name;
    entry.nameSize = h.nameSize;
    entry.packedSize = h.packedSize;
    entry.unpackedSize = h.unpackedSize;
    entry.hostOs = h.hostOs;
    entry.fileCrc = h.fileCrc;
    entry.fileTime = h.fileTime;
    entry.unpackVersion = h.unpackVersion;
    entry.method = h.method;
    entry.attributes = h.attributes;
    entry.flags = h.flags;
    entry.next = nullptr;
    return entry;
}

// The block an entry's bytes are handed out in: its unpacked size, rounded up to whole cipher
// blocks for a stored enciphered entry (all of whose blocks are read); zeroed, and never of size
// 0, so that an empty entry still has a block to hand over. Null when there is no memory.
uint8_t* AllocateOutput(const FileHeader& h) {
    size_t blockSize = h.unpackedSize;
    if (!IsCompressed(h) && IsEncrypted(h)) {
        blockSize = (blockSize + CIPHER_BLOCK_SIZE - 1) / CIPHER_BLOCK_SIZE * CIPHER_BLOCK_SIZE;
    }
    return static_cast<uint8_t*>(std::calloc(blockSize > 0 ? blockSize : 1, 1));
}

// Why the bytes decoded for an entry are not the entry's (empty when they are). knownCrc, when
// given, is the checksum of the size bytes, worked out already.
std::string CheckOutput(const FileHeader& h, const uint8_t* output, uint32_t size, bool cut,
                        bool deciphered, const uint32_t* knownCrc = nullptr) {
    if (size == h.unpackedSize &&
        (knownCrc != nullptr ? *knownCrc : Crc32(output, h.unpackedSize)) == h.fileCrc) {
        return std::string();
    }
    // A short entry (the data ran out) fails as surely as a wrong checksum.
    return cut ? TruncatedText(h) : BadCrcText(h, deciphered);
}

// [SECTION] Decoding one entry from the file

// Reads up to count bytes of the current entry's packed data from the file, deciphering them
// in 16-byte blocks from the start of what was read when the entry is (version-20 cipher).
uint32_t ReadPackedData(void*, uint8_t* destination, uint32_t count) {
    if (reader.file == nullptr || destination == nullptr) {
        return 0;
    }
    if (count > reader.packedLeft) {
        count = reader.packedLeft;
    }
    uint32_t got = static_cast<uint32_t>(std::fread(destination, 1, count, reader.file));
    reader.packedLeft -= got;
    if (got < count) {
        reader.packedCut = true;
    }
    if (reader.cipherVersion >= CIPHER_VERSION_20) {
        DecipherBlocks(destination, got);
    }
    return got;
}

// What one thread decodes entries through: the window, allocated with the first compressed
// entry, already zeroed; and the decoder state that goes with it, which a solid entry goes on
// from.
struct Window {
    uint8_t* bytes = nullptr;
    bool isZero = false;
    DecoderState decoder = {};
    ~Window() { std::free(bytes); }
};

bool EnsureWindow(Window& window) {
    if (window.bytes == nullptr) {
        window.bytes = static_cast<uint8_t*>(std::calloc(WINDOW_SIZE, 1));
        window.isZero = window.bytes != nullptr;
    }
    return window.bytes != nullptr;
}

// A streamed entry's bytes on their way to the taker: checksummed as they pass.
struct StreamCheck {
    const ByteSink* sink;
    uint32_t crc = 0xFFFFFFFFu; ///< running (uncomplemented)
    bool refused = false;       ///< the sink could not take a piece: the entry stopped there
};

bool TakeStreamed(void* context, const uint8_t* bytes, uint32_t count) {
    auto* check = static_cast<StreamCheck*>(context);
    check->crc = UpdateCrc32(check->crc, bytes, count);
    if (!(*check->sink)(bytes, count)) {
        check->refused = true;
    }
    return !check->refused;
}

// A streamed entry's packed bytes, read from the file and deciphered on a helper thread a few
// chunks ahead of the decoder, so that deciphering a large entry costs it no time.
struct DecipherPipe {
    std::mutex lock;
    std::condition_variable changed;
    std::deque<std::vector<uint8_t>> ready; ///< deciphered chunks, in order
    std::vector<uint8_t> front;             ///< the chunk the decoder reads from
    size_t frontAt = 0;
    bool finished = false; ///< the helper has read all it will
    bool stop = false;     ///< the decoder wants no more
    bool cut = false;      ///< the file ended before the entry's packed bytes did
};
constexpr size_t PIPE_CHUNKS = 8;

void FillPipe(DecipherPipe* pipe, const CipherState* start) {
    RestoreCipherState(*start);
    for (;;) {
        std::vector<uint8_t> chunk(std::min<size_t>(DECIPHER_CHUNK, reader.packedLeft));
        size_t got = chunk.empty() ? 0 : std::fread(chunk.data(), 1, chunk.size(), reader.file);
        reader.packedLeft -= static_cast<uint32_t>(got);
        chunk.resize(got);
        DecipherBlocks(chunk.data(), got);
        std::unique_lock<std::mutex> hold(pipe->lock);
        if (got == 0) {
            pipe->cut = reader.packedLeft > 0;
            pipe->finished = true;
            pipe->changed.notify_all();
            return;
        }
        pipe->changed.wait(hold, [pipe] { return pipe->stop || pipe->ready.size() < PIPE_CHUNKS; });
        if (pipe->stop) {
            return;
        }
        pipe->ready.push_back(std::move(chunk));
        pipe->changed.notify_all();
    }
}

uint32_t ReadPipe(void* context, uint8_t* destination, uint32_t count) {
    auto* pipe = static_cast<DecipherPipe*>(context);
    uint32_t done = 0;
    while (done < count) {
        if (pipe->frontAt == pipe->front.size()) {
            std::unique_lock<std::mutex> hold(pipe->lock);
            pipe->changed.wait(hold, [pipe] { return pipe->finished || !pipe->ready.empty(); });
            if (pipe->ready.empty()) {
                break;
            }
            pipe->front = std::move(pipe->ready.front());
            pipe->ready.pop_front();
            pipe->frontAt = 0;
            pipe->changed.notify_all();
        }
        size_t take = std::min<size_t>(count - done, pipe->front.size() - pipe->frontAt);
        std::memcpy(destination + done, pipe->front.data() + pipe->frontAt, take);
        pipe->frontAt += take;
        done += static_cast<uint32_t>(take);
    }
    return done;
}

// Starts the helper that reads and deciphers the current entry ahead of its decoder; false
// when there is no thread to spare (the decoder then deciphers as it reads).
bool StartPipe(DecipherPipe& pipe, std::thread& helper, const CipherState* start) {
    try {
        helper = std::thread(FillPipe, &pipe, start);
    } catch (const std::system_error&) {
        return false;
    }
    return true;
}

void StopPipe(DecipherPipe& pipe, std::thread& helper) {
    {
        std::lock_guard<std::mutex> hold(pipe.lock);
        pipe.stop = true;
    }
    pipe.changed.notify_all();
    helper.join();
    reader.packedCut = reader.packedCut || pipe.cut;
}

// Decodes the current entry from the file on the calling thread: into output when given (a
// block from AllocateOutput), or piece by piece into stream, else only to bring a solid
// archive's decoder state up to it; the bytes given in *outputSize. Sets *deciphered when its
// bytes went through the cipher. False when there is no memory for the window.
bool DecodeFromFile(const CipherState* cipherStart, uint8_t* output, StreamCheck* stream,
                    uint32_t* outputSize, Window& window, bool* deciphered) {
    const FileHeader& h = reader.header;
    *deciphered = cipherStart != nullptr && IsEncrypted(h) && h.unpackVersion >= CIPHER_VERSION_20;
    if (cipherStart != nullptr && IsEncrypted(h)) {
        reader.cipherVersion = h.unpackVersion;
        RestoreCipherState(*cipherStart);
    } else {
        reader.cipherVersion = 0;
    }
    reader.packedLeft = h.packedSize;
    reader.packedCut = false;
    // The data starts after the whole header, which may hold more than the name (a comment).
    if (std::fseek(reader.file, reader.blockStart + h.headerSize, SEEK_SET) != 0) {
        reader.packedLeft = 0;
        reader.packedCut = true;
    }
    if (!IsCompressed(h) && output == nullptr && stream == nullptr) {
        return true; // a stored entry leaves the decoder as it was
    }
    if (IsCompressed(h) && !EnsureWindow(window)) {
        return false;
    }
    // A large streamed entry is deciphered ahead of its decoder on a helper thread.
    PackedReader read = &ReadPackedData;
    DecipherPipe pipe;
    std::thread helper;
    bool ahead = stream != nullptr && reader.cipherVersion >= CIPHER_VERSION_20 &&
                 h.packedSize >= DECIPHER_AHEAD_FROM && !reader.packedCut &&
                 StartPipe(pipe, helper, cipherStart);
    if (ahead) {
        read = &ReadPipe;
    }
    if (!IsCompressed(h)) {
        uint64_t wanted = h.unpackedSize;
        if (reader.cipherVersion >= CIPHER_VERSION_20) {
            // The cipher padded the data to whole blocks: read them all, never beyond the data.
            wanted = (wanted + CIPHER_BLOCK_SIZE - 1) / CIPHER_BLOCK_SIZE * CIPHER_BLOCK_SIZE;
        }
        std::vector<uint8_t> chunk(output == nullptr ? STORED_CHUNK : 0);
        uint64_t done = 0;
        while (done < wanted) {
            uint32_t count = static_cast<uint32_t>(std::min<uint64_t>(wanted - done, STORED_CHUNK));
            uint8_t* to = output != nullptr ? output + done : chunk.data();
            uint32_t got = read(&pipe, to, count);
            if (got == 0) {
                break;
            }
            if (output == nullptr) {
                // Only the entry's own bytes go on, not the cipher's padding.
                uint64_t own =
                    std::min<uint64_t>(got, std::max<uint64_t>(h.unpackedSize, done) - done);
                if (own > 0 && !TakeStreamed(stream, to, static_cast<uint32_t>(own))) {
                    done += own;
                    break;
                }
            }
            done += got;
        }
        *outputSize = static_cast<uint32_t>(std::min<uint64_t>(done, h.unpackedSize));
    } else {
        UnpackJob job = {};
        job.windowIsZero = window.isZero;
        window.isZero = false;
        job.output = output;
        job.outputSize = outputSize;
        if (stream != nullptr) {
            job.sink = &TakeStreamed;
            job.sinkContext = stream;
        }
        job.unpackedSize = h.unpackedSize;
        job.solid = GoesOnFromPrevious(h);
        job.read = read;
        job.readContext = &pipe;
        UnpackEntry(window.decoder, window.bytes, job);
    }
    if (ahead) {
        StopPipe(pipe, helper);
    }
    return true;
}

// [SECTION] Decoding one entry in memory (the worker threads)

// One entry read for the workers: its header and packed bytes in; its bytes or why not out.
struct EntryJob {
    FileHeader header;
    std::vector<uint8_t> packed;
    bool cut = false;                         ///< the file ended inside its packed bytes
    const CipherState* cipherStart = nullptr; ///< null: not deciphered
    uint8_t* output = nullptr;                ///< allocated by the worker; handed out or freed
    uint32_t size = 0;
    std::string failure;
    uint64_t inFlightBytes = 0; ///< what it holds in memory until handed out
    bool done = false;          ///< guarded by the pool's lock
};

// Packed bytes that a helper thread deciphers ahead of the decoder: the decoder waits until the
// bytes it asks for are deciphered. A lock and a condition variable carry the waits, not the
// atomic's own wait: where the C library has no futex for it (Windows, and 64-bit words
// anywhere) libstdc++ 12 waits on a shared pool that can miss a wake-up, and a decoder waited
// for ever.
struct DecipheringInput {
    uint8_t* bytes = nullptr;
    size_t size = 0;
    size_t position = 0;
    size_t ready = 0; ///< guarded by lock
    std::mutex lock;
    std::condition_variable advanced;
};

uint32_t ReadDecipheringInput(void* context, uint8_t* destination, uint32_t count) {
    auto* input = static_cast<DecipheringInput*>(context);
    size_t take = std::min<size_t>(count, input->size - input->position);
    size_t needed = input->position + take;
    {
        std::unique_lock<std::mutex> hold(input->lock);
        input->advanced.wait(hold, [input, needed] { return input->ready >= needed; });
    }
    if (take > 0) {
        std::memcpy(destination, input->bytes + input->position, take);
    }
    input->position += take;
    return static_cast<uint32_t>(take);
}

void DecipherAhead(DecipheringInput* input, const CipherState* start) {
    RestoreCipherState(*start);
    for (size_t at = 0; at < input->size;) {
        size_t end = std::min(input->size, at + DECIPHER_CHUNK);
        DecipherBlocks(input->bytes + at, end - at);
        at = end;
        {
            std::lock_guard<std::mutex> hold(input->lock);
            input->ready = at;
        }
        input->advanced.notify_all();
    }
}

// The checksum of an entry's bytes, taken in on a helper thread while the decoder still
// produces them: the decoder reports every flush, after which the bytes up to it are final.
// The waits as DecipheringInput's.
struct CrcBehind {
    const uint8_t* bytes = nullptr;
    uint64_t progress = 0;      ///< bytes final so far, with DECODER_DONE once it is done; by lock
    uint32_t crc = 0xFFFFFFFFu; ///< running (uncomplemented), of the bytes taken in
    uint32_t taken = 0;
    std::mutex lock;
    std::condition_variable advanced;
};
constexpr uint64_t DECODER_DONE = 1ull << 32;

void SetProgress(CrcBehind& behind, uint64_t progress) {
    {
        std::lock_guard<std::mutex> hold(behind.lock);
        behind.progress = progress;
    }
    behind.advanced.notify_one();
}

void NoteFlushed(void* context, uint32_t outputSize) {
    SetProgress(*static_cast<CrcBehind*>(context), outputSize);
}

void TakeInFlushed(CrcBehind* behind) {
    for (;;) {
        uint64_t progress = 0;
        {
            std::unique_lock<std::mutex> hold(behind->lock);
            behind->advanced.wait(hold, [behind] {
                return static_cast<uint32_t>(behind->progress) > behind->taken ||
                       (behind->progress & DECODER_DONE) != 0;
            });
            progress = behind->progress;
        }
        const uint32_t ready = static_cast<uint32_t>(progress);
        if (ready > behind->taken) {
            behind->crc =
                UpdateCrc32(behind->crc, behind->bytes + behind->taken, ready - behind->taken);
            behind->taken = ready;
        } else {
            return; // the decoder is done and every byte is taken in
        }
    }
}

// Deciphers and decodes a job's entry, then checks its bytes, on the calling (worker) thread.
void DecodeInMemory(EntryJob& job, Window& window) {
    const FileHeader& h = job.header;
    job.output = AllocateOutput(h);
    if (job.output == nullptr) {
        job.failure = "no memory for " + EntryText(h.name);
        return;
    }
    bool deciphered = job.cipherStart != nullptr && h.unpackVersion >= CIPHER_VERSION_20;
    uint8_t* packed = job.packed.data();
    size_t packedSize = job.packed.size();
    uint32_t knownCrc = 0; // the checksum a helper worked out, when haveCrc
    bool haveCrc = false;
    if (!IsCompressed(h)) {
        size_t usable = std::min<size_t>(packedSize, deciphered ? packedSize : h.unpackedSize);
        if (deciphered) {
            RestoreCipherState(*job.cipherStart);
            DecipherBlocks(packed, usable);
        }
        if (usable > 0) {
            std::memcpy(job.output, packed, usable);
        }
        job.size = static_cast<uint32_t>(std::min<size_t>(usable, h.unpackedSize));
    } else if (!EnsureWindow(window)) {
        job.failure = "no memory for " + EntryText(h.name);
        return;
    } else {
        MemoryInput memory = {packed, packedSize, 0};
        DecipheringInput ahead;
        ahead.bytes = packed;
        ahead.size = packedSize;
        UnpackJob unpack = {};
        unpack.windowIsZero = window.isZero;
        window.isZero = false;
        unpack.output = job.output;
        unpack.outputSize = &job.size;
        unpack.unpackedSize = h.unpackedSize;
        unpack.solid = GoesOnFromPrevious(h);
        unpack.read = &ReadMemoryInput;
        unpack.readContext = &memory;
        std::thread helper;
        if (deciphered && packedSize >= DECIPHER_AHEAD_FROM) {
            try {
                helper = std::thread(DecipherAhead, &ahead, job.cipherStart);
                unpack.read = &ReadDecipheringInput;
                unpack.readContext = &ahead;
            } catch (const std::system_error&) {
                // No thread to spare: decipher it all first, below.
            }
        }
        if (deciphered && !helper.joinable()) {
            RestoreCipherState(*job.cipherStart);
            DecipherBlocks(packed, packedSize);
        }
        CrcBehind behind;
        behind.bytes = job.output;
        std::thread checker;
        if (h.unpackedSize >= CRC_BEHIND_FROM) {
            try {
                checker = std::thread(TakeInFlushed, &behind);
                unpack.flushed = &NoteFlushed;
                unpack.flushedContext = &behind;
            } catch (const std::system_error&) {
                // No thread to spare: the check below works it out.
            }
        }
        UnpackEntry(window.decoder, window.bytes, unpack);
        if (helper.joinable()) {
            helper.join();
        }
        if (checker.joinable()) {
            SetProgress(behind, DECODER_DONE | job.size);
            checker.join();
            if (behind.taken == job.size) {
                knownCrc = ~behind.crc;
                haveCrc = true;
            }
        }
    }
    job.failure =
        CheckOutput(h, job.output, job.size, job.cut, deciphered, haveCrc ? &knownCrc : nullptr);
    job.packed = std::vector<uint8_t>();
}

// [SECTION] The worker threads

struct WorkerPool {
    std::vector<std::thread> threads;
    std::mutex lock;
    std::condition_variable wake;             ///< a job was queued, or the pool closes
    std::condition_variable finished;         ///< a batch is done
    std::deque<std::vector<EntryJob*>> queue; ///< batches of jobs, each taken by one worker
    bool closing = false;
};

void RunWorker(WorkerPool* pool) {
    Window window;
    for (;;) {
        std::vector<EntryJob*> batch;
        {
            std::unique_lock<std::mutex> hold(pool->lock);
            pool->wake.wait(hold, [pool] { return pool->closing || !pool->queue.empty(); });
            if (pool->queue.empty()) {
                return;
            }
            batch = std::move(pool->queue.front());
            pool->queue.pop_front();
        }
        for (EntryJob* job : batch) {
            DecodeInMemory(*job, window);
        }
        {
            std::lock_guard<std::mutex> hold(pool->lock);
            for (EntryJob* job : batch) {
                job->done = true;
            }
        }
        pool->finished.notify_all();
    }
}

// Starts up to count workers; false when not even one could be started.
bool StartPool(WorkerPool& pool, uint32_t count) {
    for (uint32_t i = 0; i < count; ++i) {
        try {
            pool.threads.emplace_back(RunWorker, &pool);
        } catch (const std::system_error&) {
            break;
        }
    }
    return !pool.threads.empty();
}

void StopPool(WorkerPool& pool) {
    {
        std::lock_guard<std::mutex> hold(pool.lock);
        pool.closing = true;
    }
    pool.wake.notify_all();
    for (std::thread& thread : pool.threads) {
        thread.join();
    }
    pool.threads.clear();
}

void Submit(WorkerPool& pool, std::vector<EntryJob*>& batch) {
    {
        std::lock_guard<std::mutex> hold(pool.lock);
        pool.queue.push_back(std::move(batch));
    }
    batch.clear();
    pool.wake.notify_one();
}

void WaitUntilDone(WorkerPool& pool, EntryJob& job) {
    std::unique_lock<std::mutex> hold(pool.lock);
    pool.finished.wait(hold, [&job] { return job.done; });
}

bool IsDone(WorkerPool& pool, const EntryJob& job) {
    std::lock_guard<std::mutex> hold(pool.lock);
    return job.done;
}

// [SECTION] One pass over the archive

struct Pass {
    const PassOptions* options;
    const CipherState* cipherStart; ///< null without a passphrase
    bool solid;
    WorkerPool pool;
    bool parallel = false;
    std::deque<std::unique_ptr<EntryJob>> inFlight; ///< read, not yet handed out, in order
    uint64_t inFlightBytes = 0;
    /// Jobs read but not yet given to the workers: small entries go in batches, so that the
    /// hand-over between threads costs little against their decoding.
    std::vector<EntryJob*> batch;
    uint64_t batchBytes = 0;
    uint64_t total = 0;     ///< unpacked bytes of the wanted entries accepted so far
    bool stopped = false;   ///< take ended the pass
    std::string solidBreak; ///< why the solid stream can no longer be decoded
    Window window;          ///< the calling thread's
};

// Hands out one entry through take (its bytes, or why not), then frees what it did not take.
void Hand(Pass& pass, FileHeader& header, uint8_t* data, uint32_t size, const std::string& why) {
    ArchiveEntry entry = EntryView(header);
    PassEntry out = {&entry, why.empty() ? data : nullptr, why.empty() ? size : 0,
                     why.empty() ? nullptr : why.c_str(), nullptr};
    if (!why.empty()) {
        std::free(data);
    }
    bool more = pass.options->take ? pass.options->take(out) : true;
    std::free(out.data);
    if (!more) {
        pass.stopped = true;
    }
}

// Gives the jobs read so far to the workers.
void SubmitBatch(Pass& pass) {
    if (!pass.batch.empty()) {
        Submit(pass.pool, pass.batch);
    }
    pass.batchBytes = 0;
}

// Hands out the jobs at the front that are done; with wait, the front one in any case.
void HandFinished(Pass& pass, bool wait) {
    if (wait) {
        SubmitBatch(pass);
    }
    while (!pass.inFlight.empty() && !pass.stopped) {
        EntryJob& job = *pass.inFlight.front();
        if (!IsDone(pass.pool, job)) {
            if (!wait) {
                return;
            }
            WaitUntilDone(pass.pool, job);
        }
        wait = false;
        pass.inFlightBytes -= job.inFlightBytes;
        Hand(pass, job.header, job.output, job.size, job.failure);
        pass.inFlight.pop_front();
    }
}

// Hands out every job in flight, in order; once take has ended the pass, the rest are freed.
void HandAll(Pass& pass) {
    SubmitBatch(pass);
    while (!pass.inFlight.empty() && !pass.stopped) {
        HandFinished(pass, true);
    }
    for (auto& job : pass.inFlight) {
        WaitUntilDone(pass.pool, *job);
        std::free(job->output);
    }
    pass.inFlight.clear();
    pass.inFlightBytes = 0;
}

// Why a wanted entry is refused before it is read (empty when it is not), counting it against
// the total when it is accepted.
std::string Refusal(Pass& pass, const FileHeader& h) {
    std::string why = UndecodableText(h);
    if (!why.empty()) {
        return why;
    }
    if (h.unpackedSize > reader.entrySizeLimit) {
        return EntryText(h.name) + " is larger than the " + Mebibytes(reader.entrySizeLimit) +
               " an entry may unpack to";
    }
    if (pass.total + h.unpackedSize > pass.options->totalLimit) {
        return EntryText(h.name) + " would take the unpacked total past the " +
               Mebibytes(pass.options->totalLimit) + " limit";
    }
    pass.total += h.unpackedSize;
    return std::string();
}

// True when the entry is handed out unread, for its taker to stream.
bool Streams(const Pass& pass, const FileHeader& h) {
    uint64_t from = pass.options->streamFrom;
    return h.unpackedSize >= from || h.packedSize >= from;
}

// Entries held in memory by the workers, at most (in bytes): a few streamed entries' worth
// when the large ones are streamed.
uint64_t InFlightLimit(const Pass& pass) {
    uint64_t from = pass.options->streamFrom;
    return from == UINT64_MAX ? IN_FLIGHT_BYTES : std::min(IN_FLIGHT_BYTES, 4 * from);
}

// Hands out the current entry unread, for take to stream (PassEntry::stream) from the file on
// the calling thread; when take does not, a solid archive's compressed entry is decoded all the
// same, since the next one goes on from it. False when there was no memory for the window.
bool HandStreamed(Pass& pass, const CipherState* cipher) {
    FileHeader& h = reader.header;
    ArchiveEntry entry = EntryView(h);
    std::string why;
    bool decoded = false;
    bool memory = true;
    PassEntry out = {&entry, nullptr, 0, nullptr, nullptr};
    out.stream = [&](const ByteSink& sink) {
        if (decoded) {
            return;
        }
        decoded = true;
        StreamCheck check = {&sink};
        bool deciphered = false;
        uint32_t size = 0;
        if (!DecodeFromFile(cipher, nullptr, &check, &size, pass.window, &deciphered)) {
            memory = false;
            why = "no memory for " + EntryText(h.name);
        } else if (check.refused) {
            why = EntryText(h.name) + " stopped: its bytes could not be taken";
        } else {
            uint32_t crc = ~check.crc;
            why = CheckOutput(h, nullptr, size, reader.packedCut, deciphered, &crc);
        }
        out.size = size;
        out.failure = why.empty() ? nullptr : why.c_str();
    };
    if (pass.options->take && !pass.options->take(out)) {
        pass.stopped = true;
    }
    if (!decoded && pass.solid && IsCompressed(h)) {
        uint32_t size = 0;
        bool deciphered = false;
        memory = DecodeFromFile(cipher, nullptr, nullptr, &size, pass.window, &deciphered);
    }
    return memory;
}

// Reads the current entry's packed bytes for a worker (stored ones only as far as they are used).
void ReadForJob(EntryJob& job) {
    const FileHeader& h = job.header;
    uint64_t wanted = h.packedSize;
    if (!IsCompressed(h)) {
        uint64_t used = job.cipherStart != nullptr
                            ? (static_cast<uint64_t>(h.unpackedSize) + CIPHER_BLOCK_SIZE - 1) /
                                  CIPHER_BLOCK_SIZE * CIPHER_BLOCK_SIZE
                            : h.unpackedSize;
        wanted = std::min(wanted, used);
    }
    long long dataStart = static_cast<long long>(reader.blockStart) + h.headerSize;
    long long available = std::max(0ll, reader.fileSize - dataStart);
    uint64_t size = std::min<uint64_t>(wanted, static_cast<uint64_t>(available));
    job.packed.resize(static_cast<size_t>(size));
    size_t got = 0;
    if (std::fseek(reader.file, static_cast<long>(dataStart), SEEK_SET) == 0 && size > 0) {
        got = std::fread(job.packed.data(), 1, job.packed.size(), reader.file);
    }
    job.packed.resize(got);
    job.cut = got < wanted;
}

// The current entry of an archive that is not solid, when it is wanted: read for the workers
// (handed out in order as they finish), or decoded from the file on the calling thread.
void PassPlainEntry(Pass& pass) {
    FileHeader& h = reader.header;
    std::string refusal = Refusal(pass, h);
    const CipherState* cipher = IsEncrypted(h) ? pass.cipherStart : nullptr;
    bool streams = refusal.empty() && Streams(pass, h);
    if (pass.parallel &&
        (!refusal.empty() || (!streams && h.packedSize <= IN_MEMORY_ENTRY_LIMIT))) {
        auto job = std::make_unique<EntryJob>();
        job->header = h;
        job->cipherStart = cipher;
        job->failure = refusal;
        if (refusal.empty()) {
            ReadForJob(*job);
            job->inFlightBytes = job->packed.size() + static_cast<uint64_t>(h.unpackedSize);
            pass.inFlightBytes += job->inFlightBytes;
            pass.batch.push_back(job.get());
            pass.batchBytes += job->inFlightBytes;
            if (pass.batchBytes >= BATCH_BYTES || pass.batch.size() >= BATCH_JOBS) {
                SubmitBatch(pass);
            }
        } else {
            job->done = true; // refused unread: nothing for a worker to do
        }
        pass.inFlight.push_back(std::move(job));
        size_t mostJobs = IN_FLIGHT_PER_THREAD * pass.pool.threads.size() * BATCH_JOBS;
        HandFinished(pass, false);
        while (!pass.inFlight.empty() && !pass.stopped &&
               (pass.inFlight.size() > mostJobs || pass.inFlightBytes > InFlightLimit(pass))) {
            HandFinished(pass, true);
        }
        return;
    }
    // On the calling thread, from the file, after everything before it was handed out.
    HandAll(pass);
    if (pass.stopped) {
        return;
    }
    if (!refusal.empty()) {
        Hand(pass, h, nullptr, 0, refusal);
        return;
    }
    if (streams) {
        HandStreamed(pass, cipher);
        return;
    }
    uint8_t* output = AllocateOutput(h);
    uint32_t size = 0;
    bool deciphered = false;
    std::string why;
    if (output == nullptr ||
        !DecodeFromFile(cipher, output, nullptr, &size, pass.window, &deciphered)) {
        why = "no memory for " + EntryText(h.name);
    } else {
        why = CheckOutput(h, output, size, reader.packedCut, deciphered);
    }
    Hand(pass, h, output, size, why);
}

// The current entry of a solid archive: decoded whether wanted or not (the next one goes on
// from its state), handed out when wanted.
void PassSolidEntry(Pass& pass, bool wanted) {
    FileHeader& h = reader.header;
    if (!pass.solidBreak.empty()) {
        if (wanted) {
            Hand(pass, h, nullptr, 0,
                 EntryText(h.name) + " cannot be decoded: it follows " + pass.solidBreak +
                     " in the solid archive");
        }
        return;
    }
    std::string refusal = wanted ? Refusal(pass, h) : std::string();
    std::string undecodable = UndecodableText(h);
    if (!undecodable.empty()) {
        // Nothing after it can be decoded, when it is compressed: the decoder state is lost.
        if (IsCompressed(h)) {
            pass.solidBreak = EntryText(h.name) + " (" + undecodable + ")";
        }
        if (wanted) {
            Hand(pass, h, nullptr, 0, undecodable);
        }
        return;
    }
    const CipherState* cipher = IsEncrypted(h) ? pass.cipherStart : nullptr;
    bool keep = wanted && refusal.empty();
    if (!keep && !IsCompressed(h)) {
        // A stored entry leaves the decoder as it was: nothing to read.
        if (wanted) {
            Hand(pass, h, nullptr, 0, refusal);
        }
        return;
    }
    if (keep && Streams(pass, h)) {
        if (!HandStreamed(pass, cipher)) {
            pass.solidBreak = EntryText(h.name) + " (no memory)";
        }
        if (reader.packedCut && IsCompressed(h)) {
            pass.solidBreak = EntryText(h.name) + " (truncated)";
        }
        return;
    }
    uint8_t* output = keep ? AllocateOutput(h) : nullptr;
    uint32_t size = 0;
    bool deciphered = false;
    std::string why = refusal;
    if ((keep && output == nullptr) ||
        !DecodeFromFile(cipher, output, nullptr, &size, pass.window, &deciphered)) {
        why = "no memory for " + EntryText(h.name);
        pass.solidBreak = EntryText(h.name) + " (no memory)";
    } else if (keep) {
        why = CheckOutput(h, output, size, reader.packedCut, deciphered);
    }
    if (reader.packedCut && IsCompressed(h)) {
        pass.solidBreak = EntryText(h.name) + " (truncated)";
    }
    if (wanted) {
        Hand(pass, h, output, size, why);
    } else {
        std::free(output);
    }
}

uint32_t ThreadsFor(const PassOptions& options) {
    if (options.threads != 0) {
        return std::min(options.threads, MAX_THREADS);
    }
    return std::clamp(UsableProcessorCount(), 1u, MAX_THREADS);
}

} // namespace

// [SECTION] The operations: a pass, the listing and single extraction

bool RunArchivePass(const char* path, const PassOptions& options) {
    reader.failure.clear();
    if (path == nullptr) {
        Fail("no archive given");
        return false;
    }
    CopyText(reader.passphrase, sizeof reader.passphrase,
             options.passphrase != nullptr ? options.passphrase : "", true);
    bool readable = OpenArchive(path);
    Pass pass;
    pass.options = &options;
    CipherState cipherStart = {};
    if (readable) {
        pass.solid = (reader.mainFlags & MAIN_FLAG_SOLID) != 0;
        if (reader.passphrase[0] != '\0') {
            // The cipher's start is the same for every entry: set up once, copied in at each.
            SetCipherKeys(reader.passphrase);
            cipherStart = SaveCipherState();
            pass.cipherStart = &cipherStart;
        }
        uint32_t threads = ThreadsFor(options);
        pass.parallel = !pass.solid && threads > 1 && StartPool(pass.pool, threads);
        for (;;) {
            if (pass.stopped || NextFileHeader() <= 0 || reader.blockType == BLOCK_SUB) {
                break;
            }
            ArchiveEntry entry = EntryView(reader.header);
            bool wanted = options.wanted ? options.wanted(entry) : true;
            if (pass.solid) {
                PassSolidEntry(pass, wanted);
            } else if (wanted) {
                PassPlainEntry(pass);
            }
            if (std::fseek(reader.file, reader.nextBlock, SEEK_SET) != 0) {
                break;
            }
        }
        HandAll(pass);
        if (pass.parallel) {
            StopPool(pass.pool);
        }
    }
    Wipe(&cipherStart, sizeof cipherStart);
    WipePassphrase();
    CloseArchive();
    reader.cipherVersion = 0;
    reader.packedLeft = 0;
    return readable && (pass.stopped || reader.failure.empty());
}

uint32_t ListArchive(const char* path, ArchiveEntry** first) {
    reader.failure.clear();
    if (first == nullptr) {
        return 0;
    }
    *first = nullptr;
    uint32_t count = 0;
    if (path != nullptr && OpenArchive(path)) {
        ArchiveEntry** link = first;
        while (NextFileHeader() > 0 && reader.blockType != BLOCK_SUB) {
            const FileHeader& h = reader.header;
            auto* node = static_cast<ArchiveEntry*>(std::calloc(1, sizeof(ArchiveEntry)));
            char* name = static_cast<char*>(std::malloc(h.nameSize + 1u));
            if (node == nullptr || name == nullptr) {
                std::free(node);
                std::free(name);
                Fail("no memory for the listing");
                break;
            }
            std::memcpy(name, h.name, h.nameSize + 1u);
            *node = EntryView(reader.header);
            node->name = name;
            *link = node;
            link = &node->next;
            ++count;
            if (std::fseek(reader.file, reader.nextBlock, SEEK_SET) != 0) {
                break;
            }
        }
    }
    WipePassphrase();
    CloseArchive();
    return count;
}

void FreeArchiveList(ArchiveEntry* first) {
    while (first != nullptr) {
        ArchiveEntry* next = first->next;
        std::free(first->name);
        std::free(first);
        first = next;
    }
}

int ExtractArchiveEntry(uint8_t** data, uint32_t* size, const char* name, const char* path,
                        const char* passphrase) {
    if (data == nullptr || size == nullptr) {
        return 0;
    }
    *data = nullptr;
    *size = 0;
    if (name == nullptr || path == nullptr) {
        reader.failure = "no entry name or archive given";
        return 0;
    }
    char wantedName[MAX_PATH_TEXT + 1];
    char archivePath[MAX_ARCHIVE_PATH + 1];
    if (!CopyText(archivePath, sizeof archivePath, path, false)) {
        reader.failure = "the archive's path is too long";
        return 0;
    }
    CopyText(wantedName, sizeof wantedName, name, true);
    // The first entry of that name, on the calling thread: in a solid archive every entry before
    // it is decoded too.
    bool found = false;
    std::string failure;
    PassOptions options;
    options.passphrase = passphrase;
    options.threads = 1;
    options.wanted = [&](const ArchiveEntry& entry) {
        return !found && CompareEntryNames(entry.name, wantedName);
    };
    options.take = [&](PassEntry& entry) {
        found = true;
        if (entry.failure != nullptr) {
            failure = entry.failure;
        } else {
            *data = entry.data;
            *size = entry.size;
            entry.data = nullptr;
        }
        return false;
    };
    bool read = RunArchivePass(archivePath, options);
    if (*data != nullptr) {
        reader.failure.clear();
        return 1;
    }
    if (!failure.empty()) {
        reader.failure = failure;
    } else if (read && !found) {
        reader.failure = std::string("no ") + EntryText(wantedName) + " in the archive";
    }
    return 0;
}

bool CompareEntryNames(const char* a, const char* b) {
    char left[COMPARE_LENGTH + 1];
    char right[COMPARE_LENGTH + 1];
    CopyText(left, sizeof left, a, true);
    CopyText(right, sizeof right, b, true);
    for (char* text : {left, right}) {
        for (char* c = text; *c != '\0'; ++c) {
            if (*c == '\\' || *c == '/') {
                *c = '_';
            }
            *c = static_cast<char>(std::toupper(static_cast<unsigned char>(*c)));
        }
    }
    return std::strcmp(left, right) == 0;
}

void SetEntrySizeLimit(uint64_t limit) {
    reader.entrySizeLimit = limit;
}

const char* ArchiveFailureReason() {
    return reader.failure.c_str();
}

std::string ArchiveStartProblem(const uint8_t* bytes, size_t size) {
    return StartProblem(bytes, size);
}

bool EntryIsDirectory(const ArchiveEntry& entry) {
    if ((entry.flags & FILE_FLAG_DIRECTORY) == FILE_FLAG_DIRECTORY) {
        return true;
    }
    switch (entry.hostOs) {
    case HOST_OS_MSDOS:
    case HOST_OS_OS2:
    case HOST_OS_WIN32:
        return (entry.attributes & DOS_ATTRIBUTE_DIRECTORY) != 0;
    case HOST_OS_UNIX:
        return (entry.attributes & UNIX_TYPE_BITS) == UNIX_TYPE_DIRECTORY;
    default:
        return false; // the flags alone say it for the other systems
    }
}

bool EntryIsSymbolicLink(const ArchiveEntry& entry) {
    return entry.hostOs == HOST_OS_UNIX && (entry.attributes & UNIX_TYPE_BITS) == UNIX_TYPE_LINK;
}

uint32_t EntryPermissions(const ArchiveEntry& entry, uint32_t fallback) {
    if (entry.hostOs != HOST_OS_UNIX || (entry.attributes & UNIX_TYPE_BITS) == 0) {
        return fallback;
    }
    return entry.attributes & UNIX_PERMISSION_BITS;
}

std::string PrintableName(const char* name) {
    std::string text;
    for (const char* c = name; c != nullptr && *c != '\0'; ++c) {
        unsigned char byte = static_cast<unsigned char>(*c);
        if (byte < 0x20 || byte == 0x7F) {
            char escaped[5];
            std::snprintf(escaped, sizeof escaped, "\\x%02x", byte);
            text += escaped;
        } else {
            text += *c;
        }
    }
    return text;
}

} // namespace archive
