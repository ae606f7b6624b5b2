/*
 * Builds a bent tube ring by ring from the clock, draws it, copies the picture into workTextureA
 * and shows only its radial blur, with timed text on top. BuildTunnelRing computes each ring in
 * its own frame, and DrawBentTunnel chains those frames by accumulating translations, so rings
 * must be drawn in order from 0. Nothing is kept between frames. The code sets no projection and
 * expects the modelview matrix to be selected already.
 */
#include "scenes/TunnelScene.h"

#include "render/GlState.h"
#include "render/ImagePasses.h"
#include "render/OutlineFont.h"
#include "render/TextureBank.h"
#include "scenes/Scenes.h"

#include <GL/gl.h>
#include <GL/glext.h>
#include <cmath>
#include <iterator>

namespace {

// The row before the tunnel ends at 62 seconds, so that is the value here.
constexpr float TUNNEL_SCENE_START = SceneStartSeconds(SCENE_TUNNEL);
constexpr float DEGREES_TO_RADIANS = 3.1415927f / 180.0f;
constexpr float SEGMENT_DEGREES = 22.5f;
constexpr float WAVE_DEGREES_PER_SECOND = 150.0f; // bend phase of ring 0
constexpr float WAVE_DEGREES_PER_RING = 10.0f;

constexpr TimedTextLine TUNNEL_LINES[] = {
    {"we try to", 3.0f, 4.0f, -20.0f, 2.0f, 10.0f, 2.0f},
    {"invent", -3.0f, -3.0f, -10.0f, 4.0f, 10.0f, 1.0f},
    {"create", -3.0f, -1.5f, -10.0f, 5.0f, 11.0f, 1.0f},
    {"release", -3.0f, 0.0f, -10.0f, 6.0f, 12.0f, 1.0f},
};

// The bend of ring i: the wave runs along the tube at 150 t + 10 i degrees; the two offsets are
// always equal and opposite, so the tube bends within the plane x = -y.
void RingBend(int ring, float t, float& bendX, float& bendY) {
    float d = WAVE_DEGREES_PER_SECOND * t;
    for (int i = 0; i < ring; ++i) {
        d += WAVE_DEGREES_PER_RING; // accumulated as the drawing loop does, in 32-bit floats
    }
    float r = d * DEGREES_TO_RADIANS;
    bendX = TUNNEL_BEND * std::sin(r) - TUNNEL_BEND * std::cos(r);
    bendY = TUNNEL_BEND * std::cos(r) - TUNNEL_BEND * std::sin(r);
}

TunnelVertex MakeVertex(float u, float v, float c, float x, float y, float z) {
    TunnelVertex vertex;
    vertex.u = u;
    vertex.v = v;
    // c runs from -2 at the bottom of the ring to 2 at the top, so shade runs from 0 to 800. The
    // offset of 2 matches TUNNEL_RADIUS and has to change with it.
    vertex.shade = (c + 2.0f) * 200.0f;
    vertex.position = Vec3(x, y, z);
    return vertex;
}

#if MIRN_DEV
// Selects the per-vertex coordinate as the fog distance in place of eye depth, so each vertex
// needs a coordinate from SetTunnelShade while this fog is on.
void BeginTunnelFog() {
    glEnable(GL_FOG);
    glFogi(GL_FOG_MODE, GL_LINEAR);
    const float fogColour[4] = {0.3f, 0.3f, 0.3f, 1.0f};
    glFogfv(GL_FOG_COLOR, fogColour);
    glFogf(GL_FOG_START, 0.0f);
    glFogf(GL_FOG_END, TUNNEL_FOG_END);
    glFogi(GL_FOG_COORDINATE_SOURCE_EXT, GL_FOG_COORDINATE_EXT);
}
#endif

} // namespace

void BuildTunnelRing(int ring, float t, TunnelRing& out) {
    float previousX = 0.0f;
    float previousY = 0.0f;
    // Ring 0 has no predecessor, so its step is straight ahead. For later rings the step equals
    // the far-end offset of the ring before, which makes the two ends meet.
    if (ring > 0) {
        RingBend(ring - 1, t, previousX, previousY);
    }
    out.step = Vec3(previousX, previousY, -TUNNEL_RING_LENGTH);
    RingBend(ring, t, out.bendX, out.bendY);
    float scroll = t / 3.0f;
    // Twelve rings span one texture unit. The w1 of one ring equals the w0 of the next, so the
    // image runs on across the joint.
    float w0 = 2.0f * static_cast<float>(ring) / 24.0f + scroll;
    float w1 = 2.0f * static_cast<float>(ring + 1) / 24.0f + scroll;
    int segment = 0;
    // From the +y axis towards +x; the texture wraps twice around and scrolls a third a second.
    for (float a = 0.0f; a < 360.0f && segment < TUNNEL_SEGMENTS; a += SEGMENT_DEGREES) {
        float next = a + SEGMENT_DEGREES;
        float s0 = TUNNEL_RADIUS * std::sin(a * DEGREES_TO_RADIANS);
        float c0 = TUNNEL_RADIUS * std::cos(a * DEGREES_TO_RADIANS);
        float s1 = TUNNEL_RADIUS * std::sin(next * DEGREES_TO_RADIANS);
        float c1 = TUNNEL_RADIUS * std::cos(next * DEGREES_TO_RADIANS);
        float u0 = 2.0f * a / 360.0f + scroll;
        float u1 = 2.0f * next / 360.0f + scroll;
        TunnelVertex* quad = out.quads[segment];
        quad[0] = MakeVertex(u0, w0, c0, s0, c0, 0.0f);
        // Only the two far vertices take the bend; the near end stays centred on the ring's
        // origin, where the previous ring ended.
        quad[1] = MakeVertex(u0, w1, c0, s0 + out.bendX, c0 + out.bendY, -TUNNEL_RING_LENGTH);
        quad[2] = MakeVertex(u1, w1, c1, s1 + out.bendX, c1 + out.bendY, -TUNNEL_RING_LENGTH);
        quad[3] = MakeVertex(u1, w0, c1, s1, c1, 0.0f);
        ++segment;
    }
}

