// The credits: two coloured lights wander over the tiled relief of bumpSource, lit on the CPU
// every frame into bumpOutput (2-D bump mapping) and uploaded as a texture made and deleted
// within the frame; the credits fade in over it with grain, and from 151 s the picture darkens
// to black. Draws straight into the 800 x 600 view with the projection the landscape left.
#pragma once

#include <cstdint>

constexpr int LIGHT_REACH = 200;   // half size of the square window a light can affect, texels
constexpr int LIGHT_FALLOFF = 127; // lit distance along each axis over a flat texel

/// Integer texel positions of both lights.
struct BumpLights {
    int x1, y1; // light 1, red-tinted
    int x2, y2; // light 2, yellow-tinted
};

/// The texels a light at (lx, ly) visits: x in [xBegin, xEnd), y in [yBegin, yEnd). Never row
/// 0, column 0, the last row or the last column, so every neighbour read stays in the image.
/// An empty range (begin >= end) for a light too far outside the image.
struct LightWindow {
    int xBegin, xEnd;
    int yBegin, yEnd;
};

/// The light positions at time t in seconds (on ellipses about the image centre).
BumpLights ComputeBumpLights(float t);
/// The window of a light at (lx, ly) over a BUMP_WIDTH x BUMP_HEIGHT image.
LightWindow ComputeLightWindow(int lx, int ly);
/// Lights source (BUMP_WIDTH x BUMP_HEIGHT RGB bytes) with light 1 at (x1, y1) and light 2 at
/// (x2, y2) into output (same size, rewritten whole). Any light position is safe.
void RenderBumpLight(const uint8_t* source, uint8_t* output, int x1, int y1, int x2, int y2);
