// The nine pictures of base/, made from code. Every picture is a shade field (0 .. 1 per pixel)
// mapped through a 256-entry colour gradient, which is exactly what an 8-bit palettised BMP
// holds: the palette is the gradient and the pixel index is the quantised shade. The files use
// the layout the demo's reader accepts: 54 header bytes, the palette at 54, the indices at 1078,
// bottom row first, no row padding (every width here is a multiple of 4).
#include "tools/mediagen/MediaGen.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <vector>

namespace {

// [SECTION] Pictures and files

struct Colour {
    float red, green, blue; // 0 .. 255
};

struct GradientStop {
    float at; // 0 .. 1, increasing
    Colour colour;
};

struct Picture {
    int width;
    int height;
    std::vector<float> shade; // width * height, row 0 at the bottom
    uint8_t palette[256][3];  // red, green, blue
};

// Fills a picture by calling field(x, y) at every pixel centre, x and y in pixels from the
// bottom-left corner (0.5 .. width - 0.5).
Picture MakePicture(int width, int height, const std::function<float(float, float)>& field) {
    Picture picture{width, height, std::vector<float>(static_cast<size_t>(width) * height), {}};
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            float value = field(static_cast<float>(x) + 0.5f, static_cast<float>(y) + 0.5f);
            picture.shade[static_cast<size_t>(y) * width + x] = std::clamp(value, 0.0f, 1.0f);
        }
    }
    return picture;
}

// Palette entry i is the gradient at i / 255, linear between the stops.
void SetGradient(Picture& picture, const std::vector<GradientStop>& stops) {
    for (int i = 0; i < 256; ++i) {
        float t = static_cast<float>(i) / 255.0f;
        size_t upper = 1;
        while (upper + 1 < stops.size() && stops[upper].at < t) {
            ++upper;
        }
        const GradientStop& a = stops[upper - 1];
        const GradientStop& b = stops[upper];
        float span = b.at - a.at;
        float f = span > 0.0f ? std::clamp((t - a.at) / span, 0.0f, 1.0f) : 1.0f;
        float channel[3] = {a.colour.red + (b.colour.red - a.colour.red) * f,
                            a.colour.green + (b.colour.green - a.colour.green) * f,
                            a.colour.blue + (b.colour.blue - a.colour.blue) * f};
        for (int c = 0; c < 3; ++c) {
            picture.palette[i][c] =
                static_cast<uint8_t>(std::lround(std::clamp(channel[c], 0.0f, 255.0f)));
        }
    }
}

void PutLittleEndian(std::vector<uint8_t>& bytes, size_t at, uint32_t value, int size) {
    for (int i = 0; i < size; ++i) {
        bytes[at + i] = static_cast<uint8_t>(value >> (8 * i));
    }
}

bool WriteBmp(const std::string& path, const Picture& picture) {
    constexpr uint32_t PIXEL_OFFSET = 54 + 256 * 4;
    uint32_t pixelBytes = static_cast<uint32_t>(picture.width * picture.height);
    std::vector<uint8_t> bytes(PIXEL_OFFSET + pixelBytes, 0);
    // BITMAPFILEHEADER
    bytes[0] = 'B';
    bytes[1] = 'M';
    PutLittleEndian(bytes, 2, PIXEL_OFFSET + pixelBytes, 4);
    PutLittleEndian(bytes, 10, PIXEL_OFFSET, 4);
    // BITMAPINFOHEADER: 8 bits per pixel, uncompressed, all 256 colours used
    PutLittleEndian(bytes, 14, 40, 4);
    PutLittleEndian(bytes, 18, static_cast<uint32_t>(picture.width), 4);
    PutLittleEndian(bytes, 22, static_cast<uint32_t>(picture.height), 4);
    PutLittleEndian(bytes, 26, 1, 2);
    PutLittleEndian(bytes, 28, 8, 2);
    PutLittleEndian(bytes, 34, pixelBytes, 4);
    PutLittleEndian(bytes, 38, 2835, 4); // 72 dots per inch
    PutLittleEndian(bytes, 42, 2835, 4);
    PutLittleEndian(bytes, 46, 256, 4);
    for (int i = 0; i < 256; ++i) {
        bytes[54 + 4 * i + 0] = picture.palette[i][2];
        bytes[54 + 4 * i + 1] = picture.palette[i][1];
        bytes[54 + 4 * i + 2] = picture.palette[i][0];
    }
    for (uint32_t i = 0; i < pixelBytes; ++i) {
        bytes[PIXEL_OFFSET + i] = static_cast<uint8_t>(std::lround(picture.shade[i] * 255.0f));
    }
    return WriteMediaFile(path, bytes.data(), bytes.size());
}

