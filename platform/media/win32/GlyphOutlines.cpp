// The text face through GDI: CreateFontA for "BATAVIA" in bold, as the program has always asked
// for it, read with GetGlyphOutlineA (GGO_NATIVE, unhinted) at the face's own em size so that
// the outline points are the designer's. When the font mapper answers another face, Arial Bold
// and then Tahoma Bold are asked for by name, and last of all whatever TrueType face the mapper
// gave is taken. (wglUseFontOutlinesA is not used: not every implementation extrudes.)
#include "platform/media/GlyphOutlines.h"

#include <windows.h>

#include <cstring>
#include <string>

namespace {

constexpr const char* REQUESTED_FACE = "BATAVIA";
constexpr const char* FALLBACK_FACES[] = {"Arial", "Tahoma"};
constexpr int REQUEST_HEIGHT = -12; // a character height of 12 logical units
constexpr WORD MISSING_GLYPH = 0xFFFF;

struct FaceState {
    HDC deviceContext = nullptr;
    HFONT font = nullptr; // at the em size, selected into deviceContext
    HGDIOBJ previous = nullptr;
    float emSize = 0.0f; // font units per em
    bool opened = false; // an open was attempted (the result is in font)
    std::string name;
};

FaceState textFace;

HFONT MakeFont(int height, const char* face) {
    return CreateFontA(height, 0, 0, 0, FW_BOLD, FALSE, FALSE, FALSE, ANSI_CHARSET, OUT_TT_PRECIS,
                       CLIP_DEFAULT_PRECIS, ANTIALIASED_QUALITY, DEFAULT_PITCH | FF_DONTCARE, face);
}

// Selects a font for face into the memory device context and answers the name of the face the
// mapper really chose and its em size; false (nothing kept) for a face without outlines.
bool TryFace(const char* face, bool exactName) {
    HFONT probe = MakeFont(REQUEST_HEIGHT, face);
    if (probe == nullptr) {
        return false;
    }
    HGDIOBJ before = SelectObject(textFace.deviceContext, probe);
    char chosen[LF_FACESIZE] = "";
    GetTextFaceA(textFace.deviceContext, sizeof chosen, chosen);
    OUTLINETEXTMETRICA metrics = {};
    metrics.otmSize = sizeof metrics;
    UINT outlined = GetOutlineTextMetricsA(textFace.deviceContext, sizeof metrics, &metrics);
    SelectObject(textFace.deviceContext, before);
    DeleteObject(probe);
    if (outlined == 0 || metrics.otmEMSquare == 0 || (exactName && _stricmp(chosen, face) != 0)) {
        return false;
    }
    // The same face again at its em size: the outline points are then in font units.
    textFace.font = MakeFont(-static_cast<int>(metrics.otmEMSquare), chosen);
    if (textFace.font == nullptr) {
        return false;
    }
    textFace.previous = SelectObject(textFace.deviceContext, textFace.font);
    textFace.emSize = static_cast<float>(metrics.otmEMSquare);
    textFace.name = chosen;
    return true;
}

float FixedToFloat(const FIXED& value) {
    return static_cast<float>(value.value) + static_cast<float>(value.fract) / 65536.0f;
}

void AddStep(GlyphOutline& outline, OutlineStepKind kind, const POINTFX* points, int count) {
    OutlineStep step{kind, {0, 0, 0, 0, 0, 0}};
    for (int i = 0; i < count; ++i) {
        step.points[2 * i] = FixedToFloat(points[i].x) / textFace.emSize;
        step.points[2 * i + 1] = FixedToFloat(points[i].y) / textFace.emSize;
    }
    outline.steps.push_back(step);
}

POINTFX Midpoint(const POINTFX& a, const POINTFX& b) {
    // Exact in 16.16: the sum of two 32-bit fixed values fits in 64 bits.
    auto asLong = [](const FIXED& f) {
        return (static_cast<int64_t>(f.value) << 16) + static_cast<int64_t>(f.fract);
    };
    auto toFixed = [](int64_t v) {
        FIXED f;
        f.value = static_cast<short>(v >> 16);
        f.fract = static_cast<WORD>(v & 0xFFFF);
        return f;
    };
    POINTFX middle;
    middle.x = toFixed((asLong(a.x) + asLong(b.x)) / 2);
    middle.y = toFixed((asLong(a.y) + asLong(b.y)) / 2);
    return middle;
}

// Walks the TTPOLYGONHEADER records of a GGO_NATIVE buffer into steps. A quadratic B-spline of
// n points has an on-curve point implied halfway between each two off-curve points, and its last
// point on the curve. False for a record that runs past the buffer.
bool DecodeNativeOutline(const unsigned char* buffer, DWORD size, GlyphOutline& outline) {
    DWORD at = 0;
    while (at + sizeof(TTPOLYGONHEADER) <= size) {
        TTPOLYGONHEADER header;
        std::memcpy(&header, buffer + at, sizeof header);
        if (header.dwType != TT_POLYGON_TYPE || header.cb < sizeof header ||
            header.cb > size - at) {
            return false;
        }
        AddStep(outline, OUTLINE_MOVE_TO, &header.pfxStart, 1);
        POINTFX current = header.pfxStart;
        DWORD curveAt = at + sizeof header;
        DWORD end = at + header.cb;
        while (curveAt + offsetof(TTPOLYCURVE, apfx) <= end) {
            WORD type = 0;
            WORD count = 0;
            std::memcpy(&type, buffer + curveAt + offsetof(TTPOLYCURVE, wType), sizeof type);
            std::memcpy(&count, buffer + curveAt + offsetof(TTPOLYCURVE, cpfx), sizeof count);
            DWORD pointsAt = curveAt + offsetof(TTPOLYCURVE, apfx);
            if (count == 0 || pointsAt + count * sizeof(POINTFX) > end) {
                return false;
            }
            std::vector<POINTFX> points(count);
            std::memcpy(points.data(), buffer + pointsAt, count * sizeof(POINTFX));
            if (type == TT_PRIM_LINE) {
                for (const POINTFX& point : points) {
                    AddStep(outline, OUTLINE_LINE_TO, &point, 1);
                }
            } else if (type == TT_PRIM_QSPLINE) {
                for (size_t i = 0; i + 1 < points.size(); ++i) {
                    POINTFX pair[2] = {points[i], i + 2 == points.size()
                                                      ? points[i + 1]
                                                      : Midpoint(points[i], points[i + 1])};
                    AddStep(outline, OUTLINE_CONIC_TO, pair, 2);
                }
            } else if (type == TT_PRIM_CSPLINE) {
                for (size_t i = 0; i + 2 < points.size(); i += 3) {
                    AddStep(outline, OUTLINE_CUBIC_TO, &points[i], 3);
                }
            } else {
                return false;
            }
            current = points.back();
            curveAt = pointsAt + count * sizeof(POINTFX);
        }
        // The contour is closed back to its first point.
        if (current.x.value != header.pfxStart.x.value ||
            current.x.fract != header.pfxStart.x.fract ||
            current.y.value != header.pfxStart.y.value ||
            current.y.fract != header.pfxStart.y.fract) {
            AddStep(outline, OUTLINE_LINE_TO, &header.pfxStart, 1);
        }
        at = end;
    }
    return true;
}

// Which way the outer contours run: the sign of the area all contours' points enclose (holes
// run the other way and take less away than the outer contours add).
bool OuterContoursClockwise(const GlyphOutline& outline) {
    double twiceArea = 0.0;
    float firstX = 0, firstY = 0, lastX = 0, lastY = 0;
    auto edge = [&twiceArea](float x0, float y0, float x1, float y1) {
        twiceArea += static_cast<double>(x0) * y1 - static_cast<double>(x1) * y0;
    };
    for (const OutlineStep& step : outline.steps) {
        int points = step.kind == OUTLINE_CUBIC_TO ? 3 : step.kind == OUTLINE_CONIC_TO ? 2 : 1;
        if (step.kind == OUTLINE_MOVE_TO) {
            edge(lastX, lastY, firstX, firstY); // closes the contour before (nothing at first)
            firstX = lastX = step.points[0];
            firstY = lastY = step.points[1];
            continue;
        }
        for (int i = 0; i < points; ++i) {
            edge(lastX, lastY, step.points[2 * i], step.points[2 * i + 1]);
            lastX = step.points[2 * i];
            lastY = step.points[2 * i + 1];
        }
    }
    edge(lastX, lastY, firstX, firstY);
    return twiceArea <= 0.0;
}

} // namespace

