// The version-20 entry cipher: set-up from passphrases of every length class, the inverse pair,
// and the substitution table staying a permutation.
#include "archive/Cipher.h"
#include "archive/Crc32.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <numeric>
#include <string>
#include <vector>

using namespace archive;

namespace {

constexpr uint32_t INITIAL_KEY[4] = {0xD3A3B879u, 0x3F6D12F7u, 0x7515A235u, 0xA4E7F123u};

// The key words the set-up must end with, given the substitution table it produced: the
// initial keys, then one encipherment per started 16 bytes of the zero-padded passphrase.
void ExpectKeysFromBlocks(const std::string& passphrase, int expectedBlocks) {
    SetCipherKeys(passphrase.c_str());
    CipherState after = SaveCipherState();
    CipherState replay = after;
    std::memcpy(replay.cipherKey, INITIAL_KEY, sizeof INITIAL_KEY);
    RestoreCipherState(replay);
    std::vector<uint8_t> buffer(256, 0);
    std::memcpy(buffer.data(), passphrase.data(), passphrase.size());
    int blocks = 0;
    for (size_t i = 0; i < passphrase.size(); i += 16, ++blocks) {
        EncipherBlock(buffer.data() + i);
    }
    EXPECT_EQ(blocks, expectedBlocks);
    CipherState replayed = SaveCipherState();
    EXPECT_EQ(0, std::memcmp(replayed.cipherKey, after.cipherKey, sizeof after.cipherKey))
        << "passphrase of " << passphrase.size() << " characters";
}

bool IsPermutation(const uint8_t* table) {
    std::vector<uint8_t> sorted(table, table + 256);
    std::sort(sorted.begin(), sorted.end());
    for (int i = 0; i < 256; ++i) {
        if (sorted[i] != i) {
            return false;
        }
    }
    return true;
}

} // namespace

TEST(Cipher, SetUpEnciphersOneBlockPerSixteenCharacters) {
    struct Case {
        size_t length;
        int blocks;
    };
    for (Case c : {Case{1, 1}, Case{7, 1}, Case{16, 1}, Case{17, 2}, Case{32, 2}, Case{33, 3},
                   Case{255, 16}}) {
        std::string passphrase(c.length, 'k');
        for (size_t i = 0; i < passphrase.size(); ++i) {
            passphrase[i] = static_cast<char>('a' + i % 26);
        }
        ExpectKeysFromBlocks(passphrase, c.blocks);
    }
}

TEST(Cipher, OddLengthPairsTheLastCharacterWithZero) {
    // The table shuffle written out from the rule: pairs (i, i + 1) for i = 0, 2, ...; the odd
    // passphrase "abc" pairs 'c' with the terminating zero.
    SetCipherKeys("");
    CipherState base = SaveCipherState();
    const uint8_t chars[4] = {'a', 'b', 'c', 0};
    uint8_t table[256];
    std::memcpy(table, base.substTable, 256);
    for (uint32_t j = 0; j < 256; ++j) {
        for (uint32_t i = 0; i < 3; i += 2) {
            uint32_t x1 = CrcTableEntry(static_cast<uint8_t>(chars[i] - j)) & 0xFF;
            uint32_t x2 = CrcTableEntry(static_cast<uint8_t>(chars[i + 1] + j)) & 0xFF;
            for (uint32_t m = 1; x1 != x2; ++m, x1 = (x1 + 1) & 0xFF) {
                std::swap(table[x1], table[(x1 + i + m) & 0xFF]);
            }
        }
    }
    SetCipherKeys("abc");
    CipherState set = SaveCipherState();
    EXPECT_EQ(0, std::memcmp(set.substTable, table, 256));
    // "ab" alone gives a different table: the third character took part.
    SetCipherKeys("ab");
    EXPECT_NE(0, std::memcmp(SaveCipherState().substTable, table, 256));
}

