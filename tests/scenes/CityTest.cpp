// The city flight: the rules of its frame (visibility radius, dolly, lift-off, which passes
// mirror the front rows, the title's brightness), the height file reader, the authored flight
// in the generated media (never inside a building, always looking at the city), and captured
// frames read back (the blackout at 15 s, the lit city, the title and its trail, the poem).
#include "scenes/CityScene.h"

#include "app/Timeline.h"
#include "render/OutlineFont.h"
#include "render/ProceduralTextures.h"
#include "render/TextureBank.h"
#include "support/GlTestContext.h"

#include <GL/gl.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

namespace fs = std::filesystem;

// ---------------------------------------------------------------------------------------------
// Frame rules
// ---------------------------------------------------------------------------------------------

TEST(CityRules, BuildingAtExactlyTheRadiusIsNotDrawn) {
    struct Case {
        Vec3 eye;
        float x, z, radius;
        bool visible;
    };
    const Case cases[] = {
        {Vec3(0, 0, 0), 1800, 2400, 3000, false}, // 3-4-5: distance exactly 3000
        {Vec3(0, 0, 0), 1800, 2400, 3001, true},
        {Vec3(0, 900, 0), 1800, 2400, 3001, true}, // the eye's height does not count
        {Vec3(100, 0, 100), 100, 5100, 5000, false},
        {Vec3(100, 0, 100), 100, 5099, 5000, true},
        {Vec3(-3000, 0, 0), 0, 0, 3000, false},
        {Vec3(0, 0, 0), 0, 0, 3000, true},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(BuildingVisible(c.eye, c.x, c.z, c.radius), c.visible)
            << "building (" << c.x << ", " << c.z << ") radius " << c.radius;
    }
}

// The 45-degree, 4 : 3 projection with near 2 and far 4000, as gluPerspective makes it, under an
// identity model-view: the eye at the origin looking down -z, column-major.
void CityLensMatrix(float clip[16]) {
    const double nearPlane = 2.0;
    const double farPlane = 4000.0;
    const double f = 1.0 / std::tan(22.5 * 3.14159265358979 / 180.0);
    std::fill(clip, clip + 16, 0.0f);
    clip[0] = static_cast<float>(f * 3.0 / 4.0);
    clip[5] = static_cast<float>(f);
    clip[10] = static_cast<float>((farPlane + nearPlane) / (nearPlane - farPlane));
    clip[11] = -1.0f;
    clip[14] = static_cast<float>(2.0 * farPlane * nearPlane / (nearPlane - farPlane));
}

