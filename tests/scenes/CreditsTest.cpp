// The CPU bump lighting of the credits: light windows, intensities, saturation and bounds.
#include "scenes/CreditsScene.h"

#include "SceneFrameSupport.h"
#include "render/GlState.h"
#include "render/OutlineFont.h"
#include "render/TextureBank.h"
#include "scenes/Scenes.h"
#include "support/GlTestContext.h"

#include <GL/gl.h>
#include <GL/glu.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <numbers>
#include <vector>

namespace {

using scenetest::GlReady;

constexpr int ROW = BUMP_WIDTH * 3;
constexpr size_t IMAGE_BYTES = static_cast<size_t>(ROW) * BUMP_HEIGHT;
constexpr int FAR_AWAY = -100000; // a light whose window is empty

// An image of one colour; exact size, so AddressSanitizer sees any read past either end.
std::vector<uint8_t> FlatImage(uint8_t red, uint8_t green, uint8_t blue) {
    std::vector<uint8_t> image(IMAGE_BYTES);
    for (size_t n = 0; n < IMAGE_BYTES; n += 3) {
        image[n] = red;
        image[n + 1] = green;
        image[n + 2] = blue;
    }
    return image;
}

const uint8_t* Texel(const std::vector<uint8_t>& image, int x, int y) {
    return image.data() + y * ROW + x * 3;
}

TEST(BumpLight, LightPositionsAtTheSceneStart) {
    BumpLights lights = ComputeBumpLights(140.0f);
    EXPECT_EQ(lights.x1, 344);
    EXPECT_EQ(lights.y1, 174);
    EXPECT_EQ(lights.x2, 393);
    EXPECT_EQ(lights.y2, 116);
}

TEST(BumpLight, WindowsStopShortOfTheImageBorder) {
    struct Case {
        int lx, ly;
        LightWindow expected;
    };
    const Case cases[] = {
        {150, 128, {1, 350, 1, 255}},   // x = 1 .. 349
        {380, 128, {180, 511, 1, 255}}, // x = 180 .. 510: the last column is never visited
        {256, 10, {56, 456, 1, 210}},   {256, 250, {56, 456, 50, 255}},
        {0, 0, {1, 200, 1, 200}},       {700, 128, {500, 511, 1, 255}},
    };
    for (const Case& c : cases) {
        LightWindow w = ComputeLightWindow(c.lx, c.ly);
        SCOPED_TRACE(testing::Message() << "light " << c.lx << ", " << c.ly);
        EXPECT_EQ(w.xBegin, c.expected.xBegin);
        EXPECT_EQ(w.xEnd, c.expected.xEnd);
        EXPECT_EQ(w.yBegin, c.expected.yBegin);
        EXPECT_EQ(w.yEnd, c.expected.yEnd);
    }
    // Far outside, in any direction, the window is empty.
    for (int distant : {-2000, 2000, -2147483647, 2147483647}) {
        LightWindow w = ComputeLightWindow(distant, distant);
        EXPECT_GE(w.xBegin, w.xEnd) << distant;
        EXPECT_GE(w.yBegin, w.yEnd) << distant;
    }
}

TEST(BumpLight, RenderedWindowEdges) {
    // A relief of one red column whose gradient aims the light exactly at the probe texel
    // (nx = x - lx), on a uniform green: the probe is lit only if the window holds it.
    struct Case {
        int lx;
        int column;   // the red column
        uint8_t red;  // its red level
        int probe;    // x of the probed texel, on the light's row
        bool visited; // whether the window holds the probe
    };
    const Case cases[] = {
        {150, 350, 199, 349, true},  // the last column of the window
        {150, 351, 200, 350, false}, // one beyond: 150 + 200 is excluded
        {150, 1, 149, 1, true},      // the first column, nx = 0 - 149
        {150, 0, 150, 0, false},     // column 0 is never visited
        {380, 511, 130, 510, true},  // the last visited column of the image
        {380, 180, 200, 180, true},  // 380 - 200: the window's first column
        {380, 179, 201, 179, false}, // one before it
    };
    const int ly = 128;
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "light x " << c.lx << ", probe " << c.probe);
        std::vector<uint8_t> source = FlatImage(0, 200, 0);
        for (int y = 0; y < BUMP_HEIGHT; ++y) {
            source[y * ROW + c.column * 3] = c.red;
        }
        std::vector<uint8_t> output(IMAGE_BYTES);
        RenderBumpLight(source.data(), output.data(), c.lx, ly, FAR_AWAY, FAR_AWAY);
        // Under full intensity (f = 252/255) light 1 gives half the green: 98.
        EXPECT_EQ(Texel(output, c.probe, ly)[1], c.visited ? 98 : 0);
    }
}

