/*
 * Opens the display offscreen for tests, reads its pixels back, and writes and decodes PNG files.
 * OpenGlTestContext comes first: it puts GL into its initial state on a cleared frame, and a
 * failed open leaves its reason in testContext, the one piece of state kept here. Pixels then pass
 * as one packed RGB vector from ReadScreenRgb to PixelAt or WriteRgbPng, while ReadRgbPng works
 * from a file alone and needs no context. The clock functions change the process-wide virtual
 * clock, which stays as set until another call.
 */
#include "support/GlTestContext.h"

#include "support/Environment.h"

#include "platform/media/Display.h"
#include "platform/system/Clock.h"
#include "platform/system/PngFile.h"
#include "render/GlState.h"

#include <GL/gl.h>

#include <zlib.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>

namespace {

struct TestContextState {
    std::string failure;
};

TestContextState testContext;

// Each byte is widened to unsigned before its shift, so a top byte of 128 or more does not reach a
// sign bit. Bytes 0, 0, 3, 32 give 3 * 256 + 32 = 800.
uint32_t BigEndian32(const uint8_t* bytes) {
    return (uint32_t{bytes[0]} << 24) | (uint32_t{bytes[1]} << 16) | (uint32_t{bytes[2]} << 8) |
           uint32_t{bytes[3]};
}

// Picks the neighbour closest to left + up - upLeft; ties go to left, then up, an order PNG
// decoding depends on. For 10, 20, 15 the estimate is 15, the distances are 5, 5, 0, and upLeft
// wins.
int Paeth(int left, int up, int upLeft) {
    int estimate = left + up - upLeft;
    int toLeft = std::abs(estimate - left);
    int toUp = std::abs(estimate - up);
    int toUpLeft = std::abs(estimate - upLeft);
    if (toLeft <= toUp && toLeft <= toUpLeft) {
        return left;
    }
    return toUp <= toUpLeft ? up : upLeft;
}

} // namespace

bool OpenGlTestContext() {
    CloseDisplay();
    // Must precede OpenDisplay, since SDL reads the variable when its video part starts.
    SetTestEnvironment("SDL_VIDEODRIVER", "offscreen");
    DisplayRequest request{"Demo", TEST_SCREEN_WIDTH, TEST_SCREEN_HEIGHT, DISPLAY_DRIVER_OFFSCREEN};
    if (!OpenDisplay(request)) {
        testContext.failure = std::string("no offscreen GL context: ") + DisplayFailureReason();
        return false;
    }
    testContext.failure.clear();
    // The program's initial state, as InitRenderState sets it at start-up, on a cleared frame.
    SetInitialGlState(TEST_SCREEN_WIDTH, TEST_SCREEN_HEIGHT);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    return true;
}

const char* GlTestContextFailure() {
    // The pointer is into testContext's string, so a later OpenGlTestContext can invalidate it.
    return testContext.failure.c_str();
}

void CloseGlTestContext() {
    CloseDisplay();
}

std::vector<uint8_t> ReadScreenRgb() {
    std::vector<uint8_t> rgb(static_cast<size_t>(TEST_SCREEN_WIDTH) * TEST_SCREEN_HEIGHT * 3);
    if (!ReadDisplayPixels(rgb.data())) {
        // An empty vector is how callers learn that the read failed.
        rgb.clear();
    }
    return rgb;
}

Rgb PixelAt(const std::vector<uint8_t>& rgb, int x, int y) {
    size_t at = (static_cast<size_t>(y) * TEST_SCREEN_WIDTH + static_cast<size_t>(x)) * 3;
    // A negative coordinate wraps in the index above, but is refused here before the index is
    // used. An empty read-back gives black too.
    if (x < 0 || y < 0 || x >= TEST_SCREEN_WIDTH || y >= TEST_SCREEN_HEIGHT ||
        at + 2 >= rgb.size()) {
        return Rgb{0, 0, 0};
    }
    return Rgb{rgb[at], rgb[at + 1], rgb[at + 2]};
}

bool WriteRgbPng(const char* path, const std::vector<uint8_t>& rgb) {
    if (rgb.size() != static_cast<size_t>(TEST_SCREEN_WIDTH) * TEST_SCREEN_HEIGHT * 3) {
        return false;
    }
    return WritePngFile(path, rgb.data(), TEST_SCREEN_WIDTH, TEST_SCREEN_HEIGHT);
}

bool WriteScreenPng(const char* path) {
    std::vector<uint8_t> rgb = ReadScreenRgb();
    return !rgb.empty() && WriteRgbPng(path, rgb);
}