// [SECTION] Shaping helpers

float Smoothstep(float edge0, float edge1, float x) {
    float t = std::clamp((x - edge0) / (edge1 - edge0), 0.0f, 1.0f);
    return t * t * (3.0f - 2.0f * t);
}

// A repeatable pseudo-random value in 0 .. 1 for an integer lattice point.
float LatticeHash(int x, int y, uint32_t seed) {
    uint32_t h = static_cast<uint32_t>(x) * 374761393u + static_cast<uint32_t>(y) * 668265263u +
                 seed * 2246822519u;
    h = (h ^ (h >> 13)) * 1274126177u;
    h ^= h >> 16;
    return static_cast<float>(h & 0xFFFFFFu) / static_cast<float>(0xFFFFFF);
}

// Smooth value noise, repeating every period lattice cells (period 0: not repeating).
float ValueNoise(float x, float y, int period, uint32_t seed) {
    int x0 = static_cast<int>(std::floor(x));
    int y0 = static_cast<int>(std::floor(y));
    float fx = Smoothstep(0.0f, 1.0f, x - static_cast<float>(x0));
    float fy = Smoothstep(0.0f, 1.0f, y - static_cast<float>(y0));
    auto corner = [&](int cx, int cy) {
        if (period > 0) {
            cx = ((cx % period) + period) % period;
            cy = ((cy % period) + period) % period;
        }
        return LatticeHash(cx, cy, seed);
    };
    float bottom = corner(x0, y0) + (corner(x0 + 1, y0) - corner(x0, y0)) * fx;
    float top = corner(x0, y0 + 1) + (corner(x0 + 1, y0 + 1) - corner(x0, y0 + 1)) * fx;
    return bottom + (top - bottom) * fy;
}

// Four octaves of value noise, 0 .. 1.
float FractalNoise(float x, float y, int period, uint32_t seed) {
    float sum = 0.0f;
    float amplitude = 0.5f;
    float total = 0.0f;
    for (int octave = 0; octave < 4; ++octave) {
        sum += amplitude * ValueNoise(x, y, period, seed + static_cast<uint32_t>(octave));
        total += amplitude;
        x *= 2.0f;
        y *= 2.0f;
        period *= 2;
        amplitude *= 0.5f;
    }
    return sum / total;
}

// [SECTION] tex1.bmp: a bevelled steel-blue panel, seamless when repeated

Picture MakePanel() {
    Picture picture = MakePicture(16, 16, [](float x, float y) {
        float edge = std::min(std::min(x, 16.0f - x), std::min(y, 16.0f - y));
        // A dark seam between neighbouring panels, then a bevel lit from the top left.
        if (edge < 1.0f) {
            return 0.08f;
        }
        if (edge < 2.0f) {
            bool lit = (16.0f - y) < 2.0f || x < 2.0f; // top row or left column (y grows up)
            bool shaded = y < 2.0f || (16.0f - x) < 2.0f;
            if (lit && !shaded) {
                return 0.95f;
            }
            if (shaded && !lit) {
                return 0.28f;
            }
            return 0.6f;
        }
        // The face: a soft diagonal sheen with a little brushed grain, and a round stud in
        // the middle lit like the bevel.
        float sheen = 0.48f + 0.12f * ((x - y) / 16.0f);
        float grain = 0.08f * (FractalNoise(x * 0.5f, y * 2.0f, 8, 11u) - 0.5f);
        float dx = x - 8.0f;
        float dy = y - 8.0f;
        float radius = std::sqrt(dx * dx + dy * dy);
        if (radius < 2.6f) {
            float light = (-dx + dy) / 2.6f; // towards the top left
            return 0.62f + 0.3f * light * Smoothstep(0.0f, 2.6f, radius + 1.0f);
        }
        if (radius < 3.4f) {
            return 0.2f; // the stud's shadowed rim
        }
        return sheen + grain;
    });
    // Mostly deep blue-grey, so the glow passes the scenes lay over it add up without burning
    // out; only the bevel edges and the stud's light reach the pale end.
    SetGradient(picture, {{0.0f, {3, 5, 12}},
                          {0.3f, {14, 27, 50}},
                          {0.55f, {32, 64, 104}},
                          {0.8f, {84, 146, 188}},
                          {1.0f, {214, 238, 252}}});
    return picture;
}

