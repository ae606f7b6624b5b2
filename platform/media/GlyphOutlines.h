// The outlines of the program's text face, as the system's font service gives them: the face
// asked for is "BATAVIA" in bold, and a bold outline face of the system stands in when it is
// missing (FreeType with fontconfig's match, else DejaVu Sans Bold; on Windows GDI's
// GetGlyphOutlineA, else Arial Bold, else Tahoma Bold). Outlines come as move, line and curve
// steps in em units (the em height is 1.0), unhinted. Owns the open face; never prints.
#pragma once

#include <cstdint>
#include <vector>

/// The kinds of step an outline is made of.
enum OutlineStepKind : int32_t {
    OUTLINE_MOVE_TO = 0,  // starts a contour at points[0..1]
    OUTLINE_LINE_TO = 1,  // a straight edge to points[0..1]
    OUTLINE_CONIC_TO = 2, // a quadratic curve: control points[0..1], end points[2..3]
    OUTLINE_CUBIC_TO = 3, // a cubic curve: controls points[0..3], end points[4..5]
};

struct OutlineStep {
    OutlineStepKind kind;
    float points[6]; // (x, y) pairs in em units, as many as the kind uses
};

/// One glyph's outline and metrics, in em units.
struct GlyphOutline {
    std::vector<OutlineStep> steps; // each contour opens with a move and may end anywhere: it is
                                    // closed back to its first point
    float blackBoxX = 0, blackBoxY = 0; // size of the ink's bounding box
    float originX = 0, originY = 0;     // its upper-left corner relative to the glyph origin
    float advance = 0;                  // the horizontal advance to the next glyph
    bool evenOdd = false;               // filled by the even-odd rule, else non-zero
    bool clockwiseOuter = true;         // outer contours run clockwise, holes the other way
};

/// Opens the face (once; later calls answer the first result). False when no face opens.
bool OpenTextFace();
/// What was opened: the font file, or the face's name where the system gives no file. "" when
/// none.
const char* TextFaceName();
/// The outline of the character code in the Windows ANSI code page (0 to 254). False, with the
/// outline left empty, when no face is open or the face has no glyph for it.
bool ReadGlyphOutline(int code, GlyphOutline& outline);
/// Closes the face; OpenTextFace opens it again.
void CloseTextFace();
