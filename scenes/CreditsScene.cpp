#include "scenes/CreditsScene.h"

#include "render/GlState.h"
#include "render/ImagePasses.h"
#include "render/OutlineFont.h"
#include "render/TextureBank.h"
#include "scenes/Scenes.h"

#include <GL/gl.h>
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <iterator>

namespace {

constexpr float CREDITS_START = SceneStartSeconds(SCENE_CREDITS);
// The slot that holds the frame's lit relief texture while it is drawn.
constexpr int BUMP_SLOT = SLOT_NOISE_GREY;
constexpr int BUMP_ROW_BYTES = BUMP_WIDTH * 3;

constexpr TimedTextLine CREDITS_LINES[] = {
    {"credits", -2.0f, -2.0f, -10.0f, 0.0f, 10.0f, 1.0f},
    {"tolvek", 0.0f, 0.0f, -10.0f, 1.0f, 9.0f, 1.0f},
    {"irune", 0.0f, 1.0f, -10.0f, 2.0f, 10.0f, 1.0f},
    {"nadza", 0.0f, 2.0f, -10.0f, 3.0f, 11.0f, 1.0f},
};

// Light intensity at texel (x, y) for a light at (lx, ly) given the relief gradient: linear
// fall-off along each axis, shifted by the gradient so the relief reads as embossed.
float LightIntensity(int nx, int ny, int dx, int dy) {
    int ix = std::max(0, LIGHT_FALLOFF - std::abs(nx - dx));
    int iy = std::max(0, LIGHT_FALLOFF - std::abs(ny - dy));
    // ix * iy is at most 127 * 127 = 16129, so f stays below 1; the clamp keeps the rule whole.
    float f = static_cast<float>(ix * iy / 64) / 255.0f;
    return std::min(f, 1.0f);
}

// Gradient of channel k at (x, y); both differences are taken against the texel above, as the
// relief was drawn for. Callers keep (x, y) inside the light window, so x + 1, y - 1 and y + 1
// lie inside the image.
void Gradient(const uint8_t* source, int x, int y, int k, int& nx, int& ny) {
    const uint8_t* texel = source + y * BUMP_ROW_BYTES + x * 3;
    int above = texel[-BUMP_ROW_BYTES + k];
    nx = texel[3 + k] - above;
    ny = texel[BUMP_ROW_BYTES + k] - above;
}

// The colour of one light: the relief channel its gradient is taken from, and the divisor of
// each channel of the source colour it adds.
struct LightTint {
    int gradientChannel;
    float divisors[3];
};
constexpr LightTint LIGHT_ONE = {0, {1.0f, 2.0f, 2.0f}}; // red
constexpr LightTint LIGHT_TWO = {1, {1.0f, 1.0f, 2.0f}}; // yellow

// Adds the light at (lx, ly) to every texel of its window, saturating at 255. Over the black
// output of the first light the sum is the light itself: every term lies in 0 .. 255, since the
// intensity stays below 1.
void AddBumpLight(const uint8_t* source, uint8_t* output, int lx, int ly, const LightTint& tint) {
    LightWindow window = ComputeLightWindow(lx, ly);
    for (int y = window.yBegin; y < window.yEnd; ++y) {
        for (int x = window.xBegin; x < window.xEnd; ++x) {
            int nx = 0;
            int ny = 0;
            Gradient(source, x, y, tint.gradientChannel, nx, ny);
            float f = LightIntensity(nx, ny, x - lx, y - ly);
            const uint8_t* in = source + y * BUMP_ROW_BYTES + x * 3;
            uint8_t* out = output + y * BUMP_ROW_BYTES + x * 3;
            for (int k = 0; k < 3; ++k) {
                float sum =
                    static_cast<float>(out[k]) + static_cast<float>(in[k]) * f / tint.divisors[k];
                out[k] = sum > 255.0f ? 255 : static_cast<uint8_t>(sum);
            }
        }
    }
}

} // namespace

