// The wave landscape: a 30 x 30 height grid rebuilt every frame from travelling sine waves,
// drawn as a textured grey relief under an 80-degree lens and shown through a radial glow, with
// a column of spinning sprites and three timed lines. Leaves the 45-degree projection current
// for the scenes after it. Writes only heightField; keeps no state of its own between frames.
#pragma once

constexpr int HEIGHT_FIELD_SIZE = 30; // nodes per side (29 x 29 cells)
constexpr float HEIGHT_SCALE = 20.0f; // relief along z per unit of height
constexpr float NODE_SPACING = 2.0f;  // x-y distance between neighbouring nodes
constexpr int LANDSCAPE_SPRITES = 10; // sprites in the rising column

/// HEIGHT_FIELD_SIZE^2 floats the scene rewrites every frame; allocated by the loading step and
/// freed at shutdown (nullptr before and after, when the scene draws no landscape).
extern float* heightField;

/// The loading step's set-up: heightField (re)allocated, its values left unset (the scene writes
/// every value before it reads one).
void InitHeightFieldScene();
/// Frees heightField and leaves it null; safe when it was never allocated.
void FreeHeightFieldScene();
/// Fills heights (HEIGHT_FIELD_SIZE^2 floats, row-major, H[i][j] at 30 i + j) for time t in
/// seconds. Every value lies in [0.25, 0.75]. heights must not be null.
void ComputeHeightField(float t, float* heights);
/// Height of sprite i (0 .. 9) at time t: 40/11 apart, rising 20/11 per second, wrapping from
/// above 20 back by 40 (so never above 20).
float LandscapeSpriteHeight(int i, float t);
/// Draws heightField as a textured triangle mesh (textureBank, SLOT_PANEL) with the current matrix.
void DrawHeightField(float t);
