// The bent tunnel: 40 rings of 16 textured quads whose axis bends from ring to ring along a
// travelling wave, drawn with the projection the metaball scene left and shown through its own
// radial glow. Stateless; in intro-dev the tube is fogged through per-vertex fog coordinates
// when the glFogCoordfEXT entry point was found, and drawn without fog otherwise.
#pragma once

#include "geometry/Vec3.h"

#include <cstdint>

constexpr int TUNNEL_RINGS = 40;
constexpr int TUNNEL_SEGMENTS = 16; // quads around a ring, 22.5 degrees each
constexpr float TUNNEL_RADIUS = 2.0f;
constexpr float TUNNEL_RING_LENGTH = 1.3f; // along -z
constexpr float TUNNEL_BEND = 0.18f;       // amplitude of the per-ring bend
constexpr float TUNNEL_FOG_END = 100.0f;   // linear fog end (intro-dev only)

/// One vertex of the tube as the drawing sends it, in the ring's own frame.
struct TunnelVertex {
    float u, v;    // texture coordinate
    float shade;   // argument of SetTunnelShade
    Vec3 position; // relative to the ring's near-end centre
};

/// One ring: the translation applied before it (the previous ring's bend and -1.3 along z),
/// its own bend (far end minus near end offset) and its 16 quads of four vertices each.
struct TunnelRing {
    Vec3 step;
    float bendX, bendY;
    TunnelVertex quads[TUNNEL_SEGMENTS][4];
};

/// Fills ring (0 .. 39) of the tube at clock time t in seconds.
void BuildTunnelRing(int ring, float t, TunnelRing& out);
/// The view's yaw in degrees at time t: 15 cos(t / 8).
float TunnelYawDegrees(float t);
/// The grey SetTunnelShade sets for x: cos(x) / 2 + 0.4, at most 1 (negative values allowed).
float TunnelShadeGrey(float x);
/// The fog coordinate intro-dev gives a vertex of shade argument x: 0 beyond the fog end.
float TunnelFogCoordinate(float x);

/// Draws the tube with GL texture name texture at time t (identity, then the yaw).
void DrawBentTunnel(uint32_t texture, float t);
/// Sets the current colour (and in intro-dev, with the entry point present, the fog coordinate)
/// for one tube vertex.
void SetTunnelShade(float x);
