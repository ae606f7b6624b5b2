// The metaball surface: a proof of the marching-cubes tables for all 256 cases, the grid and the
// field, the surface of a lone ball, the snapping and limit rules of the polygonisation, and
// (with GL) that only outline 1 draws lines.
#include "SceneFrameSupport.h"
#include "render/GlState.h"
#include "render/ImagePasses.h"
#include "render/OutlineFont.h"
#include "render/ProceduralTextures.h"
#include "scenes/MetaballScene.h"
#include "scenes/MetaballSurface.h"
#include "scenes/Scenes.h"
#include "support/GlTestContext.h"

#include <GL/gl.h>
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <set>
#include <utility>
#include <vector>

namespace {

// The corner and edge numbering the tables are built for, written out again here so the proof
// does not lean on the module's own copy.
constexpr int EDGE_ENDS[12][2] = {{0, 1}, {1, 2}, {2, 3}, {3, 0}, {4, 5}, {5, 6},
                                  {6, 7}, {7, 4}, {0, 4}, {1, 5}, {2, 6}, {3, 7}};
// Corner k of a cell as offsets (di, dj, dk).
constexpr int CORNER_AT[8][3] = {{0, 0, 0}, {1, 0, 0}, {1, 0, 1}, {0, 0, 1},
                                 {0, 1, 0}, {1, 1, 0}, {1, 1, 1}, {0, 1, 1}};

// The cube faces an edge lies on, as (axis, side) pairs packed into axis * 2 + side.
std::set<int> FacesOfEdge(int edge) {
    const int* a = CORNER_AT[EDGE_ENDS[edge][0]];
    const int* b = CORNER_AT[EDGE_ENDS[edge][1]];
    std::set<int> faces;
    for (int axis = 0; axis < 3; ++axis) {
        if (a[axis] == b[axis]) {
            faces.insert(axis * 2 + a[axis]);
        }
    }
    return faces;
}

// The face two edges share, or -1.
int SharedFace(int e1, int e2) {
    std::set<int> f1 = FacesOfEdge(e1);
    for (int face : FacesOfEdge(e2)) {
        if (f1.count(face) != 0) {
            return face;
        }
    }
    return -1;
}

std::vector<int> RowEdges(int caseNumber) {
    std::vector<int> row;
    for (int n = 0; n < 16 && TRIANGLE_TABLE[caseNumber][n] != -1; ++n) {
        row.push_back(TRIANGLE_TABLE[caseNumber][n]);
    }
    return row;
}

// A free-standing cell over eight points of a unit cube with the given corner values.
struct LooseCell {
    GridPoint points[8];
    GridCell cell;
};

void MakeLooseCell(LooseCell& loose, const double values[8]) {
    for (int corner = 0; corner < 8; ++corner) {
        loose.points[corner].position =
            Vec3(static_cast<float>(CORNER_AT[corner][0]), static_cast<float>(CORNER_AT[corner][1]),
                 static_cast<float>(CORNER_AT[corner][2]));
        loose.points[corner].value = values[corner];
        loose.cell.corners[corner] = &loose.points[corner];
    }
}

// Values whose case number is caseNumber (bit set: below the level).
void MakeCaseCell(LooseCell& loose, int caseNumber) {
    double values[8];
    for (int corner = 0; corner < 8; ++corner) {
        values[corner] = (caseNumber >> corner) & 1 ? 0.5 : 1.5;
    }
    MakeLooseCell(loose, values);
}

constexpr float SENTINEL = 1234.5f;

void FillSentinel(SurfaceTriangle* triangles, int from, int to) {
    for (int n = from; n < to; ++n) {
        for (Vec3& vertex : triangles[n].vertices) {
            vertex = Vec3(SENTINEL);
        }
    }
}

bool IsSentinel(const SurfaceTriangle& triangle) {
    for (const Vec3& vertex : triangle.vertices) {
        if (vertex != Vec3(SENTINEL)) {
            return false;
        }
    }
    return true;
}

// The program's grid (20 points a side) with a lone ball in slot 1.
void UseLoneBall(float radius, Vec3 centre) {
    gridResolution = 20;
    BuildMetaballGrid();
    metaBallCount = 1;
    metaBalls[1].radius = radius;
    metaBalls[1].centre = centre;
}

} // namespace

// [SECTION] The tables

TEST(MarchingCubesTables, EdgeMaskMarksExactlyTheEdgesWhoseCornersDiffer) {
    for (int c = 0; c < 256; ++c) {
        for (int e = 0; e < 12; ++e) {
            bool differ = ((c >> EDGE_ENDS[e][0]) & 1) != ((c >> EDGE_ENDS[e][1]) & 1);
            EXPECT_EQ((EDGE_TABLE[c] >> e) & 1, differ ? 1 : 0) << "case " << c << " edge " << e;
        }
        EXPECT_EQ(EDGE_TABLE[c] >> 12, 0) << "case " << c;
    }
}

