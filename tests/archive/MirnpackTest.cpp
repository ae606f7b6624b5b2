// mirnpack as a program: its exit codes and outputs for create, list, test, extract, scramble and
// unscramble, against our own archives and the original archiver's; links in the target, pipes in
// the input, scrambling in place and the reasons it gives.
#include "ArchiveFixtures.h"

#include "app/Settings.h"
#include "support/Shell.h"

#include <gtest/gtest.h>

#ifdef _WIN32
#include <windows.h>
#else
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

using namespace fixtures;

namespace {

// Starts the command-line tool through the shell, as a user would, and judges it by exit status,
// printed text and the files it leaves. Each run yields a ToolRun. Tests first make a
// ScratchDirectory, whose folder becomes the current one, so the short relative paths in commands
// and checks mean the same files. Archives are mostly packed by the tool itself and then read back
// by it; some tests plant links, pipes or hostile names beforehand. Status 0 means success, 1 a
// command that could not do its work or part of it, and 2 a command line that makes no sense.
struct ToolRun {
    // Stays -1 when the tool could not be started or did not exit normally, a value no test
    // expects.
    int status;
    std::string output;
};

// Runs mirnpack with arguments (already quoted as needed), stdout and stderr together.
ToolRun Mirnpack(const std::string& arguments) {
    // The redirection is part of the command given to the shell, so messages on stderr arrive in
    // the same pipe as the listing.
    std::string command = ShellCommand(ShellQuoted(MIRNPACK_PATH) + " " + arguments + " 2>&1");
    ToolRun run = {-1, ""};
#ifdef _WIN32
    std::FILE* pipe = _popen(command.c_str(), "rb");
#else
    std::FILE* pipe = popen(command.c_str(), "r");
#endif
    if (pipe == nullptr) {
        return run;
    }
    char buffer[4096];
    size_t got;
    // Reading to the end before closing lets the tool finish: with nobody reading, it would block
    // once the pipe is full.
    while ((got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) {
        run.output.append(buffer, got);
    }
#ifdef _WIN32
    run.status = _pclose(pipe);
    // The tool's lines end in CR LF on Windows; the checks look for LF alone.
    for (size_t at = run.output.find("\r\n"); at != std::string::npos;
         at = run.output.find("\r\n", at)) {
        // Removes only the CR, so the search goes on from the LF that now stands at this position.
        run.output.erase(at, 1);
    }
#else
    int status = pclose(pipe);
    // pclose returns a wait status rather than the exit code, so the code has to be taken out of
    // it; an end by signal has none and becomes -1.
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
#endif
    return run;
}

// Makes five entries, two folders and three files, which the round trip looks for as "5 entries".
// The ASSERT macros return only from this function, so a failure here is recorded but the calling
// test runs on.
void MakeTree() {
    ASSERT_TRUE(MakeDirectory("base"));
    ASSERT_TRUE(MakeDirectory("base/sub"));
    ASSERT_TRUE(WriteBytes("base/a.txt", Bytes("alpha alpha alpha alpha alpha\n")));
    ASSERT_TRUE(WriteBytes("base/sub/b.bin", std::vector<uint8_t>(5000, 0x5A)));
    ASSERT_TRUE(WriteBytes("base/empty", {}));
}

} // namespace

TEST(Mirnpack, CreateListTestExtractRoundTrip) {
    ScratchDirectory scratch;
    MakeTree();
    for (const char* options : {"--method store", "--method fast", "", "--solid", "-p secret",
                                "--solid -p secret --method fast"}) {
        std::string pass = std::string(options).find("-p") != std::string::npos ? " -p secret" : "";
        ToolRun create = Mirnpack(std::string("create a.rar ") + options + " base");
        ASSERT_EQ(create.status, 0) << options << ": " << create.output;
        ToolRun list = Mirnpack("list a.rar");
        EXPECT_EQ(list.status, 0);
        for (const char* name : {"base\\a.txt", "base\\sub\\b.bin", "base\\empty", "5 entries"}) {
            EXPECT_NE(list.output.find(name), std::string::npos) << options << ": " << name;
        }
        // A directory comes before what it holds.
        EXPECT_LT(list.output.find("base\\sub\n"), list.output.find("base\\sub\\b.bin"));
        ToolRun test = Mirnpack("test a.rar" + pass);
        EXPECT_EQ(test.status, 0) << options << ": " << test.output;
        if (!pass.empty()) {
            EXPECT_EQ(Mirnpack("test a.rar -p wrong").status, 1);
            EXPECT_NE(list.output.find("--E"), std::string::npos);
        }
        RemoveAll("out");
        ToolRun extract = Mirnpack("extract a.rar out" + pass);
        EXPECT_EQ(extract.status, 0) << extract.output;
        EXPECT_EQ(ReadBytes("out/base/a.txt"), ReadBytes("base/a.txt"));
        EXPECT_EQ(ReadBytes("out/base/sub/b.bin"), ReadBytes("base/sub/b.bin"));
        EXPECT_TRUE(fs::is_regular_file("out/base/empty"));
    }
}

TEST(Mirnpack, ExtractReportsSkippedAndFailedEntries) {
    ScratchDirectory scratch;
    // From out/base the two steps up lead to the scratch directory itself, so a tool that followed
    // them would create evil.txt beside out. The good entry comes first and must still be written,
    // although the exit code is 1.
    ASSERT_TRUE(WriteBytes("a.rar", BuildArchive({{"base", {}, true},
                                                  {"base\\ok.txt", Bytes("fine")},
                                                  {"base\\..\\..\\evil.txt", Bytes("escape")}})));
    ToolRun extract = Mirnpack("extract a.rar out");
    EXPECT_EQ(extract.status, 1);
    EXPECT_NE(extract.output.find("skipped"), std::string::npos) << extract.output;
    EXPECT_EQ(ReadBytes("out/base/ok.txt"), Bytes("fine"));
    EXPECT_FALSE(Exists("evil.txt"));
}

TEST(Mirnpack, ExtractGivesEachSkippedNameItsOwnReason) {
    // One archive of names that make no file as asked, each with the reason extract gives it;
    // the names Windows reserves are ordinary files elsewhere. Two entries differing in letter
    // case only are one file where case is ignored: the second is skipped, the first stays.
    ScratchDirectory scratch;
    struct Case {
        const char* name;
        const char* windowsReason; // null: a file on Windows too
        const char* reason;        // elsewhere; null: a file there
    };
    const Case cases[] = {
        {"base\\..\\..\\evil.txt", "a name holding '..'", "a name holding '..'"},
        {"\\abs.txt", "an absolute name", "an absolute name"},
        {"base\\CON", "the name of a device on Windows (CON)", nullptr},
        {"base\\nul.txt", "the name of a device on Windows (nul)", nullptr},
        {"base\\COM\xB9", "the name of a device on Windows (COM\xB9)", nullptr},
        {"base\\lpt\xC2\xB3.txt", "the name of a device on Windows (lpt\xC2\xB3)", nullptr},
        {"base\\CONIN$", "the name of a device on Windows (CONIN$)", nullptr},
        {"base\\conout$.log", "the name of a device on Windows (conout$)", nullptr},
        {"base\\a:b", "a name holding a character Windows refuses", nullptr},
        {"base\\trailing.", "a name ending in a dot or a space", nullptr},
        {"base\\dup.txt", nullptr, nullptr},
        {"base\\DUP.TXT", "the same file as base\\dup.txt here, where letter case", nullptr},
        {"base\\COM10", nullptr, nullptr},
    };
    std::vector<FileSpec> entries = {{"base", {}, true}};
    for (const Case& c : cases) {
        entries.push_back({c.name, Bytes(c.name)});
    }
    ASSERT_TRUE(WriteBytes("a.rar", BuildArchive(entries)));
    ToolRun extract = Mirnpack("extract a.rar out");
    EXPECT_EQ(extract.status, 1) << extract.output;
    int files = 0;
    for (const Case& c : cases) {
#ifdef _WIN32
        const char* reason = c.windowsReason;
#else
        const char* reason = c.reason;
#endif
        std::string said = std::string("mirnpack: ") + c.name + ": skipped: ";
        size_t at = extract.output.find(said);
        if (reason == nullptr) {
            ++files;
            EXPECT_EQ(at, std::string::npos) << c.name << "\n" << extract.output;
        } else {
            ASSERT_NE(at, std::string::npos) << c.name << "\n" << extract.output;
            EXPECT_EQ(extract.output.compare(at + said.size(), std::strlen(reason), reason), 0)
                << c.name << "\n"
                << extract.output;
        }
    }
    EXPECT_NE(extract.output.find(std::to_string(files) + " files, 1 directories written"),
              std::string::npos)
        << extract.output;
    EXPECT_EQ(ReadBytes("out/base/dup.txt"), Bytes("base\\dup.txt")) << "the first stays";
    EXPECT_FALSE(Exists("evil.txt"));
}

// A header that fails its checksum is reported by every command, which then exits 1: nothing
// of what it says is believed (its name, its attributes), so nothing is written for it.
TEST(Mirnpack, DamagedHeadersAreRefusedByEveryCommand) {
    ScratchDirectory scratch;
    struct Damage {
        const char* what;
        size_t offset; ///< in the second file header
        uint8_t mask;
    };
    const Damage cases[] = {
        {"a flipped bit in the name", 32, 0x01},           // hello.txt as iello.txt
        {"the attribute word made 0x10", 28, 0x20 ^ 0x10}, // a file as an empty directory
    };
    for (const Damage& d : cases) {
        std::vector<uint8_t> bytes =
            BuildArchive({{"first.txt", Bytes("one")}, {"hello.txt", Bytes("hello")}});
        size_t at = 20 + (bytes[20 + 5] | bytes[20 + 6] << 8) + 3;
        bytes[at + d.offset] ^= d.mask;
        ASSERT_TRUE(WriteBytes("a.rar", bytes));
        const std::string says = "the header of entry 2 is damaged (its checksum does not match";
        for (const char* command : {"list a.rar", "test a.rar", "extract a.rar out"}) {
            ToolRun run = Mirnpack(command);
            EXPECT_EQ(run.status, 1) << d.what << ", " << command << ": " << run.output;
            EXPECT_NE(run.output.find(says), std::string::npos)
                << d.what << ", " << command << ": " << run.output;
        }
        EXPECT_EQ(ReadBytes("out/first.txt"), Bytes("one")) << d.what;
        EXPECT_EQ(ListDirectory("out"), std::vector<std::string>{"first.txt"}) << d.what;
        RemoveAll("out");
    }
}

// Entry names come from outside: control bytes in them (an escape sequence, a carriage return
// that would overwrite the line) are printed escaped by every command, never raw.
TEST(Mirnpack, ControlCharactersInNamesArePrintedEscaped) {
    ScratchDirectory scratch;
    struct Name {
        std::string stored;
        const char* printed;
    };
    const std::vector<Name> names = {
        {"esc\x1b[31mred", "esc\\x1b[31mred"},
        {"over\rwrite", "over\\x0dwrite"},
        {"tab\tand\x01one", "tab\\x09and\\x01one"},
        {"del\x7f.txt", "del\\x7f.txt"},
    };
    std::vector<FileSpec> files;
    for (const Name& n : names) {
        files.push_back({n.stored, Bytes("contents")});
    }
    std::vector<uint8_t> bytes = BuildArchive(files);
    // The last entry's checksum is off, so that its reason names it too.
    size_t at = 20;
    for (size_t i = 0; i + 1 < names.size(); ++i) {
        at += (bytes[at + 5] | bytes[at + 6] << 8) + 8u;
    }
    bytes[at + 16] ^= 1;
    SealHeader(bytes, at);
    ASSERT_TRUE(WriteBytes("a.rar", bytes));
    for (const char* command : {"list a.rar", "test a.rar", "extract a.rar out"}) {
        ToolRun run = Mirnpack(command);
        for (char c : run.output) {
            auto value = static_cast<unsigned char>(c);
            EXPECT_TRUE((value >= 0x20 && value != 0x7F) || c == '\n')
                << command << ": raw byte " << static_cast<int>(value) << " in " << run.output;
        }
        bool listsEvery = std::string(command) != "extract a.rar out";
        for (const Name& n : names) {
            if (listsEvery || &n == &names.back()) {
                EXPECT_NE(run.output.find(n.printed), std::string::npos)
                    << command << ": " << run.output;
            }
        }
    }
    EXPECT_NE(Mirnpack("test a.rar").output.find("bad CRC for entry del\\x7f.txt"),
              std::string::npos);
}

TEST(Mirnpack, RealArchivesListTestAndExtract) {
    std::string nopsw = TestDataRar("rar202-comment-nopsw.rar");
    if (!fs::is_regular_file(nopsw)) {
        GTEST_SKIP() << "test data missing: " << nopsw;
    }
    ScratchDirectory scratch;
    ToolRun list = Mirnpack("list " + ShellQuoted(nopsw));
    EXPECT_EQ(list.status, 0);
    EXPECT_NE(list.output.find("7a197dba"), std::string::npos) << list.output;
    EXPECT_EQ(Mirnpack("test " + ShellQuoted(nopsw)).status, 0);
    EXPECT_EQ(
        Mirnpack("test " + ShellQuoted(TestDataRar("rar202-comment-psw.rar")) + " -p password")
            .status,
        0);
    EXPECT_EQ(Mirnpack("test " + ShellQuoted(TestDataRar("rar2-unix-owner.rar"))).status, 0);
    // The version-15 compressed entry fails: non-zero exit.
    EXPECT_EQ(Mirnpack("test " + ShellQuoted(TestDataRar("rar15-comment.rar"))).status, 1);
    EXPECT_EQ(Mirnpack("extract " + ShellQuoted(TestDataRar("rar202-comment-psw.rar")) +
                       " out -p password")
                  .status,
              0);
    EXPECT_EQ(ReadBytes("out/FILE2.TXT"), Bytes("file2\r\n"));
}

// The data archives the builds make of the generated media, for this system and (when it has
// been built beside this one) the other: this build's mirnpack extracts each into exactly the
// files it was packed from, and packs the other system's tree into an archive that extracts
// back to the same bytes.
TEST(Mirnpack, DataArchivesOfBothSystemsRoundTripByteForByte) {
    namespace fs = std::filesystem;
    const std::string passphrase = MIRN_PASSPHRASE_DEFAULT;
    std::vector<std::string> missing;
    for (const std::string& build :
         {std::string(MIRN_BINARY_DIR), std::string(MIRN_PEER_BUILD_DIR)}) {
        const std::string archive = build + "/mirn.rar";
        const fs::path media = fs::path(build) / "base";
        if (!fs::is_regular_file(archive) || !fs::is_directory(media)) {
            missing.push_back(archive);
            continue;
        }
        ScratchDirectory scratch;
        ToolRun extract = Mirnpack("extract " + ShellQuoted(archive) + " out -p " + passphrase);
        ASSERT_EQ(extract.status, 0) << archive << ": " << extract.output;
        // The tree to pack is the extracted one, named base/ as in the build.
        ASSERT_TRUE(ChangeDirectory("out"));
        ToolRun repack =
            Mirnpack("create ../again.rar --method best --solid -p " + passphrase + " base");
        ASSERT_TRUE(ChangeDirectory(".."));
        ASSERT_EQ(repack.status, 0) << repack.output;
        ToolRun back = Mirnpack("extract again.rar again -p " + passphrase);
        ASSERT_EQ(back.status, 0) << back.output;
        int files = 0;
        for (const fs::directory_entry& entry : fs::recursive_directory_iterator(media)) {
            if (!entry.is_regular_file()) {
                continue;
            }
            std::string relative = fs::relative(entry.path(), media).generic_string();
            std::vector<uint8_t> original = ReadBytes(entry.path().string());
            EXPECT_EQ(ReadBytes("out/base/" + relative), original) << archive << ": " << relative;
            EXPECT_EQ(ReadBytes("again/base/" + relative), original) << "repacked: " << relative;
            ++files;
        }
        EXPECT_GE(files, 12) << "the build's media: pictures, heights, camera, music";
    }
    ASSERT_LT(missing.size(), 2u) << "this build's own mirn.rar is missing";
    if (!missing.empty()) {
        GTEST_SKIP() << "no data archive of the other system's build: " << missing[0];
    }
}

TEST(Mirnpack, ScrambleAndUnscrambleAreInverse) {
    ScratchDirectory scratch;
    std::vector<uint8_t> bytes;
    for (int i = 0; i < 600; ++i) {
        // Since 7 is odd, the first 256 products modulo 256 take every byte value once, so each
        // value goes through the shift.
        bytes.push_back(static_cast<uint8_t>(i * 7));
    }
    ASSERT_TRUE(WriteBytes("plain", bytes));
    // The empty string tests that both commands share one default offset; 0 and 255 are the ends
    // of the range, and 256 is refused in FailuresExitNonZeroWithAMessage.
    for (const char* offset : {"", "--offset 0", "--offset 255", "--offset 113"}) {
        EXPECT_EQ(Mirnpack(std::string("scramble plain mixed ") + offset).status, 0);
        EXPECT_EQ(Mirnpack(std::string("unscramble mixed back ") + offset).status, 0);
        EXPECT_EQ(ReadBytes("back"), bytes) << offset;
    }
    EXPECT_EQ(Mirnpack("scramble plain mixed --offset 9").status, 0);
    // A round trip alone would accept any reversible mixing. Byte 1 is 7 and must become 16, which
    // fixes the direction: scrambling adds and unscrambling subtracts.
    EXPECT_EQ(ReadBytes("mixed")[1], static_cast<uint8_t>(7 + 9));
}

TEST(Mirnpack, FailuresExitNonZeroWithAMessage) {
    ScratchDirectory scratch;
    ASSERT_TRUE(WriteBytes("text.txt", Bytes("not an archive")));
    struct Case {
        const char* arguments;
        int status;
    };
    // Status 2 goes with command lines that are wrong in themselves: no command, an unknown one, a
    // missing argument or option value, a value out of range. Status 1 goes with well-formed
    // commands whose files are missing or are no archives.
    const Case cases[] = {
        {"", 2},
        {"frobnicate x", 2},
        {"list", 2},
        {"list missing.rar", 1},
        {"list text.txt", 1},
        {"test text.txt", 1},
        {"extract text.txt out", 1},
        {"create a.rar missing-path", 1},
        {"create a.rar --method zip text.txt", 2},
        {"scramble text.txt out --offset 256", 2},
        {"unscramble missing out", 1},
        {"test text.txt -p", 2},
    };
    for (const Case& c : cases) {
        ToolRun run = Mirnpack(c.arguments);
        EXPECT_EQ(run.status, c.status) << c.arguments << ": " << run.output;
        // The program's name must appear in the output, so that no failure is silent.
        EXPECT_NE(run.output.find("mirnpack"), std::string::npos) << c.arguments;
    }
    for (const char* command : {"list", "test", "extract", "create", "scramble", "unscramble"}) {
        ToolRun help = Mirnpack(std::string(command) + " --help");
        EXPECT_EQ(help.status, 0) << command;
        EXPECT_NE(help.output.find("usage"), std::string::npos) << command;
    }
}

// [SECTION] Never through a link, in place, pipes, and the reasons given

// Links planted in the target before extract: none is ever written through, the entries whose
// path passes through one are refused with a message and exit 1, and the others are written.
TEST(Mirnpack, ExtractNeverWritesThroughALink) {
#ifdef _WIN32
    GTEST_SKIP() << "symbolic links: wine 8 makes no reparse points (the Windows refusal of "
                    "links is WriteFileBeneath's, checked where links exist)";
#else
    struct Case {
        const char* what;
        const char* link;   ///< made inside out/ before the extraction
        const char* target; ///< what it points at (relative to the scratch directory's root)
        // The entry whose refusal must be reported, under its stored name with backslashes.
        const char* refused;
    };
    // The system resolves a relative target from the folder that holds the link: ../../victim in
    // out/src is the scratch directory's victim, and ../other there is out/other. The last case
    // stays inside the target folder and is refused all the same.
    const Case cases[] = {
        {"a file that is a link to a victim", "out/src/a.txt", "../../victim", "src\\a.txt"},
        {"a folder that is a link outside", "out/src", "../outside", "src\\a.txt"},
        {"a deeper folder that is a link", "out/src/sub", "../../outside", "src\\sub\\b.txt"},
        {"a dangling link", "out/src/a.txt", "../../nowhere", "src\\a.txt"},
        {"a link to a folder inside", "out/src/sub", "../other", "src\\sub\\b.txt"},
    };
    for (const Case& c : cases) {
        // A new directory for each case, so that no link or file of the one before is left.
        ScratchDirectory scratch;
        ASSERT_TRUE(MakeDirectory("src"));
        ASSERT_TRUE(MakeDirectory("src/sub"));
        ASSERT_TRUE(WriteBytes("src/a.txt", Bytes("archived a")));
        ASSERT_TRUE(WriteBytes("src/sub/b.txt", Bytes("archived b")));
        ASSERT_TRUE(WriteBytes("src/c.txt", Bytes("archived c")));
        ASSERT_EQ(Mirnpack("create a.rar src").status, 0);
        ASSERT_TRUE(WriteBytes("victim", Bytes("victim's bytes")));
        ASSERT_TRUE(MakeDirectory("outside"));
        ASSERT_TRUE(MakeDirectory("out"));
        ASSERT_TRUE(MakeDirectory("out/other"));
        // When out/src is to be the link, the name must be free; in the other cases the folder
        // must exist to hold the link.
        if (std::string(c.link) != "out/src") {
            ASSERT_TRUE(MakeDirectory("out/src"));
        }
        ASSERT_EQ(symlink(c.target, c.link), 0) << c.what;
        ToolRun run = Mirnpack("extract a.rar out");
        EXPECT_EQ(run.status, 1) << c.what << ": " << run.output;
        EXPECT_NE(run.output.find(std::string(c.refused) + ": refused: its path passes through a "
                                                           "symbolic link"),
                  std::string::npos)
            << c.what << ": " << run.output;
        EXPECT_EQ(ReadBytes("victim"), Bytes("victim's bytes")) << c.what;
        EXPECT_TRUE(ListDirectory("outside").empty()) << c.what;
        EXPECT_TRUE(ListDirectory("out/other").empty()) << c.what;
        // Opening a dangling link for writing would create the file it points to, so that file
        // must not appear.
        EXPECT_FALSE(Exists("nowhere")) << c.what;
        EXPECT_TRUE(IsSymbolicLink(c.link)) << c.what << ": the link itself stays";
        if (std::string(c.link) != "out/src") {
            // The neighbour c.txt has no link in its path and must still be written. With out/src
            // itself a link, every file's path passes through it and none is.
            EXPECT_EQ(ReadBytes("out/src/c.txt"), Bytes("archived c")) << c.what;
        }
    }
#endif
}

// The target folder as the user names it may be a link to a folder: it is followed, as other
// extractors follow it (the links inside it never are). A link to a file, or one that leads
// nowhere, is no folder to extract into.
TEST(Mirnpack, ExtractFollowsATargetThatIsALinkToAFolder) {
#ifdef _WIN32
    GTEST_SKIP() << "symbolic links: wine 8 makes no reparse points";
#else
    ScratchDirectory scratch;
    ASSERT_TRUE(MakeDirectory("src"));
    ASSERT_TRUE(WriteBytes("src/a.txt", Bytes("archived a")));
    ASSERT_EQ(Mirnpack("create a.rar src").status, 0);
    ASSERT_TRUE(MakeDirectory("real"));
    ASSERT_TRUE(WriteBytes("file", Bytes("a file")));
    ASSERT_EQ(symlink("real", "to-folder"), 0);
    ASSERT_EQ(symlink("file", "to-file"), 0);
    ASSERT_EQ(symlink("nowhere", "dangling"), 0);
    ToolRun run = Mirnpack("extract a.rar to-folder");
    EXPECT_EQ(run.status, 0) << run.output;
    EXPECT_EQ(ReadBytes("real/src/a.txt"), Bytes("archived a"));
    EXPECT_TRUE(IsSymbolicLink("to-folder"));
    for (const char* target : {"to-file", "dangling"}) {
        run = Mirnpack(std::string("extract a.rar ") + target);
        EXPECT_EQ(run.status, 1) << target << ": " << run.output;
        EXPECT_NE(run.output.find("cannot create the directory"), std::string::npos) << run.output;
    }
    EXPECT_EQ(ReadBytes("file"), Bytes("a file"));
    EXPECT_FALSE(Exists("nowhere"));
#endif
}

// An existing file in the target is replaced, not written into: a hard link to it elsewhere
// keeps its bytes.
TEST(Mirnpack, ExtractReplacesFilesRatherThanWritingIntoThem) {
    ScratchDirectory scratch;
    ASSERT_TRUE(MakeDirectory("src"));
    ASSERT_TRUE(WriteBytes("src/a.txt", Bytes("archived")));
    ASSERT_EQ(Mirnpack("create a.rar src").status, 0);
    ASSERT_TRUE(MakeDirectory("out"));
    ASSERT_TRUE(MakeDirectory("out/src"));
    ASSERT_TRUE(WriteBytes("kept", Bytes("kept bytes")));
#ifdef _WIN32
    // This call takes the new name first and the existing file second, the reverse of link below.
    ASSERT_NE(CreateHardLinkA("out/src/a.txt", "kept", nullptr), FALSE);
#else
    ASSERT_EQ(link("kept", "out/src/a.txt"), 0);
#endif
    EXPECT_EQ(Mirnpack("extract a.rar out").status, 0);
    // Both names share one file before the extraction. Had the tool written into it, kept would
    // show the new bytes too; only a new file put under the name leaves kept alone.
    EXPECT_EQ(ReadBytes("out/src/a.txt"), Bytes("archived"));
    EXPECT_EQ(ReadBytes("kept"), Bytes("kept bytes"));
}

TEST(Mirnpack, ScramblingInPlaceKeepsEveryByte) {
    ScratchDirectory scratch;
    std::vector<uint8_t> bytes;
    for (int i = 0; i < 200000; ++i) {
        bytes.push_back(static_cast<uint8_t>(i * 31 + i / 7));
    }
    ASSERT_TRUE(WriteBytes("f", bytes));
    EXPECT_EQ(Mirnpack("scramble f f --offset 9").status, 0);
    std::vector<uint8_t> mixed = ReadBytes("f");
    ASSERT_EQ(mixed.size(), bytes.size());
    EXPECT_EQ(mixed[5], static_cast<uint8_t>(bytes[5] + 9));
    EXPECT_EQ(Mirnpack("unscramble f f --offset 9").status, 0);
    EXPECT_EQ(ReadBytes("f"), bytes);
    // Nothing left beside it, and a failure leaves the target as it was.
    EXPECT_EQ(ListDirectory("."), std::vector<std::string>{"f"});
    ASSERT_TRUE(MakeDirectory("dir"));
    EXPECT_EQ(Mirnpack("scramble f dir").status, 1);
    EXPECT_TRUE(fs::is_directory("dir"));
    EXPECT_EQ(ListDirectory("."), (std::vector<std::string>{"dir", "f"}));
}

// A file too large for the format's 32-bit sizes is refused before a byte of it is read: a
// sparse file of 4 GiB takes no room on the disk and no time, and reading it whole would take
// 4 GiB of memory.
TEST(Mirnpack, CreateRefusesAFileTooLargeBeforeReadingIt) {
#ifdef _WIN32
    GTEST_SKIP() << "sparse files: the test needs a file system that makes them by resizing";
#else
    ScratchDirectory scratch;
    ASSERT_TRUE(MakeDirectory("src"));
    ASSERT_TRUE(WriteBytes("src/huge.bin", {}));
    std::error_code error;
    fs::resize_file("src/huge.bin", 4ull << 30, error);
    ASSERT_FALSE(error) << error.message();
    ToolRun run = Mirnpack("create a.rar src");
    EXPECT_EQ(run.status, 1) << run.output;
    EXPECT_NE(run.output.find("src/huge.bin: too large for the format (4 GiB or more)"),
              std::string::npos)
        << run.output;
    EXPECT_FALSE(Exists("a.rar"));
#endif
}

// A pipe in the input tree is skipped with a note, whichever way the files are sorted; create
// neither blocks on it nor fails.
TEST(Mirnpack, CreateSkipsAPipeInTheInput) {
#ifdef _WIN32
    GTEST_SKIP() << "named pipes (mkfifo) in the file system exist only on POSIX systems";
#else
    ScratchDirectory scratch;
    ASSERT_TRUE(MakeDirectory("src"));
    ASSERT_TRUE(WriteBytes("src/a.txt", Bytes("a file")));
    // Opening a named pipe for reading normally waits for a writer, and there is none here, so a
    // create that opened it like a file would hang.
    ASSERT_EQ(mkfifo("src/pipe", 0644), 0);
    for (const char* options : {"", "--solid", "--smallest", "--solid --method fast"}) {
        ToolRun run = Mirnpack(std::string("create a.rar ") + options + " src");
        EXPECT_EQ(run.status, 0) << options << ": " << run.output;
        // The note uses the path as found on disk, with a forward slash, whereas the listing shows
        // stored names with backslashes.
        EXPECT_NE(run.output.find("src/pipe: skipped: not a regular file or directory"),
                  std::string::npos)
            << run.output;
        ToolRun list = Mirnpack("list a.rar");
        EXPECT_NE(list.output.find("src\\a.txt"), std::string::npos);
        EXPECT_EQ(list.output.find("pipe"), std::string::npos) << list.output;
    }
#endif
}

// The reader's reasons reach the user: list, test and extract say why an archive or an entry
// cannot be read.
TEST(Mirnpack, ToolSaysWhyAnArchiveOrEntryFails) {
    ScratchDirectory scratch;
    ASSERT_TRUE(WriteBytes("text.txt", Bytes("not an archive, only text of some length")));
    ASSERT_TRUE(MakeDirectory("src"));
    ASSERT_TRUE(WriteBytes("src/a.txt", Bytes("alpha alpha alpha alpha")));
    ASSERT_EQ(Mirnpack("create secret.rar -p kelmirod src").status, 0);
    ASSERT_EQ(Mirnpack("scramble secret.rar secret.dat --offset 113").status, 0);
    struct Case {
        const char* arguments;
        const char* says;
    };
    const Case cases[] = {
        {"list text.txt", "text.txt: not an archive"},
        {"test text.txt", "text.txt: not an archive"},
        {"extract text.txt out", "text.txt: not an archive"},
        {"list secret.dat", "a scrambled archive, every byte shifted by 113 (try unscramble)"},
        {"test missing.rar", "missing.rar: cannot be opened (No such file or directory)"},
        {"test secret.rar", "src\\a.txt: entry src\\a.txt is encrypted: a passphrase is needed"},
        {"test secret.rar", "the archive is encrypted: give its passphrase with -p"},
        {"test secret.rar -p wrong", "bad CRC for entry src\\a.txt (wrong passphrase or damaged"},
        {"extract secret.rar out", "entry src\\a.txt is encrypted: a passphrase is needed"},
        {"scramble missing.rar o", "missing.rar: cannot be read (No such file or directory)"},
        {"scramble secret.rar missing/o", "missing/o: cannot be written ("},
    };
    for (const Case& c : cases) {
        ToolRun run = Mirnpack(c.arguments);
        EXPECT_EQ(run.status, 1) << c.arguments << ": " << run.output;
        EXPECT_NE(run.output.find(c.says), std::string::npos) << c.arguments << ": " << run.output;
    }
    EXPECT_FALSE(Exists("out/src/a.txt"));
    EXPECT_EQ(Mirnpack("test secret.rar -p kelmirod").status, 0);
    // A directory is refused at once, and an archive that cannot be made is named as given,
    // with the system's reason (never the name of the file it is written to first).
    for (const char* command : {"list src", "test src", "extract src out2"}) {
        ToolRun run = Mirnpack(command);
        EXPECT_EQ(run.status, 1) << command;
        EXPECT_NE(run.output.find("src: a directory, not an archive"), std::string::npos)
            << command << ": " << run.output;
    }
    EXPECT_FALSE(Exists("out2"));
    const std::string missing = std::string(" (") + std::strerror(ENOENT) + ")";
    const Case unwritable[] = {
        {"extract secret.rar missing/out -p kelmirod", "missing/out: cannot create the directory"},
        {"create missing/new.rar src", "missing/new.rar: cannot be created"},
    };
    for (const Case& c : unwritable) {
        ToolRun run = Mirnpack(c.arguments);
        EXPECT_EQ(run.status, 1) << c.arguments;
        EXPECT_NE(run.output.find(c.says + missing), std::string::npos) << run.output;
        EXPECT_EQ(run.output.find(".part"), std::string::npos) << run.output;
    }
}

// test prints a line per entry; --quiet only the entries that fail and the summary.
TEST(Mirnpack, QuietTestPrintsOnlyTheFailures) {
    ScratchDirectory scratch;
    std::vector<uint8_t> bytes =
        BuildArchive({{"good.txt", Bytes("good")}, {"bad.txt", Bytes("bad")}});
    size_t at = 20 + (bytes[20 + 5] | bytes[20 + 6] << 8) + 4;
    bytes[at + 16] ^= 1;
    SealHeader(bytes, at);
    ASSERT_TRUE(WriteBytes("a.rar", bytes));
    ToolRun loud = Mirnpack("test a.rar");
    ToolRun quiet = Mirnpack("test --quiet a.rar");
    EXPECT_EQ(loud.status, 1);
    EXPECT_EQ(quiet.status, 1);
    EXPECT_NE(loud.output.find("OK      good.txt"), std::string::npos) << loud.output;
    EXPECT_EQ(quiet.output.find("good.txt"), std::string::npos) << quiet.output;
    EXPECT_NE(quiet.output.find("FAILED  bad.txt: bad CRC for entry bad.txt"), std::string::npos)
        << quiet.output;
    EXPECT_NE(quiet.output.find("1 of 2 entries failed"), std::string::npos) << quiet.output;
    ASSERT_TRUE(WriteBytes("b.rar", BuildArchive({{"good.txt", Bytes("good")}})));
    ToolRun fine = Mirnpack("test b.rar --quiet");
    EXPECT_EQ(fine.status, 0);
    EXPECT_EQ(fine.output, "all 1 entries OK\n");
    EXPECT_NE(Mirnpack("test --help").output.find("--quiet"), std::string::npos);
    EXPECT_EQ(Mirnpack("list --quiet b.rar").status, 2);
}
