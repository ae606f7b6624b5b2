#include "render/ImagePasses.h"

#include "render/GlState.h"
#include "render/ProceduralTextures.h"

#include <GL/gl.h>

#ifndef MIRN_GRAIN
#define MIRN_GRAIN 1
#endif

namespace {

// Every pass draws in the plane at eye distance 3.6 under the 45-degree, 4 : 3 projection,
// where the view spans about -1.99 .. 1.99 by -1.49 .. 1.49.
constexpr float PASS_SHIFT = -1.6f;   // translation that, with vertices at z = -2, gives 3.6
constexpr float PLANE_Z = -2.0f;      // vertex depth after that translation
constexpr float DIRECT_Z = -3.6f;     // vertex depth when nothing is translated
constexpr float SCREEN_HALF_W = 2.0f; // the screen quad overlaps the view slightly
constexpr float SCREEN_HALF_H = 1.5f;
constexpr float IMAGE_HALF_H = 1.3f; // the image quad covers the band between the bars
constexpr int RADIAL_COPIES = 40;    // after the first, white copy

#if MIRN_GRAIN
constexpr float GRAIN_HALF_SIZE = 0.012f; // about 5 x 5 pixels of the 800 x 600 window
constexpr float GRAIN_TEXTURE_SPAN = 0.0005f;
// Grain squares per array draw. Mesa's software renderer takes a frame's squares fastest in
// draws of about this size: with 16 or 256 its main thread spends more per frame, with 1024 or
// more (one draw a frame) two fifths more.
constexpr unsigned GRAIN_BATCH = 64;

// One array draw's grain squares, four corners each in the order of the square's quad, and the
// random draws they are made from (u then v for each square).
struct GrainBatch {
    int draws[GRAIN_BATCH][2];
    float positions[GRAIN_BATCH][4 * 3];
    float texCoords[GRAIN_BATCH][4 * 2];
};

// Corner n of a grain square at (x, y) on the pass plane with texture coordinate (s, t).
void SetGrainCorner(float* position, float* texCoord, int n, float x, float y, float s, float t) {
    position[3 * n] = x;
    position[3 * n + 1] = y;
    position[3 * n + 2] = PLANE_Z;
    texCoord[2 * n] = s;
    texCoord[2 * n + 1] = t;
}

// The random draws, in one call, and the vertices of the next count grain squares (count at
// most GRAIN_BATCH), in the order one begin/end batch of per-square draws takes and sends them.
void BuildGrainBatch(GrainBatch& batch, unsigned count) {
    FillRandomBelow(10000, &batch.draws[0][0], static_cast<int>(2 * count));
    for (unsigned i = 0; i < count; ++i) {
        float u = static_cast<float>(batch.draws[i][0]) / 10000.0f;
        float v = static_cast<float>(batch.draws[i][1]) / 10000.0f;
        float px = 4.0f * u - 2.0f;
        float py = 3.0f * v - 1.5f;
        float* position = batch.positions[i];
        float* texCoord = batch.texCoords[i];
        SetGrainCorner(position, texCoord, 0, px - GRAIN_HALF_SIZE, py - GRAIN_HALF_SIZE, u, v);
        SetGrainCorner(position, texCoord, 1, px - GRAIN_HALF_SIZE, py + GRAIN_HALF_SIZE, u,
                       v + GRAIN_TEXTURE_SPAN);
        SetGrainCorner(position, texCoord, 2, px + GRAIN_HALF_SIZE, py + GRAIN_HALF_SIZE,
                       u + GRAIN_TEXTURE_SPAN, v + GRAIN_TEXTURE_SPAN);
        SetGrainCorner(position, texCoord, 3, px + GRAIN_HALF_SIZE, py - GRAIN_HALF_SIZE,
                       u + GRAIN_TEXTURE_SPAN, v);
    }
}
#endif

// The screen quad's four corners, texture (0, 0) at the bottom left, inside a glBegin(GL_QUADS).
void EmitScreenQuad(float z, bool textured) {
    if (textured) {
        glTexCoord2f(0.0f, 0.0f);
    }
    glVertex3f(-SCREEN_HALF_W, -SCREEN_HALF_H, z);
    if (textured) {
        glTexCoord2f(0.0f, 1.0f);
    }
    glVertex3f(-SCREEN_HALF_W, SCREEN_HALF_H, z);
    if (textured) {
        glTexCoord2f(1.0f, 1.0f);
    }
    glVertex3f(SCREEN_HALF_W, SCREEN_HALF_H, z);
    if (textured) {
        glTexCoord2f(1.0f, 0.0f);
    }
    glVertex3f(SCREEN_HALF_W, -SCREEN_HALF_H, z);
}

} // namespace