TEST(MarchingCubesTables, EveryRowUsesExactlyItsMaskEdgesInWholeTriangles) {
    for (int c = 0; c < 256; ++c) {
        std::vector<int> row = RowEdges(c);
        EXPECT_EQ(row.size() % 3, 0u) << "case " << c;
        EXPECT_LE(row.size(), 15u) << "case " << c << ": at most five triangles";
        for (size_t n = row.size(); n < 16; ++n) {
            EXPECT_EQ(TRIANGLE_TABLE[c][n], -1) << "case " << c << " entry " << n;
        }
        int used = 0;
        for (int e : row) {
            ASSERT_GE(e, 0) << "case " << c;
            ASSERT_LT(e, 12) << "case " << c;
            used |= 1 << e;
        }
        EXPECT_EQ(used, EDGE_TABLE[c]) << "case " << c;
        for (size_t n = 0; n + 2 < row.size(); n += 3) {
            EXPECT_NE(row[n], row[n + 1]) << "case " << c;
            EXPECT_NE(row[n + 1], row[n + 2]) << "case " << c;
            EXPECT_NE(row[n], row[n + 2]) << "case " << c;
        }
    }
}

TEST(MarchingCubesTables, EveryCaseClosesIntoSurfacesBoundedByTheCellFaces) {
    for (int c = 0; c < 256; ++c) {
        std::vector<int> row = RowEdges(c);
        // Each side of a triangle is either inside the cell, where exactly two triangles share
        // it (with opposite directions, so the surface keeps one orientation), or on a face,
        // where exactly one triangle has it.
        std::map<std::pair<int, int>, int> directed;
        for (size_t n = 0; n + 2 < row.size(); n += 3) {
            for (int side = 0; side < 3; ++side) {
                ++directed[{row[n + side], row[n + (side + 1) % 3]}];
            }
        }
        // On each face, every crossed edge of the face ends exactly one boundary segment of that
        // face: the surface's border runs round the cube in closed loops.
        std::map<std::pair<int, int>, int> faceEnds; // (face, edge) -> segments ending there
        for (const auto& [segment, count] : directed) {
            EXPECT_EQ(count, 1) << "case " << c << ": side " << segment.first << "-"
                                << segment.second << " repeated in one direction";
            int face = SharedFace(segment.first, segment.second);
            int reverse = directed.count({segment.second, segment.first}) != 0 ? 1 : 0;
            if (face < 0) {
                EXPECT_EQ(reverse, 1) << "case " << c << ": open interior side " << segment.first
                                      << "-" << segment.second;
            } else {
                EXPECT_EQ(reverse, 0) << "case " << c << ": face side " << segment.first << "-"
                                      << segment.second << " doubled";
                ++faceEnds[{face, segment.first}];
                ++faceEnds[{face, segment.second}];
            }
        }
        for (int e = 0; e < 12; ++e) {
            if ((EDGE_TABLE[c] >> e) & 1) {
                for (int face : FacesOfEdge(e)) {
                    EXPECT_EQ(faceEnds[std::make_pair(face, e)], 1)
                        << "case " << c << " face " << face << " edge " << e;
                }
            }
        }
    }
}

TEST(MarchingCubesTables, SpotChecksOfTheClassicTables) {
    const uint16_t firstMasks[] = {0x109, 0x203, 0x30a, 0x406, 0x50f, 0x605, 0x70c};
    for (int c = 1; c <= 7; ++c) {
        EXPECT_EQ(EDGE_TABLE[c], firstMasks[c - 1]) << "case " << c;
    }
    EXPECT_EQ(RowEdges(1), (std::vector<int>{0, 8, 3}));
    EXPECT_EQ(RowEdges(3), (std::vector<int>{1, 8, 3, 9, 8, 1}));
    EXPECT_EQ(RowEdges(7), (std::vector<int>{2, 8, 3, 2, 10, 8, 10, 9, 8}));
    EXPECT_TRUE(RowEdges(0).empty());
    EXPECT_TRUE(RowEdges(255).empty());
    EXPECT_EQ(EDGE_TABLE[0], 0);
    EXPECT_EQ(EDGE_TABLE[255], 0);
}

// [SECTION] Grid, balls and field

