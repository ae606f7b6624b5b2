// The whole program against bad data files: intro-capture (the program's start-up, timeline and
// shutdown, headless) runs in a sandbox of its own (its program file, working directory, home and
// temporary directory) on a mirn.dat that is missing, empty, cut short, bit-flipped, packed under
// another passphrase or scrambled by another offset, or that holds entries with absolute and ".."
// names. Every run must draw its frames to the end with no sanitizer report, leave mirn.dat as it
// was and leave nothing behind; what it draws shows how much of the data it could use. A run
// killed in the middle of its timeline leaves its private directory, which the next run removes,
// but never the directory of a run that is still alive.
//
// A run draws one sequence through every scene from the start of the timeline (no run-up before
// its first frame), and the runs on no data file and on the build's data file that many rows
// compare with are made once for all of this program's processes (see ReferenceRun).
#include "app/Settings.h"
#include "archive/ArchiveWriter.h"
#include "archive/Crc32.h"
#include "archive/StreamFixtures.h"

#include <gtest/gtest.h>

#ifdef _WIN32
// The runs here are started, watched and killed with fork, waitpid and signals.
TEST(BadData, NeedsPosixProcessControl) {
    GTEST_SKIP() << "the bad-data runs fork, signal and reap intro-capture (POSIX only); the "
                    "extraction's safety rules are checked on Windows by app_DataArchiveTest";
}
#else
#include "support/ChildProgram.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

const std::string CAPTURE_PROGRAM = std::string(MIRN_BINARY_DIR) + "/intro-capture";
const std::string GOOD_DATA_FILE = std::string(MIRN_BINARY_DIR) + "/mirn.dat";
const std::string MEDIA_DIRECTORY = std::string(MIRN_BINARY_DIR) + "/base";
const std::string PASSPHRASE = MIRN_PASSPHRASE_DEFAULT;
constexpr uint8_t BYTE_OFFSET = MIRN_BYTE_OFFSET_DEFAULT;

// The frames every run draws: one sequence from the start of the timeline, a frame every 12.5
// seconds, so one to four frames of every scene and none at a scene change (whose flash whitens
// the picture): the city flight at 0 to 37.5 s (heights, camera path, facades), the metaballs at
// 50, the tunnel at 62.5, the cube lattice at 75, the wave landscape at 87.5 and 100, the
// corridor at 112.5 and 125, the greetings at 137.5 and the credits at 150 (the pictures of
// base/). A sequence that starts at 0 draws nothing before its first frame, and each frame
// follows the one before, so a run draws these 13 frames and no others.
constexpr double SEQUENCE_STEP_SECONDS = 12.5;
constexpr int SEQUENCE_FRAMES = 13;
// A guard against a run that hangs (MIRN_TEST_TIME_SCALE stretches it).
constexpr int RUN_TIMEOUT_SECONDS = childprogram::PROGRAM_TIME_LIMIT_SECONDS;

// The time of frame index of the sequence.
double SequenceSeconds(int index) {
    return index * SEQUENCE_STEP_SECONDS;
}

// The sequence's options for intro-capture, writing into folder.
std::vector<std::string> SequenceArguments(const std::string& folder) {
    char fps[40];
    std::snprintf(fps, sizeof fps, "%.17g", 1.0 / SEQUENCE_STEP_SECONDS);
    return {"--fps", fps, "--from", "0", "--to", "160", "--out", folder};
}

// The whole file in one read (frames and data files are megabytes: byte by byte through a
// stream iterator, the sanitized build took seconds for each).
Bytes ReadBytes(const fs::path& path) {
    std::ifstream file(path, std::ios::binary | std::ios::ate);
    const std::streamsize size = file ? std::streamsize(file.tellg()) : 0;
    Bytes bytes(size_t(std::max<std::streamsize>(size, 0)));
    file.seekg(0);
    file.read(reinterpret_cast<char*>(bytes.data()), std::streamsize(bytes.size()));
    if (file.gcount() != std::streamsize(bytes.size())) {
        bytes.resize(size_t(file.gcount()));
    }
    return bytes;
}

