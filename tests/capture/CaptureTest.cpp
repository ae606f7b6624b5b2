// intro-capture end to end: its arguments, and the pixels of the frames it writes. The frames
// are the real program's (real scenes and assets), so the tests check what the frame itself
// guarantees whatever a scene draws: the letterbox bars, the flashes at a scene change, the white
// end, the loading frame and the sequence numbering. Also the programs' behaviour without any
// display, and intro-capture-dev under a virtual X server (its GLUT needs one).
#include "support/ChildProgram.h"
#include "support/GlTestContext.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

using childprogram::RunResult;

// Runs program with arguments (no shell), with the environment changed by the "NAME=value"
// settings in set and without the names in unset.
// A program still running after timeoutSeconds is killed and counts as failed (-1).
RunResult RunProgram(const std::vector<std::string>& argv, const std::vector<std::string>& set = {},
                     const std::vector<std::string>& unset = {}, int timeoutSeconds = 120) {
    // One log per run: CTest runs the cases of this program in parallel processes.
    static int runNumber = 0;
    std::string logName =
        "capture-run-" + std::to_string(getpid()) + "-" + std::to_string(++runNumber) + ".log";
    childprogram::Child child = childprogram::StartProgram(
        argv, childprogram::ChildEnvironment(set, unset), TestFramePath(logName.c_str()));
    return childprogram::FinishProgram(child, timeoutSeconds);
}

std::string ProgramPath(const char* name) {
    return std::string(MIRN_BINARY_DIR) + "/" + name;
}

std::string FramePath(const std::string& name) {
    return TestFramePath(("capture-" + name).c_str());
}

struct Frame {
    std::vector<uint8_t> rgb;
    int width = 0;
    int height = 0;
};

Frame LoadFrame(const std::string& path) {
    Frame frame;
    if (!ReadRgbPng(path.c_str(), frame.rgb, frame.width, frame.height)) {
        frame.rgb.clear();
    }
    return frame;
}

// The darkest channel and the brightest channel over the rows between the bars.
void InsideRange(const Frame& frame, int barRows, int& darkest, int& brightest) {
    darkest = 255;
    brightest = 0;
    for (int y = barRows; y < 600 - barRows; ++y) {
        for (int x = 0; x < 800; ++x) {
            Rgb pixel = PixelAt(frame.rgb, x, y);
            darkest = std::min({darkest, int{pixel.r}, int{pixel.g}, int{pixel.b}});
            brightest = std::max({brightest, int{pixel.r}, int{pixel.g}, int{pixel.b}});
        }
    }
}

bool BarsAreBlack(const Frame& frame, int barRows, std::string& where) {
    for (int y = 0; y < barRows; ++y) {
        for (int x = 0; x < 800; ++x) {
            for (int row : {y, 599 - y}) {
                Rgb pixel = PixelAt(frame.rgb, x, row);
                if (pixel.r != 0 || pixel.g != 0 || pixel.b != 0) {
                    where = std::to_string(x) + "," + std::to_string(row);
                    return false;
                }
            }
        }
    }
    return true;
}

constexpr int BAR_ROWS = 59; // 1.2 of the 1.49 half-height at distance 3.6, of 300 rows

class CaptureTest : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!fs::exists(ProgramPath("intro-capture"))) {
            GTEST_SKIP() << "intro-capture is not built";
        }
    }
};

} // namespace

TEST_F(CaptureTest, HelpSaysHowAndWrongArgumentsFailClearly) {
    RunResult help = RunProgram({ProgramPath("intro-capture"), "--help"});
    EXPECT_EQ(help.exitCode, 0);
    for (const char* word : {"--at", "--out", "--fps", "--from", "--to", "--loading", "frame-"}) {
        EXPECT_NE(help.output.find(word), std::string::npos) << word;
    }
    struct Case {
        std::vector<std::string> arguments;
        const char* says;
    };
    const Case cases[] = {
        {{}, "nothing to capture"},
        {{"--bogus"}, "unknown option"},
        {{"--at"}, "needs a value"},
        {{"--at", "ten", "--out", "x.png"}, "needs a number"},
        {{"--at", "5"}, "no --out"},
        {{"--at", "170", "--out", "x.png"}, "between 0 and 160"},
        {{"--out", "x.png"}, "--out needs"},
        {{"--fps", "10", "--from", "5", "--out", "d"}, "needs --fps, --from and --to"},
        {{"--fps", "10", "--from", "5", "--to", "1", "--out", "d"}, "--from <= --to"},
        {{"--fps", "0", "--from", "1", "--to", "2", "--out", "d"}, "--fps must"},
    };
    for (const Case& c : cases) {
        std::vector<std::string> argv = {ProgramPath("intro-capture")};
        argv.insert(argv.end(), c.arguments.begin(), c.arguments.end());
        RunResult run = RunProgram(argv);
        EXPECT_EQ(run.exitCode, 2) << run.output;
        EXPECT_NE(run.output.find(c.says), std::string::npos) << run.output;
    }
}

