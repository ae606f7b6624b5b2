// The archive reader against the original archiver's files and against archives built in code:
// listing, extraction, the CRC check, the name rule, block skipping and damaged headers.
#include "ArchiveFixtures.h"
#include "StreamFixtures.h"

#include "archive/Crc32.h"
#include "archive/Extraction.h"

#include <gtest/gtest.h>

#ifndef _WIN32
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <cerrno>
#include <cstring>

#include <functional>
#include <random>

using namespace archive;
using namespace fixtures;

namespace {

// Checks listing, single-entry extraction and the one-pass reader against real archives and
// against byte vectors that tests build, patch at fixed header offsets and write to disk. List
// turns the reader's linked list into plain records, Extract (from the fixtures) fetches one entry
// by name, and RunPass gathers what a pass hands to its callback. Damage is aimed through
// FileHeaderAt, which finds the n-th file header so that Put16, Put32 or a single byte write can
// change one field. Tests that write archives first create a ScratchDirectory, because they use
// the relative name "a.rar". The failure text describes the latest archive operation, so it has to
// be read before another one runs.
struct Listed {
    std::string name;
    uint32_t size;
    uint32_t crc;
};

// Copies the name, size and CRC out of every node before the list is freed, so the result stays
// usable afterwards. It also checks on each call that the returned count equals the number of
// nodes and that nameSize is the length up to the terminating NUL.
std::vector<Listed> List(const std::string& path, uint32_t* count = nullptr) {
    ArchiveEntry* first = nullptr;
    uint32_t n = ListArchive(path.c_str(), &first);
    if (count != nullptr) {
        *count = n;
    }
    std::vector<Listed> out;
    for (ArchiveEntry* e = first; e != nullptr; e = e->next) {
        out.push_back({e->name, e->unpackedSize, e->fileCrc});
        EXPECT_EQ(e->nameSize, std::strlen(e->name));
    }
    FreeArchiveList(first);
    EXPECT_EQ(n, out.size());
    return out;
}

// Stores the low 16 bits, low byte first: 300 (0x012C) becomes 2C 01. Higher bits are dropped, and
// nothing checks that at + 1 lies inside the vector.
void Put16(std::vector<uint8_t>& bytes, size_t at, uint32_t value) {
    bytes[at] = static_cast<uint8_t>(value);
    bytes[at + 1] = static_cast<uint8_t>(value >> 8);
}

// Low half first, so 0x7FFFFFF0 is stored as F0 FF FF 7F.
void Put32(std::vector<uint8_t>& bytes, size_t at, uint32_t value) {
    Put16(bytes, at, value & 0xFFFF);
    Put16(bytes, at + 2, value >> 16);
}

// Offset of the n-th file header of an archive made by BuildArchive (plain main header).
size_t FileHeaderAt(const std::vector<uint8_t>& bytes, int n) {
    // The marker takes 7 bytes and the plain main header 13, so the first file header starts at
    // 20. An archive whose main header was lengthened must not be passed here.
    size_t at = 7 + 13;
    for (int i = 0; i < n; ++i) {
        // Only the headers before the n-th are read. A test may therefore damage header n and
        // still find it again, but a changed header size or packed size in an earlier one would
        // lead the walk astray.
        uint32_t headerSize = bytes[at + 5] | bytes[at + 6] << 8;
        // The top byte is widened to unsigned before the shift, since a promoted int shifted by 24
        // would put a byte of 0x80 or more into the sign bit.
        uint32_t packed = bytes[at + 7] | bytes[at + 8] << 8 | bytes[at + 9] << 16 |
                          static_cast<uint32_t>(bytes[at + 10]) << 24;
        // The next header follows this one and its packed data. For base\one.txt, stored without a
        // passphrase, that is a header of 32 + 12 bytes plus 12 bytes of data, a step of 56.
        at += headerSize + packed;
    }
    return at;
}

// Tests refer to these by index: 0 is a directory without data, 1 holds 12 bytes of text, 2 holds
// 4 bytes. The explicit length 4 is needed because the data begins with a NUL, where a plain C
// string would end.
const std::vector<FileSpec> THREE_FILES = {
    {"base", {}, true},
    {"base\\one.txt", Bytes("first entry\n")},
    {"base\\two.bin", Bytes(std::string("\x00\x01\x02\xff", 4))},
};

// A compressed entry's stream: the tables and the literals of text.
std::vector<uint8_t> LiteralStream(const std::string& text) {
    LzStream s;
    WriteLzTables(s, {}, false);
    for (char c : text) {
        WriteLiteral(s, static_cast<uint8_t>(c));
    }
    return Finish(s);
}

} // namespace

// [SECTION] The original archiver's files

struct RealArchive {
    const char* file;
    const char* passphrase;
    // entries and contents run in parallel: contents[i] is the expected text of entries[i], so
    // both need the same length and the archive's order.
    std::vector<Listed> entries;
    std::vector<std::string> contents; // empty text: the entry must fail
};

TEST(ArchiveReader, ListsAndExtractsTheRealArchives) {
    const std::vector<RealArchive> cases = {
        {"rar202-comment-nopsw.rar",
         nullptr,
         {{"FILE1.TXT", 7, 0x7a197dba}, {"FILE2.TXT", 7, 0x785fc3e3}},
         {"file1\r\n", "file2\r\n"}},
        {"rar202-comment-psw.rar",
         "password",
         {{"FILE1.TXT", 7, 0x7a197dba}, {"FILE2.TXT", 7, 0x785fc3e3}},
         {"file1\r\n", "file2\r\n"}},
        {"rar2-unix-owner.rar", nullptr, {{"file.txt", 4, 0x7e3265a8}}, {"foo\n"}},
        // The version-15 compressed entry is not in the version-20 format: it fails its check.
        {"rar15-comment.rar",
         nullptr,
         {{"FILE1.TXT", 7, 0xe27f07a9}, {"FILE2.TXT", 8, 0x3c4306f7}},
         {"", "baaaar\r\n"}},
    };
    for (const RealArchive& c : cases) {
        std::string path = TestDataRar(c.file);
        if (!fs::is_regular_file(path)) {
            GTEST_SKIP() << "test data missing: " << path;
        }
        std::vector<Listed> listed = List(path);
        ASSERT_EQ(listed.size(), c.entries.size()) << c.file;
        for (size_t i = 0; i < listed.size(); ++i) {
            EXPECT_EQ(listed[i].name, c.entries[i].name);
            EXPECT_EQ(listed[i].size, c.entries[i].size);
            EXPECT_EQ(listed[i].crc, c.entries[i].crc);
            std::vector<uint8_t> data;
            bool ok = Extract(path, listed[i].name, data, c.passphrase);
            if (c.contents[i].empty()) {
                EXPECT_FALSE(ok) << c.file << " " << listed[i].name;
            } else {
                EXPECT_TRUE(ok) << c.file << " " << listed[i].name;
                EXPECT_EQ(std::string(data.begin(), data.end()), c.contents[i]);
            }
        }
    }
}

TEST(ArchiveReader, WrongPassphraseFailsTheCrcCheck) {
    std::string path = TestDataRar("rar202-comment-psw.rar");
    if (!fs::is_regular_file(path)) {
        GTEST_SKIP() << "test data missing: " << path;
    }
    std::vector<uint8_t> data;
    EXPECT_FALSE(Extract(path, "FILE1.TXT", data, "passwore"));
    EXPECT_FALSE(Extract(path, "FILE1.TXT", data, nullptr));
    EXPECT_TRUE(Extract(path, "file1.txt", data, "password"));
}

// [SECTION] Archives built in code