std::string TestFramePath(const char* name) {
    std::filesystem::path folder = std::filesystem::path(MIRN_TEST_FRAMES_DIR);
    std::error_code ignored;
    // A folder that cannot be made is not reported here; writing the picture then fails.
    std::filesystem::create_directories(folder, ignored);
    return (folder / name).string();
}

void UseFastLoadingClock() {
    UseVirtualClock(true);
    SetVirtualClockSeconds(0.0);
    SetVirtualClockStep(1.0);
}

void SetTestClockSeconds(double seconds) {
    UseVirtualClock(true);
    SetVirtualClockSeconds(seconds);
    // A step of 0 also ends the 1 s advance that UseFastLoadingClock sets.
    SetVirtualClockStep(0.0);
}

void UseRealClock() {
    UseVirtualClock(false);
}

// The outputs count only on true: a late failure can leave them partly filled.
bool ReadRgbPng(const char* path, std::vector<uint8_t>& rgb, int& width, int& height) {
    std::FILE* file = std::fopen(path, "rb");
    if (file == nullptr) {
        return false;
    }
    std::vector<uint8_t> bytes;
    uint8_t block[65536];
    size_t got = 0;
    while ((got = std::fread(block, 1, sizeof block, file)) > 0) {
        bytes.insert(bytes.end(), block, block + got);
    }
    std::fclose(file);
    if (bytes.size() < 8 || std::memcmp(bytes.data(), "\x89PNG\r\n\x1a\n", 8) != 0) {
        return false;
    }
    std::vector<uint8_t> packed;
    width = height = 0;
    for (size_t at = 8; at + 12 <= bytes.size();) {
        uint32_t length = BigEndian32(&bytes[at]);
        // Subtracting from the size, which the loop condition keeps from going below zero, avoids
        // the overflow that adding a huge length could cause.
        if (length > bytes.size() - at - 12) {
            return false;
        }
        const uint8_t* data = &bytes[at + 8];
        if (std::memcmp(&bytes[at + 4], "IHDR", 4) == 0) {
            // 8-bit RGB, deflate, filter method 0, no interlace.
            if (length != 13 || data[8] != 8 || data[9] != 2 || data[12] != 0) {
                return false;
            }
            width = static_cast<int>(BigEndian32(data));
            height = static_cast<int>(BigEndian32(data + 4));
        } else if (std::memcmp(&bytes[at + 4], "IDAT", 4) == 0) {
            // The compressed stream may be split over several IDAT chunks, so they are joined
            // before inflating.
            packed.insert(packed.end(), data, data + length);
        }
        // The 12 bytes are length, type and checksum, 4 each: a 13-byte IHDR at 8 leads to 33.
        at += 12 + length;
    }
    // Also catches a file without IHDR, whose sizes are still 0, and bounds the allocation below.
    if (width <= 0 || height <= 0 || width > 16384 || height > 16384) {
        return false;
    }
    size_t rowBytes = static_cast<size_t>(width) * 3;
    // Each row has a filter byte before its pixels: 3 x 2 pixels need (9 + 1) * 2 = 20 bytes.
    std::vector<uint8_t> raw((rowBytes + 1) * static_cast<size_t>(height));
    uLongf rawSize = static_cast<uLongf>(raw.size());
    if (uncompress(raw.data(), &rawSize, packed.data(), static_cast<uLong>(packed.size())) !=
            Z_OK ||
        rawSize != raw.size()) {
        return false;
    }
    rgb.assign(rowBytes * static_cast<size_t>(height), 0);
    for (int row = 0; row < height; ++row) {
        const uint8_t* line = raw.data() + static_cast<size_t>(row) * (rowBytes + 1);
        uint8_t filter = line[0];
        uint8_t* out = rgb.data() + static_cast<size_t>(row) * rowBytes;
        // Prediction uses decoded bytes, so rows must be rebuilt from the top down.
        const uint8_t* above = row > 0 ? out - rowBytes : nullptr;
        for (size_t i = 0; i < rowBytes; ++i) {
            // Three bytes back is the same colour of the previous pixel; neighbours outside the
            // picture count as 0.
            int left = i >= 3 ? out[i - 3] : 0;
            int up = above != nullptr ? above[i] : 0;
            int upLeft = (above != nullptr && i >= 3) ? above[i - 3] : 0;
            int predictor = 0;
            switch (filter) {
            case 0:
                predictor = 0;
                break;
            case 1:
                predictor = left;
                break;
            case 2:
                predictor = up;
                break;
            case 3:
                predictor = (left + up) / 2;
                break;
            case 4:
                predictor = Paeth(left, up, upLeft);
                break;
            default:
                return false;
            }
            // The sum wraps modulo 256, as the filters require: 200 + 100 gives 44.
            out[i] = static_cast<uint8_t>(line[1 + i] + predictor);
        }
    }
    return true;
}
