// The outline font without GL: the face found, the flattened glyph outlines at em height 1.0,
// the triangulation with its holes, and the fade and spacing arithmetic of timed text.
#include "render/OutlineFont.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace {

// Shoelace sum over a closed contour of x, y pairs, where the modulo joins the last point back to
// the first. With y up the result is positive for counter-clockwise and negative for clockwise:
// the 4 x 4 outer square of the ring test sums to -32, so its area is -16. An empty contour gives
// 0.
double ContourArea(const std::vector<float>& contour) {
    double twice = 0.0;
    size_t points = contour.size() / 2;
    for (size_t i = 0; i < points; ++i) {
        size_t j = (i + 1) % points;
        twice += static_cast<double>(contour[2 * i]) * contour[2 * j + 1] -
                 static_cast<double>(contour[2 * j]) * contour[2 * i + 1];
    }
    return twice / 2.0;
}

// Signed areas of the triangles (x, y pairs, three per triangle).
std::vector<double> TriangleAreas(const std::vector<float>& triangles) {
    std::vector<double> areas;
    // Testing i + 5 against the size drops an incomplete last triangle, and an empty list never
    // enters the loop; size() - 5 would wrap round on the unsigned type.
    for (size_t i = 0; i + 5 < triangles.size(); i += 6) {
        double ax = triangles[i], ay = triangles[i + 1];
        double bx = triangles[i + 2], by = triangles[i + 3];
        double cx = triangles[i + 4], cy = triangles[i + 5];
        // Half the cross product of the edges a-b and a-c, so the sign tells the winding and
        // callers can spot a flipped triangle.
        areas.push_back(((bx - ax) * (cy - ay) - (cx - ax) * (by - ay)) / 2.0);
    }
    return areas;
}

// Looks for a triangle in which the three edge tests do not disagree in sign. That accepts either
// winding, and a point exactly on an edge counts as covered because a zero is neither negative nor
// positive.
bool Covered(const std::vector<float>& triangles, double x, double y) {
    for (size_t i = 0; i + 5 < triangles.size(); i += 6) {
        double d1 = (x - triangles[i + 2]) * (triangles[i + 1] - triangles[i + 3]) -
                    (triangles[i] - triangles[i + 2]) * (y - triangles[i + 3]);
        double d2 = (x - triangles[i + 4]) * (triangles[i + 3] - triangles[i + 5]) -
                    (triangles[i + 2] - triangles[i + 4]) * (y - triangles[i + 5]);
        double d3 = (x - triangles[i]) * (triangles[i + 5] - triangles[i + 1]) -
                    (triangles[i + 4] - triangles[i]) * (y - triangles[i + 1]);
        bool negative = d1 < 0 || d2 < 0 || d3 < 0;
        bool positive = d1 > 0 || d2 > 0 || d3 > 0;
        if (!(negative && positive)) {
            return true;
        }
    }
    return false;
}

double Sum(const std::vector<double>& values) {
    double sum = 0.0;
    for (double v : values) {
        sum += v;
    }
    return sum;
}

TEST(OutlineFont, FindsAnOutlineFace) {
    std::string file = OutlineFontFile();
    ASSERT_FALSE(file.empty()) << "neither the requested face nor DejaVu Sans Bold opened";
}

TEST(OutlineFont, TessellationLeavesTheHoleOfASquareRing) {
    // Outer square clockwise, inner square counter-clockwise, as TrueType winds them.
    const std::vector<std::vector<float>> ring = {{0, 0, 0, 4, 4, 4, 4, 0},
                                                  {1, 1, 3, 1, 3, 3, 1, 3}};
    // The two squares wind opposite ways, so the inner one is a hole by winding (-1 + 1 = 0) as
    // well as by parity (two contours around it). One expected result therefore serves both
    // settings.
    for (bool evenOdd : {false, true}) {
        std::vector<float> triangles = TessellateContours(ring, evenOdd);
        std::vector<double> areas = TriangleAreas(triangles);
        ASSERT_FALSE(areas.empty());
        for (double area : areas) {
            EXPECT_GT(area, 0.0) << "counter-clockwise seen from +z";
        }
        // The sum alone cannot show where the missing 4 units lie, so the two probes below test
        // the middle of the hole and the left band, x from 0 to 1.
        EXPECT_NEAR(Sum(areas), 16.0 - 4.0, 1e-4);
        EXPECT_FALSE(Covered(triangles, 2.0, 2.0)) << "the hole stays open";
        EXPECT_TRUE(Covered(triangles, 0.5, 2.0));
    }
}

