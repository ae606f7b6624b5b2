#include "render/TextureBank.h"

#include "platform/system/FileSystem.h"

#include <GL/gl.h>
#include <GL/glu.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

TextureBank textureBank;
TextureBank screenTexture;
TextureBank workTextureA;
TextureBank workTextureB;
uint8_t* bumpSource = nullptr;
uint8_t* bumpOutput = nullptr;
int useMipmaps = 0;

namespace {

// The accepted BMP layout: 54 header bytes the reader skips, 256 palette entries of
// (blue, green, red, reserved) at 54, then the indices at 1078, bottom row first, no padding.
constexpr long BMP_PALETTE_OFFSET = 54;
constexpr long BMP_PIXEL_OFFSET = 1078;
constexpr int PALETTE_ENTRIES = 256;
constexpr int BUMP_PICTURE_SIZE = 32;
constexpr size_t BUMP_BYTES = static_cast<size_t>(BUMP_WIDTH) * BUMP_HEIGHT * 3;

// The file's first limit bytes (fewer when it is shorter); an unreadable file gives none.
std::vector<uint8_t> ReadFileStart(const char* path, size_t limit) {
    std::vector<uint8_t> bytes;
    if (path == nullptr) {
        return bytes;
    }
    FILE* file = OpenStdioFile(path, "rb");
    if (file == nullptr) {
        return bytes;
    }
    bytes.resize(limit);
    size_t got = std::fread(bytes.data(), 1, limit, file);
    bytes.resize(got);
    std::fclose(file);
    return bytes;
}

void SetTextureFilters(GLint minFilter, GLint magFilter) {
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, minFilter);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, magFilter);
}

} // namespace

void UploadZeroTexels(int width, int height, int components, uint32_t format) {
    // The zero texels go to GL as GL_UNSIGNED_INT values, four bytes per component.
    std::vector<uint32_t> zeros(static_cast<size_t>(width) * height * components, 0u);
    glTexImage2D(GL_TEXTURE_2D, 0, components, width, height, 0, format, GL_UNSIGNED_INT,
                 zeros.data());
}

void CreateBlankTexture(TextureBank& bank, int width, int height, int components, uint32_t format,
                        int slot) {
    GLuint name = 0;
    glGenTextures(1, &name);
    bank.names[slot] = name;
    glBindTexture(GL_TEXTURE_2D, name);
    UploadZeroTexels(width, height, components, format);
    SetTextureFilters(GL_NEAREST, GL_LINEAR);
}

void UploadRgbTexture(TextureBank& bank, int slot, int width, int height, const uint8_t* rgb,
                      bool mipmapped) {
    GLuint name = 0;
    glGenTextures(1, &name);
    bank.names[slot] = name;
    glBindTexture(GL_TEXTURE_2D, name);
    // Rows are packed (any width); the caller's unpack state comes back afterwards.
    glPushClientAttrib(GL_CLIENT_PIXEL_STORE_BIT);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    if (mipmapped) {
        // Builds every level; sizes that are not powers of two (des1, 120 x 80) are rescaled.
        gluBuild2DMipmaps(GL_TEXTURE_2D, 3, width, height, GL_RGB, GL_UNSIGNED_BYTE, rgb);
        SetTextureFilters(GL_LINEAR_MIPMAP_NEAREST, GL_LINEAR);
    } else {
        glTexImage2D(GL_TEXTURE_2D, 0, 3, width, height, 0, GL_RGB, GL_UNSIGNED_BYTE, rgb);
        SetTextureFilters(GL_LINEAR, GL_LINEAR);
    }
    glPopClientAttrib();
    glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_MODULATE);
}

bool ReadBmpIndices(const char* path, int width, int height, uint8_t* palette, uint8_t* indices) {
    size_t pixelCount = static_cast<size_t>(width) * height;
    std::memset(palette, 0, PALETTE_ENTRIES * 3);
    std::memset(indices, 0, pixelCount);
    std::vector<uint8_t> file =
        ReadFileStart(path, static_cast<size_t>(BMP_PIXEL_OFFSET) + pixelCount);
    // Palette entry i is (blue, green, red) at 54 + 4 i; stored as (red, green, blue).
    for (int i = 0; i < PALETTE_ENTRIES; ++i) {
        size_t at = static_cast<size_t>(BMP_PALETTE_OFFSET) + 4u * i;
        if (at + 3 > file.size()) {
            break;
        }
        palette[i * 3 + 0] = file[at + 2];
        palette[i * 3 + 1] = file[at + 1];
        palette[i * 3 + 2] = file[at + 0];
    }
    size_t available = 0;
    if (file.size() > static_cast<size_t>(BMP_PIXEL_OFFSET)) {
        available = file.size() - static_cast<size_t>(BMP_PIXEL_OFFSET);
    }
    size_t copied = available < pixelCount ? available : pixelCount;
    if (copied > 0) {
        std::memcpy(indices, file.data() + BMP_PIXEL_OFFSET, copied);
    }
    return copied == pixelCount;
}

