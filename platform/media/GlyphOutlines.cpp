// The text face through FreeType: fontconfig's match for "BATAVIA" bold, DejaVu Sans Bold when
// that is missing or not an outline face. Glyphs load unscaled (font units divided by the em
// size), so the outlines are the designer's, unhinted.
#include "platform/media/GlyphOutlines.h"

#include <fontconfig/fontconfig.h>
#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_OUTLINE_H

#include <string>

namespace {

constexpr const char* REQUESTED_FACE = "BATAVIA:bold";
// Debian's fonts-dejavu-core: present wherever the program is installed.
constexpr const char* FALLBACK_FONT_FILE = "/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf";

struct FaceState {
    FT_Library library = nullptr;
    FT_Face face = nullptr;
    bool opened = false; // an open was attempted (the result is in face)
    std::string file;
};

FaceState textFace;

// The Windows ANSI code page's characters 128 to 159 (0 where it has none); the rest of 0 to 255
// is Latin-1 and maps to the same Unicode value.
constexpr uint16_t ANSI_HIGH_CODES[32] = {
    0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0,      0x017D, 0,      0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178,
};

uint32_t UnicodeOfCode(int code) {
    if (code >= 128 && code < 160) {
        return ANSI_HIGH_CODES[code - 128];
    }
    return static_cast<uint32_t>(code);
}

// Opens file as a scalable face with a Unicode map; false (nothing kept) otherwise.
bool OpenFaceFile(const std::string& file) {
    FT_Face face = nullptr;
    if (file.empty() || FT_New_Face(textFace.library, file.c_str(), 0, &face) != 0) {
        return false;
    }
    if (!FT_IS_SCALABLE(face) || FT_Select_Charmap(face, FT_ENCODING_UNICODE) != 0 ||
        face->units_per_EM == 0) {
        FT_Done_Face(face);
        return false;
    }
    textFace.face = face;
    textFace.file = file;
    return true;
}

// What fontconfig maps the request for "BATAVIA" in bold to; "" when it answers nothing.
std::string MatchRequestedFace() {
    std::string file;
    if (FcInit() == FcFalse) {
        return file;
    }
    FcPattern* pattern = FcNameParse(reinterpret_cast<const FcChar8*>(REQUESTED_FACE));
    if (pattern == nullptr) {
        FcFini();
        return file;
    }
    FcConfigSubstitute(nullptr, pattern, FcMatchPattern);
    FcDefaultSubstitute(pattern);
    FcResult result = FcResultNoMatch;
    FcPattern* match = FcFontMatch(nullptr, pattern, &result);
    if (match != nullptr) {
        FcChar8* path = nullptr;
        if (FcPatternGetString(match, FC_FILE, 0, &path) == FcResultMatch && path != nullptr) {
            file = reinterpret_cast<const char*>(path);
        }
        FcPatternDestroy(match);
    }
    FcPatternDestroy(pattern);
    // The match is all the program needs of fontconfig: its caches go again at once.
    FcFini();
    return file;
}

// The decomposition's callbacks: each appends one step, scaled to em units.
struct DecomposeState {
    GlyphOutline* outline;
    float scale; // em units per font unit
};

void AddStep(void* user, OutlineStepKind kind, const FT_Vector* a, const FT_Vector* b = nullptr,
             const FT_Vector* c = nullptr) {
    auto* state = static_cast<DecomposeState*>(user);
    OutlineStep step{kind, {0, 0, 0, 0, 0, 0}};
    const FT_Vector* points[3] = {a, b, c};
    for (int i = 0; i < 3 && points[i] != nullptr; ++i) {
        step.points[2 * i] = static_cast<float>(points[i]->x) * state->scale;
        step.points[2 * i + 1] = static_cast<float>(points[i]->y) * state->scale;
    }
    state->outline->steps.push_back(step);
}

int MoveTo(const FT_Vector* to, void* user) {
    AddStep(user, OUTLINE_MOVE_TO, to);
    return 0;
}

int LineTo(const FT_Vector* to, void* user) {
    AddStep(user, OUTLINE_LINE_TO, to);
    return 0;
}

int ConicTo(const FT_Vector* control, const FT_Vector* to, void* user) {
    AddStep(user, OUTLINE_CONIC_TO, control, to);
    return 0;
}

int CubicTo(const FT_Vector* control1, const FT_Vector* control2, const FT_Vector* to, void* user) {
    AddStep(user, OUTLINE_CUBIC_TO, control1, control2, to);
    return 0;
}

} // namespace

bool OpenTextFace() {
    if (textFace.opened) {
        return textFace.face != nullptr;
    }
    textFace.opened = true;
    if (FT_Init_FreeType(&textFace.library) != 0) {
        textFace.library = nullptr;
        return false;
    }
    // Like a font mapper the program does not care which face it got, only that it has outlines.
    if (!OpenFaceFile(MatchRequestedFace()) && !OpenFaceFile(FALLBACK_FONT_FILE)) {
        FT_Done_FreeType(textFace.library);
        textFace.library = nullptr;
        return false;
    }
    return true;
}

const char* TextFaceName() {
    return textFace.file.c_str();
}

bool ReadGlyphOutline(int code, GlyphOutline& outline) {
    outline = GlyphOutline{};
    if (code < 0 || code > 254 || !OpenTextFace()) {
        return false;
    }
    FT_UInt glyphIndex = FT_Get_Char_Index(textFace.face, UnicodeOfCode(code));
    if (glyphIndex == 0 || FT_Load_Glyph(textFace.face, glyphIndex, FT_LOAD_NO_SCALE) != 0 ||
        textFace.face->glyph->format != FT_GLYPH_FORMAT_OUTLINE) {
        return false;
    }
    // Unscaled font units divided by the em size: the em height becomes 1.0.
    float scale = 1.0f / static_cast<float>(textFace.face->units_per_EM);
    const FT_Glyph_Metrics& metrics = textFace.face->glyph->metrics;
    outline.blackBoxX = static_cast<float>(metrics.width) * scale;
    outline.blackBoxY = static_cast<float>(metrics.height) * scale;
    outline.originX = static_cast<float>(metrics.horiBearingX) * scale;
    outline.originY = static_cast<float>(metrics.horiBearingY) * scale;
    outline.advance = static_cast<float>(metrics.horiAdvance) * scale;

    FT_Outline* glyphOutline = &textFace.face->glyph->outline;
    outline.evenOdd = (glyphOutline->flags & FT_OUTLINE_EVEN_ODD_FILL) != 0;
    outline.clockwiseOuter = FT_Outline_Get_Orientation(glyphOutline) != FT_ORIENTATION_POSTSCRIPT;
    FT_Outline_Funcs funcs = {};
    funcs.move_to = MoveTo;
    funcs.line_to = LineTo;
    funcs.conic_to = ConicTo;
    funcs.cubic_to = CubicTo;
    DecomposeState state{&outline, scale};
    if (FT_Outline_Decompose(glyphOutline, &funcs, &state) != 0) {
        outline.steps.clear();
    }
    return true;
}

void CloseTextFace() {
    if (textFace.face != nullptr) {
        FT_Done_Face(textFace.face);
    }
    if (textFace.library != nullptr) {
        FT_Done_FreeType(textFace.library);
    }
    textFace = FaceState{};
}