BumpLights ComputeBumpLights(float t) {
    // Truncation toward zero, as the float-to-integer conversion does.
    BumpLights lights;
    double half = t / 2.0f;
    double time = t;
    lights.x1 = static_cast<int>(256.0 + 140.0 * std::cos(half));
    lights.y1 = static_cast<int>(128.0 + 60.0 * std::sin(half));
    lights.x2 = static_cast<int>(256.0 + 140.0 * std::sin(time));
    lights.y2 = static_cast<int>(128.0 + 60.0 * std::cos(time));
    return lights;
}

LightWindow ComputeLightWindow(int lx, int ly) {
    // Clamp the light first so that positions far outside cannot overflow lx +- LIGHT_REACH.
    lx = std::clamp(lx, -2 * LIGHT_REACH - BUMP_WIDTH, 2 * LIGHT_REACH + BUMP_WIDTH);
    ly = std::clamp(ly, -2 * LIGHT_REACH - BUMP_HEIGHT, 2 * LIGHT_REACH + BUMP_HEIGHT);
    LightWindow window;
    window.xBegin = std::max(1, lx - LIGHT_REACH);
    window.xEnd = std::min(BUMP_WIDTH - 1, lx + LIGHT_REACH);
    window.yBegin = std::max(1, ly - LIGHT_REACH);
    window.yEnd = std::min(BUMP_HEIGHT - 1, ly + LIGHT_REACH);
    return window;
}

void RenderBumpLight(const uint8_t* source, uint8_t* output, int x1, int y1, int x2, int y2) {
    std::memset(output, 0, static_cast<size_t>(BUMP_ROW_BYTES) * BUMP_HEIGHT);
    // Light 1: red-tinted, gradient from the red channel, over the black output.
    AddBumpLight(source, output, x1, y1, LIGHT_ONE);
    // Light 2: yellow-tinted, gradient from the green channel, added over light 1.
    AddBumpLight(source, output, x2, y2, LIGHT_TWO);
}

void DrawCreditsScene(float elapsed) {
    float t = elapsed;
    float sceneTime = t - CREDITS_START;
    glViewport(0, 0, RENDER_TARGET_SIZE, RENDER_TARGET_SIZE);
    ClearFrame();

    DrawTimedLines(CREDITS_LINES, static_cast<int>(std::size(CREDITS_LINES)), sceneTime);

    // The text layer with grain, made while the viewport is still 512 x 512.
    CopyFrameToTexture(screenTexture, 0, RENDER_TARGET_SIZE, RENDER_TARGET_SIZE);
    ClearFrame();
    PresentFrame(CREDITS_GRAIN_COUNT);
    CopyFrameToTexture(screenTexture, 0, RENDER_TARGET_SIZE, RENDER_TARGET_SIZE);

    glViewport(0, 0, 800, 600);
    ClearFrame();

    // The lit relief, in a texture that lives only for this frame.
    if (bumpSource != nullptr && bumpOutput != nullptr) {
        BumpLights lights = ComputeBumpLights(t);
        RenderBumpLight(bumpSource, bumpOutput, lights.x1, lights.y1, lights.x2, lights.y2);
        // The slot's own texture (the city's glow strip) is back in it after the frame.
        const GLuint slotTexture = textureBank.names[BUMP_SLOT];
        GLuint name = 0;
        glGenTextures(1, &name);
        textureBank.names[BUMP_SLOT] = name;
        glBindTexture(GL_TEXTURE_2D, name);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
        glTexImage2D(GL_TEXTURE_2D, 0, 3, BUMP_WIDTH, BUMP_HEIGHT, 0, GL_RGB, GL_UNSIGNED_BYTE,
                     bumpOutput);
        DrawImageQuad(textureBank, BUMP_SLOT, 1.0f, 0.0f, 0.0f, 0.0f, 1.0f);
        glDeleteTextures(1, &name);
        textureBank.names[BUMP_SLOT] = slotTexture;
    }

    // The grainy text added over the relief: where the layer is black the relief shows as is.
    EnableAdditiveBlend();
    DrawImageQuad(screenTexture, 0, 1.0f, 0.0f, 0.0f, 0.0f, 1.0f);
    DisableBlend();

    DrawBlackoutPulse(sceneTime, 11.0f, 8.0f);
}