TEST(BumpLight, FlatTexelUnderEachLightAndBoth) {
    struct Case {
        int light1X, light2X; // both lights on row 100, or far away
        uint8_t red, green, blue;
        uint8_t expected[3];
    };
    const Case cases[] = {
        {300, FAR_AWAY, 200, 100, 50, {197, 49, 24}}, // red-tinted: green and blue halved
        {FAR_AWAY, 300, 200, 100, 50, {197, 98, 24}}, // yellow-tinted: only blue halved
        {300, 300, 200, 100, 50, {255, 147, 48}},     // red saturates: 197 + 197.6
        {300, 300, 255, 255, 255, {255, 255, 252}},   // green too: 126 + 252
        {300, 300, 0, 0, 0, {0, 0, 0}},
    };
    for (const Case& c : cases) {
        std::vector<uint8_t> source = FlatImage(c.red, c.green, c.blue);
        std::vector<uint8_t> output(IMAGE_BYTES);
        int y1 = c.light1X == FAR_AWAY ? FAR_AWAY : 100;
        int y2 = c.light2X == FAR_AWAY ? FAR_AWAY : 100;
        RenderBumpLight(source.data(), output.data(), c.light1X, y1, c.light2X, y2);
        const uint8_t* texel = Texel(output, 300, 100);
        SCOPED_TRACE(testing::Message() << "lights " << c.light1X << ", " << c.light2X);
        EXPECT_EQ(texel[0], c.expected[0]);
        EXPECT_EQ(texel[1], c.expected[1]);
        EXPECT_EQ(texel[2], c.expected[2]);
    }
}

TEST(BumpLight, FlatReliefLightsASquareFallingOffFromItsCentre) {
    std::vector<uint8_t> source = FlatImage(255, 255, 255);
    std::vector<uint8_t> output(IMAGE_BYTES, 0xAB); // stale bytes must all be rewritten
    const int lx = 260;
    const int ly = 128;
    RenderBumpLight(source.data(), output.data(), lx, ly, FAR_AWAY, FAR_AWAY);
    for (int y = 0; y < BUMP_HEIGHT; ++y) {
        for (int x = 0; x < BUMP_WIDTH; ++x) {
            if (std::abs(x - lx) >= LIGHT_FALLOFF || std::abs(y - ly) >= LIGHT_FALLOFF) {
                ASSERT_EQ(Texel(output, x, y)[0], 0) << x << ", " << y;
            }
        }
    }
    EXPECT_EQ(Texel(output, 0, 0)[0], 0);
    EXPECT_EQ(Texel(output, BUMP_WIDTH - 1, BUMP_HEIGHT - 1)[2], 0);
    // Brightest at the centre, falling along each axis.
    EXPECT_EQ(Texel(output, lx, ly)[0], 252);
    for (int d = 1; d < LIGHT_FALLOFF; ++d) {
        EXPECT_LE(Texel(output, lx + d, ly)[0], Texel(output, lx + d - 1, ly)[0]) << d;
        EXPECT_LE(Texel(output, lx, ly - d)[0], Texel(output, lx, ly - d + 1)[0]) << d;
    }
    EXPECT_GT(Texel(output, lx + 60, ly)[0], 0);
    EXPECT_LT(Texel(output, lx + 60, ly)[0], Texel(output, lx + 30, ly)[0]);
}

