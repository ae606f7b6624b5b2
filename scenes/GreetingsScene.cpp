#include "scenes/GreetingsScene.h"

#include "render/GlState.h"
#include "render/ImagePasses.h"
#include "render/OutlineFont.h"
#include "render/TextureBank.h"
#include "scenes/Scenes.h"

#include <GL/gl.h>
#include <cmath>

namespace {

constexpr float GREETINGS_START = SceneStartSeconds(SCENE_GREETINGS);
constexpr float COIL_PI = 3.142f; // this scene's pi, and its 2 pi below
constexpr float COIL_TWO_PI = 6.284f;

struct Greeting {
    const char* text;
    float y;
};

// Names 0 to 3 fill the four rows, and names 4 to 7 take the same rows over as they leave.
constexpr Greeting GREETINGS[GREETING_COUNT] = {
    {"tarnovelle", -2.0f},         {"brisken", -0.6f}, {"ulmora", 0.6f}, {"quendilast", 2.0f},
    {"velmont parabolics", -2.0f}, {"yoru", -0.6f},    {"q-tan", 0.6f},  {"fennick", 2.0f},
};

// One corner of the coil as the arrays hold it: grey, texture coordinate, position.
struct CoilVertex {
    float grey[3];
    float texCoord[2];
    float position[3];
};

constexpr int COIL_VERTICES = 4 * COIL_TUBE_STEPS * COIL_HELIX_STEPS;

void SetCorner(CoilVertex& vertex, float a, float b, float t) {
    CoilCorner corner = ComputeCoilCorner(a, b, t);
    vertex = {{corner.grey, corner.grey, corner.grey},
              {corner.u, corner.v},
              {corner.x, corner.y, corner.z}};
}

// The coil goes to GL from arrays in one draw: the same quads, vertices and order as one
// begin/end batch. An immediate-mode batch this large is cut wherever the driver's vertex buffer
// fills, which depends on everything drawn before, and the pieces' clipping at the view's edge
// can round a few texels differently; one draw is cut the same way in every frame, so a frame
// does not depend on what the frames before it sent.
void DrawCoil(float t) {
    constexpr float step = static_cast<float>(COIL_STEP);
    static CoilVertex vertices[COIL_VERTICES];
    int next = 0;
    // The last tube step (360 to 380) covers the band of the first again, so that band is added
    // twice and shows brighter.
    for (int tube = 0; tube < COIL_TUBE_STEPS; ++tube) {
        float a = step * static_cast<float>(tube);
        for (int helix = 0; helix < COIL_HELIX_STEPS; ++helix) {
            float b = step * static_cast<float>(helix);
            SetCorner(vertices[next++], a, b, t);
            SetCorner(vertices[next++], a, b + step, t);
            SetCorner(vertices[next++], a + step, b + step, t);
            SetCorner(vertices[next++], a + step, b, t);
        }
    }
    glPushClientAttrib(GL_CLIENT_VERTEX_ARRAY_BIT);
    glEnableClientState(GL_COLOR_ARRAY);
    glEnableClientState(GL_TEXTURE_COORD_ARRAY);
    glEnableClientState(GL_VERTEX_ARRAY);
    glColorPointer(3, GL_FLOAT, sizeof(CoilVertex), vertices[0].grey);
    glTexCoordPointer(2, GL_FLOAT, sizeof(CoilVertex), vertices[0].texCoord);
    glVertexPointer(3, GL_FLOAT, sizeof(CoilVertex), vertices[0].position);
    glDrawArrays(GL_QUADS, 0, COIL_VERTICES);
    glPopClientAttrib();
    // The colour array leaves the current colour undefined; the last corner's grey is what the
    // batch left.
    glColor3fv(vertices[COIL_VERTICES - 1].grey);
}

} // namespace

float CoilBrightness(float y) {
    float grey = y / COIL_SCALE + COIL_SCALE;
    if (grey < 0.2f) {
        grey = 0.2f;
    }
    if (grey > 1.0f) {
        grey = 1.0f;
    }
    return grey;
}

CoilCorner ComputeCoilCorner(float a, float b, float t) {
    float u = a * COIL_PI / 180.0f;
    float v = b * COIL_PI / 180.0f;
    float radius = COIL_SCALE * (std::cos(u) + 2.0f);
    float x = radius * std::cos(v);
    float y = radius * std::sin(v);
    float z = COIL_SCALE * (std::sin(u) + v - COIL_TWO_PI);
    // Each displacement reads the coordinates already displaced before it.
    x = x + COIL_WOBBLE * std::cos(y / 4.0f + 2.0f * t);
    y = y + COIL_WOBBLE * std::sin(z / 4.0f + 2.0f * t);
    z = z + COIL_WOBBLE * std::cos(x / 4.0f + 2.0f * t);
    return {x, y, z, CoilBrightness(y), x / 80.0f + y / 80.0f + t / 4.0f, z / 80.0f + t / 4.0f};
}

const char* GreetingText(int k) {
    return GREETINGS[k].text;
}

float GreetingRow(int k) {
    return GREETINGS[k].y;
}

void DrawGreetingsScene(float elapsed) {
    float t = elapsed;
    glViewport(0, 0, RENDER_TARGET_SIZE, RENDER_TARGET_SIZE);
    ClearFrame();

    glEnable(GL_TEXTURE_2D);
    glDisable(GL_DEPTH_TEST);
    EnableAdditiveBlend();
    glLoadIdentity();
    glColor3f(1.0f, 1.0f, 1.0f);
    glBindTexture(GL_TEXTURE_2D, textureBank.names[SLOT_COIL]);
    glTranslatef(0.0f, 15.0f, -50.0f);
    glRotatef(40.0f, 0.0f, 1.0f, 0.0f);
    glRotatef(90.0f, 1.0f, 0.0f, 0.0f);
    DrawCoil(t);
    glEnable(GL_DEPTH_TEST);
    DisableBlend();

    // One name a second, each up for four seconds.
    float sceneTime = t - GREETINGS_START;
    for (int k = 0; k < GREETING_COUNT; ++k) {
        float start = static_cast<float>(k);
        DrawTimedText(GREETINGS[k].text, -2.0f, GREETINGS[k].y, -10.0f, start, start + 4.0f,
                      sceneTime, 1.0f);
    }

    CopyFrameToTexture(screenTexture, 0, RENDER_TARGET_SIZE, RENDER_TARGET_SIZE);
    ClearFrame();
    DrawRadialBlur(screenTexture, 0, 1.0f);

    PresentSceneFrame(SCENE_GRAIN_COUNT);
}
