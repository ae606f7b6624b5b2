#include "archive/ArchiveReader.h"

#include "archive/Cipher.h"
#include "archive/Crc32.h"
#include "archive/Unpack.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

namespace archive {

namespace {

constexpr uint8_t RAR_MARKER[7] = {0x52, 0x61, 0x72, 0x21, 0x1A, 0x07, 0x00};
constexpr uint8_t KORVAN_MARKER[7] = {'K', 'o', 'r', 'v', 'a', 'N', '!'};
constexpr uint32_t MAIN_HEADER_SIZE = 13;
constexpr uint32_t FILE_HEADER_SIZE = 32;
constexpr uint32_t BASE_HEADER_SIZE = 7;
constexpr uint8_t BLOCK_FILE = 0x74;
constexpr uint8_t BLOCK_SUB = 0x77;
// Names are cut to 259 bytes as the format does; archive paths may be as long as the system allows.
constexpr uint32_t MAX_PATH_TEXT = 259;
constexpr uint32_t MAX_ARCHIVE_PATH = 4095;
constexpr uint32_t MAX_PASSPHRASE = 255;
constexpr uint32_t COMPARE_LENGTH = 512;
constexpr uint8_t MIN_UNPACK_VERSION = 13;
constexpr uint8_t MAX_UNPACK_VERSION = 20;
constexpr uint8_t CIPHER_VERSION_20 = 20;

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
    char wantedName[MAX_PATH_TEXT + 1] = {};
    char archivePath[MAX_ARCHIVE_PATH + 1] = {};
    char passphrase[MAX_PASSPHRASE + 1] = {};
    uint16_t mainFlags = 0;
    uint16_t mainHeaderSize = 0;
    FileHeader header = {};
    uint8_t blockType = 0;
    long blockStart = 0;
    long nextBlock = 0;
    uint8_t* output = nullptr;
    uint32_t* outputSize = nullptr;
    bool found = false;
    uint32_t packedLeft = 0;
    uint8_t cipherVersion = 0;
    uint64_t entrySizeLimit = DEFAULT_ENTRY_SIZE_LIMIT;
    bool windowIsZero = false;
};

ReaderState reader;

uint16_t Read16(const uint8_t* bytes) {
    return static_cast<uint16_t>(bytes[0] | bytes[1] << 8);
}

uint32_t Read32(const uint8_t* bytes) {
    return static_cast<uint32_t>(bytes[0]) | static_cast<uint32_t>(bytes[1]) << 8 |
           static_cast<uint32_t>(bytes[2]) << 16 | static_cast<uint32_t>(bytes[3]) << 24;
}

void WipePassphrase() {
    volatile char* text = reader.passphrase;
    for (uint32_t i = 0; i < sizeof reader.passphrase; ++i) {
        text[i] = 0;
    }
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

// Reads the marker and the main header. Only the RAR marker and "KorvaN!" are accepted: the
// older format's signature and unknown bytes are no archive this reader can go on reading (the
// block layout after them is unknown), so the operation fails instead of guessing.
bool CheckArchiveMarker() {
    uint8_t marker[7];
    if (std::fread(marker, 1, sizeof marker, reader.file) != sizeof marker) {
        return false;
    }
    if (std::memcmp(marker, RAR_MARKER, 7) != 0 && std::memcmp(marker, KORVAN_MARKER, 7) != 0) {
        return false;
    }
    uint8_t main[MAIN_HEADER_SIZE];
    if (std::fread(main, 1, sizeof main, reader.file) != sizeof main) {
        return false;
    }
    reader.mainFlags = Read16(main + 3);
    reader.mainHeaderSize = Read16(main + 5);
    // A main header claiming less than its fixed part cannot be skipped forward: damaged.
    return reader.mainHeaderSize >= MAIN_HEADER_SIZE;
}

bool SkipRestOfMainHeader() {
    return std::fseek(reader.file, static_cast<long>(reader.mainHeaderSize - MAIN_HEADER_SIZE),
                      SEEK_CUR) == 0;
}

// Finds the next file header (or sub-block), skipping every other block. Returns 0 at the end
// or on a damaged block, else the bytes read (32 + name length for a file header).
int NextFileHeader() {
    FileHeader saved = reader.header;
    for (;;) {
        reader.blockStart = std::ftell(reader.file);
        if (reader.blockStart < 0) {
            return 0;
        }
        uint8_t raw[FILE_HEADER_SIZE] = {};
        size_t got = std::fread(raw, 1, sizeof raw, reader.file);
        if (got == 0) {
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
        if (h.headerSize < BASE_HEADER_SIZE || got < BASE_HEADER_SIZE) {
            return 0;
        }
        long long next = static_cast<long long>(reader.blockStart) + h.headerSize;
        if ((h.flags & BLOCK_FLAG_HAS_DATA) != 0) {
            next += h.packedSize;
        }
        if (next <= reader.blockStart || next > 0x7FFFFFFFFFFFll) {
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
    // A file header shorter than its fixed part, or one whose name runs past the header, is
    // damaged: the name is cut to what the header holds.
    if (h.headerSize < FILE_HEADER_SIZE) {
        return 0;
    }
    uint32_t nameLength = h.nameSize;
    if (nameLength > MAX_ENTRY_NAME) {
        nameLength = MAX_ENTRY_NAME;
    }
    if (nameLength > h.headerSize - FILE_HEADER_SIZE) {
        nameLength = h.headerSize - FILE_HEADER_SIZE;
    }
    nameLength = static_cast<uint32_t>(std::fread(h.name, 1, nameLength, reader.file));
    h.name[nameLength] = '\0';
    // A name holding a zero byte ends there, as its text does.
    h.nameSize = static_cast<uint16_t>(std::strlen(h.name));
    return static_cast<int>(FILE_HEADER_SIZE + nameLength);
}

bool OpenArchive(const char* path) {
    CloseArchive();
    reader.file = std::fopen(path, "rb");
    if (reader.file == nullptr) {
        return false;
    }
    if (!CheckArchiveMarker() || !SkipRestOfMainHeader()) {
        CloseArchive();
        return false;
    }
    return true;
}

// Reads a stored entry into the output block (or skips it when nobody wants it).
void ReadStoredEntry() {
    if (reader.output == nullptr) {
        return;
    }
    uint32_t wanted = reader.header.unpackedSize;
    if (reader.cipherVersion >= CIPHER_VERSION_20) {
        // The cipher padded the data to whole blocks: read them all, never beyond the data.
        uint64_t padded = (static_cast<uint64_t>(wanted) + CIPHER_BLOCK_SIZE - 1) /
                          CIPHER_BLOCK_SIZE * CIPHER_BLOCK_SIZE;
        wanted = static_cast<uint32_t>(padded);
    }
    uint32_t got = 0;
    while (got < wanted) {
        uint32_t chunk = wanted - got > 65536 ? 65536 : wanted - got;
        uint32_t read = ReadPackedData(reader.output + got, chunk);
        if (read == 0) {
            break;
        }
        got += read;
    }
    *reader.outputSize = got < reader.header.unpackedSize ? got : reader.header.unpackedSize;
}

// Decodes the current entry: into the output block when it is the wanted one, else only to
// bring a solid archive's decoder state up to it. False when it cannot be decoded at all.
bool DecodeCurrentEntry(uint8_t** window) {
    const FileHeader& h = reader.header;
    if (h.unpackVersion < MIN_UNPACK_VERSION || h.unpackVersion > MAX_UNPACK_VERSION) {
        return false;
    }
    if (reader.passphrase[0] != '\0' && (h.flags & FILE_FLAG_ENCRYPTED) != 0) {
        reader.cipherVersion = h.unpackVersion;
        SetCipherKeys(reader.passphrase);
    } else {
        reader.cipherVersion = 0;
    }
    reader.packedLeft = h.packedSize;
    // The data starts after the whole header, which may hold more than the name (a comment).
    if (std::fseek(reader.file, reader.blockStart + h.headerSize, SEEK_SET) != 0) {
        reader.packedLeft = 0;
    }
    if (h.method == METHOD_STORED) {
        ReadStoredEntry();
        return true;
    }
    if (*window == nullptr) {
        // Allocated on the first compressed entry of the operation, already zeroed.
        *window = static_cast<uint8_t*>(std::calloc(WINDOW_SIZE, 1));
        if (*window == nullptr) {
            return false;
        }
        reader.windowIsZero = true;
    }
    UnpackJob job = {};
    job.windowIsZero = reader.windowIsZero;
    reader.windowIsZero = false;
    job.output = reader.output;
    job.outputSize = reader.outputSize;
    job.unpackedSize = h.unpackedSize;
    job.solid = (h.flags & FILE_FLAG_SOLID) != 0;
    job.read = &ReadPackedData;
    UnpackEntry(*window, job);
    return true;
}

// One search of the archive for the wanted entry. 1 when it was found, decoded and checked.
int SearchAndDecode() {
    reader.found = false;
    if (!OpenArchive(reader.archivePath)) {
        return 0;
    }
    // The 1 MB window comes with the first compressed entry (a stored one never needs it).
    uint8_t* window = nullptr;
    reader.windowIsZero = false;
    int result = 0;
    for (;;) {
        if (NextFileHeader() <= 0 || reader.blockType == BLOCK_SUB) {
            break;
        }
        const FileHeader& h = reader.header;
        reader.found = CompareEntryNames(h.name, reader.wantedName);
        if (reader.found) {
            if (h.unpackedSize > reader.entrySizeLimit) {
                break;
            }
            size_t blockSize = h.unpackedSize;
            if (h.method == METHOD_STORED && (h.flags & FILE_FLAG_ENCRYPTED) != 0) {
                blockSize =
                    (blockSize + CIPHER_BLOCK_SIZE - 1) / CIPHER_BLOCK_SIZE * CIPHER_BLOCK_SIZE;
            }
            // Zeroed, and never of size 0, so that an empty entry still has a block to hand over.
            reader.output = static_cast<uint8_t*>(std::calloc(blockSize > 0 ? blockSize : 1, 1));
            if (reader.output == nullptr) {
                break;
            }
            *reader.outputSize = 0;
        }
        if (reader.found || (reader.mainFlags & MAIN_FLAG_SOLID) != 0) {
            if (!DecodeCurrentEntry(&window)) {
                break;
            }
            if (reader.output != nullptr) {
                // A short entry (the data ran out) fails as surely as a wrong checksum.
                if (*reader.outputSize != h.unpackedSize ||
                    Crc32(reader.output, h.unpackedSize) != h.fileCrc) {
                    break;
                }
            }
        }
        if (reader.found) {
            result = 1;
            break;
        }
        if (std::fseek(reader.file, reader.nextBlock, SEEK_SET) != 0) {
            break;
        }
    }
    std::free(window);
    CloseArchive();
    return result;
}

} // namespace

uint32_t ListArchive(const char* path, ArchiveEntry** first) {
    BuildCrcTable();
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
                break;
            }
            std::memcpy(name, h.name, h.nameSize + 1u);
            node->name = name;
            node->nameSize = h.nameSize;
            node->packedSize = h.packedSize;
            node->unpackedSize = h.unpackedSize;
            node->hostOs = h.hostOs;
            node->fileCrc = h.fileCrc;
            node->fileTime = h.fileTime;
            node->unpackVersion = h.unpackVersion;
            node->method = h.method;
            node->attributes = h.attributes;
            node->flags = h.flags;
            node->next = nullptr;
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
    BuildCrcTable();
    if (data == nullptr || size == nullptr) {
        return 0;
    }
    *data = nullptr;
    *size = 0;
    if (name == nullptr || path == nullptr) {
        return 0;
    }
    int result = 0;
    reader.output = nullptr;
    reader.outputSize = size;
    if (CopyText(reader.wantedName, sizeof reader.wantedName, name, true) &&
        CopyText(reader.archivePath, sizeof reader.archivePath, path, false) &&
        CopyText(reader.passphrase, sizeof reader.passphrase, passphrase ? passphrase : "", true)) {
        result = SearchAndDecode();
    }
    WipePassphrase();
    CloseArchive();
    reader.packedLeft = 0;
    reader.cipherVersion = 0;
    if (result == 0) {
        std::free(reader.output);
        *size = 0;
    } else {
        *data = reader.output;
    }
    reader.output = nullptr;
    reader.outputSize = nullptr;
    return result;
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

uint32_t ReadPackedData(uint8_t* destination, uint32_t count) {
    if (reader.file == nullptr || destination == nullptr) {
        return 0;
    }
    if (count > reader.packedLeft) {
        count = reader.packedLeft;
    }
    uint32_t got = static_cast<uint32_t>(std::fread(destination, 1, count, reader.file));
    reader.packedLeft -= got;
    if (reader.cipherVersion >= CIPHER_VERSION_20) {
        for (uint32_t at = 0; at + CIPHER_BLOCK_SIZE <= got; at += CIPHER_BLOCK_SIZE) {
            DecipherBlock(destination + at);
        }
    }
    return got;
}

void SetEntrySizeLimit(uint64_t limit) {
    reader.entrySizeLimit = limit;
}

} // namespace archive