// The expected area comes from the glyph's own contours, outer minus inner, so no area of a
// particular face has to be stored here. This counts on contours that do not overlap except as
// holes inside outlines.
TEST(OutlineFont, GlyphsKeepTheirHoles) {
    // Letters with counters: the triangles cover the letter's ink area and not its holes.
    struct Case {
        char letter;
        int contours; // DejaVu Sans Bold's; another face may differ, so only checked as >=
        int holes;
    };
    const Case cases[] = {{'o', 2, 1}, {'e', 2, 1}, {'B', 3, 2}, {'@', 2, 1}};
    for (const Case& c : cases) {
        FlatGlyph glyph;
        ASSERT_TRUE(FlattenGlyph(static_cast<unsigned char>(c.letter), glyph)) << c.letter;
        ASSERT_GE(glyph.contours.size(), static_cast<size_t>(c.contours)) << c.letter;
        double outer = 0.0;
        double inner = 0.0;
        int holes = 0;
        for (const std::vector<float>& contour : glyph.contours) {
            // The sign means outline or hole only together with clockwiseOuter: a face that winds
            // its outlines the other way swaps the two, and the flag swaps the test with it.
            double area = ContourArea(contour);
            // TrueType outer contours run clockwise: negative area with y up.
            bool isHole = glyph.clockwiseOuter ? area > 0.0 : area < 0.0;
            (isHole ? inner : outer) += std::fabs(area);
            holes += isHole;
        }
        EXPECT_GE(holes, c.holes) << c.letter;
        std::vector<float> triangles = TessellateContours(glyph.contours, glyph.evenOdd);
        std::vector<double> areas = TriangleAreas(triangles);
        for (double area : areas) {
            // Slivers of no area are allowed here, give or take rounding. A truly flipped triangle
            // has to be caught one by one, since in the sum it could cancel against an overlap.
            ASSERT_GE(area, -1e-9) << c.letter;
        }
        EXPECT_NEAR(Sum(areas), outer - inner, 1e-3) << c.letter;
        EXPECT_GT(outer - inner, 0.05) << c.letter << " has ink";
    }
    // The middle of o's counter is empty, its stroke is covered.
    FlatGlyph o;
    ASSERT_TRUE(FlattenGlyph('o', o));
    std::vector<float> triangles = TessellateContours(o.contours, o.evenOdd);
    // originX is the left edge of the black box and originY its top above the baseline, so the
    // centre is half a width to the right and half a height down.
    float centreX = o.metrics.originX + o.metrics.blackBoxX / 2.0f;
    float centreY = o.metrics.originY - o.metrics.blackBoxY / 2.0f;
    EXPECT_FALSE(Covered(triangles, centreX, centreY));
    // At mid-height the stroke of o touches the left edge of its box, so 0.02 em further in lies
    // within the ink.
    EXPECT_TRUE(Covered(triangles, o.metrics.originX + 0.02f, centreY));
}

