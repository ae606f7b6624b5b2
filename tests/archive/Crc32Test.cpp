// The archive format's CRC-32: the standard check value, and the eight-bytes-a-step update
// against the rule byte by byte, for every length and starting alignment up to a few blocks.
#include "archive/Crc32.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

using namespace archive;

namespace {

// The rule: one byte at a time through the table, computed here from the polynomial.
uint32_t BitwiseCrc(const uint8_t* data, size_t size) {
    uint32_t crc = 0xFFFFFFFFu;
    for (size_t i = 0; i < size; ++i) {
        crc ^= data[i];
        for (int bit = 0; bit < 8; ++bit) {
            crc = (crc & 1) != 0 ? (crc >> 1) ^ 0xEDB88320u : crc >> 1;
        }
    }
    return ~crc;
}

} // namespace

TEST(Crc32, GivesTheStandardCheckValue) {
    const std::string text = "123456789";
    EXPECT_EQ(Crc32(reinterpret_cast<const uint8_t*>(text.data()), text.size()), 0xCBF43926u);
    EXPECT_EQ(Crc32(nullptr, 0), 0u);
    EXPECT_EQ(CrcTableEntry(1), 0x77073096u);
    EXPECT_EQ(CrcTableEntry(255), 0x2D02EF8Du);
}

TEST(Crc32, EightBytesAStepAgreeWithTheRuleForEveryLengthAndStart) {
    std::mt19937 random(17);
    std::vector<uint8_t> data(80);
    for (uint8_t& b : data) {
        b = static_cast<uint8_t>(random());
    }
    for (size_t start = 0; start < 8; ++start) {
        for (size_t size = 0; start + size <= data.size(); ++size) {
            ASSERT_EQ(Crc32(data.data() + start, size), BitwiseCrc(data.data() + start, size))
                << "start " << start << " size " << size;
        }
    }
    // A running CRC over pieces is the CRC of the whole.
    uint32_t running = 0xFFFFFFFFu;
    running = UpdateCrc32(running, data.data(), 13);
    running = UpdateCrc32(running, data.data() + 13, data.size() - 13);
    EXPECT_EQ(~running, BitwiseCrc(data.data(), data.size()));
}