// [SECTION] The walking figure's parts: glowing amber limbs on black

// Shade of a rounded limb at (x, y): across = signed distance from the axis as a fraction of
// the half-width there; the body is shaded like a lit cylinder with a bright rim.
float LimbShade(float across, float along, float bands) {
    float a = std::fabs(across);
    if (a >= 1.0f) {
        return 0.0f;
    }
    float body = 0.18f + 0.55f * std::sqrt(1.0f - a * a);
    float highlight = 0.32f * std::exp(-((across + 0.38f) / 0.2f) * ((across + 0.38f) / 0.2f));
    float rim = 0.3f * Smoothstep(0.7f, 0.93f, a);
    float shade = body + highlight + rim;
    if (bands > 0.0f) {
        // Armour seams: thin dark rings at even intervals along the limb.
        float ring = std::fabs(std::fmod(along * bands, 1.0f) - 0.5f);
        shade *= 0.45f + 0.55f * Smoothstep(0.05f, 0.14f, ring);
    }
    // The outermost fringe fades to black so the additive figure has no hard cut.
    return shade * Smoothstep(1.0f, 0.85f, a);
}

// A tapered capsule along the picture's height, from the bottom (halfBottom, as a fraction of
// the width) to the top (halfTop), with round caps and a brighter joint disc at one end.
Picture MakeLimb(int height, float halfBottom, float halfTop, float bands, bool jointAtTop) {
    float w = 16.0f;
    float h = static_cast<float>(height);
    Picture picture = MakePicture(16, height, [=](float x, float y) {
        float centre = w / 2.0f;
        float capBottom = halfBottom * w;
        float capTop = halfTop * w;
        float yBottom = capBottom * 0.8f + 0.5f;
        float yTop = h - capTop * 0.8f - 0.5f;
        float along = std::clamp((y - yBottom) / (yTop - yBottom), 0.0f, 1.0f);
        float half = capBottom + (capTop - capBottom) * along;
        float dx = x - centre;
        float dy = 0.0f;
        if (y < yBottom) {
            dy = (yBottom - y) / 0.8f;
        } else if (y > yTop) {
            dy = (y - yTop) / 0.8f;
        }
        float distance = std::sqrt(dx * dx + dy * dy) / half;
        float shade = LimbShade(distance * (dx < 0.0f ? -1.0f : 1.0f), along, bands);
        float jointY = jointAtTop ? yTop : yBottom;
        float jx = dx / (half * 0.55f);
        float jy = (y - jointY) / (half * 0.55f);
        float joint = 1.0f - (jx * jx + jy * jy);
        if (joint > 0.0f) {
            shade = std::max(shade, 0.7f + 0.3f * joint);
        }
        return shade;
    });
    return picture;
}

void SetAmberGradient(Picture& picture) {
    SetGradient(picture, {{0.0f, {0, 0, 0}},
                          {0.15f, {36, 8, 2}},
                          {0.45f, {150, 52, 10}},
                          {0.75f, {250, 150, 46}},
                          {1.0f, {255, 244, 214}}});
}

