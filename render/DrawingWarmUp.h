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

/// Draws the next group of combinations into the current frame buffer and restores the GL
/// state; false, drawing nothing, once every group has been drawn.
bool RunDrawingWarmUpStep();
/// The groups a whole warm-up draws (the steps RunDrawingWarmUpStep answers true to).
int DrawingWarmUpStepCount();
/// Deletes the warm-up's textures, whether it ran through or was cut short, and starts it over
/// at its first group. Safe when nothing was drawn.
void EndDrawingWarmUp();