TEST(BumpLight, ReliefGradientShiftsTheLitSpot) {
    // One channel rising by one per row gives nx = 1 and ny = 2 in it everywhere inside: a
    // light whose gradient comes from that channel moves its spot to (lx + 1, ly + 2); the
    // other channel is a flat 255, which a light reading it leaves centred.
    struct Case {
        int rampChannel;  // 0 red, 1 green
        bool secondLight; // light 2 (gradient from green) instead of light 1 (from red)
        int probeChannel; // the channel whose peak is looked for
        int dx, dy;       // where the peak should be, from the light
        int peak;
    };
    const Case cases[] = {
        {0, false, 1, 1, 2, 126}, // light 1 over a red ramp: half of 255 * 252/255
        {1, true, 0, 1, 2, 252},  // light 2 over a green ramp
        {1, false, 0, 0, 0, 252}, // light 1 over a flat red: the green ramp does not move it
        {0, true, 1, 0, 0, 252},  // light 2 over a flat green
    };
    const int lx = 200;
    const int ly = 100;
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << "ramp " << c.rampChannel << ", light " << (c.secondLight ? 2 : 1));
        std::vector<uint8_t> source(IMAGE_BYTES);
        for (int y = 0; y < BUMP_HEIGHT; ++y) {
            for (int x = 0; x < BUMP_WIDTH; ++x) {
                uint8_t* texel = source.data() + y * ROW + x * 3;
                texel[c.rampChannel] = static_cast<uint8_t>(y);
                texel[1 - c.rampChannel] = 255;
            }
        }
        std::vector<uint8_t> output(IMAGE_BYTES);
        if (c.secondLight) {
            RenderBumpLight(source.data(), output.data(), FAR_AWAY, FAR_AWAY, lx, ly);
        } else {
            RenderBumpLight(source.data(), output.data(), lx, ly, FAR_AWAY, FAR_AWAY);
        }
        int bestX = 0;
        int bestY = 0;
        int best = -1;
        for (int y = 1; y < BUMP_HEIGHT - 1; ++y) {
            for (int x = 1; x < BUMP_WIDTH - 1; ++x) {
                if (Texel(output, x, y)[c.probeChannel] > best) {
                    best = Texel(output, x, y)[c.probeChannel];
                    bestX = x;
                    bestY = y;
                }
            }
        }
        EXPECT_EQ(bestX, lx + c.dx);
        EXPECT_EQ(bestY, ly + c.dy);
        EXPECT_EQ(best, c.peak);
    }
}

TEST(BumpLight, LightsAnywhereOnTheirEllipsesStayInsideTheImages) {
    // Exact-size buffers: a read or write outside them is a sanitizer failure. The relief is a
    // noisy pattern so every gradient path runs.
    std::vector<uint8_t> source(IMAGE_BYTES);
    for (size_t n = 0; n < IMAGE_BYTES; ++n) {
        source[n] = static_cast<uint8_t>((n * 2654435761u) >> 13);
    }
    std::vector<uint8_t> output(IMAGE_BYTES);
    const int steps = 32;
    for (int n = 0; n < steps; ++n) {
        // Light 1 goes round in 4 pi seconds; this covers it and light 2 twice.
        float t = 140.0f + static_cast<float>(4.0 * std::numbers::pi * n / steps);
        BumpLights lights = ComputeBumpLights(t);
        EXPECT_GE(lights.x1, 116);
        EXPECT_LE(lights.x1, 396);
        EXPECT_GE(lights.y2, 68);
        EXPECT_LE(lights.y2, 188);
        RenderBumpLight(source.data(), output.data(), lights.x1, lights.y1, lights.x2, lights.y2);
    }
    // The extremes of both ellipses and positions off every edge.
    const int positions[][2] = {{116, 128},   {396, 128}, {256, 68},
                                {256, 188},   {0, 0},     {511, 255},
                                {-150, -150}, {700, 400}, {-2147483647, 2147483647}};
    for (const auto& p : positions) {
        RenderBumpLight(source.data(), output.data(), p[0], p[1], p[1], p[0]);
    }
    EXPECT_EQ(Texel(output, BUMP_WIDTH - 1, BUMP_HEIGHT - 1)[0], 0);
}

// Draws one credits frame at t over a flat relief of (200, 100, 50), the render targets fresh.
std::vector<uint8_t> DrawCreditsFrame(float t) {
    CreateBlankTexture(screenTexture, RENDER_TARGET_SIZE, RENDER_TARGET_SIZE, 3, GL_RGB, 0);
    std::vector<uint8_t> source = FlatImage(200, 100, 50);
    std::vector<uint8_t> output(IMAGE_BYTES);
    uint8_t* savedSource = bumpSource;
    uint8_t* savedOutput = bumpOutput;
    bumpSource = source.data();
    bumpOutput = output.data();
    while (glGetError() != GL_NO_ERROR) {
    }
    DrawCreditsScene(t);
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR)) << "at " << t;
    bumpSource = savedSource;
    bumpOutput = savedOutput;
    return ReadScreenRgb();
}

