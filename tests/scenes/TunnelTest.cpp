// The bent tunnel: the ring bends of the travelling wave, the seamless joins between rings, the
// stripes of the shade, the fog coordinates of intro-dev, and frames drawn headless.
#include "SceneFrameSupport.h"
#include "render/OutlineFont.h"
#include "scenes/Scenes.h"
#include "scenes/TunnelScene.h"

#if MIRN_DEV
#include "platform/media/Display.h"
#include "render/GlState.h"

#include <GL/glext.h>
#endif

#include <GL/glu.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <vector>

namespace {

// Where ring i's near-end centre sits: the sum of the steps of rings 0 .. i.
Vec3 RingStart(int ring, float t) {
    Vec3 start;
    TunnelRing built;
    for (int i = 0; i <= ring; ++i) {
        BuildTunnelRing(i, t, built);
        start += built.step;
    }
    return start;
}

} // namespace

TEST(TunnelGeometry, RingZeroBendAtTheSceneStart) {
    // 150 * 62 = 9300 degrees, which is 300: sin -0.866, cos 0.5.
    TunnelRing ring;
    BuildTunnelRing(0, 62.0f, ring);
    EXPECT_NEAR(ring.bendX, -0.2459f, 5e-4f);
    EXPECT_NEAR(ring.bendY, 0.2459f, 5e-4f);
    EXPECT_EQ(ring.step, Vec3(0.0f, 0.0f, -1.3f)) << "ring 0 follows no bend";
}

TEST(TunnelGeometry, BendsRunAlongTheTubeAsAWaveInThePlaneXEqualsMinusY) {
    const float times[] = {62.0f, 65.5f, 70.25f, 73.99f};
    for (float t : times) {
        for (int i = 0; i < TUNNEL_RINGS; ++i) {
            TunnelRing ring;
            BuildTunnelRing(i, t, ring);
            double r = (150.0 * t + 10.0 * i) * 3.14159265358979 / 180.0;
            EXPECT_NEAR(ring.bendX, 0.18 * (std::sin(r) - std::cos(r)), 2e-3) << t << " " << i;
            EXPECT_FLOAT_EQ(ring.bendY, -ring.bendX) << t << " " << i;
            if (i > 0) {
                TunnelRing previous;
                BuildTunnelRing(i - 1, t, previous);
                EXPECT_EQ(ring.step, Vec3(previous.bendX, previous.bendY, -1.3f));
            }
        }
    }
    // Towards the eye at 15 rings per second: ring i at t + 1/15 s carries the bend ring i + 1 had
    // at t (up to the float rounding of the accumulated phase).
    TunnelRing later;
    TunnelRing next;
    BuildTunnelRing(3, 66.0f + 1.0f / 15.0f, later);
    BuildTunnelRing(4, 66.0f, next);
    EXPECT_NEAR(later.bendX, next.bendX, 1e-3f);
}

TEST(TunnelGeometry, RingsShareTheirEdges) {
    const float times[] = {62.0f, 68.3f, 73.9f};
    for (float t : times) {
        for (int i = 0; i + 1 < TUNNEL_RINGS; ++i) {
            TunnelRing ring;
            TunnelRing next;
            BuildTunnelRing(i, t, ring);
            BuildTunnelRing(i + 1, t, next);
            Vec3 start = RingStart(i, t);
            Vec3 nextStart = start + next.step;
            for (int segment = 0; segment < TUNNEL_SEGMENTS; ++segment) {
                // Far corners 2 and 3 (1 and 2) of ring i are near corners 1 and 4 (0 and 3) of
                // ring i + 1, in position and in texture coordinate.
                const TunnelVertex* farEnd = ring.quads[segment];
                const TunnelVertex* nearEnd = next.quads[segment];
                const int pairs[2][2] = {{1, 0}, {2, 3}};
                for (const auto& pair : pairs) {
                    Vec3 a = start + farEnd[pair[0]].position;
                    Vec3 b = nextStart + nearEnd[pair[1]].position;
                    EXPECT_NEAR(a.x, b.x, 1e-4f) << t << " ring " << i << " segment " << segment;
                    EXPECT_NEAR(a.y, b.y, 1e-4f) << t << " ring " << i << " segment " << segment;
                    EXPECT_NEAR(a.z, b.z, 1e-4f) << t << " ring " << i << " segment " << segment;
                    EXPECT_NEAR(farEnd[pair[0]].u, nearEnd[pair[1]].u, 1e-5f);
                    EXPECT_NEAR(farEnd[pair[0]].v, nearEnd[pair[1]].v, 1e-5f);
                    EXPECT_EQ(farEnd[pair[0]].shade, nearEnd[pair[1]].shade);
                }
            }
        }
    }
}