TEST(MetaballGrid, PointsSpanTheCubeAndCellsLinkTheirCorners) {
    gridResolution = 20;
    BuildMetaballGrid();
    EXPECT_EQ(gridPoints[0][0][0].position, Vec3(-1.0f, -1.0f, 1.0f));
    Vec3 farCorner = gridPoints[19][19][19].position;
    EXPECT_NEAR(farCorner.x, 0.9f, 1e-6f);
    EXPECT_NEAR(farCorner.y, 0.9f, 1e-6f);
    EXPECT_NEAR(farCorner.z, -0.9f, 1e-6f);
    Vec3 middle = gridPoints[10][5][15].position;
    EXPECT_NEAR(middle.x, 0.0f, 1e-6f);
    EXPECT_NEAR(middle.y, -0.5f, 1e-6f);
    EXPECT_NEAR(middle.z, -0.5f, 1e-6f);
    const int cells[][3] = {{0, 0, 0}, {3, 4, 5}, {18, 18, 18}, {18, 0, 7}};
    for (const auto& at : cells) {
        const GridCell& cell = gridCells[at[0]][at[1]][at[2]];
        for (int corner = 0; corner < 8; ++corner) {
            EXPECT_EQ(cell.corners[corner],
                      &gridPoints[at[0] + CORNER_AT[corner][0]][at[1] + CORNER_AT[corner][1]]
                                 [at[2] + CORNER_AT[corner][2]])
                << "cell " << at[0] << " " << at[1] << " " << at[2] << " corner " << corner;
        }
    }
}

TEST(MetaballGrid, BallsFollowTheirPathsAndKeepTheUnwrittenCoordinates) {
    metaBallCount = 3;
    metaBalls[2].centre.z = 0.0f;
    metaBalls[3].centre.y = 0.0f;
    const float phases[] = {0.0f, 39200.0f, 44000.0f, 49599.0f};
    for (float a : phases) {
        MoveMetaBalls(a);
        double s3 = std::sin(a / 300.0), c3 = std::cos(a / 300.0);
        double s4 = std::sin(a / 400.0), c4 = std::cos(a / 400.0);
        double s5 = std::sin(a / 500.0), c5 = std::cos(a / 500.0);
        EXPECT_NEAR(metaBalls[1].centre.x, 0.35 * s3 - 0.2 * c5, 1e-6) << a;
        EXPECT_NEAR(metaBalls[1].centre.y, -0.4 * c3 - 0.15 * c5, 1e-6) << a;
        EXPECT_NEAR(metaBalls[1].centre.z, -0.2 * c4 - 0.15 * s3, 1e-6) << a;
        EXPECT_EQ(metaBalls[2].centre.x, metaBalls[1].centre.x) << a;
        EXPECT_NEAR(metaBalls[2].centre.y, 0.4 * c3 - 0.15 * c5, 1e-6) << a;
        EXPECT_EQ(metaBalls[2].centre.z, 0.0f) << a;
        EXPECT_NEAR(metaBalls[3].centre.x, -0.35 * c4 - 0.15 * s5, 1e-6) << a;
        EXPECT_EQ(metaBalls[3].centre.y, 0.0f) << a;
        EXPECT_NEAR(metaBalls[3].centre.z, 0.35 * s4 - 0.1 * s3, 1e-6) << a;
    }
}

TEST(MetaballGrid, FieldSumsEveryBallsInverseSquareTerm) {
    gridResolution = 20;
    BuildMetaballGrid();
    metaBallCount = 2;
    metaBalls[1] = {0.4f, Vec3(0.05f, -0.13f, 0.21f)};
    metaBalls[2] = {0.3f, Vec3(-0.33f, 0.4f, 0.07f)};
    metaBalls[3] = {5.0f, Vec3()}; // beyond metaBallCount: must not count
    ComputeMetaballField();
    const int points[][3] = {{0, 0, 0}, {7, 12, 3}, {10, 10, 10}, {19, 2, 17}};
    for (const auto& at : points) {
        const GridPoint& point = gridPoints[at[0]][at[1]][at[2]];
        double expected = 0.0;
        for (int b = 1; b <= 2; ++b) {
            double dx = double{point.position.x} - metaBalls[b].centre.x;
            double dy = double{point.position.y} - metaBalls[b].centre.y;
            double dz = double{point.position.z} - metaBalls[b].centre.z;
            double r = metaBalls[b].radius;
            expected += r * r / (2.0 * (dx * dx + dy * dy + dz * dz));
        }
        EXPECT_NEAR(point.value, expected, 1e-9 * expected)
            << at[0] << " " << at[1] << " " << at[2];
    }
}

TEST(MetaballGrid, PointOnABallCentreIsFiniteAndDeepInside) {
    // Grid point [10][10][10] is exactly (0, 0, 0).
    UseLoneBall(0.4f, Vec3(0.0f, 0.0f, 0.0f));
    ComputeMetaballField();
    double value = gridPoints[10][10][10].value;
    EXPECT_TRUE(std::isfinite(value));
    EXPECT_GT(value, 1e6 * ISO_LEVEL);
    PolygoniseMetaballGrid();
    for (int n = 0; n < surfaceTriangleCount; ++n) {
        for (const Vec3& vertex : surfaceTriangles[n].vertices) {
            ASSERT_TRUE(std::isfinite(vertex.x) && std::isfinite(vertex.y) &&
                        std::isfinite(vertex.z));
        }
    }
}