TEST(OutlineFont, RoundLettersAreFlattenedFinely) {
    // On the round letters each segment is a chord of the curve through its neighbours; the
    // chord strays from that curve by length^2 / (8 radius). At 75 pixels per em (a letter one
    // unit high at distance 10) that must stay under half a pixel, so the letters look round.
    constexpr double PIXELS_PER_EM = 75.0;
    for (char letter : {'O', 'o', '0'}) {
        FlatGlyph glyph;
        ASSERT_TRUE(FlattenGlyph(static_cast<unsigned char>(letter), glyph));
        size_t points = 0;
        for (const std::vector<float>& contour : glyph.contours) {
            size_t n = contour.size() / 2;
            points += n;
            for (size_t i = 0; i < n; ++i) {
                // Both indices wrap, so the chords across the contour's start are measured like
                // the others.
                size_t j = (i + 1) % n;
                size_t k = (i + 2) % n;
                double ax = contour[2 * i], ay = contour[2 * i + 1];
                double bx = contour[2 * j], by = contour[2 * j + 1];
                double cx = contour[2 * k], cy = contour[2 * k + 1];
                double ab = std::hypot(bx - ax, by - ay);
                double bc = std::hypot(cx - bx, cy - by);
                double ca = std::hypot(ax - cx, ay - cy);
                // This must come before the straight-run test: a repeated point makes the
                // triangle's area 0 and would be skipped there unnoticed.
                ASSERT_GT(ab, 0.0) << letter << ": no repeated points";
                double twiceArea = std::fabs((bx - ax) * (cy - ay) - (cx - ax) * (by - ay));
                if (twiceArea < 1e-12) {
                    continue; // a straight run: no curve to stray from
                }
                // Radius of the circle through the three points: the product of the sides over
                // four times the area. Sides 3, 4, 5 have twice the area 12, giving 60 / 24 = 2.5.
                double radius = ab * bc * ca / (2.0 * twiceArea);
                // The longer chord gives the larger stray. A chord of 0.05 em on a radius of 0.3
                // em strays 0.0025 / 2.4, about 0.001 em or 0.08 pixels.
                double stray = std::max(ab, bc) * std::max(ab, bc) / (8.0 * radius);
                EXPECT_LT(stray * PIXELS_PER_EM, 0.5) << letter << " point " << j;
            }
        }
        // Counted over all contours of the letter, so the inner outline contributes too.
        EXPECT_GT(points, 40u) << letter;
    }
    FlatGlyph straight;
    ASSERT_TRUE(FlattenGlyph('H', straight));
    // Fatal, because the next line indexes the first contour.
    ASSERT_EQ(straight.contours.size(), 1u);
    // A closing point that repeated the first one would make this 13.
    EXPECT_EQ(straight.contours[0].size() / 2, 12u) << "H's twelve corners, nothing between";
}

TEST(OutlineFont, MetricsAreInEmUnits) {
    FlatGlyph capital;
    ASSERT_TRUE(FlattenGlyph('H', capital));
    EXPECT_GT(capital.metrics.blackBoxY, 0.6f) << "capital height about 0.7 em";
    EXPECT_LT(capital.metrics.blackBoxY, 0.85f);
    // Top and height agree when the bottom, originY - blackBoxY, lies on the baseline at 0.
    EXPECT_NEAR(capital.metrics.originY, capital.metrics.blackBoxY, 0.02f) << "sits on the base";
    EXPECT_EQ(capital.metrics.cellIncY, 0.0f);
    FlatGlyph narrow;
    FlatGlyph wide;
    ASSERT_TRUE(FlattenGlyph('i', narrow));
    ASSERT_TRUE(FlattenGlyph('M', wide));
    // Holds for a proportional face; equal advances would mean the widths are not read per glyph.
    EXPECT_LT(narrow.metrics.cellIncX, wide.metrics.cellIncX);
    EXPECT_GT(wide.metrics.cellIncX, 0.5f);
    // The upper limit also rejects an advance left in pixels or font units instead of ems.
    EXPECT_LT(wide.metrics.cellIncX, 1.2f);
    FlatGlyph space;
    // A blank glyph still succeeds; the empty contour list is what tells it from a drawn letter.
    // Code 255 below fails instead.
    ASSERT_TRUE(FlattenGlyph(' ', space));
    EXPECT_TRUE(space.contours.empty());
    EXPECT_GT(space.metrics.cellIncX, 0.2f) << "a space advances without drawing";
}

TEST(OutlineFont, CodeTwoFiftyFiveHasNoGlyphAndZeroMetrics) {
    FlatGlyph glyph;
    EXPECT_FALSE(FlattenGlyph(255, glyph));
    EXPECT_TRUE(glyph.contours.empty());
    EXPECT_EQ(glyph.metrics.cellIncX, 0.0f);
    EXPECT_EQ(glyph.metrics.blackBoxX, 0.0f);
    // Code 233 is e acute in the ANSI code page and in Latin-1 alike.
    FlatGlyph accented;
    EXPECT_TRUE(FlattenGlyph(233, accented));
    // The outline of e, its counter and the accent make three.
    EXPECT_GE(accented.contours.size(), 3u);
}

