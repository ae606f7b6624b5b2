// The archive format's CRC-32: the standard check value, the table the cipher uses, and the
// update against the rule bit by bit, for every length and starting alignment up to a few words,
// for long blocks, and taken in pieces.
#include "archive/Crc32.h"

#include <gtest/gtest.h>

#include <algorithm>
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

TEST(Crc32, TableEntryIsTheRegisterAfterItsByte) {
    // The rule's CRC of one byte b is the complement of entry (b XOR 0xFF) XOR 0x00FFFFFF (the
    // start value shifted right by eight): so every entry follows from the CRC of one byte.
    for (uint32_t i = 0; i < 256; ++i) {
        const uint8_t byte = static_cast<uint8_t>(i ^ 0xFF);
        ASSERT_EQ(CrcTableEntry(static_cast<uint8_t>(i)), ~BitwiseCrc(&byte, 1) ^ 0x00FFFFFFu)
            << "entry " << i;
    }
}

TEST(Crc32, NoBytesLeaveTheRunningValueAlone) {
    for (uint32_t running : {0u, 0xFFFFFFFFu, 0x12345678u}) {
        EXPECT_EQ(UpdateCrc32(running, nullptr, 0), running);
        const uint8_t byte = 0x5A;
        EXPECT_EQ(UpdateCrc32(running, &byte, 0), running);
    }
}

TEST(Crc32, LongBlocksAndPiecesAgreeWithTheRule) {
    std::mt19937 random(29);
    std::vector<uint8_t> data((1u << 16) + 77);
    for (uint8_t& b : data) {
        b = static_cast<uint8_t>(random());
    }
    const uint32_t whole = BitwiseCrc(data.data(), data.size());
    EXPECT_EQ(Crc32(data.data(), data.size()), whole);
    for (size_t size : {size_t{1000}, size_t{4093}, size_t{1} << 16}) {
        EXPECT_EQ(Crc32(data.data() + 3, size), BitwiseCrc(data.data() + 3, size)) << size;
    }
    // Pieces of every size from 0 to 300 bytes, one after the other, give the whole's CRC.
    uint32_t running = 0xFFFFFFFFu;
    size_t at = 0;
    for (size_t piece = 0; at < data.size(); piece = (piece + 1) % 301) {
        const size_t size = std::min(piece, data.size() - at);
        running = UpdateCrc32(running, data.data() + at, size);
        at += size;
    }
    EXPECT_EQ(~running, whole);
}

TEST(Crc32, AgreesWithTheRuleForEveryLengthAndStart) {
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