// [SECTION] The surface

TEST(MetaballSurface, LoneBallLiesOnItsSphere) {
    // radius 0.4: values 0.08 / d^2, so the level-1 surface is the sphere of radius 0.2828.
    const Vec3 centres[] = {Vec3(0.0f, 0.0f, 0.0f), Vec3(0.13f, -0.07f, 0.21f)};
    const double sphere = 0.4 / std::sqrt(2.0);
    const double gridStep = 0.1;
    for (const Vec3& centre : centres) {
        UseLoneBall(0.4f, centre);
        ComputeMetaballField();
        PolygoniseMetaballGrid();
        ASSERT_GT(surfaceTriangleCount, 100);
        double lowest = 10.0;
        double highest = 0.0;
        for (int n = 0; n < surfaceTriangleCount; ++n) {
            for (const Vec3& vertex : surfaceTriangles[n].vertices) {
                double d = Length(vertex - centre);
                lowest = std::min(lowest, d);
                highest = std::max(highest, d);
            }
        }
        EXPECT_GT(lowest, sphere - gridStep) << centre.x;
        EXPECT_LT(highest, sphere + gridStep) << centre.x;
        // Linear interpolation of 1/d^2 along an edge is far better than a whole step.
        EXPECT_NEAR(lowest, sphere, 0.03) << centre.x;
        EXPECT_NEAR(highest, sphere, 0.03) << centre.x;
    }
}

TEST(MetaballSurface, UpdateRebuildsTheListFromScratchEveryFrame) {
    gridResolution = 20;
    BuildMetaballGrid();
    metaBallCount = 3;
    metaBalls[1] = {0.35f, Vec3(0.5f, 0.0f, 0.0f)};
    metaBalls[2] = {0.4f, Vec3()};
    metaBalls[3] = {0.3f, Vec3()};
    UpdateMetaballSurface(800.0f * 55.0f);
    int first = surfaceTriangleCount;
    EXPECT_GT(first, 200);
    EXPECT_LT(first, SURFACE_TRIANGLE_LIMIT);
    UpdateMetaballSurface(800.0f * 55.0f);
    EXPECT_EQ(surfaceTriangleCount, first) << "a second update must not append to the first";
}

TEST(MetaballSurface, AllOutsideOrAllInsideCellsYieldNothing) {
    static SurfaceTriangle triangles[4];
    for (int caseNumber : {0, 255}) {
        LooseCell loose;
        MakeCaseCell(loose, caseNumber);
        FillSentinel(triangles, 0, 4);
        EXPECT_EQ(PolygoniseCell(loose.cell, ISO_LEVEL, triangles, 2), 2) << caseNumber;
        for (const SurfaceTriangle& triangle : triangles) {
            EXPECT_TRUE(IsSentinel(triangle)) << caseNumber;
        }
    }
}

TEST(MetaballSurface, EveryCaseAppendsItsRowsTriangles) {
    static SurfaceTriangle triangles[8];
    for (int c = 0; c < 256; ++c) {
        LooseCell loose;
        MakeCaseCell(loose, c);
        int expected = static_cast<int>(RowEdges(c).size() / 3);
        EXPECT_EQ(PolygoniseCell(loose.cell, ISO_LEVEL, triangles, 0), expected) << "case " << c;
        // Values 0.5 and 1.5 put every vertex in the middle of its edge.
        std::vector<int> row = RowEdges(c);
        for (int n = 0; n < expected; ++n) {
            for (int v = 0; v < 3; ++v) {
                int e = row[3 * n + v];
                const int* a = CORNER_AT[EDGE_ENDS[e][0]];
                const int* b = CORNER_AT[EDGE_ENDS[e][1]];
                Vec3 middle((a[0] + b[0]) / 2.0f, (a[1] + b[1]) / 2.0f, (a[2] + b[2]) / 2.0f);
                EXPECT_EQ(triangles[n].vertices[v], middle) << "case " << c << " edge " << e;
            }
        }
    }
}