TEST(TimedText, LevelFadesInOverAThirdHoldsHalfAndFadesOut) {
    struct Case {
        float time;
        float level;
        float progress;
    };
    // start 2, end 8: fade in 2 .. 4, half brightness 4 .. 6, fade out 6 .. 8.
    const Case cases[] = {{2.0f, 0.0f, 0.0f},        {3.0f, 0.25f, 1.0f / 6.0f},
                          {4.0f, 0.5f, 1.0f / 3.0f}, {5.0f, 0.5f, 0.5f},
                          {6.0f, 0.5f, 2.0f / 3.0f}, {7.0f, 0.25f, 5.0f / 6.0f},
                          {8.0f, 0.0f, 1.0f}};
    for (const Case& c : cases) {
        // Start values outside the valid range show up if the call returns true without writing
        // its results.
        float level = -1.0f;
        float progress = -1.0f;
        // Both ends belong to the interval: the first and last cases need true at exactly 2 and 8.
        // At 3 the fade-in is half done, so level is 0.25, and progress is (3 - 2) / 6.
        ASSERT_TRUE(ComputeTimedTextLook(2.0f, 8.0f, c.time, level, progress)) << c.time;
        EXPECT_NEAR(level, c.level, 1e-5f) << "time " << c.time;
        EXPECT_NEAR(progress, c.progress, 1e-5f) << "time " << c.time;
    }
    float level = 0.0f;
    float progress = 0.0f;
    EXPECT_FALSE(ComputeTimedTextLook(2.0f, 8.0f, 1.99f, level, progress));
    EXPECT_FALSE(ComputeTimedTextLook(2.0f, 8.0f, 8.01f, level, progress));
    // The time lies on both ends, yet the call must refuse: progress over a length of 0 would be 0
    // / 0.
    EXPECT_FALSE(ComputeTimedTextLook(5.0f, 5.0f, 5.0f, level, progress)) << "no duration";
}

// Where character i lands: the shift before its list call plus the advances of the lists
// before it, which stay in the matrix.
std::vector<float> LetterOrigins(const std::vector<float>& increments, float spread,
                                 float progress) {
    // The whole width is needed first, since the shift of the first letter already depends on it.
    float width = 0.0f;
    for (float increment : increments) {
        width += increment;
    }
    std::vector<float> origins;
    // pos is the left edge of the letter in the natural layout centred on 0, while advanced counts
    // from 0 what earlier letters have moved the matrix.
    float pos = -width / 2.0f;
    float advanced = 0.0f;
    for (float increment : increments) {
        // The shift has to make up for the advances. In the four-letter case at progress 0 the
        // second letter belongs at -0.4 * 2.5 = -1.0 with 0.6 already advanced, so its shift is
        // -1.6.
        origins.push_back(advanced + TimedTextShift(pos, width, spread, progress));
        advanced += increment;
        pos += increment;
    }
    return origins;
}

TEST(TimedText, LettersDriftTogetherFromHalfPlusSpreadToHalf) {
    const std::vector<float> increments = {0.6f, 0.3f, 0.7f, 0.4f}; // width 2.0
    struct Case {
        float progress;
        float factor; // 0.5 + spread * (1 - progress), spread 2
    };
    const Case cases[] = {{0.0f, 2.5f},
                          {1.0f / 3.0f, 0.5f + 4.0f / 3.0f},
                          {2.0f / 3.0f, 0.5f + 2.0f / 3.0f},
                          {1.0f, 0.5f}};
    for (const Case& c : cases) {
        std::vector<float> origins = LetterOrigins(increments, 2.0f, c.progress);
        // Running sums of the increments from -width / 2. Scaling them about 0 keeps the text
        // centred: the last letter goes from 1.5 at progress 0 to 0.3 at progress 1.
        const float natural[] = {-1.0f, -0.4f, -0.1f, 0.6f};
        for (size_t i = 0; i < origins.size(); ++i) {
            EXPECT_NEAR(origins[i], natural[i] * c.factor, 1e-5f)
                << "letter " << i << " at progress " << c.progress;
        }
    }
}

// A single letter starts at -width / 2, so its origin is half the factor: 3.5 / 2 = 1.75 at the
// start, 0.5 / 2 = 0.25 at the end. Spread 1 at half progress gives factor 1.
TEST(TimedText, OneLetterWithSpreadThreeMovesFromOneSeventyFiveToAQuarterWidth) {
    const float width = 0.8f;
    EXPECT_NEAR(LetterOrigins({width}, 3.0f, 0.0f)[0], -1.75f * width, 1e-5f);
    EXPECT_NEAR(LetterOrigins({width}, 3.0f, 1.0f)[0], -0.25f * width, 1e-5f);
    EXPECT_NEAR(LetterOrigins({width}, 1.0f, 0.5f)[0], -0.5f * width, 1e-5f) << "natural layout";
}

} // namespace