TEST(TunnelGeometry, RingIsACircleTracedFromPlusYTowardsPlusX) {
    TunnelRing ring;
    BuildTunnelRing(5, 63.0f, ring);
    for (int segment = 0; segment < TUNNEL_SEGMENTS; ++segment) {
        const TunnelVertex* quad = ring.quads[segment];
        double a = segment * 22.5 * 3.14159265358979 / 180.0;
        EXPECT_NEAR(quad[0].position.x, 2.0 * std::sin(a), 1e-5);
        EXPECT_NEAR(quad[0].position.y, 2.0 * std::cos(a), 1e-5);
        EXPECT_EQ(quad[0].position.z, 0.0f);
        EXPECT_EQ(quad[1].position.z, -1.3f);
        // Neighbouring quads meet: this quad's second side is the next quad's first.
        const TunnelVertex* following = ring.quads[(segment + 1) % TUNNEL_SEGMENTS];
        EXPECT_NEAR(quad[3].position.x, following[0].position.x, 1e-5f);
        EXPECT_NEAR(quad[3].position.y, following[0].position.y, 1e-5f);
        // The texture wraps twice around: u grows 1/8 a quad; v by 1/12 along the ring.
        EXPECT_NEAR(quad[3].u - quad[0].u, 0.125f, 1e-5f);
        EXPECT_NEAR(quad[1].v - quad[0].v, 1.0f / 12.0f, 1e-5f);
        EXPECT_NEAR(quad[0].shade, (quad[0].position.y + 2.0f) * 200.0f, 1e-3f);
    }
    EXPECT_NEAR(ring.quads[0][0].u, 63.0f / 3.0f, 1e-4f);
    EXPECT_NEAR(ring.quads[0][0].v, 10.0f / 24.0f + 21.0f, 1e-4f);
}

TEST(TunnelGeometry, YawSwingsBetweenTheSceneEnds) {
    EXPECT_NEAR(TunnelYawDegrees(62.0f), 1.56f, 0.01f);
    EXPECT_NEAR(TunnelYawDegrees(74.0f), -14.8f, 0.05f);
}

TEST(TunnelShade, GreyIsHalfCosinePlusFourTenthsCappedAtOne) {
    const float arguments[] = {0.0f, 3.14159265f, 1.0f, 400.0f, 800.0f, 117.3f};
    for (float x : arguments) {
        float expected = std::min(1.0f, std::cos(x) / 2.0f + 0.4f);
        EXPECT_NEAR(TunnelShadeGrey(x), expected, 1e-6f) << x;
        EXPECT_LE(TunnelShadeGrey(x), 0.9f + 1e-6f);
        EXPECT_GE(TunnelShadeGrey(x), -0.1f - 1e-6f);
    }
    // The 16 lines around the tube get unrelated greys: not all alike.
    TunnelRing ring;
    BuildTunnelRing(0, 62.0f, ring);
    float lowest = 1.0f;
    float highest = -1.0f;
    for (const auto& quad : ring.quads) {
        lowest = std::min(lowest, TunnelShadeGrey(quad[0].shade));
        highest = std::max(highest, TunnelShadeGrey(quad[0].shade));
    }
    EXPECT_GT(highest - lowest, 0.5f) << "the stripes need contrast";
}

