// Frames of the scenes drawn in the offscreen test context without the data file: solid-colour
// stand-ins for the bank's pictures, blank render targets, and read-back of the finished
// 512 x 512 picture each scene leaves in screenTexture (before the grain is laid over it, so
// two frames can be compared exactly).
#pragma once

#include "render/TextureBank.h"
#include "support/GlTestContext.h"

#include <GL/gl.h>
#include <GL/glu.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <vector>

namespace scenetest {

constexpr int PICTURE_SIZE = RENDER_TARGET_SIZE;

/// One GL context for the whole program, opened on first use and left open: closing it unloads
/// the driver, whose process-lifetime caches would then be reported as leaks of an unknown module.
inline bool GlReady() {
    static bool ready = OpenGlTestContext();
    return ready;
}

/// The scenes' 45-degree, 4 : 3 projection with the given near and far planes; leaves the
/// model-view matrix mode selected.
inline void SetSceneLens(double zNear, double zFar) {
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    gluPerspective(45.0, 4.0 / 3.0, zNear, zFar);
    glMatrixMode(GL_MODELVIEW);
}

/// The viewport a finished scene frame leaves: the whole 800 x 600 window.
inline void ExpectFullView() {
    GLint viewport[4];
    glGetIntegerv(GL_VIEWPORT, viewport);
    EXPECT_EQ(viewport[2], 800);
    EXPECT_EQ(viewport[3], 600);
}

/// The projection matrix equals before, element by element.
inline void ExpectProjectionKept(const GLfloat before[16]) {
    GLfloat after[16];
    glGetFloatv(GL_PROJECTION_MATRIX, after);
    for (int n = 0; n < 16; ++n) {
        EXPECT_FLOAT_EQ(after[n], before[n]) << "projection element " << n;
    }
}

/// An 8 x 8 texture of one colour in bank.names[slot].
inline void MakeSolidTexture(TextureBank& bank, int slot, uint8_t red, uint8_t green,
                             uint8_t blue) {
    std::vector<uint8_t> texels(8 * 8 * 3);
    for (size_t n = 0; n < texels.size(); n += 3) {
        texels[n] = red;
        texels[n + 1] = green;
        texels[n + 2] = blue;
    }
    GLuint name = 0;
    glGenTextures(1, &name);
    bank.names[slot] = name;
    glBindTexture(GL_TEXTURE_2D, name);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGB, 8, 8, 0, GL_RGB, GL_UNSIGNED_BYTE, texels.data());
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
}

/// The three render targets as 512 x 512 blank textures.
inline void MakeRenderTargets() {
    CreateBlankTexture(screenTexture, PICTURE_SIZE, PICTURE_SIZE, 3, GL_RGB, 0);
    CreateBlankTexture(workTextureA, PICTURE_SIZE, PICTURE_SIZE, 3, GL_RGB, 0);
    CreateBlankTexture(workTextureB, PICTURE_SIZE, PICTURE_SIZE, 3, GL_RGB, 0);
}

/// The finished picture in screenTexture: 512 * 512 RGB, bottom row first.
inline std::vector<uint8_t> ReadFinishedPicture() {
    std::vector<uint8_t> rgb(PICTURE_SIZE * PICTURE_SIZE * 3);
    glBindTexture(GL_TEXTURE_2D, screenTexture.names[0]);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glGetTexImage(GL_TEXTURE_2D, 0, GL_RGB, GL_UNSIGNED_BYTE, rgb.data());
    return rgb;
}

/// Brightness (r + g + b) / 3 at column x, row y counted from the bottom of a picture.
inline int GreyAt(const std::vector<uint8_t>& rgb, int x, int y) {
    size_t at = (static_cast<size_t>(y) * PICTURE_SIZE + x) * 3;
    return (rgb[at] + rgb[at + 1] + rgb[at + 2]) / 3;
}

