// intro-capture end to end: its arguments, and the pixels of the frames it writes. The frames
// are the real program's (real scenes and assets), so the tests check what the frame itself
// guarantees whatever a scene draws: the letterbox bars, the flashes at a scene change, the white
// end, the loading frame and the sequence numbering. Also the programs' behaviour without any
// display, and intro-capture-dev under a virtual X server (its GLUT needs one).
#include "support/ChildProgram.h"
#include "support/GlTestContext.h"
#include "support/Shell.h"

#include <gtest/gtest.h>

#ifdef _WIN32
#include <windows.h>

#include <shellapi.h>
#else
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <chrono>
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
// A program still running after its time limit is killed and counts as failed (-1).
RunResult RunProgram(const std::vector<std::string>& argv, const std::vector<std::string>& set = {},
                     const std::vector<std::string>& unset = {}) {
    // One log per run: CTest runs the cases of this program in parallel processes.
    static int runNumber = 0;
    std::string logName =
        "capture-run-" + std::to_string(getpid()) + "-" + std::to_string(++runNumber) + ".log";
    childprogram::Child child = childprogram::StartProgram(
        argv, childprogram::ChildEnvironment(set, unset), TestFramePath(logName.c_str()));
    return childprogram::FinishProgram(child, childprogram::PROGRAM_TIME_LIMIT_SECONDS);
}

std::string ProgramPath(const char* name) {
    return ProgramFile(std::string(MIRN_BINARY_DIR) + "/" + name);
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
        {{"--at", "5", "--out", "x.png", "--jobs", "2"}, "--jobs goes with an export"},
        {{"--quiet", "--fps", "10", "--from", "1", "--to", "2", "--out", "d"},
         "--quiet goes with an export"},
    };
    for (const Case& c : cases) {
        std::vector<std::string> argv = {ProgramPath("intro-capture")};
        argv.insert(argv.end(), c.arguments.begin(), c.arguments.end());
        RunResult run = RunProgram(argv);
        EXPECT_EQ(run.exitCode, 2) << run.output;
        EXPECT_NE(run.output.find(c.says), std::string::npos) << run.output;
    }
}

// The mean colour of the picture's pixels in [x0, x1) x [y0, y1), channel by channel.
struct MeanColour {
    double r = 0, g = 0, b = 0;
};
MeanColour MeanOf(const Frame& frame, int x0, int y0, int x1, int y1) {
    MeanColour mean;
    double count = 0;
    for (int y = y0; y < y1; ++y) {
        for (int x = x0; x < x1; ++x) {
            Rgb pixel = PixelAt(frame.rgb, x, y);
            mean.r += pixel.r;
            mean.g += pixel.g;
            mean.b += pixel.b;
            ++count;
        }
    }
    mean.r /= count;
    mean.g /= count;
    mean.b /= count;
    return mean;
}

// How many pixels between the bars satisfy the test.
template <typename Test> int CountPixels(const Frame& frame, Test test) {
    int count = 0;
    for (int y = BAR_ROWS; y < 600 - BAR_ROWS; ++y) {
        for (int x = 0; x < 800; ++x) {
            count += test(PixelAt(frame.rgb, x, y)) ? 1 : 0;
        }
    }
    return count;
}