void DrawImageQuad(TextureBank& bank, int slot, float brightness, float x, float y, float z,
                   float repeat) {
    glEnable(GL_TEXTURE_2D);
    glDisable(GL_DEPTH_TEST);
    glLoadIdentity();
    glTranslatef(x, y, z + PASS_SHIFT);
    glBindTexture(GL_TEXTURE_2D, bank.names[slot]);
    glColor3f(brightness, brightness, brightness);
    glBegin(GL_QUADS);
    glTexCoord2f(0.0f, 0.0f);
    glVertex3f(-SCREEN_HALF_W, -IMAGE_HALF_H, PLANE_Z);
    glTexCoord2f(0.0f, repeat);
    glVertex3f(-SCREEN_HALF_W, IMAGE_HALF_H, PLANE_Z);
    glTexCoord2f(repeat, repeat);
    glVertex3f(SCREEN_HALF_W, IMAGE_HALF_H, PLANE_Z);
    glTexCoord2f(repeat, 0.0f);
    glVertex3f(SCREEN_HALF_W, -IMAGE_HALF_H, PLANE_Z);
    glEnd();
    DisableBlend();
    glEnable(GL_DEPTH_TEST);
}

void CopyFrameToTexture(TextureBank& bank, int slot, int width, int height) {
    glBindTexture(GL_TEXTURE_2D, bank.names[slot]);
    glCopyTexImage2D(GL_TEXTURE_2D, 0, GL_RGB, 0, 0, width, height, 0);
}

void DrawBlackoutPulse(float time, float start, float half) {
    // A pulse without duration (half 0) would divide by zero; it darkens nothing.
    if (time < start || time > start + 2.0f * half || !(half > 0.0f)) {
        return;
    }
    float level = time < start + half ? (time - start) / half : 1.0f - (time - start - half) / half;
    float keep = 1.0f - level;
    glDisable(GL_DEPTH_TEST);
    glDisable(GL_TEXTURE_2D);
    // The destination is multiplied by the quad's colour: 1 - level.
    glBlendFunc(GL_DST_COLOR, GL_ZERO);
    glEnable(GL_BLEND);
    glColor3f(keep, keep, keep);
    glLoadIdentity();
    glTranslatef(0.0f, 0.0f, PASS_SHIFT);
    glBegin(GL_QUADS);
    EmitScreenQuad(PLANE_Z, false);
    glEnd();
    glColor3f(1.0f, 1.0f, 1.0f);
    DisableBlend();
    glEnable(GL_DEPTH_TEST);
    glEnable(GL_TEXTURE_2D);
}

