// The extruded outline font: 256 display lists (codes 0 to 254 drawn, 255 empty), each drawing
// one glyph 0.2 deep along -z at em height 1.0 and then advancing by its cell increment.
// Built once at start-up with the GL context current; deleted at shutdown.
#pragma once

#include <cstdint>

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
