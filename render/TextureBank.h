// Texture banks (fixed arrays of GL texture names addressed by slot) with the program's four
// banks and the names of textureBank's slots, blank render targets, the 8-bit palettised BMP
// reader, the doubled-and-smoothed BMP texture loader, and the tiled bump images of the credits
// scene. The loading step fills the banks with the GL context current; the scenes draw them.
#pragma once

#include <cstdint>

constexpr int TEXTURE_BANK_SLOTS = 16;
/// Side in texels of the square render targets (SLOT_FRAME_COPY, screenTexture, workTextureA and
/// workTextureB), and so of the frame-buffer corner the scenes draw their passes in and copy.
constexpr int RENDER_TARGET_SIZE = 512;

/// GL texture names by slot; a one-slot bank uses slot 0 only.
struct TextureBank {
    uint32_t names[TEXTURE_BANK_SLOTS];
};

/// What each slot of textureBank holds once the loading step has filled it, in its order.
enum TextureSlot : int {
    SLOT_FRAME_COPY = 0,   // 512 x 512 render target: the city's glow, the corridor's layer
    SLOT_PANEL = 1,        // base/tex1.bmp: corridor, cubes, landscape, blob, the craft's hull
    SLOT_TORSO = 2,        // base/g_b.bmp: the walker's torso
    SLOT_THIGH = 3,        // base/g_p.bmp: its thighs
    SLOT_SHIN = 4,         // base/g_p2.bmp: its shins
    SLOT_UPPER_ARM = 5,    // base/g_h.bmp: its upper arms
    SLOT_FOREARM = 6,      // base/g_h2.bmp: its forearms
    SLOT_PLATES = 7,       // base/bump.bmp as a picture: the tunnel's wall
    SLOT_COIL = 8,         // base/tex1.bmp once more, a texture of its own: the greetings coil
    SLOT_EMPTY = 9,        // never filled
    SLOT_NOISE_BLACK = 10, // noise around (0, 0, 0): the city's ground
    SLOT_NOISE_WARM = 11,  // noise around (12, 12, 8): made, drawn by no scene
    SLOT_NOISE_ROOF = 12,  // noise around (10, 9, 8): the city's roofs and silhouette walls
    SLOT_NOISE_GREY = 13,  // noise around (12, 12, 12): the city's glow strip; the credits put
                           // their lit relief here every frame
    SLOT_NEBULA = 14,      // base/des1.bmp: the metaball scene's background
    SLOT_GLOW_SPRITE = 15, // base/part.bmp: the sprites of the metaball and landscape scenes
};

extern TextureBank textureBank;   // 16 slots, named by TextureSlot
extern TextureBank screenTexture; // slot 0: the finished 512 x 512 picture of each frame
extern TextureBank workTextureA;  // slot 0: render target of several scenes
extern TextureBank workTextureB;  // slot 0: render target of the metaball scene

constexpr int BUMP_WIDTH = 512;
constexpr int BUMP_HEIGHT = 256;

extern uint8_t* bumpSource; // BUMP_WIDTH x BUMP_HEIGHT RGB, the tiled bump picture
extern uint8_t* bumpOutput; // same size, written every frame by the credits scene
extern int useMipmaps;      // set to 1 by the loading step before any BMP texture is loaded

/// Makes the bound texture width x height of zero texels (its name and filters stay).
void UploadZeroTexels(int width, int height, int components, uint32_t format);
/// A width x height texture of zero texels in bank.names[slot] (min NEAREST, mag LINEAR).
void CreateBlankTexture(TextureBank& bank, int width, int height, int components, uint32_t format,
                        int slot);
/// A new texture in bank.names[slot] from width x height RGB texels (rows packed, any width),
/// modulated by the current colour: every mipmap level built (filters LINEAR_MIPMAP_NEAREST /
/// LINEAR; sizes that are not powers of two are rescaled for it), or level 0 only (LINEAR /
/// LINEAR). The caller's unpack state is kept.
void UploadRgbTexture(TextureBank& bank, int slot, int width, int height, const uint8_t* rgb,
                      bool mipmapped);
/// Reads an accepted BMP (palette at 54, indices at 1078, no padding) into output, which holds
/// width * height * 3 bytes (RGB, rows in file order). False when the file cannot be read whole;
/// output is then filled with what could be read and black for the rest.
bool ReadPalettedBmp(const char* path, int width, int height, uint8_t* output);
/// Reads the BMP, doubles it to 2w x 2h, smooths the interior and uploads it with mipmaps
/// (useMipmaps on; off: level 0 only). Always makes the texture; false when the file could not
/// be read whole, the unread part then being black.
bool LoadBmpTexture(const char* path, int width, int height, TextureBank& bank, int slot);
/// Builds bumpSource from base/bump.bmp (32 x 32) and allocates bumpOutput.
void BuildBumpMap();
/// Frees both bump images; safe when they were never built.
void FreeBumpMap();

// The pure halves of the loaders, without GL (the tests pin their texels).

/// Reads the 256-entry palette (RGB, 768 bytes) and width * height indices (file order) of an
/// accepted BMP. False when the file cannot be opened or is shorter than 1078 + width * height
/// bytes; what could not be read is left 0 (black palette entries, index 0).
bool ReadBmpIndices(const char* path, int width, int height, uint8_t* palette, uint8_t* indices);
/// Doubles width x height indices to 2w x 2h and smooths the interior with the four-neighbour
/// average of the doubled colours; rgb holds 2w * 2h * 3 bytes, rows in file order.
void DoubleAndSmooth(const uint8_t* palette, const uint8_t* indices, int width, int height,
                     uint8_t* rgb);
/// Tiles a 32 x 32 RGB picture into BUMP_WIDTH x BUMP_HEIGHT, stretched 1.3 times across.
void TileBumpPicture(const uint8_t* picture, uint8_t* tiled);