// The torso with neck and head: hips at the bottom, shoulders at 62 % of the height (where
// the arms hang), a head above. World units: the picture spans 1.0 across and 2.5 up.
Picture MakeTorso() {
    Picture picture = MakePicture(16, 32, [](float x, float y) {
        float wx = (x / 16.0f - 0.5f); // -0.5 .. 0.5
        float wy = y / 32.0f * 2.5f;   // 0 .. 2.5 from the hips
        auto halfWidthAt = [](float v) {
            // hips 0.26, waist 0.2, chest 0.38, shoulders 0.44, rounded over the top
            if (v < 0.6f) {
                return 0.27f - 0.07f * Smoothstep(0.0f, 0.6f, v);
            }
            if (v < 1.35f) {
                return 0.2f + 0.24f * Smoothstep(0.6f, 1.35f, v);
            }
            float over = (v - 1.35f) / 0.3f;
            return over < 1.0f ? 0.44f * std::sqrt(1.0f - over * over) : 0.0f;
        };
        float shade = 0.0f;
        float half = halfWidthAt(wy);
        if (half > 0.0f) {
            float across = wx / half;
            // The hips fade out over the bottom rows, where the thighs overlap them.
            shade = LimbShade(across, wy / 1.65f, 0.0f) * Smoothstep(0.08f, 0.3f, wy);
            // A chest plate outline and a belt.
            float belt = std::fabs(wy - 0.3f);
            if (belt < 0.07f) {
                shade *= 0.55f;
            }
            float plate = std::fabs(std::fabs(wx) - 0.13f - 0.1f * (wy - 0.9f));
            if (wy > 0.8f && wy < 1.45f && plate < 0.03f) {
                shade = std::max(shade, 0.92f);
            }
        }
        // Neck and head.
        if (wy > 1.62f && wy < 1.9f && std::fabs(wx) < 0.09f) {
            shade = std::max(shade, LimbShade(wx / 0.09f, 0.0f, 0.0f) * 0.8f);
        }
        float hx = wx / 0.2f;
        float hy = (wy - 2.15f) / 0.3f;
        float head = hx * hx + hy * hy;
        if (head < 1.0f) {
            float across = hx;
            float headShade = LimbShade(across, 0.0f, 0.0f) * (1.0f - 0.25f * hy);
            // A visor slit glowing white.
            if (std::fabs(hy - 0.15f) < 0.16f && std::fabs(hx) < 0.75f) {
                headShade = 1.0f;
            }
            shade = std::max(shade, headShade * Smoothstep(1.0f, 0.8f, head));
        }
        return shade;
    });
    SetAmberGradient(picture);
    return picture;
}

// [SECTION] bump.bmp: riveted plates whose red and green channels are the heights

Picture MakeRelief() {
    Picture picture = MakePicture(32, 32, [](float x, float y) {
        // Four plates of 16 x 16 with grooves between them, each with a round dome; the
        // picture repeats seamlessly in both directions.
        float px = std::fmod(x, 16.0f);
        float py = std::fmod(y, 16.0f);
        float edge = std::min(std::min(px, 16.0f - px), std::min(py, 16.0f - py));
        float height = 0.42f + 0.05f * (FractalNoise(x / 4.0f, y / 4.0f, 8, 5u) - 0.5f);
        height *= Smoothstep(0.4f, 2.2f, edge) * 0.75f + 0.25f; // the grooves sink
        float dx = px - 8.0f;
        float dy = py - 8.0f;
        float r = std::sqrt(dx * dx + dy * dy) / 5.2f;
        if (r < 1.0f) {
            height = std::max(height, 0.42f + 0.58f * std::sqrt(1.0f - r * r));
        }
        // Small rivets in the plate corners.
        for (float cx : {3.5f, 12.5f}) {
            for (float cy : {3.5f, 12.5f}) {
                float rr = std::hypot(px - cx, py - cy) / 1.4f;
                if (rr < 1.0f) {
                    height = std::max(height, 0.45f + 0.35f * std::sqrt(1.0f - rr * rr));
                }
            }
        }
        return height;
    });
    // Red and green carry the height one to one (each credit light reads one of them); blue
    // follows at three quarters, so the relief reads as pale stone under the lights.
    SetGradient(picture, {{0.0f, {0, 0, 0}}, {1.0f, {255, 255, 191}}});
    return picture;
}

