// The craft's solids as the program draws them itself (intro-dev on Windows; GLUT draws them in
// intro-dev on Linux), linked here from the final variant, which draws its own on every system:
// each covers the area its size projects to, and its faces wind counter-clockwise seen from
// outside with normals pointing out, so culling keeps the faces toward the eye and a light from
// the eye lights them.
#include "render/Solids.h"
#include "support/GlTestContext.h"

#include <gtest/gtest.h>

#include <GL/gl.h>

#include <cmath>
#include <numbers>

namespace {

// The solid drawn in white at (0, 0, -10) in the initial view (45 degrees, 4 : 3).
int CoveredPixels(void (*draw)(), bool cullBackFaces, bool lit, bool lightFromEye, Rgb* centre) {
    glClearColor(0.0f, 0.0f, 0.0f, 1.0f);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    glDisable(GL_TEXTURE_2D);
    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();
    if (cullBackFaces) {
        glEnable(GL_CULL_FACE);
        glCullFace(GL_BACK);
        glFrontFace(GL_CCW);
    }
    if (lit) {
        const GLfloat direction[4] = {0.0f, 0.0f, lightFromEye ? 1.0f : -1.0f, 0.0f};
        const GLfloat white[4] = {1.0f, 1.0f, 1.0f, 1.0f};
        const GLfloat none[4] = {0.0f, 0.0f, 0.0f, 1.0f};
        glLightfv(GL_LIGHT0, GL_POSITION, direction);
        glLightfv(GL_LIGHT0, GL_DIFFUSE, white);
        glLightModelfv(GL_LIGHT_MODEL_AMBIENT, none);
        glEnable(GL_LIGHTING);
        glEnable(GL_LIGHT0);
    }
    glColor3f(1.0f, 1.0f, 1.0f);
    glTranslatef(0.0f, 0.0f, -10.0f);
    draw();
    glDisable(GL_LIGHTING);
    glDisable(GL_LIGHT0);
    glDisable(GL_CULL_FACE);
    glEnable(GL_TEXTURE_2D);
    std::vector<uint8_t> rgb = ReadScreenRgb();
    *centre = PixelAt(rgb, 400, 300);
    int covered = 0;
    for (int y = 0; y < TEST_SCREEN_HEIGHT; ++y) {
        for (int x = 0; x < TEST_SCREEN_WIDTH; ++x) {
            Rgb pixel = PixelAt(rgb, x, y);
            covered += pixel.r + pixel.g + pixel.b > 0 ? 1 : 0;
        }
    }
    return covered;
}

void Cube() {
    DrawSolidCube(2.0);
}
void Cone() {
    DrawSolidCone(1.0, 2.0, 24, 4); // tip toward the eye
}
void Sphere() {
    DrawSolidSphere(1.0, 24, 24);
}

} // namespace

TEST(Solids, EachCoversItsProjectedAreaWithOutwardFaces) {
    if (!OpenGlTestContext()) {
        GTEST_SKIP() << GlTestContextFailure();
    }
    // Pixels per unit at distance d: 300 / (d tan 22.5 degrees).
    auto scale = [](double distance) {
        return 300.0 / (distance * std::tan(std::numbers::pi / 8.0));
    };
    struct Case {
        const char* name;
        void (*draw)();
        double area;   // of the outline seen from the eye, in pixels
        double facing; // the z part of the normal under the centre pixel
    };
    const double side = 2.0 * scale(9.0); // the cube's front face lies at z = -9
    const double disc = std::numbers::pi * scale(10.0) * scale(10.0);
    const Case cases[] = {
        {"cube", Cube, side * side, 1.0},
        // Its base, at z = -10, outlines it; its side leans 1 in 2 toward the axis.
        {"cone", Cone, disc, 1.0 / std::sqrt(5.0)},
        {"sphere", Sphere, disc, 1.0}, // within a few per cent (the outline is a silhouette)
    };
    for (const Case& c : cases) {
        Rgb centre{};
        int plain = CoveredPixels(c.draw, false, false, false, &centre);
        EXPECT_GT(plain, c.area * 0.9) << c.name;
        EXPECT_LT(plain, c.area * 1.15) << c.name;
        EXPECT_EQ(centre.r, 255) << c.name;
        // Culling the back faces keeps the faces toward the eye: they are wound outward.
        int culled = CoveredPixels(c.draw, true, false, false, &centre);
        EXPECT_GT(culled, plain * 0.95) << c.name;
        EXPECT_EQ(centre.r, 255) << c.name;
        // A light from the eye lights the faces toward it; from behind it leaves them dark.
        CoveredPixels(c.draw, false, true, true, &centre);
        EXPECT_GT(centre.r, 255.0 * c.facing * 0.7) << c.name << ": normals point out";
        CoveredPixels(c.draw, false, true, false, &centre);
        EXPECT_LT(centre.r, 10) << c.name << ": lit from behind";
    }
    CloseGlTestContext();
}
