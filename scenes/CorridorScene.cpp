#include "scenes/CorridorScene.h"

#include "render/GlState.h"
#include "render/ImagePasses.h"
#include "render/OutlineFont.h"
#include "render/TextureBank.h"
#include "scenes/Scenes.h"

#include <GL/gl.h>
#include <cmath>
#include <iterator>

namespace {

constexpr float CORRIDOR_START = SceneStartSeconds(SCENE_CORRIDOR);
constexpr float TEXEL_LOW = 0.01f; // texture edges kept off the border texels
constexpr float TEXEL_HIGH = 0.99f;

constexpr TimedTextLine CORRIDOR_LINES[] = {
    {"we used to exist", 0.0f, -2.5f, -20.0f, 2.0f, 8.0f, 3.0f},
    {"used to", -6.0f, -4.0f, -15.0f, 4.0f, 10.0f, 1.0f},
    {"dream", 2.0f, -2.0f, -10.0f, 6.0f, 12.0f, 2.0f},
    {"asking about prods", -6.0f, 4.0f, -20.0f, 9.0f, 14.0f, 1.0f},
    {"like this", 5.0f, -2.0f, -20.0f, 12.0f, 18.0f, 2.0f},
    {"SILENT BEACON", 2.0f, 0.0f, -10.0f, 15.0f, 25.0f, 3.0f},
};

// One wall of the corridor: x and y of the first two corners; the last two are the same at the
// far end, in reverse order, so the quad winds near-near-far-far.
struct CorridorWall {
    float xA, yA, xB, yB;
    float vB; // texture v of corner B (6 along the walls' height, 2 across ceiling and floor)
};

constexpr CorridorWall CORRIDOR_WALLS[] = {
    {-2.0f, -5.0f, -2.0f, 5.0f, 6.0f}, // left wall
    {2.0f, -5.0f, 2.0f, 5.0f, 6.0f},   // right wall
    {-2.0f, 5.0f, 2.0f, 5.0f, 2.0f},   // ceiling
    {-2.0f, -5.0f, 2.0f, -5.0f, 2.0f}, // floor
};

void DrawCorridor(float t) {
    float nearU = -t / 2.0f;
    float farU = nearU + 8.0f;
    glBindTexture(GL_TEXTURE_2D, textureBank.names[SLOT_PANEL]);
    glBegin(GL_QUADS);
    for (const CorridorWall& wall : CORRIDOR_WALLS) {
        glColor3f(1.0f, 1.0f, 1.0f);
        glTexCoord2f(nearU, 0.0f);
        glVertex3f(wall.xA, wall.yA, 0.0f);
        glTexCoord2f(nearU, wall.vB);
        glVertex3f(wall.xB, wall.yB, 0.0f);
        glColor3f(0.0f, 0.0f, 0.0f);
        glTexCoord2f(farU, wall.vB);
        glVertex3f(wall.xB, wall.yB, -CORRIDOR_LENGTH);
        glTexCoord2f(farU, 0.0f);
        glVertex3f(wall.xA, wall.yA, -CORRIDOR_LENGTH);
    }
    glEnd();
}

void DrawFigureQuad(const FigureQuad& quad) {
    glBindTexture(GL_TEXTURE_2D, textureBank.names[quad.slot]);
    glBegin(GL_QUADS);
    glTexCoord2f(quad.uA, TEXEL_LOW);
    glVertex3f(quad.x1, quad.bottom, 0.0f);
    glTexCoord2f(quad.uA, TEXEL_HIGH);
    glVertex3f(quad.x1, quad.top, 0.0f);
    glTexCoord2f(quad.uB, TEXEL_HIGH);
    glVertex3f(quad.x2, quad.top, 0.0f);
    glTexCoord2f(quad.uB, TEXEL_LOW);
    glVertex3f(quad.x2, quad.bottom, 0.0f);
    glEnd();
}

} // namespace

FigureJoints ComputeFigureJoints(float s) {
    FigureJoints joints = {-2.5f, -3.9f, -2.5f, -3.9f, -0.5f, -1.5f, -0.5f, -1.5f};
    if (s > 0.0f) {
        joints.kneeLeft += s / 1.7f;
        joints.footLeft += s / 1.2f;
        joints.kneeRight += s / 3.0f;
        joints.footRight += s / 7.0f;
        joints.elbowRight += s / 3.0f;
        joints.handRight += s;
        joints.elbowLeft += s / 6.0f;
        joints.handLeft += s / 4.0f;
    } else {
        joints.kneeRight -= s / 1.7f;
        joints.footRight -= s / 1.2f;
        joints.kneeLeft -= s / 3.0f;
        joints.footLeft -= s / 7.0f;
        joints.elbowLeft -= s / 3.0f;
        joints.handLeft -= s;
        joints.elbowRight -= s / 6.0f;
        joints.handRight -= s / 4.0f;
    }
    return joints;
}

