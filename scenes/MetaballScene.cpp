// The metaball scene: the blob of the metaball surface swinging towards and away from the eye,
// drawn once plainly into a render target for its glow and once with outlines over the
// background image, with a row of drifting sprites and two timed lines in front. Sets the
// 45-degree projection (near 1, far 400) that the tunnel and the lattice draw with after it.
#include "scenes/MetaballScene.h"

#include "render/GlState.h"
#include "render/ImagePasses.h"
#include "render/OutlineFont.h"
#include "render/TextureBank.h"
#include "scenes/MetaballSurface.h"
#include "scenes/Scenes.h"

#include <GL/gl.h>
#include <GL/glu.h>
#include <cmath>
#include <iterator>

namespace {

constexpr float METABALL_PHASE_RATE = 800.0f; // surface phase units per second of the clock
constexpr float METABALL_SCENE_START = SceneStartSeconds(SCENE_METABALL);

constexpr TimedTextLine METABALL_LINES[] = {
    {"we are unable to do", 0.0f, 4.0f, -20.0f, 0.0f, 13.0f, 3.0f},
    {"unable", -1.0f, -2.0f, -10.0f, 4.0f, 13.0f, 1.0f},
};

// Both passes use this one placement, so the glow of the first lines up with the second.
void PlaceBlob(float t) {
    glLoadIdentity();
    glTranslatef(-0.02f, -0.08f, 1.2f * std::cos(2.0f * t) - 2.5f);
}

void DrawSpriteRow(float t) {
    BeginSpritePass(textureBank, SLOT_GLOW_SPRITE);
    for (int i = 0; i < METABALL_SPRITES; ++i) {
        float b = MetaballSpriteOffset(i, t);
        float w = static_cast<float>(2.0 * std::cos(static_cast<double>(b + t)));
        DrawTurnedSprite(b, -5.0f, w - 20.0f, 40.0f * w);
    }
    EndSpritePass();
}

} // namespace

void InitMetaballScene() {
    // The metaball field's start values; balls are slots 1 .. metaBallCount.
    metaBalls[1] = MetaBall{0.35f, Vec3(0.5f, 0.0f, 0.0f)};
    metaBalls[2] = MetaBall{0.4f, Vec3(0.0f, 0.0f, 0.0f)};
    metaBalls[3] = MetaBall{0.3f, Vec3(0.0f, 0.0f, 0.0f)};
    metaBallCount = 3;
    gridResolution = 20;
    BuildMetaballGrid();
}

float MetaballSpriteOffset(int i, float t) {
    float b = (400.0f * static_cast<float>(i) + 200.0f * t - 2000.0f) / 100.0f;
    // Subtracting 40 at a time, not a remainder: the row wraps from +20 back to -20.
    while (b > 20.0f) {
        b -= 40.0f;
    }
    return b;
}

void DrawMetaballScene(float time) {
    float t = time;
    UpdateMetaballSurface(METABALL_PHASE_RATE * t);

    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    gluPerspective(45.0, 4.0 / 3.0, 1.0, 400.0);
    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();

    // First pass: the plain blob, seen only through the glow stack below.
    glViewport(0, 0, RENDER_TARGET_SIZE, RENDER_TARGET_SIZE);
    ClearFrame();
    PlaceBlob(t);
    DrawMetaballSurface(0);
    CopyFrameToTexture(workTextureB, 0, RENDER_TARGET_SIZE, RENDER_TARGET_SIZE);

    // Background, then the outlined blob added over it, then the glow of the first pass.
    ClearFrame();
    DrawImageQuad(textureBank, SLOT_NEBULA, 1.0f, 0.0f, 0.0f, 0.0f, 1.0f);
    PlaceBlob(t);
    DrawMetaballSurface(1);
    DrawRadialBlur(workTextureB, 0, 1.0f);

    DrawSpriteRow(t);

    float s = t - METABALL_SCENE_START;
    DrawTimedLines(METABALL_LINES, static_cast<int>(std::size(METABALL_LINES)), s);

    PresentSceneFrame(SCENE_GRAIN_COUNT);
}
