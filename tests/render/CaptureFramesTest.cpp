// Frames of the real programs, written by intro-capture and intro-capture-nograin: the loading
// screen's two lines, and the grain that only the final build lays over the picture. Each
// program runs in its own scratch folder holding a copy of the generated base/ files.
#include "support/GlTestContext.h"
#include "support/Shell.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

struct Capture {
    bool ok = false;
    std::vector<uint8_t> rgb;
};

// Runs program (a file in the build tree) with arguments and the path of output in the scratch
// folder, and reads the PNG it writes there as picture (output itself, or a file in the folder
// a sequence makes of it).
Capture RunCapture(const char* program, const std::string& arguments, const std::string& output,
                   const std::string& picture) {
    Capture capture;
    fs::path binary = ProgramFile((fs::path(MIRN_BINARY_DIR) / program).string());
    fs::path generated = fs::path(MIRN_BINARY_DIR) / "base";
    fs::path scratch = fs::temp_directory_path() /
                       ("mirn-render-capture-" + std::to_string(getpid()) + "-" + program);
    fs::remove_all(scratch);
    fs::create_directories(scratch);
    fs::copy(generated, scratch / "base", fs::copy_options::recursive);
    fs::path frame = scratch / picture;
    // Every part of the command is a path of the build tree or a literal of this file.
#ifdef _WIN32
    const char* changeDirectory = "cd /d ";
#else
    const char* changeDirectory = "cd ";
#endif
    std::string command = changeDirectory + ShellQuoted(scratch.string()) + " && " +
                          ShellQuoted(binary.string()) + " " + arguments + " " +
                          ShellQuoted((scratch / output).string()) + " > capture.log 2>&1";
    int status = RunShell(command);
    int width = 0;
    int height = 0;
    capture.ok = status == 0 && ReadRgbPng(frame.string().c_str(), capture.rgb, width, height) &&
                 width == TEST_SCREEN_WIDTH && height == TEST_SCREEN_HEIGHT;
    fs::remove_all(scratch);
    return capture;
}

bool ProgramsBuilt(const std::vector<const char*>& programs, std::string& missing) {
    for (const char* program : programs) {
        if (!fs::exists(ProgramFile((fs::path(MIRN_BINARY_DIR) / program).string()))) {
            missing = program;
            return false;
        }
    }
    if (!fs::exists(fs::path(MIRN_BINARY_DIR) / "base" / "tex1.bmp")) {
        missing = "base/ (the mirn_media target)";
        return false;
    }
    return true;
}

TEST(CaptureFrames, LoadingScreenShowsBothLinesCentredInWhite) {
    std::string missing;
    if (!ProgramsBuilt({"intro-capture-nograin"}, missing)) {
        GTEST_SKIP() << missing << " not built";
    }
    Capture loading =
        RunCapture("intro-capture-nograin", "--loading", "loading.png", "loading.png");
    ASSERT_TRUE(loading.ok);
    WriteRgbPng(TestFramePath("capture-loading.png").c_str(), loading.rgb);
    // Row bands of the two lines (one unit apart at distance 20, about 36 pixels).
    for (auto [top, bottom] : {std::pair{262, 303}, std::pair{306, 345}}) {
        int left = TEST_SCREEN_WIDTH;
        int right = -1;
        int white = 0;
        for (int y = top; y <= bottom; ++y) {
            for (int x = 0; x < TEST_SCREEN_WIDTH; ++x) {
                Rgb p = PixelAt(loading.rgb, x, y);
                if (p.r > 100) {
                    left = std::min(left, x);
                    right = std::max(right, x);
                    white += p.r == 255 && p.g == 255 && p.b == 255;
                }
            }
        }
        EXPECT_GT(white, 800) << "rows " << top << " .. " << bottom;
        EXPECT_NEAR((left + right) / 2.0, 400.0, 6.0) << "rows " << top << " .. " << bottom;
    }
}

TEST(CaptureFrames, OnlyTheFinalBuildBreaksThePictureIntoGrain) {
    std::string missing;
    if (!ProgramsBuilt({"intro-capture", "intro-capture-nograin"}, missing)) {
        GTEST_SKIP() << missing << " not built";
    }
    // The blob in front of the nebula at 55 s: a smooth picture the grain visibly breaks up. A
    // sequence from the start with a step of 55 s draws it second, after the frame at 0, without
    // the second before it that a still draws (the grain's look does not depend on it).
    const std::string blob = "--fps 0.018181818181818181 --from 0 --to 55 --out";
    Capture grained = RunCapture("intro-capture", blob, "frames", "frames/frame-000001.png");
    Capture plain = RunCapture("intro-capture-nograin", blob, "frames", "frames/frame-000001.png");
    Capture plainAgain =
        RunCapture("intro-capture-nograin", blob, "frames", "frames/frame-000001.png");
    ASSERT_TRUE(grained.ok && plain.ok && plainAgain.ok);
    WriteRgbPng(TestFramePath("capture-grain-final.png").c_str(), grained.rgb);
    WriteRgbPng(TestFramePath("capture-grain-nograin.png").c_str(), plain.rgb);
    EXPECT_EQ(plain.rgb, plainAgain.rgb) << "the same frame every run";
    // The programs differ only by the grain: many pixels change, each by a little (a grain
    // square shows the picture's own colour from a few pixels away).
    long changed = 0;
    long total = 0;
    for (size_t i = 0; i < plain.rgb.size(); ++i) {
        int difference = std::abs(plain.rgb[i] - grained.rgb[i]);
        changed += difference != 0;
        total += difference;
    }
    EXPECT_GT(changed, static_cast<long>(plain.rgb.size() / 20)) << "grain in intro-capture";
    EXPECT_LT(static_cast<double>(total) / static_cast<double>(plain.rgb.size()), 12.0)
        << "the same picture underneath";
}

} // namespace
