// Index of this file:
// [SECTION] The combinations
// [SECTION] The warm-up's textures
// [SECTION] Drawing one combination
// [SECTION] Steps

#include "render/DrawingWarmUp.h"

#include "render/GlState.h"
#include "render/OutlineFont.h"
#include "render/TextureBank.h"

#include <GL/gl.h>
#include <GL/glext.h>

#include <cstdint>
#include <span>

namespace {

// [SECTION] The combinations

// The per-vertex calls of immediate-mode drawing: each set of attributes is a vertex layout of
// its own for the renderer.
enum VertexCalls : int {
    VERTEX_POSITION = 0,   // positions only, the colour set before (flash, bars, pulse)
    VERTEX_COLOUR,         // colour and position (stars)
    VERTEX_TEXTURE,        // texture coordinate and position (image quads, walls, grain)
    VERTEX_COLOUR_TEXTURE, // colour, texture coordinate, position (glow layers, tube, blob)
    VERTEX_ALPHA_TEXTURE,  // colour with alpha, texture coordinate, position (glow strip)
    VERTEX_NORMAL,         // normal and position (the solids)
    VERTEX_CALL_KINDS,
};

constexpr GLenum PRIMITIVES[] = {GL_QUADS, GL_TRIANGLES, GL_LINE_STRIP, GL_LINES, GL_POINTS};
constexpr int PRIMITIVE_VERTICES = 4; // a quad; the others take the first 3, 4, 4 or 2

// The small shape every draw makes, in the plane at eye distance 3.6 (about 20 pixels wide).
constexpr float SHAPE_CORNERS[PRIMITIVE_VERTICES][2] = {
    {-0.05f, -0.05f}, {-0.05f, 0.05f}, {0.05f, 0.05f}, {0.05f, -0.05f}};
constexpr float SHAPE_Z = -3.6f;
constexpr float FOG_END = 10.0f;

bool SameCombination(const DrawingCombination& a, const DrawingCombination& b) {
    return a.texture == b.texture && a.blend == b.blend && a.depth == b.depth && a.fog == b.fog;
}

// The sweep's n-th combination, the texture kind varying slowest; false past the last.
bool SweepCombination(int index, DrawingCombination& combination) {
    combination.fog = index % FOG_KINDS;
    index /= FOG_KINDS;
    combination.depth = index % DEPTH_KINDS;
    index /= DEPTH_KINDS;
    combination.blend = index % BLEND_KINDS;
    index /= BLEND_KINDS;
    combination.texture = index;
    return combination.texture < TEXTURE_KINDS;
}

// Combinations no pass uses, or that this context cannot draw, are skipped: fog is only drawn
// on the tube's textured walls, and only where its entry point was fetched. The opening ones
// are not drawn twice.
bool SweepDraws(std::span<const DrawingCombination> first, const DrawingCombination& combination) {
    for (const DrawingCombination& opening : first) {
        if (SameCombination(opening, combination)) {
            return false;
        }
    }
    if (combination.fog != FOG_OFF &&
        (combination.texture == TEXTURE_OFF || combination.texture == TEXTURE_SPHERE_MAP)) {
        return false;
    }
    return combination.fog != FOG_BY_COORDINATE || fogCoordfEXT != nullptr;
}

// Position to combination: first's, then the sweep's; false past the last. drawn is false at
// the positions the sweep skips.
bool CombinationAt(std::span<const DrawingCombination> first, int position,
                   DrawingCombination& combination, bool& drawn) {
    const int firstCount = static_cast<int>(first.size());
    if (position < firstCount) {
        combination = first[static_cast<size_t>(position)];
        drawn = true;
        return true;
    }
    if (!SweepCombination(position - firstCount, combination)) {
        return false;
    }
    drawn = SweepDraws(first, combination);
    return true;
}

// [SECTION] The warm-up's textures

struct WarmUpState {
    int nextStep = 0;
    bool texturesMade = false;
    TextureBank textures = {}; // slot = WarmUpTexture kind; slot 0 unused
};

WarmUpState warmUp;
static_assert(int{TEXTURE_KINDS} <= TEXTURE_BANK_SLOTS, "a bank slot for every texture kind");

constexpr int PICTURE_SIZE = 8; // the kinds depend on powers of two, not on sizes

void MakeTextures() {
    uint8_t picture[PICTURE_SIZE * PICTURE_SIZE * 3];
    for (int i = 0; i < PICTURE_SIZE * PICTURE_SIZE * 3; ++i) {
        picture[i] = static_cast<uint8_t>(i * 37);
    }
    UploadRgbTexture(warmUp.textures, TEXTURE_MIPMAPPED, PICTURE_SIZE, PICTURE_SIZE, picture, true);
    warmUp.textures.names[TEXTURE_SPHERE_MAP] = warmUp.textures.names[TEXTURE_MIPMAPPED];
    UploadRgbTexture(warmUp.textures, TEXTURE_LINEAR, PICTURE_SIZE, PICTURE_SIZE, picture, false);
    CreateBlankTexture(warmUp.textures, PICTURE_SIZE, PICTURE_SIZE, 3, GL_RGB, TEXTURE_BLANK);
    // A render target as the loading step makes them, at their size, and the copy the scenes
    // make into theirs every frame (the copy path is compiled for the pair of formats).
    CreateBlankTexture(warmUp.textures, RENDER_TARGET_SIZE, RENDER_TARGET_SIZE, 3, GL_RGB,
                       TEXTURE_COPIED);
    glCopyTexImage2D(GL_TEXTURE_2D, 0, GL_RGB, 0, 0, RENDER_TARGET_SIZE, RENDER_TARGET_SIZE, 0);

    GLuint name = 0;
    glGenTextures(1, &name);
    warmUp.textures.names[TEXTURE_NEAREST] = name;
    glBindTexture(GL_TEXTURE_2D, name);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    glTexImage2D(GL_TEXTURE_2D, 0, 3, PICTURE_SIZE, PICTURE_SIZE, 0, GL_RGB, GL_UNSIGNED_BYTE,
                 picture);
    warmUp.texturesMade = true;
}

// [SECTION] Drawing one combination

void ApplyCombination(const DrawingCombination& combination) {
    if (combination.texture == TEXTURE_OFF) {
        glDisable(GL_TEXTURE_2D);
    } else {
        glEnable(GL_TEXTURE_2D);
        glBindTexture(GL_TEXTURE_2D, warmUp.textures.names[combination.texture]);
        glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_MODULATE);
    }
    if (combination.texture == TEXTURE_SPHERE_MAP) {
        glTexGeni(GL_S, GL_TEXTURE_GEN_MODE, GL_SPHERE_MAP);
        glTexGeni(GL_T, GL_TEXTURE_GEN_MODE, GL_SPHERE_MAP);
        glEnable(GL_TEXTURE_GEN_S);
        glEnable(GL_TEXTURE_GEN_T);
    }
    switch (combination.blend) {
    case BLEND_ADD:
        glBlendFunc(GL_ONE, GL_ONE);
        glEnable(GL_BLEND);
        break;
    case BLEND_MULTIPLY:
        glBlendFunc(GL_DST_COLOR, GL_ZERO);
        glEnable(GL_BLEND);
        break;
    case BLEND_FADE:
        glBlendFunc(GL_ONE, GL_SRC_ALPHA);
        glEnable(GL_BLEND);
        break;
    default:
        glDisable(GL_BLEND);
        break;
    }
    if (combination.depth == DEPTH_OFF) {
        glDisable(GL_DEPTH_TEST);
    } else {
        glEnable(GL_DEPTH_TEST);
        glDepthFunc(GL_LESS);
        glDepthMask(combination.depth == DEPTH_LESS ? GL_TRUE : GL_FALSE);
    }
    if (combination.fog != FOG_OFF) {
        glEnable(GL_FOG);
        glFogi(GL_FOG_MODE, GL_LINEAR);
        glFogf(GL_FOG_START, 0.0f);
        glFogf(GL_FOG_END, FOG_END);
        glFogi(GL_FOG_COORDINATE_SOURCE_EXT, GL_FOG_COORDINATE_EXT);
    }
}

