// Index of this file:
// [SECTION] The font record
// [SECTION] Constants
// [SECTION] Outline flattening
// [SECTION] Tessellation
// [SECTION] Display lists

#include "render/OutlineFont.h"

#include "render/GlState.h"

#include "platform/media/GlyphOutlines.h"

#include <GL/gl.h>
#include <GL/glu.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <deque>
#include <string>

// [SECTION] The font record

OutlineFont outlineFont;

namespace {

// [SECTION] Constants

constexpr int FONT_CODES = 256;
constexpr int GLYPH_CODES = 255;        // codes 0 to 254 get glyphs; 255 stays empty
constexpr float EXTRUSION_DEPTH = 0.2f; // the back face lies this far behind along -z
// Largest distance, in em units, between a curve and the segments that replace it: a sixth of a
// pixel at the largest size the scenes draw (75 pixels per em), so round letters stay round.
constexpr float FLATNESS = 0.002f;
constexpr int MIN_CURVE_SEGMENTS = 2;
constexpr int MAX_CURVE_SEGMENTS = 64;

// [SECTION] Outline flattening

struct FlattenState {
    std::vector<std::vector<float>>* contours;
    float lastX, lastY;
};

void AddPoint(FlattenState& state, float x, float y) {
    std::vector<float>& contour = state.contours->back();
    size_t n = contour.size();
    if (n >= 2 && contour[n - 2] == x && contour[n - 1] == y) {
        return; // repeated points would give zero-length side walls
    }
    contour.push_back(x);
    contour.push_back(y);
    state.lastX = x;
    state.lastY = y;
}

// Segments for a curve whose control polygon bends by bend (the length of the second
// difference of its points): the distance to the chord falls with the square of the count.
int CurveSegments(float bend) {
    int segments = static_cast<int>(std::ceil(std::sqrt(bend / FLATNESS)));
    if (segments < MIN_CURVE_SEGMENTS) {
        return MIN_CURVE_SEGMENTS;
    }
    return segments > MAX_CURVE_SEGMENTS ? MAX_CURVE_SEGMENTS : segments;
}

void ConicTo(FlattenState& state, const float* points) {
    float x0 = state.lastX, y0 = state.lastY;
    float cx = points[0], cy = points[1];
    float x1 = points[2], y1 = points[3];
    // A quadratic strays at most |p0 - 2c + p1| / 4 from its chord.
    int segments = CurveSegments(std::hypot(x0 - 2 * cx + x1, y0 - 2 * cy + y1) / 4.0f);
    for (int i = 1; i <= segments; ++i) {
        float t = static_cast<float>(i) / static_cast<float>(segments);
        float a = (1 - t) * (1 - t), b = 2 * t * (1 - t), c = t * t;
        AddPoint(state, a * x0 + b * cx + c * x1, a * y0 + b * cy + c * y1);
    }
}

void CubicTo(FlattenState& state, const float* points) {
    float x0 = state.lastX, y0 = state.lastY;
    float ax = points[0], ay = points[1];
    float bx = points[2], by = points[3];
    float x1 = points[4], y1 = points[5];
    // A cubic strays at most 3/4 of its larger second difference from its chord.
    float bend = std::max(std::hypot(x0 - 2 * ax + bx, y0 - 2 * ay + by),
                          std::hypot(ax - 2 * bx + x1, ay - 2 * by + y1));
    int segments = CurveSegments(0.75f * bend);
    for (int i = 1; i <= segments; ++i) {
        float t = static_cast<float>(i) / static_cast<float>(segments);
        float u = 1 - t;
        float k0 = u * u * u, k1 = 3 * u * u * t, k2 = 3 * u * t * t, k3 = t * t * t;
        AddPoint(state, k0 * x0 + k1 * ax + k2 * bx + k3 * x1,
                 k0 * y0 + k1 * ay + k2 * by + k3 * y1);
    }
}

// Turns the outline's steps into closed contours of points; curves become line segments.
void FlattenSteps(const std::vector<OutlineStep>& steps,
                  std::vector<std::vector<float>>& contours) {
    FlattenState state{&contours, 0.0f, 0.0f};
    for (const OutlineStep& step : steps) {
        if (step.kind == OUTLINE_MOVE_TO) {
            contours.emplace_back();
            AddPoint(state, step.points[0], step.points[1]);
        } else if (contours.empty()) {
            continue; // a step before any move has no contour to belong to
        } else if (step.kind == OUTLINE_LINE_TO) {
            AddPoint(state, step.points[0], step.points[1]);
        } else if (step.kind == OUTLINE_CONIC_TO) {
            ConicTo(state, step.points);
        } else if (step.kind == OUTLINE_CUBIC_TO) {
            CubicTo(state, step.points);
        }
    }
}

// Drops a closing point that repeats the first and contours that enclose nothing.
void TidyContours(std::vector<std::vector<float>>& contours) {
    std::vector<std::vector<float>> kept;
    for (std::vector<float>& contour : contours) {
        size_t n = contour.size();
        if (n >= 4 && contour[0] == contour[n - 2] && contour[1] == contour[n - 1]) {
            contour.resize(n - 2);
        }
        if (contour.size() >= 6) {
            kept.push_back(std::move(contour));
        }
    }
    contours = std::move(kept);
}

// [SECTION] Tessellation

struct TessellationState {
    std::deque<std::array<GLdouble, 3>> vertices; // stable addresses for the tessellator
    std::vector<float>* triangles;
    bool failed = false;
};

void TessBegin(GLenum, void*) {}
void TessEnd(void*) {}
void TessEdgeFlag(GLboolean, void*) {} // its presence makes GLU emit plain triangles only

void TessVertex(void* vertexData, void* user) {
    const GLdouble* vertex = static_cast<const GLdouble*>(vertexData);
    auto* state = static_cast<TessellationState*>(user);
    state->triangles->push_back(static_cast<float>(vertex[0]));
    state->triangles->push_back(static_cast<float>(vertex[1]));
}

void TessCombine(GLdouble coords[3], void* /*neighbours*/[4], GLfloat /*weights*/[4],
                 void** outData, void* user) {
    auto* state = static_cast<TessellationState*>(user);
    state->vertices.push_back({coords[0], coords[1], coords[2]});
    *outData = state->vertices.back().data();
}

void TessError(GLenum, void* user) {
    static_cast<TessellationState*>(user)->failed = true;
}

// GLU takes every callback as a void function pointer; the casts are undone by GLU itself.
#ifdef _WIN32
using GluCallback = void(CALLBACK*)(); // as the Windows GLU header spells its parameter
#else
using GluCallback = _GLUfuncptr;
#endif
template <typename Function> GluCallback AsGluCallback(Function function) {
    return reinterpret_cast<GluCallback>(function);
}

// [SECTION] Display lists

// Front face at z = 0 facing +z, back face at -EXTRUSION_DEPTH facing -z (reversed winding).
void EmitFaces(const std::vector<float>& triangles) {
    glBegin(GL_TRIANGLES);
    glNormal3f(0.0f, 0.0f, 1.0f);
    for (size_t i = 0; i + 1 < triangles.size(); i += 2) {
        glVertex3f(triangles[i], triangles[i + 1], 0.0f);
    }
    glNormal3f(0.0f, 0.0f, -1.0f);
    for (size_t i = triangles.size(); i >= 6; i -= 6) {
        for (size_t corner = 0; corner < 3; ++corner) {
            size_t at = i - 2 - 2 * corner;
            glVertex3f(triangles[at], triangles[at + 1], -EXTRUSION_DEPTH);
        }
    }
    glEnd();
}

// One quad per contour edge, its normal pointing out of the letter's material, wound
// counter-clockwise seen from outside.
void EmitSideWalls(const FlatGlyph& glyph) {
    glBegin(GL_QUADS);
    for (const std::vector<float>& contour : glyph.contours) {
        size_t points = contour.size() / 2;
        for (size_t i = 0; i < points; ++i) {
            size_t j = (i + 1) % points;
            float x0 = contour[2 * i], y0 = contour[2 * i + 1];
            float x1 = contour[2 * j], y1 = contour[2 * j + 1];
            float dx = x1 - x0, dy = y1 - y0;
            float length = std::hypot(dx, dy);
            if (length <= 0.0f) {
                continue;
            }
            // With clockwise outer contours (holes counter-clockwise) the material lies to the
            // right of the direction of travel, so (-dy, dx) points out of it.
            float nx = -dy / length, ny = dx / length;
            if (!glyph.clockwiseOuter) {
                std::swap(x0, x1);
                std::swap(y0, y1);
                nx = -nx;
                ny = -ny;
            }
            glNormal3f(nx, ny, 0.0f);
            glVertex3f(x0, y0, 0.0f);
            glVertex3f(x1, y1, 0.0f);
            glVertex3f(x1, y1, -EXTRUSION_DEPTH);
            glVertex3f(x0, y0, -EXTRUSION_DEPTH);
        }
    }
    glEnd();
}

float LineWidth(const unsigned char* text, size_t length) {
    float width = 0.0f;
    for (size_t i = 0; i < length; ++i) {
        width += outlineFont.glyphMetrics[text[i]].cellIncX;
    }
    return width;
}

} // namespace