TEST_F(CaptureTest, FramesShowBarsFlashesAndTheWhiteEnd) {
    // Times of the first scene change: the city brightens over 48.8 .. 49.0 (half at 48.9), the
    // metaballs start white at 49.0 and fade back by 49.2; 159.5 is past the last row's end.
    struct Case {
        const char* at;
        int darkestAtLeast; // the flash lifts every channel by its strength
        bool allWhite;
        bool hasDark; // no flash: the night scenes hold dark pixels
    };
    const Case cases[] = {
        {"48.7", 0, false, true},    {"48.9", 122, false, false}, {"49.0", 255, true, false},
        {"49.1", 122, false, false}, {"49.3", 0, false, true},    {"62.0", 255, true, false},
        {"159.5", 255, true, false},
    };
    std::vector<std::string> argv = {ProgramPath("intro-capture"), "--loading",
                                     FramePath("loading.png")};
    for (const Case& c : cases) {
        argv.insert(argv.end(), {"--at", c.at, "--out", FramePath(std::string(c.at) + ".png")});
    }
    RunResult run = RunProgram(argv);
    ASSERT_EQ(run.exitCode, 0) << run.output;

    for (const Case& c : cases) {
        Frame frame = LoadFrame(FramePath(std::string(c.at) + ".png"));
        ASSERT_EQ(frame.width, 800) << c.at;
        ASSERT_EQ(frame.height, 600) << c.at;
        std::string where;
        EXPECT_TRUE(BarsAreBlack(frame, BAR_ROWS, where)) << c.at << ": bar pixel at " << where;
        int darkest = 0;
        int brightest = 0;
        InsideRange(frame, BAR_ROWS, darkest, brightest);
        // The rows just inside the bars belong to the picture: not black across the width.
        int litInsideTop = 0;
        for (int x = 0; x < 800; ++x) {
            Rgb pixel = PixelAt(frame.rgb, x, BAR_ROWS + 1);
            litInsideTop += (pixel.r | pixel.g | pixel.b) != 0 ? 1 : 0;
        }
        EXPECT_GT(litInsideTop, 0) << c.at;
        EXPECT_GE(darkest, c.darkestAtLeast) << c.at;
        if (c.allWhite) {
            EXPECT_EQ(darkest, 255) << c.at;
        }
        if (c.hasDark) {
            EXPECT_LT(darkest, 60) << c.at;
        }
    }

    // The loading frame: black, with white text about the middle.
    Frame loading = LoadFrame(FramePath("loading.png"));
    ASSERT_EQ(loading.width, 800);
    int white = 0;
    int whiteOutsideMiddle = 0;
    for (int y = 0; y < 600; ++y) {
        for (int x = 0; x < 800; ++x) {
            Rgb pixel = PixelAt(loading.rgb, x, y);
            bool isWhite = pixel.r > 200 && pixel.g > 200 && pixel.b > 200;
            white += isWhite ? 1 : 0;
            whiteOutsideMiddle += (isWhite && (y < 200 || y > 400)) ? 1 : 0;
        }
    }
    EXPECT_GT(white, 2000);
    EXPECT_EQ(whiteOutsideMiddle, 0);
}

TEST_F(CaptureTest, SequenceWritesNumberedFramesFromAToB) {
    fs::path folder = FramePath("sequence");
    std::error_code ignored;
    fs::remove_all(folder, ignored);
    RunResult run = RunProgram({ProgramPath("intro-capture"), "--fps", "10", "--from", "100",
                                "--to", "100.3", "--out", folder.string()});
    ASSERT_EQ(run.exitCode, 0) << run.output;
    std::vector<std::string> names;
    for (const fs::directory_entry& entry : fs::directory_iterator(folder)) {
        names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"frame-000000.png", "frame-000001.png",
                                               "frame-000002.png", "frame-000003.png"}));
    for (const std::string& name : names) {
        Frame frame = LoadFrame((folder / name).string());
        EXPECT_EQ(frame.width, 800) << name;
        std::string where;
        EXPECT_TRUE(BarsAreBlack(frame, BAR_ROWS, where)) << name << " at " << where;
    }
    // The landscape moves: consecutive frames differ.
    EXPECT_NE(LoadFrame((folder / names[0]).string()).rgb,
              LoadFrame((folder / names[3]).string()).rgb);
}