TEST(CreditsScene, LitReliefFillsTheViewAndItsTextureIsDeleted) {
    if (!GlReady()) {
        GTEST_SKIP() << GlTestContextFailure();
    }
    SetInitialGlState(TEST_SCREEN_WIDTH, TEST_SCREEN_HEIGHT);
    // A stand-in for the start-up noise texture the slot held.
    GLuint noise = 0;
    glGenTextures(1, &noise);
    textureBank.names[13] = noise;
    // At 140.2 s the text is still dark: the picture is the lit relief alone.
    std::vector<uint8_t> rgb = DrawCreditsFrame(140.2f);
    WriteRgbPng(TestFramePath("credits-140.2.png").c_str(), rgb);
    EXPECT_FALSE(glIsTexture(textureBank.names[13])) << "the frame's relief texture must go";
    EXPECT_FALSE(glIsEnabled(GL_BLEND));
    GLint viewport[4];
    glGetIntegerv(GL_VIEWPORT, viewport);
    EXPECT_EQ(viewport[2], 800);

    // Light 1 at texel (344, 174) of the 512 x 256 relief, light 2 at (392, 119): the image quad
    // maps u across x = -2 .. 2 and v across y = -1.3 .. 1.3 at distance 3.6.
    BumpLights lights = ComputeBumpLights(140.2f);
    auto screenOf = [](int texelX, int texelY, int& px, int& py) {
        const double halfHeight = 3.6 * std::tan(22.5 * std::numbers::pi / 180.0);
        double x = -2.0 + 4.0 * (texelX + 0.5) / BUMP_WIDTH;
        double y = -1.3 + 2.6 * (texelY + 0.5) / BUMP_HEIGHT;
        px = static_cast<int>(400.0 + x / (halfHeight * 4.0 / 3.0) * 400.0);
        py = static_cast<int>(300.0 - y / halfHeight * 300.0);
    };
    int px = 0;
    int py = 0;
    screenOf(lights.x1, lights.y1, px, py);
    // Under light 1 red is full (197 plus light 2's share); away from both lights all is black.
    EXPECT_GT(PixelAt(rgb, px, py).r, 190);
    EXPECT_GT(PixelAt(rgb, px, py).r, PixelAt(rgb, px, py).g);
    screenOf(20, 20, px, py);
    EXPECT_LT(PixelAt(rgb, px, py).r, 8);
}

TEST(CreditsScene, BlackoutIsTotalAtNineteenSeconds) {
    if (!GlReady()) {
        GTEST_SKIP() << GlTestContextFailure();
    }
    SetInitialGlState(TEST_SCREEN_WIDTH, TEST_SCREEN_HEIGHT);
    std::vector<uint8_t> rgb = DrawCreditsFrame(159.0f);
    int brightest = 0;
    for (uint8_t value : rgb) {
        brightest = std::max(brightest, static_cast<int>(value));
    }
    EXPECT_LE(brightest, 1);
    // Half-way into the darkening (s = 15) the relief shows at about half its level.
    std::vector<uint8_t> before = DrawCreditsFrame(151.0f);
    std::vector<uint8_t> half = DrawCreditsFrame(155.0f);
    int litBefore = 0;
    int litHalf = 0;
    for (size_t n = 0; n < before.size(); n += 3) {
        litBefore = std::max(litBefore, static_cast<int>(before[n]));
        litHalf = std::max(litHalf, static_cast<int>(half[n]));
    }
    EXPECT_GT(litBefore, 200);
    EXPECT_NEAR(litHalf, 127, 20);
}

TEST(CreditsScene, LinesShowOnlyWithinTheirWindows) {
    if (!GlReady()) {
        GTEST_SKIP() << GlTestContextFailure();
    }
    SetInitialGlState(TEST_SCREEN_WIDTH, TEST_SCREEN_HEIGHT);
    scenetest::SetSceneLens(2.0, 1000.0);
    CreateOutlineFont();
    // screenTexture keeps the frame's text layer (with its grain), apart from the relief.
    using scenetest::LineSeen;
    const scenetest::TextBand bands[4] = {
        {"credits", -2.0f, -10.0f},
        {"tolvek", 0.0f, -10.0f},
        {"irune", 1.0f, -10.0f},
        {"nadza", 2.0f, -10.0f},
    };
    constexpr LineSeen O = LineSeen::HIDDEN;
    constexpr LineSeen X = LineSeen::SHOWN;
    struct Case {
        float sceneTime; // seconds since 140
        LineSeen seen[4];
    };
    const Case cases[] = {
        {0.5f, {X, O, O, O}},  {1.5f, {X, X, O, O}},  {9.5f, {X, O, X, X}},
        {10.5f, {O, O, O, X}}, {11.5f, {O, O, O, O}},
    };
    for (const Case& c : cases) {
        DrawCreditsFrame(140.0f + c.sceneTime);
        scenetest::ExpectLinesSeen(scenetest::ReadFinishedPicture(), bands, c.seen, 4,
                                   "at s =", c.sceneTime);
    }
    DeleteOutlineFont();
}

} // namespace
