// The metaball surface: three moving balls whose field is polygonised every frame by marching
// cubes over a fixed grid into a triangle list, and drawn additively. All storage is static.
#pragma once

#include "geometry/Vec3.h"

struct MetaBall {
    float radius;
    Vec3 centre;
};

constexpr int METABALL_SLOTS = 5;
extern MetaBall metaBalls[METABALL_SLOTS]; // slot 0 unused; balls are 1 .. metaBallCount
extern int metaBallCount;
extern int gridResolution; // grid points per axis, at most 51

/// Sets the fixed positions of the gridResolution^3 grid points and links the cells' corners.
void BuildMetaballGrid();
