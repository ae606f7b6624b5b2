// The cube lattice: brightness over the index cube, the throb and the turn, and frames drawn
// headless.
#include "SceneFrameSupport.h"
#include "render/OutlineFont.h"
#include "scenes/CubeLatticeScene.h"
#include "scenes/Scenes.h"

#include <GL/glu.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <vector>

TEST(CubeLattice, BrightnessPeaksAtTheCentreIndexAndFloorsAtATenth) {
    EXPECT_FLOAT_EQ(CubeBrightness(0, 0, 0), 1.1f);
    EXPECT_FLOAT_EQ(CubeBrightness(-4, -4, -4), 0.1f);
    EXPECT_NEAR(CubeBrightness(1, 0, 0), 1.0 - 1.0 / std::sqrt(30.0) + 0.1, 1e-6);
    EXPECT_NEAR(CubeBrightness(3, -2, 1), 1.0 - std::sqrt(14.0) / std::sqrt(30.0) + 0.1, 1e-6);
    // 1 + 4 + 25 = 30 lies exactly on the floor's edge; 31 and more stay at the floor.
    EXPECT_NEAR(CubeBrightness(1, -2, -5), 0.1f, 1e-6f);
    EXPECT_FLOAT_EQ(CubeBrightness(-4, -4, -2), 0.1f);
    for (int i = -4; i <= 3; ++i) {
        for (int j = -4; j <= 3; ++j) {
            for (int k = -4; k <= 3; ++k) {
                float h = CubeBrightness(i, j, k);
                EXPECT_GE(h, 0.1f);
                EXPECT_LE(h, 1.1f);
                // Symmetric in the axes: only the distance matters.
                EXPECT_EQ(h, CubeBrightness(k, i, j));
            }
        }
    }
}

TEST(CubeLattice, ThrobAndTurnAtTheSceneStart) {
    EXPECT_NEAR(CubeLatticeDepth(74.0f), 10.0 * std::sin(740.0) - 100.0, 1e-3);
    EXPECT_NEAR(CubeLatticeDepth(74.0f), -109.9f, 0.1f);
    EXPECT_NEAR(std::fmod(CubeLatticeTurnDegrees(74.0f), 360.0f), 80.0f, 1e-3f);
    // The throb repeats every 2 pi / 10 seconds and stays within 10 of -100.
    float period = 2.0f * 3.14159265f / 10.0f;
    EXPECT_NEAR(CubeLatticeDepth(75.0f), CubeLatticeDepth(75.0f + period), 1e-2f);
    for (float t = 74.0f; t < 86.0f; t += 0.05f) {
        EXPECT_GE(CubeLatticeDepth(t), -110.0f - 1e-3f);
        EXPECT_LE(CubeLatticeDepth(t), -90.0f + 1e-3f);
    }
}

// [SECTION] Frames of the scene (needs GL)

namespace {

using namespace scenetest;

class LatticeFrames : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!OpenGlTestContext()) {
            GTEST_SKIP() << GlTestContextFailure();
        }
        MakeRenderTargets();
        // A dark grey texture keeps the glow's 3.56-fold sum below white.
        MakeSolidTexture(textureBank, 1, 64, 64, 64);
        CreateOutlineFont();
        SetSceneLens(1.0, 400.0);
    }
    void TearDown() override { CloseGlTestContext(); }
};

} // namespace

TEST_F(LatticeFrames, TheSameTimeDrawsTheSamePicture) {
    ExpectSameFrameTwice([] { DrawCubeLatticeScene(80.3f); }, "lattice-80.png");
}

TEST_F(LatticeFrames, CubesFillTheViewAndTumble) {
    // At 75 s the lattice has turned 3000 degrees (120 about the diagonal: the axes trade
    // places, so it stands square to the view); 0.3 s later it has turned 12 more.
    DrawCubeLatticeScene(75.0f);
    std::vector<uint8_t> square = ReadFinishedPicture();
    DrawCubeLatticeScene(75.3f);
    std::vector<uint8_t> turned = ReadFinishedPicture();
    WritePicturePng("lattice-75.png", square);
    WritePicturePng("lattice-75-3.png", turned);
    int total = PICTURE_SIZE * PICTURE_SIZE;
    EXPECT_GT(CountBrighterThan(square, 10), total / 3) << "cubes all over the view";
    EXPECT_GT(CountBrighterThan(square, 150), total / 50) << "the bright centre cubes";
    int changed = 0;
    for (int y = 0; y < PICTURE_SIZE; ++y) {
        for (int x = 0; x < PICTURE_SIZE; ++x) {
            changed += std::abs(GreyAt(square, x, y) - GreyAt(turned, x, y)) > 30 ? 1 : 0;
        }
    }
    EXPECT_GT(changed, total / 10);
}

TEST_F(LatticeFrames, LinesShowOnlyWithinTheirWindows) {
    // Black cubes leave only the three lines and their glow, which grows away from the centre:
    // the glow of "any whish" reaches up into the band of "without", never down.
    MakeSolidTexture(textureBank, 1, 0, 0, 0);
    const TextBand bands[3] = {
        {"without", 1.0f, -10.0f},
        {"any whish", 0.0f, -10.0f},
        {"any real desire", -1.0f, -10.0f},
    };
    constexpr LineSeen O = LineSeen::HIDDEN;
    constexpr LineSeen X = LineSeen::SHOWN;
    constexpr LineSeen E = LineSeen::EITHER;
    struct Case {
        float sceneTime; // seconds since 74
        LineSeen seen[3];
    };
    const Case cases[] = {
        {1.5f, {O, O, O}}, {3.0f, {X, O, O}},
        {5.9f, {E, X, O}},                     // "any real desire" is not drawn before s = 6
        {6.5f, {E, X, X}}, {11.5f, {X, X, X}}, // all three stay until the scene ends at s = 12
    };
    for (const Case& c : cases) {
        DrawCubeLatticeScene(74.0f + c.sceneTime);
        ExpectLinesSeen(ReadFinishedPicture(), bands, c.seen, 3, "at s =", c.sceneTime);
    }
}