TEST(CityRules, BuildingOutsideViewOnlyWhenWhollyBeyondOnePlane) {
    float clip[16];
    CityLensMatrix(clip);
    // At depth d the view spans about +-0.552 d across and +-0.414 d up; boxes are 80 wide and
    // deep around their centre, plus a margin of a few units.
    struct Case {
        float x, z, bottom, top;
        bool outside;
        const char* what;
    };
    const Case cases[] = {
        {0, -1000, -100, 100, false, "straight ahead"},
        {0, 500, -100, 100, true, "behind the eye"},
        {0, 0, -100, 100, false, "around the eye, across the near plane"},
        {0, -5000, -100, 100, true, "beyond the far plane"},
        {0, -4030, -100, 100, false, "across the far plane"},
        {-3000, -1000, -100, 100, true, "far to the left"},
        {3000, -1000, -100, 100, true, "far to the right"},
        {-590, -1000, -100, 100, false, "across the left edge"},
        {-640, -1000, -100, 100, true, "just left of the left edge at its far side"},
        {0, -1000, -2000, -1000, true, "below the view"},
        {0, -1000, 1000, 2000, true, "above the view"},
        {0, -1000, -2000, 2000, false, "reaching from below to above"},
        {0, -1000, -2000, -410, false, "its top just inside the bottom edge"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(BuildingOutsideView(clip, c.x, c.z, c.bottom, c.top), c.outside) << c.what;
    }
}

TEST(CityRules, OddRowsAreShiftedByHalfABlock) {
    EXPECT_EQ(BuildingCentre(0, 0), Vec3(0, 0, 0));
    EXPECT_EQ(BuildingCentre(0, 3), Vec3(600, 0, 0));
    EXPECT_EQ(BuildingCentre(1, 0), Vec3(100, 0, 200));
    EXPECT_EQ(BuildingCentre(39, 39), Vec3(7900, 0, 7800));
    EXPECT_EQ(BuildingHeight(3), 6.0f);
    EXPECT_EQ(BuildingHeight(-1), 2.0f * 4294967295.0f); // the value is taken as unsigned
}

// A camera standing at eye, looking at target, for every demo time.
Camera StandingCamera(const Vec3& eye, const Vec3& target) {
    Camera camera;
    CameraSegment segment;
    for (int i = 0; i < 4; ++i) {
        segment.eyeKeys.push_back(eye);
        segment.targetKeys.push_back(target);
        segment.upKeys.push_back(Vec3(0, 1, 0));
        segment.keyTimes.push_back(static_cast<float>(i));
    }
    segment.keyCount = 4;
    camera.segments.push_back(segment);
    camera.segmentCount = 1;
    camera.cueTimes = {0.0f, 49.0f};
    camera.cueSegments = {0};
    camera.cueCount = 1;
    return camera;
}

struct Placed {
    Camera camera;
    CityView view;
};

Placed PlaceAt(const Vec3& eye, const Vec3& target, float t) {
    Placed placed{StandingCamera(eye, target), {}};
    Timer clock{0.0f, t, 160.0f};
    placed.camera.timeSource = &clock;
    placed.view = PlaceCityCamera(placed.camera, t);
    placed.camera.timeSource = nullptr;
    return placed;
}

TEST(CityRules, DollyMovesOnlyEyesAtMinusFiftyOrLess) {
    EXPECT_FLOAT_EQ(DollyOffset(15.0f), -500.0f);
    EXPECT_FLOAT_EQ(DollyOffset(21.0f), 0.0f);
    EXPECT_FLOAT_EQ(DollyOffset(39.0f), 1500.0f);

    Placed kept = PlaceAt(Vec3(10, 20, -49), Vec3(10, 20, 500), 30.0f);
    EXPECT_EQ(kept.camera.eye, Vec3(10, 20, -49));
    EXPECT_EQ(kept.camera.target, Vec3(10, 20, 500));

    Placed moved = PlaceAt(Vec3(10, 20, -50), Vec3(10, 20, 500), 30.0f);
    EXPECT_FLOAT_EQ(moved.camera.eye.z, -50.0f + 750.0f);
    EXPECT_FLOAT_EQ(moved.camera.target.z, 500.0f + 750.0f);
    EXPECT_EQ(moved.camera.eye.x, 10.0f);
    EXPECT_EQ(moved.camera.eye.y, 20.0f);

    Placed early = PlaceAt(Vec3(0, 0, -400), Vec3(0, 0, 0), 15.0f);
    EXPECT_FLOAT_EQ(early.camera.eye.z, -900.0f);
}

TEST(CityRules, LiftOffFromThirtyNineSeconds) {
    Vec3 eye(1000, 50, 300);
    Vec3 target(1000, 60, 1300);
    Placed before = PlaceAt(eye, target, 38.99f);
    EXPECT_FALSE(before.view.lifted);
    EXPECT_EQ(before.camera.eye, eye);
    EXPECT_EQ(before.camera.target, target);

    for (float t : {39.0f, 45.0f}) {
        Placed lifted = PlaceAt(eye, target, t);
        EXPECT_TRUE(lifted.view.lifted) << t;
        EXPECT_EQ(lifted.view.vehiclePosition, Vec3(1000, 250, 300));
        EXPECT_EQ(lifted.view.vehicleAim, Vec3(1000, 260, 1300));
        EXPECT_EQ(lifted.camera.target, Vec3(1000, 250, 300));
        EXPECT_EQ(lifted.camera.eye, Vec3(1200, 650, 800));
    }

    // The dolly comes first: the lifted view is taken from the dollied eye.
    Placed both = PlaceAt(Vec3(0, 0, -100), Vec3(0, 0, 900), 39.0f);
    EXPECT_EQ(both.view.vehiclePosition, Vec3(0, 200, 1400));
    EXPECT_EQ(both.camera.eye, Vec3(200, 600, 1900));
}

TEST(CityRules, WhichPassesMirrorTheFrontRows) {
    struct Case {
        float t;
        bool litMirrored;
        float litRadius;
        bool silhouetteMirrored;
    };
    const Case cases[] = {
        {14.99f, false, 3000, false}, {15.0f, true, 5000, true},  {35.0f, true, 5000, true},
        {35.01f, true, 5000, false},  {40.0f, true, 5000, false}, {40.01f, false, 3000, false},
        {0.0f, false, 3000, false},
    };
    for (const Case& c : cases) {
        CityPasses passes = CityPassesAt(c.t);
        EXPECT_EQ(passes.litMirrored, c.litMirrored) << c.t;
        EXPECT_EQ(passes.litRadius, c.litRadius) << c.t;
        EXPECT_EQ(passes.silhouetteMirrored, c.silhouetteMirrored) << c.t;
    }
}

TEST(CityRules, TitleBrightensToTwentyTwoAndFadesToTwentyEight) {
    EXPECT_FLOAT_EQ(TitleBrightness(16.0f), 0.0f);
    EXPECT_FLOAT_EQ(TitleBrightness(19.0f), 0.5f);
    EXPECT_FLOAT_EQ(TitleBrightness(22.0f), 1.0f);
    EXPECT_FLOAT_EQ(TitleBrightness(25.0f), 0.5f);
    EXPECT_NEAR(TitleBrightness(28.0f), 0.0f, 1e-6f);
}

// ---------------------------------------------------------------------------------------------
// The height file
// ---------------------------------------------------------------------------------------------

std::string TempPath(const char* name) {
    return (fs::temp_directory_path() / ("mirn_city_" + std::to_string(::getpid()) + name))
        .string();
}

TEST(CityHeights, ReadsLittleEndianEntriesInRowOrder) {
    std::string path = TempPath("full.dat");
    {
        std::ofstream file(path, std::ios::binary);
        for (int i = 0; i < CITY_BUILDINGS; ++i) {
            uint32_t value = i == 1599 ? 0x80000001u : static_cast<uint32_t>(i * 3 + 0x0100);
            for (int shift = 0; shift < 32; shift += 8) {
                file.put(static_cast<char>(value >> shift));
            }
        }
    }
    std::vector<int32_t> heights(CITY_BUILDINGS, -7);
    EXPECT_TRUE(ReadBuildingHeights(path.c_str(), heights.data()));
    EXPECT_EQ(heights[0], 0x100);
    EXPECT_EQ(heights[41], 41 * 3 + 0x100);
    EXPECT_EQ(static_cast<uint32_t>(heights[1599]), 0x80000001u);
    fs::remove(path);
}

TEST(CityHeights, MissingOrShortFileGivesZeroHeights) {
    std::string path = TempPath("short.dat");
    {
        std::ofstream file(path, std::ios::binary);
        const char bytes[10] = {5, 0, 0, 0, 9, 0, 0, 0, 7, 7}; // two entries and a half
        file.write(bytes, sizeof bytes);
    }
    std::vector<int32_t> heights(CITY_BUILDINGS, -7);
    EXPECT_FALSE(ReadBuildingHeights(path.c_str(), heights.data()));
    EXPECT_EQ(heights[0], 5);
    EXPECT_EQ(heights[1], 9);
    EXPECT_EQ(std::count(heights.begin() + 2, heights.end(), 0), CITY_BUILDINGS - 2);
    fs::remove(path);

    std::fill(heights.begin(), heights.end(), -7);
    EXPECT_FALSE(ReadBuildingHeights(TempPath("absent.dat").c_str(), heights.data()));
    EXPECT_EQ(std::count(heights.begin(), heights.end(), 0), CITY_BUILDINGS);
    EXPECT_FALSE(ReadBuildingHeights(nullptr, heights.data()));
}

// ---------------------------------------------------------------------------------------------
// The authored flight in the generated media
// ---------------------------------------------------------------------------------------------

// The generated media live in the build tree's base/, which the camera files name relative to.
bool EnterMediaFolder() {
    std::error_code error;
    fs::current_path(MIRN_BINARY_DIR, error);
    return !error && fs::exists("base/ville.cam") && fs::exists("base/hlm.dat");
}

struct Box {
    float minX, maxX, minY, maxY, minZ, maxZ;
};

Box BuildingBox(int row, int column, const std::vector<int32_t>& heights, float margin) {
    Vec3 centre = BuildingCentre(row, column);
    float top = BuildingHeight(heights[static_cast<size_t>(row * CITY_GRID + column)]) * 40.0f;
    return {centre.x - 40 - margin, centre.x + 40 + margin, -margin,
            top + margin,           centre.z - 40 - margin, centre.z + 40 + margin};
}

bool Inside(const Box& box, const Vec3& p) {
    return p.x > box.minX && p.x < box.maxX && p.y > box.minY && p.y < box.maxY && p.z > box.minZ &&
           p.z < box.maxZ;
}

// Distance along the unit direction from origin to the box, or a negative value for a miss.
float RayHitsBox(const Vec3& origin, const Vec3& direction, const Box& box) {
    float lo = 0.0f, hi = 1e9f;
    const float o[3] = {origin.x, origin.y, origin.z};
    const float d[3] = {direction.x, direction.y, direction.z};
    const float mins[3] = {box.minX, box.minY, box.minZ};
    const float maxs[3] = {box.maxX, box.maxY, box.maxZ};
    for (int axis = 0; axis < 3; ++axis) {
        if (std::fabs(d[axis]) < 1e-9f) {
            if (o[axis] < mins[axis] || o[axis] > maxs[axis]) {
                return -1.0f;
            }
            continue;
        }
        float a = (mins[axis] - o[axis]) / d[axis];
        float b = (maxs[axis] - o[axis]) / d[axis];
        lo = std::max(lo, std::min(a, b));
        hi = std::min(hi, std::max(a, b));
    }
    return lo <= hi ? lo : -1.0f;
}

// How far a line of sight from eye runs before it meets the ground or a building (a large
// value when it meets nothing).
float SightDistance(const Vec3& eye, const Vec3& direction, const std::vector<int32_t>& heights,
                    bool mirrored) {
    float nearest = 1e9f;
    if (mirrored) {
        // The reflection of the front rows in the water: the same boxes built downward,
        // without the row shift.
        for (int row = 0; row < 2; ++row) {
            for (int column = 0; column < CITY_GRID; ++column) {
                float x = static_cast<float>(column) * BLOCK_PITCH;
                float z = static_cast<float>(row) * BLOCK_PITCH;
                float depth =
                    BuildingHeight(heights[static_cast<size_t>(row * CITY_GRID + column)]) * 40.0f;
                float hit =
                    RayHitsBox(eye, direction, Box{x - 40, x + 40, -depth, 0.0f, z - 40, z + 40});
                if (hit >= 0.0f) {
                    nearest = std::min(nearest, hit);
                }
            }
        }
    }
    if (direction.y < 0.0f) {
        float along = -eye.y / direction.y;
        Vec3 ground = eye + direction * along;
        if (ground.x > -120 && ground.x < 10100 && ground.z > -120 && ground.z < 10100) {
            nearest = along;
        }
    }
    for (int row = 0; row < CITY_GRID; ++row) {
        for (int column = 0; column < CITY_GRID; ++column) {
            float hit = RayHitsBox(eye, direction, BuildingBox(row, column, heights, 0.0f));
            if (hit >= 0.0f) {
                nearest = std::min(nearest, hit);
            }
        }
    }
    return nearest;
}

// Of nine lines of sight spread over the middle of the view (about a third of its width and
// height), how many meet the city before the far plane (4000).
int SightsOnTheCity(const Camera& camera, const std::vector<int32_t>& heights, bool mirrored) {
    Vec3 forward = Normalized(camera.target - camera.eye);
    Vec3 right = Normalized(Cross(forward, camera.up));
    Vec3 up = Cross(right, forward);
    int hits = 0;
    for (float across : {-0.3f, 0.0f, 0.3f}) {
        for (float upward : {-0.2f, 0.0f, 0.2f}) {
            Vec3 direction = Normalized(forward + right * across + up * upward);
            hits += SightDistance(camera.eye, direction, heights, mirrored) < 4000.0f;
        }
    }
    return hits;
}

TEST(CityFlight, GeneratedFlightLoadsWhole) {
    if (!EnterMediaFolder()) {
        GTEST_SKIP() << "no generated media in " << MIRN_BINARY_DIR << "/base";
    }
    Camera camera;
    ASSERT_TRUE(LoadCameraPath(camera, "base/ville.cam"));
    EXPECT_GE(camera.cueCount, 7); // a cut at each of the seven blackouts, and the opening
    EXPECT_FLOAT_EQ(camera.cueTimes[0], 0.0f);
    EXPECT_FLOAT_EQ(camera.cueTimes[static_cast<size_t>(camera.cueCount)], 49.0f);
    for (const CameraSegment& segment : camera.segments) {
        EXPECT_GE(segment.keyCount, 4);
    }
    std::vector<int32_t> heights(CITY_BUILDINGS);
    ASSERT_TRUE(ReadBuildingHeights("base/hlm.dat", heights.data()));
    // A denser, taller centre than the quiet back of the city, and room to fly: empty lots.
    auto mean = [&](int rowFrom, int rowTo, int columnFrom, int columnTo) {
        double sum = 0;
        for (int row = rowFrom; row < rowTo; ++row) {
            for (int column = columnFrom; column < columnTo; ++column) {
                sum += heights[static_cast<size_t>(row * CITY_GRID + column)];
            }
        }
        return sum / ((rowTo - rowFrom) * (columnTo - columnFrom));
    };
    EXPECT_GT(mean(15, 25, 15, 25), 3.0 * mean(35, 40, 0, 40));
    EXPECT_GT(*std::max_element(heights.begin(), heights.end()), 15); // towers
    EXPECT_GT(std::count(heights.begin(), heights.end(), 0), 40);
}

TEST(CityFlight, NeverInsideABuildingAndAlwaysLookingAtTheCity) {
    if (!EnterMediaFolder()) {
        GTEST_SKIP() << "no generated media in " << MIRN_BINARY_DIR << "/base";
    }
    Camera camera;
    ASSERT_TRUE(LoadCameraPath(camera, "base/ville.cam"));
    std::vector<int32_t> heights(CITY_BUILDINGS);
    ASSERT_TRUE(ReadBuildingHeights("base/hlm.dat", heights.data()));
    std::vector<Box> boxes;
    for (int row = 0; row < CITY_GRID; ++row) {
        for (int column = 0; column < CITY_GRID; ++column) {
            // 10 units of air around every wall: the near plane is 2 units from the eye.
            boxes.push_back(BuildingBox(row, column, heights, 10.0f));
        }
    }
    int blind = 0;
    for (int step = 0; step <= 4900; ++step) {
        float t = static_cast<float>(step) / 100.0f;
        Timer clock{0.0f, t, 160.0f};
        camera.timeSource = &clock;
        PlaceCityCamera(camera, t);
        camera.timeSource = nullptr;
        const Vec3& eye = camera.eye;
        ASSERT_TRUE(std::isfinite(eye.x) && std::isfinite(eye.y) && std::isfinite(eye.z)) << t;
        ASSERT_GT(eye.y, 10.0f) << "eye at the ground at t = " << t;
        for (const Box& box : boxes) {
            ASSERT_FALSE(Inside(box, eye))
                << "t = " << t << ": eye (" << eye.x << ", " << eye.y << ", " << eye.z
                << ") in the building at (" << (box.minX + box.maxX) / 2 << ", "
                << (box.minZ + box.maxZ) / 2 << ")";
        }
        // The middle of the view shows the city, not empty sky or the dark beyond the ground
        // (checked every 0.1 s: the slow part of the test).
        if (step % 10 == 0 && SightsOnTheCity(camera, heights, CityPassesAt(t).litMirrored) < 4) {
            ++blind;
            ADD_FAILURE() << "looking at nothing at t = " << t << " from (" << eye.x << ", "
                          << eye.y << ", " << eye.z << ")";
            if (blind > 5) {
                break;
            }
        }
    }
}

// ---------------------------------------------------------------------------------------------
// Captured frames
// ---------------------------------------------------------------------------------------------

// The GL side of the loading step the city needs: font, render targets, noise textures, and
// the scene itself from the generated media.
class CityFrames : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!EnterMediaFolder()) {
            GTEST_SKIP() << "no generated media in " << MIRN_BINARY_DIR << "/base";
        }
        if (!OpenGlTestContext()) {
            GTEST_SKIP() << GlTestContextFailure();
        }
        CreateOutlineFont();
        CreateBlankTexture(textureBank, RENDER_TARGET_SIZE, RENDER_TARGET_SIZE, 3, GL_RGB, 0);
        CreateBlankTexture(screenTexture, RENDER_TARGET_SIZE, RENDER_TARGET_SIZE, 3, GL_RGB, 0);
        CreateBlankTexture(workTextureA, RENDER_TARGET_SIZE, RENDER_TARGET_SIZE, 3, GL_RGB, 0);
        CreateNoiseTexture(textureBank, 10, 32, 0, 0, 0);
        CreateNoiseTexture(textureBank, 11, 32, 12, 12, 8);
        CreateNoiseTexture(textureBank, 12, 32, 10, 9, 8);
        CreateNoiseTexture(textureBank, 13, 32, 12, 12, 12);
        InitCityScene();
        opened = true;
    }
    void TearDown() override {
        if (opened) {
            FreeCityScene();
            DeleteOutlineFont();
            CloseGlTestContext();
        }
    }
    // Draws the frame at t as the timeline would (scene, then bars and swap) and reads it back.
    std::vector<uint8_t> Frame(float t, const char* pngName = nullptr) {
        Timer clock{0.0f, t, 160.0f};
        DrawCityScene(&clock);
        EndFrame();
        if (pngName != nullptr) {
            WriteScreenPng(TestFramePath(pngName).c_str());
        }
        return ReadScreenRgb();
    }
    bool opened = false;
};

