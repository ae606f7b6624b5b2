/*
 * Builds the archive front to back in writer.bytes, appending each header and then its data and
 * never going back except to fill in a header's CRC. BeginArchive must come first, as it resets
 * the writer and sets the mode that the Add functions read. Entries are written at once, unless
 * the archive is both solid and compressed: then files and directories queue in writer.held, and
 * FinishArchive compresses the files as one sequence and writes everything in queue order.
 */
#include "archive/ArchiveWriter.h"

#include "archive/ArchiveReader.h"
#include "archive/Cipher.h"
#include "archive/Compressor.h"
#include "archive/Crc32.h"
#include "platform/system/Clock.h"

#include <ctime>

namespace archive {

namespace {

constexpr uint8_t MARKER[7] = {0x52, 0x61, 0x72, 0x21, 0x1A, 0x07, 0x00};
constexpr uint8_t BLOCK_MAIN = 0x73;
constexpr uint8_t BLOCK_FILE = 0x74;
constexpr uint8_t UNPACK_VERSION = 20;
// Bits 5 to 7 of a file header's flags give the window the entry needs; 0x80 is 1 MB, and all
// three bits set mark a directory.
constexpr uint16_t FLAG_WINDOW_1MB = 0x0080;
constexpr uint16_t FLAG_DIRECTORY = 0x00E0;
constexpr uint8_t METHOD_FASTEST = 0x31;
constexpr uint8_t METHOD_BEST = 0x35;

// A solid archive of stored entries holds nothing back: its main header carries the solid flag,
// yet its entries are written as they come.
bool HoldsBack(const ArchiveWriter& writer) {
    return writer.solid && writer.method != PackMethod::Store;
}

CompressionLevel LevelOf(PackMethod method) {
    return method == PackMethod::Best ? CompressionLevel::Best : CompressionLevel::Fast;
}

// Store would come out as METHOD_FASTEST, so callers use this only once the writer's method is
// known to compress.
uint8_t MethodByte(PackMethod method) {
    return method == PackMethod::Best ? METHOD_BEST : METHOD_FASTEST;
}

std::string CutName(const std::string& name) {
    return name.size() > MAX_ENTRY_NAME ? name.substr(0, MAX_ENTRY_NAME) : name;
}

// Low byte first, whatever the host's byte order: 0x1234 goes out as 34 12. Higher bits are
// dropped.
void Put16(std::vector<uint8_t>& out, uint32_t value) {
    out.push_back(static_cast<uint8_t>(value));
    out.push_back(static_cast<uint8_t>(value >> 8));
}

void Put32(std::vector<uint8_t>& out, uint32_t value) {
    Put16(out, value & 0xFFFF);
    Put16(out, value >> 16);
}

// The header CRC: the low 16 bits of the CRC-32 of the header from its third byte.
void SealHeader(std::vector<uint8_t>& out, size_t headerStart) {
    // Runs to the end of out, so a header must be sealed before its data is appended.
    uint32_t crc = Crc32(out.data() + headerStart + 2, out.size() - headerStart - 2);
    out[headerStart] = static_cast<uint8_t>(crc);
    out[headerStart + 1] = static_cast<uint8_t>(crc >> 8);
}

void WriteFileHeader(std::vector<uint8_t>& out, const std::string& name, uint16_t flags,
                     uint32_t packedSize, uint32_t unpackedSize, uint32_t fileCrc, uint32_t dosTime,
                     uint8_t method, uint32_t attributes) {
    size_t start = out.size();
    // Room for the CRC, which SealHeader fills in once the other fields are in place.
    Put16(out, 0);
    out.push_back(BLOCK_FILE);
    Put16(out, flags | BLOCK_FLAG_HAS_DATA);
    // The fixed fields, this one and the CRC included, take 32 bytes; a 5-byte name makes the
    // header size 37.
    Put16(out, static_cast<uint32_t>(32 + name.size()));
    Put32(out, packedSize);
    Put32(out, unpackedSize);
    out.push_back(HOST_OS_WIN32);
    Put32(out, fileCrc);
    Put32(out, dosTime);
    out.push_back(UNPACK_VERSION);
    out.push_back(method);
    Put16(out, static_cast<uint32_t>(name.size()));
    Put32(out, attributes);
    out.insert(out.end(), name.begin(), name.end());
    SealHeader(out, start);
}

} // namespace

void BeginArchive(ArchiveWriter& writer, bool solid, const std::string& passphrase,
                  PackMethod method) {
    writer.bytes.assign(MARKER, MARKER + sizeof MARKER);
    writer.solid = solid;
    writer.passphrase = passphrase;
    writer.method = method;
    writer.held.clear();
    size_t start = writer.bytes.size();
    Put16(writer.bytes, 0);
    writer.bytes.push_back(BLOCK_MAIN);
    Put16(writer.bytes, solid ? MAIN_FLAG_SOLID : 0);
    Put16(writer.bytes, 13);
    Put16(writer.bytes, 0);
    Put32(writer.bytes, 0);
    SealHeader(writer.bytes, start);
}

void AddDirectoryEntry(ArchiveWriter& writer, const std::string& name, uint32_t dosTime) {
    if (HoldsBack(writer)) {
        // Directories queue with the files so that each keeps its place before its contents. The
        // name is cut only when written.
        writer.held.push_back({name, {}, dosTime, true});
        return;
    }
    WriteFileHeader(writer.bytes, CutName(name), FLAG_DIRECTORY, 0, 0, 0, dosTime, METHOD_STORED,
                    ATTRIBUTE_DIRECTORY);
}

void AddPackedEntry(ArchiveWriter& writer, const std::string& name,
                    const std::vector<uint8_t>& packed, uint32_t unpackedSize, uint32_t fileCrc,
                    uint8_t method, uint16_t flags, uint32_t attributes, uint32_t dosTime) {
    // Enciphering works in place and may lengthen the data, so it gets a copy.
    std::vector<uint8_t> data = packed;
    if (!writer.passphrase.empty()) {
        EncipherEntryData(data, writer.passphrase);
        flags |= FILE_FLAG_ENCRYPTED;
    }
    // The packed size includes the cipher's padding, so enciphering has to come before the header.
    // unpackedSize still gives the true length.
    WriteFileHeader(writer.bytes, name, flags | FLAG_WINDOW_1MB, static_cast<uint32_t>(data.size()),
                    unpackedSize, fileCrc, dosTime, method, attributes);
    writer.bytes.insert(writer.bytes.end(), data.begin(), data.end());
}

bool AddFileEntry(ArchiveWriter& writer, const std::string& name, const uint8_t* data, size_t size,
                  uint32_t dosTime) {
    if (size > 0xFFFFFFFFu) {
        return false;
    }
    if (HoldsBack(writer)) {
        // Copies the bytes, so the caller may release data after the call.
        writer.held.push_back({name, std::vector<uint8_t>(data, data + size), dosTime, false});
        return true;
    }
    uint32_t crc = Crc32(data, size);
    std::vector<uint8_t> packed;
    uint8_t method = METHOD_STORED;
    if (writer.method != PackMethod::Store) {
        packed = std::move(CompressEntries({{data, size}}, LevelOf(writer.method), false)[0]);
        method = MethodByte(writer.method);
        // An entry that does not shrink is stored instead.
        if (packed.size() >= size) {
            method = METHOD_STORED;
        }
    }
    if (method == METHOD_STORED) {
        packed.assign(data, data + size);
    }
    AddPackedEntry(writer, CutName(name), packed, static_cast<uint32_t>(size), crc, method, 0,
                   ATTRIBUTE_ARCHIVE, dosTime);
    return true;
}

// Does nothing when no entry is held, which covers archives written directly and a second call.
void FinishArchive(ArchiveWriter& writer) {
    if (writer.held.empty()) {
        return;
    }
    // One solid sequence: every file entry after the first goes on from the one before, so the
    // entries are packed together and none may fall back to storing.
    std::vector<EntryBytes> files;
    // The list points into writer.held, which must stay unchanged until the files are compressed.
    for (const ArchiveWriter::HeldEntry& entry : writer.held) {
        if (!entry.directory) {
            files.push_back({entry.data.data(), entry.data.size()});
        }
    }
    std::vector<std::vector<uint8_t>> streams =
        CompressEntries(files, LevelOf(writer.method), true);
    // Counts files only, as directories have no stream: for a directory, a file, a directory and a
    // file, the files take streams 0 and 1.
    size_t next = 0;
    for (const ArchiveWriter::HeldEntry& entry : writer.held) {
        if (entry.directory) {
            WriteFileHeader(writer.bytes, CutName(entry.name), FLAG_DIRECTORY, 0, 0, 0,
                            entry.dosTime, METHOD_STORED, ATTRIBUTE_DIRECTORY);
            continue;
        }
        uint16_t flags = next > 0 ? FILE_FLAG_SOLID : 0;
        AddPackedEntry(writer, CutName(entry.name), streams[next],
                       static_cast<uint32_t>(entry.data.size()),
                       Crc32(entry.data.data(), entry.data.size()), MethodByte(writer.method),
                       flags, ATTRIBUTE_ARCHIVE, entry.dosTime);
        ++next;
    }
    writer.held.clear();
}

uint32_t DosTimeFromUnix(long long seconds) {
    std::tm parts = {};
    if (!LocalCalendarTime(seconds, parts) || parts.tm_year < 80) {
        // Month 1 and day 1 in the date half, with year and clock zero.
        return (1u << 21) | (1u << 16); // 1980-01-01 00:00
    }
    // Years count from 1980: 2024-03-15 gives 44 << 9 | 3 << 5 | 15 = 0x586F.
    uint32_t date =
        static_cast<uint32_t>((parts.tm_year - 80) << 9 | (parts.tm_mon + 1) << 5 | parts.tm_mday);
    // Seconds are kept in steps of two: 13:45:30 and 13:45:31 both give 0x6DAF.
    uint32_t clock =
        static_cast<uint32_t>(parts.tm_hour << 11 | parts.tm_min << 5 | parts.tm_sec / 2);
    return date << 16 | clock;
}

void EncipherEntryData(std::vector<uint8_t>& data, const std::string& passphrase) {
    // Rounds up to whole blocks: 17 bytes become 32, while 16 and 0 stay as they are.
    size_t padded = (data.size() + CIPHER_BLOCK_SIZE - 1) / CIPHER_BLOCK_SIZE * CIPHER_BLOCK_SIZE;
    data.resize(padded, 0);
    // Every enciphered block changes the keys, so they are set afresh for each entry, solid or
    // not. This replaces the calling thread's cipher state.
    SetCipherKeys(passphrase.c_str());
    for (size_t at = 0; at < data.size(); at += CIPHER_BLOCK_SIZE) {
        EncipherBlock(data.data() + at);
    }
}

} // namespace archive
