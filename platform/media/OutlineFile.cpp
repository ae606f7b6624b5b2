// The outline file: "MIRNOUT1", the face name's length (u32) and bytes, then for each code a
// presence byte and, when present, the metrics (5 floats), the two rule bytes, the step count
// (u32) and the steps (a kind byte and 6 floats each).
#include "platform/media/OutlineFile.h"

#include <cstring>

namespace {

constexpr char MAGIC[8] = {'M', 'I', 'R', 'N', 'O', 'U', 'T', '1'};
// Upper limit on one glyph's step count, 1,048,576; a larger count in a file makes the decode
// fail.
constexpr uint32_t MOST_STEPS = 1u << 20;

// Shifts the low byte out first, so the file's byte order doesn't depend on the machine:
// 0x01020304 is stored as 04 03 02 01.
void PutWord(std::vector<uint8_t>& out, uint32_t value) {
    for (int i = 0; i < 4; ++i) {
        out.push_back(static_cast<uint8_t>(value >> (8 * i)));
    }
}

void PutFloat(std::vector<uint8_t>& out, float value) {
    uint32_t bits;
    // Copies the float's bit pattern, so the value comes back exactly, with no rounding through
    // text or integers.
    std::memcpy(&bits, &value, sizeof bits);
    PutWord(out, bits);
}

// Reading past the end yields zeros, leaves at where it is and clears ok for good, so a caller may
// read several fields and test ok once afterwards. It refers to the caller's bytes, which must
// outlive it.
struct Reader {
    const std::vector<uint8_t>& bytes;
    size_t at = 0;
    bool ok = true;

    uint8_t Byte() {
        if (at >= bytes.size()) {
            ok = false;
            return 0;
        }
        return bytes[at++];
    }
    uint32_t Word() {
        uint32_t value = 0;
        for (int i = 0; i < 4; ++i) {
            value |= uint32_t(Byte()) << (8 * i);
        }
        return value;
    }
    float Float() {
        const uint32_t bits = Word();
        float value;
        std::memcpy(&value, &bits, sizeof value);
        return value;
    }
};

} // namespace

// Writes the fields in exactly the order DecodeOutlineFile reads them; a change to one needs the
// same change in the other.
std::vector<uint8_t> EncodeOutlineFile(const OutlineSet& set) {
    std::vector<uint8_t> out(MAGIC, MAGIC + sizeof MAGIC);
    PutWord(out, static_cast<uint32_t>(set.faceName.size()));
    out.insert(out.end(), set.faceName.begin(), set.faceName.end());
    for (int code = 0; code < OUTLINE_FILE_CODES; ++code) {
        out.push_back(set.present[code] ? 1 : 0);
        if (!set.present[code]) {
            continue;
        }
        const GlyphOutline& glyph = set.glyphs[code];
        for (float value :
             {glyph.blackBoxX, glyph.blackBoxY, glyph.originX, glyph.originY, glyph.advance}) {
            PutFloat(out, value);
        }
        out.push_back(glyph.evenOdd ? 1 : 0);
        out.push_back(glyph.clockwiseOuter ? 1 : 0);
        PutWord(out, static_cast<uint32_t>(glyph.steps.size()));
        for (const OutlineStep& step : glyph.steps) {
            out.push_back(static_cast<uint8_t>(step.kind));
            // All six floats are written whatever the kind, which gives every step the same size:
            // 1 + 6 * 4 = 25 bytes.
            for (float value : step.points) {
                PutFloat(out, value);
            }
        }
    }
    return out;
}

bool DecodeOutlineFile(const std::vector<uint8_t>& bytes, OutlineSet& set) {
    if (bytes.size() < sizeof MAGIC || std::memcmp(bytes.data(), MAGIC, sizeof MAGIC) != 0) {
        return false;
    }
    Reader reader{bytes, sizeof MAGIC};
    const uint32_t nameLength = reader.Word();
    // at never passes the size, so the subtraction can't wrap, and comparing with what is left
    // avoids an overflowing sum.
    if (!reader.ok || nameLength > bytes.size() - reader.at) {
        return false;
    }
    set.faceName.assign(bytes.begin() + long(reader.at),
                        bytes.begin() + long(reader.at + nameLength));
    reader.at += nameLength;
    for (int code = 0; code < OUTLINE_FILE_CODES && reader.ok; ++code) {
        set.present[code] = reader.Byte() != 0;
        GlyphOutline& glyph = set.glyphs[code];
        // Clears whatever a reused set held here, so an absent code ends up with an empty outline.
        glyph = GlyphOutline{};
        if (!set.present[code]) {
            continue;
        }
        glyph.blackBoxX = reader.Float();
        glyph.blackBoxY = reader.Float();
        glyph.originX = reader.Float();
        glyph.originY = reader.Float();
        glyph.advance = reader.Float();
        glyph.evenOdd = reader.Byte() != 0;
        glyph.clockwiseOuter = reader.Byte() != 0;
        const uint32_t steps = reader.Word();
        // Tested before the resize, so a damaged count can't ask for a huge allocation. With 60
        // bytes left, 60 / 25 allows at most 2 steps.
        if (steps > MOST_STEPS || steps > (bytes.size() - reader.at) / 25) {
            return false;
        }
        glyph.steps.resize(steps);
        for (OutlineStep& step : glyph.steps) {
            const uint8_t kind = reader.Byte();
            // Checked while still a plain byte, so only the four declared kinds reach the enum.
            if (kind > OUTLINE_CUBIC_TO) {
                return false;
            }
            step.kind = static_cast<OutlineStepKind>(kind);
            for (float& value : step.points) {
                value = reader.Float();
            }
        }
    }
    // Bytes left over after the last code also make the file invalid.
    return reader.ok && reader.at == bytes.size();
}