TEST(MetaballSurface, InterpolationSnapsNearTheLevelAndIsLinearOtherwise) {
    const Vec3 p1(0.0f, 0.0f, 0.0f);
    const Vec3 p2(1.0f, 2.0f, -4.0f);
    struct Case {
        double f1, f2;
        Vec3 expected;
    };
    const Case cases[] = {
        {1.000005, 0.2, p1},                  // first corner within epsilon of the level
        {0.999995, 3.0, p1},                  // likewise below it
        {3.0, 1.000009, p2},                  // second corner within epsilon
        {1.000005, 0.999995, p1},             // both: the first wins
        {0.5, 0.500001, p1},                  // values too close to divide by
        {0.5, 1.5, Vec3(0.5f, 1.0f, -2.0f)},  // the plain crossing, half way
        {0.0, 4.0, Vec3(0.25f, 0.5f, -1.0f)}, // a quarter of the way
        {1.00002, 0.00002, Vec3(0.00002f, 0.00004f, -0.00008f)}, // just outside epsilon
    };
    for (const Case& c : cases) {
        Vec3 v = InterpolateEdgeVertex(ISO_LEVEL, p1, p2, c.f1, c.f2);
        EXPECT_NEAR(v.x, c.expected.x, 1e-6f) << c.f1 << " " << c.f2;
        EXPECT_NEAR(v.y, c.expected.y, 1e-6f) << c.f1 << " " << c.f2;
        EXPECT_NEAR(v.z, c.expected.z, 1e-6f) << c.f1 << " " << c.f2;
    }
    EXPECT_NE(InterpolateEdgeVertex(ISO_LEVEL, p1, p2, 1.00002, 0.00002), p1);
}

TEST(MetaballSurface, CornerAtTheLevelPutsItsVerticesOnTheCorner) {
    // Corner 0 barely inside, every other corner well outside: case 254, whose three crossed
    // edges all start at corner 0, so all three vertices land exactly on it.
    double values[8] = {1.000004, 0.2, 0.2, 0.2, 0.2, 0.2, 0.2, 0.2};
    LooseCell loose;
    MakeLooseCell(loose, values);
    static SurfaceTriangle triangles[2];
    ASSERT_EQ(PolygoniseCell(loose.cell, ISO_LEVEL, triangles, 0), 1);
    for (const Vec3& vertex : triangles[0].vertices) {
        EXPECT_EQ(vertex, loose.points[0].position);
    }
}

TEST(MetaballSurface, CellDropsTrianglesPastTheLimit) {
    static SurfaceTriangle triangles[SURFACE_TRIANGLE_CAPACITY];
    LooseCell loose;
    MakeCaseCell(loose, 7); // three triangles
    FillSentinel(triangles, SURFACE_TRIANGLE_LIMIT - 2, SURFACE_TRIANGLE_CAPACITY);
    int count = PolygoniseCell(loose.cell, ISO_LEVEL, triangles, SURFACE_TRIANGLE_LIMIT - 1);
    EXPECT_EQ(count, SURFACE_TRIANGLE_LIMIT);
    EXPECT_TRUE(IsSentinel(triangles[SURFACE_TRIANGLE_LIMIT - 2])) << "written before count";
    EXPECT_FALSE(IsSentinel(triangles[SURFACE_TRIANGLE_LIMIT - 1])) << "the first one fits";
    EXPECT_TRUE(IsSentinel(triangles[SURFACE_TRIANGLE_LIMIT])) << "the 50 000th is never filled";
    EXPECT_EQ(PolygoniseCell(loose.cell, ISO_LEVEL, triangles, SURFACE_TRIANGLE_LIMIT),
              SURFACE_TRIANGLE_LIMIT);
    EXPECT_TRUE(IsSentinel(triangles[SURFACE_TRIANGLE_LIMIT]));
}

TEST(MetaballSurface, FullGridStopsAtTheLimitAndStillWalksEveryCell) {
    // A 51-point grid whose values alternate like a chequerboard: each of the 125 000 cells is
    // case 165 or its complement 90, four triangles either way, far more than the list holds.
    gridResolution = GRID_CAPACITY;
    BuildMetaballGrid();
    for (int i = 0; i < GRID_CAPACITY; ++i) {
        for (int j = 0; j < GRID_CAPACITY; ++j) {
            for (int k = 0; k < GRID_CAPACITY; ++k) {
                gridPoints[i][j][k].value = (i + j + k) % 2 == 0 ? 1.5 : 0.5;
            }
        }
    }
    FillSentinel(surfaceTriangles, 0, SURFACE_TRIANGLE_CAPACITY);
    PolygoniseMetaballGrid();
    EXPECT_EQ(surfaceTriangleCount, SURFACE_TRIANGLE_LIMIT);
    EXPECT_FALSE(IsSentinel(surfaceTriangles[SURFACE_TRIANGLE_LIMIT - 1]));
    EXPECT_TRUE(IsSentinel(surfaceTriangles[SURFACE_TRIANGLE_LIMIT]));
    // The list holds the first 12 499 cells whole (four each) and three of the next: the walk
    // order is i outermost, k innermost.
    int lastCell = (SURFACE_TRIANGLE_LIMIT - 1) / 4; // cell index of the last stored triangle
    int i = lastCell / (50 * 50);
    int j = lastCell / 50 % 50;
    int k = lastCell % 50;
    Vec3 low = gridPoints[i][j][k].position;
    Vec3 high = gridPoints[i + 1][j + 1][k + 1].position;
    for (const Vec3& vertex : surfaceTriangles[SURFACE_TRIANGLE_LIMIT - 1].vertices) {
        EXPECT_GE(vertex.x, low.x - 1e-6f);
        EXPECT_LE(vertex.x, high.x + 1e-6f);
        EXPECT_GE(vertex.y, low.y - 1e-6f);
        EXPECT_LE(vertex.y, high.y + 1e-6f);
        EXPECT_LE(vertex.z, low.z + 1e-6f); // z falls as k grows
        EXPECT_GE(vertex.z, high.z - 1e-6f);
    }
    // The same grid walked again after the limit gives the same list: nothing is left over.
    PolygoniseMetaballGrid();
    EXPECT_EQ(surfaceTriangleCount, SURFACE_TRIANGLE_LIMIT);
    gridResolution = 20;
    BuildMetaballGrid();
}