void WriteBytes(const fs::path& path, const Bytes& bytes) {
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

// The size and CRC-32 of a file, read a piece at a time (a data file may be hundreds of MB).
std::string Digest(const fs::path& path) {
    std::ifstream file(path, std::ios::binary);
    if (!file) {
        return "missing";
    }
    std::vector<char> chunk(1 << 20);
    uint32_t crc = 0xFFFFFFFFu;
    uint64_t size = 0;
    while (file.read(chunk.data(), std::streamsize(chunk.size())) || file.gcount() > 0) {
        size_t got = size_t(file.gcount());
        crc = archive::UpdateCrc32(crc, reinterpret_cast<const uint8_t*>(chunk.data()), got);
        size += got;
    }
    return std::to_string(size) + ":" + std::to_string(~crc);
}

std::vector<std::string> NamesIn(const fs::path& folder) {
    std::vector<std::string> names;
    std::error_code error;
    for (const fs::directory_entry& entry : fs::directory_iterator(folder, error)) {
        names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

// Everything below folder, as paths relative to it.
std::vector<std::string> TreeOf(const fs::path& folder) {
    std::vector<std::string> paths;
    std::error_code error;
    for (const fs::directory_entry& entry : fs::recursive_directory_iterator(folder, error)) {
        paths.push_back(fs::relative(entry.path(), folder).string());
    }
    std::sort(paths.begin(), paths.end());
    return paths;
}

// A run's own world: its program file (a link to the build's, so that no mirn.dat lies beside
// it), working directory, home and temporary directory, and a folder for its frames and logs.
struct Sandbox {
    fs::path root, bin, work, home, temporary, out;
    std::string program;

    explicit Sandbox(const std::string& name) {
        root = fs::path(MIRN_BINARY_DIR) / "baddata" / (name + "-" + std::to_string(getpid()));
        fs::remove_all(root);
        bin = root / "bin";
        work = root / "work";
        home = root / "home";
        temporary = root / "tmp";
        out = root / "out";
        for (const fs::path& folder : {bin, work, home, temporary, out}) {
            fs::create_directories(folder);
        }
        program = (bin / "intro-capture").string();
        std::error_code error;
        fs::create_hard_link(CAPTURE_PROGRAM, program, error);
        if (error) {
            fs::copy_file(CAPTURE_PROGRAM, program, error);
        }
    }
    ~Sandbox() {
        std::error_code error;
        fs::remove_all(root, error);
    }
};

struct ProgramRun {
    pid_t pid = -1;
    std::string logPath;
    bool timedOut = false; ///< killed by WaitForRun at its time limit
};

// Starts the program in the sandbox's working directory with its home and temporary directory;
// standard output and error go to logName in the sandbox's out folder.
ProgramRun StartProgram(const Sandbox& sandbox, const std::vector<std::string>& arguments,
                        const std::string& logName, const std::string& temporary = "") {
    std::vector<std::string> environment;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        std::string variable = *entry;
        std::string name = variable.substr(0, variable.find('='));
        if (name != "TMPDIR" && name != "HOME" && name != "XDG_CACHE_HOME") {
            environment.push_back(variable);
        }
    }
    environment.push_back("TMPDIR=" + (temporary.empty() ? sandbox.temporary.string() : temporary));
    environment.push_back("HOME=" + sandbox.home.string());
    std::vector<std::string> argv = {sandbox.program};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    std::vector<char*> args;
    for (std::string& argument : argv) {
        args.push_back(argument.data());
    }
    args.push_back(nullptr);
    std::vector<char*> envp;
    for (std::string& variable : environment) {
        envp.push_back(variable.data());
    }
    envp.push_back(nullptr);

    ProgramRun run;
    run.logPath = (sandbox.out / logName).string();
    std::string workPath = sandbox.work.string();
    run.pid = fork();
    if (run.pid == 0) {
        int log = open(run.logPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (log < 0 || chdir(workPath.c_str()) != 0) {
            _exit(127);
        }
        dup2(log, 1);
        dup2(log, 2);
        close(log);
        execve(args[0], args.data(), envp.data());
        _exit(127);
    }
    return run;
}

// Waits for the run; its exit status, or -1 when it was killed or did not end within its time
// limit (then run.timedOut is set, and it was killed).
int WaitForRun(ProgramRun& run) {
    if (run.pid <= 0) {
        return -1;
    }
    int status = 0;
    auto deadline = std::chrono::steady_clock::now() +
                    std::chrono::seconds(childprogram::TimeLimitSeconds(RUN_TIMEOUT_SECONDS));
    while (waitpid(run.pid, &status, WNOHANG) != run.pid) {
        if (std::chrono::steady_clock::now() > deadline) {
            kill(run.pid, SIGKILL);
            waitpid(run.pid, &status, 0);
            run.pid = -1;
            run.timedOut = true;
            return -1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    run.pid = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string LogOf(const ProgramRun& run) {
    std::ifstream log(run.logPath);
    std::stringstream text;
    text << log.rdbuf();
    return text.str();
}

// Kills a run still going when the test leaves early.
struct RunGuard {
    ProgramRun& run;
    ~RunGuard() {
        if (run.pid > 0) {
            kill(run.pid, SIGKILL);
            waitpid(run.pid, nullptr, 0);
        }
    }
};

struct CaptureResult {
    pid_t pid = -1; ///< the run's process id
    int exitCode = -1;
    std::string log;
    std::vector<Bytes> frames; ///< the PNG files of the sequence, empty where none was written
};

// The name of frame index of a sequence.
std::string FrameName(int index) {
    char name[32];
    std::snprintf(name, sizeof name, "frame-%06d.png", index);
    return name;
}

// Runs the scene sequence in the sandbox (its frames into out/tag) and checks what every run
// must do whatever its data: end within its time with status (1 when it drew without media the
// data file did not give, and said so) and no sanitizer report, write every frame of the
// sequence, leave the working directory as it found it (mirn.dat untouched), its home
// untouched, and no private directory behind.
CaptureResult CaptureScenes(const Sandbox& sandbox, const std::string& tag,
                            const std::string& temporary = "", int status = 0) {
    const fs::path folder = sandbox.out / tag;
    std::vector<std::string> workBefore = TreeOf(sandbox.work);
    std::string dataBefore = Digest(sandbox.work / "mirn.dat");

    ProgramRun run =
        StartProgram(sandbox, SequenceArguments(folder.string()), tag + ".log", temporary);
    RunGuard guard{run};
    CaptureResult result;
    result.pid = run.pid;
    result.exitCode = WaitForRun(run);
    result.log = LogOf(run);
    if (run.timedOut) {
        ADD_FAILURE() << "intro-capture (" << tag << ") did not finish within "
                      << childprogram::TimeLimitSeconds(RUN_TIMEOUT_SECONDS)
                      << " s (the test's time limit; MIRN_TEST_TIME_SCALE stretches it) and was "
                         "killed; its output:\n"
                      << result.log;
        return result;
    }
    for (int index = 0; index < SEQUENCE_FRAMES; ++index) {
        const fs::path frame = folder / FrameName(index);
        result.frames.push_back(fs::exists(frame) ? ReadBytes(frame) : Bytes());
    }

    EXPECT_EQ(result.exitCode, status) << result.log;
    EXPECT_EQ(result.log.find("intro-capture: the frames lack media") != std::string::npos,
              status == 1)
        << result.log;
    for (const char* report : {"AddressSanitizer", "LeakSanitizer", "runtime error"}) {
        EXPECT_EQ(result.log.find(report), std::string::npos) << result.log;
    }
    for (int index = 0; index < SEQUENCE_FRAMES; ++index) {
        EXPECT_FALSE(result.frames[size_t(index)].empty())
            << "no frame at " << SequenceSeconds(index) << " s";
    }
    EXPECT_EQ(NamesIn(folder).size(), size_t(SEQUENCE_FRAMES)) << "frames beyond the sequence";
    EXPECT_EQ(TreeOf(sandbox.work), workBefore);
    EXPECT_EQ(Digest(sandbox.work / "mirn.dat"), dataBefore);
    EXPECT_EQ(TreeOf(sandbox.home), std::vector<std::string>());
    EXPECT_EQ(TreeOf(sandbox.temporary), std::vector<std::string>());
    EXPECT_EQ(NamesIn(sandbox.root),
              (std::vector<std::string>{"bin", "home", "out", "tmp", "work"}));
    return result;
}

// The times of the frames in which two runs differ ("12.5 s, 50 s"); empty when every frame of the
// one is the same as the other's.
std::string DifferingFrames(const CaptureResult& one, const CaptureResult& other) {
    std::string times;
    for (size_t i = 0; i < std::max(one.frames.size(), other.frames.size()); ++i) {
        if (i >= one.frames.size() || i >= other.frames.size() ||
            one.frames[i] != other.frames[i]) {
            char text[32];
            std::snprintf(text, sizeof text, "%s%g s", times.empty() ? "" : ", ",
                          SequenceSeconds(int(i)));
            times += text;
        }
    }
    return times;
}

// ---- The reference runs --------------------------------------------------------------------
// Many rows compare their frames with those of a run on no data file or on the build's data
// file. CTest runs every row in a process of its own, so those two runs are kept in the build
// folder (baddata/reference-none/ and baddata/reference-good/: the frames, the run's output and
// a key naming what they were drawn from) and made only when missing or made from another
// capture program or data file. Making them holds a lock, so that rows side by side make each
// run once; CTest runs the test that makes both (TheBuildsDataFileDrawsOtherFramesThanNone)
// before the rows. A run that fails a check is not kept.

enum class Reference { NoDataFile, BuildsDataFile };

// What the kept runs were drawn from: the capture program and the build's data file (size and
// modification time) and the sequence.
std::string ReferenceKey() {
    std::string key;
    for (const std::string& path : {CAPTURE_PROGRAM, GOOD_DATA_FILE}) {
        std::error_code error;
        const auto size = fs::file_size(path, error);
        const auto written = fs::last_write_time(path, error).time_since_epoch().count();
        key += path + " " + std::to_string(size) + " " + std::to_string(written) + "\n";
    }
    for (const std::string& argument : SequenceArguments("")) {
        key += argument + " ";
    }
    return key + "\n";
}

std::string ReadText(const fs::path& path) {
    const Bytes bytes = ReadBytes(path);
    return std::string(bytes.begin(), bytes.end());
}

// Holds an exclusive lock on a file (made when missing) while it lives.
struct FileLock {
    int fd;
    explicit FileLock(const fs::path& path) {
        fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
        while (fd >= 0 && flock(fd, LOCK_EX) != 0 && errno == EINTR) {
        }
    }
    ~FileLock() {
        if (fd >= 0) {
            close(fd);
        }
    }
    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;
};

// The run of the scene sequence on no data file or on the build's data file: kept from an
// earlier process when its key still holds, else drawn (in a sandbox of its own, with every
// check of CaptureScenes) and kept.
CaptureResult ReferenceRun(Reference kind) {
    const std::string name = kind == Reference::NoDataFile ? "reference-none" : "reference-good";
    const fs::path folder = fs::path(MIRN_BINARY_DIR) / "baddata" / name;
    fs::create_directories(folder.parent_path());
    FileLock lock(folder.string() + ".lock");
    const std::string key = ReferenceKey();
    CaptureResult kept;
    // Without its data file the run draws without its media, and fails for that.
    const int status = kind == Reference::NoDataFile ? 1 : 0;
    if (ReadText(folder / "key") == key) {
        kept.exitCode = status;
        kept.log = ReadText(folder / "output.txt");
        for (int index = 0; index < SEQUENCE_FRAMES; ++index) {
            kept.frames.push_back(ReadBytes(folder / FrameName(index)));
        }
        if (std::none_of(kept.frames.begin(), kept.frames.end(),
                         [](const Bytes& frame) { return frame.empty(); })) {
            return kept;
        }
    }
    const bool failedBefore = testing::Test::HasFailure();
    Sandbox sandbox(name);
    if (kind == Reference::BuildsDataFile) {
        fs::copy_file(GOOD_DATA_FILE, sandbox.work / "mirn.dat");
    }
    CaptureResult made = CaptureScenes(sandbox, "reference", "", status);
    fs::remove_all(folder);
    if (failedBefore || testing::Test::HasFailure()) {
        return made;
    }
    fs::create_directories(folder);
    for (int index = 0; index < SEQUENCE_FRAMES; ++index) {
        WriteBytes(folder / FrameName(index), made.frames[size_t(index)]);
    }
    const std::string& log = made.log;
    WriteBytes(folder / "output.txt", Bytes(log.begin(), log.end()));
    // The key last: a folder without it is never taken for a whole one.
    WriteBytes(folder / "key", Bytes(key.begin(), key.end()));
    return made;
}

// ---- The data files ------------------------------------------------------------------------

Bytes Shifted(const Bytes& bytes, int offset) {
    Bytes out = bytes;
    for (uint8_t& b : out) {
        b = uint8_t(b + offset);
    }
    return out;
}

Bytes GoodDataFile() {
    return ReadBytes(GOOD_DATA_FILE);
}

Bytes CutAt(const Bytes& bytes, size_t size) {
    return Bytes(bytes.begin(), bytes.begin() + long(std::min(size, bytes.size())));
}

// Flips mask at first and, when step is not 0, every step bytes after it.
Bytes FlipBits(Bytes bytes, size_t first, size_t step, uint8_t mask) {
    for (size_t at = first; at < bytes.size(); at += step) {
        bytes[at] ^= mask;
        if (step == 0) {
            break;
        }
    }
    return bytes;
}

// An archive of every file of the build's base/ (stored, so that it is quick to make), its file
// entries enciphered under passphrase, with the extra entries given before and among them.
Bytes MediaArchive(const std::string& passphrase,
                   const std::vector<std::pair<std::string, std::string>>& extraEntries = {}) {
    archive::ArchiveWriter writer;
    archive::BeginArchive(writer, false, passphrase, archive::PackMethod::Store);
    size_t extra = 0;
    auto addExtra = [&]() {
        if (extra < extraEntries.size()) {
            const auto& [name, text] = extraEntries[extra++];
            archive::AddFileEntry(writer, name, reinterpret_cast<const uint8_t*>(text.data()),
                                  text.size(), 0);
        }
    };
    addExtra();
    archive::AddDirectoryEntry(writer, "base", 0);
    for (const std::string& name : NamesIn(MEDIA_DIRECTORY)) {
        addExtra();
        Bytes data = ReadBytes(fs::path(MEDIA_DIRECTORY) / name);
        archive::AddFileEntry(writer, "base\\" + name, data.data(), data.size(), 0);
    }
    while (extra < extraEntries.size()) {
        addExtra();
    }
    archive::FinishArchive(writer);
    return Shifted(writer.bytes, BYTE_OFFSET);
}

// An archive in which every media file of base/ is a directory instead: each reader then meets
// a directory where it expects its file.
Bytes DirectoriesForFiles() {
    archive::ArchiveWriter writer;
    archive::BeginArchive(writer, false, PASSPHRASE, archive::PackMethod::Store);
    archive::AddDirectoryEntry(writer, "base", 0);
    for (const std::string& name : NamesIn(MEDIA_DIRECTORY)) {
        archive::AddDirectoryEntry(writer, "base\\" + name, 0);
        archive::AddDirectoryEntry(writer, "base\\" + name + "\\inside", 0);
    }
    archive::FinishArchive(writer);
    return Shifted(writer.bytes, BYTE_OFFSET);
}

// ANY_LINE: the run may print what it likes about its data; NO_LINE: it prints no "mirn: " line.
const char* const ANY_LINE = "";
const char* const NO_LINE = nullptr;

// A data file of 300 MB that is written as a sparse file rather than held in memory.
const Bytes SPARSE_JUNK = Bytes{'j', 'u', 'n', 'k'};
constexpr uint64_t SPARSE_JUNK_SIZE = 300'000'000;

// Writes a case's data file: SPARSE_JUNK as SPARSE_JUNK_SIZE bytes that take no disk space.
void WriteDataFile(const fs::path& path, const Bytes& bytes) {
    if (bytes == SPARSE_JUNK) {
        WriteBytes(path, bytes);
        fs::resize_file(path, SPARSE_JUNK_SIZE);
        return;
    }
    WriteBytes(path, bytes);
}

// Checks what a run said about its data on standard error.
void ExpectSays(const std::string& log, const char* says) {
    if (says == NO_LINE) {
        EXPECT_EQ(log.find("mirn: "), std::string::npos) << log;
    } else if (says != ANY_LINE) {
        EXPECT_NE(log.find(says), std::string::npos) << "expected: " << says << "\n" << log;
    }
}

// What a run on the data file can use of it, and so which frames it must draw.
enum class Usable {
    Nothing,    ///< the frames of a run without any data file
    Everything, ///< the frames of a run on the build's own data file
    Some,       ///< anything, as long as the run is sound
};

struct BadDataCase {
    const char* name;
    Usable usable;
    std::function<std::optional<Bytes>()> make; ///< nullopt: no mirn.dat at all
    const char* says; ///< a line the run prints on standard error, ANY_LINE or NO_LINE
};

// The names an archive could use to write outside the run's directory; the escape targets all
// lie in the sandbox, where the test looks for them.
std::vector<std::pair<std::string, std::string>> UnsafeEntries(const fs::path& sandboxRoot) {
    return {
        {"..\\escaped-parent.txt", "one level up"},
        {"../escaped-slash.txt", "one level up"},
        {"base\\..\\..\\escaped-deep.txt", "two levels up"},
        {"base/../../../escaped-deeper.txt", "three levels up"},
        {(sandboxRoot / "escaped-absolute.txt").string(), "absolute"},
        {"\\escaped-root.txt", "absolute by backslash"},
        {"C:\\escaped-drive.txt", "a drive"},
        {"..", "the parent itself"},
    };
}

// Every file of the build's media as 60 MB of zeros, in a data file of a little over a
// megabyte: the unpacking stops at its total limit.
Bytes ZeroEntries() {
    const uint32_t repeats = 232557;
    const uint32_t size = 1 + 258 * (repeats + 1);
    Bytes stream = fixtures::ZeroStream(repeats);
    uint32_t crc = fixtures::ZeroCrc(size);
    archive::ArchiveWriter writer;
    archive::BeginArchive(writer, false, PASSPHRASE, archive::PackMethod::Store);
    archive::AddDirectoryEntry(writer, "base", 0);
    for (const std::string& name : NamesIn(MEDIA_DIRECTORY)) {
        archive::AddPackedEntry(writer, "base\\" + name, stream, size, crc, 0x33, 0, 0x20, 0);
    }
    archive::FinishArchive(writer);
    return Shifted(writer.bytes, BYTE_OFFSET);
}

const BadDataCase BAD_DATA_CASES[] = {
    {"Missing", Usable::Nothing, [] { return std::nullopt; },
     "mirn: cannot unpack mirn.dat: not found beside the program or in the working directory"},
    {"Empty", Usable::Nothing, [] { return Bytes(); },
     "mirn: cannot unpack mirn.dat: an empty file, not an archive"},
    {"CutInsideTheMarker", Usable::Nothing, [] { return CutAt(GoodDataFile(), 5); },
     "mirn: cannot unpack mirn.dat: too short to be an archive"},
    {"CutAfterTheMarker", Usable::Nothing, [] { return CutAt(GoodDataFile(), 7); },
     "mirn: cannot unpack mirn.dat: truncated: the archive ends inside its main header"},
    {"CutInsideTheMainHeader", Usable::Nothing, [] { return CutAt(GoodDataFile(), 15); },
     "mirn: cannot unpack mirn.dat: truncated: the archive ends inside its main header"},
    {"CutInsideTheFirstHeaders", Usable::Nothing, [] { return CutAt(GoodDataFile(), 60); },
     "of the 12 files from mirn.dat: truncated: the archive ends inside"},
    {"CutInTheMiddle", Usable::Some,
     [] { return CutAt(GoodDataFile(), GoodDataFile().size() / 2); }, "mirn: cannot unpack"},
    {"CutBeforeTheLastByte", Usable::Some,
     [] { return CutAt(GoodDataFile(), GoodDataFile().size() - 1); }, "mirn: cannot unpack"},
    {"FlippedInTheMainHeader", Usable::Some, [] { return FlipBits(GoodDataFile(), 10, 0, 0x80); },
     ANY_LINE},
    {"FlippedInTheFirstHeaders", Usable::Some, [] { return FlipBits(GoodDataFile(), 40, 0, 0x10); },
     ANY_LINE},
    {"FlippedInTheMiddle", Usable::Some,
     [] { return FlipBits(GoodDataFile(), GoodDataFile().size() / 2, 0, 0x01); }, ANY_LINE},
    {"FlippedEvery4096Bytes", Usable::Some,
     [] { return FlipBits(GoodDataFile(), 100, 4096, 0x04); }, "mirn: cannot unpack"},
    {"OtherPassphrase", Usable::Nothing, [] { return MediaArchive("not-" + PASSPHRASE); },
     "(wrong passphrase or damaged data)"},
    {"NoPassphrase", Usable::Everything, [] { return MediaArchive(""); }, NO_LINE},
    {"OtherByteOffset", Usable::Nothing, [] { return Shifted(GoodDataFile(), 1); },
     "mirn: cannot unpack mirn.dat: it was scrambled with another byte offset than this "
     "program's"},
    {"DirectoriesWhereFilesBelong", Usable::Nothing, [] { return DirectoriesForFiles(); },
     "mirn: cannot unpack 12 of the 12 files from mirn.dat: base/tex1.bmp"},
    {"PlainArchiveWithoutOffset", Usable::Nothing,
     [] { return Shifted(GoodDataFile(), -int(BYTE_OFFSET)); },
     "mirn: cannot unpack mirn.dat: it was scrambled with another byte offset"},
    // Entries the program does not load, a dot-named one among them, stay unread and leave
    // nothing behind; the rest is the build's media.
    {"HiddenAndExtraEntries", Usable::Everything,
     [] {
         return MediaArchive(PASSPHRASE, {{"extra.txt", "x"}, {"base\\.hid\\f", "hidden"}});
     },
     "mirn: mirn.dat: skipped 2 entries the program does not load: extra.txt, base\\.hid\\f"},
    {"EveryFileSixtyMegabytesOfZeros", Usable::Some, [] { return ZeroEntries(); },
     "would take the unpacked total past the 256 MiB limit"},
    {"ThreeHundredMegabytesOfJunk", Usable::Nothing, [] { return SPARSE_JUNK; },
     "mirn: cannot unpack mirn.dat: it is larger than the 256 MiB the program unpacks in all"},
};

// Names the case in test listings instead of its bytes.
void PrintTo(const BadDataCase& row, std::ostream* stream) {
    *stream << row.name;
}

class BadDataFile : public testing::TestWithParam<BadDataCase> {};

TEST_P(BadDataFile, RunsToTheEndAndLeavesNothingBehind) {
    if (!fs::exists(CAPTURE_PROGRAM) || !fs::exists(GOOD_DATA_FILE)) {
        GTEST_SKIP() << "intro-capture or the build's mirn.dat is missing";
    }
    const BadDataCase& row = GetParam();
    Sandbox sandbox(std::string("case-") + row.name);
    std::optional<Bytes> data = row.make();
    if (data.has_value()) {
        WriteDataFile(sandbox.work / "mirn.dat", *data);
    }
    // Whatever it could not use, the run fails for, having drawn its frames without it.
    CaptureResult bad = CaptureScenes(sandbox, "bad", "", row.usable == Usable::Everything ? 0 : 1);
    ExpectSays(bad.log, row.says);
    if (row.usable == Usable::Some || HasFailure()) {
        return;
    }
    // The frames of the run without any data file, or of the run on the build's data file.
    const bool nothing = row.usable == Usable::Nothing;
    CaptureResult reference =
        ReferenceRun(nothing ? Reference::NoDataFile : Reference::BuildsDataFile);
    EXPECT_EQ(DifferingFrames(bad, reference), "")
        << "these frames differ from the run "
        << (nothing ? "without data" : "on the build's data file");
}

INSTANTIATE_TEST_SUITE_P(Cases, BadDataFile, testing::ValuesIn(BAD_DATA_CASES),
                         [](const testing::TestParamInfo<BadDataCase>& param) {
                             return std::string(param.param.name);
                         });

// Without the data the pictures are black: a run on the build's data file draws other frames,
// so the comparisons above do tell a run that used its data from one that did not.
TEST(BadData, TheBuildsDataFileDrawsOtherFramesThanNone) {
    if (!fs::exists(CAPTURE_PROGRAM) || !fs::exists(GOOD_DATA_FILE)) {
        GTEST_SKIP() << "intro-capture or the build's mirn.dat is missing";
    }
    CaptureResult none = ReferenceRun(Reference::NoDataFile);
    CaptureResult good = ReferenceRun(Reference::BuildsDataFile);
    // The build's data file holds exactly the files the program loads: nothing to say.
    ExpectSays(good.log, NO_LINE);
    ExpectSays(none.log, "mirn: cannot unpack mirn.dat: not found");
    size_t differing = 0;
    for (size_t i = 0; i < std::min(good.frames.size(), none.frames.size()); ++i) {
        differing += good.frames[i] != none.frames[i] ? 1 : 0;
    }
    // The city flight, the metaballs and the credits draw from base/ at the least.
    EXPECT_GE(differing, 3u);
}

// Entries named to land outside the run's directory are skipped, and every other entry, also
// those after them, is still extracted: the frames are those of the build's data file.
TEST(BadData, EntriesWithAbsoluteOrParentNamesAreSkippedAndTheRestExtracted) {
    if (!fs::exists(CAPTURE_PROGRAM) || !fs::exists(GOOD_DATA_FILE)) {
        GTEST_SKIP() << "intro-capture or the build's mirn.dat is missing";
    }
    Sandbox sandbox("unsafe-names");
    WriteBytes(sandbox.work / "mirn.dat", MediaArchive(PASSPHRASE, UnsafeEntries(sandbox.root)));
    CaptureResult unsafe = CaptureScenes(sandbox, "unsafe");
    for (const std::string& path : TreeOf(sandbox.root)) {
        EXPECT_EQ(path.find("escaped"), std::string::npos) << path;
    }
    EXPECT_FALSE(fs::exists("/escaped-root.txt"));
    EXPECT_EQ(DifferingFrames(unsafe, ReferenceRun(Reference::BuildsDataFile)), "")
        << "these frames differ from the build's data file's";
}

// A TMPDIR that cannot take the private directory (one the user may not write to; as the
// super-user, who may write anywhere, /proc): the run makes it in /tmp or /var/tmp instead, uses
// its data as ever, and leaves nothing there.
TEST(BadData, UnwritableTemporaryDirectoryFallsBackAndLeavesNothing) {
    if (!fs::exists(CAPTURE_PROGRAM) || !fs::exists(GOOD_DATA_FILE)) {
        GTEST_SKIP() << "intro-capture or the build's mirn.dat is missing";
    }
    Sandbox sandbox("unwritable-tmpdir");
    fs::copy_file(GOOD_DATA_FILE, sandbox.work / "mirn.dat");
    std::string unwritable = "/proc";
    if (geteuid() != 0) {
        unwritable = (sandbox.root / "locked").string();
        fs::create_directories(unwritable);
        fs::permissions(unwritable, fs::perms::owner_read | fs::perms::owner_exec);
    }
    CaptureResult fallback = CaptureScenes(sandbox, "fallback", unwritable);
    ExpectSays(fallback.log, NO_LINE);
    for (const char* temporary : {"/tmp", "/var/tmp"}) {
        for (const std::string& name : NamesIn(temporary)) {
            EXPECT_NE(name.rfind("mirn-" + std::to_string(fallback.pid) + "-", 0), 0u)
                << temporary << "/" << name << " left behind";
        }
    }
    if (geteuid() != 0) {
        fs::permissions(unwritable, fs::perms::owner_all);
        fs::remove(unwritable);
    }
    EXPECT_EQ(DifferingFrames(fallback, ReferenceRun(Reference::BuildsDataFile)), "")
        << "these frames differ from a run with a usable TMPDIR";
}

// The private directories under the sandbox's temporary directory, with their owners' pids.
std::vector<std::string> RunDirectories(const Sandbox& sandbox) {
    std::vector<std::string> names;
    for (const std::string& name : NamesIn(sandbox.temporary)) {
        if (name.rfind("mirn-", 0) == 0) {
            names.push_back(name);
        }
    }
    return names;
}

// Starts a run that stays alive, its data unpacked, without drawing on: it draws the frame at 0
// and writes it into a named pipe of which this test reads only the first bytes, so the run
// waits in that write once the pipe is full, until it is killed. The pipe's read end lands in
// pipe (keep it open while the run is to live: a run that writes into a pipe nobody holds open
// ends). True once the first bytes came.
bool StartHeldRun(const Sandbox& sandbox, ProgramRun& run, int& pipe) {
    const fs::path held = sandbox.out / "held.png";
    if (mkfifo(held.c_str(), 0600) != 0) {
        return false;
    }
    run = StartProgram(sandbox, {"--at", "0", "--out", held}, "held.log");
    pipe = open(held.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    auto deadline = std::chrono::steady_clock::now() +
                    std::chrono::seconds(childprogram::TimeLimitSeconds(RUN_TIMEOUT_SECONDS));
    while (pipe >= 0 && std::chrono::steady_clock::now() < deadline) {
        char start[8];
        if (read(pipe, start, sizeof start) > 0) {
            return true;
        }
        if (waitpid(run.pid, nullptr, WNOHANG) == run.pid) {
            run.pid = -1;
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

// Closes a file descriptor when the test leaves.
struct DescriptorGuard {
    int& fd;
    ~DescriptorGuard() {
        if (fd >= 0) {
            close(fd);
        }
    }
};

// A run killed in the middle (here while it writes a frame) leaves its private directory behind.
// A run made while it is still alive keeps it; the next run after its death removes it, and
// draws the same frames as a run that never met one.
TEST(BadData, KilledRunsDirectoryIsRemovedByTheNextRunButNeverWhileItLives) {
    if (!fs::exists(CAPTURE_PROGRAM) || !fs::exists(GOOD_DATA_FILE)) {
        GTEST_SKIP() << "intro-capture or the build's mirn.dat is missing";
    }
    Sandbox sandbox("killed");
    fs::copy_file(GOOD_DATA_FILE, sandbox.work / "mirn.dat");
    ProgramRun longRun;
    int heldPipe = -1;
    // Declared first, so the pipe closes after the run is killed.
    DescriptorGuard pipeGuard{heldPipe};
    RunGuard guard{longRun};
    ASSERT_TRUE(StartHeldRun(sandbox, longRun, heldPipe)) << LogOf(longRun);
    std::vector<std::string> live = RunDirectories(sandbox);
    ASSERT_EQ(live.size(), 1u);
    EXPECT_EQ(live[0].rfind("mirn-" + std::to_string(longRun.pid) + "-", 0), 0u) << live[0];
    fs::path liveDirectory = sandbox.temporary / live[0];
    std::vector<std::string> liveTree = TreeOf(liveDirectory);
    EXPECT_NE(std::find(liveTree.begin(), liveTree.end(), "base/hlm.dat"), liveTree.end());

    // A second run while the first lives: both work, and the first one's files stay whole.
    fs::path liveHeights = liveDirectory / "base" / "hlm.dat";
    Bytes heights = ReadBytes(liveHeights);
    const fs::path besideFolder = sandbox.out / "beside";
    ProgramRun beside = StartProgram(sandbox, SequenceArguments(besideFolder), "beside.log");
    EXPECT_EQ(WaitForRun(beside), 0) << LogOf(beside);
    EXPECT_FALSE(beside.timedOut) << "the run beside the long one did not finish in time";
    EXPECT_EQ(kill(longRun.pid, 0), 0) << "the long run ended early";
    EXPECT_EQ(RunDirectories(sandbox), live);
    EXPECT_EQ(TreeOf(liveDirectory), liveTree);
    EXPECT_EQ(ReadBytes(liveHeights), heights);

    ASSERT_EQ(kill(longRun.pid, SIGKILL), 0);
    EXPECT_EQ(WaitForRun(longRun), -1);
    EXPECT_EQ(RunDirectories(sandbox), live) << "the killed run cleaned up after all";

    fs::remove(sandbox.out / "held.png");
    CaptureResult next = CaptureScenes(sandbox, "next");
    EXPECT_EQ(RunDirectories(sandbox), std::vector<std::string>());
    CaptureResult besideFrames;
    for (int index = 0; index < SEQUENCE_FRAMES; ++index) {
        besideFrames.frames.push_back(ReadBytes(besideFolder / FrameName(index)));
    }
    EXPECT_EQ(DifferingFrames(next, besideFrames), "")
        << "these frames differ after the killed run from those drawn beside it";
}

} // namespace
#endif
