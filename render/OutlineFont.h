// The extruded outline font: 256 display lists (codes 0 to 254 drawn, 255 empty), each drawing
// one glyph 0.2 deep along -z at em height 1.0 and then advancing by its cell increment. The
// glyphs are the outlines of the system's "BATAVIA" bold face or its stand-in
// (platform/media/GlyphOutlines), flattened here and triangulated with the GLU tessellator, so they
// have the same geometry on every system. Owns the lists. Built once at start-up with the GL
// context current; deleted at shutdown. Never changes the matrix mode or the projection.
#pragma once

#include <cstdint>
#include <vector>

/// Per-code metrics in em units; the text layout uses cellIncX only.
struct GlyphMetrics {
    float blackBoxX, blackBoxY; // size of the ink's bounding box
    float originX, originY;     // its upper-left corner relative to the glyph origin
    float cellIncX, cellIncY;   // the advance each glyph list applies (cellIncY is 0)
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
/// The width of text in em units as DrawCenteredText lays it out (the glyphs' advances).
float TextWidth(const char* text);
/// A line visible from start to end that fades in and out and whose letters drift together.
void DrawTimedText(const char* text, float x, float y, float z, float start, float end, float time,
                   float spread);
/// One line of a scene's text table: the DrawTimedText arguments but the clock.
struct TimedTextLine {
    const char* text;
    float x, y, z;    // where the line is centred
    float start, end; // seconds of the scene's own clock it shows between
    float spread;     // how far apart its letters start
};
/// DrawTimedText for each of the count lines, in order, at the scene time time.
void DrawTimedLines(const TimedTextLine* lines, int count, float time);

// The pieces of the above without GL (the tests pin them).

/// DrawTimedText's look at time: false (nothing drawn) outside [start, end] or when end <= start;
/// else level (0 .. 0.5, the grey of the letters) and progress (0 at start .. 1 at end).
bool ComputeTimedTextLook(float start, float end, float time, float& level, float& progress);
/// The x shift DrawTimedText applies before the character whose natural origin is pos (-W / 2
/// plus the cell increments before it) in a line of width W; with the glyph advances the
/// character lands at pos * (0.5 + spread * (1 - progress)).
float TimedTextShift(float pos, float width, float spread, float progress);

/// The face CreateOutlineFont reads (platform/media/GlyphOutlines: its file, or its name where the
/// system gives no file). "" when no face can be opened.
const char* OutlineFontFile();
/// One glyph with its curves flattened into line segments.
struct FlatGlyph {
    std::vector<std::vector<float>> contours; // closed, (x, y) pairs in em units, first point
                                              // not repeated at the end
    GlyphMetrics metrics;
    bool evenOdd;        // the region is filled by the even-odd rule, else non-zero
    bool clockwiseOuter; // outer contours run clockwise (TrueType), holes the other way
};
/// Flattens the glyph of code (ANSI code page). False, with no contours and zero metrics, for
/// code 255, a code the face has no glyph for, or when no font can be opened.
bool FlattenGlyph(int code, FlatGlyph& glyph);
/// Triangles covering the region the contours enclose: (x, y) pairs, three per triangle, each
/// counter-clockwise seen from +z. Empty when the contours enclose nothing.
std::vector<float> TessellateContours(const std::vector<std::vector<float>>& contours,
                                      bool evenOdd);
