// Solid primitives for the intro-dev craft: a cube, a cone and a sphere centred on the current
// origin, with normals and without texture coordinates, as GLUT's solids draw them. In intro-dev
// where GLUT is available (Linux) they are GLUT's own; elsewhere (Windows, and the variants that
// draw no craft) they are drawn here: the cube by hand, the cone and sphere by GLU quadrics.
// Owns one GLU quadric, made on first use; never prints.
#pragma once

/// A cube of edge size, axis-aligned.
void DrawSolidCube(double size);
/// A cone with its base of radius base in the plane z = 0 and its tip at z = height.
void DrawSolidCone(double base, double height, int slices, int stacks);
/// A sphere of radius radius.
void DrawSolidSphere(double radius, int slices, int stacks);
