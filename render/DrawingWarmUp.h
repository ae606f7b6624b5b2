// Warms up the software renderer's drawing paths before the timeline needs them. Mesa compiles
// machine code for every combination of state it draws with the first time it meets it
// (texturing and the kind of texture sampled, the blend factors, the depth test and depth
// writes, fog, the vertex layout immediate-mode drawing makes, the frame-to-texture copy), and
// the frame that meets it first pays for that. The warm-up draws each combination the passes
// use once, small, into the current frame buffer, in short steps the loading screen runs between
// its frames; the caller clears the frame buffer before anything of it is shown. Needs no data
// file. Owns the few small textures it makes, until EndDrawingWarmUp; every GL state a step
// changes is put back. Main thread, GL current.
#pragma once

#include <cstdint>
#include <span>

/// What the fragments of a draw sample. Each kind is made the way the program makes the textures
/// of that kind, since the renderer compiles apart for each texel format, filter and mipmap
/// layout.
enum WarmUpTexture : int32_t {
    TEXTURE_OFF = 0,    // GL_TEXTURE_2D disabled: flashes, bars, text, stars, outlines
    TEXTURE_MIPMAPPED,  // the pictures and the noise (every level, LINEAR_MIPMAP_NEAREST)
    TEXTURE_BLANK,      // a render target not yet copied into (NEAREST / LINEAR)
    TEXTURE_COPIED,     // a render target after a copy of the frame
    TEXTURE_LINEAR,     // level 0 only, LINEAR / LINEAR: the city's facades
    TEXTURE_NEAREST,    // NEAREST / NEAREST: the credits' lit relief
    TEXTURE_SPHERE_MAP, // the mipmapped picture sphere-mapped from normals (the dev craft)
    TEXTURE_KINDS,
};

/// The blend factors the passes use.
enum WarmUpBlend : int32_t {
    BLEND_OFF = 0,
    BLEND_ADD,      // (ONE, ONE): glows, sprites, text, the flash
    BLEND_MULTIPLY, // (DST_COLOR, ZERO): the letterbox bars, the blackout pulse
    BLEND_FADE,     // (ONE, SRC_ALPHA): the city's glow strip
    BLEND_KINDS,
};

/// The depth test and depth writes.
enum WarmUpDepth : int32_t {
    DEPTH_OFF = 0,
    DEPTH_LESS,           // test and write, as between passes
    DEPTH_LESS_READ_ONLY, // test without writing (the dev craft's glow)
    DEPTH_KINDS,
};

/// Fog is drawn only by the dev build's tube, from fog coordinates.
enum WarmUpFog : int32_t {
    FOG_OFF = 0,
    FOG_BY_COORDINATE, // linear fog from glFogCoordfEXT (only where the dev build fetched it)
    FOG_KINDS,
};

/// One combination of state a pass draws with; the fields hold the kinds above.
struct DrawingCombination {
    int32_t texture; // WarmUpTexture
    int32_t blend;   // WarmUpBlend
    int32_t depth;   // WarmUpDepth
    int32_t fog;     // WarmUpFog
};

/// Draws the next group of combinations into the current frame buffer and restores the GL
/// state; false, drawing nothing, once every group has been drawn. The groups are first's
/// combinations in their order (those the timeline's first frame draws with, so that a warm-up
/// the loading screen cuts short has done them), then every other combination the passes can
/// use. Every step of one warm-up takes the same first; the caller owns it.
bool RunDrawingWarmUpStep(std::span<const DrawingCombination> first);
/// The groups a whole warm-up with first draws (the steps RunDrawingWarmUpStep answers true to).
int DrawingWarmUpStepCount(std::span<const DrawingCombination> first);
/// Deletes the warm-up's textures, whether it ran through or was cut short, and starts it over
/// at its first group. Safe when nothing was drawn.
void EndDrawingWarmUp();