float TunnelYawDegrees(float t) {
    // Over the scene's 62 to 74 seconds the yaw goes from about 1.6 to about -14.8 degrees.
    return 15.0f * std::cos(t / 8.0f);
}

float TunnelShadeGrey(float x) {
    // The result lies between -0.1 and 0.9, and OpenGL clamps the negative part to black.
    float grey = std::cos(x) / 2.0f + 0.4f;
    return grey > 1.0f ? 1.0f : grey;
}

float TunnelFogCoordinate(float x) {
    // Shades above 200 give q above 100 and so coordinate 0, which means no fog; only vertices in
    // the lowest quarter of the ring's height can be fogged. A shade of 1.5 gives q of about -97.5
    // and a coordinate near 197.5, past the fog end, so that vertex takes the full fog colour.
    float q = x + 100.0f * std::cos(2.0f * x);
    return q > TUNNEL_FOG_END ? 0.0f : TUNNEL_FOG_END - q;
}

void SetTunnelShade(float x) {
    float grey = TunnelShadeGrey(x);
    glColor3f(grey, grey, grey);
#if MIRN_DEV
    // The entry point is only there when the extension check found it.
    if (fogCoordfEXT != nullptr) {
        fogCoordfEXT(TunnelFogCoordinate(x));
    }
#endif
}

void DrawBentTunnel(uint32_t texture, float t) {
    glColor3f(1.0f, 1.0f, 1.0f);
    glEnable(GL_DEPTH_TEST);
    glEnable(GL_TEXTURE_2D);
    glBindTexture(GL_TEXTURE_2D, texture);
    glLoadIdentity();
    glRotatef(TunnelYawDegrees(t), 0.0f, 1.0f, 0.0f);
#if MIRN_DEV
    // Remembered so that fog is switched off again after the tube and does not tint the blur and
    // text drawn later.
    bool fogged = fogCoordfEXT != nullptr;
    if (fogged) {
        BeginTunnelFog();
    }
#endif
    TunnelRing ring;
    for (int i = 0; i < TUNNEL_RINGS; ++i) {
        BuildTunnelRing(i, t, ring);
        // The translations accumulate: each ring starts where the previous one ended.
        glTranslatef(ring.step.x, ring.step.y, ring.step.z);
        glBegin(GL_QUADS);
        for (const auto& quad : ring.quads) {
            for (const TunnelVertex& vertex : quad) {
                glTexCoord2f(vertex.u, vertex.v);
                // Colour and fog coordinate are current state that glVertex3f picks up, so they
                // have to be set before it.
                SetTunnelShade(vertex.shade);
                glVertex3f(vertex.position.x, vertex.position.y, vertex.position.z);
            }
        }
        glEnd();
    }
#if MIRN_DEV
    if (fogged) {
        glDisable(GL_FOG);
    }
#endif
}

void DrawTunnelScene(float time) {
    float t = time;
    glViewport(0, 0, RENDER_TARGET_SIZE, RENDER_TARGET_SIZE);
    ClearFrame();
    DrawBentTunnel(textureBank.names[SLOT_PLATES], t);
    // Taken before the second clear, which wipes the directly drawn tube.
    CopyFrameToTexture(workTextureA, 0, RENDER_TARGET_SIZE, RENDER_TARGET_SIZE);
    ClearFrame();
    // The tube reaches the picture only through the glow, whose first layer is full bright.
    DrawRadialBlur(workTextureA, 0, 1.0f);

    // The text times count from the scene's start: 66 seconds on the main clock is 4 here.
    float s = t - TUNNEL_SCENE_START;
    DrawTimedLines(TUNNEL_LINES, static_cast<int>(std::size(TUNNEL_LINES)), s);

    PresentSceneFrame(SCENE_GRAIN_COUNT);
}