// Pixel counts of one frame, inside the band the letterbox bars leave.
struct FrameCounts {
    int warm = 0;   // window light: red well above blue
    int orange = 0; // the title: red far above green and blue
    int grey = 0;   // text: bright and without colour
    int lit = 0;    // anything above black
    int total = 0;
};

FrameCounts Count(const std::vector<uint8_t>& rgb, int x0 = 0, int x1 = 800) {
    FrameCounts counts;
    for (int y = 70; y < 530; ++y) {
        for (int x = x0; x < x1; ++x) {
            Rgb p = PixelAt(rgb, x, y);
            int hi = std::max({p.r, p.g, p.b});
            int lo = std::min({p.r, p.g, p.b});
            ++counts.total;
            counts.lit += hi > 24;
            counts.warm += p.r > 60 && p.r > p.b + 30 && p.g > p.b;
            counts.orange += p.r > 90 && p.r > 2 * p.g + 20 && p.b < 40;
            counts.grey += lo > 50 && hi - lo < 12;
        }
    }
    return counts;
}

TEST_F(CityFrames, BlackoutAtFifteenLeavesOnlyThePoem) {
    FrameCounts before = Count(Frame(13.0f, "city-13.0.png"));
    FrameCounts black = Count(Frame(15.0f, "city-15.0.png"));
    EXPECT_GT(before.warm, before.total / 50) << "the lit city before the blackout";
    EXPECT_EQ(black.warm, 0) << "no city left at the blackout's peak";
    EXPECT_EQ(black.orange, 0) << "the title starts at 16";
    EXPECT_GT(black.grey, 300) << "the poem lines are drawn over the blackout";
    EXPECT_LT(black.lit, black.total / 8);
}

