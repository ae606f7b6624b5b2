// The wave landscape's heights and the rising sprite column.
#include "scenes/HeightFieldScene.h"

#include "SceneFrameSupport.h"
#include "render/GlState.h"
#include "render/OutlineFont.h"
#include "render/TextureBank.h"
#include "scenes/Scenes.h"
#include "support/GlTestContext.h"

#include <GL/gl.h>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numbers>
#include <vector>

namespace {

using scenetest::GlReady;

// Number of nodes in the flat, row-major grid, where node (i, j) sits at i * HEIGHT_FIELD_SIZE +
// j. The buffers given to ComputeHeightField here hold this many floats.
constexpr int NODES = HEIGHT_FIELD_SIZE * HEIGHT_FIELD_SIZE;

// The limits follow from a height of cos(wave) / 4 + 0.5: a cosine of -1 gives 0.25 and a cosine
// of 1 gives 0.75, whatever the clock value.
TEST(HeightField, HeightsStayBetweenQuarterAndThreeQuarters) {
    // The scene's first and last instants, times in between, and clock values far outside it.
    const float times[] = {86.0f, 86.016f, 91.37f, 95.0f, 102.5f, 103.999f, 0.0f, 160.0f, 5000.0f};
    std::vector<float> heights(NODES);
    for (float t : times) {
        ComputeHeightField(t, heights.data());
        for (int n = 0; n < NODES; ++n) {
            EXPECT_GE(heights[n], 0.25f) << "t " << t << " node " << n;
            EXPECT_LE(heights[n], 0.75f) << "t " << t << " node " << n;
        }
    }
}

TEST(HeightField, EveryNodeIsRebuiltFromTheWaves) {
    // A node that the call left unwritten would stay NaN, and a NaN fails the EXPECT_NEAR below
    // because it compares false with every bound.
    std::vector<float> heights(NODES, std::numeric_limits<float>::quiet_NaN());
    ComputeHeightField(86.0f, heights.data());
    for (int i = 0; i < HEIGHT_FIELD_SIZE; ++i) {
        for (int j = 0; j < HEIGHT_FIELD_SIZE; ++j) {
            // H[i][j] sits at 30 i + j: the row is i, whose wave is the sine term.
            double wave = std::sin(172.0 + i / 2.0) + std::cos(172.0 + j / 2.0) + 344.0;
            // At t = 86 the constants are 172 = 2 * 86 and 344 = 4 * 86. For node (0, 0) the wave
            // is about 344.003, its cosine about -0.001, and the height about 0.4997.
            EXPECT_NEAR(heights[i * HEIGHT_FIELD_SIZE + j], std::cos(wave) / 4.0 + 0.5, 1e-6)
                << "row " << i << " column " << j;
        }
    }
}

TEST(HeightField, WavesTravelOverTheGridAndInTime) {
    std::vector<float> now(NODES);
    std::vector<float> later(NODES);
    ComputeHeightField(90.0f, now.data());
    ComputeHeightField(90.25f, later.data());
    // The starting values lie outside the range 0.25 to 0.75 on the wrong sides, so the first node
    // replaces both.
    float lowest = 1.0f;
    float highest = 0.0f;
    int moved = 0;
    for (int n = 0; n < NODES; ++n) {
        lowest = std::min(lowest, now[n]);
        highest = std::max(highest, now[n]);
        moved += std::fabs(now[n] - later[n]) > 0.01f ? 1 : 0;
    }
    EXPECT_GT(highest - lowest, 0.1f) << "a flat landscape";
    EXPECT_GT(moved, NODES / 2) << "the relief should move within a quarter second";
}

TEST(HeightField, SpritesRiseAndWrapBelowTwenty) {
    for (float t = 86.0f; t < 104.0f; t += 0.05f) {
        for (int i = 0; i < LANDSCAPE_SPRITES; ++i) {
            float y = LandscapeSpriteHeight(i, t);
            EXPECT_LE(y, 20.0f);
            EXPECT_GT(y, -20.0f);
            // Neighbours sit 40/11 apart, modulo the 40-unit wrap.
            if (i > 0) {
                // Both heights lie in (-20, 20], so their difference is above -40, and adding 80
                // keeps the fmod argument positive. A difference of -3.64 becomes 76.36, then
                // 36.36 after fmod, and the smaller of 36.36 and 40 - 36.36 is 3.64 again.
                float gap = std::fmod(y - LandscapeSpriteHeight(i - 1, t) + 80.0f, 40.0f);
                EXPECT_NEAR(std::min(gap, 40.0f - gap), 40.0f / 11.0f, 1e-3f) << i << " " << t;
            }
        }
    }
    // Away from a wrap a sprite climbs 20/11 units per second.
    float y0 = LandscapeSpriteHeight(3, 90.0f);
    float y1 = LandscapeSpriteHeight(3, 90.5f);
    // Half a second of climbing is 10/11 of a unit, far less than 40, so at most one wrap can fall
    // in between. A lower second height means the sprite wrapped, and adding 40 undoes that.
    if (y1 > y0) {
        EXPECT_NEAR(y1 - y0, 10.0f / 11.0f, 1e-3f);
    } else {
        EXPECT_NEAR(y1 + 40.0f - y0, 10.0f / 11.0f, 1e-3f);
    }
}

TEST(HeightFieldScene, LeavesTheFortyFiveDegreeLensAndTheFullView) {
    if (!GlReady()) {
        GTEST_SKIP() << GlTestContextFailure();
    }
    SetInitialGlState(TEST_SCREEN_WIDTH, TEST_SCREEN_HEIGHT);
    CreateBlankTexture(workTextureA, RENDER_TARGET_SIZE, RENDER_TARGET_SIZE, 3, GL_RGB, 0);
    CreateBlankTexture(screenTexture, RENDER_TARGET_SIZE, RENDER_TARGET_SIZE, 3, GL_RGB, 0);
    // No real height can be -1, so a node the scene failed to rebuild shows up in the comparison
    // at the end.
    std::vector<float> heights(NODES, -1.0f);
    float* saved = heightField;
    heightField = heights.data();
    // Errors raised earlier stay recorded until read, so they are drained here to make the check
    // below speak only for the draw.
    while (glGetError() != GL_NO_ERROR) {
    }
    DrawHeightFieldScene(95.0f);
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
    // The global pointer must stop referring to the local vector before that vector is destroyed.
    // The checks in between are EXPECT, not ASSERT, so a failure still reaches this line.
    heightField = saved;

    // gluPerspective(45, 4/3, 2, 1000): f = 1 / tan(22.5 degrees).
    GLfloat projection[16];
    glGetFloatv(GL_PROJECTION_MATRIX, projection);
    // f is about 2.4142. OpenGL stores matrices by column, so entries 10 and 14 are the depth
    // terms, here about -1.0040 and -4.0080, and entry 11 puts the negated eye depth into w.
    const double f = 1.0 / std::tan(22.5 * std::numbers::pi / 180.0);
    EXPECT_NEAR(projection[0], f * 3.0 / 4.0, 1e-4);
    EXPECT_NEAR(projection[5], f, 1e-4);
    EXPECT_NEAR(projection[10], (1000.0 + 2.0) / (2.0 - 1000.0), 1e-4);
    EXPECT_NEAR(projection[14], 2.0 * 1000.0 * 2.0 / (2.0 - 1000.0), 1e-4);
    EXPECT_NEAR(projection[11], -1.0, 1e-6);
    scenetest::ExpectFullView();
    GLint mode = 0;
    glGetIntegerv(GL_MATRIX_MODE, &mode);
    EXPECT_EQ(mode, GL_MODELVIEW);
    EXPECT_FALSE(glIsEnabled(GL_BLEND));

    // The grid was rebuilt for this frame's time.
    std::vector<float> expected(NODES);
    ComputeHeightField(95.0f, expected.data());
    // Exact equality is fair because both grids come from the same function at the same time.
    EXPECT_EQ(heights, expected);

    // The landscape fills the picture (through its glow): most of the middle band is lit.
    std::vector<uint8_t> rgb = ReadScreenRgb();
    int lit = 0;
    for (int x = 0; x < TEST_SCREEN_WIDTH; x += 8) {
        lit += PixelAt(rgb, x, 300).g > 20 ? 1 : 0;
    }
    // One pixel in eight is sampled along the row, so the bound asks for more than half of the
    // samples.
    EXPECT_GT(lit, TEST_SCREEN_WIDTH / 8 / 2);
    WriteScreenPng(TestFramePath("height-field-95.png").c_str());
}

TEST(HeightFieldScene, LinesShowOnlyWithinTheirWindows) {
    if (!GlReady()) {
        GTEST_SKIP() << GlTestContextFailure();
    }
    SetInitialGlState(TEST_SCREEN_WIDTH, TEST_SCREEN_HEIGHT);
    scenetest::MakeRenderTargets();
    // A black landscape and black sprites leave only the three lines in the picture.
    scenetest::MakeSolidTexture(textureBank, 1, 0, 0, 0);
    scenetest::MakeSolidTexture(textureBank, 15, 0, 0, 0);
    CreateOutlineFont();
    std::vector<float> heights(NODES);
    float* saved = heightField;
    heightField = heights.data();

    using scenetest::LineSeen;
    const scenetest::TextBand bands[3] = {
        {"the new intro", 4.0f, -20.0f},
        {"died right after", 2.0f, -20.0f},
        {"it was borned", 0.0f, -20.0f},
    };
    constexpr LineSeen O = LineSeen::HIDDEN;
    constexpr LineSeen X = LineSeen::SHOWN;
    constexpr LineSeen E = LineSeen::EITHER;
    struct Case {
        float sceneTime; // seconds since 86
        LineSeen seen[3];
    };
    // The first line may be in either state at 8.9 because it must be shown at 6 and gone by 9.5.
    // The second is shown from 6 to 9.5 and gone by 15.5, which leaves the third alone.
    const Case cases[] = {
        {1.5f, {O, O, O}},  {3.0f, {X, O, O}},
        {6.0f, {X, X, O}},  {8.9f, {E, X, O}}, // "it was borned" is not drawn before s = 9
        {9.5f, {O, X, X}},  {15.5f, {O, O, X}},
        {17.5f, {O, O, O}}, // the scene ends at s = 18 with no text on screen
    };
    for (const Case& c : cases) {
        DrawHeightFieldScene(86.0f + c.sceneTime);
        scenetest::ExpectLinesSeen(scenetest::ReadFinishedPicture(), bands, c.seen, 3,
                                   "at s =", c.sceneTime);
    }
    heightField = saved;
    DeleteOutlineFont();
}

} // namespace