TEST(ArchiveReader, RoundTripsStoredEntriesPlainAndEnciphered) {
    // Makes a new directory the working directory until the test ends, so the relative "a.rar"
    // lands there and each write replaces the one before.
    ScratchDirectory scratch;
    for (const char* passphrase : {"", "k", "kelmirod", "a passphrase of 23 chars"}) {
        ASSERT_TRUE(WriteBytes("a.rar", BuildArchive(THREE_FILES, passphrase)));
        std::vector<Listed> listed = List("a.rar");
        ASSERT_EQ(listed.size(), 3u);
        EXPECT_EQ(listed[0].name, "base");
        // Starts at 1 because entry 0 is the directory and has no data to compare.
        for (size_t i = 1; i < 3; ++i) {
            std::vector<uint8_t> data;
            EXPECT_TRUE(Extract("a.rar", THREE_FILES[i].name, data, passphrase)) << passphrase;
            EXPECT_EQ(data, THREE_FILES[i].data);
            EXPECT_EQ(listed[i].crc, Crc32(data.data(), data.size()));
            if (passphrase[0] != '\0') {
                // A failed Extract empties data, so this has to come after the comparisons of
                // content and CRC.
                EXPECT_FALSE(Extract("a.rar", THREE_FILES[i].name, data, "wrong"));
            }
        }
    }
}

