// The full-screen passes every scene composes its frame with: image quads, frame capture into
// render targets, the blackout pulse, the final presentation with grain, and the radial glow.
// Stateless; each pass changes only the GL state its comment names. Main thread, GL current.
#pragma once

#include "render/TextureBank.h"

/// One textured quad covering the letterboxed band, moved by (x, y, z); colour = brightness.
void DrawImageQuad(TextureBank& bank, int slot, float brightness, float x, float y, float z,
                   float repeat);
/// Copies the frame buffer's lower-left width x height corner into bank.names[slot].
void CopyFrameToTexture(TextureBank& bank, int slot, int width, int height);
/// Multiplies the frame by 1 - level, level rising 0..1 over [start, start+half] and falling back.
/// Draws nothing (and changes no state) outside [start, start + 2 half] or when half <= 0.
void DrawBlackoutPulse(float time, float start, float half);
/// screenTexture over the whole view, then grainCount / 2 grain squares (none without grain).
void PresentFrame(unsigned grainCount);
/// A scene's last step: copies the 512 x 512 work frame into screenTexture, sets the 800 x 600
/// viewport, clears and presents it with PresentFrame(grainCount).
void PresentSceneFrame(unsigned grainCount);
/// The 2 x 2 sprite quad of the bound texture (v up, u right) at (x, y, z), turned by degrees
/// about the view axis; the model-view matrix is moved back afterwards.
void DrawTurnedSprite(float x, float y, float z, float degrees);
/// Starts a row of additive sprites: texturing on, depth test off, additive blending, identity
/// model-view matrix, bank.names[slot] bound, colour white.
void BeginSpritePass(TextureBank& bank, int slot);
/// Ends it: blending off, depth test back on.
void EndSpritePass();
/// 41 additive copies of bank.names[slot] at growing depth offsets (depthStep / 20 apart).
void DrawRadialBlur(TextureBank& bank, int slot, float depthStep);
