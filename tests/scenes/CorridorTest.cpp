// The walking figure's joints and quads.
#include "scenes/CorridorScene.h"

#include "SceneFrameSupport.h"
#include "render/GlState.h"
#include "render/ImagePasses.h"
#include "render/OutlineFont.h"
#include "render/TextureBank.h"
#include "scenes/Scenes.h"
#include "support/GlTestContext.h"

#include <GL/gl.h>
#include <GL/glu.h>

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <vector>

namespace {

using scenetest::GlReady;

struct JointCase {
    float s;
    FigureJoints expected;
};

TEST(WalkingFigure, JointsFollowTheStride) {
    const JointCase cases[] = {
        // Both legs straight, both arms down.
        {0.0f, {-2.5f, -3.9f, -2.5f, -3.9f, -0.5f, -1.5f, -0.5f, -1.5f}},
        // Left leg lifted, right arm swung up.
        {1.0f, {-1.912f, -3.067f, -2.167f, -3.757f, -0.333f, -1.25f, -0.167f, -0.5f}},
        // The mirror stride: right leg lifted, left arm up.
        {-1.0f, {-2.167f, -3.757f, -1.912f, -3.067f, -0.167f, -0.5f, -0.333f, -1.25f}},
        {0.5f, {-2.206f, -3.483f, -2.333f, -3.829f, -0.417f, -1.375f, -0.333f, -1.0f}},
    };
    for (const JointCase& c : cases) {
        FigureJoints j = ComputeFigureJoints(c.s);
        SCOPED_TRACE(c.s);
        EXPECT_NEAR(j.kneeLeft, c.expected.kneeLeft, 1e-3f);
        EXPECT_NEAR(j.footLeft, c.expected.footLeft, 1e-3f);
        EXPECT_NEAR(j.kneeRight, c.expected.kneeRight, 1e-3f);
        EXPECT_NEAR(j.footRight, c.expected.footRight, 1e-3f);
        EXPECT_NEAR(j.elbowLeft, c.expected.elbowLeft, 1e-3f);
        EXPECT_NEAR(j.handLeft, c.expected.handLeft, 1e-3f);
        EXPECT_NEAR(j.elbowRight, c.expected.elbowRight, 1e-3f);
        EXPECT_NEAR(j.handRight, c.expected.handRight, 1e-3f);
    }
}

// The u a quad carries at corner x (x1 or x2).
float UAt(const FigureQuad& quad, float x) {
    return std::fabs(x - quad.x1) < 1e-6f ? quad.uA : quad.uB;
}

TEST(WalkingFigure, RightPartsMirrorTheLeftOnes) {
    FigureQuad quads[FIGURE_PARTS];
    BuildWalkingFigure(0.0f, quads); // sin 0 = 0: the symmetric pose
    const int pairs[][2] = {{1, 3}, {2, 4}, {5, 7}, {6, 8}};
    for (const auto& pair : pairs) {
        const FigureQuad& left = quads[pair[0]];
        const FigureQuad& right = quads[pair[1]];
        SCOPED_TRACE(pair[0]);
        EXPECT_EQ(left.slot, right.slot);
        EXPECT_NEAR(std::fmin(right.x1, right.x2), -std::fmax(left.x1, left.x2), 1e-6f);
        EXPECT_NEAR(std::fmax(right.x1, right.x2), -std::fmin(left.x1, left.x2), 1e-6f);
        // The texture is mirrored too: the outer edge carries the same u on both sides.
        EXPECT_FLOAT_EQ(UAt(right, -left.x1), left.uA);
        EXPECT_FLOAT_EQ(UAt(right, -left.x2), left.uB);
        EXPECT_FLOAT_EQ(left.bottom, right.bottom);
        EXPECT_FLOAT_EQ(left.top, right.top);
    }
}

TEST(WalkingFigure, BodyAndArmsBobWhileHipsAndLegsStay) {
    // At t = pi/8 the stride is at s = 1 and the bob at its lowest, -1/20.
    const float t = static_cast<float>(std::numbers::pi / 8.0);
    FigureQuad quads[FIGURE_PARTS];
    BuildWalkingFigure(t, quads);
    FigureJoints j = ComputeFigureJoints(1.0f);
    const float bob = -0.05f;
    EXPECT_NEAR(quads[0].bottom, -1.25f + bob, 1e-5f);
    EXPECT_NEAR(quads[0].top, 1.25f + bob, 1e-5f);
    EXPECT_NEAR(quads[1].bottom, j.footLeft, 1e-5f); // left shin: foot to knee
    EXPECT_NEAR(quads[1].top, j.kneeLeft, 1e-5f);
    EXPECT_FLOAT_EQ(quads[2].top, -1.25f); // thighs end at the hips
    EXPECT_FLOAT_EQ(quads[4].top, -1.25f);
    EXPECT_NEAR(quads[3].top, j.kneeRight, 1e-5f);
    EXPECT_NEAR(quads[5].bottom, j.elbowLeft + bob, 1e-5f); // left upper arm
    EXPECT_NEAR(quads[5].top, 0.3f + bob, 1e-5f);
    EXPECT_NEAR(quads[6].bottom, j.handLeft + bob, 1e-5f); // left forearm
    EXPECT_NEAR(quads[8].bottom, j.handRight + bob, 1e-5f);
    EXPECT_NEAR(quads[8].top, j.elbowRight + bob, 1e-5f);
    // Joined parts meet: shin to thigh at the knee, forearm to upper arm at the elbow.
    EXPECT_FLOAT_EQ(quads[1].top, quads[2].bottom);
    EXPECT_FLOAT_EQ(quads[3].top, quads[4].bottom);
    EXPECT_FLOAT_EQ(quads[6].top, quads[5].bottom);
    EXPECT_FLOAT_EQ(quads[8].top, quads[7].bottom);
}

TEST(WalkingFigure, StrideRepeatsEveryHalfPiSeconds) {
    FigureQuad a[FIGURE_PARTS];
    FigureQuad b[FIGURE_PARTS];
    BuildWalkingFigure(110.3f, a);
    BuildWalkingFigure(110.3f + static_cast<float>(std::numbers::pi / 2.0), b);
    for (int n = 0; n < FIGURE_PARTS; ++n) {
        EXPECT_NEAR(a[n].bottom, b[n].bottom, 1e-4f) << n;
        EXPECT_NEAR(a[n].top, b[n].top, 1e-4f) << n;
    }
}

// The grey at the centre of the 512 x 512 picture in the frame buffer.
int CentreGrey() {
    uint8_t rgb[3] = {0, 0, 0};
    glReadPixels(256, 256, 1, 1, GL_RGB, GL_UNSIGNED_BYTE, rgb);
    return rgb[1];
}

TEST(CorridorFeedback, FedBackLayerFallsToThreeTenthsEachFrame) {
    if (!GlReady()) {
        GTEST_SKIP() << GlTestContextFailure();
    }
    SetInitialGlState(TEST_SCREEN_WIDTH, TEST_SCREEN_HEIGHT);
    CreateBlankTexture(workTextureA, RENDER_TARGET_SIZE, RENDER_TARGET_SIZE, 3, GL_RGB, 0);
    glViewport(0, 0, RENDER_TARGET_SIZE, RENDER_TARGET_SIZE);
    glClearColor(1.0f, 1.0f, 1.0f, 0.0f);
    ClearFrame();
    glClearColor(0.0f, 0.0f, 0.0f, 0.0f);
    CopyFrameToTexture(workTextureA, 0, RENDER_TARGET_SIZE, RENDER_TARGET_SIZE); // a white layer
    double expected = 255.0;
    for (int frame = 1; frame <= 4; ++frame) {
        ClearFrame();
        FeedBackFigureLayer();
        CopyFrameToTexture(workTextureA, 0, RENDER_TARGET_SIZE, RENDER_TARGET_SIZE);
        expected *= FEEDBACK_LEVEL;
        // Each frame quantises to 8 bits, so allow the rounding of every step so far.
        EXPECT_NEAR(CentreGrey(), expected, frame) << "after " << frame << " frames";
    }
}

TEST(CorridorFeedback, FedBackLayerIsEnlargedAboutTheCentre) {
    if (!GlReady()) {
        GTEST_SKIP() << GlTestContextFailure();
    }
    SetInitialGlState(TEST_SCREEN_WIDTH, TEST_SCREEN_HEIGHT);
    // A layer white in its central quarter only; fed back, the white square grows by 3.6 / 3.3.
    CreateBlankTexture(workTextureA, RENDER_TARGET_SIZE, RENDER_TARGET_SIZE, 3, GL_RGB, 0);
    glViewport(0, 0, RENDER_TARGET_SIZE, RENDER_TARGET_SIZE);
    ClearFrame();
    glEnable(GL_SCISSOR_TEST);
    glScissor(128, 128, 256, 256);
    glClearColor(1.0f, 1.0f, 1.0f, 0.0f);
    ClearFrame();
    glClearColor(0.0f, 0.0f, 0.0f, 0.0f);
    glDisable(GL_SCISSOR_TEST);
    CopyFrameToTexture(workTextureA, 0, RENDER_TARGET_SIZE, RENDER_TARGET_SIZE);
    ClearFrame();
    FeedBackFigureLayer();
    std::vector<uint8_t> row(RENDER_TARGET_SIZE * 3);
    glReadPixels(0, RENDER_TARGET_SIZE / 2, RENDER_TARGET_SIZE, 1, GL_RGB, GL_UNSIGNED_BYTE,
                 row.data());
    int lit = 0;
    for (int x = 0; x < RENDER_TARGET_SIZE; ++x) {
        lit += row[x * 3 + 1] > 40 ? 1 : 0;
        if (x < 100 || x > 412) {
            EXPECT_LT(row[x * 3 + 1], 10) << "x " << x;
        }
    }
    // Horizontally the image quad spans 4 / 3.98 of the view: 256 texels show as about 257
    // pixels at the standard depth, and 3.6 / 3.3 times that fed back.
    EXPECT_NEAR(lit, 256.0 * 4.0 / 3.98 * 3.6 / 3.3, 6.0);
}

// The green of texel (x, y) of workTextureA.
int FigureLayerGreen(int x, int y) {
    std::vector<uint8_t> texels(RENDER_TARGET_SIZE * RENDER_TARGET_SIZE * 3);
    glBindTexture(GL_TEXTURE_2D, workTextureA.names[0]);
    glGetTexImage(GL_TEXTURE_2D, 0, GL_RGB, GL_UNSIGNED_BYTE, texels.data());
    return texels[(y * RENDER_TARGET_SIZE + x) * 3 + 1];
}

TEST(CorridorScene, LandscapeGhostFadesFromTheFigureLayerFrameByFrame) {
    if (!GlReady()) {
        GTEST_SKIP() << GlTestContextFailure();
    }
    SetInitialGlState(TEST_SCREEN_WIDTH, TEST_SCREEN_HEIGHT);
    // The projection the landscape leaves, which the corridor must keep.
    scenetest::SetSceneLens(2.0, 1000.0);
    GLfloat before[16];
    glGetFloatv(GL_PROJECTION_MATRIX, before);

    CreateBlankTexture(textureBank, RENDER_TARGET_SIZE, RENDER_TARGET_SIZE, 3, GL_RGB, 0);
    CreateBlankTexture(screenTexture, RENDER_TARGET_SIZE, RENDER_TARGET_SIZE, 3, GL_RGB, 0);
    CreateBlankTexture(workTextureA, RENDER_TARGET_SIZE, RENDER_TARGET_SIZE, 3, GL_RGB, 0);
    // The last landscape capture: a white picture.
    glViewport(0, 0, RENDER_TARGET_SIZE, RENDER_TARGET_SIZE);
    glClearColor(1.0f, 1.0f, 1.0f, 0.0f);
    ClearFrame();
    glClearColor(0.0f, 0.0f, 0.0f, 0.0f);
    CopyFrameToTexture(workTextureA, 0, RENDER_TARGET_SIZE, RENDER_TARGET_SIZE);

    // Texel (20, 256) is far left of the figure: only the fed-back layer reaches it.
    while (glGetError() != GL_NO_ERROR) {
    }
    DrawCorridorScene(104.0f);
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
    EXPECT_NEAR(FigureLayerGreen(20, 256), 255 * 0.3, 2);
    DrawCorridorScene(104.02f);
    EXPECT_NEAR(FigureLayerGreen(20, 256), 255 * 0.09, 2);
    DrawCorridorScene(104.04f);
    EXPECT_NEAR(FigureLayerGreen(20, 256), 255 * 0.027, 2);
    // The figure itself stands in the middle of the layer at full strength.
    EXPECT_GT(FigureLayerGreen(256, 256), 200);

    scenetest::ExpectProjectionKept(before);
    scenetest::ExpectFullView();
    EXPECT_FALSE(glIsEnabled(GL_BLEND));
    WriteScreenPng(TestFramePath("corridor-104.04.png").c_str());
}

TEST(CorridorScene, LinesShowOnlyWithinTheirWindows) {
    if (!GlReady()) {
        GTEST_SKIP() << GlTestContextFailure();
    }
    SetInitialGlState(TEST_SCREEN_WIDTH, TEST_SCREEN_HEIGHT);
    scenetest::SetSceneLens(2.0, 1000.0);
    scenetest::MakeRenderTargets();
    CreateBlankTexture(textureBank, RENDER_TARGET_SIZE, RENDER_TARGET_SIZE, 3, GL_RGB, 0);
    // A black corridor and a black figure (over a black layer) leave only the six lines.
    for (int slot = 1; slot <= 6; ++slot) {
        scenetest::MakeSolidTexture(textureBank, slot, 0, 0, 0);
    }
    CreateOutlineFont();

    using scenetest::LineSeen;
    const scenetest::TextBand bands[6] = {
        {"we used to exist", -2.5f, -20.0f},
        {"used to", -4.0f, -15.0f},
        {"dream", -2.0f, -10.0f},
        {"asking about prods", 4.0f, -20.0f},
        {"like this", -2.0f, -20.0f},
        {"SILENT BEACON", 0.0f, -10.0f},
    };
    constexpr LineSeen O = LineSeen::HIDDEN;
    constexpr LineSeen X = LineSeen::SHOWN;
    // The tall letters of "we used to exist" reach into the band of "like this", and those of
    // "dream" into the band of "we used to exist".
    constexpr LineSeen E = LineSeen::EITHER;
    struct Case {
        float sceneTime; // seconds since 104
        LineSeen seen[6];
    };
    const Case
        cases[] =
            {
                {1.5f, {O, O, O, O, O, O}},
                {3.0f, {X, O, O, O, E, O}},
                {5.0f, {X, X, O, O, E, O}},
                {10.5f, {E, O, X, X, O, O}},
                {14.9f, {O, O, O, O, X, O}}, // the title is not drawn before t = 119
                {15.5f, {O, O, O, O, X, X}},
                {24.5f, {O, O, O, O, O, X}}, // and stays until the scene ends at t = 129
            };
    for (const Case& c : cases) {
        DrawCorridorScene(104.0f + c.sceneTime);
        scenetest::ExpectLinesSeen(scenetest::ReadFinishedPicture(), bands, c.seen, 6,
                                   "at s =", c.sceneTime);
    }
    DeleteOutlineFont();
}

} // namespace
