// The GL layer of the web build (platform/media/web/GlLayer.h). Every primitive, immediate or
// from the program's arrays, becomes a list of whole vertices (position, colour, texture
// coordinate) that is drawn as triangles, lines or points through the emulation's client arrays
// in one draw. A display list keeps such vertex lists and translations and replays them.
#include "platform/media/web/GlLayer.h"

#include <GL/glext.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <map>
#include <vector>

namespace {

// Nine floats packed into 36 bytes, with colour at byte 12 and texCoord at byte 28. DrawVertices
// hands these fields to GL as interleaved arrays with sizeof(Vertex) as the stride, so a field
// added here changes the stride by itself but must stay plain data.
struct Vertex {
    float position[3];
    float colour[4];
    float texCoord[2];
};

// One step of a display list: a primitive's vertices (already as triangles, lines or points)
// or a translation.
struct ListStep {
    GLenum mode; // 0: a translation by position of the first vertex
    std::vector<Vertex> vertices;
};

// A vertex array as the program set it.
struct ClientArray {
    // Only the description is kept. The memory behind pointer stays the program's and must still
    // be valid when MirnGlDrawArrays reads it.
    bool enabled = false;
    GLint size = 0;
    GLenum type = GL_FLOAT;
    GLsizei stride = 0;
    const void* pointer = nullptr;
};

// Copied whole by MirnGlPushClientAttrib and put back whole by the matching pop. The normal array
// is tracked like the others, but no draw reads it. Both alignments start at 4, the GL default.
struct ClientState {
    ClientArray vertex, colour, texCoord, normal;
    GLint unpackAlignment = 4;
    GLint packAlignment = 4;
};

// What glPushAttrib saves: the bits the program pushes (lists, texture, everything).
struct SavedAttributes {
    // MirnGlPushAttrib fills every field whatever the mask says; the mask is consulted only in
    // MirnGlPopAttrib, to choose which groups to put back.
    GLbitfield mask;
    GLuint listBase;
    float colour[4];
    GLint textureBinding;
    GLint textureEnvMode;
    GLenum matrixMode;
    GLint blendSource, blendDestination, depthFunction;
    GLboolean depthMask;
    GLboolean colourMask[4];
    GLint viewport[4];
    GLfloat clearColour[4];
    // Indexed in parallel with SAVED_CAPABILITIES.
    bool enabled[6];
};

// The order ties each entry to SavedAttributes::enabled. A capability added here also needs that
// array and the loops in MirnGlPushAttrib and MirnGlPopAttrib to grow.
constexpr GLenum SAVED_CAPABILITIES[6] = {GL_TEXTURE_2D, GL_BLEND,        GL_DEPTH_TEST,
                                          GL_CULL_FACE,  GL_SCISSOR_TEST, GL_FOG};

// One instance serves the whole layer. It holds the state the layer must answer for or replay
// itself; the rest is left in GL and queried there.
struct LayerState {
    // Immediate mode.
    bool inPrimitive = false;
    GLenum primitiveMode = GL_TRIANGLES;
    std::vector<Vertex> primitive;
    // The colour and texture coordinate that the next vertex takes. Its position is never set,
    // because vertices are made from copies. It starts as opaque white, the GL default.
    Vertex current = {{0, 0, 0}, {1, 1, 1, 1}, {0, 0}};
    // Display lists.
    std::map<GLuint, std::vector<ListStep>> lists;
    // The next unused list name. It starts at 1 because 0 means failure in MirnGlGenLists and "not
    // compiling" in the field below.
    GLuint nextList = 1;
    GLuint compiling = 0; // the list being compiled, 0 when none
    GLuint listBase = 0;
    // Arrays and saved state.
    ClientState client;
    std::vector<ClientState> savedClient;
    std::vector<SavedAttributes> savedAttributes;
    // This and matrixMode mirror values passed on to GL, starting from the GL defaults, so that
    // they can be saved and reported without asking the emulation.
    GLint textureEnvMode = GL_MODULATE;
    GLenum matrixMode = GL_MODELVIEW;
    // Scratch for drawing.
    std::vector<Vertex> triangles;
    // Holds the result of ConvertTexels until the next conversion overwrites it.
    std::vector<uint8_t> texels;
};

LayerState layer;

// Limits a colour component to 0 to 1, so 1.5 becomes 1 and -0.2 becomes 0.
float Clamped(float value) {
    return value < 0.0f ? 0.0f : (value > 1.0f ? 1.0f : value);
}

// The vertices of a primitive as the emulation can draw them: quads as two triangles each
// (0 1 3, 1 2 3, the split of the software rasteriser the native frames come from), a quad
// strip as a triangle strip, a polygon as a fan; the mode to draw them with lands in mode.
void AsDrawable(GLenum& mode, const std::vector<Vertex>& in, std::vector<Vertex>& out) {
    // Since out is emptied before in is read, the two must not be the same vector.
    out.clear();
    if (mode == GL_QUADS) {
        // Writing the test as i + 3 < size avoids an unsigned underflow on short input and drops
        // an incomplete last quad: 6 vertices give one quad, and the last two are ignored.
        for (size_t i = 0; i + 3 < in.size(); i += 4) {
            const size_t order[6] = {i, i + 1, i + 3, i + 1, i + 2, i + 3};
            for (size_t at : order) {
                out.push_back(in[at]);
            }
        }
        mode = GL_TRIANGLES;
        return;
    }
    // The other modes need no reordering. A quad strip lists its vertices in the same zigzag order
    // as a triangle strip, and a convex polygon fans out from its first vertex, so changing the
    // mode is enough.
    out = in;
    if (mode == GL_QUAD_STRIP) {
        mode = GL_TRIANGLE_STRIP;
    } else if (mode == GL_POLYGON) {
        mode = GL_TRIANGLE_FAN;
    }
}

// Restores the emulation's client arrays to the program's choice (the pointers are set again
// before each of the layer's draws, so only the enables matter).
void DisableLayerArrays() {
    // All three go off whatever the program enabled. The program's own enables live in
    // layer.client, and MirnGlDrawArrays takes them from there.
    glDisableClientState(GL_VERTEX_ARRAY);
    glDisableClientState(GL_COLOR_ARRAY);
    glDisableClientState(GL_TEXTURE_COORD_ARRAY);
}

// Draws vertices already in a mode the emulation knows.
void DrawVertices(GLenum mode, const Vertex* vertices, size_t count) {
    // An empty vector may have a null data pointer, so this returns before vertices is
    // dereferenced below.
    if (count == 0) {
        return;
    }
    glEnableClientState(GL_VERTEX_ARRAY);
    glEnableClientState(GL_COLOR_ARRAY);
    glEnableClientState(GL_TEXTURE_COORD_ARRAY);
    // The three pointers lead into the caller's vector, which must stay alive and unresized until
    // glDrawArrays returns. They are set anew for each draw because that storage can move between
    // draws.
    glVertexPointer(3, GL_FLOAT, sizeof(Vertex), vertices->position);
    glColorPointer(4, GL_FLOAT, sizeof(Vertex), vertices->colour);
    glTexCoordPointer(2, GL_FLOAT, sizeof(Vertex), vertices->texCoord);
    glDrawArrays(mode, 0, static_cast<GLsizei>(count));
    DisableLayerArrays();
}

// A finished primitive: drawn, or kept in the list being compiled.
void EmitPrimitive(GLenum mode, const std::vector<Vertex>& vertices) {
    GLenum drawMode = mode;
    // The shared scratch vector keeps its capacity from one primitive to the next, which saves an
    // allocation per draw.
    AsDrawable(drawMode, vertices, layer.triangles);
    if (layer.compiling != 0) {
        // The list gets its own copy, since the scratch is overwritten by the next primitive.
        // While a list is being compiled the primitive is recorded and not drawn.
        layer.lists[layer.compiling].push_back({drawMode, layer.triangles});
        return;
    }
    DrawVertices(drawMode, layer.triangles.data(), layer.triangles.size());
}

// Copying layer.current fixes the colour and texture coordinate at this moment, so a later change
// affects only the vertices that follow, as in immediate mode GL.
void AddVertex(float x, float y, float z) {
    Vertex vertex = layer.current;
    vertex.position[0] = x;
    vertex.position[1] = y;
    vertex.position[2] = z;
    layer.primitive.push_back(vertex);
}

void SetColour(float r, float g, float b, float a) {
    layer.current.colour[0] = Clamped(r);
    layer.current.colour[1] = Clamped(g);
    layer.current.colour[2] = Clamped(b);
    layer.current.colour[3] = Clamped(a);
}

// Component index of an array element as a float (floats, or unsigned bytes scaled to 1).
float ArrayValue(const ClientArray& array, GLint index, int component) {
    // Size of one packed element, used when the program gave stride 0. With 4 unsigned bytes per
    // element, element 3 then starts at byte 12; with 3 floats it starts at byte 36.
    const size_t elementBytes =
        size_t(array.size) * (array.type == GL_UNSIGNED_BYTE ? 1 : sizeof(float));
    const size_t stride = array.stride != 0 ? size_t(array.stride) : elementBytes;
    const uint8_t* at = static_cast<const uint8_t*>(array.pointer) + stride * size_t(index);
    if (array.type == GL_UNSIGNED_BYTE) {
        return static_cast<float>(at[component]) / 255.0f;
    }
    float value;
    // Copied bytewise because a program's interleaved array need not place its floats on a 4-byte
    // boundary.
    std::memcpy(&value, at + sizeof(float) * size_t(component), sizeof value);
    return value;
}

// Returns null for an array the layer does not track, and the enable and disable calls then do
// nothing.
ClientArray* ArrayOf(GLenum array) {
    switch (array) {
    case GL_VERTEX_ARRAY:
        return &layer.client.vertex;
    case GL_COLOR_ARRAY:
        return &layer.client.colour;
    case GL_TEXTURE_COORD_ARRAY:
        return &layer.client.texCoord;
    case GL_NORMAL_ARRAY:
        return &layer.client.normal;
    default:
        return nullptr;
    }
}

void SetArray(ClientArray& array, GLint size, GLenum type, GLsizei stride, const void* pointer) {
    array.size = size;
    array.type = type;
    array.stride = stride;
    array.pointer = pointer;
}

// The components of a format (1 to 4, or a format name) and the WebGL format with that many.
GLenum FormatOfComponents(GLint components) {
    switch (components) {
    case 1:
    case GL_LUMINANCE:
        return GL_LUMINANCE;
    case 2:
    case GL_LUMINANCE_ALPHA:
        return GL_LUMINANCE_ALPHA;
    case 3:
    case GL_RGB:
        return GL_RGB;
    // Everything else, sized format names included, becomes four components. ConvertTexels fills
    // an alpha the source lacks with 255.
    default:
        return GL_RGBA;
    }
}

int ComponentsOfFormat(GLenum format) {
    switch (format) {
    case GL_LUMINANCE:
    case GL_ALPHA:
    case GL_RED:
        return 1;
    case GL_LUMINANCE_ALPHA:
        return 2;
    case GL_RGB:
        return 3;
    default:
        return 4;
    }
}

// The texels of pixels (width x height in format and type, rows aligned to the unpack
// alignment) as tightly packed bytes in target's components, in layer.texels.
void ConvertTexels(const void* pixels, GLsizei width, GLsizei height, GLenum format, GLenum type,
                   GLenum target) {
    const int from = ComponentsOfFormat(format);
    const int to = ComponentsOfFormat(target);
    // Any type other than unsigned byte is read as 32-bit words.
    const size_t bytesPerValue = type == GL_UNSIGNED_BYTE ? 1 : 4;
    const size_t rowBytes = size_t(width) * size_t(from) * bytesPerValue;
    const size_t alignment = size_t(layer.client.unpackAlignment);
    // Rounds a row up to the next multiple of the alignment: 3 RGB pixels in bytes take 9, which
    // alignment 4 pads to 12. The alignment must not be zero; GL allows 1, 2, 4 and 8.
    const size_t rowStride = (rowBytes + alignment - 1) / alignment * alignment;
    layer.texels.assign(size_t(width) * size_t(height) * size_t(to), 0);
    const uint8_t* source = static_cast<const uint8_t*>(pixels);
    for (GLsizei y = 0; y < height; ++y) {
        const uint8_t* row = source + rowStride * size_t(y);
        for (GLsizei x = 0; x < width; ++x) {
            // Components the source lacks keep these defaults, so an RGB source written to an RGBA
            // target comes out opaque.
            uint8_t value[4] = {0, 0, 0, 255};
            for (int c = 0; c < from && c < 4; ++c) {
                const uint8_t* at = row + (size_t(x) * size_t(from) + size_t(c)) * bytesPerValue;
                if (bytesPerValue == 1) {
                    value[c] = *at;
                } else {
                    uint32_t word;
                    std::memcpy(&word, at, sizeof word);
                    // Keeps the top 8 bits of a full-range unsigned integer: 0x80FFFFFF becomes
                    // 0x80.
                    value[c] = static_cast<uint8_t>(word >> 24);
                }
            }
            // A single component is spread over the first three, so 200 becomes 200, 200, 200, 255
            // for an RGBA target. With a two-component target the second byte is 200 as well.
            if (from == 1) {
                value[1] = value[2] = value[0];
            }
            uint8_t* out = &layer.texels[(size_t(y) * size_t(width) + size_t(x)) * size_t(to)];
            for (int c = 0; c < to; ++c) {
                out[c] = value[c];
            }
        }
    }
}

} // namespace

