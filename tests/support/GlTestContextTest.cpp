// The test context is the program's display path on the offscreen driver: these tests pin what
// every picture test relies on (a compatibility context, the 800 x 600 virtual screen as the
// frame buffer of every viewport, clear, copy and read-back, a present that keeps the frame and
// the GL state) and the PNG files written for looking at frames.
#include "support/GlTestContext.h"
#include "platform/media/Display.h"
#include "platform/media/VirtualScreen.h"
#include "platform/system/PngFile.h"

#ifdef _WIN32
#include <windows.h>
#endif

#include <GL/gl.h>
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

class GlTestContextTest : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!OpenGlTestContext()) {
            GTEST_SKIP() << GlTestContextFailure();
        }
    }
    void TearDown() override { CloseGlTestContext(); }
};

uint32_t BigEndian32(const uint8_t* bytes) {
    return (uint32_t{bytes[0]} << 24) | (uint32_t{bytes[1]} << 16) | (uint32_t{bytes[2]} << 8) |
           uint32_t{bytes[3]};
}

} // namespace

TEST_F(GlTestContextTest, ContextIsCompatibilityProfileWithFrameBufferScreen) {
    // Immediate mode must work: a core profile would refuse glBegin and report an error.
    GLint profile = 0;
    glGetIntegerv(0x9126 /* GL_CONTEXT_PROFILE_MASK */, &profile);
    EXPECT_EQ(profile & 0x1 /* GL_CONTEXT_CORE_PROFILE_BIT */, 0);
    glBegin(GL_TRIANGLES);
    glEnd();
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
    EXPECT_TRUE(DisplayUsesFrameBuffer());
    GLint depthBits = 0;
    glGetIntegerv(GL_DEPTH_BITS, &depthBits);
    EXPECT_GE(depthBits, 16);
    GLint viewport[4] = {0, 0, 0, 0};
    glGetIntegerv(GL_VIEWPORT, viewport);
    EXPECT_EQ(viewport[2], 800);
    EXPECT_EQ(viewport[3], 600);
}

TEST_F(GlTestContextTest, ReadBackIsTopRowFirstAndCoversTheWholeScreen) {
    // Red on the lowest GL row, blue on the highest: read-back row 599 must be red, row 0 blue.
    glEnable(GL_SCISSOR_TEST);
    glScissor(0, 0, 800, 1);
    glClearColor(1.0f, 0.0f, 0.0f, 0.0f);
    glClear(GL_COLOR_BUFFER_BIT);
    glScissor(0, 599, 800, 1);
    glClearColor(0.0f, 0.0f, 1.0f, 0.0f);
    glClear(GL_COLOR_BUFFER_BIT);
    glDisable(GL_SCISSOR_TEST);
    std::vector<uint8_t> rgb = ReadScreenRgb();
    ASSERT_EQ(rgb.size(), 800u * 600u * 3u);
    for (int x : {0, 400, 799}) {
        EXPECT_EQ(PixelAt(rgb, x, 599).r, 255) << x;
        EXPECT_EQ(PixelAt(rgb, x, 599).b, 0) << x;
        EXPECT_EQ(PixelAt(rgb, x, 0).b, 255) << x;
        EXPECT_EQ(PixelAt(rgb, x, 300).r, 0) << x;
    }
}

TEST_F(GlTestContextTest, PresentKeepsFrameAndState) {
    glClearColor(0.25f, 0.5f, 0.75f, 0.0f);
    glClear(GL_COLOR_BUFFER_BIT);
    glEnable(GL_SCISSOR_TEST);
    glScissor(10, 10, 20, 20);
    PresentDisplay();
    GLfloat clear[4] = {0, 0, 0, 0};
    glGetFloatv(GL_COLOR_CLEAR_VALUE, clear);
    EXPECT_FLOAT_EQ(clear[0], 0.25f);
    EXPECT_FLOAT_EQ(clear[2], 0.75f);
    EXPECT_TRUE(glIsEnabled(GL_SCISSOR_TEST));
    glDisable(GL_SCISSOR_TEST);
    // The virtual screen still holds the frame and is still what reads and copies see.
    Rgb pixel = PixelAt(ReadScreenRgb(), 400, 300);
    EXPECT_NEAR(pixel.r, 64, 1);
    EXPECT_NEAR(pixel.g, 128, 1);
    EXPECT_NEAR(pixel.b, 191, 1);
    GLuint texture = 0;
    glGenTextures(1, &texture);
    glBindTexture(GL_TEXTURE_2D, texture);
    glCopyTexImage2D(GL_TEXTURE_2D, 0, GL_RGB, 0, 0, 512, 512, 0);
    std::vector<uint8_t> copied(512 * 512 * 4);
    glGetTexImage(GL_TEXTURE_2D, 0, GL_RGBA, GL_UNSIGNED_BYTE, copied.data());
    EXPECT_NEAR(copied[0], 64, 1);
    EXPECT_NEAR(copied[2], 191, 1);
    glDeleteTextures(1, &texture);
}

