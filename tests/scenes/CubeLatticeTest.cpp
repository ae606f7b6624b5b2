// The cube lattice: brightness over the index cube, the throb and the turn, and frames drawn
// headless.
#include "scenes/CubeLatticeScene.h"

#include <gtest/gtest.h>

#include <cmath>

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
