// The GL state every pass of a frame starts from, and the small operations the whole program
// changes it with: the clear, additive blending on and off, the projection, and the one
// extension entry point intro-dev fetches. Owns only that entry point. Main thread, GL current.
#pragma once

/// glFogCoordfEXT, fetched by the intro-dev extension check; nullptr when it is missing (and in
/// the other builds). Callers must test it before every call.
extern void (*fogCoordfEXT)(float);

/// glClear of colour and depth.
void ClearFrame();
/// Blend (GL_ONE, GL_ONE) and enable blending.
void EnableAdditiveBlend();
/// Disable blending.
void DisableBlend();

/// Viewport (width x height) and the 45-degree perspective (near 0.5, far 2000); leaves the
/// model-view matrix mode selected with the identity. A height of 0 counts as 1.
void SetProjection(int width, int height);
/// The state between passes as start-up leaves it: SetProjection(width, height), smooth
/// shading, black clear colour, clear depth 1, depth test on (GL_LESS), GL_TEXTURE_2D on,
/// nicest perspective correction.
void SetInitialGlState(int width, int height);
