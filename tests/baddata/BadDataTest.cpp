// The whole program against bad data files: intro-capture (the program's start-up, timeline and
// shutdown, headless) runs in a sandbox of its own (its program file, working directory, home and
// temporary directory) on a mirn.dat that is missing, empty, cut short, bit-flipped, packed under
// another passphrase or scrambled by another offset, or that holds entries with absolute and ".."
// names. Every run must draw its frames to the end with no sanitizer report, leave mirn.dat as it
// was and leave nothing behind; what it draws shows how much of the data it could use. A run
// killed in the middle of its timeline leaves its private directory, which the next run removes,
// but never the directory of a run that is still alive.
#include "Settings.h"
#include "archive/ArchiveWriter.h"

#include <gtest/gtest.h>

#ifdef _WIN32
// The runs here are started, watched and killed with fork, waitpid and signals.
TEST(BadData, NeedsPosixProcessControl) {
    GTEST_SKIP() << "the bad-data runs fork, signal and reap intro-capture (POSIX only); the "
                    "extraction's safety rules are checked on Windows by archive_DataArchiveTest";
}
#else
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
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

// One or two frames of every scene: the city flight (heights, camera path, facades), metaballs,
// tunnel, cube lattice, wave landscape, corridor, greetings and credits (the pictures of base/).
constexpr double SCENE_FRAMES[] = {8.0, 30.0, 44.0, 55.0, 68.0, 80.0, 95.0, 115.0, 135.0, 150.0};
constexpr int RUN_TIMEOUT_SECONDS = 300;