TEST_F(CityFrames, LitCityWithSilhouettesAndGlow) {
    for (float t : {3.0f, 8.0f, 19.0f, 29.0f, 35.5f, 44.0f}) {
        char name[32];
        std::snprintf(name, sizeof name, "city-%04.1f.png", static_cast<double>(t));
        FrameCounts counts = Count(Frame(t, name));
        EXPECT_GT(counts.warm, counts.total / 50) << "lit windows and their glow at " << t;
        EXPECT_LT(counts.lit, counts.total * 19 / 20) << "dark silhouettes and sky at " << t;
    }
}

// The red channel summed over the title trail texture (workTextureA), which carries from frame
// to frame.
long TrailRedSum() {
    std::vector<uint8_t> texels(RENDER_TARGET_SIZE * RENDER_TARGET_SIZE * 3);
    glBindTexture(GL_TEXTURE_2D, workTextureA.names[0]);
    glGetTexImage(GL_TEXTURE_2D, 0, GL_RGB, GL_UNSIGNED_BYTE, texels.data());
    long sum = 0;
    for (size_t i = 0; i < texels.size(); i += 3) {
        sum += texels[i];
    }
    return sum;
}

TEST_F(CityFrames, TitleFliesInAndLeavesATrail) {
    // At 24 s the title is seen alone over the blackout, with the poem line of 18 - 28.
    FrameCounts title = Count(Frame(24.0f, "city-24.0.png"), 200, 600);
    EXPECT_GT(title.orange, 500);
    EXPECT_GT(title.grey, 200);
    EXPECT_LT(title.lit, title.total / 3) << "no city at the blackout's peak";

    // At 22 s the title is at full brightness; each frame adds it over last frame's trail.
    Frame(22.0f);
    long first = TrailRedSum();
    Frame(22.0f);
    FrameCounts bright = Count(Frame(22.0f, "city-22.0.png"), 200, 600);
    long built = TrailRedSum();
    EXPECT_GT(bright.orange, 500);
    EXPECT_GT(built, first) << "the trail keeps enlarged, darkened copies of earlier frames";

    // From 28 s the title is no longer drawn, but the trail keeps decaying and is still shown.
    FrameCounts after = Count(Frame(28.0f, "city-28.0.png"), 200, 600);
    long decayed = TrailRedSum();
    Frame(28.05f);
    long later = TrailRedSum();
    EXPECT_GT(after.orange, 0);
    EXPECT_LT(decayed, built * 9 / 10);
    EXPECT_GT(decayed, 0);
    EXPECT_LT(later, decayed * 9 / 10);
    EXPECT_GT(later, 0);
}

