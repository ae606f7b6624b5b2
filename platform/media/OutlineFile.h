// The text face's outlines as a file: every glyph of codes 0 to 254 that the face has, as
// platform/media/GlyphOutlines reads them, with the face's name. Made on a system with a font
// service (tools/outlinebake) for one without (the web build reads it from its preloaded
// files). Little-endian; owns nothing, never prints.
#pragma once

#include "platform/media/GlyphOutlines.h"

#include <cstdint>
#include <string>
#include <vector>

/// The codes an outline file holds: 0 to OUTLINE_FILE_CODES - 1.
constexpr int OUTLINE_FILE_CODES = 255;

/// One file's contents: each code's outline and whether the face has it.
struct OutlineSet {
    std::string faceName;
    bool present[OUTLINE_FILE_CODES] = {};
    GlyphOutline glyphs[OUTLINE_FILE_CODES];
};

/// The bytes of the file for set.
std::vector<uint8_t> EncodeOutlineFile(const OutlineSet& set);
/// Reads the bytes of a file into set; false (set then unusable) when they are not one whole.
bool DecodeOutlineFile(const std::vector<uint8_t>& bytes, OutlineSet& set);
