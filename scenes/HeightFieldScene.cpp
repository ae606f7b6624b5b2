/*
 * Rebuilds a grid of heights from the clock, draws it as a lit-by-height mesh, copies that picture
 * into workTextureA and shows it again through a radial blur, with sprites and text on top. The
 * loading step allocates heightField, each frame fills it before drawing from it, and shutdown
 * frees it. With no buffer the mesh is skipped but the rest of the frame is still drawn.
 */
#include "scenes/HeightFieldScene.h"

#include "render/GlState.h"
#include "render/ImagePasses.h"
#include "render/OutlineFont.h"
#include "render/TextureBank.h"
#include "scenes/Scenes.h"

#include <GL/gl.h>
#include <GL/glu.h>
#include <cmath>
#include <cstdlib>
#include <iterator>

float* heightField = nullptr;

namespace {

// The landscape's timeline row follows one that ends at 104 - 18 = 86, so this is 86 seconds.
constexpr float LANDSCAPE_START = SceneStartSeconds(SCENE_HEIGHT_FIELD);

constexpr TimedTextLine LANDSCAPE_LINES[] = {
    {"the new intro", -4.0f, 4.0f, -20.0f, 2.0f, 9.0f, 1.0f},
    {"died right after", -3.0f, 2.0f, -20.0f, 5.0f, 12.0f, 1.0f},
    {"it was borned", -2.0f, 0.0f, -20.0f, 9.0f, 16.0f, 1.0f},
};

// Leaves the modelview matrix selected and reset, so the caller's next translate and rotate calls
// place the scene and don't alter the lens.
void SetPerspective(double fieldOfView) {
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    gluPerspective(fieldOfView, 4.0 / 3.0, 2.0, 1000.0);
    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();
}

// One node of the mesh: texture coordinate, grey and position all follow from (row, column).
void SendNode(const float* heights, int row, int column, float t) {
    float h = heights[row * HEIGHT_FIELD_SIZE + column];
    // Four cells span one texture unit, and adding t to both coordinates slides the image
    // diagonally over the mesh.
    glTexCoord2f(static_cast<float>(column) / 4.0f + t, static_cast<float>(row) / 4.0f + t);
    glColor3f(h, h, h);
    glVertex3f(NODE_SPACING * static_cast<float>(column), NODE_SPACING * static_cast<float>(row),
               HEIGHT_SCALE * h);
}

void DrawSpriteColumn(float t) {
    BeginSpritePass(textureBank, SLOT_GLOW_SPRITE);
    for (int i = 0; i < LANDSCAPE_SPRITES; ++i) {
        float y = LandscapeSpriteHeight(i, t);
        // w swings between -2 and 2, which keeps the third argument between -22 and -18 and the
        // fourth between -80 and 80.
        float w = static_cast<float>(2.0 * std::cos(static_cast<double>(t + y)));
        DrawTurnedSprite(6.0f, y, w - 20.0f, 40.0f * w);
    }
    EndSpritePass();
}

} // namespace

void InitHeightFieldScene() {
    // Left uninitialised: the landscape scene writes every value before it reads one.
    std::free(heightField);
    // If malloc fails the pointer is null, which the drawing code checks for.
    heightField = static_cast<float*>(
        std::malloc(static_cast<size_t>(HEIGHT_FIELD_SIZE * HEIGHT_FIELD_SIZE) * sizeof(float)));
}

void FreeHeightFieldScene() {
    std::free(heightField);
    heightField = nullptr;
}

void ComputeHeightField(float t, float* heights) {
    double time = t;
    for (int i = 0; i < HEIGHT_FIELD_SIZE; ++i) {
        for (int j = 0; j < HEIGHT_FIELD_SIZE; ++j) {
            // At time 0 node (0, 0) has wave 0 + 1 + 0 = 1 and height cos(1) / 4 + 0.5, about
            // 0.635.
            double wave =
                std::sin(2.0 * time + i / 2.0) + std::cos(2.0 * time + j / 2.0) + 4.0 * time;
            heights[i * HEIGHT_FIELD_SIZE + j] = static_cast<float>(std::cos(wave) / 4.0 + 0.5);
        }
    }
}

float LandscapeSpriteHeight(int i, float t) {
    // Sprite 0 at 86 seconds starts at about 138.2 and wraps three times to about 18.2.
    float y = (400.0f * static_cast<float>(i) + 200.0f * t - 2000.0f) / 110.0f;
    // The column wraps from +20 back to -20; within the scene's 18 seconds y starts below 190,
    // so this runs at most five times.
    while (y > 20.0f) {
        y -= 40.0f;
    }
    return y;
}

void DrawHeightField(float t) {
    if (heightField == nullptr) {
        return;
    }
    // Stops one short of the last node because each cell also reads row i + 1 and column j + 1.
    for (int i = 0; i < HEIGHT_FIELD_SIZE - 1; ++i) {
        for (int j = 0; j < HEIGHT_FIELD_SIZE - 1; ++j) {
            glBindTexture(GL_TEXTURE_2D, textureBank.names[SLOT_PANEL]);
            glBegin(GL_TRIANGLES);
            // The two triangles share the diagonal from (i, j) to (i + 1, j + 1) and wind in
            // opposite directions, so face culling would drop half of the mesh.
            SendNode(heightField, i, j, t);
            SendNode(heightField, i + 1, j, t);
            SendNode(heightField, i + 1, j + 1, t);
            SendNode(heightField, i, j, t);
            SendNode(heightField, i, j + 1, t);
            SendNode(heightField, i + 1, j + 1, t);
            glEnd();
        }
    }
}

void DrawHeightFieldScene(float elapsed) {
    float t = elapsed;
    glViewport(0, 0, RENDER_TARGET_SIZE, RENDER_TARGET_SIZE);
    ClearFrame();
    if (heightField != nullptr) {
        ComputeHeightField(t, heightField);
    }

    // The landscape alone, under the wide lens, captured for the glow.
    SetPerspective(80.0);
    // OpenGL applies these to the mesh in reverse: the turn about y first, then the tilt about x,
    // then the shift.
    glTranslatef(-30.0f, -12.0f, -15.0f);
    glRotatef(-60.0f, 1.0f, 0.0f, 0.0f);
    glRotatef(25.0f, 0.0f, 1.0f, 0.0f);
    DrawHeightField(t);
    glEnable(GL_DEPTH_TEST);
    DisableBlend();
    // The copy must come before the next ClearFrame, since the blur reads the landscape from this
    // texture.
    CopyFrameToTexture(workTextureA, 0, RENDER_TARGET_SIZE, RENDER_TARGET_SIZE);

    // Everything after the copy uses the 45-degree lens, which the next three scenes keep.
    SetPerspective(45.0);
    ClearFrame();
    DrawRadialBlur(workTextureA, 0, 1.0f);
    DrawSpriteColumn(t);

    float sceneTime = t - LANDSCAPE_START;
    DrawTimedLines(LANDSCAPE_LINES, static_cast<int>(std::size(LANDSCAPE_LINES)), sceneTime);

    PresentSceneFrame(SCENE_GRAIN_COUNT);
}