/// Pixels of the picture brighter than level.
inline int CountBrighterThan(const std::vector<uint8_t>& rgb, int level) {
    int count = 0;
    for (int y = 0; y < PICTURE_SIZE; ++y) {
        for (int x = 0; x < PICTURE_SIZE; ++x) {
            count += GreyAt(rgb, x, y) > level ? 1 : 0;
        }
    }
    return count;
}

/// A text line drawn at eye-space baseline height y and depth z (negative) under the scenes'
/// 45-degree, 4 : 3 projection.
struct TextBand {
    const char* text;
    float y, z;
};

/// Pixels brighter than level in the rows of the picture where band's letters stand: from 0.05
/// to 0.45 em above the baseline (inside the lower-case letters, clear of the descenders and
/// ascenders of the lines above and below), across the whole width.
inline int TextBandLitPixels(const std::vector<uint8_t>& rgb, const TextBand& band, int level) {
    // Half the picture spans tan(22.5 degrees) x distance vertically.
    double rowsPerUnit = PICTURE_SIZE / 2.0 / (-band.z * std::tan(22.5 * 3.14159265358979 / 180));
    int bottom = PICTURE_SIZE / 2 + static_cast<int>(std::ceil((band.y + 0.05) * rowsPerUnit));
    int top = PICTURE_SIZE / 2 + static_cast<int>(std::floor((band.y + 0.45) * rowsPerUnit));
    int count = 0;
    for (int y = bottom < 0 ? 0 : bottom; y <= top && y < PICTURE_SIZE; ++y) {
        for (int x = 0; x < PICTURE_SIZE; ++x) {
            count += GreyAt(rgb, x, y) > level ? 1 : 0;
        }
    }
    return count;
}

/// What a frame must show of one text line: nothing in its band, its letters (more than 100
/// pixels brighter than 8), or either (a line fading at the edge of its window, too dim to tell).
enum class LineSeen { HIDDEN, SHOWN, EITHER };

/// Checks each of count bands of picture against seen[n]; what names the frame in failures.
inline void ExpectLinesSeen(const std::vector<uint8_t>& rgb, const TextBand* bands,
                            const LineSeen* seen, int count, const char* what, float time) {
    for (int n = 0; n < count; ++n) {
        int lit = TextBandLitPixels(rgb, bands[n], 8);
        if (seen[n] == LineSeen::SHOWN) {
            EXPECT_GT(lit, 100) << "\"" << bands[n].text << "\" " << what << " " << time;
        } else if (seen[n] == LineSeen::HIDDEN) {
            EXPECT_EQ(lit, 0) << "\"" << bands[n].text << "\" " << what << " " << time;
        }
    }
}

/// Writes a 512 x 512 picture (bottom row first) as a PNG into the test-frames folder.
inline void WritePicturePng(const char* name, const std::vector<uint8_t>& rgb) {
    // Place the picture top row first in the corner of an 800 x 600 sheet for WriteRgbPng.
    std::vector<uint8_t> sheet(TEST_SCREEN_WIDTH * TEST_SCREEN_HEIGHT * 3, 0);
    for (int y = 0; y < PICTURE_SIZE; ++y) {
        const uint8_t* source = &rgb[static_cast<size_t>(PICTURE_SIZE - 1 - y) * PICTURE_SIZE * 3];
        uint8_t* target = &sheet[static_cast<size_t>(y) * TEST_SCREEN_WIDTH * 3];
        for (int n = 0; n < PICTURE_SIZE * 3; ++n) {
            target[n] = source[n];
        }
    }
    WriteRgbPng(TestFramePath(name).c_str(), sheet);
}

/// Draws the frame draw() makes twice and expects the same finished picture both times: the
/// frame depends on its time alone, not on the frames drawn before it. Writes it as name.
template <typename Draw> void ExpectSameFrameTwice(Draw draw, const char* name) {
    draw();
    std::vector<uint8_t> first = ReadFinishedPicture();
    WritePicturePng(name, first);
    draw();
    EXPECT_TRUE(ReadFinishedPicture() == first) << name << " drawn again";
}

} // namespace scenetest