// [SECTION] The sprites of the metaball scene

TEST(MetaballScene, SpritesAtTheSceneStartAndTheirWrap) {
    const float atStart[METABALL_SPRITES] = {-2, 2, 6, 10, 14, 18, -18, -14, -10, -6};
    for (int i = 0; i < METABALL_SPRITES; ++i) {
        EXPECT_FLOAT_EQ(MetaballSpriteOffset(i, 49.0f), atStart[i]) << i;
    }
    for (float t = 49.0f; t < 62.0f; t += 0.37f) {
        for (int i = 0; i < METABALL_SPRITES; ++i) {
            float b = MetaballSpriteOffset(i, t);
            EXPECT_GT(b, -20.0f);
            EXPECT_LE(b, 20.0f);
        }
    }
}

// [SECTION] Drawing (needs GL)

namespace {

struct FeedbackCounts {
    int polygons = 0;
    int lineSegments = 0;
};

// Runs the surface's drawing in feedback mode and counts the primitives GL saw.
FeedbackCounts DrawInFeedback(uint8_t outline) {
    static GLfloat buffer[1 << 16];
    glFeedbackBuffer(1 << 16, GL_3D_COLOR_TEXTURE, buffer);
    glRenderMode(GL_FEEDBACK);
    DrawMetaballSurface(outline);
    int size = glRenderMode(GL_RENDER);
    FeedbackCounts counts;
    // GL_3D_COLOR_TEXTURE vertices are 3 + 4 + 4 floats.
    const int vertexFloats = 11;
    for (int n = 0; n < size;) {
        int token = static_cast<int>(buffer[n]);
        if (token == GL_POLYGON_TOKEN) {
            ++counts.polygons;
            n += 2 + static_cast<int>(buffer[n + 1]) * vertexFloats;
        } else if (token == GL_LINE_TOKEN || token == GL_LINE_RESET_TOKEN) {
            ++counts.lineSegments;
            n += 1 + 2 * vertexFloats;
        } else if (token == GL_POINT_TOKEN) {
            n += 1 + vertexFloats;
        } else {
            n += 1 + (token == GL_PASS_THROUGH_TOKEN ? 1 : 0);
        }
    }
    return counts;
}

} // namespace

TEST(MetaballDrawing, OnlyOutlineOneDrawsLines) {
    if (!OpenGlTestContext()) {
        GTEST_SKIP() << GlTestContextFailure();
    }
    glLoadIdentity();
    surfaceTriangleCount = 3;
    for (int n = 0; n < 3; ++n) {
        float x = -0.5f + 0.5f * static_cast<float>(n);
        surfaceTriangles[n] = {
            {Vec3(x, -0.2f, -3.0f), Vec3(x + 0.2f, -0.2f, -3.0f), Vec3(x, 0.2f, -3.0f)}};
    }
    struct Case {
        uint8_t outline;
        int lines;
    };
    const Case cases[] = {{0, 0}, {1, 9}, {2, 0}, {255, 0}};
    for (const Case& c : cases) {
        FeedbackCounts counts = DrawInFeedback(c.outline);
        EXPECT_EQ(counts.polygons, 3) << int{c.outline};
        EXPECT_EQ(counts.lineSegments, c.lines) << int{c.outline};
    }
    // The frame-start state comes back: blending off, depth test and texturing on.
    EXPECT_FALSE(glIsEnabled(GL_BLEND));
    EXPECT_TRUE(glIsEnabled(GL_DEPTH_TEST));
    EXPECT_TRUE(glIsEnabled(GL_TEXTURE_2D));
    surfaceTriangleCount = 0;
    CloseGlTestContext();
}

// [SECTION] Frames of the scene (needs GL)

