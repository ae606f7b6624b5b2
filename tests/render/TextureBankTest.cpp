// The BMP reader, the doubling and four-neighbour smoothing of the texture loader, and the
// tiling of the bump picture, on small pictures written by the tests themselves.
#include "render/TextureBank.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

#ifdef _WIN32
#include <process.h>
#else
#include <unistd.h>
#endif

namespace {

int CurrentProcessId() {
#ifdef _WIN32
    return _getpid();
#else
    return static_cast<int>(::getpid());
#endif
}

using Palette = std::array<std::array<uint8_t, 3>, 256>;

// A palette where every entry differs: (i, 255 - i, i * 7 mod 256).
Palette DistinctPalette() {
    Palette palette{};
    for (int i = 0; i < 256; ++i) {
        palette[i] = {static_cast<uint8_t>(i), static_cast<uint8_t>(255 - i),
                      static_cast<uint8_t>((i * 7) % 256)};
    }
    return palette;
}

// This test program's own folder for the pictures it writes: named after the process, so runs
// side by side (another build, another clone) never share it, and removed when the program ends.
struct ScratchFolder {
    std::filesystem::path path;
    ScratchFolder()
        : path(std::filesystem::temp_directory_path() /
               ("mirn-render-tests-" + std::to_string(CurrentProcessId()))) {
        std::filesystem::create_directories(path);
    }
    ~ScratchFolder() {
        std::error_code ignored;
        std::filesystem::remove_all(path, ignored);
    }
};

std::string FixturePath(const char* name) {
    static ScratchFolder folder;
    return (folder.path / name).string();
}

// An accepted file: a 54-byte header (contents irrelevant to the reader), the palette as
// (blue, green, red, reserved) at 54, the indices at 1078; trailing bytes appended after them.
std::string WriteBmp(const char* name, const Palette& palette, const std::vector<uint8_t>& indices,
                     const std::vector<uint8_t>& trailing = {}) {
    std::vector<uint8_t> bytes(1078, 0xEE); // header and reserved bytes: junk the reader skips
    bytes[0] = 'B';
    bytes[1] = 'M';
    for (int i = 0; i < 256; ++i) {
        bytes[54 + 4 * i] = palette[i][2];
        bytes[54 + 4 * i + 1] = palette[i][1];
        bytes[54 + 4 * i + 2] = palette[i][0];
    }
    bytes.insert(bytes.end(), indices.begin(), indices.end());
    bytes.insert(bytes.end(), trailing.begin(), trailing.end());
    std::string path = FixturePath(name);
    FILE* file = std::fopen(path.c_str(), "wb");
    EXPECT_NE(file, nullptr);
    std::fwrite(bytes.data(), 1, bytes.size(), file);
    std::fclose(file);
    return path;
}

struct Texel {
    int r, g, b;
    bool operator==(const Texel&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Texel& t) {
    return out << "(" << t.r << ", " << t.g << ", " << t.b << ")";
}

Texel At(const std::vector<uint8_t>& rgb, int width, int x, int y) {
    size_t at = (static_cast<size_t>(y) * width + x) * 3;
    return {rgb[at], rgb[at + 1], rgb[at + 2]};
}

// Doubles and smooths a picture read back from its file, as the texture loader does.
std::vector<uint8_t> LoadDoubled(const std::string& path, int width, int height) {
    uint8_t palette[768];
    std::vector<uint8_t> indices(static_cast<size_t>(width) * height);
    EXPECT_TRUE(ReadBmpIndices(path.c_str(), width, height, palette, indices.data()));
    std::vector<uint8_t> rgb(static_cast<size_t>(width) * height * 12);
    DoubleAndSmooth(palette, indices.data(), width, height, rgb.data());
    return rgb;
}

TEST(TextureBank, DoubledRingKeepsPlainColoursAndInteriorTakesNeighbourAverage) {
    // Black everywhere but one pixel inside (5, 5) and one on the left edge (0, 3).
    Palette palette{};
    palette[0] = {0, 0, 0};
    palette[1] = {200, 101, 52}; // odd channels: the average truncates
    palette[2] = {80, 160, 240};
    std::vector<uint8_t> indices(16 * 16, 0);
    indices[5 * 16 + 5] = 1;
    indices[3 * 16 + 0] = 2;
    std::vector<uint8_t> rgb = LoadDoubled(WriteBmp("ring.bmp", palette, indices), 16, 16);
    ASSERT_EQ(rgb.size(), 32u * 32u * 3u);

    struct Case {
        int x, y;
        Texel expected;
        const char* why;
    };
    const Case cases[] = {
        // The pixel at (5, 5) became the block (10..11, 10..11).
        {10, 10, {100, 50, 26}, "two of four neighbours inside the block"},
        {11, 11, {100, 50, 26}, "two of four neighbours inside the block"},
        {9, 10, {50, 25, 13}, "one neighbour inside the block"},
        {12, 11, {50, 25, 13}, "one neighbour inside the block"},
        {9, 9, {0, 0, 0}, "diagonal neighbour only: the texel's own colour takes no part"},
        {13, 10, {0, 0, 0}, "two texels away"},
        // The edge pixel (0, 3) became (0..1, 6..7); column 0 is the ring.
        {0, 6, {80, 160, 240}, "ring texel: plain doubled colour"},
        {0, 7, {80, 160, 240}, "ring texel: plain doubled colour"},
        {0, 5, {0, 0, 0}, "ring texel: plain doubled colour"},
        {1, 6, {40, 80, 120}, "interior next to the ring: two of four neighbours"},
        {2, 7, {20, 40, 60}, "one neighbour inside the block"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(At(rgb, 32, c.x, c.y), c.expected)
            << "texel (" << c.x << ", " << c.y << "): " << c.why;
    }
}

TEST(TextureBank, RingTexelsAreNeverSmoothed) {
    // A checker of two colours: every interior texel averages to the mid colour, while the
    // outer ring keeps alternating 2 x 2 blocks.
    Palette palette{};
    palette[3] = {41, 0, 200};
    palette[4] = {0, 81, 100};
    std::vector<uint8_t> indices(16 * 16);
    for (int y = 0; y < 16; ++y) {
        for (int x = 0; x < 16; ++x) {
            indices[y * 16 + x] = (x + y) % 2 == 0 ? 3 : 4;
        }
    }
    std::vector<uint8_t> rgb = LoadDoubled(WriteBmp("checker.bmp", palette, indices), 16, 16);
    const Texel first{41, 0, 200};
    const Texel second{0, 81, 100};
    const Texel middle{20, 40, 150}; // (2 * 41) / 4 = 20, (2 * 81) / 4 = 40: truncated
    for (int i = 0; i < 32; ++i) {
        const Texel& block = (i / 2) % 2 == 0 ? first : second;
        EXPECT_EQ(At(rgb, 32, i, 0), block) << "bottom row, column " << i;
        EXPECT_EQ(At(rgb, 32, 0, i), block) << "left column, row " << i;
        const Texel& far = (i / 2 + 15) % 2 == 0 ? first : second;
        EXPECT_EQ(At(rgb, 32, i, 31), far) << "top row, column " << i;
        EXPECT_EQ(At(rgb, 32, 31, i), far) << "right column, row " << i;
    }
    for (int y = 1; y < 31; ++y) {
        for (int x = 1; x < 31; ++x) {
            ASSERT_EQ(At(rgb, 32, x, y), middle) << "interior texel (" << x << ", " << y << ")";
        }
    }
}

TEST(TextureBank, OneColourPictureStaysThatColour) {
    Palette palette = DistinctPalette();
    std::vector<uint8_t> indices(16 * 16, 77);
    std::vector<uint8_t> rgb = LoadDoubled(WriteBmp("flat.bmp", palette, indices), 16, 16);
    const Texel expected{77, 178, (77 * 7) % 256};
    for (int y = 0; y < 32; ++y) {
        for (int x = 0; x < 32; ++x) {
            ASSERT_EQ(At(rgb, 32, x, y), expected) << "texel (" << x << ", " << y << ")";
        }
    }
}

TEST(TextureBank, IndexTwoHundredFiftyFiveSelectsTheLastPaletteEntry) {
    Palette palette = DistinctPalette();
    palette[255] = {9, 8, 7}; // stored blue 7, green 8, red 9 at 54 + 4 * 255
    std::vector<uint8_t> indices(16 * 16, 255);
    indices[0] = 0;
    std::vector<uint8_t> rgb(16 * 16 * 3);
    ASSERT_TRUE(
        ReadPalettedBmp(WriteBmp("last.bmp", palette, indices).c_str(), 16, 16, rgb.data()));
    EXPECT_EQ(At(rgb, 16, 0, 0), (Texel{0, 255, 0}));
    EXPECT_EQ(At(rgb, 16, 1, 0), (Texel{9, 8, 7}));
    EXPECT_EQ(At(rgb, 16, 15, 15), (Texel{9, 8, 7}));
}

TEST(TextureBank, SixteenByThirtyTwoReadsThirtyTwoRowsOfSixteen) {
    Palette palette = DistinctPalette();
    std::vector<uint8_t> indices(16 * 32);
    for (int y = 0; y < 32; ++y) {
        for (int x = 0; x < 16; ++x) {
            indices[y * 16 + x] = static_cast<uint8_t>(y * 8 + x / 2); // row and column coded
        }
    }
    // Bytes after the 512 indices are not part of the picture.
    std::string path = WriteBmp("tall.bmp", palette, indices, std::vector<uint8_t>(64, 200));
    std::vector<uint8_t> rgb(16 * 32 * 3);
    ASSERT_TRUE(ReadPalettedBmp(path.c_str(), 16, 32, rgb.data()));
    EXPECT_EQ(At(rgb, 16, 0, 0), (Texel{0, 255, 0}));
    EXPECT_EQ(At(rgb, 16, 15, 0).r, 7);
    EXPECT_EQ(At(rgb, 16, 0, 1).r, 8);     // row 1 starts at byte 16
    EXPECT_EQ(At(rgb, 16, 15, 31).r, 255); // the last of the 512 bytes
    // The doubled picture is 32 wide and 64 high; its ring shows the source corners.
    std::vector<uint8_t> doubled = LoadDoubled(path, 16, 32);
    ASSERT_EQ(doubled.size(), 32u * 64u * 3u);
    EXPECT_EQ(At(doubled, 32, 31, 63).r, 255);
    EXPECT_EQ(At(doubled, 32, 30, 63).r, 255);
    EXPECT_EQ(At(doubled, 32, 31, 0).r, 7);
    EXPECT_EQ(At(doubled, 32, 0, 62).r, 248);
}

TEST(TextureBank, ShortOrMissingFileReadsAsFarAsItGoesAndReportsIt) {
    Palette palette = DistinctPalette();
    std::vector<uint8_t> indices(100, 5); // 100 of the 256 bytes a 16 x 16 picture needs
    std::string path = WriteBmp("short.bmp", palette, indices);
    std::vector<uint8_t> rgb(16 * 16 * 3, 0xAB);
    EXPECT_FALSE(ReadPalettedBmp(path.c_str(), 16, 16, rgb.data()));
    EXPECT_EQ(At(rgb, 16, 3, 6), (Texel{5, 250, 35})); // byte 99 was read
    EXPECT_EQ(At(rgb, 16, 4, 6), (Texel{0, 255, 0}));  // byte 100 missing: index 0
    std::vector<uint8_t> missing(16 * 16 * 3, 0xAB);
    EXPECT_FALSE(ReadPalettedBmp("/nonexistent/mirn/none.bmp", 16, 16, missing.data()));
    EXPECT_EQ(missing, std::vector<uint8_t>(16 * 16 * 3, 0)); // black: palette and indices 0
}

TEST(TextureBank, BumpColumnsComeFromTheStretchedPicture) {
    // Texel (x, y) of the 32 x 32 picture holds (x, y, 99).
    std::vector<uint8_t> picture(32 * 32 * 3);
    for (int y = 0; y < 32; ++y) {
        for (int x = 0; x < 32; ++x) {
            picture[(y * 32 + x) * 3] = static_cast<uint8_t>(x);
            picture[(y * 32 + x) * 3 + 1] = static_cast<uint8_t>(y);
            picture[(y * 32 + x) * 3 + 2] = 99;
        }
    }
    std::vector<uint8_t> tiled(BUMP_WIDTH * BUMP_HEIGHT * 3);
    TileBumpPicture(picture.data(), tiled.data());
    struct Case {
        int column, row;
        int sourceColumn, sourceRow;
    };
    const Case cases[] = {
        {0, 0, 0, 0},      {1, 0, 0, 0},   // trunc(1 / 1.3) = 0
        {2, 0, 1, 0},      {3, 5, 2, 5},   // trunc(2 / 1.3) = 1, trunc(3 / 1.3) = 2
        {41, 31, 31, 31},  {42, 32, 0, 0}, // 41 / 1.3 = 31.5; 42 / 1.3 = 32.3 wraps; row 32 too
        {511, 255, 9, 31},                 // trunc(511 / 1.3) = 393, 393 mod 32 = 9
    };
    for (const Case& c : cases) {
        Texel got = At(tiled, BUMP_WIDTH, c.column, c.row);
        EXPECT_EQ(got, (Texel{c.sourceColumn, c.sourceRow, 99}))
            << "bump texel (" << c.column << ", " << c.row << ")";
    }
}

// The media generator's files in the build tree.
std::string GeneratedFile(const char* name) {
    return std::string(MIRN_BINARY_DIR) + "/base/" + name;
}

uint32_t LittleEndianAt(const std::vector<uint8_t>& bytes, size_t at, int size) {
    uint32_t value = 0;
    for (int i = size - 1; i >= 0; --i) {
        value = (value << 8) | bytes[at + i];
    }
    return value;
}

TEST(TextureBank, GeneratedPicturesAreAcceptedPalettisedFiles) {
    struct File {
        const char* name;
        int width, height;
    };
    const File files[] = {{"tex1.bmp", 16, 16}, {"g_b.bmp", 16, 32},  {"g_p.bmp", 16, 16},
                          {"g_p2.bmp", 16, 32}, {"g_h.bmp", 16, 32},  {"g_h2.bmp", 16, 32},
                          {"bump.bmp", 32, 32}, {"des1.bmp", 60, 40}, {"part.bmp", 16, 16}};
    for (const File& file : files) {
        std::string path = GeneratedFile(file.name);
        if (!std::filesystem::exists(path)) {
            GTEST_SKIP() << path << " not generated (build the mirn_media target)";
        }
        // Exactly header, palette and indices: no row padding, nothing after.
        std::vector<uint8_t> bytes(std::filesystem::file_size(path));
        FILE* handle = std::fopen(path.c_str(), "rb");
        ASSERT_NE(handle, nullptr);
        ASSERT_EQ(std::fread(bytes.data(), 1, bytes.size(), handle), bytes.size());
        std::fclose(handle);
        ASSERT_EQ(bytes.size(), 1078u + static_cast<size_t>(file.width) * file.height) << file.name;
        // A real BMP header any viewer opens: "BM", pixels at 1078, the size, 8 bits, 256
        // colours, uncompressed.
        EXPECT_EQ(bytes[0], 'B');
        EXPECT_EQ(bytes[1], 'M');
        EXPECT_EQ(LittleEndianAt(bytes, 2, 4), bytes.size()) << file.name;
        EXPECT_EQ(LittleEndianAt(bytes, 10, 4), 1078u) << file.name;
        EXPECT_EQ(LittleEndianAt(bytes, 18, 4), static_cast<uint32_t>(file.width)) << file.name;
        EXPECT_EQ(LittleEndianAt(bytes, 22, 4), static_cast<uint32_t>(file.height)) << file.name;
        EXPECT_EQ(LittleEndianAt(bytes, 28, 2), 8u) << file.name;
        EXPECT_EQ(LittleEndianAt(bytes, 30, 4), 0u) << file.name;
        EXPECT_EQ(LittleEndianAt(bytes, 46, 4), 256u) << file.name;
        std::vector<uint8_t> rgb(static_cast<size_t>(file.width) * file.height * 3);
        EXPECT_TRUE(ReadPalettedBmp(path.c_str(), file.width, file.height, rgb.data()))
            << file.name;
        int brightest = 0;
        for (uint8_t value : rgb) {
            brightest = std::max<int>(brightest, value);
        }
        EXPECT_GT(brightest, 150) << file.name << " is a picture, not a dark field";
    }
}

TEST(TextureBank, AdditiveSpritesSitOnBlack) {
    // The figure's parts and the glow are added over the scene: their borders must be black so
    // no quad edge shows.
    struct File {
        const char* name;
        int width, height;
    };
    const File files[] = {{"g_b.bmp", 16, 32}, {"g_p.bmp", 16, 16},  {"g_p2.bmp", 16, 32},
                          {"g_h.bmp", 16, 32}, {"g_h2.bmp", 16, 32}, {"part.bmp", 16, 16}};
    for (const File& file : files) {
        std::string path = GeneratedFile(file.name);
        if (!std::filesystem::exists(path)) {
            GTEST_SKIP() << path << " not generated (build the mirn_media target)";
        }
        std::vector<uint8_t> rgb(static_cast<size_t>(file.width) * file.height * 3);
        ASSERT_TRUE(ReadPalettedBmp(path.c_str(), file.width, file.height, rgb.data()));
        for (int x = 0; x < file.width; ++x) {
            for (int y : {0, file.height - 1}) {
                EXPECT_EQ(At(rgb, file.width, x, y), (Texel{0, 0, 0}))
                    << file.name << " (" << x << ", " << y << ")";
            }
        }
        for (int y = 0; y < file.height; ++y) {
            for (int x : {0, file.width - 1}) {
                EXPECT_EQ(At(rgb, file.width, x, y), (Texel{0, 0, 0}))
                    << file.name << " (" << x << ", " << y << ")";
            }
        }
        Texel middle = At(rgb, file.width, file.width / 2, file.height / 2);
        EXPECT_GT(middle.r, 100) << file.name << " glows in the middle";
    }
}

TEST(TextureBank, BumpReliefCarriesOneHeightInRedAndGreen) {
    std::string path = GeneratedFile("bump.bmp");
    if (!std::filesystem::exists(path)) {
        GTEST_SKIP() << path << " not generated (build the mirn_media target)";
    }
    std::vector<uint8_t> rgb(32 * 32 * 3);
    ASSERT_TRUE(ReadPalettedBmp(path.c_str(), 32, 32, rgb.data()));
    int lowest = 255;
    int highest = 0;
    for (int y = 0; y < 32; ++y) {
        for (int x = 0; x < 32; ++x) {
            Texel t = At(rgb, 32, x, y);
            ASSERT_EQ(t.r, t.g) << "(" << x << ", " << y << "): both lights read the same relief";
            lowest = std::min(lowest, t.r);
            highest = std::max(highest, t.r);
        }
    }
    EXPECT_GT(highest - lowest, 150) << "a relief with real depth";
    // The picture repeats across the tiled bump image: its opposite edges meet smoothly.
    for (int i = 0; i < 32; ++i) {
        EXPECT_LE(std::abs(At(rgb, 32, 0, i).r - At(rgb, 32, 31, i).r), 40) << "row " << i;
        EXPECT_LE(std::abs(At(rgb, 32, i, 0).r - At(rgb, 32, i, 31).r), 40) << "column " << i;
    }
}

} // namespace