// Leaving out the buildings wholly outside the view changes no pixel, nor the colour and texture
// the city leaves for what is drawn after it (the craft of intro-dev), at times that show each
// of the flight's views: the approach, the mirrored waterfront, the title, the lift-off.
TEST_F(CityFrames, BuildingsLeftOutsideTheViewChangeNoPixel) {
    for (float t : {3.0f, 13.0f, 19.0f, 29.0f, 36.0f, 41.0f, 47.0f}) {
        std::vector<uint8_t> frames[2];
        GLfloat colours[2][4];
        GLint textures[2];
        int culled[2];
        for (int pass = 0; pass < 2; ++pass) {
            SetCityViewCulling(pass == 1);
            // The same trail and grain draws for both frames.
            CreateBlankTexture(workTextureA, RENDER_TARGET_SIZE, RENDER_TARGET_SIZE, 3, GL_RGB, 0);
            SeedRandom(5);
            frames[pass] = Frame(t);
            culled[pass] = CityBuildingsCulled();
            // The lit pass's city again, alone, and the state it leaves.
            glLoadIdentity();
            ApplyCamera(CityCamera());
            DrawCity(false, false, 11, 3000.0f);
            glGetFloatv(GL_CURRENT_COLOR, colours[pass]);
            glGetIntegerv(GL_TEXTURE_BINDING_2D, &textures[pass]);
        }
        SetCityViewCulling(true);
        EXPECT_EQ(culled[0], 0) << t;
        EXPECT_GT(culled[1], 0) << "some buildings lie outside the view at " << t;
        EXPECT_TRUE(frames[0] == frames[1]) << "the frames differ at " << t;
        EXPECT_EQ(textures[0], textures[1]) << t;
        for (int n = 0; n < 4; ++n) {
            EXPECT_EQ(colours[0][n], colours[1][n]) << t;
        }
    }
}