TEST(TunnelShade, FogCoordinateIsZeroBeyondTheFogEnd) {
    const float arguments[] = {0.0f, 1.5707963f, 50.0f, 120.0f, 400.0f, 800.0f};
    for (float x : arguments) {
        float q = x + 100.0f * std::cos(2.0f * x);
        float expected = q > 100.0f ? 0.0f : 100.0f - q;
        EXPECT_NEAR(TunnelFogCoordinate(x), expected, 1e-3f) << x;
        EXPECT_GE(TunnelFogCoordinate(x), 0.0f) << x;
    }
    // x = 0: q = 100, not beyond the end: coordinate 0 either way; x = pi/2: q = pi/2 - 100.
    EXPECT_NEAR(TunnelFogCoordinate(1.5707963f), 200.0f - 1.5707963f, 1e-3f);
    EXPECT_EQ(TunnelFogCoordinate(400.0f), 0.0f);
}

// [SECTION] Frames of the scene (needs GL)

namespace {

using namespace scenetest;

class TunnelFrames : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!OpenGlTestContext()) {
            GTEST_SKIP() << GlTestContextFailure();
        }
        MakeRenderTargets();
        MakeSolidTexture(textureBank, 7, 255, 255, 255); // white: only the shade stripes show
        CreateOutlineFont();
        // The projection the metaball scene leaves for this one.
        SetSceneLens(1.0, 400.0);
    }
    void TearDown() override { CloseGlTestContext(); }
};

} // namespace

TEST_F(TunnelFrames, TheSameTimeDrawsTheSamePictureAndTheProjectionIsLeftAlone) {
    double before[16];
    glGetDoublev(GL_PROJECTION_MATRIX, before);
    ExpectSameFrameTwice([] { DrawTunnelScene(66.0f); }, "tunnel-66.png");
    double after[16];
    glGetDoublev(GL_PROJECTION_MATRIX, after);
    for (int n = 0; n < 16; ++n) {
        EXPECT_EQ(after[n], before[n]) << n;
    }
    ExpectFullView();
}

TEST_F(TunnelFrames, StripedTubeFillsThePictureAndWrithes) {
    DrawTunnelScene(63.0f);
    std::vector<uint8_t> early = ReadFinishedPicture();
    DrawTunnelScene(63.5f);
    std::vector<uint8_t> later = ReadFinishedPicture();
    WritePicturePng("tunnel-63.png", early);
    int total = PICTURE_SIZE * PICTURE_SIZE;
    // Light stripes, brightened by the glow, and dark ones: both cover a good part.
    int bright = CountBrighterThan(early, 200);
    int lit = CountBrighterThan(early, 40);
    EXPECT_GT(bright, total / 20) << "light stripes";
    EXPECT_LT(lit, total - total / 20) << "dark stripes";
    EXPECT_GT(lit, total / 4) << "the tube surrounds the eye";
    // Half a second later the bends and the scrolling have moved the picture.
    int changed = 0;
    for (int y = 0; y < PICTURE_SIZE; ++y) {
        for (int x = 0; x < PICTURE_SIZE; ++x) {
            changed += std::abs(GreyAt(early, x, y) - GreyAt(later, x, y)) > 30 ? 1 : 0;
        }
    }
    EXPECT_GT(changed, total / 20);
}

TEST_F(TunnelFrames, LinesShowOnlyWithinTheirWindows) {
    // A black tube leaves only the four lines in the picture (the fog stays off).
    MakeSolidTexture(textureBank, 7, 0, 0, 0);
#if MIRN_DEV
    fogCoordfEXT = nullptr;
#endif
    const TextBand bands[4] = {
        {"we try to", 4.0f, -20.0f},
        {"invent", -3.0f, -10.0f},
        {"create", -1.5f, -10.0f},
        {"release", 0.0f, -10.0f},
    };
    constexpr LineSeen O = LineSeen::HIDDEN;
    constexpr LineSeen X = LineSeen::SHOWN;
    struct Case {
        float sceneTime; // seconds since 62
        LineSeen seen[4];
    };
    const Case cases[] = {
        {1.9f, {O, O, O, O}},  {3.0f, {X, O, O, O}},
        {4.5f, {X, X, O, O}},  {5.9f, {X, X, X, O}}, // "release" is not drawn before s = 6
        {6.5f, {X, X, X, X}},  {10.5f, {O, O, X, X}},
        {11.5f, {O, O, O, X}}, // and it stays until the scene ends at s = 12
    };
    for (const Case& c : cases) {
        DrawTunnelScene(62.0f + c.sceneTime);
        ExpectLinesSeen(ReadFinishedPicture(), bands, c.seen, 4, "at s =", c.sceneTime);
    }
}

