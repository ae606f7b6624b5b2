// The data file's unscrambling, extraction into the run's private directory, and the clean-up:
// the offset's wrap, the directory attribute, failing entries, unsafe names, the tree deletion
// with its dot-named and symbolic-link cases, and the user's files beside mirn.dat.
#include "app/DataArchive.h"

#include "app/Settings.h"
#include "archive/Crc32.h"
#include "archive/Extraction.h"
#include "tests/archive/ArchiveFixtures.h"
#include "tests/archive/StreamFixtures.h"

#include "support/Environment.h"

#include <gtest/gtest.h>

#include <cctype>
#include <ctime>
#include <optional>

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

using namespace archive;
using namespace fixtures;

namespace {

const std::vector<FileSpec> MEDIA = {
    {"base", {}, true},
    {"base\\tex1.bmp", Bytes("BM picture")},
    {"base\\sub", {}, true},
    {"base\\sub\\deep", {}, true},
    {"base\\sub\\deep\\ville.cam", Bytes("camera path")},
    {"BASE\\music.xm", Bytes("Extended Module: ")},
};

// The files a run of these tests loads from MEDIA.
const std::vector<WantedFile> MEDIA_FILES = {
    {"base/tex1.bmp"}, {"base/sub/deep/ville.cam"}, {"BASE/music.xm"}};

std::vector<uint8_t> Shifted(const std::vector<uint8_t>& bytes, int offset) {
    std::vector<uint8_t> out = bytes;
    for (uint8_t& b : out) {
        b = static_cast<uint8_t>(b + offset);
    }
    return out;
}

std::vector<uint8_t> Scrambled(const std::vector<uint8_t>& archiveBytes) {
    return Shifted(archiveBytes, MIRN_BYTE_OFFSET_DEFAULT);
}

// A file of size zero bytes that takes no room on the disk (where the file system keeps holes).
bool WriteSparseFile(const std::string& path, uint64_t size) {
#ifdef _WIN32
    HANDLE file = CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        return false;
    }
    LARGE_INTEGER end;
    end.QuadPart = static_cast<LONGLONG>(size);
    bool ok =
        SetFilePointerEx(file, end, nullptr, FILE_BEGIN) != FALSE && SetEndOfFile(file) != FALSE;
    return CloseHandle(file) != FALSE && ok;
#else
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    bool ok = fd >= 0 && ftruncate(fd, static_cast<off_t>(size)) == 0;
    return fd >= 0 && close(fd) == 0 && ok;
#endif
}

// [SECTION] What differs between systems: links, processes, the temporary directory's variable

// Makes link point at target (a directory when directory is set). False where the system (or
// wine) cannot make symbolic links; the tests then skip.
bool MakeLink(const std::string& target, const std::string& link, bool directory) {
#ifdef _WIN32
    std::string windowsTarget = target;
    for (char& c : windowsTarget) {
        c = c == '/' ? '\\' : c;
    }
    DWORD flags = SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE |
                  (directory ? SYMBOLIC_LINK_FLAG_DIRECTORY : 0);
    // wine answers success and makes nothing: the link counts only when it is there.
    return CreateSymbolicLinkA(link.c_str(), windowsTarget.c_str(), flags) != FALSE &&
           IsSymbolicLink(link.c_str());
#else
    (void)directory;
    return symlink(target.c_str(), link.c_str()) == 0;
#endif
}

// The id of a process that has ended.
int EndedProcessId() {
#ifdef _WIN32
    // This test program itself, asked to run no test at all.
    char self[MAX_PATH];
    GetModuleFileNameA(nullptr, self, sizeof self);
    std::string commandLine = std::string("\"") + self + "\" --gtest_filter=-*";
    STARTUPINFOA startup = {};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process = {};
    if (CreateProcessA(self, commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                       &startup, &process) == FALSE) {
        return -1;
    }
    WaitForSingleObject(process.hProcess, INFINITE);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    return static_cast<int>(process.dwProcessId);
#else
    pid_t child = fork();
    if (child == 0) {
        _exit(0);
    }
    if (child > 0 && waitpid(child, nullptr, 0) != child) {
        return -1;
    }
    return static_cast<int>(child);
#endif
}

// A process that stays alive while the record lives: process 1 on POSIX systems; on Windows a
// child that waits on an input pipe, ended when the record goes.
struct LiveProcess {
#ifdef _WIN32
    HANDLE process = nullptr;
    HANDLE input = nullptr;
    int id = -1;
    LiveProcess() {
        SECURITY_ATTRIBUTES inherit = {sizeof inherit, nullptr, TRUE};
        HANDLE readEnd = nullptr;
        if (CreatePipe(&readEnd, &input, &inherit, 0) == FALSE) {
            return;
        }
        SetHandleInformation(input, HANDLE_FLAG_INHERIT, 0);
        STARTUPINFOA startup = {};
        startup.cb = sizeof startup;
        startup.dwFlags = STARTF_USESTDHANDLES;
        startup.hStdInput = readEnd;
        startup.hStdOutput = GetStdHandle(STD_OUTPUT_HANDLE);
        startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
        PROCESS_INFORMATION information = {};
        // The command interpreter reading one line of its input waits until the pipe closes.
        std::string cmd = "cmd.exe /c set /p line=";
        if (CreateProcessA(nullptr, cmd.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr,
                           &startup, &information) != FALSE) {
            CloseHandle(information.hThread);
            process = information.hProcess;
            id = static_cast<int>(information.dwProcessId);
        }
        CloseHandle(readEnd);
    }
    ~LiveProcess() {
        if (input != nullptr) {
            CloseHandle(input);
        }
        if (process != nullptr) {
            WaitForSingleObject(process, 10000);
            CloseHandle(process);
        }
    }
#else
    int id = 1; // init: always running
#endif
};