const char* OutlineFontFile() {
    OpenTextFace();
    return TextFaceName();
}

bool FlattenGlyph(int code, FlatGlyph& glyph) {
    glyph.contours.clear();
    glyph.metrics = GlyphMetrics{};
    glyph.evenOdd = false;
    glyph.clockwiseOuter = true;
    GlyphOutline outline;
    if (code < 0 || code >= GLYPH_CODES || !ReadGlyphOutline(code, outline)) {
        return false;
    }
    glyph.metrics.blackBoxX = outline.blackBoxX;
    glyph.metrics.blackBoxY = outline.blackBoxY;
    glyph.metrics.originX = outline.originX;
    glyph.metrics.originY = outline.originY;
    glyph.metrics.cellIncX = outline.advance;
    glyph.metrics.cellIncY = 0.0f;
    glyph.evenOdd = outline.evenOdd;
    glyph.clockwiseOuter = outline.clockwiseOuter;
    FlattenSteps(outline.steps, glyph.contours);
    TidyContours(glyph.contours);
    return true;
}

std::vector<float> TessellateContours(const std::vector<std::vector<float>>& contours,
                                      bool evenOdd) {
    std::vector<float> triangles;
    GLUtesselator* tess = gluNewTess();
    if (tess == nullptr) {
        return triangles;
    }
    TessellationState state;
    state.triangles = &triangles;
    gluTessCallback(tess, GLU_TESS_BEGIN_DATA, AsGluCallback(TessBegin));
    gluTessCallback(tess, GLU_TESS_VERTEX_DATA, AsGluCallback(TessVertex));
    gluTessCallback(tess, GLU_TESS_END_DATA, AsGluCallback(TessEnd));
    gluTessCallback(tess, GLU_TESS_EDGE_FLAG_DATA, AsGluCallback(TessEdgeFlag));
    gluTessCallback(tess, GLU_TESS_COMBINE_DATA, AsGluCallback(TessCombine));
    gluTessCallback(tess, GLU_TESS_ERROR_DATA, AsGluCallback(TessError));
    gluTessProperty(tess, GLU_TESS_WINDING_RULE,
                    evenOdd ? GLU_TESS_WINDING_ODD : GLU_TESS_WINDING_NONZERO);
    // With the normal given, every output triangle is counter-clockwise seen from +z.
    gluTessNormal(tess, 0.0, 0.0, 1.0);
    for (const std::vector<float>& contour : contours) {
        for (size_t i = 0; i + 1 < contour.size(); i += 2) {
            state.vertices.push_back({contour[i], contour[i + 1], 0.0});
        }
    }
    size_t next = 0;
    gluTessBeginPolygon(tess, &state);
    for (const std::vector<float>& contour : contours) {
        gluTessBeginContour(tess);
        for (size_t i = 0; i + 1 < contour.size(); i += 2) {
            GLdouble* vertex = state.vertices[next++].data();
            gluTessVertex(tess, vertex, vertex);
        }
        gluTessEndContour(tess);
    }
    gluTessEndPolygon(tess);
    gluDeleteTess(tess);
    if (state.failed || triangles.size() % 6 != 0) {
        triangles.clear();
    }
    return triangles;
}