#if MIRN_DEV

// [SECTION] The development build's fog coordinates (this file also runs against intro-dev's code)

namespace {

std::vector<float> recordedFogCoordinates;

void RecordFogCoordinate(float coordinate) {
    recordedFogCoordinates.push_back(coordinate);
}

} // namespace

TEST_F(TunnelFrames, EveryVertexGetsItsFogCoordinateAndTheFogIsSwitchedOffAfter) {
    recordedFogCoordinates.clear();
    fogCoordfEXT = RecordFogCoordinate;
    DrawBentTunnel(textureBank.names[7], 66.0f);
    fogCoordfEXT = nullptr;
    ASSERT_EQ(recordedFogCoordinates.size(), size_t{TUNNEL_RINGS * TUNNEL_SEGMENTS * 4});
    size_t n = 0;
    for (int i = 0; i < TUNNEL_RINGS; ++i) {
        TunnelRing ring;
        BuildTunnelRing(i, 66.0f, ring);
        for (const auto& quad : ring.quads) {
            for (const TunnelVertex& vertex : quad) {
                EXPECT_EQ(recordedFogCoordinates[n], TunnelFogCoordinate(vertex.shade)) << n;
                ++n;
            }
        }
    }
    EXPECT_FALSE(glIsEnabled(GL_FOG));
    GLint mode = 0;
    glGetIntegerv(GL_FOG_MODE, &mode);
    EXPECT_EQ(mode, GL_LINEAR);
    GLfloat end = 0.0f;
    glGetFloatv(GL_FOG_END, &end);
    EXPECT_EQ(end, TUNNEL_FOG_END);
    GLint source = 0;
    glGetIntegerv(GL_FOG_COORDINATE_SOURCE_EXT, &source);
    EXPECT_EQ(source, GL_FOG_COORDINATE_EXT);
}

TEST_F(TunnelFrames, WithoutTheEntryPointTheTubeIsDrawnUnfogged) {
    // The extension check found nothing: no fog coordinate may be called and no fog switched on.
    // A dark tube keeps the glow below white, where the grey fog shows.
    MakeSolidTexture(textureBank, 7, 48, 48, 48);
    fogCoordfEXT = nullptr;
    DrawTunnelScene(66.0f);
    std::vector<uint8_t> plain = ReadFinishedPicture();
    EXPECT_FALSE(glIsEnabled(GL_FOG));
    GLint source = 0;
    glGetIntegerv(GL_FOG_COORDINATE_SOURCE_EXT, &source);
    EXPECT_NE(source, GL_FOG_COORDINATE_EXT) << "the fog was never set up";
    EXPECT_GT(CountBrighterThan(plain, 60), 0);

    // With the real entry point the grey fog changes the picture.
    fogCoordfEXT = reinterpret_cast<void (*)(float)>(GetGlProcAddress("glFogCoordfEXT"));
    if (fogCoordfEXT == nullptr) {
        GTEST_SKIP() << "this GL has no glFogCoordfEXT";
    }
    DrawTunnelScene(66.0f);
    std::vector<uint8_t> fogged = ReadFinishedPicture();
    fogCoordfEXT = nullptr;
    WritePicturePng("tunnel-66-fog.png", fogged);
    int changed = 0;
    for (int y = 0; y < PICTURE_SIZE; ++y) {
        for (int x = 0; x < PICTURE_SIZE; ++x) {
            changed += std::abs(GreyAt(plain, x, y) - GreyAt(fogged, x, y)) > 20 ? 1 : 0;
        }
    }
    EXPECT_GT(changed, PICTURE_SIZE * PICTURE_SIZE / 50);
}

#endif