extern "C" {

// Clearing here also discards vertices that were added outside a begin and end pair.
void MirnGlBegin(GLenum mode) {
    layer.inPrimitive = true;
    layer.primitiveMode = mode;
    layer.primitive.clear();
}

// Hands the collected vertices to EmitPrimitive, which draws or records them. An end without a
// begin is ignored, so the previous primitive is not emitted twice.
void MirnGlEnd(void) {
    if (!layer.inPrimitive) {
        return;
    }
    layer.inPrimitive = false;
    EmitPrimitive(layer.primitiveMode, layer.primitive);
}

void MirnGlVertex2f(GLfloat x, GLfloat y) {
    AddVertex(x, y, 0.0f);
}

void MirnGlVertex3f(GLfloat x, GLfloat y, GLfloat z) {
    AddVertex(x, y, z);
}

void MirnGlVertex3fv(const GLfloat* v) {
    AddVertex(v[0], v[1], v[2]);
}

// Sets alpha back to 1 as GL does, so an alpha left by MirnGlColor4f does not carry over.
void MirnGlColor3f(GLfloat r, GLfloat g, GLfloat b) {
    SetColour(r, g, b, 1.0f);
}

void MirnGlColor4f(GLfloat r, GLfloat g, GLfloat b, GLfloat a) {
    SetColour(r, g, b, a);
}

void MirnGlColor3fv(const GLfloat* v) {
    SetColour(v[0], v[1], v[2], 1.0f);
}

void MirnGlTexCoord2f(GLfloat s, GLfloat t) {
    layer.current.texCoord[0] = s;
    layer.current.texCoord[1] = t;
}

// No lighting is drawn: normals are taken and dropped.
void MirnGlNormal3f(GLfloat, GLfloat, GLfloat) {}

void MirnGlNormal3fv(const GLfloat*) {}

void MirnGlEnableClientState(GLenum array) {
    if (ClientArray* client = ArrayOf(array)) {
        client->enabled = true;
    }
}

void MirnGlDisableClientState(GLenum array) {
    if (ClientArray* client = ArrayOf(array)) {
        client->enabled = false;
    }
}

// Nothing is read yet; the program may fill or change the array until it draws.
void MirnGlVertexPointer(GLint size, GLenum type, GLsizei stride, const void* pointer) {
    SetArray(layer.client.vertex, size, type, stride, pointer);
}

void MirnGlColorPointer(GLint size, GLenum type, GLsizei stride, const void* pointer) {
    SetArray(layer.client.colour, size, type, stride, pointer);
}

void MirnGlTexCoordPointer(GLint size, GLenum type, GLsizei stride, const void* pointer) {
    SetArray(layer.client.texCoord, size, type, stride, pointer);
}

// The GL call has no size argument because a normal has three components.
void MirnGlNormalPointer(GLenum type, GLsizei stride, const void* pointer) {
    SetArray(layer.client.normal, 3, type, stride, pointer);
}

// Reads the program's arrays into whole vertices at once and sends them down the same path as
// immediate mode. A list being compiled therefore keeps the values of this moment, and later
// changes to the arrays do not reach it.
void MirnGlDrawArrays(GLenum mode, GLint first, GLsizei count) {
    const ClientState& client = layer.client;
    if (!client.vertex.enabled || client.vertex.pointer == nullptr || count <= 0) {
        return;
    }
    std::vector<Vertex> vertices;
    vertices.reserve(size_t(count));
    for (GLint i = first; i < first + count; ++i) {
        // Starting from the current vertex gives a disabled colour or texture coordinate array the
        // current value, as GL does.
        Vertex vertex = layer.current;
        for (int c = 0; c < 3; ++c) {
            // A two-component position gets z = 0. In the same way, a three-component colour below
            // gets alpha 1.
            vertex.position[c] = c < client.vertex.size ? ArrayValue(client.vertex, i, c) : 0.0f;
        }
        if (client.colour.enabled) {
            for (int c = 0; c < 4; ++c) {
                vertex.colour[c] =
                    c < client.colour.size ? Clamped(ArrayValue(client.colour, i, c)) : 1.0f;
            }
        }
        if (client.texCoord.enabled) {
            for (int c = 0; c < 2; ++c) {
                vertex.texCoord[c] = ArrayValue(client.texCoord, i, c);
            }
        }
        vertices.push_back(vertex);
    }
    EmitPrimitive(mode, vertices);
}

// Reserves range consecutive names and returns the first: with nextList at 1, a range of 256
// returns 1 and leaves nextList at 257. Names are not handed out again after MirnGlDeleteLists.
GLuint MirnGlGenLists(GLsizei range) {
    if (range <= 0) {
        return 0;
    }
    const GLuint first = layer.nextList;
    layer.nextList += GLuint(range);
    for (GLuint list = first; list < layer.nextList; ++list) {
        // The lookup alone creates an empty list, so calling a reserved but uncompiled name draws
        // nothing.
        layer.lists[list];
    }
    return first;
}

// From here to MirnGlEndList, primitives and translations go into this list. Compiling a name
// again replaces its old contents.
void MirnGlNewList(GLuint list, GLenum) {
    layer.compiling = list;
    layer.lists[list].clear();
}

void MirnGlEndList(void) {
    layer.compiling = 0;
}

void MirnGlTranslatef(GLfloat x, GLfloat y, GLfloat z) {
    if (layer.compiling != 0) {
        // A translation travels as a single vertex whose position is the offset; its colour and
        // texture coordinate are unused.
        Vertex shift = {{x, y, z}, {0, 0, 0, 0}, {0, 0}};
        layer.lists[layer.compiling].push_back({0, {shift}});
        return;
    }
    glTranslatef(x, y, z);
}

// Replays the lists in order. Their translations act on the current matrix and are not undone, so
// each list starts where the last one left off, which is how a string of glyph lists advances.
// Names of other types than unsigned byte and unsigned int are skipped.
void MirnGlCallLists(GLsizei n, GLenum type, const void* lists) {
    for (GLsizei i = 0; i < n; ++i) {
        GLuint name = 0;
        if (type == GL_UNSIGNED_BYTE) {
            name = static_cast<const uint8_t*>(lists)[i];
        } else if (type == GL_UNSIGNED_INT) {
            name = static_cast<const GLuint*>(lists)[i];
        } else {
            continue;
        }
        // The sum is unsigned and wraps, so a base below zero still works: a base of 1 - 32 plus
        // character code 65 gives list 34. Using find rather than indexing keeps unknown names
        // from being created.
        auto found = layer.lists.find(layer.listBase + name);
        if (found == layer.lists.end()) {
            continue;
        }
        for (ListStep& step : found->second) {
            if (step.mode == 0) {
                const float* shift = step.vertices[0].position;
                glTranslatef(shift[0], shift[1], shift[2]);
                continue;
            }
            // The list keeps positions; the colour is the current one at the call, as for a
            // list whose primitives set none.
            for (Vertex& vertex : step.vertices) {
                // Written into the stored list itself, which avoids a copy per call. The recorded
                // colours are lost, but each replay overwrites them before drawing anyway.
                std::memcpy(vertex.colour, layer.current.colour, sizeof vertex.colour);
            }
            DrawVertices(step.mode, step.vertices.data(), step.vertices.size());
        }
    }
}

void MirnGlListBase(GLuint base) {
    layer.listBase = base;
}

// Erasing a name that does not exist is harmless, so the range may contain gaps.
void MirnGlDeleteLists(GLuint list, GLsizei range) {
    for (GLsizei i = 0; i < range; ++i) {
        layer.lists.erase(list + GLuint(i));
    }
}

// Takes a full snapshot, partly from the layer's own fields and partly by querying GL. Pushes
// nest, and each needs its own MirnGlPopAttrib.
void MirnGlPushAttrib(GLbitfield mask) {
    SavedAttributes saved = {};
    saved.mask = mask;
    saved.listBase = layer.listBase;
    std::memcpy(saved.colour, layer.current.colour, sizeof saved.colour);
    glGetIntegerv(GL_TEXTURE_BINDING_2D, &saved.textureBinding);
    saved.textureEnvMode = layer.textureEnvMode;
    saved.matrixMode = layer.matrixMode;
    glGetIntegerv(GL_BLEND_SRC_RGB, &saved.blendSource);
    glGetIntegerv(GL_BLEND_DST_RGB, &saved.blendDestination);
    glGetIntegerv(GL_DEPTH_FUNC, &saved.depthFunction);
    glGetBooleanv(GL_DEPTH_WRITEMASK, &saved.depthMask);
    glGetBooleanv(GL_COLOR_WRITEMASK, saved.colourMask);
    glGetIntegerv(GL_VIEWPORT, saved.viewport);
    glGetFloatv(GL_COLOR_CLEAR_VALUE, saved.clearColour);
    for (int i = 0; i < 6; ++i) {
        saved.enabled[i] = glIsEnabled(SAVED_CAPABILITIES[i]) != 0;
    }
    layer.savedAttributes.push_back(saved);
}

void MirnGlPopAttrib(void) {
    if (layer.savedAttributes.empty()) {
        return;
    }
    // A copy, not a reference, because pop_back destroys the stored entry before its fields are
    // used.
    const SavedAttributes saved = layer.savedAttributes.back();
    layer.savedAttributes.pop_back();
    if (saved.mask & GL_LIST_BIT) {
        layer.listBase = saved.listBase;
    }
    if (saved.mask & GL_CURRENT_BIT) {
        std::memcpy(layer.current.colour, saved.colour, sizeof saved.colour);
    }
    if (saved.mask & GL_TEXTURE_BIT) {
        glBindTexture(GL_TEXTURE_2D, GLuint(saved.textureBinding));
        // The layer's record is restored together with the GL state; otherwise the next push would
        // save a stale mode. The matrix mode below follows the same rule.
        layer.textureEnvMode = saved.textureEnvMode;
        glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, saved.textureEnvMode);
    }
    if (saved.mask & GL_TRANSFORM_BIT) {
        layer.matrixMode = saved.matrixMode;
        glMatrixMode(saved.matrixMode);
    }
    if (saved.mask & GL_COLOR_BUFFER_BIT) {
        glBlendFunc(GLenum(saved.blendSource), GLenum(saved.blendDestination));
        glColorMask(saved.colourMask[0], saved.colourMask[1], saved.colourMask[2],
                    saved.colourMask[3]);
        glClearColor(saved.clearColour[0], saved.clearColour[1], saved.clearColour[2],
                     saved.clearColour[3]);
    }
    if (saved.mask & GL_DEPTH_BUFFER_BIT) {
        glDepthFunc(GLenum(saved.depthFunction));
        glDepthMask(saved.depthMask);
    }
    if (saved.mask & GL_VIEWPORT_BIT) {
        glViewport(saved.viewport[0], saved.viewport[1], saved.viewport[2], saved.viewport[3]);
    }
    // The on and off switches come back only under this bit; the groups above restore values such
    // as blend factors and the depth function.
    if (saved.mask & GL_ENABLE_BIT) {
        for (int i = 0; i < 6; ++i) {
            if (saved.enabled[i]) {
                glEnable(SAVED_CAPABILITIES[i]);
            } else {
                glDisable(SAVED_CAPABILITIES[i]);
            }
        }
    }
}

