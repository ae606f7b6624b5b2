// The cube lattice: 8 x 8 x 8 textured cubes tumbling about the (1, 1, 1) axis about 100 units
// away while throbbing towards the eye, bright at the centre index and dim outside, with three
// timed lines, all shown through a radial glow. Stateless; draws with the projection the
// metaball scene left current.
#pragma once

constexpr int CUBE_LATTICE_SIDE = 8; // indices -4 .. 3 on each axis
constexpr float CUBE_PITCH = 20.0f;  // distance between cube centres
constexpr float CUBE_HALF_SIZE = 4.0f;

/// Grey of the cube at index (i, j, k): max(0, 1 - |(i, j, k)| / sqrt(30)) + 0.1.
float CubeBrightness(int i, int j, int k);
/// The lattice pivot's z at clock time t: 10 sin(10 t) - 100.
float CubeLatticeDepth(float t);
/// The lattice's turn about (1, 1, 1) at time t, in degrees: 40 t.
float CubeLatticeTurnDegrees(float t);