TEST(PngFile, EncodesHeaderChunksAndRowsThatInflateBack) {
    // A 3 x 2 picture with distinct pixels: the IDAT stream must inflate to filter byte 0 and
    // the rows exactly as given, and every chunk's CRC must hold.
    const uint8_t rgb[18] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18};
    std::vector<uint8_t> png = EncodePng(rgb, 3, 2);
    ASSERT_GT(png.size(), 8u + 25u + 12u + 12u);
    EXPECT_EQ(std::memcmp(png.data(), "\x89PNG\r\n\x1a\n", 8), 0);
    size_t at = 8;
    std::vector<uint8_t> idat;
    std::vector<std::string> types;
    while (at + 12 <= png.size()) {
        uint32_t length = BigEndian32(&png[at]);
        ASSERT_LE(at + 12 + length, png.size());
        std::string type(reinterpret_cast<const char*>(&png[at + 4]), 4);
        types.push_back(type);
        uLong crc = crc32(0L, &png[at + 4], 4 + length);
        EXPECT_EQ(BigEndian32(&png[at + 8 + length]), static_cast<uint32_t>(crc)) << type;
        if (type == "IHDR") {
            EXPECT_EQ(BigEndian32(&png[at + 8]), 3u);
            EXPECT_EQ(BigEndian32(&png[at + 12]), 2u);
            EXPECT_EQ(png[at + 16], 8);
            EXPECT_EQ(png[at + 17], 2);
        }
        if (type == "IDAT") {
            idat.insert(idat.end(), &png[at + 8], &png[at + 8 + length]);
        }
        at += 12 + length;
    }
    EXPECT_EQ(at, png.size());
    EXPECT_EQ(types, (std::vector<std::string>{"IHDR", "IDAT", "IEND"}));
    uint8_t raw[2 * (1 + 9)];
    uLongf rawSize = sizeof raw;
    ASSERT_EQ(uncompress(raw, &rawSize, idat.data(), idat.size()), Z_OK);
    ASSERT_EQ(rawSize, sizeof raw);
    EXPECT_EQ(raw[0], 0);
    EXPECT_EQ(std::memcmp(raw + 1, rgb, 9), 0);
    EXPECT_EQ(raw[10], 0);
    EXPECT_EQ(std::memcmp(raw + 11, rgb + 9, 9), 0);
}

TEST(PngFile, RefusesEmptyPicturesAndUnwritablePaths) {
    const uint8_t rgb[3] = {0, 0, 0};
    EXPECT_TRUE(EncodePng(rgb, 0, 1).empty());
    EXPECT_TRUE(EncodePng(rgb, 1, -1).empty());
    EXPECT_FALSE(WritePngFile("/nonexistent-folder/x.png", rgb, 1, 1));
}

TEST(PngFile, WrittenFramesReadBackExactly) {
    // A picture with every byte value in many positions, through the file and back.
    std::vector<uint8_t> rgb(37 * 23 * 3);
    for (size_t i = 0; i < rgb.size(); ++i) {
        rgb[i] = static_cast<uint8_t>(i * 7 + i / 13);
    }
    std::string path = TestFramePath("png-round-trip.png");
    ASSERT_TRUE(WritePngFile(path.c_str(), rgb.data(), 37, 23));
    std::vector<uint8_t> back;
    int width = 0;
    int height = 0;
    ASSERT_TRUE(ReadRgbPng(path.c_str(), back, width, height));
    EXPECT_EQ(width, 37);
    EXPECT_EQ(height, 23);
    EXPECT_EQ(back, rgb);
}