void EmitVertex(int calls, int corner, bool fogCoordinates) {
    float x = SHAPE_CORNERS[corner][0];
    float y = SHAPE_CORNERS[corner][1];
    float shade = 0.25f * static_cast<float>(corner + 1);
    switch (calls) {
    case VERTEX_COLOUR:
        glColor3f(shade, shade, shade);
        break;
    case VERTEX_TEXTURE:
        glTexCoord2f(x, y);
        break;
    case VERTEX_COLOUR_TEXTURE:
        glColor3f(shade, shade, shade);
        glTexCoord2f(x, y);
        break;
    case VERTEX_ALPHA_TEXTURE:
        glColor4f(shade, shade, shade, 1.0f - shade);
        glTexCoord2f(x, y);
        break;
    case VERTEX_NORMAL:
        glNormal3f(x, y, 1.0f);
        break;
    default:
        break;
    }
    if (fogCoordinates) {
        fogCoordfEXT(shade * FOG_END);
    }
    glVertex3f(x, y, SHAPE_Z);
}

int VerticesOf(GLenum primitive) {
    switch (primitive) {
    case GL_TRIANGLES:
        return 3;
    case GL_POINTS:
        return 2;
    default:
        return PRIMITIVE_VERTICES;
    }
}

// The grain's and the coil's arrays, every vertex layout with every primitive, then a letter of
// the font, under the current state. The arrays come first: the colour array leaves the current
// colour undefined, and the immediate-mode draws after them set it again.
void DrawShapes(bool fogCoordinates) {
    glLoadIdentity();
    // The grain's form: positions and texture coordinates from two client arrays, drawn as
    // quads, which the renderer fetches through a vertex layout of its own; then the coil's.
    float positions[PRIMITIVE_VERTICES][3];
    float texCoords[PRIMITIVE_VERTICES][2];
    for (int corner = 0; corner < PRIMITIVE_VERTICES; ++corner) {
        positions[corner][0] = SHAPE_CORNERS[corner][0];
        positions[corner][1] = SHAPE_CORNERS[corner][1];
        positions[corner][2] = SHAPE_Z;
        texCoords[corner][0] = SHAPE_CORNERS[corner][0];
        texCoords[corner][1] = SHAPE_CORNERS[corner][1];
    }
    glFlush();
    glColor3f(0.5f, 0.5f, 0.5f);
    glPushClientAttrib(GL_CLIENT_VERTEX_ARRAY_BIT);
    glEnableClientState(GL_VERTEX_ARRAY);
    glEnableClientState(GL_TEXTURE_COORD_ARRAY);
    glVertexPointer(3, GL_FLOAT, 0, positions);
    glTexCoordPointer(2, GL_FLOAT, 0, texCoords);
    glDrawArrays(GL_QUADS, 0, PRIMITIVE_VERTICES);
    // The coil's form: grey, texture coordinate and position interleaved in one array.
    float interleaved[PRIMITIVE_VERTICES][8];
    for (int corner = 0; corner < PRIMITIVE_VERTICES; ++corner) {
        float shade = 0.25f * static_cast<float>(corner + 1);
        float* vertex = interleaved[corner];
        vertex[0] = vertex[1] = vertex[2] = shade;
        vertex[3] = texCoords[corner][0];
        vertex[4] = texCoords[corner][1];
        vertex[5] = positions[corner][0];
        vertex[6] = positions[corner][1];
        vertex[7] = positions[corner][2];
    }
    glEnableClientState(GL_COLOR_ARRAY);
    constexpr GLsizei stride = sizeof interleaved[0];
    glColorPointer(3, GL_FLOAT, stride, &interleaved[0][0]);
    glTexCoordPointer(2, GL_FLOAT, stride, &interleaved[0][3]);
    glVertexPointer(3, GL_FLOAT, stride, &interleaved[0][5]);
    glDrawArrays(GL_QUADS, 0, PRIMITIVE_VERTICES);
    glPopClientAttrib();
    for (int calls = 0; calls < VERTEX_CALL_KINDS; ++calls) {
        for (GLenum primitive : PRIMITIVES) {
            // A flush ends the renderer's current batch, so each draw starts a layout of its
            // own as after the state changes between the program's passes.
            glFlush();
            glColor3f(0.5f, 0.5f, 0.5f);
            glBegin(primitive);
            for (int corner = 0; corner < VerticesOf(primitive); ++corner) {
                EmitVertex(calls, corner, fogCoordinates);
            }
            glEnd();
        }
    }
    if (outlineFont.fontListBase != 0) {
        glFlush();
        glColor3f(0.5f, 0.5f, 0.5f);
        glTranslatef(0.0f, 0.0f, -20.0f);
        DrawCenteredText("o");
    }
}