// Ignores the mask and saves arrays and alignments together. Array pointers are saved, not the
// data they point to.
void MirnGlPushClientAttrib(GLbitfield) {
    layer.savedClient.push_back(layer.client);
}

void MirnGlPopClientAttrib(void) {
    if (layer.savedClient.empty()) {
        return;
    }
    layer.client = layer.savedClient.back();
    layer.savedClient.pop_back();
    // The arrays live only in the layer, but GL holds its own copy of the alignments, which has to
    // follow the restored values.
    glPixelStorei(GL_UNPACK_ALIGNMENT, layer.client.unpackAlignment);
    glPixelStorei(GL_PACK_ALIGNMENT, layer.client.packAlignment);
}

void MirnGlTexImage2D(GLenum target, GLint level, GLint internalFormat, GLsizei width,
                      GLsizei height, GLint, GLenum format, GLenum type, const void* pixels) {
    if (target != GL_TEXTURE_2D) {
        return; // a proxy: nothing to make
    }
    // WebGL 1 requires the internal format and the pixel format to be equal, so this one value is
    // passed for both and the texels are converted to match.
    const GLenum webFormat = FormatOfComponents(internalFormat);
    // Without pixels the texture is only allocated, so there is nothing to convert.
    if (pixels == nullptr) {
        glTexImage2D(target, level, GLint(webFormat), width, height, 0, webFormat, GL_UNSIGNED_BYTE,
                     nullptr);
        return;
    }
    ConvertTexels(pixels, width, height, format, type, webFormat);
    // The converted rows have no padding. With alignment 4, GL would expect a 3-pixel RGB row to
    // take 12 bytes instead of 9 and would skew the image. The program's alignment is put back
    // after the upload.
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    glTexImage2D(target, level, GLint(webFormat), width, height, 0, webFormat, GL_UNSIGNED_BYTE,
                 layer.texels.data());
    glPixelStorei(GL_UNPACK_ALIGNMENT, layer.client.unpackAlignment);
}