TEST(DisplayFallback, WithoutFrameBufferTheProgramDrawsIntoAnExactWindow) {
    // The fallback: no virtual screen, the frame goes straight into an 800 x 600 window; the
    // present observer still sees the finished frame before the swap.
    CloseGlTestContext();
    DisplayRequest request{"Demo", 800, 600, DISPLAY_DRIVER_OFFSCREEN};
    request.windowOnly = true;
    if (!OpenDisplay(request)) {
        GTEST_SKIP() << DisplayFailureReason();
    }
    EXPECT_FALSE(DisplayUsesFrameBuffer());
    GLint viewport[4] = {0, 0, 0, 0};
    glGetIntegerv(GL_VIEWPORT, viewport);
    EXPECT_EQ(viewport[2], 800);
    EXPECT_EQ(viewport[3], 600);
    glClearColor(0.0f, 1.0f, 0.0f, 0.0f);
    glClear(GL_COLOR_BUFFER_BIT);
    struct Seen {
        std::vector<uint8_t> rgb = std::vector<uint8_t>(800 * 600 * 3);
        bool read = false;
    } seen;
    SetPresentObserver(
        [](void* context) {
            Seen* frame = static_cast<Seen*>(context);
            frame->read = ReadDisplayPixels(frame->rgb.data());
        },
        &seen);
    PresentDisplay();
    SetPresentObserver(nullptr, nullptr);
    ASSERT_TRUE(seen.read);
    for (int y : {0, 599}) {
        for (int x : {0, 799}) {
            EXPECT_EQ(PixelAt(seen.rgb, x, y).g, 255) << x << "," << y;
            EXPECT_EQ(PixelAt(seen.rgb, x, y).r, 0) << x << "," << y;
        }
    }
    CloseDisplay();
}

TEST(DisplayFit, PictureKeepsFourToThreeCentredInAnyWindow) {
    struct Case {
        int windowWidth, windowHeight, x, y, width, height;
    };
    const Case cases[] = {
        {800, 600, 0, 0, 800, 600},       {1280, 720, 160, 0, 960, 720},
        {1920, 1080, 240, 0, 1440, 1080}, {1920, 1200, 160, 0, 1600, 1200},
        {1024, 1280, 0, 256, 1024, 768},  {1600, 1200, 0, 0, 1600, 1200},
        {1366, 768, 171, 0, 1024, 768},
    };
    for (const Case& c : cases) {
        int x = -1, y = -1, width = -1, height = -1;
        FitPictureInWindow(800, 600, c.windowWidth, c.windowHeight, x, y, width, height);
        EXPECT_EQ(x, c.x) << c.windowWidth << "x" << c.windowHeight;
        EXPECT_EQ(y, c.y) << c.windowWidth << "x" << c.windowHeight;
        EXPECT_EQ(width, c.width) << c.windowWidth << "x" << c.windowHeight;
        EXPECT_EQ(height, c.height) << c.windowWidth << "x" << c.windowHeight;
    }
}

