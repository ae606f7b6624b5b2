// The extruded outline font: 256 display lists (codes 0 to 254 drawn, 255 empty), each drawing
// one glyph 0.2 deep along -z at em height 1.0 and then advancing by its cell increment.
// Built once at start-up with the GL context current; deleted at shutdown.
#pragma once

#include <cstdint>
#include <vector>

struct GlyphMetrics {
    float blackBoxX, blackBoxY;
    float originX, originY;
    float cellIncX, cellIncY;
};

struct OutlineFont {
    uint32_t fontListBase;
    GlyphMetrics glyphMetrics[256];
};

extern OutlineFont outlineFont;

/// Builds the glyph lists and metrics. On failure the lists stay empty and metrics zero.
void CreateOutlineFont();
/// Deletes the 256 lists.
void DeleteOutlineFont();
/// printf-style text (at most 255 characters) centred on the current origin.
void DrawCenteredText(const char* format, ...) __attribute__((format(printf, 1, 2)));
/// A line visible from start to end that fades in and out and whose letters drift together.
void DrawTimedText(const char* text, float x, float y, float z, float start, float end, float time,
                   float spread);

// The pieces of the above without GL (the tests pin them).

/// DrawTimedText's look at time: false (nothing drawn) outside [start, end] or when end <= start;
/// else level (0 .. 0.5, the grey of the letters) and progress (0 at start .. 1 at end).
bool ComputeTimedTextLook(float start, float end, float time, float& level, float& progress);
/// The x shift DrawTimedText applies before the character whose natural origin is pos (-W / 2
/// plus the cell increments before it) in a line of width W; with the glyph advances the
/// character lands at pos * (0.5 + spread * (1 - progress)).
float TimedTextShift(float pos, float width, float spread, float progress);

/// The font file CreateOutlineFont reads: fontconfig's match for "BATAVIA" bold, or DejaVu Sans
/// Bold when that is missing or not an outline font. "" when neither can be opened.
const char* OutlineFontFile();
/// One glyph flattened: closed contours of (x, y) pairs in em units (the first point not
/// repeated at the end), its metrics, and whether the region is filled by the even-odd rule
/// (else non-zero). False, with no contours and zero metrics, for code 255, a code the face
/// has no glyph for, or when no font can be opened.
struct FlatGlyph {
    std::vector<std::vector<float>> contours;
    GlyphMetrics metrics;
    bool evenOdd;
    bool clockwiseOuter; // outer contours run clockwise (TrueType), holes the other way
};
bool FlattenGlyph(int code, FlatGlyph& glyph);
/// Triangles covering the region the contours enclose: (x, y) pairs, three per triangle, each
/// counter-clockwise seen from +z. Empty when the contours enclose nothing.
std::vector<float> TessellateContours(const std::vector<std::vector<float>>& contours,
                                      bool evenOdd);