void MirnGlCopyTexImage2D(GLenum target, GLint level, GLenum internalFormat, GLint x, GLint y,
                          GLsizei width, GLsizei height, GLint border) {
    glCopyTexImage2D(target, level, FormatOfComponents(GLint(internalFormat)), x, y, width, height,
                     border);
}

// Alignments are recorded as well as passed on, because ConvertTexels, MirnGlGetIntegerv and the
// client attribute stack work from the layer's copy.
void MirnGlPixelStorei(GLenum name, GLint value) {
    if (name == GL_UNPACK_ALIGNMENT) {
        layer.client.unpackAlignment = value;
    } else if (name == GL_PACK_ALIGNMENT) {
        layer.client.packAlignment = value;
    } else {
        return; // row lengths, skips, swaps: WebGL 1 has none, and the program sets them to 0
    }
    glPixelStorei(name, value);
}

void MirnGlGetIntegerv(GLenum name, GLint* values) {
    switch (name) {
    case GL_UNPACK_ALIGNMENT:
        *values = layer.client.unpackAlignment;
        return;
    case GL_PACK_ALIGNMENT:
        *values = layer.client.packAlignment;
        return;
    // WebGL 1 does not know these names. Zero is the GL default and agrees with MirnGlPixelStorei,
    // which ignores attempts to set them.
    case GL_UNPACK_ROW_LENGTH:
    case GL_UNPACK_SKIP_ROWS:
    case GL_UNPACK_SKIP_PIXELS:
    case GL_UNPACK_SWAP_BYTES:
    case GL_UNPACK_LSB_FIRST:
    case GL_UNPACK_IMAGE_HEIGHT:
    case GL_UNPACK_SKIP_IMAGES:
    case GL_PACK_ROW_LENGTH:
    case GL_PACK_SKIP_ROWS:
    case GL_PACK_SKIP_PIXELS:
    case GL_PACK_SWAP_BYTES:
    case GL_PACK_LSB_FIRST:
    case GL_PACK_IMAGE_HEIGHT:
    case GL_PACK_SKIP_IMAGES:
        *values = 0;
        return;
    case GL_MATRIX_MODE:
        *values = GLint(layer.matrixMode);
        return;
    default:
        glGetIntegerv(name, values);
    }
}

