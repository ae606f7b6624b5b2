#include "render/Solids.h"

// GLUT draws them in intro-dev where GLUT exists (Linux); the program's own drawing serves on
// Windows, and in the variants that never draw the vehicle (so that they need no GLUT).
#if MIRN_DEV && !defined(_WIN32)
#define MIRN_GLUT_SOLIDS 1
#else
#define MIRN_GLUT_SOLIDS 0
#endif

#if !MIRN_GLUT_SOLIDS
#include <GL/gl.h>
#include <GL/glu.h>

namespace {

struct SolidsState {
    GLUquadric* quadric = nullptr;
};

SolidsState solids;

GLUquadric* Quadric() {
    if (solids.quadric == nullptr) {
        solids.quadric = gluNewQuadric();
        if (solids.quadric != nullptr) {
            gluQuadricNormals(solids.quadric, GLU_SMOOTH);
            gluQuadricTexture(solids.quadric, GL_FALSE);
        }
    }
    return solids.quadric;
}

// The cube's faces: outward normal, then the four corners wound counter-clockwise seen from
// outside, in units of half the edge.
constexpr float CUBE_FACES[6][5][3] = {
    {{1, 0, 0}, {1, -1, -1}, {1, 1, -1}, {1, 1, 1}, {1, -1, 1}},
    {{-1, 0, 0}, {-1, -1, 1}, {-1, 1, 1}, {-1, 1, -1}, {-1, -1, -1}},
    {{0, 1, 0}, {-1, 1, -1}, {-1, 1, 1}, {1, 1, 1}, {1, 1, -1}},
    {{0, -1, 0}, {-1, -1, 1}, {-1, -1, -1}, {1, -1, -1}, {1, -1, 1}},
    {{0, 0, 1}, {-1, -1, 1}, {1, -1, 1}, {1, 1, 1}, {-1, 1, 1}},
    {{0, 0, -1}, {-1, 1, -1}, {1, 1, -1}, {1, -1, -1}, {-1, -1, -1}},
};

} // namespace

void DrawSolidCube(double size) {
    float half = static_cast<float>(size / 2.0);
    glBegin(GL_QUADS);
    for (const auto& face : CUBE_FACES) {
        glNormal3fv(face[0]);
        for (int corner = 1; corner <= 4; ++corner) {
            glVertex3f(face[corner][0] * half, face[corner][1] * half, face[corner][2] * half);
        }
    }
    glEnd();
}

void DrawSolidCone(double base, double height, int slices, int stacks) {
    GLUquadric* quadric = Quadric();
    if (quadric == nullptr) {
        return;
    }
    gluCylinder(quadric, base, 0.0, height, slices, stacks);
    // The base faces down the axis, away from the tip.
    gluQuadricOrientation(quadric, GLU_INSIDE);
    gluDisk(quadric, 0.0, base, slices, 1);
    gluQuadricOrientation(quadric, GLU_OUTSIDE);
}

void DrawSolidSphere(double radius, int slices, int stacks) {
    GLUquadric* quadric = Quadric();
    if (quadric != nullptr) {
        gluSphere(quadric, radius, slices, stacks);
    }
}

#else
#include <GL/glut.h>

void DrawSolidCube(double size) {
    glutSolidCube(size);
}

void DrawSolidCone(double base, double height, int slices, int stacks) {
    glutSolidCone(base, height, slices, stacks);
}

void DrawSolidSphere(double radius, int slices, int stacks) {
    glutSolidSphere(radius, slices, stacks);
}
#endif