void BuildWalkingFigure(float t, FigureQuad quads[FIGURE_PARTS]) {
    float bob = static_cast<float>(std::cos(8.0 * t) / 20.0);
    FigureJoints j = ComputeFigureJoints(static_cast<float>(std::sin(4.0 * t)));
    // The right-side parts mirror the left ones: x runs outer edge to inner edge on both sides,
    // so the outer edge carries u = 0.01 on both. The hips (-1.25) and legs do not bob.
    quads[0] = {SLOT_TORSO, -0.5f, 0.5f, -1.25f + bob, 1.25f + bob, TEXEL_LOW, TEXEL_HIGH};
    quads[1] = {SLOT_SHIN, -0.55f, 0.15f, j.footLeft, j.kneeLeft, TEXEL_LOW, TEXEL_HIGH};
    quads[2] = {SLOT_THIGH, -0.55f, 0.15f, j.kneeLeft, -1.25f, TEXEL_LOW, TEXEL_HIGH};
    quads[3] = {SLOT_SHIN, -0.15f, 0.55f, j.footRight, j.kneeRight, TEXEL_HIGH, TEXEL_LOW};
    quads[4] = {SLOT_THIGH, -0.15f, 0.55f, j.kneeRight, -1.25f, TEXEL_HIGH, TEXEL_LOW};
    quads[5] = {SLOT_UPPER_ARM, -0.9f, -0.4f, j.elbowLeft + bob, 0.3f + bob, TEXEL_LOW, TEXEL_HIGH};
    quads[6] = {SLOT_FOREARM,      -1.05f,    -0.58f,    j.handLeft + bob,
                j.elbowLeft + bob, TEXEL_LOW, TEXEL_HIGH};
    quads[7] = {SLOT_UPPER_ARM, 0.9f, 0.4f, j.elbowRight + bob, 0.3f + bob, TEXEL_LOW, TEXEL_HIGH};
    quads[8] = {SLOT_FOREARM,       1.05f,     0.58f,     j.handRight + bob,
                j.elbowRight + bob, TEXEL_LOW, TEXEL_HIGH};
}

void DrawWalkingFigure(float t) {
    glDisable(GL_DEPTH_TEST);
    EnableAdditiveBlend();
    FigureQuad quads[FIGURE_PARTS];
    BuildWalkingFigure(t, quads);
    glTranslatef(0.0f, 0.0f, -FIGURE_DEPTH);
    glColor3f(1.0f, 1.0f, 1.0f);
    for (const FigureQuad& quad : quads) {
        DrawFigureQuad(quad);
    }
    DisableBlend();
    glEnable(GL_DEPTH_TEST);
}

void FeedBackFigureLayer() {
    // Blending is off here, so the layer replaces what is under it; being nearer the eye than
    // the standard image depth, it shows enlarged about the centre.
    DrawImageQuad(workTextureA, 0, FEEDBACK_LEVEL, 0.0f, 0.0f, FEEDBACK_ZOOM, 1.0f);
}

namespace {

// The figure layer: last frame's layer dimmed and enlarged, the figure added over it, kept in
// workTextureA. On the scene's first frame workTextureA still holds the landscape, which fades
// out as a ghost.
void DrawFigureLayer(float t) {
    glEnable(GL_TEXTURE_2D);
    glViewport(0, 0, RENDER_TARGET_SIZE, RENDER_TARGET_SIZE);
    ClearFrame();
    FeedBackFigureLayer();
    glLoadIdentity();
    glTranslatef(0.0f, 0.3f, 0.0f);
    DrawWalkingFigure(t);
    CopyFrameToTexture(workTextureA, 0, RENDER_TARGET_SIZE, RENDER_TARGET_SIZE);
}

} // namespace

void DrawCorridorFeedback(float elapsed) {
    DrawFigureLayer(elapsed);
    glViewport(0, 0, 800, 600);
}

void DrawCorridorScene(float elapsed) {
    float t = elapsed;
    DrawFigureLayer(t);

    // The corridor, opaque, fading to black with depth; its texture slides into the distance.
    ClearFrame();
    glDisable(GL_DEPTH_TEST);
    glEnable(GL_TEXTURE_2D);
    glLoadIdentity();
    glTranslatef(0.0f, 0.3f, 0.0f);
    DrawCorridor(t);
    glEnable(GL_DEPTH_TEST);
    CopyFrameToTexture(textureBank, SLOT_FRAME_COPY, RENDER_TARGET_SIZE, RENDER_TARGET_SIZE);
    ClearFrame();

    // The corridor shrinking into the distance, the figure layer growing towards the eye.
    DrawRadialBlur(textureBank, SLOT_FRAME_COPY, -0.4f);
    DrawRadialBlur(workTextureA, 0, 1.0f);

    float sceneTime = t - CORRIDOR_START;
    DrawTimedLines(CORRIDOR_LINES, static_cast<int>(std::size(CORRIDOR_LINES)), sceneTime);

    PresentSceneFrame(SCENE_GRAIN_COUNT);
}