TEST_F(CaptureTest, UnwritableOutputFailsWithTheReason) {
    RunResult run = RunProgram(
        {ProgramPath("intro-capture"), "--at", "10", "--out", "/nonexistent-folder/f.png"});
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_NE(run.output.find("cannot write /nonexistent-folder/f.png"), std::string::npos)
        << run.output;
}

TEST_F(CaptureTest, NoDisplayEndsTheProgramWithOneLineAndCodeZero) {
    // No X server, no Wayland, no driver named: the program says why on one line and exits 0.
    if (!fs::exists(ProgramPath("intro-final"))) {
        GTEST_SKIP() << "intro-final is not built";
    }
    RunResult run = RunProgram({ProgramPath("intro-final")}, {"XDG_RUNTIME_DIR=/nonexistent"},
                               {"DISPLAY", "WAYLAND_DISPLAY", "SDL_VIDEODRIVER"}, 30);
    EXPECT_EQ(run.exitCode, 0) << run.output;
    std::string firstLine = run.output.substr(0, run.output.find('\n'));
    EXPECT_NE(firstLine.find("mirn: no display available"), std::string::npos) << run.output;
    EXPECT_FALSE(fs::exists("mirn.tmp"));
}

TEST_F(CaptureTest, DevCaptureNeedsAnXDisplayAndDrawsUnderXvfb) {
    if (!fs::exists(ProgramPath("intro-capture-dev"))) {
        GTEST_SKIP() << "intro-capture-dev is not built";
    }
    RunResult bare = RunProgram(
        {ProgramPath("intro-capture-dev"), "--at", "70", "--out", FramePath("dev-bare.png")}, {},
        {"DISPLAY"});
    EXPECT_EQ(bare.exitCode, 1) << bare.output;
    EXPECT_NE(bare.output.find("no X display"), std::string::npos) << bare.output;

    if (RunProgram({"xvfb-run", "--help"}).exitCode == -1) {
        GTEST_SKIP() << "xvfb-run is not installed";
    }
    // The tunnel (62 .. 74) draws with fog coordinates in this build; the city at 30 with its
    // GLUT craft.
    RunResult run =
        RunProgram({"xvfb-run", "-a", ProgramPath("intro-capture-dev"), "--at", "30", "--out",
                    FramePath("dev-30.png"), "--at", "70", "--out", FramePath("dev-70.png")});
    ASSERT_EQ(run.exitCode, 0) << run.output;
    for (const char* name : {"dev-30.png", "dev-70.png"}) {
        Frame frame = LoadFrame(FramePath(name));
        ASSERT_EQ(frame.width, 800) << name;
        std::string where;
        EXPECT_TRUE(BarsAreBlack(frame, BAR_ROWS, where)) << name << " at " << where;
        int darkest = 0;
        int brightest = 0;
        InsideRange(frame, BAR_ROWS, darkest, brightest);
        EXPECT_GT(brightest, 40) << name; // a picture, not an empty frame
    }
}

TEST_F(CaptureTest, FinalProgramRunsOnAnXDisplayAndShutsDownOnAQuit) {
    // The real program on a virtual X server wider than 4 : 3: start-up, the six-second loading
    // screen, the timeline; then the system's quit request (SIGTERM becomes a quit event) ends
    // the main loop and the full shutdown runs, exit code 0.
    if (!fs::exists(ProgramPath("intro-final"))) {
        GTEST_SKIP() << "intro-final is not built";
    }
    if (RunProgram({"xvfb-run", "--help"}).exitCode == -1) {
        GTEST_SKIP() << "xvfb-run is not installed";
    }
    // The program's path reaches the script as $0, so no quoting is involved.
    const char* script = "\"$0\" & pid=$!; sleep 9; kill -TERM $pid; wait $pid; echo \"exit=$?\"";
    RunResult run = RunProgram({"xvfb-run", "-a", "-s", "-screen 0 1280x720x24", "sh", "-c", script,
                                ProgramPath("intro-final")},
                               {}, {}, 60);
    EXPECT_EQ(run.exitCode, 0) << run.output;
    EXPECT_NE(run.output.find("exit=0"), std::string::npos) << run.output;
    // The only line the program may print is why it is silent (a machine without sound).
    std::istringstream lines(run.output);
    for (std::string line; std::getline(lines, line);) {
        if (line.rfind("mirn: ", 0) == 0) {
            EXPECT_EQ(line.rfind("mirn: no sound: ", 0), 0u) << run.output;
        }
    }
}
