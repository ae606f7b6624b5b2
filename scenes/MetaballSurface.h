// The metaball surface: three moving balls whose field is sampled on a fixed grid and
// polygonised every frame by marching cubes into a triangle list, then drawn additively.
// All storage is static (zero at start, kept for the whole run); nothing is allocated. The
// module never touches the matrices: the caller sets the camera and the passes.
#pragma once

#include "geometry/Vec3.h"

#include <cstdint>

struct MetaBall {
    float radius; // strength: a lone ball's surface is the sphere of radius radius / sqrt(2)
    Vec3 centre;  // grid space
};

/// One sample of the field: a fixed position and the value recomputed every frame.
struct GridPoint {
    Vec3 position;
    double value;
};

/// One cube of the grid: its eight corners in the corner order the tables are built for
/// (0 [i][j][k], 1 [i+1][j][k], 2 [i+1][j][k+1], 3 [i][j][k+1], 4 to 7 the same at j+1).
struct GridCell {
    GridPoint* corners[8];
};

struct SurfaceTriangle {
    Vec3 vertices[3];
};

constexpr int METABALL_SLOTS = 5;
constexpr int GRID_CAPACITY = 51;                 // grid points per axis the storage holds
constexpr int SURFACE_TRIANGLE_CAPACITY = 50000;  // entries of surfaceTriangles
constexpr int SURFACE_TRIANGLE_LIMIT = 49999;     // triangles ever filled in one update
constexpr double ISO_LEVEL = 1.0;                 // inside the blob: value >= ISO_LEVEL
constexpr double INTERPOLATION_EPSILON = 0.00001; // a value this near the level snaps a vertex
constexpr double CENTRE_DISTANCE_FLOOR = 1e-12;   // squared distance a ball's term never divides by

extern MetaBall metaBalls[METABALL_SLOTS]; // slot 0 unused; balls are 1 .. metaBallCount
extern int metaBallCount;                  // at most METABALL_SLOTS - 1
extern int gridResolution;                 // grid points per axis, at most GRID_CAPACITY
extern GridPoint gridPoints[GRID_CAPACITY][GRID_CAPACITY][GRID_CAPACITY];
extern GridCell gridCells[GRID_CAPACITY][GRID_CAPACITY][GRID_CAPACITY];
extern SurfaceTriangle surfaceTriangles[SURFACE_TRIANGLE_CAPACITY];
extern int surfaceTriangleCount; // triangles filled by the last update

/// Per case (bit k set when corner k is below the level): bit e set when edge e is crossed.
extern const uint16_t EDGE_TABLE[256];
/// Per case: edge numbers three at a time (one triangle each, at most five), ended by -1.
extern const int8_t TRIANGLE_TABLE[256][16];

/// Sets the fixed positions of the gridResolution^3 grid points and links the cells' corners.
void BuildMetaballGrid();
/// Moves the balls for phase (800 per second of the main clock), recomputes the field and
/// rebuilds the triangle list from scratch. BuildMetaballGrid must have run for the current
/// gridResolution (the cells' corner links come from it).
void UpdateMetaballSurface(float phase);
/// The ball paths of UpdateMetaballSurface alone: writes the animated centre coordinates.
void MoveMetaBalls(float phase);
/// The field of balls 1 .. metaBallCount at every used grid point. A point on a ball's centre
/// gets that ball's term at CENTRE_DISTANCE_FLOOR (very large, finite: deep inside the blob).
void ComputeMetaballField();
/// Walks every used cell with the current values into surfaceTriangles; the count it sets never
/// exceeds SURFACE_TRIANGLE_LIMIT, and the walk goes on through the whole grid regardless.
void PolygoniseMetaballGrid();
/// Appends the cell's triangles at triangles[count] while count < SURFACE_TRIANGLE_LIMIT and
/// answers the new count; triangles past the limit are dropped.
int PolygoniseCell(const GridCell& cell, double isoLevel, SurfaceTriangle* triangles, int count);
/// Where the level crosses the edge p1-p2 with values f1, f2 (snaps to a corner whose value is
/// within INTERPOLATION_EPSILON of the level, or to p1 when the values are that close).
Vec3 InterpolateEdgeVertex(double isoLevel, const Vec3& p1, const Vec3& p2, double f1, double f2);
/// Draws the triangle list additively with textureBank slot 1; outline 1 (only) adds dim edges.
void DrawMetaballSurface(uint8_t outline);
/// Grey |v| and texture coordinate (3 |x + y|, 3 |z - y|) for one vertex v.
void SetSurfaceVertexAttributes(const Vec3& v);