bool OpenTextFace() {
    if (textFace.opened) {
        return textFace.font != nullptr;
    }
    textFace.opened = true;
    textFace.deviceContext = CreateCompatibleDC(nullptr);
    if (textFace.deviceContext == nullptr) {
        return false;
    }
    bool found = TryFace(REQUESTED_FACE, true);
    for (const char* face : FALLBACK_FACES) {
        found = found || TryFace(face, true);
    }
    found = found || TryFace(REQUESTED_FACE, false); // the mapper's own choice, if outlined
    if (!found) {
        DeleteDC(textFace.deviceContext);
        textFace.deviceContext = nullptr;
    }
    return found;
}

const char* TextFaceName() {
    return textFace.name.c_str();
}

bool ReadGlyphOutline(int code, GlyphOutline& outline) {
    outline = GlyphOutline{};
    if (code < 0 || code > 254 || !OpenTextFace()) {
        return false;
    }
    char character = static_cast<char>(code);
    WORD glyphIndex = MISSING_GLYPH;
    if (GetGlyphIndicesA(textFace.deviceContext, &character, 1, &glyphIndex,
                         GGI_MARK_NONEXISTING_GLYPHS) == GDI_ERROR ||
        glyphIndex == MISSING_GLYPH) {
        return false;
    }
    const MAT2 identity = {{0, 1}, {0, 0}, {0, 0}, {0, 1}};
    GLYPHMETRICS metrics = {};
    if (GetGlyphOutlineA(textFace.deviceContext, static_cast<UINT>(code),
                         GGO_METRICS | GGO_UNHINTED, &metrics, 0, nullptr,
                         &identity) == GDI_ERROR) {
        return false;
    }
    // A glyph without ink (the space) may report no cell increment; its advance width does.
    INT width = 0;
    if (metrics.gmCellIncX == 0 && GetCharWidth32A(textFace.deviceContext, static_cast<UINT>(code),
                                                   static_cast<UINT>(code), &width) != FALSE) {
        metrics.gmCellIncX = static_cast<short>(width);
    }
    const UINT format = GGO_NATIVE | GGO_UNHINTED;
    GLYPHMETRICS outlineMetrics = {};
    DWORD size = GetGlyphOutlineA(textFace.deviceContext, static_cast<UINT>(code), format,
                                  &outlineMetrics, 0, nullptr, &identity);
    if (size == GDI_ERROR) {
        size = 0; // no outline to read: the metrics alone
    }
    std::vector<unsigned char> buffer(size);
    if (size > 0 &&
        (GetGlyphOutlineA(textFace.deviceContext, static_cast<UINT>(code), format, &outlineMetrics,
                          size, buffer.data(), &identity) == GDI_ERROR ||
         !DecodeNativeOutline(buffer.data(), size, outline))) {
        outline.steps.clear();
    }
    float scale = 1.0f / textFace.emSize;
    // A glyph without ink (the space) still reports a one-unit black box: it has no size.
    bool ink = !outline.steps.empty();
    outline.blackBoxX = ink ? static_cast<float>(metrics.gmBlackBoxX) * scale : 0.0f;
    outline.blackBoxY = ink ? static_cast<float>(metrics.gmBlackBoxY) * scale : 0.0f;
    outline.originX = static_cast<float>(metrics.gmptGlyphOrigin.x) * scale;
    outline.originY = static_cast<float>(metrics.gmptGlyphOrigin.y) * scale;
    outline.advance = static_cast<float>(metrics.gmCellIncX) * scale;
    outline.evenOdd = false; // TrueType fills by the non-zero rule
    outline.clockwiseOuter = OuterContoursClockwise(outline);
    return true;
}

void CloseTextFace() {
    if (textFace.deviceContext != nullptr) {
        if (textFace.previous != nullptr) {
            SelectObject(textFace.deviceContext, textFace.previous);
        }
        DeleteDC(textFace.deviceContext);
    }
    if (textFace.font != nullptr) {
        DeleteObject(textFace.font);
    }
    textFace = FaceState{};
}