Bytes ReadBytes(const fs::path& path) {
    std::ifstream file(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

void WriteBytes(const fs::path& path, const Bytes& bytes) {
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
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
};

// Starts the program in the sandbox's working directory with its home and temporary directory;
// standard output and error go to logName in the sandbox's out folder.
ProgramRun StartProgram(const Sandbox& sandbox, const std::vector<std::string>& arguments,
                        const std::string& logName) {
    std::vector<std::string> environment;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        std::string variable = *entry;
        std::string name = variable.substr(0, variable.find('='));
        if (name != "TMPDIR" && name != "HOME" && name != "XDG_CACHE_HOME") {
            environment.push_back(variable);
        }
    }
    environment.push_back("TMPDIR=" + sandbox.temporary.string());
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

// Waits for the run; its exit status, or -1 when it was killed or did not end in time.
int WaitForRun(ProgramRun& run, int timeoutSeconds = RUN_TIMEOUT_SECONDS) {
    if (run.pid <= 0) {
        return -1;
    }
    int status = 0;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeoutSeconds);
    while (waitpid(run.pid, &status, WNOHANG) != run.pid) {
        if (std::chrono::steady_clock::now() > deadline) {
            kill(run.pid, SIGKILL);
            waitpid(run.pid, &status, 0);
            run.pid = -1;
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
    int exitCode = -1;
    std::string log;
    std::vector<Bytes> frames; ///< the PNG files of SCENE_FRAMES, empty where none was written
};

// Runs the scene frames in the sandbox and checks what every run must do whatever its data: end
// normally with no sanitizer report, leave the working directory as it found it (mirn.dat
// untouched), its home untouched, and no private directory behind.
CaptureResult CaptureScenes(const Sandbox& sandbox, const std::string& tag) {
    std::vector<std::string> arguments;
    std::vector<fs::path> framePaths;
    for (double seconds : SCENE_FRAMES) {
        fs::path frame = sandbox.out / (tag + "-" + std::to_string(int(seconds)) + ".png");
        arguments.insert(arguments.end(), {"--at", std::to_string(seconds), "--out", frame});
        framePaths.push_back(frame);
    }
    std::vector<std::string> workBefore = TreeOf(sandbox.work);
    Bytes dataBefore = ReadBytes(sandbox.work / "mirn.dat");

    ProgramRun run = StartProgram(sandbox, arguments, tag + ".log");
    RunGuard guard{run};
    CaptureResult result;
    result.exitCode = WaitForRun(run);
    result.log = LogOf(run);
    for (const fs::path& frame : framePaths) {
        result.frames.push_back(fs::exists(frame) ? ReadBytes(frame) : Bytes());
    }

    EXPECT_EQ(result.exitCode, 0) << result.log;
    for (const char* report : {"AddressSanitizer", "LeakSanitizer", "runtime error"}) {
        EXPECT_EQ(result.log.find(report), std::string::npos) << result.log;
    }
    for (size_t i = 0; i < framePaths.size(); ++i) {
        EXPECT_FALSE(result.frames[i].empty()) << "no frame at " << SCENE_FRAMES[i] << " s";
    }
    EXPECT_EQ(TreeOf(sandbox.work), workBefore);
    EXPECT_EQ(ReadBytes(sandbox.work / "mirn.dat"), dataBefore);
    EXPECT_EQ(TreeOf(sandbox.home), std::vector<std::string>());
    EXPECT_EQ(TreeOf(sandbox.temporary), std::vector<std::string>());
    EXPECT_EQ(NamesIn(sandbox.root),
              (std::vector<std::string>{"bin", "home", "out", "tmp", "work"}));
    return result;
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

const BadDataCase BAD_DATA_CASES[] = {
    {"Missing", Usable::Nothing, [] { return std::nullopt; }},
    {"Empty", Usable::Nothing, [] { return Bytes(); }},
    {"CutInsideTheMarker", Usable::Nothing, [] { return CutAt(GoodDataFile(), 5); }},
    {"CutAfterTheMarker", Usable::Nothing, [] { return CutAt(GoodDataFile(), 7); }},
    {"CutInsideTheMainHeader", Usable::Nothing, [] { return CutAt(GoodDataFile(), 15); }},
    {"CutInsideTheFirstHeaders", Usable::Nothing, [] { return CutAt(GoodDataFile(), 60); }},
    {"CutInTheMiddle", Usable::Some,
     [] { return CutAt(GoodDataFile(), GoodDataFile().size() / 2); }},
    {"CutBeforeTheLastByte", Usable::Some,
     [] { return CutAt(GoodDataFile(), GoodDataFile().size() - 1); }},
    {"FlippedInTheMainHeader", Usable::Some, [] { return FlipBits(GoodDataFile(), 10, 0, 0x80); }},
    {"FlippedInTheFirstHeaders", Usable::Some,
     [] { return FlipBits(GoodDataFile(), 40, 0, 0x10); }},
    {"FlippedInTheMiddle", Usable::Some,
     [] { return FlipBits(GoodDataFile(), GoodDataFile().size() / 2, 0, 0x01); }},
    {"FlippedEvery4096Bytes", Usable::Some,
     [] { return FlipBits(GoodDataFile(), 100, 4096, 0x04); }},
    {"OtherPassphrase", Usable::Nothing, [] { return MediaArchive("not-" + PASSPHRASE); }},
    {"NoPassphrase", Usable::Everything, [] { return MediaArchive(""); }},
    {"OtherByteOffset", Usable::Nothing, [] { return Shifted(GoodDataFile(), 1); }},
    {"DirectoriesWhereFilesBelong", Usable::Nothing, [] { return DirectoriesForFiles(); }},
    {"PlainArchiveWithoutOffset", Usable::Nothing,
     [] { return Shifted(GoodDataFile(), -int(BYTE_OFFSET)); }},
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
        WriteBytes(sandbox.work / "mirn.dat", *data);
    }
    CaptureResult bad = CaptureScenes(sandbox, "bad");
    if (row.usable == Usable::Some || HasFailure()) {
        return;
    }
    // The reference run in the same sandbox, on the build's data file or on none.
    fs::remove(sandbox.work / "mirn.dat");
    if (row.usable == Usable::Everything) {
        fs::copy_file(GOOD_DATA_FILE, sandbox.work / "mirn.dat");
    }
    CaptureResult reference = CaptureScenes(sandbox, "reference");
    for (size_t i = 0; i < bad.frames.size(); ++i) {
        EXPECT_TRUE(bad.frames[i] == reference.frames[i])
            << "the frame at " << SCENE_FRAMES[i] << " s differs from the run "
            << (row.usable == Usable::Nothing ? "without data" : "on the build's data file");
    }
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
    Sandbox sandbox("good-and-none");
    CaptureResult none = CaptureScenes(sandbox, "none");
    fs::copy_file(GOOD_DATA_FILE, sandbox.work / "mirn.dat");
    CaptureResult good = CaptureScenes(sandbox, "good");
    size_t differing = 0;
    for (size_t i = 0; i < good.frames.size(); ++i) {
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
    fs::copy_file(GOOD_DATA_FILE, sandbox.work / "mirn.dat", fs::copy_options::overwrite_existing);
    CaptureResult good = CaptureScenes(sandbox, "good");
    for (size_t i = 0; i < good.frames.size(); ++i) {
        EXPECT_TRUE(unsafe.frames[i] == good.frames[i])
            << "the frame at " << SCENE_FRAMES[i] << " s differs from the build's data file's";
    }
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

// Starts a run over the whole timeline and waits until it draws its frames (the data file is
// extracted then); the run's pid stays in run.
bool StartLongRun(const Sandbox& sandbox, ProgramRun& run) {
    fs::path sequence = sandbox.out / "sequence";
    run = StartProgram(sandbox, {"--fps", "10", "--from", "0", "--to", "160", "--out", sequence},
                       "long.log");
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (std::chrono::steady_clock::now() < deadline) {
        if (NamesIn(sequence).size() >= 3) {
            return true;
        }
        if (waitpid(run.pid, nullptr, WNOHANG) == run.pid) {
            run.pid = -1;
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
}

// A run killed in the middle of its timeline leaves its private directory behind. A run made
// while it is still alive keeps it; the next run after its death removes it, and draws the same
// frames as a run that never met one.
TEST(BadData, KilledRunsDirectoryIsRemovedByTheNextRunButNeverWhileItLives) {
    if (!fs::exists(CAPTURE_PROGRAM) || !fs::exists(GOOD_DATA_FILE)) {
        GTEST_SKIP() << "intro-capture or the build's mirn.dat is missing";
    }
    Sandbox sandbox("killed");
    fs::copy_file(GOOD_DATA_FILE, sandbox.work / "mirn.dat");
    ProgramRun longRun;
    RunGuard guard{longRun};
    ASSERT_TRUE(StartLongRun(sandbox, longRun)) << LogOf(longRun);
    std::vector<std::string> live = RunDirectories(sandbox);
    ASSERT_EQ(live.size(), 1u);
    EXPECT_EQ(live[0].rfind("mirn-" + std::to_string(longRun.pid) + "-", 0), 0u) << live[0];
    fs::path liveDirectory = sandbox.temporary / live[0];
    std::vector<std::string> liveTree = TreeOf(liveDirectory);
    EXPECT_NE(std::find(liveTree.begin(), liveTree.end(), "base/hlm.dat"), liveTree.end());

    // A second run while the first lives: both work, and the first one's files stay whole.
    fs::path liveHeights = liveDirectory / "base" / "hlm.dat";
    Bytes heights = ReadBytes(liveHeights);
    std::vector<std::string> arguments;
    for (double seconds : SCENE_FRAMES) {
        arguments.insert(arguments.end(),
                         {"--at", std::to_string(seconds), "--out",
                          (sandbox.out / ("beside-" + std::to_string(int(seconds)) + ".png"))});
    }
    ProgramRun beside = StartProgram(sandbox, arguments, "beside.log");
    EXPECT_EQ(WaitForRun(beside), 0) << LogOf(beside);
    EXPECT_EQ(kill(longRun.pid, 0), 0) << "the long run ended early";
    EXPECT_EQ(RunDirectories(sandbox), live);
    EXPECT_EQ(TreeOf(liveDirectory), liveTree);
    EXPECT_EQ(ReadBytes(liveHeights), heights);

    ASSERT_EQ(kill(longRun.pid, SIGKILL), 0);
    EXPECT_EQ(WaitForRun(longRun), -1);
    EXPECT_EQ(RunDirectories(sandbox), live) << "the killed run cleaned up after all";

    fs::remove_all(sandbox.out / "sequence");
    CaptureResult next = CaptureScenes(sandbox, "next");
    EXPECT_EQ(RunDirectories(sandbox), std::vector<std::string>());
    for (size_t i = 0; i < next.frames.size(); ++i) {
        fs::path besideFrame =
            sandbox.out / ("beside-" + std::to_string(int(SCENE_FRAMES[i])) + ".png");
        EXPECT_TRUE(next.frames[i] == ReadBytes(besideFrame))
            << "the frame at " << SCENE_FRAMES[i] << " s differs after the killed run";
    }
}

} // namespace
#endif