// Sets the modification time of the file or directory at path to seconds since 1970.
bool SetModificationTime(const std::string& path, long long seconds) {
#ifdef _WIN32
    HANDLE file = CreateFileA(path.c_str(), FILE_WRITE_ATTRIBUTES,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        return false;
    }
    uint64_t ticks = static_cast<uint64_t>(seconds + 11644473600ll) * 10000000ull;
    FILETIME time = {static_cast<DWORD>(ticks), static_cast<DWORD>(ticks >> 32)};
    bool set = SetFileTime(file, nullptr, nullptr, &time) != FALSE;
    CloseHandle(file);
    return set;
#else
    struct timespec times[2] = {{static_cast<time_t>(seconds), 0},
                                {static_cast<time_t>(seconds), 0}};
    return utimensat(AT_FDCWD, path.c_str(), times, 0) == 0;
#endif
}

// path with '/' for every separator (Windows writes '\\', and accepts both).
std::string WithSlashes(std::string path) {
    for (char& c : path) {
        c = c == '\\' ? '/' : c;
    }
    return path;
}

// The program's temporary directory set to path (made if missing) for the test's lifetime:
// TMPDIR, on Windows TMP and TEMP.
class TemporaryDirectoryOverride {
  public:
    explicit TemporaryDirectoryOverride(const std::string& path) : path_(path) {
        MakeDirectory(path.c_str());
        for (const char* name : NAMES) {
            const char* before = std::getenv(name);
            saved_.push_back(before != nullptr ? std::optional<std::string>(before) : std::nullopt);
            SetTestEnvironment(name, path.c_str());
        }
    }
    ~TemporaryDirectoryOverride() {
        for (size_t i = 0; i < saved_.size(); ++i) {
            if (saved_[i]) {
                SetTestEnvironment(NAMES[i], saved_[i]->c_str());
            } else {
                UnsetTestEnvironment(NAMES[i]);
            }
        }
    }
    const std::string& path() const { return path_; }

  private:
#ifdef _WIN32
    static constexpr const char* NAMES[] = {"TMP", "TEMP"};
#else
    static constexpr const char* NAMES[] = {"TMPDIR"};
#endif
    std::string path_;
    std::vector<std::optional<std::string>> saved_;
};

} // namespace

TEST(DataArchive, UnscramblingRestoresEveryByteAndWrapsPast255) {
    ScratchDirectory scratch;
    std::vector<uint8_t> original(256);
    for (int i = 0; i < 256; ++i) {
        original[static_cast<size_t>(i)] = static_cast<uint8_t>(i);
    }
    ASSERT_TRUE(WriteBytes("in.dat", Scrambled(original)));
    UnscrambleFile("in.dat", "out.tmp");
    EXPECT_EQ(ReadBytes("out.tmp"), original);
    // The tool's pair with an explicit offset.
    ASSERT_TRUE(ScrambleBytes("out.tmp", "again.dat", 200));
    std::vector<uint8_t> again = ReadBytes("again.dat");
    ASSERT_EQ(again.size(), 256u);
    EXPECT_EQ(again[100], 44); // 100 + 200 - 256
    ASSERT_TRUE(UnscrambleBytes("again.dat", "back.tmp", 200));
    EXPECT_EQ(ReadBytes("back.tmp"), original);
    // A missing source creates nothing.
    UnscrambleFile("missing.dat", "none.tmp");
    EXPECT_FALSE(Exists("none.tmp"));
}

