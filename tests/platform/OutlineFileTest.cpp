// The outline file the web build reads its text face from: the real face's outlines come back
// exactly as the font service gave them, and a file that is cut short, padded or malformed is
// refused.
#include "platform/media/OutlineFile.h"
#include "platform/media/GlyphOutlines.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>

namespace {

bool SameOutline(const GlyphOutline& a, const GlyphOutline& b) {
    if (a.steps.size() != b.steps.size() || a.blackBoxX != b.blackBoxX ||
        a.blackBoxY != b.blackBoxY || a.originX != b.originX || a.originY != b.originY ||
        a.advance != b.advance || a.evenOdd != b.evenOdd || a.clockwiseOuter != b.clockwiseOuter) {
        return false;
    }
    for (size_t i = 0; i < a.steps.size(); ++i) {
        if (a.steps[i].kind != b.steps[i].kind ||
            std::memcmp(a.steps[i].points, b.steps[i].points, sizeof a.steps[i].points) != 0) {
            return false;
        }
    }
    return true;
}

std::unique_ptr<OutlineSet> FaceOutlines() {
    auto set = std::make_unique<OutlineSet>();
    if (!OpenTextFace()) {
        return nullptr;
    }
    set->faceName = TextFaceName();
    for (int code = 0; code < OUTLINE_FILE_CODES; ++code) {
        set->present[code] = ReadGlyphOutline(code, set->glyphs[code]);
    }
    CloseTextFace();
    return set;
}

} // namespace

TEST(OutlineFileTest, TheFacesOutlinesComeBackExactly) {
    std::unique_ptr<OutlineSet> face = FaceOutlines();
    if (face == nullptr) {
        GTEST_SKIP() << "no outline face on this system";
    }
    const std::vector<uint8_t> bytes = EncodeOutlineFile(*face);
    auto back = std::make_unique<OutlineSet>();
    ASSERT_TRUE(DecodeOutlineFile(bytes, *back));
    EXPECT_EQ(back->faceName, face->faceName);
    int glyphs = 0;
    for (int code = 0; code < OUTLINE_FILE_CODES; ++code) {
        ASSERT_EQ(back->present[code], face->present[code]) << "code " << code;
        EXPECT_TRUE(SameOutline(back->glyphs[code], face->glyphs[code])) << "code " << code;
        glyphs += face->present[code] ? 1 : 0;
    }
    EXPECT_GT(glyphs, 90); // at least the printable ASCII characters
}

TEST(OutlineFileTest, RefusesMalformedFiles) {
    auto set = std::make_unique<OutlineSet>();
    set->faceName = "face";
    set->present['A'] = true;
    set->glyphs['A'].advance = 0.5f;
    set->glyphs['A'].steps = {
        {OUTLINE_MOVE_TO, {0, 0}}, {OUTLINE_LINE_TO, {1, 0}}, {OUTLINE_CONIC_TO, {1, 1, 0, 1}}};
    const std::vector<uint8_t> good = EncodeOutlineFile(*set);
    auto back = std::make_unique<OutlineSet>();
    ASSERT_TRUE(DecodeOutlineFile(good, *back));
    EXPECT_TRUE(SameOutline(back->glyphs['A'], set->glyphs['A']));

    std::vector<std::vector<uint8_t>> bad;
    bad.push_back({}); // empty
    for (size_t cut : {size_t(4), size_t(10), good.size() / 2, good.size() - 1}) {
        bad.emplace_back(good.begin(), good.begin() + long(cut)); // cut short
    }
    bad.push_back(good);
    bad.back().push_back(0); // a byte too many
    bad.push_back(good);
    bad.back()[0] = 'X'; // not the magic
    bad.push_back(good);
    bad.back()[8] = 0xFF; // a face name longer than the file
    // The first glyph's first step kind is at: magic, name length and name, 65 absent codes,
    // presence, 5 floats, 2 rule bytes, the step count.
    const size_t kindAt = 8 + 4 + 4 + 65 + 1 + 20 + 2 + 4;
    ASSERT_EQ(good[kindAt], OUTLINE_MOVE_TO);
    bad.push_back(good);
    bad.back()[kindAt] = 7; // an unknown step kind
    bad.push_back(good);
    bad.back()[kindAt - 1] = 0x40; // a step count far past the file's end
    for (size_t i = 0; i < bad.size(); ++i) {
        EXPECT_FALSE(DecodeOutlineFile(bad[i], *back)) << "case " << i;
    }
}