void PresentFrame(unsigned grainCount) {
    glDisable(GL_DEPTH_TEST);
    glLoadIdentity();
    glTranslatef(0.0f, 0.0f, PASS_SHIFT);
    glBindTexture(GL_TEXTURE_2D, screenTexture.names[0]);
    glColor3f(1.0f, 1.0f, 1.0f);
    glBegin(GL_QUADS);
    EmitScreenQuad(PLANE_Z, true);
    glEnd();
#if MIRN_GRAIN
    glLoadIdentity();
    glTranslatef(0.0f, 0.0f, PASS_SHIFT);
    glColor3f(1.0f, 1.0f, 1.0f);
    glBindTexture(GL_TEXTURE_2D, screenTexture.names[0]);
    // Each grain square shows, magnified, a quarter texel of the picture at its own corner, so
    // the picture breaks into small flat squares that move with every frame's draws.
    unsigned grains = grainCount / 2;
    // The squares go to GL from arrays, GRAIN_BATCH at a time, each batch's random draws taken
    // in one call: the same quads, vertices and order as one begin/end batch, without a call
    // per draw or per vertex, and the batch stays in the cache from its making to its draw.
    static GrainBatch batch;
    glEnableClientState(GL_VERTEX_ARRAY);
    glEnableClientState(GL_TEXTURE_COORD_ARRAY);
    glVertexPointer(3, GL_FLOAT, 0, batch.positions);
    glTexCoordPointer(2, GL_FLOAT, 0, batch.texCoords);
    for (unsigned first = 0; first < grains; first += GRAIN_BATCH) {
        unsigned count = grains - first < GRAIN_BATCH ? grains - first : GRAIN_BATCH;
        BuildGrainBatch(batch, count);
        glDrawArrays(GL_QUADS, 0, static_cast<GLsizei>(4 * count));
    }
    glDisableClientState(GL_TEXTURE_COORD_ARRAY);
    glDisableClientState(GL_VERTEX_ARRAY);
    glEnable(GL_DEPTH_TEST);
#else
    // Without grain the grain count is ignored and the depth test stays off until EndFrame.
    (void)grainCount;
#endif
}

void DrawRadialBlur(TextureBank& bank, int slot, float depthStep) {
    EnableAdditiveBlend();
    glDisable(GL_DEPTH_TEST);
    glLoadIdentity();
    glBindTexture(GL_TEXTURE_2D, bank.names[slot]);
    glBegin(GL_QUADS);
    glColor3f(1.0f, 1.0f, 1.0f);
    EmitScreenQuad(DIRECT_Z, true);
    // Greys falling from 0.125 by 1/320 per copy: with the white copy they add up to 3.5625.
    for (int i = 0; i < RADIAL_COPIES; ++i) {
        float grey = (0.25f - static_cast<float>(i) / 160.0f) / 2.0f;
        glColor3f(grey, grey, grey);
        EmitScreenQuad(static_cast<float>(i) * depthStep / 20.0f + DIRECT_Z, true);
    }
    glEnd();
    glEnable(GL_DEPTH_TEST);
    DisableBlend();
}

void PresentSceneFrame(unsigned grainCount) {
    CopyFrameToTexture(screenTexture, 0, RENDER_TARGET_SIZE, RENDER_TARGET_SIZE);
    glViewport(0, 0, 800, 600);
    ClearFrame();
    PresentFrame(grainCount);
}

void DrawTurnedSprite(float x, float y, float z, float degrees) {
    glTranslatef(x, y, z);
    glRotatef(degrees, 0.0f, 0.0f, 1.0f);
    glBegin(GL_QUADS);
    glTexCoord2f(0.0f, 0.0f);
    glVertex3f(-1.0f, -1.0f, 0.0f);
    glTexCoord2f(0.0f, 1.0f);
    glVertex3f(-1.0f, 1.0f, 0.0f);
    glTexCoord2f(1.0f, 1.0f);
    glVertex3f(1.0f, 1.0f, 0.0f);
    glTexCoord2f(1.0f, 0.0f);
    glVertex3f(1.0f, -1.0f, 0.0f);
    glEnd();
    glRotatef(-degrees, 0.0f, 0.0f, 1.0f);
    glTranslatef(-x, -y, -z);
}

void BeginSpritePass(TextureBank& bank, int slot) {
    glEnable(GL_TEXTURE_2D);
    glDisable(GL_DEPTH_TEST);
    EnableAdditiveBlend();
    glLoadIdentity();
    glBindTexture(GL_TEXTURE_2D, bank.names[slot]);
    glColor3f(1.0f, 1.0f, 1.0f);
}

void EndSpritePass() {
    DisableBlend();
    glEnable(GL_DEPTH_TEST);
}