TEST(DataArchive, EntryNamesBecomeSafeRelativePaths) {
    struct Case {
        const char* name;
        const char* path;
    };
    const Case cases[] = {
        {"base\\tex1.bmp", "base/tex1.bmp"},
        {"base/tex1.bmp", "base/tex1.bmp"},
        {"base\\a\\b.dat", "base/a/b.dat"},
        {"base\\..x\\ok", "base/..x/ok"},
        {"\\etc\\passwd", ""},
        {"/etc/passwd", ""},
        {"C:\\windows", ""},
        // Windows' other absolute forms: a drive with either separator or none, a share.
        {"c:/windows/system32", ""},
        {"C:relative-to-the-drive", ""},
        {"\\\\server\\share\\file", ""},
        {"//server/share/file", ""},
        {"base\\..\\..\\escape", ""},
        {"..", ""},
        {"base/..", ""},
        {"", ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(EntryPathFromName(c.name), c.path) << c.name;
    }
    // Names that Windows takes for devices or other files' streams are no files there: skipped
    // on Windows, ordinary names elsewhere.
    struct SystemCase {
        const char* name;
        const char* path;
        bool reservedOnWindows;
    };
    const SystemCase systemCases[] = {
        {"base\\CON", "base/CON", true},
        {"base\\nul.txt", "base/nul.txt", true},
        {"base\\Com1", "base/Com1", true},
        {"base\\lpt9.bmp", "base/lpt9.bmp", true},
        {"base\\aux\\inner.dat", "base/aux/inner.dat", true},
        {"base\\tex1.bmp:hidden", "base/tex1.bmp:hidden", true},
        {"base\\trailing.", "base/trailing.", true},
        {"base\\COM\xB2", "base/COM\xB2", true},
        {"base\\lpt\xC2\xB9.bmp", "base/lpt\xC2\xB9.bmp", true},
        {"base\\CONIN$", "base/CONIN$", true},
        {"base\\conout$.txt", "base/conout$.txt", true},
        {"base\\com\xB4", "base/com\xB4", false},
        {"base\\console.txt", "base/console.txt", false},
        {"base\\com10", "base/com10", false},
        {"base\\nul_not", "base/nul_not", false},
    };
    for (const SystemCase& c : systemCases) {
#ifdef _WIN32
        const std::string expected = c.reservedOnWindows ? "" : c.path;
#else
        const std::string expected = c.path;
#endif
        EXPECT_EQ(EntryPathFromName(c.name), expected) << c.name;
    }
}

TEST(DataArchive, ExtractionWritesTreesAndSkipsWhatFails) {
    ScratchDirectory scratch;
    std::vector<FileSpec> files = MEDIA;
    files.push_back({"base\\..\\outside.txt", Bytes("escape")});
    files.push_back({"base\\bad.bin", Bytes("damaged")});
    files.push_back({"base\\notdir", {}, true});
    files.push_back({"base\\notdir\\inside.txt", Bytes("x")});
    std::vector<uint8_t> bytes = BuildArchive(files, MIRN_PASSPHRASE_DEFAULT);
    // base\bad.bin: its CRC is wrong. base\notdir: made a file (attribute 0x20, the flags'
    // window bits those of a file), in the way of the folder of the entry after it.
    ArchiveEntry* first = nullptr;
    ASSERT_TRUE(WriteBytes("a.rar", bytes));
    ListArchive("a.rar", &first);
    size_t at = 20;
    for (ArchiveEntry* e = first; e != nullptr; e = e->next) {
        std::string name = e->name;
        if (name == "base\\bad.bin") {
            bytes[at + 16] ^= 0xFF;
        }
        if (name == "base\\notdir") {
            bytes[at + 28] = 0x20;
            bytes[at + 3] = static_cast<uint8_t>((bytes[at + 3] & ~0xE0) | 0x80);
        }
        SealHeader(bytes, at);
        at += (bytes[at + 5] | bytes[at + 6] << 8) + e->packedSize;
    }
    FreeArchiveList(first);
    ASSERT_TRUE(WriteBytes("a.rar", bytes));
    ASSERT_TRUE(MakeDirectory("out"));
    ExtractionCounts counts = ExtractArchiveTree("a.rar", MIRN_PASSPHRASE_DEFAULT, "out");
    EXPECT_EQ(ReadBytes("out/base/tex1.bmp"), Bytes("BM picture"));
    EXPECT_EQ(ReadBytes("out/base/sub/deep/ville.cam"), Bytes("camera path"));
    // Names are used as stored: no directory entry "BASE" precedes this entry, so its folder
    // is made for it (where names differ by case; on Windows "BASE" is the folder "base").
    EXPECT_EQ(ReadBytes("out/BASE/music.xm"), Bytes("Extended Module: "));
    EXPECT_FALSE(Exists("outside.txt"));
    EXPECT_FALSE(Exists("out/outside.txt"));
    EXPECT_FALSE(Exists("out/base/bad.bin"));
    EXPECT_FALSE(fs::is_directory("out/base/notdir"));
    EXPECT_FALSE(Exists("out/base/notdir/inside.txt"));
    EXPECT_EQ(counts.unsafe, 1u);
    EXPECT_EQ(counts.directories, 3u);
    // tex1.bmp, ville.cam, BASE\music.xm and base\notdir as an empty file; bad.bin and
    // notdir\inside.txt fail.
    EXPECT_EQ(counts.files, 4u);
    EXPECT_EQ(counts.failed, 2u);
}

TEST(DataArchive, DeletingATreeRemovesNestedDirectoriesAndKeepsTheWorkingDirectory) {
    ScratchDirectory scratch;
    ASSERT_TRUE(MakeDirectory("base"));
    ASSERT_TRUE(MakeDirectory("base/a"));
    ASSERT_TRUE(MakeDirectory("base/a/b"));
    ASSERT_TRUE(MakeDirectory("base/a/b/c"));
    ASSERT_TRUE(WriteBytes("base/a/b/c/file", Bytes("x")));
    ASSERT_TRUE(WriteBytes("base/top", Bytes("y")));
    std::string before = CurrentDirectory();
    DeleteDirectoryTree("base");
    EXPECT_FALSE(Exists("base"));
    EXPECT_EQ(CurrentDirectory(), before);
    // A missing directory deletes nothing and stays put.
    DeleteDirectoryTree("base");
    EXPECT_EQ(CurrentDirectory(), before);
}

TEST(DataArchive, DotNamedDirectoryStaysAndWithItTheTree) {
    ScratchDirectory scratch;
    ASSERT_TRUE(MakeDirectory("base"));
    ASSERT_TRUE(MakeDirectory("base/.keep"));
    ASSERT_TRUE(WriteBytes("base/.keep/inside", Bytes("z")));
    ASSERT_TRUE(WriteBytes("base/file", Bytes("z")));
    DeleteDirectoryTree("base");
    EXPECT_TRUE(fs::is_directory("base/.keep"));
    EXPECT_TRUE(Exists("base/.keep/inside"));
    EXPECT_FALSE(Exists("base/file"));
}

TEST(DataArchive, SymbolicLinksAreRemovedNeverFollowed) {
    ScratchDirectory scratch;
    ASSERT_TRUE(MakeDirectory("precious"));
    ASSERT_TRUE(WriteBytes("precious/keep.txt", Bytes("mine")));
    ASSERT_TRUE(WriteBytes("target.txt", Bytes("mine too")));
    ASSERT_TRUE(MakeDirectory("base"));
    if (!MakeLink("../precious", "base/dirlink", true)) {
        GTEST_SKIP() << "this system makes no symbolic links here (wine 8 makes no reparse "
                        "points)";
    }
    ASSERT_TRUE(MakeLink("../target.txt", "base/filelink", false));
    DeleteDirectoryTree("base");
    EXPECT_FALSE(Exists("base"));
    EXPECT_EQ(ReadBytes("precious/keep.txt"), Bytes("mine"));
    EXPECT_EQ(ReadBytes("target.txt"), Bytes("mine too"));
    // base itself a link to a directory: the link goes, the directory stays whole.
    ASSERT_TRUE(MakeLink("precious", "base", true));
    DeleteDirectoryTree("base");
    EXPECT_FALSE(Exists("base"));
    EXPECT_EQ(ReadBytes("precious/keep.txt"), Bytes("mine"));
}

TEST(DataArchive, RunUnpacksIntoAPrivateDirectoryAndLeavesNothingBehind) {
    ScratchDirectory scratch;
    ASSERT_TRUE(WriteBytes("mirn.dat", Scrambled(BuildArchive(MEDIA, MIRN_PASSPHRASE_DEFAULT))));
    // The user's own files beside the data file, with the names the run uses.
    ASSERT_TRUE(WriteBytes("mirn.tmp", Bytes("user's file")));
    ASSERT_TRUE(MakeDirectory("base"));
    ASSERT_TRUE(WriteBytes("base/tex1.bmp", Bytes("user's picture")));
    std::vector<uint8_t> dataFile = ReadBytes("mirn.dat");

    UnpackDataArchive(MEDIA_FILES);
    std::string run = DataRunDirectory();
    ASSERT_FALSE(run.empty());
    EXPECT_EQ(CurrentDirectory(), run);
    EXPECT_NE(WithSlashes(run).find("/mirn-"), std::string::npos) << run;
#ifdef _WIN32
    EXPECT_TRUE(IsOwnDirectory(run.c_str())); // its access list grants the user alone
#else
    struct stat info;
    ASSERT_EQ(stat(run.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);
#endif
    EXPECT_EQ(ReadBytes("base/tex1.bmp"), Bytes("BM picture"));
    EXPECT_EQ(ReadBytes("base/sub/deep/ville.cam"), Bytes("camera path"));
    EXPECT_TRUE(Exists("mirn.tmp"));

    RemoveExtractedFiles();
    EXPECT_EQ(CurrentDirectory(), scratch.path());
    EXPECT_FALSE(Exists(run));
    EXPECT_STREQ(DataRunDirectory(), "");
    EXPECT_EQ(ReadBytes("mirn.dat"), dataFile);
    EXPECT_EQ(ReadBytes("mirn.tmp"), Bytes("user's file"));
    EXPECT_EQ(ReadBytes("base/tex1.bmp"), Bytes("user's picture"));
    // A second clean-up has nothing to do.
    RemoveExtractedFiles();
    EXPECT_EQ(CurrentDirectory(), scratch.path());
}

TEST(DataArchive, MissingDataFileExtractsNothingAndDeletesNothing) {
    ScratchDirectory scratch;
    ASSERT_TRUE(MakeDirectory("base"));
    ASSERT_TRUE(WriteBytes("base/tex1.bmp", Bytes("user's picture")));
    // Beside the test program there is no mirn.dat either (it lies in the build tree's root).
    UnpackReport report = UnpackDataArchive(MEDIA_FILES);
    if (!std::string(DataRunDirectory()).empty()) {
        RemoveExtractedFiles();
        GTEST_SKIP() << "a mirn.dat lies beside the test program";
    }
    EXPECT_EQ(report.failure,
              "cannot unpack mirn.dat: not found beside the program or in the working directory");
    EXPECT_EQ(CurrentDirectory(), scratch.path());
    RemoveExtractedFiles();
    EXPECT_EQ(ReadBytes("base/tex1.bmp"), Bytes("user's picture"));
}

// A data file given as a link (or a chain of links) to a regular file is that file: it is
// unpacked, and the link and the file stay as they were.
TEST(DataArchive, DataFileThatIsALinkToAFileIsUnpacked) {
    ScratchDirectory scratch;
    TemporaryDirectoryOverride temporary(scratch.path() + "/tmp");
    ASSERT_TRUE(MakeDirectory("kept"));
    ASSERT_TRUE(
        WriteBytes("kept/real.dat", Scrambled(BuildArchive(MEDIA, MIRN_PASSPHRASE_DEFAULT))));
    const std::vector<uint8_t> dataFile = ReadBytes("kept/real.dat");
    const std::string real = scratch.path() + "/kept/real.dat";
    if (!MakeLink(real, scratch.path() + "/kept/link.dat", false)) {
        GTEST_SKIP() << "no symbolic links here";
    }
    struct Case {
        const char* what;
        std::string target;
    };
    const Case cases[] = {{"a link to the file", real},
                          {"a link to a link to it", scratch.path() + "/kept/link.dat"}};
    for (const Case& c : cases) {
        RemoveFile("mirn.dat");
        ASSERT_TRUE(MakeLink(c.target, scratch.path() + "/mirn.dat", false)) << c.what;
        UnpackReport report = UnpackDataArchive(MEDIA_FILES);
        EXPECT_TRUE(report.unpacked) << c.what << ": " << report.failure;
        EXPECT_EQ(report.failure, "") << c.what;
        EXPECT_EQ(ReadBytes("base/tex1.bmp"), Bytes("BM picture")) << c.what;
        RemoveExtractedFiles();
        EXPECT_EQ(CurrentDirectory(), scratch.path());
        EXPECT_TRUE(IsSymbolicLink("mirn.dat")) << c.what;
        EXPECT_EQ(ReadBytes("kept/real.dat"), dataFile) << c.what;
    }
}

// A data file that is an archive's header with no entries after it says so, instead of listing
// the files it lacks as if the others were there.
TEST(DataArchive, AnArchiveWithNoEntriesSaysItHoldsNone) {
    ScratchDirectory scratch;
    TemporaryDirectoryOverride temporary(scratch.path() + "/tmp");
    // The archive of all the media cut after its main header: the 20 bytes of an archive that
    // holds nothing.
    std::vector<uint8_t> header = BuildArchive(MEDIA, MIRN_PASSPHRASE_DEFAULT);
    header.resize(20);
    ASSERT_TRUE(WriteBytes("mirn.dat", Scrambled(header)));
    UnpackReport report = UnpackDataArchive(MEDIA_FILES);
    EXPECT_FALSE(report.unpacked);
    EXPECT_NE(report.failure.find("mirn.dat: it holds no entries"), std::string::npos)
        << report.failure;
    EXPECT_EQ(report.failure.find("not in it"), std::string::npos) << report.failure;
    RemoveExtractedFiles();
    EXPECT_EQ(CurrentDirectory(), scratch.path());
}

// A data file whose start is no archive is refused on its first bytes: no private directory is
// made and nothing is copied, and the report says why.
TEST(DataArchive, DataFilesThatAreNoArchiveAreRefusedBeforeAnythingIsCopied) {
    ScratchDirectory scratch;
    TemporaryDirectoryOverride temporary(scratch.path() + "/tmp");
    std::vector<uint8_t> archiveBytes = BuildArchive(MEDIA, MIRN_PASSPHRASE_DEFAULT);
    std::vector<uint8_t> mainDamaged = archiveBytes;
    mainDamaged[7 + 3] ^= 0x08; // the solid flag
    struct Case {
        const char* what;
        std::vector<uint8_t> bytes;
        uint64_t sparseSize; ///< not 0: a file of this many zero bytes instead
        const char* reason;
    };
    const std::vector<Case> cases = {
        {"empty", {}, 0, "an empty file"},
        {"text", Bytes("this is not a scrambled archive at all"), 0, "not an archive"},
        {"a plain archive, not scrambled", archiveBytes, 0, "another byte offset"},
        {"scrambled by another offset", Shifted(archiveBytes, MIRN_BYTE_OFFSET_DEFAULT + 1), 0,
         "another byte offset"},
        {"cut inside the main header",
         Scrambled(std::vector<uint8_t>(archiveBytes.begin(), archiveBytes.begin() + 12)), 0,
         "truncated"},
        {"a main header that fails its checksum", Scrambled(mainDamaged), 0,
         "damaged main header: its checksum does not match"},
        {"200 MB of junk", {}, 200'000'000, "not an archive"},
        {"300 MB of junk", {}, 300'000'000, "larger than the 256 MiB"},
    };
    for (const Case& c : cases) {
        if (c.sparseSize > 0) {
            ASSERT_TRUE(WriteSparseFile("mirn.dat", c.sparseSize));
        } else {
            ASSERT_TRUE(WriteBytes("mirn.dat", c.bytes));
        }
        UnpackReport report = UnpackDataArchive(MEDIA_FILES);
        EXPECT_FALSE(report.unpacked) << c.what;
        EXPECT_EQ(report.failure.rfind("cannot unpack mirn.dat: ", 0), 0u) << report.failure;
        EXPECT_NE(report.failure.find(c.reason), std::string::npos)
            << c.what << ": " << report.failure;
        EXPECT_STREQ(DataRunDirectory(), "") << c.what;
        EXPECT_TRUE(ListDirectory(temporary.path().c_str()).empty()) << c.what;
        EXPECT_EQ(CurrentDirectory(), scratch.path());
        RemoveExtractedFiles();
    }
}

// An archive whose start is sound but whose entries are not: the private directory is made and
// removed again, and the report names what failed.
TEST(DataArchive, DamagedEntriesAreReportedAndTheRunCleansUp) {
    ScratchDirectory scratch;
    TemporaryDirectoryOverride temporary(scratch.path() + "/tmp");
    std::vector<uint8_t> bytes = Scrambled(BuildArchive(MEDIA, "not the passphrase"));
    ASSERT_TRUE(WriteBytes("mirn.dat", bytes));
    UnpackReport report = UnpackDataArchive(MEDIA_FILES);
    std::string run = DataRunDirectory();
    ASSERT_FALSE(run.empty());
    EXPECT_FALSE(report.unpacked);
    EXPECT_NE(report.failure.find("cannot unpack 3 of the 3 files from mirn.dat: bad CRC"),
              std::string::npos)
        << report.failure;
    EXPECT_NE(report.failure.find("wrong passphrase"), std::string::npos) << report.failure;
    EXPECT_FALSE(Exists("base/tex1.bmp"));
    RemoveExtractedFiles();
    EXPECT_FALSE(Exists(run));
    EXPECT_EQ(CurrentDirectory(), scratch.path());
    EXPECT_TRUE(ListDirectory(temporary.path().c_str()).empty());
}

// A file header that fails its checksum ends the pass: what its fields say is not believed
// (no file of a changed name is written), and the report gives the header's reason.
TEST(DataArchive, DamagedHeadersAreReportedWithTheirReason) {
    ScratchDirectory scratch;
    TemporaryDirectoryOverride temporary(scratch.path() + "/tmp");
    std::vector<uint8_t> bytes = BuildArchive(MEDIA, MIRN_PASSPHRASE_DEFAULT);
    // The first header is the directory "base"; the name of the second gets a flipped bit.
    size_t at = 20 + (bytes[20 + 5] | bytes[20 + 6] << 8);
    bytes[at + 32] ^= 0x01;
    ASSERT_TRUE(WriteBytes("mirn.dat", Scrambled(bytes)));
    UnpackReport report = UnpackDataArchive(MEDIA_FILES);
    EXPECT_FALSE(report.unpacked);
    EXPECT_NE(report.failure.find("the header of entry 2 is damaged (its checksum does not match"),
              std::string::npos)
        << report.failure;
    RemoveExtractedFiles();
    EXPECT_TRUE(ListDirectory(temporary.path().c_str()).empty());
}

// A run killed before its clean-up leaves its private directory behind; the next run removes it,
// but never the directory of a run that is still alive, nor anything not made by a run.
TEST(DataArchive, RunRemovesPrivateDirectoriesOfDeadRunsOnly) {
    ScratchDirectory scratch;
    ASSERT_TRUE(WriteBytes("mirn.dat", Scrambled(BuildArchive(MEDIA, MIRN_PASSPHRASE_DEFAULT))));
    TemporaryDirectoryOverride temporary(scratch.path() + "/tmp");

    int ended = EndedProcessId();
    ASSERT_GT(ended, 0);
    std::string dead = std::to_string(ended);
    LiveProcess running;
    ASSERT_GT(running.id, 0);

    std::string stale = "tmp/mirn-" + dead + "-aaaaaa";
    ASSERT_TRUE(MakeDirectory(stale.c_str()));
    ASSERT_TRUE(WriteBytes(stale + "/mirn.tmp", Bytes("left by a killed run")));
    ASSERT_TRUE(MakeDirectory((stale + "/base").c_str()));
    ASSERT_TRUE(MakeDirectory((stale + "/base/sub").c_str()));
    ASSERT_TRUE(WriteBytes(stale + "/base/sub/ville.cam", Bytes("camera path")));
    // Whatever its data file held: dot-named entries, entries beside base/, a link inside.
    ASSERT_TRUE(MakeDirectory((stale + "/base/.hid").c_str()));
    ASSERT_TRUE(WriteBytes(stale + "/base/.hid/f", Bytes("hidden")));
    ASSERT_TRUE(WriteBytes(stale + "/extra.txt", Bytes("extra")));
    // A running process's directory stays, as does every name no run makes.
    std::string alive = "tmp/mirn-" + std::to_string(running.id) + "-bbbbbb";
    ASSERT_TRUE(MakeDirectory(alive.c_str()));
    ASSERT_TRUE(WriteBytes(alive + "/mirn.tmp", Bytes("in use")));
    // One with the same id that last changed an hour before that process started is a dead
    // run's whose id was given to the new process: it goes.
    long long now = static_cast<long long>(std::time(nullptr));
    long long self = ProcessStartTime(CurrentProcessId());
    EXPECT_GE(self, now - 600) << "this test program started a moment ago";
    EXPECT_LE(self, now + 2);
    EXPECT_EQ(ProcessStartTime(ended), -1) << "an ended process has no start time";
    long long started = ProcessStartTime(running.id);
    ASSERT_GT(started, 0);
    ASSERT_LE(started, now + 2);
    std::string reused = "tmp/mirn-" + std::to_string(running.id) + "-dddddd";
    ASSERT_TRUE(MakeDirectory(reused.c_str()));
    ASSERT_TRUE(WriteBytes(reused + "/mirn.tmp", Bytes("left by a killed run, id reused")));
    ASSERT_TRUE(SetModificationTime(reused, started - 3600));
    ASSERT_TRUE(MakeDirectory("tmp/mirn-cccccc"));
    ASSERT_TRUE(MakeDirectory(("tmp/mirn-" + dead + "-toolong").c_str()));
    ASSERT_TRUE(WriteBytes("tmp/mirn-" + dead + "-filexx", Bytes("a file")));
    // A link with a run's name is never followed: what it points at stays whole.
    ASSERT_TRUE(MakeDirectory("kept"));
    ASSERT_TRUE(WriteBytes("kept/precious", Bytes("user's file")));
    std::string link = "tmp/mirn-" + dead + "-linkxx";
    bool linked = MakeLink(scratch.path() + "/kept", link, true);
    if (linked) {
        ASSERT_TRUE(MakeLink(scratch.path() + "/kept", stale + "/base/keptlink", true));
    }

    UnpackDataArchive(MEDIA_FILES);
    std::string run = DataRunDirectory();
    ASSERT_FALSE(run.empty());
    std::string expectedStart =
        JoinPath(temporary.path(), "mirn-" + std::to_string(CurrentProcessId()) + "-");
    EXPECT_EQ(WithSlashes(run).rfind(WithSlashes(expectedStart), 0), 0u) << run;
    std::string base = scratch.path() + "/";
    EXPECT_FALSE(Exists(base + stale));
    EXPECT_EQ(ReadBytes(base + alive + "/mirn.tmp"), Bytes("in use"));
    EXPECT_FALSE(Exists(base + reused)) << "the reused id's directory is a dead run's";
    EXPECT_TRUE(fs::is_directory(base + "tmp/mirn-cccccc"));
    EXPECT_TRUE(fs::is_directory(base + "tmp/mirn-" + dead + "-toolong"));
    EXPECT_TRUE(fs::is_regular_file(base + "tmp/mirn-" + dead + "-filexx"));
    EXPECT_EQ(IsSymbolicLink((base + link).c_str()), linked);
    EXPECT_EQ(ReadBytes(base + "kept/precious"), Bytes("user's file"));
    EXPECT_EQ(ReadBytes("base/sub/deep/ville.cam"), Bytes("camera path"));

    RemoveExtractedFiles();
    EXPECT_EQ(CurrentDirectory(), scratch.path());
    EXPECT_FALSE(Exists(run));
}

// [SECTION] Bounded unpacking: only what the program loads, capped in all

namespace {

// The names a test cue file names: the words after its heading and count.
std::vector<std::string> NamesAfterCount(const char* text, size_t size) {
    std::vector<std::string> words;
    std::string word;
    for (size_t i = 0; i <= size; ++i) {
        if (i == size || std::isspace(static_cast<unsigned char>(text[i])) != 0) {
            if (!word.empty()) {
                words.push_back(word);
            }
            word.clear();
        } else {
            word += text[i];
        }
    }
    return words.size() > 2 ? std::vector<std::string>(words.begin() + 2, words.end())
                            : std::vector<std::string>();
}

} // namespace

// Only the files the program loads are written (and the folders they lie in): the files a cue
// file names too, also one that comes before the cue file; everything else is left unread and
// named in the report, dot-named entries and entries outside base/ alike.
TEST(DataArchive, OnlyTheFilesTheProgramLoadsAreWritten) {
    const std::vector<FileSpec> files = {
        {"base", {}, true},
        {"base\\seg0.cam", Bytes("segment zero")},
        {"base\\tex1.bmp", Bytes("BM picture")},
        {"base\\.hid", {}, true},
        {"base\\.hid\\f", Bytes("hidden")},
        {"extra.txt", Bytes("not loaded")},
        {"base\\ville.cam", Bytes("segments 2 base/seg0.cam base/seg1.cam")},
        {"base\\seg1.cam", Bytes("segment one")},
        {"base\\unused.bin", Bytes("not loaded either")},
    };
    const std::vector<WantedFile> wanted = {{"base/tex1.bmp"}, {"base/ville.cam", NamesAfterCount}};
    for (bool solid : {false, true}) {
        for (PackMethod method : {PackMethod::Store, PackMethod::Best}) {
            ScratchDirectory scratch;
            TemporaryDirectoryOverride temporary(scratch.path() + "/tmp");
            ASSERT_TRUE(
                WriteBytes("mirn.dat",
                           Scrambled(BuildArchive(files, MIRN_PASSPHRASE_DEFAULT, solid, method))));
            UnpackReport report = UnpackDataArchive(wanted);
            EXPECT_TRUE(report.unpacked) << report.failure;
            EXPECT_EQ(report.failure, "");
            EXPECT_EQ(ReadBytes("base/tex1.bmp"), Bytes("BM picture"));
            EXPECT_EQ(ReadBytes("base/seg0.cam"), Bytes("segment zero")) << "solid " << solid;
            EXPECT_EQ(ReadBytes("base/seg1.cam"), Bytes("segment one"));
            EXPECT_TRUE(Exists("base/ville.cam"));
            for (const char* left : {"base/.hid", "extra.txt", "base/unused.bin"}) {
                EXPECT_FALSE(Exists(left)) << left;
            }
            EXPECT_EQ(report.skipped, "mirn.dat: skipped 4 entries the program does not load: "
                                      "base\\.hid, base\\.hid\\f, extra.txt, base\\unused.bin");
            RemoveExtractedFiles();
            EXPECT_TRUE(ListDirectory(temporary.path().c_str()).empty());
        }
    }
}

// Twenty wanted entries of 60 MB of zeros each (a data file of a few hundred kilobytes): the
// fifth would take the total past the build's 256 MiB, so it and the rest are refused unread.
TEST(DataArchive, TotalUnpackedSizeIsCapped) {
    ScratchDirectory scratch;
    TemporaryDirectoryOverride temporary(scratch.path() + "/tmp");
    const uint32_t repeats = 232557;
    const uint32_t size = 1 + 258 * (repeats + 1);
    ASSERT_LT(size, DEFAULT_ENTRY_SIZE_LIMIT) << "each entry alone is within the entry limit";
    std::vector<uint8_t> stream = ZeroStream(repeats);
    uint32_t crc = ZeroCrc(size);
    ArchiveWriter writer;
    BeginArchive(writer, false, MIRN_PASSPHRASE_DEFAULT, PackMethod::Store);
    AddDirectoryEntry(writer, "base", 0);
    std::vector<WantedFile> wanted;
    for (int i = 0; i < 20; ++i) {
        std::string name = "base\\zeros" + std::to_string(i);
        AddPackedEntry(writer, name, stream, size, crc, 0x33, 0, 0x20, 0);
        wanted.push_back({name});
    }
    FinishArchive(writer);
    ASSERT_LT(writer.bytes.size(), 1500000u) << "a small data file for 1.2 GB of entries";
    ASSERT_TRUE(WriteBytes("mirn.dat", Scrambled(writer.bytes)));
    uint64_t limit = MIRN_UNPACK_LIMIT_DEFAULT;
    ASSERT_EQ(limit, 256ull << 20);
    UnpackReport report = UnpackDataArchive(wanted);
    EXPECT_FALSE(report.unpacked);
    EXPECT_NE(report.failure.find("cannot unpack 16 of the 20 files from mirn.dat: entry "
                                  "base\\zeros4 would take the unpacked total past the 256 MiB"),
              std::string::npos)
        << report.failure;
    uint64_t written = 0;
    for (const std::string& name : ListDirectory("base")) {
        written += static_cast<uint64_t>(RegularFileSize(("base/" + name).c_str()));
    }
    EXPECT_EQ(written, 4ull * size);
    EXPECT_LE(written, limit);
    RemoveExtractedFiles();
    EXPECT_TRUE(ListDirectory(temporary.path().c_str()).empty());
}

// [SECTION] The private directory: where it is made, and that nothing of it stays

// A temporary directory that cannot take the private folder (one we may not write to; as the
// super-user, who may write anywhere, /proc), a file, a relative path, a missing one: the next
// candidate, /tmp or /var/tmp, takes it.
TEST(DataArchive, PrivateDirectoryFallsBackWhenTmpdirCannotTakeIt) {
#ifdef _WIN32
    GTEST_SKIP() << "the candidates /tmp and /var/tmp and the unwritable /proc are POSIX ones";
#else
    ScratchDirectory scratch;
    std::vector<uint8_t> dataFile = Scrambled(BuildArchive(MEDIA, MIRN_PASSPHRASE_DEFAULT));
    ASSERT_TRUE(WriteBytes("mirn.dat", dataFile));
    std::string unwritable = "/proc";
    if (geteuid() != 0) {
        unwritable = scratch.path() + "/locked";
        ASSERT_TRUE(MakeDirectory(unwritable.c_str()));
        ASSERT_EQ(chmod(unwritable.c_str(), 0555), 0);
    }
    ASSERT_TRUE(WriteBytes("a-file", Bytes("x")));
    std::vector<std::string> candidates;
    candidates.push_back(unwritable);
    candidates.push_back(scratch.path() + "/a-file");
    candidates.push_back("relative/tmp");
    candidates.push_back(scratch.path() + "/missing");
    for (const std::string& tmpdir : candidates) {
        TemporaryDirectoryOverride temporary(tmpdir);
        UnpackReport report = UnpackDataArchive(MEDIA_FILES);
        std::string run = DataRunDirectory();
        EXPECT_TRUE(run.rfind("/tmp/mirn-", 0) == 0 || run.rfind("/var/tmp/mirn-", 0) == 0)
            << tmpdir << ": " << run << " " << report.failure;
        EXPECT_TRUE(Exists("base/tex1.bmp")) << tmpdir;
        RemoveExtractedFiles();
        EXPECT_FALSE(Exists(run)) << tmpdir;
        EXPECT_EQ(CurrentDirectory(), scratch.path());
    }
    if (geteuid() != 0) {
        chmod(unwritable.c_str(), 0755);
    }
#endif
}

// Whatever came to lie in the private directory (dot-named entries, entries outside base/,
// nested folders, links to the user's files) goes at the clean-up, with the directory; what a
// link points at stays.
TEST(DataArchive, CleanUpRemovesEverythingInThePrivateDirectory) {
    ScratchDirectory scratch;
    TemporaryDirectoryOverride temporary(scratch.path() + "/tmp");
    ASSERT_TRUE(WriteBytes("mirn.dat", Scrambled(BuildArchive(MEDIA, MIRN_PASSPHRASE_DEFAULT))));
    ASSERT_TRUE(MakeDirectory("kept"));
    ASSERT_TRUE(WriteBytes("kept/precious", Bytes("user's file")));
    std::string kept = scratch.path() + "/kept";
    UnpackDataArchive(MEDIA_FILES);
    std::string run = DataRunDirectory();
    ASSERT_FALSE(run.empty());
    ASSERT_TRUE(MakeDirectory(".hidden"));
    ASSERT_TRUE(WriteBytes(".hidden/f", Bytes("x")));
    ASSERT_TRUE(WriteBytes("extra.txt", Bytes("x")));
    ASSERT_TRUE(MakeDirectory("base/.x"));
    ASSERT_TRUE(MakeDirectory("base/.x/..y"));
    ASSERT_TRUE(WriteBytes("base/.x/..y/z", Bytes("x")));
    // The links where the system makes them (wine makes none).
    if (MakeLink(kept, "outlink", true)) {
        ASSERT_TRUE(MakeLink(kept + "/precious", "base/.x/filelink", false));
    }
    RemoveExtractedFiles();
    EXPECT_FALSE(Exists(run));
    EXPECT_EQ(CurrentDirectory(), scratch.path());
    EXPECT_EQ(ReadBytes("kept/precious"), Bytes("user's file"));
    EXPECT_TRUE(ListDirectory(temporary.path().c_str()).empty());
}