void CreateOutlineFont() {
    glDisable(GL_TEXTURE_2D);
    outlineFont = OutlineFont{};
    outlineFont.fontListBase = glGenLists(FONT_CODES);
    if (outlineFont.fontListBase != 0) {
        FlatGlyph glyph;
        for (int code = 0; code < FONT_CODES; ++code) {
            bool drawn = FlattenGlyph(code, glyph);
            glNewList(outlineFont.fontListBase + code, GL_COMPILE);
            if (drawn) {
                outlineFont.glyphMetrics[code] = glyph.metrics;
                std::vector<float> triangles = TessellateContours(glyph.contours, glyph.evenOdd);
                EmitFaces(triangles);
                EmitSideWalls(glyph);
                glTranslatef(glyph.metrics.cellIncX, glyph.metrics.cellIncY, 0.0f);
            }
            glEndList();
        }
    }
    CloseTextFace(); // the lists hold everything the text needs
    glEnable(GL_TEXTURE_2D);
}

void DeleteOutlineFont() {
    if (outlineFont.fontListBase != 0) {
        glDeleteLists(outlineFont.fontListBase, FONT_CODES);
    }
    outlineFont = OutlineFont{};
    CloseTextFace();
}

void DrawCenteredText(const char* format, ...) {
    if (format == nullptr) {
        return;
    }
    char text[256];
    va_list arguments;
    va_start(arguments, format);
    int written = std::vsnprintf(text, sizeof text, format, arguments);
    va_end(arguments);
    if (written < 0) {
        return;
    }
    size_t length = std::strlen(text); // at most 255: longer texts are cut, never overrun
    const auto* codes = reinterpret_cast<const unsigned char*>(text);
    glTranslatef(-LineWidth(codes, length) / 2.0f, 0.0f, 0.0f);
    glPushAttrib(GL_LIST_BIT);
    glListBase(outlineFont.fontListBase);
    glCallLists(static_cast<GLsizei>(length), GL_UNSIGNED_BYTE, codes);
    glPopAttrib();
}

