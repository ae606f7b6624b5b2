/*
 * Checks the vector type and its free functions against values worked out by hand. Exact equality
 * is used where floats hold the results exactly, and ExpectVec3 with a tolerance where rounding
 * enters. The spline tests also go outside 0..1, and the zero vector is tried wherever a length
 * would divide.
 */
#include "geometry/Vec3.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

namespace {

// A tolerance of zero demands equal components. A NaN fails at any tolerance.
void ExpectVec3(const Vec3& actual, const Vec3& expected, float tolerance = 0.0f) {
    EXPECT_NEAR(actual.x, expected.x, tolerance);
    EXPECT_NEAR(actual.y, expected.y, tolerance);
    EXPECT_NEAR(actual.z, expected.z, tolerance);
}

TEST(Vec3, ConstructorsFillComponents) {
    ExpectVec3(Vec3(), Vec3(0.0f, 0.0f, 0.0f));
    ExpectVec3(Vec3(2.5f), Vec3(2.5f, 2.5f, 2.5f));
    Vec3 many[3];
    for (const Vec3& v : many) {
        EXPECT_EQ(v, Vec3(0.0f, 0.0f, 0.0f));
    }
    // Packed float triples: the array goes to GL as x y z x y z ...
    Vec3 pair[2] = {Vec3(1, 2, 3), Vec3(4, 5, 6)};
    // Index 3 is pair[1].x and index 5 is pair[1].z, which holds only if Vec3 has no padding.
    const float* floats = &pair[0].x;
    EXPECT_EQ(floats[3], 4.0f);
    EXPECT_EQ(floats[5], 6.0f);
}

TEST(Vec3, ArithmeticIsComponentwise) {
    Vec3 a(1, 2, 3);
    Vec3 b(4, -2, 0.5f);
    EXPECT_EQ(a + b, Vec3(5, 0, 3.5f));
    EXPECT_EQ(a - b, Vec3(-3, 4, 2.5f));
    EXPECT_EQ(a * b, Vec3(4, -4, 1.5f));
    EXPECT_EQ(a / b, Vec3(0.25f, -1, 6));
    EXPECT_EQ(a + 1.0f, Vec3(2, 3, 4));
    EXPECT_EQ(a - 1.0f, Vec3(0, 1, 2));
    EXPECT_EQ(a * 2.0f, Vec3(2, 4, 6));
    EXPECT_EQ(a / 2.0f, Vec3(0.5f, 1, 1.5f));
    Vec3 c = a;
    c += b;
    c -= 1.0f;
    c *= Vec3(2, 1, 2);
    c /= 2.0f;
    // Step by step: (5, 0, 3.5), (4, -1, 2.5), (8, -1, 5), then halved.
    EXPECT_EQ(c, Vec3(4, -0.5f, 2.5f));
    EXPECT_NE(a, Vec3(1, 2, 3.0001f));
}

TEST(Vec3, NormalizedOfZeroIsZero) {
    // Dividing by the length here would be 0 / 0 and give NaN.
    EXPECT_EQ(Normalized(Vec3()), Vec3());
}

TEST(Vec3, NormalizedOfThreeZeroFour) {
    ExpectVec3(Normalized(Vec3(3, 0, 4)), Vec3(0.6f, 0.0f, 0.8f), 1e-7f);
    EXPECT_FLOAT_EQ(Length(Vec3(3, 0, 4)), 5.0f);
}

TEST(Vec3, CrossFollowsRightHandRule) {
    EXPECT_EQ(Cross(Vec3(1, 0, 0), Vec3(0, 1, 0)), Vec3(0, 0, 1));
    EXPECT_EQ(Cross(Vec3(0, 1, 0), Vec3(1, 0, 0)), Vec3(0, 0, -1));
    EXPECT_EQ(Cross(Vec3(0, 1, 0), Vec3(0, 0, 1)), Vec3(1, 0, 0));
    // x = 3*7 - 4*6 = -3, y = 4*5 - 2*7 = 6, z = 2*6 - 3*5 = -3.
    EXPECT_EQ(Cross(Vec3(2, 3, 4), Vec3(5, 6, 7)), Vec3(-3, 6, -3));
    EXPECT_FLOAT_EQ(Dot(Vec3(2, 3, 4), Vec3(5, 6, 7)), 56.0f);
}

TEST(Vec3, CatmullRomOfEqualPointsStaysThere) {
    Vec3 p(7.5f, -2.0f, 300.0f);
    for (double t : {-0.5, 0.0, 0.25, 0.5, 1.0, 1.75}) {
        // The four weights add up to 1 at every t, also outside 0..1.
        ExpectVec3(CatmullRom(p, p, p, p, t), p, 1e-4f);
    }
}

TEST(Vec3, CatmullRomOnEvenlySpacedPointsIsLinear) {
    for (double t : {0.0, 0.1, 0.5, 0.9, 1.0, 1.5}) {
        Vec3 r = CatmullRom(Vec3(0), Vec3(1), Vec3(2), Vec3(3), t);
        EXPECT_NEAR(r.x, 1.0 + t, 1e-6) << "t = " << t;
        EXPECT_NEAR(r.z, 1.0 + t, 1e-6) << "t = " << t;
    }
}

TEST(Vec3, CatmullRomJoinsItsMiddlePointsAndIsReversible) {
    Vec3 p0(0, 0, 0), p1(10, 5, -3), p2(4, 8, 1), p3(-6, 2, 9);
    EXPECT_EQ(CatmullRom(p0, p1, p2, p3, 0.0), p1);
    ExpectVec3(CatmullRom(p0, p1, p2, p3, 1.0), p2, 1e-5f);
    for (double t : {0.2, 0.5, 0.8}) {
        ExpectVec3(CatmullRom(p3, p2, p1, p0, 1.0 - t), CatmullRom(p0, p1, p2, p3, t), 1e-4f);
    }
    // The tangent at p1 is (p2 - p0) / 2.
    double h = 1e-4;
    // A much smaller h would magnify rounding: floats near 10 lie about 1e-6 apart, which divided
    // by 1e-4 is already close to the tolerance.
    Vec3 slope = (CatmullRom(p0, p1, p2, p3, h) - p1) / static_cast<float>(h);
    ExpectVec3(slope, (p2 - p0) / 2.0f, 1e-2f);
}

TEST(Vec3, AngleBetween) {
    EXPECT_NEAR(AngleBetween(Vec3(1, 0, 0), Vec3(0, 0, 1)), std::numbers::pi / 2, 1e-6);
    EXPECT_NEAR(AngleBetween(Vec3(1, 0, 0), Vec3(-3, 0, 0)), std::numbers::pi, 1e-6);
    EXPECT_NEAR(AngleBetween(Vec3(2, 2, 0), Vec3(5, 0, 0)), std::numbers::pi / 4, 1e-6);
    // Parallel vectors whose rounded quotient exceeds 1 still give 0, not NaN.
    float same = AngleBetween(Vec3(0.1f, 0.2f, 0.3f), Vec3(0.1f, 0.2f, 0.3f));
    EXPECT_FALSE(std::isnan(same));
    // The arc cosine is steep near 1: a quotient one float step below 1 already gives about
    // 3.5e-4.
    EXPECT_NEAR(same, 0.0f, 1e-3f);
    EXPECT_EQ(AngleBetween(Vec3(), Vec3(0, 0, 1)), 0.0f);
}

} // namespace
