// The program's one random source and the textures made from it: brightness-noise textures
// around a base colour and the city's window-facade textures. The order of random draws over a
// run is fixed (noise, city set-up, facades, then the grain every frame).
#pragma once

#include "render/TextureBank.h"

#include <cstdint>

constexpr int FACADE_TEXTURE_COUNT = 20;
extern uint32_t facadeTextures[FACADE_TEXTURE_COUNT];

/// Starts the generator's sequence again from seed, as the C library's srand does; a run never
/// calls it, so it draws the sequence of the default seed, 1. Clears the draw count.
void SeedRandom(uint32_t seed);
/// The generator's next number, 0 .. 2^31 - 1. The generator is glibc's rand() reproduced
/// exactly, so every system (Windows' C runtime and musl draw other sequences) gets the same
/// city, stars, noise and grain as a Linux build always had.
int NextRandom();
/// NextRandom() modulo n, for n from 3 to 10000.
int RandomBelow(int n);
/// Writes count draws of RandomBelow(n) to draws, in order: the same numbers, and the same
/// draw count afterwards, as count calls, at a fraction of their cost.
void FillRandomBelow(int n, int* draws, int count);
/// How many numbers RandomBelow and SkipRandomDraws have taken from the generator so far.
int64_t RandomDrawCount();
/// Takes count numbers from the generator and drops them, as count calls of RandomBelow would
/// (a capture that leaves frames out keeps the sequence of the frames it draws).
void SkipRandomDraws(int64_t count);
/// v limited to 0 .. 255.
int ClampToByte(int v);
/// A size x size mipmapped noise texture around (red, green, blue) in bank.names[slot].
void CreateNoiseTexture(TextureBank& bank, int slot, int size, int red, int green, int blue);
/// Fills facadeTextures with 20 textures of 8 x 8 randomly lit windows.
void CreateFacadeTextures();

/// The texels CreateNoiseTexture uploads, without GL (size * size * 3 bytes). For tests.
void MakeNoiseTexels(int size, int red, int green, int blue, uint8_t* texels);
constexpr int FACADE_SIZE = 32; // texels per side of a facade texture
constexpr int FACADE_TEXELS = FACADE_SIZE * FACADE_SIZE * 3;
/// The texels of one facade texture, without GL (FACADE_TEXELS bytes), drawing from the shared
/// sequence exactly as CreateFacadeTextures does; returns the texture's limit (20 .. 39).
int MakeFacadeTexels(uint8_t* texels);