namespace {

using namespace scenetest;

class MetaballFrames : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!OpenGlTestContext()) {
            GTEST_SKIP() << GlTestContextFailure();
        }
        MakeRenderTargets();
        MakeSolidTexture(textureBank, 1, 255, 255, 255);  // the blob's texture
        MakeSolidTexture(textureBank, 14, 0, 0, 64);      // background: dark blue
        MakeSolidTexture(textureBank, 15, 255, 255, 255); // sprites
        CreateOutlineFont();
        // What the loading step sets up.
        gridResolution = 20;
        metaBallCount = 3;
        metaBalls[1] = {0.35f, Vec3(0.5f, 0.0f, 0.0f)};
        metaBalls[2] = {0.4f, Vec3(0.0f, 0.0f, 0.0f)};
        metaBalls[3] = {0.3f, Vec3(0.0f, 0.0f, 0.0f)};
        BuildMetaballGrid();
    }
    void TearDown() override { CloseGlTestContext(); }
};

} // namespace

// The surface as one draw per triangle, each fill followed by its closed outline in a strip of
// its own: what the batches of DrawMetaballSurface (1) must add up to.
void DrawSurfaceTriangleByTriangle() {
    glEnable(GL_TEXTURE_2D);
    glBindTexture(GL_TEXTURE_2D, textureBank.names[1]);
    EnableAdditiveBlend();
    glDisable(GL_DEPTH_TEST);
    for (int n = 0; n < surfaceTriangleCount; ++n) {
        const SurfaceTriangle& triangle = surfaceTriangles[n];
        glBegin(GL_TRIANGLES);
        for (const Vec3& vertex : triangle.vertices) {
            SetSurfaceVertexAttributes(vertex);
            glVertex3f(vertex.x, vertex.y, vertex.z);
        }
        glEnd();
        glDisable(GL_TEXTURE_2D);
        glBegin(GL_LINE_STRIP);
        for (int corner = 0; corner < 4; ++corner) {
            const Vec3& vertex = triangle.vertices[corner % 3];
            SetSurfaceVertexAttributes(vertex / 16.0f);
            glVertex3f(vertex.x, vertex.y, vertex.z);
        }
        glEnd();
        glEnable(GL_TEXTURE_2D);
    }
    DisableBlend();
    glEnable(GL_DEPTH_TEST);
}

// The 512 x 512 frame corner with the blob at the scene's distance, drawn by draw.
std::vector<uint8_t> DrawBlobPicture(void (*draw)()) {
    glViewport(0, 0, PICTURE_SIZE, PICTURE_SIZE);
    ClearFrame();
    glLoadIdentity();
    glTranslatef(-0.02f, -0.08f, -2.0f);
    draw();
    CopyFrameToTexture(screenTexture, 0, PICTURE_SIZE, PICTURE_SIZE);
    return ReadFinishedPicture();
}

TEST_F(MetaballFrames, TheSameTimeDrawsTheSamePictureAndTheProjectionStaysForTheNextScenes) {
    ExpectSameFrameTwice([] { DrawMetaballScene(55.0f); }, "metaball-55.png");

    // 45 degrees, 4 : 3, near 1, far 400.
    double projection[16];
    glGetDoublev(GL_PROJECTION_MATRIX, projection);
    double focal = 1.0 / std::tan(22.5 * 3.14159265358979 / 180.0);
    EXPECT_NEAR(projection[0], focal * 3.0 / 4.0, 1e-5);
    EXPECT_NEAR(projection[5], focal, 1e-5);
    EXPECT_NEAR(projection[10], -401.0 / 399.0, 1e-5);
    EXPECT_NEAR(projection[14], -800.0 / 399.0, 1e-5);
    ExpectFullView();
    GLint mode = 0;
    glGetIntegerv(GL_MATRIX_MODE, &mode);
    EXPECT_EQ(mode, GL_MODELVIEW);
}

TEST_F(MetaballFrames, BlobGlowsOverTheBackgroundAndSwingsTowardsTheEye) {
    // cos 2t = 1 at t = 17 pi (the blob 1.3 from the eye), -1 at t = 17.5 pi (3.7 away).
    const float nearTime = static_cast<float>(17.0 * 3.14159265358979);
    const float farTime = static_cast<float>(17.5 * 3.14159265358979);
    DrawMetaballScene(nearTime);
    std::vector<uint8_t> nearPicture = ReadFinishedPicture();
    DrawMetaballScene(farTime);
    std::vector<uint8_t> farPicture = ReadFinishedPicture();
    WritePicturePng("metaball-near.png", nearPicture);
    WritePicturePng("metaball-far.png", farPicture);
    int nearBright = CountBrighterThan(nearPicture, 200);
    int farBright = CountBrighterThan(farPicture, 200);
    EXPECT_GT(farBright, 2000) << "the blob should glow even when far";
    EXPECT_GT(nearBright, 2 * farBright) << "near " << nearBright << " far " << farBright;
    // The far blob leaves the background visible at the picture's left edge: blue, not black.
    size_t at = (static_cast<size_t>(256) * PICTURE_SIZE + 4) * 3;
    EXPECT_GE(farPicture[at + 2], 60) << "background blue";
    EXPECT_GE(farPicture[at + 2], farPicture[at]) << "blue dominates red";
}

