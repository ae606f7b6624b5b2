// The greetings coil's corners and brightness, and the names on their rows.
#include "scenes/GreetingsScene.h"

#include "SceneFrameSupport.h"
#include "render/GlState.h"
#include "render/OutlineFont.h"
#include "render/TextureBank.h"
#include "scenes/Scenes.h"
#include "support/GlTestContext.h"

#include <GL/gl.h>
#include <GL/glu.h>

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace {

using scenetest::GlReady;

TEST(GreetingsCoil, BrightnessFollowsDisplacedYWithinLimits) {
    struct Case {
        float y;
        float grey;
    };
    const Case cases[] = {
        {-40.0f, 0.2f}, {-1.95f, 0.2f}, {-1.8f, 0.3f}, {-1.5f, 0.5f}, {-1.2f, 0.7f},
        {-0.75f, 1.0f}, {-0.5f, 1.0f},  {0.0f, 1.0f},  {30.0f, 1.0f},
    };
    for (const Case& c : cases) {
        EXPECT_NEAR(CoilBrightness(c.y), c.grey, 1e-5f) << "y " << c.y;
    }
}

TEST(GreetingsCoil, CornersOfAFrameSpanDarkAndBrightWithinLimits) {
    const float t = 133.0f;
    float darkest = 1.0f;
    float brightest = 0.0f;
    for (int a = 0; a <= 380; a += COIL_STEP) {
        for (int b = 0; b <= 1820; b += COIL_STEP) {
            CoilCorner corner = ComputeCoilCorner(static_cast<float>(a), static_cast<float>(b), t);
            ASSERT_TRUE(std::isfinite(corner.x) && std::isfinite(corner.y) &&
                        std::isfinite(corner.z));
            EXPECT_FLOAT_EQ(corner.grey, CoilBrightness(corner.y));
            darkest = std::min(darkest, corner.grey);
            brightest = std::max(brightest, corner.grey);
        }
    }
    EXPECT_FLOAT_EQ(darkest, 0.2f);
    EXPECT_FLOAT_EQ(brightest, 1.0f);
}

TEST(GreetingsCoil, DisplacementUsesTheAlreadyDisplacedCoordinates) {
    // Tube angle 0, helix angle 0: the undisplaced corner is (4.5, 0, -1.5 * 6.284).
    const float t = 130.0f;
    float x = 1.5f * 3.0f;
    float y = 0.0f;
    float z = 1.5f * (0.0f - 6.284f);
    x += 14.0f * std::cos(y / 4.0f + 2.0f * t);
    y += 14.0f * std::sin(z / 4.0f + 2.0f * t);
    z += 14.0f * std::cos(x / 4.0f + 2.0f * t);
    CoilCorner corner = ComputeCoilCorner(0.0f, 0.0f, t);
    EXPECT_NEAR(corner.x, x, 1e-3f);
    EXPECT_NEAR(corner.y, y, 1e-3f);
    EXPECT_NEAR(corner.z, z, 1e-3f);
    EXPECT_NEAR(corner.u, x / 80.0f + y / 80.0f + t / 4.0f, 1e-4f);
    EXPECT_NEAR(corner.v, z / 80.0f + t / 4.0f, 1e-4f);
}

TEST(GreetingsCoil, LastTubeStepCoversTheFirstBand) {
    // a = 360 lies on a = 0 (with this scene's pi of 3.142 only nearly): the band 360..380 is
    // drawn over 0..20 again.
    for (float b : {0.0f, 400.0f, 1800.0f}) {
        CoilCorner first = ComputeCoilCorner(0.0f, b, 135.0f);
        CoilCorner last = ComputeCoilCorner(360.0f, b, 135.0f);
        EXPECT_NEAR(first.x, last.x, 0.05f) << b;
        EXPECT_NEAR(first.y, last.y, 0.05f) << b;
        EXPECT_NEAR(first.z, last.z, 0.05f) << b;
    }
}

TEST(Greetings, NamesTakeOverTheRowsOfTheFirstFour) {
    const char* names[GREETING_COUNT] = {"tarnovelle",         "brisken", "ulmora", "quendilast",
                                         "velmont parabolics", "yoru",    "q-tan",  "fennick"};
    const float rows[4] = {-2.0f, -0.6f, 0.6f, 2.0f};
    for (int k = 0; k < GREETING_COUNT; ++k) {
        EXPECT_EQ(std::string(GreetingText(k)), names[k]);
        EXPECT_FLOAT_EQ(GreetingRow(k), rows[k % 4]) << names[k];
    }
}

TEST(GreetingsScene, GlowingCoilKeepsTheProjectionAndRestoresTheState) {
    if (!GlReady()) {
        GTEST_SKIP() << GlTestContextFailure();
    }
    SetInitialGlState(TEST_SCREEN_WIDTH, TEST_SCREEN_HEIGHT);
    scenetest::SetSceneLens(2.0, 1000.0);
    GLfloat before[16];
    glGetFloatv(GL_PROJECTION_MATRIX, before);
    CreateBlankTexture(screenTexture, RENDER_TARGET_SIZE, RENDER_TARGET_SIZE, 3, GL_RGB, 0);

    while (glGetError() != GL_NO_ERROR) {
    }
    DrawGreetingsScene(133.0f);
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));

    scenetest::ExpectProjectionKept(before);
    scenetest::ExpectFullView();
    EXPECT_FALSE(glIsEnabled(GL_BLEND));
    EXPECT_TRUE(glIsEnabled(GL_DEPTH_TEST));
    // The ribbon covers a good part of the view, with dark gaps between its turns.
    std::vector<uint8_t> rgb = ReadScreenRgb();
    int lit = 0;
    int dark = 0;
    for (int y = 80; y < 520; y += 10) {
        for (int x = 0; x < TEST_SCREEN_WIDTH; x += 10) {
            int green = PixelAt(rgb, x, y).g;
            lit += green > 60 ? 1 : 0;
            dark += green < 20 ? 1 : 0;
        }
    }
    EXPECT_GT(lit, 200);
    EXPECT_GT(dark, 200);
    WriteScreenPng(TestFramePath("greetings-133.png").c_str());
}