// The slash, the backslash and the underscore count as the same character, while a hyphen differs
// from an underscore. Lengths must agree as well: "tex1.bm" does not match "tex1.bmp".
TEST(ArchiveReader, EntryNamesCompareIgnoringCaseAndSeparators) {
    struct Case {
        const char* a;
        const char* b;
        bool same;
    };
    const Case cases[] = {
        {"base/music.xm", "BASE\\MUSIC.XM", true},
        {"base/music.xm", "base_music.xm", true},
        {"base\\tex1.bmp", "base/tex1.bmp", true},
        {"base\\tex1.bmp", "base\\tex2.bmp", false},
        {"base\\tex1.bmp", "base\\tex1.bm", false},
        {"", "", true},
        {"a-b", "a_b", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(CompareEntryNames(c.a, c.b), c.same) << c.a << " / " << c.b;
    }
    ScratchDirectory scratch;
    ASSERT_TRUE(WriteBytes("a.rar", BuildArchive(THREE_FILES)));
    std::vector<uint8_t> data;
    // The same rule seen through extraction: the entry stored as base\one.txt is found under two
    // other spellings, and a name that matches nothing fails.
    EXPECT_TRUE(Extract("a.rar", "BASE/ONE.TXT", data));
    EXPECT_TRUE(Extract("a.rar", "base_one.txt", data));
    EXPECT_FALSE(Extract("a.rar", "base/three.txt", data));
}

TEST(ArchiveReader, LongMainHeaderIsSkipped) {
    ScratchDirectory scratch;
    std::vector<uint8_t> bytes = BuildArchive(THREE_FILES);
    // A main header of 13 + 9 bytes (for instance an archive comment).
    Put16(bytes, 7 + 5, 13 + 9);
    bytes.insert(bytes.begin() + 20, 9, 0xEE);
    SealHeader(bytes, 7);
    ASSERT_TRUE(WriteBytes("a.rar", bytes));
    EXPECT_EQ(List("a.rar").size(), 3u);
    std::vector<uint8_t> data;
    EXPECT_TRUE(Extract("a.rar", "base\\two.bin", data));
    EXPECT_EQ(data, THREE_FILES[2].data);
}

TEST(ArchiveReader, OtherBlocksWithDataAreSkipped) {
    ScratchDirectory scratch;
    std::vector<uint8_t> bytes = BuildArchive(THREE_FILES);
    // A comment-like block (type 0x75) carrying 20 bytes of data, before the second file.
    std::vector<uint8_t> block = {0, 0, 0x75, 0x00, 0x80, 11, 0, 20, 0, 0, 0};
    // The block is 11 bytes of header plus 20 of data. The reader has to step over 31 bytes;
    // moving by the header size alone would land it in the data.
    block.insert(block.end(), 20, 0x74);
    size_t at = FileHeaderAt(bytes, 2);
    bytes.insert(bytes.begin() + static_cast<long>(at), block.begin(), block.end());
    ASSERT_TRUE(WriteBytes("a.rar", bytes));
    std::vector<Listed> listed = List("a.rar");
    ASSERT_EQ(listed.size(), 3u);
    EXPECT_EQ(listed[2].name, "base\\two.bin");
    std::vector<uint8_t> data;
    EXPECT_TRUE(Extract("a.rar", "base\\two.bin", data));
}

TEST(ArchiveReader, SubBlockEndsTheListing) {
    ScratchDirectory scratch;
    std::vector<uint8_t> bytes = BuildArchive(THREE_FILES);
    // A block of type 0x77 with a 7-byte header and no data. Unlike type 0x75 above, it is not
    // stepped over but ends the walk.
    std::vector<uint8_t> block = {0, 0, 0x77, 0x00, 0x00, 7, 0};
    bytes.insert(bytes.begin() + static_cast<long>(FileHeaderAt(bytes, 2)), block.begin(),
                 block.end());
    ASSERT_TRUE(WriteBytes("a.rar", bytes));
    EXPECT_EQ(List("a.rar").size(), 2u);
    std::vector<uint8_t> data;
    // Extraction stops at the same block as the listing, so the entry behind it is out of reach
    // although its bytes are intact.
    EXPECT_FALSE(Extract("a.rar", "base\\two.bin", data));
}

TEST(ArchiveReader, NamesAreCutAt259Bytes) {
    ScratchDirectory scratch;
    std::string longName(300, 'n');
    for (size_t i = 0; i < longName.size(); ++i) {
        longName[i] = static_cast<char>('a' + i % 26);
    }
    // The writer cuts too; put the full name into the header by hand.
    std::vector<uint8_t> bytes = BuildArchive({{"x", Bytes("data")}});
    size_t at = FileHeaderAt(bytes, 0);
    Put16(bytes, at + 5, 32 + 300);
    Put16(bytes, at + 26, 300);
    bytes.erase(bytes.begin() + static_cast<long>(at + 32));
    bytes.insert(bytes.begin() + static_cast<long>(at + 32), longName.begin(), longName.end());
    SealHeader(bytes, at);
    ASSERT_TRUE(WriteBytes("a.rar", bytes));
    std::vector<Listed> listed = List("a.rar");
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_EQ(listed[0].name, longName.substr(0, 259));
    std::vector<uint8_t> data;
    EXPECT_TRUE(Extract("a.rar", longName.substr(0, 259), data));
    EXPECT_TRUE(Extract("a.rar", longName, data));
    EXPECT_EQ(std::string(data.begin(), data.end()), "data");
}

TEST(ArchiveReader, BadCrcYieldsNothingAndOthersStillExtract) {
    ScratchDirectory scratch;
    std::vector<uint8_t> bytes = BuildArchive(THREE_FILES);
    size_t at = FileHeaderAt(bytes, 1);
    bytes[at + 16] ^= 0x01;
    SealHeader(bytes, at);
    ASSERT_TRUE(WriteBytes("a.rar", bytes));
    std::vector<uint8_t> data;
    EXPECT_FALSE(Extract("a.rar", "base\\one.txt", data));
    EXPECT_TRUE(Extract("a.rar", "base\\two.bin", data));
}

TEST(ArchiveReader, EmptyArchiveListsNothing) {
    ScratchDirectory scratch;
    ASSERT_TRUE(WriteBytes("a.rar", BuildArchive({})));
    // 7 bytes of marker plus 13 of main header: the writer adds no closing block, so an archive
    // simply ends after its last entry.
    ASSERT_EQ(fixtures::ReadBytes("a.rar").size(), 20u);
    // Starts at a value other than 0, so that a count which is not written would show.
    uint32_t count = 99;
    EXPECT_TRUE(List("a.rar", &count).empty());
    EXPECT_EQ(count, 0u);
    std::vector<uint8_t> data;
    EXPECT_FALSE(Extract("a.rar", "anything", data));
}

TEST(ArchiveReader, SecondMarkerIsAccepted) {
    ScratchDirectory scratch;
    std::vector<uint8_t> bytes = BuildArchive(THREE_FILES);
    // The other marker is also 7 bytes long, so no offset behind it moves.
    std::memcpy(bytes.data(), "KorvaN!", 7);
    ASSERT_TRUE(WriteBytes("a.rar", bytes));
    EXPECT_EQ(List("a.rar").size(), 3u);
}

TEST(ArchiveReader, FilesThatAreNoArchiveListNothing) {
    ScratchDirectory scratch;
    // In order: nothing at all, fewer bytes than a marker, a marker with only 3 bytes of main
    // header, another format's signature, and plain text. Each must give an empty list and a
    // failed extraction.
    const std::vector<std::vector<uint8_t>> inputs = {
        {},
        Bytes("Rar!"),
        Bytes(std::string("Rar!\x1a\x07\x00\x00\x00\x73", 10)), // short main header
        Bytes("RE~^ older format signature and more bytes"),
        Bytes("plain text that is long enough to be read as headers"),
    };
    for (const auto& input : inputs) {
        ASSERT_TRUE(WriteBytes("a.rar", input));
        EXPECT_TRUE(List("a.rar").empty());
        std::vector<uint8_t> data;
        EXPECT_FALSE(Extract("a.rar", "x", data));
    }
    EXPECT_TRUE(List("missing.rar").empty());
}

TEST(ArchiveReader, DamagedHeadersEndTheListing) {
    ScratchDirectory scratch;
    struct Damage {
        const char* what;
        size_t offset; // within the second file header
        uint32_t value;
        bool wide;
    };
    // 3 is below the 7 bytes of the smallest block header. 20 passes that bound but not the 32
    // bytes a file header has before its name. With 0 the header gives no progress, and a reader
    // without a check could keep reading the same place.
    const Damage cases[] = {
        {"header size below 7", 5, 3, false},
        {"header size below the file header", 5, 20, false},
        {"header size zero, a block that does not advance", 5, 0, false},
    };
    for (const Damage& d : cases) {
        std::vector<uint8_t> bytes = BuildArchive(THREE_FILES);
        size_t at = FileHeaderAt(bytes, 2);
        Put16(bytes, at + d.offset, d.value);
        ASSERT_TRUE(WriteBytes("a.rar", bytes));
        // What was listed before the damage is kept: the directory and base\one.txt.
        EXPECT_EQ(List("a.rar").size(), 2u) << d.what;
        std::vector<uint8_t> data;
        EXPECT_FALSE(Extract("a.rar", "base\\two.bin", data)) << d.what;
        EXPECT_TRUE(Extract("a.rar", "base\\one.txt", data)) << d.what;
    }
}

// Every main and file header carries a checksum; one changed byte in any of its fields is
// refused with the header's reason, never read as another name, size or kind of entry.
TEST(ArchiveReader, DamagedHeaderChecksumsAreRefused) {
    ScratchDirectory scratch;
    struct Damage {
        const char* what;
        int header;    ///< the file header changed (0 based); -1: the main header
        size_t offset; ///< within that header
        uint8_t mask;  ///< XORed into the byte there
    };
    const Damage cases[] = {
        {"a flipped bit in the name", 1, 32 + 5, 0x01},
        {"the last byte of the name", 2, 32 + 11, 0x40},
        {"the attribute word made a directory's", 1, 28, 0x30},
        {"the high attribute bits", 2, 30, 0x41},
        {"the packed size", 1, 7, 0x04},
        {"the unpacked size", 2, 11, 0x01},
        {"the file checksum's high byte", 1, 19, 0x80},
        {"the flags: encrypted", 1, 3, 0x04},
        {"the flags: directory bits", 2, 3, 0x60},
        {"the host system", 1, 15, 0x01},
        {"the date", 2, 22, 0x10},
        {"the unpack version", 1, 24, 0x01},
        {"the method", 2, 25, 0x02},
        {"the header checksum itself", 1, 0, 0x01},
        {"the header checksum's high byte", 2, 1, 0x80},
        {"the header size, one byte short", 2, 5, 0x01},
        {"the name size", 1, 26, 0x02},
        {"the main header's flags", -1, 3, 0x08},
        {"the main header's reserved bytes", -1, 9, 0x20},
        {"the main header's checksum", -1, 0, 0x04},
    };
    std::vector<uint8_t> good = BuildArchive(THREE_FILES);
    for (const Damage& d : cases) {
        std::vector<uint8_t> bytes = good;
        size_t at = d.header < 0 ? 7 : FileHeaderAt(bytes, d.header);
        bytes[at + d.offset] ^= d.mask;
        ASSERT_TRUE(WriteBytes("a.rar", bytes));
        uint32_t count = 0;
        std::vector<Listed> listed = List("a.rar", &count);
        std::string reason = ArchiveFailureReason();
        std::vector<uint8_t> data;
        if (d.header < 0) {
            EXPECT_EQ(count, 0u) << d.what;
            EXPECT_EQ(reason, "damaged main header: its checksum does not match") << d.what;
            EXPECT_EQ(ArchiveStartProblem(bytes.data(), 20), reason) << d.what;
            EXPECT_FALSE(Extract("a.rar", "base\\one.txt", data)) << d.what;
            continue;
        }
        // The entries before it are listed as they are; the listing ends at the damaged one.
        EXPECT_EQ(count, static_cast<uint32_t>(d.header)) << d.what;
        std::string expected = "the header of entry " + std::to_string(d.header + 1) +
                               " is damaged (its checksum does not match; at offset " +
                               std::to_string(at) + ")";
        EXPECT_EQ(reason, expected) << d.what;
        EXPECT_FALSE(Extract("a.rar", THREE_FILES[static_cast<size_t>(d.header)].name, data))
            << d.what;
        PassOptions options;
        int handed = 0;
        options.take = [&](PassEntry&) { return ++handed > 0; };
        EXPECT_FALSE(RunArchivePass("a.rar", options)) << d.what;
        EXPECT_EQ(handed, d.header) << d.what;
        EXPECT_EQ(ArchiveFailureReason(), expected) << d.what;
    }
}

// The original archiver's version-2.0 headers that hold a comment have their checksum over
// the fixed part (and the name) alone; ours over the whole header. Both are read.
TEST(ArchiveReader, HeaderChecksumsOverTheFixedPartAreAccepted) {
    ScratchDirectory scratch;
    std::vector<uint8_t> bytes = BuildArchive(THREE_FILES);
    size_t at = FileHeaderAt(bytes, 1) + 9;
    // A comment of 9 bytes after the main header's fixed 13, outside its checksum.
    Put16(bytes, 7 + 5, 13 + 9);
    Put16(bytes, 7, Crc32(bytes.data() + 7 + 2, 13 - 2) & 0xFFFF);
    bytes.insert(bytes.begin() + 20, 9, 0xEE);
    // A file comment of 6 bytes after the second file's name, outside its checksum.
    uint32_t headerSize = bytes[at + 5] | bytes[at + 6] << 8;
    Put16(bytes, at + 5, headerSize + 6);
    bytes[at + 3] |= 0x08;
    uint32_t crc = Crc32(bytes.data() + at + 2, headerSize - 2);
    Put16(bytes, at, crc & 0xFFFF);
    bytes.insert(bytes.begin() + static_cast<long>(at + headerSize), 6, 0x43);
    ASSERT_TRUE(WriteBytes("a.rar", bytes));
    EXPECT_EQ(List("a.rar").size(), 3u);
    EXPECT_STREQ(ArchiveFailureReason(), "");
    std::vector<uint8_t> data;
    EXPECT_TRUE(Extract("a.rar", "base\\one.txt", data));
    EXPECT_EQ(data, THREE_FILES[1].data);
    EXPECT_TRUE(Extract("a.rar", "base\\two.bin", data));
    // A bit flipped in the fixed part fails both spans.
    bytes[at + 32 + 2] ^= 0x01;
    ASSERT_TRUE(WriteBytes("a.rar", bytes));
    EXPECT_EQ(List("a.rar").size(), 1u);
    EXPECT_EQ(std::string(ArchiveFailureReason()).rfind("the header of entry 2 is damaged", 0), 0u);
    // A long main header whose checksum fits neither span: damaged.
    bytes = BuildArchive(THREE_FILES);
    Put16(bytes, 7 + 5, 13 + 9);
    bytes.insert(bytes.begin() + 20, 9, 0xEE);
    ASSERT_TRUE(WriteBytes("a.rar", bytes));
    EXPECT_EQ(List("a.rar").size(), 0u);
    EXPECT_STREQ(ArchiveFailureReason(), "damaged main header: its checksum does not match");
}

TEST(ArchiveReader, NameLongerThanItsHeaderIsCutToTheHeader) {
    ScratchDirectory scratch;
    std::vector<uint8_t> bytes = BuildArchive(THREE_FILES);
    size_t at = FileHeaderAt(bytes, 1);
    Put16(bytes, at + 26, 200); // "base\one.txt" is 12 bytes; the header holds 32 + 12
    SealHeader(bytes, at);
    ASSERT_TRUE(WriteBytes("a.rar", bytes));
    std::vector<Listed> listed = List("a.rar");
    ASSERT_EQ(listed.size(), 3u);
    EXPECT_EQ(listed[1].name, "base\\one.txt");
}

TEST(ArchiveReader, DataPastTheEndOfTheFileFails) {
    ScratchDirectory scratch;
    std::vector<uint8_t> bytes = BuildArchive(THREE_FILES);
    bytes.resize(bytes.size() - 2); // the last entry's data is cut short
    ASSERT_TRUE(WriteBytes("a.rar", bytes));
    std::vector<uint8_t> data;
    EXPECT_FALSE(Extract("a.rar", "base\\two.bin", data));
    // A packed size far beyond the file: the stored data itself is whole, but the next block
    // lies past the end, so the listing ends there.
    bytes = BuildArchive(THREE_FILES);
    Put32(bytes, FileHeaderAt(bytes, 1) + 7, 0x7FFFFFF0);
    SealHeader(bytes, FileHeaderAt(bytes, 1));
    ASSERT_TRUE(WriteBytes("a.rar", bytes));
    EXPECT_TRUE(Extract("a.rar", "base\\one.txt", data));
    EXPECT_FALSE(Extract("a.rar", "base\\two.bin", data));
    EXPECT_EQ(List("a.rar").size(), 2u);
}

TEST(ArchiveReader, EntriesAboveTheSizeLimitAreRefused) {
    ScratchDirectory scratch;
    std::vector<uint8_t> bytes = BuildArchive(THREE_FILES);
    // A declared size of 4 GiB - 1: refused before any allocation.
    Put32(bytes, FileHeaderAt(bytes, 1) + 11, 0xFFFFFFFFu);
    SealHeader(bytes, FileHeaderAt(bytes, 1));
    ASSERT_TRUE(WriteBytes("a.rar", bytes));
    std::vector<uint8_t> data;
    EXPECT_FALSE(Extract("a.rar", "base\\one.txt", data));
    Put32(bytes, FileHeaderAt(bytes, 1) + 11, (64u << 20) + 1);
    SealHeader(bytes, FileHeaderAt(bytes, 1));
    ASSERT_TRUE(WriteBytes("a.rar", bytes));
    EXPECT_FALSE(Extract("a.rar", "base\\one.txt", data));
}

TEST(ArchiveReader, SolidArchivesDecodeEveryEarlierEntry) {
    // Two compressed entries; the first one's unpack version is out of range. Asking for the
    // second decodes only it in a plain archive, but the first one too in a solid archive.
    ScratchDirectory scratch;
    for (bool solid : {false, true}) {
        ArchiveWriter writer;
        BeginArchive(writer, solid, "", PackMethod::Store);
        std::string first = "the first entry";
        std::string second = "the second one";
        std::vector<uint8_t> a = LiteralStream(first);
        std::vector<uint8_t> b = LiteralStream(second);
        AddPackedEntry(writer, "a", a, static_cast<uint32_t>(first.size()),
                       Crc32(Bytes(first).data(), first.size()), 0x33, 0, 0x20, 0);
        AddPackedEntry(writer, "b", b, static_cast<uint32_t>(second.size()),
                       Crc32(Bytes(second).data(), second.size()), 0x33, 0, 0x20, 0);
        FinishArchive(writer);
        std::vector<uint8_t> bytes = writer.bytes;
        ASSERT_TRUE(WriteBytes("a.rar", bytes));
        std::vector<uint8_t> data;
        EXPECT_TRUE(Extract("a.rar", "b", data));
        EXPECT_EQ(std::string(data.begin(), data.end()), second);
        bytes[FileHeaderAt(bytes, 0) + 24] = 29;
        SealHeader(bytes, FileHeaderAt(bytes, 0));
        ASSERT_TRUE(WriteBytes("a.rar", bytes));
        EXPECT_EQ(Extract("a.rar", "b", data), !solid) << "solid " << solid;
        EXPECT_FALSE(Extract("a.rar", "a", data));
    }
}

TEST(ArchiveReader, DamagedArchivesNeverCrash) {
    ScratchDirectory scratch;
    std::vector<uint8_t> good = BuildArchive(THREE_FILES, "kelmirod");
    // The fixed seed gives the same 200 damaged archives on each run, so a failure can be
    // repeated.
    std::mt19937 random(99);
    for (int round = 0; round < 200; ++round) {
        std::vector<uint8_t> bytes = good;
        // Between 1 and 6 bytes are overwritten. A position may come up twice or receive the value
        // it already had, so a round can leave the archive intact.
        int flips = 1 + static_cast<int>(random() % 6);
        for (int i = 0; i < flips; ++i) {
            bytes[random() % bytes.size()] = static_cast<uint8_t>(random());
        }
        if (round % 3 == 0) {
            // Every third round, starting with round 0, also cuts the file to between 0 and one
            // byte less than its size.
            bytes.resize(random() % bytes.size());
        }
        ASSERT_TRUE(WriteBytes("a.rar", bytes));
        List("a.rar");
        std::vector<uint8_t> data;
        Extract("a.rar", "base\\one.txt", data, "kelmirod");
        // Success and failure are both allowed here, so the results go unchecked. The bound
        // catches a damaged size that yields far more than the entry's 12 bytes.
        EXPECT_LE(data.size(), 4096u);
    }
}

// [SECTION] Why an operation failed

namespace {

// The reason an operation gives: the listing's, or an extraction's of name.
std::string ListReason(const std::string& path) {
    ArchiveEntry* first = nullptr;
    ListArchive(path.c_str(), &first);
    FreeArchiveList(first);
    // Read after the list is freed, so freeing must leave the reason in place.
    return ArchiveFailureReason();
}

std::string ExtractReason(const std::string& path, const char* name,
                          const char* passphrase = nullptr) {
    std::vector<uint8_t> data;
    // An unexpected success is reported here, as it would otherwise show up only as an empty
    // reason.
    EXPECT_FALSE(Extract(path, name, data, passphrase)) << name;
    return ArchiveFailureReason();
}

// Works on its own copy, so the caller's archive stays as it was. The sum wraps at 256: 0xFF
// shifted by 113 becomes 112.
std::vector<uint8_t> Shifted(std::vector<uint8_t> bytes, int offset) {
    for (uint8_t& b : bytes) {
        b = static_cast<uint8_t>(b + offset);
    }
    return bytes;
}

} // namespace

TEST(ArchiveReader, FailuresSayWhy) {
    ScratchDirectory scratch;
    std::vector<uint8_t> good = BuildArchive(THREE_FILES);
    std::vector<uint8_t> secret = BuildArchive(THREE_FILES, "kelmirod");
    std::vector<uint8_t> tinyHeader = good;
    Put16(tinyHeader, 7 + 5, 9); // a main header claiming 9 bytes
    std::vector<uint8_t> badBlock = good;
    Put16(badBlock, FileHeaderAt(badBlock, 2) + 5, 3);
    std::vector<uint8_t> cutData = good;
    cutData.resize(cutData.size() - 2);
    std::vector<uint8_t> cutHeader = good;
    cutHeader.resize(FileHeaderAt(cutHeader, 2) + 20);
    std::vector<uint8_t> badCrc = good;
    badCrc[FileHeaderAt(badCrc, 1) + 16] ^= 1;
    SealHeader(badCrc, FileHeaderAt(badCrc, 1));
    std::vector<uint8_t> newer = good;
    newer[FileHeaderAt(newer, 1) + 24] = 29;
    newer[FileHeaderAt(newer, 1) + 25] = 0x33; // compressed: a stored one reads at any version
    SealHeader(newer, FileHeaderAt(newer, 1));
    std::vector<uint8_t> huge = good;
    Put32(huge, FileHeaderAt(huge, 1) + 11, (64u << 20) + 1);
    SealHeader(huge, FileHeaderAt(huge, 1));
    struct Case {
        const char* what;
        std::vector<uint8_t> bytes; ///< empty with missing: no file at all
        bool missing;
        const char* entry;      ///< null: the listing's reason, else this entry's extraction's
        const char* passphrase; ///< for the extraction
        const char* reason;
    };
    const std::vector<Case> cases = {
        {"no file", {}, true, nullptr, nullptr, "cannot be opened (No such file or directory)"},
        {"empty", {}, false, nullptr, nullptr, "an empty file, not an archive"},
        {"four bytes", Bytes("Rar!"), false, nullptr, nullptr, "too short to be an archive"},
        {"older format", Bytes("RE~^ and more bytes after the signature"), false, nullptr, nullptr,
         "an older-format archive (signature RE~^), which this reader does not read"},
        {"text", Bytes("plain text that is long enough to be read as headers"), false, nullptr,
         nullptr, "not an archive"},
        {"scrambled", Shifted(good, 113), false, nullptr, nullptr,
         "a scrambled archive, every byte shifted by 113 (try unscramble)"},
        {"main header cut", std::vector<uint8_t>(good.begin(), good.begin() + 12), false, nullptr,
         nullptr, "truncated: the archive ends inside its main header"},
        {"main header too small", tinyHeader, false, nullptr, nullptr, "damaged main header"},
        {"block header too small", badBlock, false, nullptr, nullptr,
         "damaged block header at offset"},
        {"cut inside a file header", cutHeader, false, nullptr, nullptr,
         "truncated: the archive ends inside the file header at offset"},
        {"cut inside the data", cutData, false, "base\\two.bin", nullptr,
         "truncated: entry base\\two.bin runs past the end of the archive"},
        {"bad checksum", badCrc, false, "base\\one.txt", nullptr,
         "bad CRC for entry base\\one.txt"},
        {"wrong passphrase", secret, false, "base\\one.txt", "not it",
         "bad CRC for entry base\\one.txt (wrong passphrase or damaged data)"},
        {"no passphrase", secret, false, "base\\one.txt", nullptr,
         "entry base\\one.txt is encrypted: a passphrase is needed"},
        {"newer version", newer, false, "base\\one.txt", nullptr,
         "unsupported version 29 for entry base\\one.txt"},
        {"above the size limit", huge, false, "base\\one.txt", nullptr,
         "entry base\\one.txt is larger than the 64 MiB an entry may unpack to"},
        {"no such entry", good, false, "base\\three.txt", nullptr,
         "no entry base\\three.txt in the archive"},
    };
    for (const Case& c : cases) {
        RemoveFile("a.rar");
        if (!c.missing) {
            ASSERT_TRUE(WriteBytes("a.rar", c.bytes));
        }
        std::string reason = c.entry == nullptr ? ListReason("a.rar")
                                                : ExtractReason("a.rar", c.entry, c.passphrase);
        EXPECT_EQ(reason.rfind(c.reason, 0), 0u) << c.what << ": " << reason;
    }
    // A sound archive leaves no reason.
    ASSERT_TRUE(WriteBytes("a.rar", good));
    EXPECT_EQ(ListReason("a.rar"), "");
    std::vector<uint8_t> data;
    EXPECT_TRUE(Extract("a.rar", "base\\one.txt", data));
    EXPECT_STREQ(ArchiveFailureReason(), "");
    EXPECT_EQ(ArchiveStartProblem(good.data(), 20), "");
    EXPECT_EQ(ArchiveStartProblem(good.data(), 19), "truncated: the archive ends inside its main "
                                                    "header");
}

TEST(ArchiveReader, RealVersion15EntryFailsWithItsVersion) {
    std::string path = TestDataRar("rar15-comment.rar");
    if (!fs::is_regular_file(path)) {
        GTEST_SKIP() << "test data missing: " << path;
    }
    EXPECT_EQ(ExtractReason(path, "FILE1.TXT"),
              "bad CRC for entry FILE1.TXT (compressed by version 15, whose method this reader "
              "does not decode)");
}

// [SECTION] One pass over the archive

namespace {

// The compressible form repeats a 23-character text, starting at seed % 23, so that files differ.
// The other form is random bytes. Both depend only on the arguments.
std::vector<uint8_t> PassTestBytes(size_t size, uint32_t seed, bool compressible) {
    std::mt19937 random(seed);
    std::vector<uint8_t> out(size);
    for (size_t i = 0; i < size; ++i) {
        out[i] = compressible ? static_cast<uint8_t>("the pass of an archive "[(i + seed) % 23])
                              : static_cast<uint8_t>(random());
    }
    return out;
}

// An empty entry and a failed one both leave data empty; failed tells them apart.
struct Handed {
    std::string name;
    std::vector<uint8_t> data;
    bool failed;
};

// Without a wanted filter the pass hands over every entry. On threads, 1 keeps the work on the
// calling thread and 0 lets it spread over workers.
std::vector<Handed> RunPass(const std::string& path, const char* passphrase, uint32_t threads,
                            std::function<bool(const ArchiveEntry&)> wanted = nullptr) {
    std::vector<Handed> handed;
    PassOptions options;
    options.passphrase = passphrase;
    options.threads = threads;
    options.wanted = wanted;
    // The callback appends without a lock, so it relies on take being called for one entry at a
    // time. The bytes are copied, which lets tests compare them after the pass has ended.
    options.take = [&](PassEntry& entry) {
        handed.push_back({entry.entry->name,
                          entry.data != nullptr
                              ? std::vector<uint8_t>(entry.data, entry.data + entry.size)
                              : std::vector<uint8_t>(),
                          entry.failure != nullptr});
        return true;
    };
    // The pass itself must succeed even when single entries fail; those show up in Handed::failed.
    EXPECT_TRUE(RunArchivePass(path.c_str(), options)) << ArchiveFailureReason();
    return handed;
}

} // namespace

// One pass hands out every entry in archive order with the bytes extracting it alone gives,
// solid or not, enciphered or not, on one thread or several; and a solid pass that wants only
// some entries still decodes those before them.
TEST(ArchiveReader, OnePassGivesWhatExtractingEachEntryGives) {
    ScratchDirectory scratch;
    std::vector<FileSpec> files = {{"base", {}, true}};
    for (int i = 0; i < 70; ++i) {
        std::string name = "base\\file" + std::to_string(i);
        // Sizes run from 100 to 100 + 531 * 8 = 4348 bytes, and every fourth file is random, so
        // packing meets data that shrinks and data that does not.
        files.push_back({name, PassTestBytes(100 + 531 * static_cast<size_t>(i % 9),
                                             static_cast<uint32_t>(i), i % 4 != 3)});
    }
    files.push_back({"base\\empty", {}});
    files.push_back({"base\\large", PassTestBytes(300000, 5, true)});
    for (bool solid : {false, true}) {
        for (const char* passphrase : {"", "kelmirod"}) {
            ASSERT_TRUE(
                WriteBytes("a.rar", BuildArchive(files, passphrase, solid, PackMethod::Fast)));
            for (uint32_t threads : {1u, 0u}) {
                std::vector<Handed> handed = RunPass("a.rar", passphrase, threads);
                ASSERT_EQ(handed.size(), files.size()) << "solid " << solid;
                for (size_t i = 0; i < files.size(); ++i) {
                    EXPECT_EQ(handed[i].name, files[i].name);
                    EXPECT_FALSE(handed[i].failed) << files[i].name;
                    EXPECT_TRUE(handed[i].data == files[i].data) << files[i].name;
                    // Indexes 1, 11 and so on up to 71 are also extracted alone. Index 71 is
                    // base\empty, so the entry of size 0 is covered too.
                    if (i % 10 == 1) {
                        std::vector<uint8_t> alone;
                        EXPECT_TRUE(Extract("a.rar", files[i].name, alone, passphrase));
                        EXPECT_TRUE(alone == handed[i].data) << files[i].name;
                    }
                }
            }
            std::vector<Handed> some = RunPass("a.rar", passphrase, 0, [](const ArchiveEntry& e) {
                return std::string(e.name) == "base\\file60" ||
                       std::string(e.name) == "base\\large";
            });
            ASSERT_EQ(some.size(), 2u);
            // The directory sits at index 0, so file60 is files[61].
            EXPECT_TRUE(some[0].data == files[61].data);
            EXPECT_TRUE(some[1].data == files.back().data);
        }
    }
}

// A pass ends when take says so, and a damaged entry fails alone: the others are handed out.
TEST(ArchiveReader, OnePassStopsWhenToldAndFailsDamagedEntriesAlone) {
    ScratchDirectory scratch;
    std::vector<uint8_t> bytes = BuildArchive(THREE_FILES, "kelmirod");
    bytes[FileHeaderAt(bytes, 1) + 16] ^= 1;
    SealHeader(bytes, FileHeaderAt(bytes, 1));
    ASSERT_TRUE(WriteBytes("a.rar", bytes));
    std::vector<Handed> handed = RunPass("a.rar", "kelmirod", 0);
    ASSERT_EQ(handed.size(), 3u);
    EXPECT_FALSE(handed[0].failed);
    EXPECT_TRUE(handed[1].failed);
    EXPECT_FALSE(handed[2].failed);
    EXPECT_TRUE(handed[2].data == THREE_FILES[2].data);
    int calls = 0;
    PassOptions options;
    options.take = [&](PassEntry&) { return ++calls < 2; };
    EXPECT_TRUE(RunArchivePass("a.rar", options));
    EXPECT_EQ(calls, 2);
}

// Entries of several megabytes have their checksum worked out on a helper thread while they
// decode: an intact one passes and one whose stored checksum is off fails, on the workers and on
// the calling thread alike.
TEST(ArchiveReader, LargeEntriesAreCheckedWhileTheyDecode) {
    ScratchDirectory scratch;
    std::vector<uint8_t> big = PassTestBytes((4u << 20) + 4321, 9, true);
    std::mt19937 random(3);
    for (size_t i = 0; i < big.size(); i += 97) {
        big[i] = static_cast<uint8_t>(random());
    }
    std::vector<FileSpec> files = {
        {"big1", big}, {"big2", big}, {"small", PassTestBytes(500, 1, true)}};
    std::vector<uint8_t> bytes = BuildArchive(files, "", false, PackMethod::Fast);
    bytes[FileHeaderAt(bytes, 1) + 16] ^= 1;
    SealHeader(bytes, FileHeaderAt(bytes, 1));
    ASSERT_TRUE(WriteBytes("a.rar", bytes));
    for (uint32_t threads : {0u, 1u}) {
        std::vector<Handed> handed = RunPass("a.rar", "", threads);
        ASSERT_EQ(handed.size(), 3u);
        EXPECT_FALSE(handed[0].failed) << threads << " threads";
        EXPECT_TRUE(handed[0].data == big) << threads << " threads";
        EXPECT_TRUE(handed[1].failed) << threads << " threads";
        EXPECT_FALSE(handed[2].failed) << threads << " threads";
        EXPECT_TRUE(handed[2].data == files[2].data) << threads << " threads";
    }
}

// [SECTION] Archives made by other tools

// A directory is what the flags say (window bits all set) or what the attributes say as the
// host system defines them; the attribute word alone being 0x10 is only one of the ways.
TEST(ArchiveReader, DirectoriesAreKnownByTheFlagsOrTheHostsAttributes) {
    ScratchDirectory scratch;
    struct Case {
        const char* name;
        uint8_t hostOs;
        uint32_t attributes;
        uint16_t flags;
        bool directory;
    };
    const Case cases[] = {
        {"win32-ours", HOST_OS_WIN32, 0x10, 0x00E0, true},
        {"dos-archive-bit", HOST_OS_MSDOS, 0x30, 0x0000, true},
        {"dos-read-only", HOST_OS_MSDOS, 0x11, 0x0000, true},
        {"dos-hidden-system", HOST_OS_MSDOS, 0x16, 0x0000, true},
        {"os2", HOST_OS_OS2, 0x10, 0x0000, true},
        {"win32-flags-only", HOST_OS_WIN32, 0x00, 0x00E0, true},
        {"unix-040755", HOST_OS_UNIX, 040755, 0x0000, true},
        {"unix-040700-flags", HOST_OS_UNIX, 040700, 0x00E0, true},
        {"dos-file", HOST_OS_MSDOS, 0x20, 0x0000, false},
        {"win32-file-1mb-window", HOST_OS_WIN32, 0x20, 0x0080, false},
        {"win32-file-c0-window", HOST_OS_WIN32, 0x21, 0x00C0, false},
        {"unix-file", HOST_OS_UNIX, 0100644, 0x0000, false},
        {"unix-0x10-is-group-write", HOST_OS_UNIX, 0100020, 0x0000, false},
        {"beos-0x10", 5, 0x10, 0x0000, false},
    };
    std::vector<ForeignEntry> entries;
    for (const Case& c : cases) {
        entries.push_back({c.name, {}, c.hostOs, c.attributes, c.flags});
    }
    ASSERT_TRUE(WriteBytes("a.rar", BuildForeignArchive(entries)));
    ArchiveEntry* first = nullptr;
    ASSERT_EQ(ListArchive("a.rar", &first), std::size(cases));
    size_t i = 0;
    for (const ArchiveEntry* e = first; e != nullptr; e = e->next, ++i) {
        EXPECT_EQ(EntryIsDirectory(*e), cases[i].directory) << cases[i].name;
    }
    FreeArchiveList(first);
    ASSERT_TRUE(MakeDirectory("out"));
    ExtractionCounts counts = ExtractArchiveTree("a.rar", nullptr, "out");
    EXPECT_TRUE(counts.failure.empty()) << counts.failure;
    EXPECT_EQ(counts.failed, 0u);
    for (const Case& c : cases) {
        std::string path = std::string("out/") + c.name;
        EXPECT_EQ(fs::is_directory(path), c.directory) << c.name;
        EXPECT_EQ(fs::is_regular_file(path), !c.directory) << c.name;
    }
}

// A file may come before its folder's entry, or with no folder entry at all: its folders are
// made, the same way as a directory entry's, never through a link.
TEST(ArchiveReader, MissingFoldersAreMadeForTheEntriesInThem) {
    ScratchDirectory scratch;
    const std::vector<ForeignEntry> entries = {
        {"deep\\er\\file.txt", Bytes("deep"), HOST_OS_WIN32, 0x20, 0},
        {"later\\first.txt", Bytes("first"), HOST_OS_WIN32, 0x20, 0},
        {"later", {}, HOST_OS_WIN32, 0x10, 0x00E0},
        {"later\\sub", {}, HOST_OS_WIN32, 0x10, 0x00E0},
        {"link\\inside\\x.txt", Bytes("through"), HOST_OS_WIN32, 0x20, 0},
    };
    ASSERT_TRUE(WriteBytes("a.rar", BuildForeignArchive(entries)));
    ASSERT_TRUE(MakeDirectory("out"));
    ASSERT_TRUE(MakeDirectory("elsewhere"));
    bool linked = false;
#ifndef _WIN32
    std::error_code error;
    fs::create_directory_symlink("../elsewhere", "out/link", error);
    linked = !error;
#endif
    ExtractionCounts counts = ExtractArchiveTree("a.rar", nullptr, "out");
    EXPECT_TRUE(counts.failure.empty()) << counts.failure;
    EXPECT_EQ(ReadBytes("out/deep/er/file.txt"), Bytes("deep"));
    EXPECT_EQ(ReadBytes("out/later/first.txt"), Bytes("first"));
    EXPECT_TRUE(fs::is_directory("out/later/sub"));
    EXPECT_EQ(counts.directories, 2u);
    EXPECT_TRUE(ListDirectory("elsewhere").empty());
    if (linked) {
        EXPECT_EQ(counts.throughLink, 1u);
        EXPECT_EQ(counts.files, 2u);
        EXPECT_EQ(counts.failed, 0u);
    } else {
        EXPECT_EQ(ReadBytes("out/link/inside/x.txt"), Bytes("through"));
    }
}

// Entries made on a Unix host: a symbolic link is skipped with a reason (never made, nor
// written as a file of its text); the permission bits come back, never setuid, setgid or
// sticky, and never wider than the umask allows.
TEST(ArchiveReader, UnixEntriesKeepSafePermissionsAndLinksAreSkipped) {
    ScratchDirectory scratch;
    const std::vector<ForeignEntry> entries = {
        {"tools", {}, HOST_OS_UNIX, 040750, 0x00E0},
        {"tools/run.sh", Bytes("#!/bin/sh\n"), HOST_OS_UNIX, 0104755, 0},
        {"tools/group.sh", Bytes("#!/bin/sh\n"), HOST_OS_UNIX, 0102775, 0},
        {"tools/secret", Bytes("key"), HOST_OS_UNIX, 0100600, 0},
        {"tools/wide", Bytes("all"), HOST_OS_UNIX, 0101777, 0},
        {"tools/passwd", Bytes("/etc/passwd"), HOST_OS_UNIX, 0120777, 0},
        {"tools/passwd/through.txt", Bytes("x"), HOST_OS_UNIX, 0100644, 0},
        {"dos.txt", Bytes("dos"), HOST_OS_MSDOS, 0x21, 0},
    };
    ASSERT_TRUE(WriteBytes("a.rar", BuildForeignArchive(entries)));
    ASSERT_TRUE(MakeDirectory("out"));
    ExtractionCounts counts = ExtractArchiveTree("a.rar", nullptr, "out");
    EXPECT_TRUE(counts.failure.empty()) << counts.failure;
    EXPECT_EQ(counts.links, 1u);
    ASSERT_FALSE(counts.problems.empty());
    EXPECT_EQ(counts.problems.front(),
              "tools/passwd: skipped: a symbolic link (links are never made)");
    EXPECT_FALSE(IsSymbolicLink("out/tools/passwd"));
    // What came after the link's name is a plain folder of that name, made for it.
    EXPECT_TRUE(fs::is_directory("out/tools/passwd"));
    EXPECT_EQ(ReadBytes("out/tools/run.sh"), Bytes("#!/bin/sh\n"));
#ifndef _WIN32
    mode_t mask = umask(0);
    umask(mask);
    struct Expected {
        const char* path;
        mode_t mode;
    };
    const Expected modes[] = {
        {"out/tools", 0750},        {"out/tools/run.sh", 0755}, {"out/tools/group.sh", 0775},
        {"out/tools/secret", 0600}, {"out/tools/wide", 0777},   {"out/dos.txt", 0644},
    };
    for (const Expected& m : modes) {
        struct stat info = {};
        ASSERT_EQ(lstat(m.path, &info), 0) << m.path;
        EXPECT_EQ(info.st_mode & 07777, m.mode & ~mask) << m.path;
    }
#endif
}

// [SECTION] What the user is told

// An entry that cannot be written is reported with the system's own reason and the name the
// archive gives, whatever was in the way.
TEST(ArchiveReader, WriteFailuresGiveTheSystemsReason) {
    ScratchDirectory scratch;
    const std::string tooLong(256, 'n');
    ASSERT_TRUE(WriteBytes("a.rar", BuildArchive({{"dir.txt", Bytes("a")},
                                                  {"file\\in.txt", Bytes("b")},
                                                  {"d\\" + tooLong, Bytes("c")}})));
    ASSERT_TRUE(MakeDirectory("out"));
    ASSERT_TRUE(MakeDirectory("out/dir.txt"));
    ASSERT_TRUE(WriteBytes("out/file", Bytes("in the way")));
    ExtractionCounts counts = ExtractArchiveTree("a.rar", nullptr, "out");
    EXPECT_EQ(counts.failed, 3u);
    ASSERT_EQ(counts.problems.size(), 3u);
    struct Expected {
        const char* start;
        int error;
    };
    const Expected expected[] = {
        {"dir.txt: cannot be written (", EISDIR},
        {"file\\in.txt: its folder file cannot be created (", EEXIST},
        {"d\\nnn", ENAMETOOLONG},
    };
    for (size_t i = 0; i < counts.problems.size(); ++i) {
        const std::string& problem = counts.problems[i];
        EXPECT_EQ(problem.rfind(expected[i].start, 0), 0u) << problem;
        EXPECT_EQ(problem.find("is its folder missing"), std::string::npos) << problem;
        EXPECT_EQ(problem.find(".part"), std::string::npos) << problem;
#ifndef _WIN32
        std::string reason = std::string("(") + std::strerror(expected[i].error) + ")";
        EXPECT_EQ(problem.substr(problem.size() - std::min(problem.size(), reason.size())), reason)
            << problem;
#endif
    }
}

// What is no regular file is refused at once: a directory would read as an empty file, a pipe
// would block for ever.
TEST(ArchiveReader, WhatIsNoRegularFileIsRefusedAtOnce) {
    ScratchDirectory scratch;
    ASSERT_TRUE(MakeDirectory("folder.rar"));
    EXPECT_EQ(ListReason("folder.rar"), "a directory, not an archive");
    std::vector<uint8_t> data;
    EXPECT_FALSE(Extract("folder.rar", "x", data));
    EXPECT_STREQ(ArchiveFailureReason(), "a directory, not an archive");
#ifndef _WIN32
    ASSERT_EQ(mkfifo("pipe.rar", 0600), 0);
    EXPECT_EQ(ListReason("pipe.rar"),
              "not a regular file (a pipe, a device or a socket), not an archive");
    EXPECT_FALSE(RunArchivePass("pipe.rar", PassOptions()));
#endif
    // A link to an archive is followed, as a path is.
    ASSERT_TRUE(WriteBytes("real.rar", BuildArchive(THREE_FILES)));
#ifndef _WIN32
    ASSERT_EQ(symlink("real.rar", "link.rar"), 0);
    EXPECT_EQ(List("link.rar").size(), 3u);
#endif
}

// What lies beyond the reader is refused with a plain reason, never misread: an entry split
// across the volumes of a multi-volume archive, and a large-file entry (4 GiB or more, the high
// halves of its sizes before the name). The listing still names them right, and the entries
// after them extract.
TEST(ArchiveReader, SplitAndLargeFileEntriesAreRefusedWithTheReason) {
    ScratchDirectory scratch;
    struct Case {
        const char* what;
        uint16_t flag;
        const char* reason;
    };
    const Case cases[] = {
        {"continued from the previous volume", 0x0001,
         "entry base\\one.txt is split across volumes"},
        {"continued in the next volume", 0x0002, "entry base\\one.txt is split across volumes"},
        {"a large-file entry", 0x0100, "entry base\\one.txt is a large-file entry"},
    };
    for (const Case& c : cases) {
        std::vector<uint8_t> bytes = BuildArchive(THREE_FILES);
        size_t at = FileHeaderAt(bytes, 1);
        Put16(bytes, at + 3, static_cast<uint32_t>(bytes[at + 3] | bytes[at + 4] << 8) | c.flag);
        if (c.flag == 0x0100) {
            // High halves 0 (packed) and 1 (unpacked): the header grows by their 8 bytes.
            const uint8_t high[8] = {0, 0, 0, 0, 1, 0, 0, 0};
            bytes.insert(bytes.begin() + static_cast<long>(at) + 32, high, high + 8);
            Put16(bytes, at + 5, static_cast<uint32_t>(bytes[at + 5] | bytes[at + 6] << 8) + 8);
        }
        SealHeader(bytes, at);
        ASSERT_TRUE(WriteBytes("a.rar", bytes));
        std::vector<Listed> listed = List("a.rar");
        ASSERT_EQ(listed.size(), 3u) << c.what;
        EXPECT_EQ(listed[1].name, "base\\one.txt") << c.what;
        std::vector<uint8_t> data;
        EXPECT_FALSE(Extract("a.rar", "base\\one.txt", data)) << c.what;
        EXPECT_EQ(std::string(ArchiveFailureReason()).rfind(c.reason, 0), 0u)
            << c.what << ": " << ArchiveFailureReason();
        EXPECT_TRUE(Extract("a.rar", "base\\two.bin", data)) << c.what;
        EXPECT_TRUE(data == THREE_FILES[2].data) << c.what;
    }
}

// Entries other archivers write that are safe to read: a stored entry is its own bytes whatever
// version field it carries, and a solid flag with nothing before it to go on from (the first
// entry of a solid archive, or any entry of an archive that is not solid) starts afresh.
TEST(ArchiveReader, StoredEntriesOfAnyVersionAndSolidFirstEntriesAreRead) {
    ScratchDirectory scratch;
    for (uint8_t version : {10, 29, 36}) {
        std::vector<uint8_t> bytes = BuildArchive(THREE_FILES);
        bytes[FileHeaderAt(bytes, 1) + 24] = version;
        SealHeader(bytes, FileHeaderAt(bytes, 1));
        ASSERT_TRUE(WriteBytes("a.rar", bytes));
        std::vector<uint8_t> data;
        EXPECT_TRUE(Extract("a.rar", "base\\one.txt", data))
            << "version " << int{version} << ": " << ArchiveFailureReason();
        EXPECT_TRUE(data == THREE_FILES[1].data) << "version " << int{version};
    }
    const std::string first = "the first entry";
    const std::string second = "the second one";
    for (bool solid : {false, true}) {
        ArchiveWriter writer;
        BeginArchive(writer, solid, "", PackMethod::Store);
        // In the solid archive the second entry starts afresh (its stream has its tables).
        AddPackedEntry(writer, "a", LiteralStream(first), static_cast<uint32_t>(first.size()),
                       Crc32(Bytes(first).data(), first.size()), 0x33, FILE_FLAG_SOLID, 0x20, 0);
        AddPackedEntry(writer, "b", LiteralStream(second), static_cast<uint32_t>(second.size()),
                       Crc32(Bytes(second).data(), second.size()), 0x33,
                       solid ? 0 : FILE_FLAG_SOLID, 0x20, 0);
        FinishArchive(writer);
        ASSERT_TRUE(WriteBytes("a.rar", writer.bytes));
        std::vector<uint8_t> data;
        EXPECT_TRUE(Extract("a.rar", "a", data)) << solid << ": " << ArchiveFailureReason();
        EXPECT_EQ(std::string(data.begin(), data.end()), first) << "solid " << solid;
        EXPECT_TRUE(Extract("a.rar", "b", data)) << solid << ": " << ArchiveFailureReason();
        EXPECT_EQ(std::string(data.begin(), data.end()), second) << "solid " << solid;
        std::vector<Handed> handed = RunPass("a.rar", nullptr, 0);
        ASSERT_EQ(handed.size(), 2u);
        EXPECT_FALSE(handed[0].failed || handed[1].failed) << "solid " << solid;
    }
}

// [SECTION] Large entries

// Entries from streamFrom on are handed out unread and decode through the window straight into
// the taker's sink, in pieces no larger than the window, checked on the way (a bad checksum
// fails them), deciphered ahead on a helper thread from 256 KiB of packed bytes on; in a solid
// archive one its taker leaves unread is decoded all the same, for the entries after it. Extraction
// writes them as they come and leaves no file of one that fails.
TEST(ArchiveReader, LargeEntriesAreStreamedThroughTheWindow) {
    ScratchDirectory scratch;
    constexpr uint32_t STREAM_FROM = 16u << 10;
    for (bool solid : {false, true}) {
        // Stored entries stream from the file in pieces (from 256 KiB deciphered ahead),
        // compressed ones from the window.
        std::vector<uint8_t> big = PassTestBytes((solid ? 3 : 20) * STREAM_FROM + 4321, 7, true);
        std::vector<FileSpec> files = {{"big", big},
                                       {"small", PassTestBytes(700, 2, false)},
                                       {"last", PassTestBytes(2 * STREAM_FROM + 99, 3, true)}};
        std::vector<uint8_t> bytes =
            BuildArchive(files, "kelmirod", solid, solid ? PackMethod::Fast : PackMethod::Store);
        bytes[FileHeaderAt(bytes, 2) + 16] ^= 1; // "last" fails its check
        SealHeader(bytes, FileHeaderAt(bytes, 2));
        ASSERT_TRUE(WriteBytes("a.rar", bytes));
        for (bool streamBig : {true, false}) {
            std::vector<std::string> outcome;
            PassOptions options;
            options.passphrase = "kelmirod";
            options.streamFrom = STREAM_FROM;
            options.take = [&](PassEntry& entry) {
                std::string name = entry.entry->name;
                if (name == "small") {
                    EXPECT_FALSE(entry.stream);
                    EXPECT_TRUE(entry.data != nullptr &&
                                std::vector<uint8_t>(entry.data, entry.data + entry.size) ==
                                    files[1].data);
                    outcome.push_back(name);
                    return true;
                }
                EXPECT_EQ(entry.data, nullptr);
                if (!entry.stream || (name == "big" && !streamBig)) {
                    outcome.push_back(name + ": unread");
                    return true;
                }
                std::vector<uint8_t> got;
                size_t largest = 0;
                entry.stream([&](const uint8_t* piece, size_t count) {
                    got.insert(got.end(), piece, piece + count);
                    largest = std::max(largest, count);
                    return true;
                });
                EXPECT_LE(largest, WINDOW_SIZE);
                EXPECT_EQ(entry.size, got.size());
                EXPECT_TRUE(got == files[name == "big" ? 0 : 2].data) << name;
                std::string line = name + " ";
                line += entry.failure == nullptr ? "ok" : entry.failure;
                outcome.push_back(line);
                return true;
            };
            EXPECT_TRUE(RunArchivePass("a.rar", options)) << ArchiveFailureReason();
            std::vector<std::string> expected = {streamBig ? "big ok" : "big: unread", "small",
                                                 "last bad CRC for entry last (wrong passphrase "
                                                 "or damaged data)"};
            EXPECT_EQ(outcome, expected) << "solid " << solid;
        }
        ASSERT_TRUE(MakeDirectory("out"));
        ExtractionOptions extraction;
        extraction.passphrase = "kelmirod";
        extraction.targetDirectory = "out";
        extraction.streamFrom = STREAM_FROM;
        ExtractionCounts counts = ExtractArchiveTree("a.rar", extraction);
        EXPECT_EQ(counts.files, 2u) << "solid " << solid;
        EXPECT_EQ(counts.failed, 1u) << "solid " << solid;
        ASSERT_EQ(counts.problems.size(), 1u);
        EXPECT_EQ(counts.problems[0].rfind("bad CRC for entry last", 0), 0u) << counts.problems[0];
        EXPECT_TRUE(ReadBytes("out/big") == big);
        EXPECT_FALSE(Exists("out/last"));
        RemoveAll("out");
    }
}