float TextWidth(const char* text) {
    return LineWidth(reinterpret_cast<const unsigned char*>(text), std::strlen(text));
}

bool ComputeTimedTextLook(float start, float end, float time, float& level, float& progress) {
    // A line with no duration would divide by zero; it is never visible.
    if (time < start || time > end || !(end > start)) {
        return false;
    }
    float third = (end - start) / 3.0f;
    level = 1.0f;
    if (time <= start + third) {
        level = (time - start) / third;
    }
    if (time >= end - third) {
        level = 1.0f - (time - (end - third)) / third;
    }
    level = level / 2.0f;
    progress = (time - start) / (end - start);
    return true;
}

float TimedTextShift(float pos, float width, float spread, float progress) {
    return pos * (spread - 0.5f - progress * spread) - width / 2.0f;
}

void DrawTimedText(const char* text, float x, float y, float z, float start, float end, float time,
                   float spread) {
    float level = 0.0f;
    float progress = 0.0f;
    if (text == nullptr || !ComputeTimedTextLook(start, end, time, level, progress)) {
        return;
    }
    glDisable(GL_TEXTURE_2D);
    EnableAdditiveBlend();
    glLoadIdentity();
    glColor3f(level, level, level);
    glTranslatef(x, y, z);
    size_t length = std::strlen(text);
    const auto* codes = reinterpret_cast<const unsigned char*>(text);
    float width = LineWidth(codes, length);
    float pos = -width / 2.0f;
    // One list call per letter, so each can be placed on its own; the lists' own advances stay
    // in the matrix, and the shift around each call moves the letter to pos * f.
    for (size_t i = 0; i < length; ++i) {
        float shift = TimedTextShift(pos, width, spread, progress);
        glTranslatef(shift, 0.0f, 0.0f);
        glPushAttrib(GL_LIST_BIT);
        glListBase(outlineFont.fontListBase);
        glCallLists(1, GL_UNSIGNED_BYTE, codes + i);
        glPopAttrib();
        glTranslatef(-shift, 0.0f, 0.0f);
        pos += outlineFont.glyphMetrics[codes[i]].cellIncX;
    }
    glEnable(GL_TEXTURE_2D);
    DisableBlend();
}

void DrawTimedLines(const TimedTextLine* lines, int count, float time) {
    for (int i = 0; i < count; ++i) {
        const TimedTextLine& line = lines[i];
        DrawTimedText(line.text, line.x, line.y, line.z, line.start, line.end, time, line.spread);
    }
}