TEST_F(CaptureTest, SceneFramesShowTheirScenes) {
    // What each scene shows whatever the random draws land on (the facades, noise and grain):
    // the colours that make it. The
    // frames are kept under test-frames/ for looking at. They come from one sequence from the
    // start, a frame every five seconds, which draws no second before its frames as stills do
    // (what a scene shows does not depend on it).
    const fs::path folder = FramePath("scenes");
    std::error_code ignored;
    fs::remove_all(folder, ignored);
    RunResult run = RunProgram({ProgramPath("intro-capture"), "--fps", "0.2", "--from", "0", "--to",
                                "150", "--out", folder.string()});
    ASSERT_EQ(run.exitCode, 0) << run.output;
    auto frameAt = [&](int seconds) {
        char name[32];
        std::snprintf(name, sizeof name, "frame-%06d.png", seconds / 5);
        return LoadFrame((folder / name).string());
    };
    const int top = BAR_ROWS;
    const int bottom = 600 - BAR_ROWS;

    // 20 s, the city flight: a night city of warm lights, and the orange title "SILENT BEACON"
    // flying through the middle.
    Frame city = frameAt(20);
    ASSERT_EQ(city.width, 800);
    MeanColour night = MeanOf(city, 0, top, 800, bottom);
    EXPECT_LT(night.r + night.g + night.b, 3 * 90) << "a night picture";
    EXPECT_GT(night.r, night.b) << "warm lights";
    int title =
        CountPixels(city, [](Rgb p) { return p.r > 150 && p.g < p.r * 0.6 && p.b < p.r * 0.4; });
    EXPECT_GT(title, 1500) << "the orange title";

    // 55 s, the metaball blob: a glowing, nearly white blob in the middle over a violet sky.
    Frame blob = frameAt(55);
    ASSERT_EQ(blob.width, 800);
    MeanColour sky = MeanOf(blob, 0, top, 800, bottom);
    EXPECT_GT(sky.b, sky.g + 10) << "violet, not grey";
    EXPECT_GT(sky.r, sky.g) << "violet, not blue";
    MeanColour core = MeanOf(blob, 360, 250, 480, 400);
    EXPECT_GT(core.r + core.g + core.b, 3 * 170) << "the blob glows";
    EXPECT_GT(core.b, sky.b + 80);

    // 100 s, the wave landscape: blue hills filling the lower part under a dark sky.
    Frame land = frameAt(100);
    ASSERT_EQ(land.width, 800);
    MeanColour hills = MeanOf(land, 0, 380, 800, bottom);
    EXPECT_GT(hills.b, hills.r * 1.4) << "blue hills";
    EXPECT_GT(hills.b, hills.g);
    EXPECT_GT(hills.b, 60.0);
    MeanColour upperRight = MeanOf(land, 600, top, 800, 140);
    EXPECT_LT(upperRight.r + upperRight.g + upperRight.b, hills.r + hills.g + hills.b)
        << "the sky is darker than the land";

    // 150 s, the credits over bump light: the lit tiles are yellow on the left, red on the right.
    Frame credits = frameAt(150);
    ASSERT_EQ(credits.width, 800);
    MeanColour left = MeanOf(credits, 100, 200, 300, 450);
    MeanColour right = MeanOf(credits, 500, 200, 700, 450);
    EXPECT_GT(left.g, left.b * 1.5) << "yellow light on the left";
    EXPECT_GT(left.r, left.b * 1.5);
    EXPECT_GT(right.r, right.g * 1.4) << "red light on the right";
    EXPECT_GT(right.r, right.b * 1.4);
    // The tiles: light and dark alternate along a row, many times across the picture.
    MeanColour row = MeanOf(credits, 0, 300, 800, 301);
    const double threshold = row.r + row.g + row.b;
    int changes = 0;
    bool wasLit = false;
    for (int x = 0; x < 800; ++x) {
        Rgb pixel = PixelAt(credits.rgb, x, 300);
        bool lit = pixel.r + pixel.g + pixel.b > threshold;
        changes += lit != wasLit ? 1 : 0;
        wasLit = lit;
    }
    EXPECT_GT(changes, 20) << "a grid of tiles: at least ten light and dark pairs";
}