void MirnGlGetTexLevelParameteriv(GLenum, GLint, GLenum, GLint* values) {
    *values = 1; // every proxy fits: the sizes asked for are the program's own
}

// Accepted without effect: texture coordinates come only from the vertices.
void MirnGlTexGeni(GLenum, GLenum, GLint) {}

// The environment mode is noted on its way to GL so that MirnGlPushAttrib can save it.
void MirnGlTexEnvi(GLenum target, GLenum name, GLint value) {
    if (target == GL_TEXTURE_ENV && name == GL_TEXTURE_ENV_MODE) {
        layer.textureEnvMode = value;
    }
    glTexEnvi(target, name, value);
}

// The mipmap hint is the only one WebGL 1 core accepts, so the others are dropped here.
void MirnGlHint(GLenum target, GLenum mode) {
    if (target == GL_GENERATE_MIPMAP_HINT) {
        glHint(target, mode);
    }
}

// Builds the rotation matrix about a normalised axis and multiplies it onto the current matrix.
// The angle is in degrees, as in GL.
void MirnGlRotatef(GLfloat angle, GLfloat x, GLfloat y, GLfloat z) {
    const float length = std::sqrt(x * x + y * y + z * z);
    // A zero axis has no direction and would divide by zero below, so the matrix is left as it
    // was.
    if (length == 0.0f) {
        return;
    }
    x /= length;
    y /= length;
    z /= length;
    const float radians = angle * static_cast<float>(M_PI / 180.0);
    const float s = std::sin(radians);
    const float c = std::cos(radians);
    // For 90 degrees about z, s = 1, c = 0 and k = 1, so the first column is (0, 1, 0, 0) and the
    // second (-1, 0, 0, 0): the x axis turns onto the y axis.
    const float k = 1.0f - c;
    // Column by column, as glMultMatrixf takes it.
    const GLfloat m[16] = {x * x * k + c,
                           y * x * k + z * s,
                           x * z * k - y * s,
                           0.0f,
                           x * y * k - z * s,
                           y * y * k + c,
                           y * z * k + x * s,
                           0.0f,
                           x * z * k + y * s,
                           y * z * k - x * s,
                           z * z * k + c,
                           0.0f,
                           0.0f,
                           0.0f,
                           0.0f,
                           1.0f};
    glMultMatrixf(m);
}

// Records the mode for MirnGlGetIntegerv and MirnGlPushAttrib, which read the layer's copy; a
// direct glMatrixMode call would leave that copy stale.
void MirnGlMatrixMode(GLenum mode) {
    layer.matrixMode = mode;
    glMatrixMode(mode);
}

} // extern "C"