// A working directory with only a short height file and no camera path: a flat city (but for
// the entries the file holds) under a camera standing still, drawn without a fault.
TEST(CityMissingMedia, ShortHeightsAndNoCameraPathGiveAFlatStillCity) {
    fs::path folder = fs::temp_directory_path() / ("mirn_city_media_" + std::to_string(::getpid()));
    fs::create_directories(folder / "base");
    {
        std::ofstream file(folder / "base" / "hlm.dat", std::ios::binary);
        const char bytes[7] = {4, 0, 0, 0, 1, 0, 0}; // one entry and a part
        file.write(bytes, sizeof bytes);
    }
    if (!OpenGlTestContext()) {
        fs::remove_all(folder);
        GTEST_SKIP() << GlTestContextFailure();
    }
    fs::path previous = fs::current_path();
    fs::current_path(folder);
    CreateOutlineFont();
    CreateBlankTexture(textureBank, RENDER_TARGET_SIZE, RENDER_TARGET_SIZE, 3, GL_RGB, 0);
    CreateBlankTexture(screenTexture, RENDER_TARGET_SIZE, RENDER_TARGET_SIZE, 3, GL_RGB, 0);
    CreateBlankTexture(workTextureA, RENDER_TARGET_SIZE, RENDER_TARGET_SIZE, 3, GL_RGB, 0);
    InitCityScene();
    fs::current_path(previous);

    const int32_t* heights = CityBuildingHeights();
    ASSERT_NE(heights, nullptr);
    EXPECT_EQ(heights[0], 4);
    EXPECT_EQ(std::count(heights + 1, heights + CITY_BUILDINGS, 0), CITY_BUILDINGS - 1);
    EXPECT_EQ(CityCamera().cueCount, 0);
    Timer clock{0.0f, 20.0f, 160.0f};
    DrawCityScene(&clock);
    EndFrame();
    EXPECT_EQ(CityCamera().eye, CAMERA_REST_EYE);
    EXPECT_EQ(CityCamera().target, CAMERA_REST_TARGET);
    EXPECT_EQ(ReadScreenRgb().size(), 800u * 600u * 3u);

    FreeCityScene();
    EXPECT_EQ(CityBuildingHeights(), nullptr);
    DeleteOutlineFont();
    CloseGlTestContext();
    fs::remove_all(folder);
}

} // namespace