TEST_F(CaptureTest, FramesShowBarsFlashesAndTheWhiteEnd) {
    // Times of the first scene change: the city brightens over 48.8 .. 49.0 (half at 48.9), the
    // metaballs start white at 49.0 and fade back by 49.2; 159.5 is past the last row's end. The
    // bars, the flash and the white end are what the frame at that time shows whatever came
    // before, so the frames at 48.7, 62 and 159.5 are each drawn right after the first frame
    // (a sequence from the start with that one step), not after the second before them as a
    // still is; the others are stills after 48.7.
    struct Case {
        const char* at;
        bool afterTheStart;
        int darkestAtLeast; // the flash lifts every channel by its strength
        bool allWhite;
        bool hasDark; // no flash: the night scenes hold dark pixels
    };
    const Case cases[] = {
        {"48.7", true, 0, false, true},    {"48.9", false, 122, false, false},
        {"49.0", false, 255, true, false}, {"49.1", false, 122, false, false},
        {"49.3", false, 0, false, true},   {"62.0", true, 255, true, false},
        {"159.5", true, 255, true, false},
    };
    std::vector<std::string> argv = {ProgramPath("intro-capture"), "--loading",
                                     FramePath("loading.png")};
    auto framePath = [](const Case& c) {
        const std::string path = FramePath(std::string(c.at) + (c.afterTheStart ? "" : ".png"));
        return c.afterTheStart ? path + "/frame-000001.png" : path;
    };
    for (const Case& c : cases) {
        if (c.afterTheStart) {
            const double seconds = std::atof(c.at);
            char fps[40];
            std::snprintf(fps, sizeof fps, "%.17g", 1.0 / seconds);
            argv.insert(argv.end(),
                        {"--fps", fps, "--from", "0", "--to", c.at, "--out", FramePath(c.at)});
        } else {
            argv.insert(argv.end(), {"--at", c.at, "--out", framePath(c)});
        }
    }
    RunResult run = RunProgram(argv);
    ASSERT_EQ(run.exitCode, 0) << run.output;

    for (const Case& c : cases) {
        Frame frame = LoadFrame(framePath(c));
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
    // From the start of the timeline: no second before the first frame to draw.
    RunResult run = RunProgram({ProgramPath("intro-capture"), "--fps", "10", "--from", "0", "--to",
                                "0.3", "--out", folder.string()});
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
    // The flight moves: consecutive frames differ.
    EXPECT_NE(LoadFrame((folder / names[0]).string()).rgb,
              LoadFrame((folder / names[3]).string()).rgb);
    EXPECT_EQ(run.output.find("from before"), std::string::npos) << run.output;

    // A shorter sequence into the same folder writes over its own numbers and says which
    // frames of the earlier one stay.
    RunResult again = RunProgram({ProgramPath("intro-capture"), "--fps", "10", "--from", "0",
                                  "--to", "0.1", "--out", folder.string()});
    ASSERT_EQ(again.exitCode, 0) << again.output;
    EXPECT_NE(again.output.find(folder.string() +
                                " holds 2 frames from before, numbered from 000002 on, which "
                                "stay beside the 2 new ones"),
              std::string::npos)
        << again.output;
    EXPECT_TRUE(fs::exists(folder / "frame-000003.png"));
}

// A still shows what a run at 60 frames/s shows at its time, whatever was captured before it:
// after a still of the city's title trail, the corridor at 115 s is the same frame as when it is
// the only still, and as the frame at 115 s of an export that starts at 114 s (the grain too,
// since each run start takes the random numbers of a run from 0). The same holds for a frame
// that takes only the landscape's projection, drawn after that frame alone: the credits at
// 140.02 s, off the 60 frames/s grid, whose second before begins in the greetings (twice the
// grain), as a still and as the frame at 140.02 s of an export from 139.52 s.
TEST_F(CaptureTest, StillsEqualTheFramesOfARun) {
    const std::string afterCity = FramePath("run-after-city-115.png");
    const std::string alone = FramePath("run-alone-115.png");
    const fs::path exported = FramePath("run-export-114");
    const std::string credits = FramePath("run-alone-140.02.png");
    const fs::path creditsExported = FramePath("run-export-139.52");
    std::error_code ignored;
    fs::remove_all(exported, ignored);
    fs::remove_all(creditsExported, ignored);
    const std::string program = ProgramPath("intro-capture");
    std::vector<childprogram::Child> runs;
    const std::vector<std::vector<std::string>> commands = {
        {program, "--at", "20", "--out", FramePath("run-city-20.png"), "--at", "115", "--out",
         afterCity},
        {program, "--at", "115", "--out", alone},
        {program, "--frames", exported.string(), "--fps", "60", "--from", "114", "--to", "115.05",
         "--quiet"},
        {program, "--at", "140.02", "--out", credits},
        {program, "--frames", creditsExported.string(), "--fps", "60", "--from", "139.52", "--to",
         "140.03", "--quiet"},
    };
    for (size_t i = 0; i < commands.size(); ++i) {
        runs.push_back(
            childprogram::StartProgram(commands[i], childprogram::ChildEnvironment({}, {}),
                                       TestFramePath(("capture-run-" + std::to_string(getpid()) +
                                                      "-still-" + std::to_string(i) + ".log")
                                                         .c_str())));
    }
    for (childprogram::Child& run : runs) {
        RunResult result =
            childprogram::FinishProgram(run, childprogram::PROGRAM_TIME_LIMIT_SECONDS);
        ASSERT_EQ(result.exitCode, 0) << result.output;
    }
    const Frame reference = LoadFrame(alone);
    ASSERT_EQ(reference.width, 800);
    int darkest = 0;
    int brightest = 0;
    InsideRange(reference, BAR_ROWS, darkest, brightest);
    EXPECT_GT(brightest, 100) << "the corridor frame is nearly black";
    EXPECT_TRUE(LoadFrame(afterCity).rgb == reference.rgb)
        << "the still at 115 s after one at 20 s differs from the still alone";
    EXPECT_TRUE(LoadFrame((exported / "frame-000060.png").string()).rgb == reference.rgb)
        << "the still at 115 s differs from the frame at 115 s of an export from 114 s";
    const Frame creditsStill = LoadFrame(credits);
    ASSERT_EQ(creditsStill.width, 800);
    EXPECT_TRUE(LoadFrame((creditsExported / "frame-000030.png").string()).rgb == creditsStill.rgb)
        << "the still at 140.02 s differs from the frame at 140.02 s of an export from 139.52 s";
}

// A still asked for after a later one shows what a run shows at its time, grain included:
// nothing the later scenes left (their render targets, the credits' texture slot, the random
// numbers drawn since) reaches it. One process draws the stills in time order first, the ones
// each pair compares with, then every pair's later still and its earlier one: from the credits
// back into the city's title trail, whose first frame draws over a render target, and from
// there to the city before it (near the start, where a run start draws only a few frames).
TEST_F(CaptureTest, AStillAfterALaterOneEqualsTheStillInTimeOrder) {
    struct Pair {
        double later;
        double earlier;
    };
    const Pair pairs[] = {{150.0, 16.5}, {16.5, 0.1}};
    auto name = [](const char* kind, double seconds, size_t pair) {
        char text[64];
        std::snprintf(text, sizeof text, "back-%s-%g-%zu.png", kind, seconds, pair);
        return FramePath(text);
    };
    std::vector<double> inOrder;
    for (const Pair& pair : pairs) {
        inOrder.push_back(pair.earlier);
    }
    std::sort(inOrder.begin(), inOrder.end());
    inOrder.erase(std::unique(inOrder.begin(), inOrder.end()), inOrder.end());
    std::vector<std::string> command = {ProgramPath("intro-capture")};
    for (double seconds : inOrder) {
        command.insert(command.end(),
                       {"--at", std::to_string(seconds), "--out", name("alone", seconds, 0)});
    }
    double last = inOrder.back();
    for (size_t i = 0; i < std::size(pairs); ++i) {
        if (pairs[i].later != last) {
            command.insert(command.end(), {"--at", std::to_string(pairs[i].later), "--out",
                                           name("later", pairs[i].later, i)});
        }
        command.insert(command.end(), {"--at", std::to_string(pairs[i].earlier), "--out",
                                       name("earlier", pairs[i].earlier, i)});
        last = pairs[i].earlier;
    }
    RunResult run = RunProgram(command);
    ASSERT_EQ(run.exitCode, 0) << run.output;
    for (size_t i = 0; i < std::size(pairs); ++i) {
        const Frame alone = LoadFrame(name("alone", pairs[i].earlier, 0));
        const Frame after = LoadFrame(name("earlier", pairs[i].earlier, i));
        ASSERT_EQ(alone.width, 800);
        ASSERT_EQ(after.width, 800);
        size_t differing = 0;
        for (size_t at = 0; at < alone.rgb.size(); at += 3) {
            differing += !std::equal(alone.rgb.begin() + long(at), alone.rgb.begin() + long(at) + 3,
                                     after.rgb.begin() + long(at));
        }
        EXPECT_EQ(differing, 0u) << "the still at " << pairs[i].earlier << " s after one at "
                                 << pairs[i].later << " s";
    }
}

// Every still's file is checked before anything is drawn: one that cannot be written fails the
// capture with the system's reason, and the stills before it are not written either.
TEST_F(CaptureTest, AnUnwritableStillFailsBeforeAnythingIsDrawn) {
    const std::string first = FramePath("before-unwritable.png");
    std::error_code ignored;
    fs::remove(first, ignored);
    RunResult run = RunProgram({ProgramPath("intro-capture"), "--at", "0", "--out", first, "--at",
                                "1", "--out", "/nonexistent-folder/f.png"});
    EXPECT_EQ(run.exitCode, 1);
#ifdef _WIN32
    EXPECT_NE(run.output.find("cannot write "), std::string::npos) << run.output;
#else
    EXPECT_NE(run.output.find("cannot write /nonexistent-folder/f.png: No such file or directory"),
              std::string::npos)
        << run.output;
#endif
    EXPECT_FALSE(fs::exists(first)) << "a still was drawn before the check";
}

TEST_F(CaptureTest, UnwritableOutputFailsWithTheReason) {
    RunResult run = RunProgram(
        {ProgramPath("intro-capture"), "--at", "0", "--out", "/nonexistent-folder/f.png"});
    EXPECT_EQ(run.exitCode, 1);
#ifdef _WIN32
    // The path is told as Windows spells it ("Z:\nonexistent-folder\f.png" under wine).
    EXPECT_NE(run.output.find("cannot write "), std::string::npos) << run.output;
    EXPECT_NE(run.output.find("nonexistent-folder\\f.png"), std::string::npos) << run.output;
#else
    EXPECT_NE(run.output.find("cannot write /nonexistent-folder/f.png"), std::string::npos)
        << run.output;
#endif
}

TEST_F(CaptureTest, NoDisplayEndsTheProgramWithOneLineAndCodeZero) {
    // No X server, no Wayland, no driver named: the program says why on one line and exits 0.
#ifdef _WIN32
    GTEST_SKIP() << "a Windows session always has a desktop to open the window on";
#endif
    if (!fs::exists(ProgramPath("intro-final"))) {
        GTEST_SKIP() << "intro-final is not built";
    }
    RunResult run = RunProgram({ProgramPath("intro-final")}, {"XDG_RUNTIME_DIR=/nonexistent"},
                               {"DISPLAY", "WAYLAND_DISPLAY", "SDL_VIDEODRIVER"});
    EXPECT_EQ(run.exitCode, 0) << run.output;
    std::string firstLine = run.output.substr(0, run.output.find('\n'));
    EXPECT_NE(firstLine.find("mirn: no display available"), std::string::npos) << run.output;
    EXPECT_FALSE(fs::exists("mirn.tmp"));
}

TEST_F(CaptureTest, DevCaptureNeedsAnXDisplayAndDrawsUnderXvfb) {
    if (!fs::exists(ProgramPath("intro-capture-dev"))) {
        GTEST_SKIP() << "intro-capture-dev is not built";
    }
    // The city at 35 s and the tunnel at 70, after the first frame (a sequence from the start
    // draws no second before its frames).
    const fs::path folder = FramePath("dev");
    std::error_code ignored;
    fs::remove_all(folder, ignored);
    std::vector<std::string> command = {ProgramPath("intro-capture-dev"),
                                        "--fps",
                                        "0.028571428571428571",
                                        "--from",
                                        "0",
                                        "--to",
                                        "70",
                                        "--out",
                                        folder.string()};
#ifndef _WIN32
    RunResult bare = RunProgram(
        {ProgramPath("intro-capture-dev"), "--at", "0", "--out", FramePath("dev-bare.png")}, {},
        {"DISPLAY"});
    EXPECT_EQ(bare.exitCode, 1) << bare.output;
    EXPECT_NE(bare.output.find("no X display"), std::string::npos) << bare.output;

    if (RunProgram({"xvfb-run", "--help"}).exitCode == -1) {
        GTEST_SKIP() << "xvfb-run is not installed";
    }
    command.insert(command.begin(), {"xvfb-run", "-a"});
#endif
    // The tunnel (62 .. 74) draws with fog coordinates in this build; the city at 35 with its
    // craft (GLUT's solids; on Windows, which has no GLUT, the program's own).
    RunResult run = RunProgram(command);
    ASSERT_EQ(run.exitCode, 0) << run.output;
    for (const char* name : {"frame-000001.png", "frame-000002.png"}) {
        Frame frame = LoadFrame((folder / name).string());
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
#ifdef _WIN32
    GTEST_SKIP() << "an X server and SIGTERM are Linux's: on Windows the program draws on the "
                    "desktop and a close request ends it (FinalProgramRunsOnTheDesktop...)";
#endif
    if (!fs::exists(ProgramPath("intro-final"))) {
        GTEST_SKIP() << "intro-final is not built";
    }
    if (RunProgram({"xvfb-run", "--help"}).exitCode == -1) {
        GTEST_SKIP() << "xvfb-run is not installed";
    }
    // The program's path reaches the script as $0, so no quoting is involved.
    const char* script = "\"$0\" & pid=$!; sleep 9; kill -TERM $pid; wait $pid; echo \"exit=$?\"";
    RunResult run = RunProgram({"xvfb-run", "-a", "-s", "-screen 0 1280x720x24", "sh", "-c", script,
                                ProgramPath("intro-final")});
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

#ifdef _WIN32
namespace {

struct WindowSearch {
    DWORD process;
    HWND found;
};

BOOL CALLBACK FindProcessWindow(HWND window, LPARAM context) {
    auto* search = reinterpret_cast<WindowSearch*>(context);
    DWORD owner = 0;
    GetWindowThreadProcessId(window, &owner);
    char name[16] = "";
    GetClassNameA(window, name, sizeof name);
    if (owner == search->process && std::strcmp(name, "Demo") == 0) {
        search->found = window;
        return FALSE;
    }
    return TRUE;
}

// What the desktop shows: width x height pixels of 4 bytes (blue, green, red, unused), top row
// first; empty when it cannot be read.
std::vector<uint8_t> DesktopPixels(int width, int height) {
    std::vector<uint8_t> pixels(size_t(width) * height * 4);
    HDC screen = GetDC(nullptr);
    HDC memory = CreateCompatibleDC(screen);
    HBITMAP bitmap = CreateCompatibleBitmap(screen, width, height);
    HGDIOBJ before = SelectObject(memory, bitmap);
    bool copied = BitBlt(memory, 0, 0, width, height, screen, 0, 0, SRCCOPY) != FALSE;
    SelectObject(memory, before);
    BITMAPINFO format{};
    format.bmiHeader.biSize = sizeof format.bmiHeader;
    format.bmiHeader.biWidth = width;
    format.bmiHeader.biHeight = -height; // top row first
    format.bmiHeader.biPlanes = 1;
    format.bmiHeader.biBitCount = 32;
    format.bmiHeader.biCompression = BI_RGB;
    copied = copied &&
             GetDIBits(memory, bitmap, 0, height, pixels.data(), &format, DIB_RGB_COLORS) == height;
    DeleteObject(bitmap);
    DeleteDC(memory);
    ReleaseDC(nullptr, screen);
    if (!copied) {
        pixels.clear();
    }
    return pixels;
}

// Where the program shows its 4 : 3 picture on a desktop of the given size.
void FitInDesktop(int desktopWidth, int desktopHeight, int& x, int& y, int& width, int& height) {
    width = desktopWidth;
    height = desktopWidth * 3 / 4;
    if (height > desktopHeight) {
        height = desktopHeight;
        width = desktopHeight * 4 / 3;
    }
    x = (desktopWidth - width) / 2;
    y = (desktopHeight - height) / 2;
}

// The window of class "Demo" that process owns; null when it has none.
HWND ProgramWindow(int process) {
    WindowSearch search{static_cast<DWORD>(process), nullptr};
    EnumWindows(FindProcessWindow, reinterpret_cast<LPARAM>(&search));
    return search.found;
}

// The window of class "Demo" of process once it has one (30 s at most); null without.
HWND WaitForProgramWindow(int process) {
    HWND window = nullptr;
    for (int waited = 0; waited < 600 && window == nullptr; ++waited) {
        window = ProgramWindow(process);
        Sleep(50);
    }
    return window;
}

} // namespace

TEST_F(CaptureTest, CaptureRunsInAFolderNamedInThreeScripts) {
    // A folder whose name holds Latin, Cyrillic and Chinese letters, which no one ANSI code page
    // holds, as the working directory with mirn.dat in it: the data file is found and unpacked
    // from there (its start-up unpacks it), and the loading frame is written into it.
    const fs::path folder =
        fs::temp_directory_path() /
        fs::path(u8"mirn-\u00e9t\u00e9-\u0442\u0435\u0441\u0442-\u6d4b\u8bd5-" +
                 std::u8string(reinterpret_cast<const char8_t*>(std::to_string(getpid()).c_str())));
    std::error_code ignored;
    fs::remove_all(folder, ignored);
    fs::create_directories(folder);
    fs::copy_file(fs::path(ProgramPath("intro-capture")).parent_path() / "mirn.dat",
                  folder / "mirn.dat");
    const fs::path before = fs::current_path();
    fs::current_path(folder);
    RunResult run = RunProgram({ProgramPath("intro-capture"), "--loading", "loading.png"});
    fs::current_path(before);
    EXPECT_EQ(run.exitCode, 0) << run.output;
    EXPECT_EQ(run.output.find("cannot unpack"), std::string::npos) << run.output;
    EXPECT_GT(fs::file_size(folder / "loading.png", ignored), 1000u) << run.output;
    std::vector<std::string> left;
    for (const fs::directory_entry& entry : fs::directory_iterator(folder, ignored)) {
        left.push_back(entry.path().filename().string());
    }
    std::sort(left.begin(), left.end());
    EXPECT_EQ(left, (std::vector<std::string>{"loading.png", "mirn.dat"})) << "nothing else left";
    fs::remove_all(folder, ignored);
}

TEST(ProgramResources, EveryProgramHasTheIconAndTheBuildsVersion) {
    // What Explorer shows of a program: its icon, and in its properties the version of the build
    // and what it is, under its own file name.
    const std::string programs[] = {ProgramPath("intro-final"),
                                    ProgramPath("intro-nograin"),
                                    ProgramPath("intro-dev"),
                                    ProgramPath("intro-capture"),
                                    ProgramPath("intro-capture-nograin"),
                                    MIRNPACK_PATH,
                                    XMRENDER_PATH};
    for (const std::string& program : programs) {
        if (!fs::exists(program)) {
            ADD_FAILURE() << program << " is not built";
            continue;
        }
        EXPECT_EQ(ExtractIconExA(program.c_str(), -1, nullptr, nullptr, 0), 1u) << program;
        DWORD ignored = 0;
        DWORD size = GetFileVersionInfoSizeA(program.c_str(), &ignored);
        ASSERT_GT(size, 0u) << program << ": no version resource";
        std::vector<char> info(size);
        ASSERT_TRUE(GetFileVersionInfoA(program.c_str(), 0, size, info.data()));
        auto text = [&](const char* name) {
            char* value = nullptr;
            UINT length = 0;
            std::string key = std::string("\\StringFileInfo\\040904B0\\") + name;
            bool found = VerQueryValueA(info.data(), key.c_str(), reinterpret_cast<void**>(&value),
                                        &length) != FALSE;
            return found && value != nullptr ? std::string(value) : std::string();
        };
        EXPECT_EQ(text("FileVersion"), MIRN_VERSION) << program;
        EXPECT_EQ(text("ProductName"), "mirn") << program;
        EXPECT_EQ(text("OriginalFilename"), fs::path(program).filename().string()) << program;
        EXPECT_NE(text("FileDescription"), "") << program;
        VS_FIXEDFILEINFO* fixed = nullptr;
        UINT length = 0;
        ASSERT_TRUE(VerQueryValueA(info.data(), "\\", reinterpret_cast<void**>(&fixed), &length));
        std::string numbers = std::to_string(HIWORD(fixed->dwFileVersionMS)) + "." +
                              std::to_string(LOWORD(fixed->dwFileVersionMS)) + "." +
                              std::to_string(HIWORD(fixed->dwFileVersionLS));
        EXPECT_EQ(numbers, MIRN_VERSION) << program;
    }
}

TEST_F(CaptureTest, FinalProgramAloneInAFolderSaysWhyOnScreenAndInItsLogAndAnswersTheWindow) {
    // intro-final.exe copied alone into a folder of its own (as out of a ZIP), started there: no
    // mirn.dat anywhere. The loading screen says why at its bottom, and so does mirn.log beside
    // the program. The window answers messages while the loading screen shows, and a close
    // request taken then ends the run once the loading screen's six seconds are over. And the
    // OpenGL it gets has no frame buffer objects (as the system's own OpenGL 1.1): the picture
    // still covers the desktop's height at 4 : 3 between black bands.
    if (!fs::exists(ProgramPath("intro-final"))) {
        GTEST_SKIP() << "intro-final is not built";
    }
    const fs::path folder = fs::temp_directory_path() / ("mirn-alone-" + std::to_string(getpid()));
    std::error_code ignored;
    fs::remove_all(folder, ignored);
    fs::create_directories(folder);
    const fs::path program = folder / "intro-final.exe";
    fs::copy_file(ProgramPath("intro-final"), program);
    const fs::path before = fs::current_path();
    fs::current_path(folder); // the child starts in the folder, which has no mirn.dat
    const auto started = std::chrono::steady_clock::now();
    childprogram::Child child = childprogram::StartProgram(
        {program.string()},
        childprogram::ChildEnvironment({"MESA_EXTENSION_OVERRIDE=-GL_ARB_framebuffer_object "
                                        "-GL_EXT_framebuffer_object -GL_EXT_framebuffer_blit"},
                                       {}),
        TestFramePath(("alone-run-" + std::to_string(getpid()) + ".log").c_str()));
    fs::current_path(before);
    ASSERT_GT(child.pid, 0) << "cannot start the copy of intro-final";
    HWND window = WaitForProgramWindow(child.pid);
    EXPECT_NE(window, nullptr) << "no window of class Demo";
    auto sinceStart = [&] {
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    };
    // The lit pixels of rows top to bottom of the 800 x 600 picture where the desktop shows
    // them, and of the bands beside it (-1: the desktop cannot be read).
    const int desktopWidth = GetSystemMetrics(SM_CXSCREEN);
    const int desktopHeight = GetSystemMetrics(SM_CYSCREEN);
    int x = 0, y = 0, width = 0, height = 0;
    FitInDesktop(desktopWidth, desktopHeight, x, y, width, height);
    auto litPixels = [&](const std::vector<uint8_t>& desktop, int top, int bottom, int left,
                         int right) {
        int lit = 0;
        for (int row = y + height * top / 600; row < y + height * bottom / 600; ++row) {
            for (int column = left; column < right; ++column) {
                const uint8_t* pixel = &desktop[(size_t(row) * desktopWidth + column) * 4];
                lit += pixel[0] + pixel[1] + pixel[2] > 300 ? 1 : 0;
            }
        }
        return lit;
    };
    auto reasonPixels = [&] {
        std::vector<uint8_t> desktop = DesktopPixels(desktopWidth, desktopHeight);
        return desktop.empty() ? -1 : litPixels(desktop, 480, 540, x, x + width);
    };
    int seen = 0;
    while (window != nullptr && seen <= 200 && sinceStart() < 30.0) {
        seen = reasonPixels();
        Sleep(100);
    }
    EXPECT_GT(seen, 200) << "the reason shows at the bottom of the loading screen";
    // The two lines about the picture's middle rows, scaled with it; nothing in the bands. The
    // desktop is read until they show (a read can fall between two presents of a loaded machine).
    std::vector<uint8_t> desktop = DesktopPixels(desktopWidth, desktopHeight);
    int lines = desktop.empty() ? -1 : litPixels(desktop, 262, 345, x, x + width);
    while (window != nullptr && lines >= 0 && lines <= 2000 && sinceStart() < 30.0) {
        Sleep(100);
        desktop = DesktopPixels(desktopWidth, desktopHeight);
        lines = desktop.empty() ? -1 : litPixels(desktop, 262, 345, x, x + width);
    }
    if (!desktop.empty() && x > 4) {
        EXPECT_GT(lines, 2000) << "the lines, scaled";
        EXPECT_EQ(litPixels(desktop, 0, 600, 0, x - 2), 0) << "the left band is black";
        EXPECT_EQ(litPixels(desktop, 0, 600, x + width + 2, desktopWidth), 0)
            << "the right band is black";
    }
    double seenAt = sinceStart();
    if (window != nullptr) {
        DWORD_PTR answer = 0;
        EXPECT_NE(SendMessageTimeoutA(window, WM_NULL, 0, 0, SMTO_ABORTIFHUNG, 2000, &answer), 0)
            << "the window answers during the loading screen";
        EXPECT_GT(reasonPixels(), 200) << "the loading screen still shows after the answer";
        PostMessageA(window, WM_CLOSE, 0, 0);
    }
    RunResult run = childprogram::FinishProgram(child, childprogram::PROGRAM_TIME_LIMIT_SECONDS);
    double ended = sinceStart();
    EXPECT_EQ(run.exitCode, 0) << run.output;
    // Closed while the loading screen showed: it still ran its six seconds (some of them before
    // the reason was first seen), and the run ended soon after it.
    EXPECT_GE(ended, 6.0) << "the loading screen keeps its six seconds";
    EXPECT_LT(ended, seenAt + 20.0) << "the close request ended the run after the loading screen";
    const std::string line =
        "mirn: cannot unpack mirn.dat: not found beside the program or in the working directory";
    EXPECT_NE(run.output.find(line), std::string::npos) << run.output;
    std::ifstream log(folder / "mirn.log");
    std::string logged((std::istreambuf_iterator<char>(log)), std::istreambuf_iterator<char>());
    log.close();
    EXPECT_NE(logged.find(line), std::string::npos) << "mirn.log holds:\n" << logged;
    fs::remove_all(folder, ignored);
}

TEST_F(CaptureTest, FinalProgramRunsOnTheDesktopAndEndsOnACloseRequest) {
    // The real program on the desktop: start-up, the loading screen, the timeline; a close
    // request to its window (what Alt+F4 or the taskbar send) ends the run with the full
    // shutdown and exit code 0. Without a sound device (wine here has none) it runs silent and
    // says so on one line.
    if (!fs::exists(ProgramPath("intro-final"))) {
        GTEST_SKIP() << "intro-final is not built";
    }
    childprogram::Child child = childprogram::StartProgram(
        {ProgramPath("intro-final")}, childprogram::ChildEnvironment({}, {}),
        TestFramePath(("final-run-" + std::to_string(getpid()) + ".log").c_str()));
    ASSERT_GT(child.pid, 0) << "cannot start intro-final";
    HWND window = WaitForProgramWindow(child.pid);
    EXPECT_NE(window, nullptr) << "no window of class Demo";
    // Past the six-second loading screen, into the timeline.
    Sleep(9000);
    if (window != nullptr) {
        // The window covers the desktop, borderless, and shows the picture at 4 : 3 across its
        // height with black bands at the sides (on a desktop wider than 4 : 3).
        RECT frame{};
        GetWindowRect(window, &frame);
        int desktopWidth = GetSystemMetrics(SM_CXSCREEN);
        int desktopHeight = GetSystemMetrics(SM_CYSCREEN);
        EXPECT_EQ(frame.left, 0);
        EXPECT_EQ(frame.top, 0);
        EXPECT_EQ(frame.right, desktopWidth);
        EXPECT_EQ(frame.bottom, desktopHeight);
        std::vector<uint8_t> desktop = DesktopPixels(desktopWidth, desktopHeight);
        int pictureWidth = desktopHeight * 4 / 3;
        int band = (desktopWidth - pictureWidth) / 2;
        EXPECT_FALSE(desktop.empty()) << "the desktop cannot be read back";
        if (band > 8 && !desktop.empty()) {
            auto lit = [&](int x0, int x1) {
                int count = 0;
                for (int y = 0; y < desktopHeight; ++y) {
                    for (int x = x0; x < x1; ++x) {
                        const uint8_t* pixel = &desktop[(size_t(y) * desktopWidth + x) * 4];
                        count += pixel[0] + pixel[1] + pixel[2] > 30 ? 1 : 0;
                    }
                }
                return count;
            };
            EXPECT_EQ(lit(0, band - 2), 0) << "the left band is black";
            EXPECT_EQ(lit(desktopWidth - band + 2, desktopWidth), 0) << "the right band is black";
            int inside = lit(band + 2, desktopWidth - band - 2);
            EXPECT_GT(inside, pictureWidth * desktopHeight / 50)
                << "the picture lies between the bands";
        }
        PostMessageA(window, WM_CLOSE, 0, 0);
    }
    RunResult run = childprogram::FinishProgram(child, childprogram::PROGRAM_TIME_LIMIT_SECONDS);
    EXPECT_EQ(run.exitCode, 0) << run.output;
    // The silence notice: one line with the wave output's own reason.
    const std::string notice = "mirn: no sound: ";
    size_t said = run.output.find(notice);
    if (std::getenv("MIRN_EXPECT_NO_AUDIO") != nullptr) {
        ASSERT_NE(said, std::string::npos) << run.output;
        std::string line = run.output.substr(said, run.output.find('\n', said) - said);
        EXPECT_NE(line.find("no sound output device"), std::string::npos) << line;
        EXPECT_EQ(run.output.find(notice, said + 1), std::string::npos) << "said once";
    }
    // Nothing else said: the program's only line is that one.
    std::istringstream lines(run.output);
    for (std::string line; std::getline(lines, line);) {
        if (line.rfind("mirn: ", 0) == 0) {
            EXPECT_EQ(line.rfind(notice, 0), 0u) << run.output;
        }
    }
}
#endif
