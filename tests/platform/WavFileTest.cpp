// The WAV header the exports write: every field of the 44 bytes for a known length and rate,
// and the little-endian stores they are built from.
#include "platform/system/WavFile.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

uint32_t ReadLittleEndian(const unsigned char* at, int bytes) {
    uint32_t value = 0;
    for (int k = bytes - 1; k >= 0; --k) {
        value = (value << 8) | at[k];
    }
    return value;
}

TEST(WavFile, LittleEndianStoresOnlyTheLowBytes) {
    unsigned char bytes[5] = {0xEE, 0xEE, 0xEE, 0xEE, 0xEE};
    PutLittleEndian(bytes, 0x12345678u, 4);
    const unsigned char four[5] = {0x78, 0x56, 0x34, 0x12, 0xEE};
    EXPECT_EQ(std::memcmp(bytes, four, 5), 0);
    PutLittleEndian(bytes, 0xABCDu | 0xFF0000u, 2);
    const unsigned char two[5] = {0xCD, 0xAB, 0x34, 0x12, 0xEE};
    EXPECT_EQ(std::memcmp(bytes, two, 5), 0);
}

TEST(WavFile, HeaderDescribesSixteenBitStereoOfTheGivenLength) {
    struct Case {
        uint32_t frames, rate;
    };
    const Case cases[] = {{0, 44100}, {1, 44100}, {44100 * 160, 44100}, {12345, 22050}};
    for (const Case& c : cases) {
        unsigned char header[WAV_HEADER_BYTES + 1];
        header[WAV_HEADER_BYTES] = 0x5A; // nothing is written past the header
        MakeWavHeader(header, c.frames, c.rate);
        const uint32_t dataBytes = c.frames * 4;
        EXPECT_EQ(std::memcmp(header, "RIFF", 4), 0);
        EXPECT_EQ(ReadLittleEndian(header + 4, 4), 36 + dataBytes) << c.frames;
        EXPECT_EQ(std::memcmp(header + 8, "WAVEfmt ", 8), 0);
        EXPECT_EQ(ReadLittleEndian(header + 16, 4), 16u);
        EXPECT_EQ(ReadLittleEndian(header + 20, 2), 1u);         // PCM
        EXPECT_EQ(ReadLittleEndian(header + 22, 2), 2u);         // stereo
        EXPECT_EQ(ReadLittleEndian(header + 24, 4), c.rate);     // frames per second
        EXPECT_EQ(ReadLittleEndian(header + 28, 4), c.rate * 4); // bytes per second
        EXPECT_EQ(ReadLittleEndian(header + 32, 2), 4u);         // bytes per frame
        EXPECT_EQ(ReadLittleEndian(header + 34, 2), 16u);        // bits per sample
        EXPECT_EQ(std::memcmp(header + 36, "data", 4), 0);
        EXPECT_EQ(ReadLittleEndian(header + 40, 4), dataBytes) << c.frames;
        EXPECT_EQ(header[WAV_HEADER_BYTES], 0x5A);
    }
}

} // namespace
