// In-process GL for tests: opens the program's own display path (platform/media/Display) on SDL's
// offscreen driver, so a test needs no X server and draws with Mesa's software renderer into the
// same 800 x 600 virtual screen (an offscreen frame buffer) the program draws into. Also pixel
// read-back, PNG writing for looking at frames, and the virtual clock for loading quickly.
// Link the CMake target `mirn_test_support` (it brings mirn_platform and the GL state of
// mirn_render; link the layer under test, e.g. mirn_scenes, yourself).
//
// Typical use:
//     TEST(MyPass, DrawsWhite) {
//         if (!OpenGlTestContext()) GTEST_SKIP() << GlTestContextFailure();
//         ClearFrame(); DrawMyPass();                 // the code under test
//         std::vector<uint8_t> rgb = ReadScreenRgb(); // 800 x 600 x 3, top row first
//         EXPECT_EQ(PixelAt(rgb, 400, 300).r, 255);
//         WriteScreenPng(TestFramePath("my-pass.png").c_str()); // look at it
//         CloseGlTestContext();
//     }
// After OpenGlTestContext the GL state is the program's initial state (SetInitialGlState of
// render/GlState.h, as InitRenderState in app/Window.h sets it: viewport 800 x 600, 45-degree
// perspective at aspect 4 : 3, near 0.5, far 2000, model-view mode with identity, depth test
// GL_LESS, GL_TEXTURE_2D on, smooth shading, clear colour black); a test may set it again with
// SetInitialGlState or InitRenderState. EndFrame (app/Timeline.h) works as in the program: it draws
// the bars and "swaps", and the virtual screen keeps the frame, so ReadScreenRgb after EndFrame
// sees the finished frame. LoadAssets runs its six-second loading screen on the tick counter: call
// UseFastLoadingClock() before it so the loop ends after a few passes, and
// SetTestClockSeconds() to put the clock anywhere.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

/// One pixel of a read-back picture.
struct Rgb {
    uint8_t r;
    uint8_t g;
    uint8_t b;
};

constexpr int TEST_SCREEN_WIDTH = 800;
constexpr int TEST_SCREEN_HEIGHT = 600;

/// Opens the hidden offscreen window, its GL compatibility context and the 800 x 600 virtual
/// screen, current on the calling thread, with the initial GL state above. Sets
/// SDL_VIDEODRIVER=offscreen itself. Closes a context left open before. False when no context
/// can be made (GlTestContextFailure says why; tests then GTEST_SKIP with it).
bool OpenGlTestContext();
/// Why the last OpenGlTestContext failed, one line.
const char* GlTestContextFailure();
/// Closes the context and the window (GL objects go with it). Safe when nothing is open.
void CloseGlTestContext();

/// The virtual screen's pixels: 800 * 600 * 3 bytes, RGB, top row first; empty when closed.
std::vector<uint8_t> ReadScreenRgb();
/// The pixel at column x, row y counted from the top (0 .. 799, 0 .. 599) of a read-back.
Rgb PixelAt(const std::vector<uint8_t>& rgb, int x, int y);
/// Writes a read-back (800 x 600) as a PNG file; false when writing fails.
bool WriteRgbPng(const char* path, const std::vector<uint8_t>& rgb);
/// Reads the virtual screen and writes it as a PNG file; false when closed or writing fails.
bool WriteScreenPng(const char* path);
/// Reads an 8-bit RGB PNG file (as intro-capture writes them; all five row filters, no
/// interlace) into rgb, top row first. False for any other or damaged file.
bool ReadRgbPng(const char* path, std::vector<uint8_t>& rgb, int& width, int& height);
/// A path for a test's pictures: <build dir>/test-frames/<name>, the folder created on demand.
std::string TestFramePath(const char* name);

/// Switches the tick counter to the virtual clock, at 0 s, advancing 1 s on every read, so a
/// loop waiting for a Timer (the loading screen) ends after a handful of passes.
void UseFastLoadingClock();
/// Holds the virtual clock still at seconds (a Timer started afterwards measures from there).
void SetTestClockSeconds(double seconds);
/// Back to the real tick counter.
void UseRealClock();