TEST(GreetingsScene, NamesShowOnlyWithinTheirWindows) {
    if (!GlReady()) {
        GTEST_SKIP() << GlTestContextFailure();
    }
    SetInitialGlState(TEST_SCREEN_WIDTH, TEST_SCREEN_HEIGHT);
    scenetest::SetSceneLens(2.0, 1000.0);
    scenetest::MakeRenderTargets();
    // A black coil leaves only the names and their glow in the picture. The glow grows away
    // from the centre, so each frame below leaves the rows nearer the centre than a shown name
    // dark, and nothing shows outside the rows.
    scenetest::MakeSolidTexture(textureBank, 8, 0, 0, 0);
    CreateOutlineFont();

    using scenetest::LineSeen;
    const scenetest::TextBand rows[4] = {
        {"row -2", -2.0f, -10.0f},
        {"row -0.6", -0.6f, -10.0f},
        {"row 0.6", 0.6f, -10.0f},
        {"row 2", 2.0f, -10.0f},
    };
    constexpr LineSeen O = LineSeen::HIDDEN;
    constexpr LineSeen X = LineSeen::SHOWN;
    struct Case {
        float sceneTime; // seconds since 129
        LineSeen seen[4];
    };
    const Case cases[] = {
        {0.5f, {X, O, O, O}},  // "tarnovelle" alone
        {1.5f, {X, X, O, O}},  // and "brisken"
        {10.5f, {O, O, O, X}}, // only "fennick": the window of "q-tan" closed at 10
        {11.5f, {O, O, O, O}}, // every window has closed
    };
    for (const Case& c : cases) {
        DrawGreetingsScene(129.0f + c.sceneTime);
        scenetest::ExpectLinesSeen(scenetest::ReadFinishedPicture(), rows, c.seen, 4,
                                   "at s =", c.sceneTime);
    }
    DeleteOutlineFont();
}

} // namespace