bool ReadPalettedBmp(const char* path, int width, int height, uint8_t* output) {
    uint8_t palette[PALETTE_ENTRIES * 3];
    std::vector<uint8_t> indices(static_cast<size_t>(width) * height);
    bool whole = ReadBmpIndices(path, width, height, palette, indices.data());
    for (size_t texel = 0; texel < indices.size(); ++texel) {
        std::memcpy(output + texel * 3, palette + indices[texel] * 3, 3);
    }
    return whole;
}

void DoubleAndSmooth(const uint8_t* palette, const uint8_t* indices, int width, int height,
                     uint8_t* rgb) {
    int doubledWidth = 2 * width;
    int doubledHeight = 2 * height;
    // Each source pixel becomes a 2 x 2 block of its index.
    std::vector<uint8_t> doubled(static_cast<size_t>(doubledWidth) * doubledHeight);
    for (int y = 0; y < doubledHeight; ++y) {
        for (int x = 0; x < doubledWidth; ++x) {
            doubled[static_cast<size_t>(y) * doubledWidth + x] =
                indices[static_cast<size_t>(y / 2) * width + x / 2];
        }
    }
    auto colourAt = [&](int x, int y) {
        return palette + doubled[static_cast<size_t>(y) * doubledWidth + x] * 3;
    };
    for (int y = 0; y < doubledHeight; ++y) {
        for (int x = 0; x < doubledWidth; ++x) {
            uint8_t* out = rgb + (static_cast<size_t>(y) * doubledWidth + x) * 3;
            bool border = x == 0 || y == 0 || x == doubledWidth - 1 || y == doubledHeight - 1;
            if (border) {
                std::memcpy(out, colourAt(x, y), 3);
                continue;
            }
            // The interior takes the average of its four neighbours' doubled colours; the
            // texel's own colour does not take part.
            const uint8_t* left = colourAt(x - 1, y);
            const uint8_t* right = colourAt(x + 1, y);
            const uint8_t* below = colourAt(x, y - 1);
            const uint8_t* above = colourAt(x, y + 1);
            for (int channel = 0; channel < 3; ++channel) {
                out[channel] = static_cast<uint8_t>(
                    (left[channel] + right[channel] + below[channel] + above[channel]) / 4);
            }
        }
    }
}

bool LoadBmpTexture(const char* path, int width, int height, TextureBank& bank, int slot) {
    uint8_t palette[PALETTE_ENTRIES * 3];
    std::vector<uint8_t> indices(static_cast<size_t>(width) * height);
    bool whole = ReadBmpIndices(path, width, height, palette, indices.data());
    int doubledWidth = 2 * width;
    int doubledHeight = 2 * height;
    std::vector<uint8_t> rgb(static_cast<size_t>(doubledWidth) * doubledHeight * 3);
    DoubleAndSmooth(palette, indices.data(), width, height, rgb.data());
    // The loading step always turns mipmaps on first; without them the texture stays usable
    // (level 0, no mipmap filter) for a caller that did not.
    UploadRgbTexture(bank, slot, doubledWidth, doubledHeight, rgb.data(), useMipmaps != 0);
    return whole;
}

void TileBumpPicture(const uint8_t* picture, uint8_t* tiled) {
    for (int row = 0; row < BUMP_HEIGHT; ++row) {
        int sourceRow = row % BUMP_PICTURE_SIZE;
        for (int column = 0; column < BUMP_WIDTH; ++column) {
            // Stretched 1.3 times across: the division is in double precision, truncated.
            int sourceColumn = static_cast<int>(column / 1.3) % BUMP_PICTURE_SIZE;
            std::memcpy(tiled + (static_cast<size_t>(row) * BUMP_WIDTH + column) * 3,
                        picture + (sourceRow * BUMP_PICTURE_SIZE + sourceColumn) * 3, 3);
        }
    }
}

void BuildBumpMap() {
    uint8_t picture[BUMP_PICTURE_SIZE * BUMP_PICTURE_SIZE * 3];
    ReadPalettedBmp("base/bump.bmp", BUMP_PICTURE_SIZE, BUMP_PICTURE_SIZE, picture);
    FreeBumpMap();
    bumpSource = static_cast<uint8_t*>(std::malloc(BUMP_BYTES));
    bumpOutput = static_cast<uint8_t*>(std::malloc(BUMP_BYTES));
    if (bumpSource == nullptr || bumpOutput == nullptr) {
        FreeBumpMap(); // the credits scene draws no relief without both buffers
        return;
    }
    TileBumpPicture(picture, bumpSource);
}

void FreeBumpMap() {
    std::free(bumpSource);
    std::free(bumpOutput);
    bumpSource = nullptr;
    bumpOutput = nullptr;
}