// [SECTION] des1.bmp: a violet nebula behind the blob

Picture MakeNebula() {
    Picture picture = MakePicture(60, 40, [](float x, float y) {
        float u = x / 60.0f;
        float v = y / 40.0f;
        float cloud = FractalNoise(u * 5.0f, v * 3.5f, 0, 21u);
        float wisps = FractalNoise(u * 9.0f + cloud * 2.0f, v * 6.0f, 0, 37u);
        float dx = (u - 0.55f) * 1.5f;
        float dy = v - 0.55f;
        float glow = std::exp(-(dx * dx + dy * dy) * 6.0f);
        float shade = 0.1f + 0.18f * v + 0.36f * glow + 0.5f * (cloud - 0.5f) +
                      0.3f * Smoothstep(0.5f, 0.8f, wisps) * (0.35f + glow);
        // A sparse field of stars in the darker parts.
        int cellX = static_cast<int>(x / 5.0f);
        int cellY = static_cast<int>(y / 5.0f);
        float starChance = LatticeHash(cellX, cellY, 91u);
        if (starChance > 0.78f) {
            float sx =
                (static_cast<float>(cellX) + 0.2f + 0.6f * LatticeHash(cellX, cellY, 92u)) * 5.0f;
            float sy =
                (static_cast<float>(cellY) + 0.2f + 0.6f * LatticeHash(cellX, cellY, 93u)) * 5.0f;
            if (std::floor(x) == std::floor(sx) && std::floor(y) == std::floor(sy)) {
                shade = std::max(shade, 0.85f + 0.15f * starChance);
            }
        }
        return shade;
    });
    SetGradient(picture, {{0.0f, {2, 3, 12}},
                          {0.22f, {14, 16, 52}},
                          {0.42f, {52, 26, 98}},
                          {0.62f, {128, 44, 132}},
                          {0.8f, {222, 110, 150}},
                          {1.0f, {255, 236, 214}}});
    return picture;
}

// [SECTION] part.bmp: a soft round glow sprite, black at its border

Picture MakeGlow() {
    Picture picture = MakePicture(16, 16, [](float x, float y) {
        float r = std::hypot(x - 8.0f, y - 8.0f) / 7.5f;
        if (r >= 1.0f) {
            return 0.0f;
        }
        float falloff = std::pow(1.0f - r, 1.6f);
        float core = std::exp(-r * r * 18.0f);
        return 0.75f * falloff + 0.25f * core;
    });
    SetGradient(picture, {{0.0f, {0, 0, 0}},
                          {0.25f, {60, 34, 16}},
                          {0.6f, {220, 160, 96}},
                          {1.0f, {255, 252, 240}}});
    return picture;
}

} // namespace

bool WriteBitmaps(const std::string& baseDir) {
    Picture thigh = MakeLimb(16, 0.2f, 0.29f, 0.0f, false);
    Picture shin = MakeLimb(32, 0.17f, 0.26f, 3.0f, true);
    Picture upperArm = MakeLimb(32, 0.22f, 0.31f, 0.0f, false);
    Picture forearm = MakeLimb(32, 0.17f, 0.27f, 2.5f, true);
    for (Picture* limb : {&thigh, &shin, &upperArm, &forearm}) {
        SetAmberGradient(*limb);
    }
    struct Output {
        const char* name;
        Picture picture;
    };
    const Output outputs[] = {
        {"tex1.bmp", MakePanel()},  {"g_b.bmp", MakeTorso()},   {"g_p.bmp", thigh},
        {"g_p2.bmp", shin},         {"g_h.bmp", upperArm},      {"g_h2.bmp", forearm},
        {"bump.bmp", MakeRelief()}, {"des1.bmp", MakeNebula()}, {"part.bmp", MakeGlow()},
    };
    for (const Output& output : outputs) {
        if (!WriteBmp(baseDir + "/" + output.name, output.picture)) {
            return false;
        }
    }
    return true;
}