TEST_F(MetaballFrames, SpritesDriftInARowBelowTheBlob) {
    // A black blob texture leaves the fill and its glow dark; at 49 s the lines are at level 0,
    // so only the sprites (and the faint outlines) light the picture.
    MakeSolidTexture(textureBank, 1, 0, 0, 0);
    MakeSolidTexture(textureBank, 14, 0, 0, 0);
    DrawMetaballScene(49.0f);
    std::vector<uint8_t> picture = ReadFinishedPicture();
    WritePicturePng("metaball-sprites-49.png", picture);
    int inRow = 0;
    int elsewhere = 0;
    for (int y = 0; y < PICTURE_SIZE; ++y) {
        for (int x = 0; x < PICTURE_SIZE; ++x) {
            if (GreyAt(picture, x, y) > 128) {
                // y = -5 at depths 18 to 22 projects to 0.55 to 0.67 of the half-height below
                // the centre, about rows 85 to 115 from the bottom; the tilted squares reach
                // some 60 rows either side.
                (y >= 20 && y <= 180 ? inRow : elsewhere) += 1;
            }
        }
    }
    EXPECT_GT(inRow, 500);
    // Only where many faint outlines cross can a stray pixel pass the threshold.
    EXPECT_LT(elsewhere, inRow / 100);
    // The row is several separate sprites: count lit runs along the row's middle line.
    int runs = 0;
    bool lit = false;
    for (int x = 0; x < PICTURE_SIZE; ++x) {
        bool now = false;
        for (int y = 20; y <= 180 && !now; ++y) {
            now = GreyAt(picture, x, y) > 128;
        }
        runs += now && !lit ? 1 : 0;
        lit = now;
    }
    EXPECT_GE(runs, 5) << "b = -10, -6, -2, 2, 6 and 10 are in view at 49 s";
}

TEST_F(MetaballFrames, LinesShowOnlyWithinTheirWindows) {
    // No balls, a black background and black sprites leave only the two lines in the picture.
    metaBallCount = 0;
    MakeSolidTexture(textureBank, 14, 0, 0, 0);
    MakeSolidTexture(textureBank, 15, 0, 0, 0);
    const TextBand bands[2] = {{"we are unable to do", 4.0f, -20.0f}, {"unable", -2.0f, -10.0f}};
    constexpr LineSeen O = LineSeen::HIDDEN;
    constexpr LineSeen X = LineSeen::SHOWN;
    struct Case {
        float t;
        LineSeen seen[2];
    };
    const Case cases[] = {
        {49.0f, {O, O}},                  // the first line starts at level 0
        {50.0f, {X, O}}, {52.9f, {X, O}}, // "unable" is not drawn until 53
        {53.5f, {X, X}}, {61.5f, {X, X}}, // both stay until the scene ends at 62
    };
    for (const Case& c : cases) {
        DrawMetaballScene(c.t);
        ExpectLinesSeen(ReadFinishedPicture(), bands, c.seen, 2, "at t =", c.t);
    }
}

// Fills in one batch and outlines in another add up, in 8-bit saturating sums, to the picture of
// each triangle drawn and outlined in turn: the same bytes, on a textured blob whose front and
// back overlap and saturate.
TEST_F(MetaballFrames, BatchedSurfaceDrawsWhatTriangleByTriangleDraws) {
    CreateNoiseTexture(textureBank, 1, 32, 200, 150, 100);
    SetSceneLens(1.0, 400.0);
    for (float phase : {0.0f, 12345.0f, 51000.0f}) {
        UpdateMetaballSurface(phase);
        ASSERT_GT(surfaceTriangleCount, 100) << phase;
        std::vector<uint8_t> batched = DrawBlobPicture([] { DrawMetaballSurface(1); });
        std::vector<uint8_t> reference = DrawBlobPicture(DrawSurfaceTriangleByTriangle);
        int saturated = 0;
        for (size_t at = 0; at < batched.size(); at += 3) {
            saturated += batched[at] == 255;
        }
        EXPECT_GT(saturated, 1000) << "red saturates where the blob overlaps itself at " << phase;
        EXPECT_GT(CountBrighterThan(batched, 40), 10000) << "the blob fills the view at " << phase;
        EXPECT_TRUE(batched == reference) << "the pictures differ at phase " << phase;
    }
}
