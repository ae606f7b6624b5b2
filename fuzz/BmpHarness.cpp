// BMP harness: the paletted reader at any of the sizes the loading step asks for (1 to 64 on
// each side), the doubling and smoothing of the texture loader, and the bump tiling of 32 x 32
// pictures. The readers promise a whole read exactly when the file holds the palette and every
// index, and black for whatever it does not hold.
#include "fuzz/FuzzSupport.h"
#include "fuzz/Harnesses.h"
#include "render/TextureBank.h"

#include <cstring>
#include <vector>

namespace {

constexpr size_t PALETTE_OFFSET = 54;
constexpr size_t INDEX_OFFSET = 1078;
constexpr int MAX_SIDE = 64;

} // namespace

int FuzzBmpInput(const uint8_t* data, size_t size) {
    if (size < 2) {
        return 0;
    }
    int width = 1 + data[0] % MAX_SIDE;
    int height = 1 + data[1] % MAX_SIDE;
    const uint8_t* file = data + 2;
    size_t fileSize = size - 2;
    std::string path = WriteScratchFile("picture.bmp", file, fileSize);
    size_t pixels = size_t(width) * size_t(height);
    bool whole = fileSize >= INDEX_OFFSET + pixels;

    std::vector<uint8_t> rgb(pixels * 3, 0xA5);
    FUZZ_CHECK(ReadPalettedBmp(path.c_str(), width, height, rgb.data()) == whole);

    std::vector<uint8_t> palette(768, 0xA5);
    std::vector<uint8_t> indices(pixels, 0xA5);
    FUZZ_CHECK(ReadBmpIndices(path.c_str(), width, height, palette.data(), indices.data()) ==
               whole);
    // The palette is the file's 256 entries of blue, green, red (and a fourth byte) turned to
    // RGB; an entry the file does not hold all three colours of reads as black.
    for (size_t entry = 0; entry < 256; ++entry) {
        size_t at = PALETTE_OFFSET + entry * 4;
        bool present = at + 3 <= fileSize;
        for (size_t channel = 0; channel < 3; ++channel) {
            uint8_t expected = present ? file[at + 2 - channel] : 0;
            FUZZ_CHECK(palette[entry * 3 + channel] == expected);
        }
    }
    for (size_t i = 0; i < pixels; ++i) {
        size_t at = INDEX_OFFSET + i;
        FUZZ_CHECK(indices[i] == (at < fileSize ? file[at] : 0));
    }

    std::vector<uint8_t> doubled(pixels * 4 * 3);
    DoubleAndSmooth(palette.data(), indices.data(), width, height, doubled.data());
    if (width == 32 && height == 32) {
        std::vector<uint8_t> tiled(size_t(BUMP_WIDTH) * BUMP_HEIGHT * 3);
        TileBumpPicture(rgb.data(), tiled.data());
    }
    return 0;
}