TEST_F(GlTestContextTest, WithoutFrameBufferTheCornerIsScaledOverTheWindowInItsAspect) {
    // What a present does without frame buffer objects, here with the virtual screen standing
    // in for the window: a 320 x 300 picture in the lower-left corner, four colours in its
    // quarters, becomes a 640 x 600 one in the middle of the 800 x 600 "window", black bands of
    // 80 columns at its sides; the GL state the program set comes back unchanged.
    glViewport(0, 0, 320, 300);
    glEnable(GL_SCISSOR_TEST);
    const struct {
        int x, y;
        float r, g, b;
    } quarters[] = {{0, 0, 1, 0, 0}, {160, 0, 0, 1, 0}, {0, 150, 0, 0, 1}, {160, 150, 1, 1, 1}};
    for (const auto& quarter : quarters) {
        glScissor(quarter.x, quarter.y, 160, 150);
        glClearColor(quarter.r, quarter.g, quarter.b, 0.0f);
        glClear(GL_COLOR_BUFFER_BIT);
    }
    glScissor(0, 0, 320, 300); // the program's state, to be kept
    glClearColor(0.25f, 0.5f, 0.75f, 0.0f);
    glEnable(GL_BLEND);
    glBlendFunc(GL_ONE, GL_ONE);
    GLuint bound = 0;
    glGenTextures(1, &bound);
    glBindTexture(GL_TEXTURE_2D, bound);
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    glTranslatef(0.5f, 0.0f, 0.0f);

    ScaleCornerIntoWindow(320, 300, 800, 600);

    GLint viewport[4] = {};
    glGetIntegerv(GL_VIEWPORT, viewport);
    EXPECT_EQ(viewport[2], 320);
    EXPECT_EQ(viewport[3], 300);
    EXPECT_TRUE(glIsEnabled(GL_SCISSOR_TEST));
    EXPECT_TRUE(glIsEnabled(GL_BLEND));
    GLint mode = 0;
    glGetIntegerv(GL_MATRIX_MODE, &mode);
    EXPECT_EQ(mode, GL_PROJECTION);
    float projection[16] = {};
    glGetFloatv(GL_PROJECTION_MATRIX, projection);
    EXPECT_EQ(projection[12], 0.5f);
    GLint texture = 0;
    glGetIntegerv(GL_TEXTURE_BINDING_2D, &texture);
    EXPECT_EQ(static_cast<GLuint>(texture), bound);
    float clear[4] = {};
    glGetFloatv(GL_COLOR_CLEAR_VALUE, clear);
    EXPECT_EQ(clear[1], 0.5f);
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));

    glDisable(GL_SCISSOR_TEST);
    glDisable(GL_BLEND);
    std::vector<uint8_t> rgb = ReadScreenRgb();
    for (int y : {0, 300, 599}) {
        for (int x : {0, 79, 721, 799}) {
            Rgb band = PixelAt(rgb, x, y);
            EXPECT_EQ(band.r + band.g + band.b, 0) << "band at " << x << "," << y;
        }
    }
    // Rows counted from the top: the picture's lower quarters (red, green) are at the bottom.
    const struct {
        int x, y, r, g, b;
    } inside[] = {{200, 450, 255, 0, 0},     {600, 450, 0, 255, 0}, {200, 150, 0, 0, 255},
                  {600, 150, 255, 255, 255}, {84, 595, 255, 0, 0},  {716, 4, 255, 255, 255}};
    for (const auto& at : inside) {
        Rgb pixel = PixelAt(rgb, at.x, at.y);
        EXPECT_EQ(pixel.r, at.r) << at.x << "," << at.y;
        EXPECT_EQ(pixel.g, at.g) << at.x << "," << at.y;
        EXPECT_EQ(pixel.b, at.b) << at.x << "," << at.y;
    }
    glDeleteTextures(1, &bound);
}

#ifdef _WIN32
TEST(DisplayPower, TheDisplayIsKeptOnWhileTheWindowIsOpen) {
    // The system is told the display and the system are in use while the window is open (no
    // screen saver, no display time-out), and left to its settings again once it is closed.
    CloseGlTestContext();
    DisplayRequest request{"Demo", 800, 600, DISPLAY_DRIVER_SYSTEM};
    if (!OpenDisplay(request)) {
        GTEST_SKIP() << DisplayFailureReason();
    }
    // Each call answers the state the call before it set.
    EXECUTION_STATE during =
        SetThreadExecutionState(ES_CONTINUOUS | ES_DISPLAY_REQUIRED | ES_SYSTEM_REQUIRED);
    CloseDisplay();
    EXECUTION_STATE after = SetThreadExecutionState(ES_CONTINUOUS);
    EXPECT_EQ(
        during & (ES_CONTINUOUS | ES_DISPLAY_REQUIRED | ES_SYSTEM_REQUIRED),
        static_cast<EXECUTION_STATE>(ES_CONTINUOUS | ES_DISPLAY_REQUIRED | ES_SYSTEM_REQUIRED));
    EXPECT_EQ(after & (ES_DISPLAY_REQUIRED | ES_SYSTEM_REQUIRED), 0u) << "released at the close";
}
#endif