void DrawCombination(const DrawingCombination& combination) {
    glPushAttrib(GL_ALL_ATTRIB_BITS);
    glMatrixMode(GL_MODELVIEW);
    glPushMatrix();
    ApplyCombination(combination);
    DrawShapes(combination.fog == FOG_BY_COORDINATE);
    glMatrixMode(GL_MODELVIEW);
    glPopMatrix();
    glPopAttrib();
}

} // namespace

// [SECTION] Steps

bool RunDrawingWarmUpStep(std::span<const DrawingCombination> first) {
    DrawingCombination combination = {};
    bool drawn = false;
    while (CombinationAt(first, warmUp.nextStep, combination, drawn) && !drawn) {
        ++warmUp.nextStep;
    }
    if (!CombinationAt(first, warmUp.nextStep, combination, drawn)) {
        return false;
    }
    if (!warmUp.texturesMade) {
        glPushAttrib(GL_TEXTURE_BIT);
        MakeTextures();
        glPopAttrib();
    }
    DrawCombination(combination);
    ++warmUp.nextStep;
    return true;
}

int DrawingWarmUpStepCount(std::span<const DrawingCombination> first) {
    int count = 0;
    DrawingCombination combination = {};
    bool drawn = false;
    for (int position = 0; CombinationAt(first, position, combination, drawn); ++position) {
        count += drawn ? 1 : 0;
    }
    return count;
}

void EndDrawingWarmUp() {
    if (warmUp.texturesMade) {
        // The sphere map shares the mipmapped picture's name: deleted once.
        warmUp.textures.names[TEXTURE_SPHERE_MAP] = 0;
        glDeleteTextures(TEXTURE_BANK_SLOTS, warmUp.textures.names);
    }
    warmUp = WarmUpState{};
}