TEST(Cipher, EmptyPassphraseLeavesTheInitialState) {
    SetCipherKeys("");
    CipherState state = SaveCipherState();
    EXPECT_EQ(0, std::memcmp(state.cipherKey, INITIAL_KEY, sizeof INITIAL_KEY));
    EXPECT_EQ(state.substTable[0], 0xd7);
    EXPECT_EQ(state.substTable[255], 0x54);
}

TEST(Cipher, DecipherInvertsEncipherWithFreshKeys) {
    for (const char* passphrase : {"x", "password", "kelmirod", "0123456789abcdefg"}) {
        SetCipherKeys(passphrase);
        CipherState fresh = SaveCipherState();
        std::vector<uint8_t> plain(64);
        std::iota(plain.begin(), plain.end(), 3);
        std::vector<uint8_t> data = plain;
        for (size_t at = 0; at < data.size(); at += 16) {
            EncipherBlock(data.data() + at);
        }
        CipherState afterEncipher = SaveCipherState();
        EXPECT_NE(data, plain);
        RestoreCipherState(fresh);
        for (size_t at = 0; at < data.size(); at += 16) {
            DecipherBlock(data.data() + at);
        }
        EXPECT_EQ(data, plain) << passphrase;
        CipherState afterDecipher = SaveCipherState();
        EXPECT_EQ(0, std::memcmp(afterEncipher.cipherKey, afterDecipher.cipherKey, 16));
    }
}

TEST(Cipher, KeysEvolveSoEqualBlocksEncipherDifferently) {
    SetCipherKeys("password");
    uint8_t first[16] = {};
    uint8_t second[16] = {};
    EncipherBlock(first);
    EncipherBlock(second);
    EXPECT_NE(0, std::memcmp(first, second, 16));
}

TEST(Cipher, SubstitutionTableStaysAPermutation) {
    std::string passphrase;
    for (int length = 1; length <= 255; length += 13) {
        passphrase.assign(static_cast<size_t>(length), '\0');
        for (int i = 0; i < length; ++i) {
            passphrase[static_cast<size_t>(i)] = static_cast<char>(1 + (i * 37 + length) % 255);
        }
        SetCipherKeys(passphrase.c_str());
        EXPECT_TRUE(IsPermutation(SaveCipherState().substTable)) << length;
    }
}

TEST(Cipher, SubstituteWordReplacesEachByte) {
    SetCipherKeys("");
    // Bytes 0, 1, 2, 255 map to d7, 13, 95, 54.
    EXPECT_EQ(SubstituteWord(0xFF020100u), 0x549513D7u);
}

TEST(Crc32, MatchesTheStandardCheckValue) {
    const char* text = "123456789";
    EXPECT_EQ(Crc32(reinterpret_cast<const uint8_t*>(text), 9), 0xCBF43926u);
    EXPECT_EQ(Crc32(nullptr, 0), 0u);
}

// The keys take in each ciphertext block by XOR alone: the state a stretch of an entry starts
// from follows from the ciphertext before it, so stretches deciphered apart (as threads do) give
// what deciphering the whole gives.
TEST(Cipher, StretchesDecipheredApartGiveTheWhole) {
    std::vector<uint8_t> plain(16 * 40);
    for (size_t i = 0; i < plain.size(); ++i) {
        plain[i] = static_cast<uint8_t>(i * 37 + 11);
    }
    SetCipherKeys("kelmirod");
    CipherState start = SaveCipherState();
    std::vector<uint8_t> cipher = plain;
    for (size_t at = 0; at < cipher.size(); at += CIPHER_BLOCK_SIZE) {
        EncipherBlock(cipher.data() + at);
    }
    for (size_t split : {size_t{0}, size_t{16}, size_t{16 * 17}, cipher.size()}) {
        std::vector<uint8_t> bytes = cipher;
        CipherState middle = CipherStateAfter(start, bytes.data(), split);
        RestoreCipherState(middle);
        DecipherBlocks(bytes.data() + split, bytes.size() - split);
        RestoreCipherState(start);
        DecipherBlocks(bytes.data(), split);
        EXPECT_TRUE(bytes == plain) << "split at " << split;
    }
}
