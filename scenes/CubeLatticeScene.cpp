/*
 * Draws one frame of a spinning block of textured cubes with text over it, then replaces that
 * picture with its blurred copy. Three small functions of the clock or the cube index supply
 * depth, turn and grey, and DrawLattice applies them cube by cube. The order matters: cubes and
 * text must both be in the frame before it is copied to workTextureA, and the clear and blur
 * follow the copy.
 */
#include "scenes/CubeLatticeScene.h"

#include "render/GlState.h"
#include "render/ImagePasses.h"
#include "render/OutlineFont.h"
#include "render/TextureBank.h"
#include "scenes/Scenes.h"

#include <GL/gl.h>
#include <cmath>
#include <iterator>

namespace {

constexpr float LATTICE_SCENE_START = SceneStartSeconds(SCENE_CUBE_LATTICE);
constexpr int LATTICE_LOW = -CUBE_LATTICE_SIDE / 2;
// With a side of 8 the indices run -4 to 3, so cube 0 sits on the pivot and the block reaches one
// cube further on the negative side.
constexpr int LATTICE_HIGH = CUBE_LATTICE_SIDE / 2 - 1;

constexpr TimedTextLine LATTICE_LINES[] = {
    {"without", -1.0f, 1.0f, -10.0f, 2.0f, 12.0f, 1.0f},
    {"any whish", 1.0f, 0.0f, -10.0f, 4.0f, 12.0f, 2.0f},
    {"any real desire", 1.0f, -1.0f, -10.0f, 6.0f, 12.0f, 2.0f},
};

// The six faces of a cube of half-size 4, four corners each in drawing order; every face takes
// the texture coordinates (0, 0), (0, 1), (1, 1), (1, 0) on its corners in this order.
constexpr float H = CUBE_HALF_SIZE;
constexpr float CUBE_FACES[6][4][3] = {
    {{-H, -H, -H}, {-H, H, -H}, {H, H, -H}, {H, -H, -H}}, // z = -4
    {{-H, -H, H}, {-H, H, H}, {H, H, H}, {H, -H, H}},     // z = +4
    {{-H, -H, -H}, {-H, H, -H}, {-H, H, H}, {-H, -H, H}}, // x = -4
    {{H, -H, -H}, {H, H, -H}, {H, H, H}, {H, -H, H}},     // x = +4
    {{-H, -H, -H}, {-H, -H, H}, {H, -H, H}, {H, -H, -H}}, // y = -4
    {{-H, H, -H}, {-H, H, H}, {H, H, H}, {H, H, -H}},     // y = +4
};
constexpr float FACE_TEXTURE[4][2] = {{0.0f, 0.0f}, {0.0f, 1.0f}, {1.0f, 1.0f}, {1.0f, 0.0f}};

void DrawLattice(float t) {
    glLoadIdentity();
    glBindTexture(GL_TEXTURE_2D, textureBank.names[SLOT_PANEL]);
    glTranslatef(0.0f, 0.0f, CubeLatticeDepth(t));
    // Turning after the move in depth spins the block about its own pivot; the other order would
    // swing it around the eye.
    glRotatef(CubeLatticeTurnDegrees(t), 1.0f, 1.0f, 1.0f);
    for (int i = LATTICE_LOW; i <= LATTICE_HIGH; ++i) {
        for (int j = LATTICE_LOW; j <= LATTICE_HIGH; ++j) {
            for (int k = LATTICE_LOW; k <= LATTICE_HIGH; ++k) {
                float h = CubeBrightness(i, j, k);
                float x = CUBE_PITCH * static_cast<float>(k);
                float y = CUBE_PITCH * static_cast<float>(j);
                float z = CUBE_PITCH * static_cast<float>(i);
                glTranslatef(x, y, z);
                glBegin(GL_QUADS);
                glColor3f(h, h, h);
                for (const auto& face : CUBE_FACES) {
                    for (int corner = 0; corner < 4; ++corner) {
                        glTexCoord2f(FACE_TEXTURE[corner][0], FACE_TEXTURE[corner][1]);
                        glVertex3f(face[corner][0], face[corner][1], face[corner][2]);
                    }
                }
                glEnd();
                // Undoes this cube's offset, so the next one is again measured from the pivot.
                glTranslatef(-x, -y, -z);
            }
        }
    }
}

} // namespace

float CubeBrightness(int i, int j, int k) {
    double distance = std::sqrt(static_cast<double>(i * i + j * j + k * k));
    // Beyond a distance of sqrt(30), about 5.48, this goes negative and is cut to 0: the corner
    // (-4, -4, -4), at 6.93, keeps only the 0.1 floor. The centre cube gets 1.1, which GL clamps
    // to full white.
    double falloff = 1.0 - distance / std::sqrt(30.0);
    return static_cast<float>((falloff > 0.0 ? falloff : 0.0) + 0.1);
}

float CubeLatticeDepth(float t) {
    // Swings between -110 and -90, about 1.6 times a second.
    return 10.0f * std::sin(10.0f * t) - 100.0f;
}

float CubeLatticeTurnDegrees(float t) {
    return 40.0f * t;
}

void DrawCubeLatticeScene(float time) {
    float t = time;
    glViewport(0, 0, RENDER_TARGET_SIZE, RENDER_TARGET_SIZE);
    ClearFrame();
    // The cubes draw in the frame-start state: depth test on, blending off, texture modulated.
    DrawLattice(t);
    glEnable(GL_DEPTH_TEST);
    DisableBlend();
    glEnable(GL_TEXTURE_2D);

    // The lines count from the scene's start, while the lattice moves on the unshifted clock.
    float s = t - LATTICE_SCENE_START;
    DrawTimedLines(LATTICE_LINES, static_cast<int>(std::size(LATTICE_LINES)), s);

    // Cubes and text together go through the glow.
    CopyFrameToTexture(workTextureA, 0, RENDER_TARGET_SIZE, RENDER_TARGET_SIZE);
    ClearFrame();
    DrawRadialBlur(workTextureA, 0, 1.0f);

    PresentSceneFrame(SCENE_GRAIN_COUNT);
}
