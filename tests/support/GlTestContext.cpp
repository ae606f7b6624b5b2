#include "support/GlTestContext.h"

#include "platform/Clock.h"
#include "platform/Display.h"
#include "platform/PngFile.h"

#include <GL/gl.h>
#include <GL/glu.h>

#include <cstdlib>
#include <filesystem>

namespace {

struct TestContextState {
    std::string failure;
};

TestContextState testContext;

// The program's initial state (kept in step with InitRenderState in app/Window.cpp).
void SetInitialRenderState() {
    glViewport(0, 0, TEST_SCREEN_WIDTH, TEST_SCREEN_HEIGHT);
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    gluPerspective(45.0, static_cast<double>(TEST_SCREEN_WIDTH) / TEST_SCREEN_HEIGHT, 0.5, 2000.0);
    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();
    glShadeModel(GL_SMOOTH);
    glClearColor(0.0f, 0.0f, 0.0f, 0.0f);
    glClearDepth(1.0);
    glEnable(GL_DEPTH_TEST);
    glDepthFunc(GL_LESS);
    glEnable(GL_TEXTURE_2D);
    glHint(GL_PERSPECTIVE_CORRECTION_HINT, GL_NICEST);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
}

} // namespace

bool OpenGlTestContext() {
    CloseDisplay();
    setenv("SDL_VIDEODRIVER", "offscreen", 1);
    DisplayRequest request{"Demo", TEST_SCREEN_WIDTH, TEST_SCREEN_HEIGHT, DISPLAY_DRIVER_OFFSCREEN};
    if (!OpenDisplay(request)) {
        testContext.failure = std::string("no offscreen GL context: ") + DisplayFailureReason();
        return false;
    }
    testContext.failure.clear();
    SetInitialRenderState();
    return true;
}

const char* GlTestContextFailure() {
    return testContext.failure.c_str();
}

void CloseGlTestContext() {
    CloseDisplay();
}

std::vector<uint8_t> ReadScreenRgb() {
    std::vector<uint8_t> rgb(static_cast<size_t>(TEST_SCREEN_WIDTH) * TEST_SCREEN_HEIGHT * 3);
    if (!ReadDisplayPixels(rgb.data())) {
        rgb.clear();
    }
    return rgb;
}

Rgb PixelAt(const std::vector<uint8_t>& rgb, int x, int y) {
    size_t at = (static_cast<size_t>(y) * TEST_SCREEN_WIDTH + static_cast<size_t>(x)) * 3;
    if (x < 0 || y < 0 || x >= TEST_SCREEN_WIDTH || y >= TEST_SCREEN_HEIGHT ||
        at + 2 >= rgb.size()) {
        return Rgb{0, 0, 0};
    }
    return Rgb{rgb[at], rgb[at + 1], rgb[at + 2]};
}

bool WriteRgbPng(const char* path, const std::vector<uint8_t>& rgb) {
    if (rgb.size() != static_cast<size_t>(TEST_SCREEN_WIDTH) * TEST_SCREEN_HEIGHT * 3) {
        return false;
    }
    return WritePngFile(path, rgb.data(), TEST_SCREEN_WIDTH, TEST_SCREEN_HEIGHT);
}

bool WriteScreenPng(const char* path) {
    std::vector<uint8_t> rgb = ReadScreenRgb();
    return !rgb.empty() && WriteRgbPng(path, rgb);
}

std::string TestFramePath(const char* name) {
    std::filesystem::path folder = std::filesystem::path(MIRN_TEST_FRAMES_DIR);
    std::error_code ignored;
    std::filesystem::create_directories(folder, ignored);
    return (folder / name).string();
}

void UseFastLoadingClock() {
    UseVirtualClock(true);
    SetVirtualClockSeconds(0.0);
    SetVirtualClockStep(1.0);
}

void SetTestClockSeconds(double seconds) {
    UseVirtualClock(true);
    SetVirtualClockSeconds(seconds);
    SetVirtualClockStep(0.0);
}

void UseRealClock() {
    UseVirtualClock(false);
}
