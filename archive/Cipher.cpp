#include "archive/Cipher.h"

#include "archive/Crc32.h"

#include <cstring>

namespace archive {

namespace {

// Fixed by the archive format: an archive enciphered by any archiver of this generation can only
// be read with exactly these values.
constexpr uint32_t INITIAL_KEY[4] = {0xD3A3B879u, 0x3F6D12F7u, 0x7515A235u, 0xA4E7F123u};

constexpr uint8_t INITIAL_SUBST_TABLE[256] = {
    0xd7, 0x13, 0x95, 0x23, 0x49, 0xc5, 0xc0, 0xcd, 0xf9, 0x1c, 0x10, 0x77, 0x30, 0xdd, 0x02, 0x2a,
    0xe8, 0x01, 0xb1, 0xe9, 0x0e, 0x58, 0xdb, 0x19, 0xdf, 0xc3, 0xf4, 0x5a, 0x57, 0xef, 0x99, 0x89,
    0xff, 0xc7, 0x93, 0x46, 0x5c, 0x42, 0xf6, 0x0d, 0xd8, 0x28, 0x3e, 0x1d, 0xd9, 0xe6, 0x56, 0x06,
    0x47, 0x18, 0xab, 0xc4, 0x65, 0x71, 0xda, 0x7b, 0x5d, 0x5b, 0xa3, 0xb2, 0xca, 0x43, 0x2c, 0xeb,
    0x6b, 0xfa, 0x4b, 0xea, 0x31, 0xa7, 0x7d, 0xd3, 0x53, 0x72, 0x9d, 0x90, 0x20, 0xc1, 0x8f, 0x24,
    0x9e, 0x7c, 0xf7, 0xbb, 0x59, 0xd6, 0x8d, 0x2f, 0x79, 0xe4, 0x3d, 0x82, 0xd5, 0xc2, 0xae, 0xfb,
    0x61, 0x6e, 0x36, 0xe5, 0x73, 0x39, 0x98, 0x5e, 0x69, 0xf3, 0xd4, 0x37, 0xd1, 0xf5, 0x3f, 0x0b,
    0xa4, 0xc8, 0x1f, 0x9c, 0x51, 0xb0, 0xe3, 0x15, 0x4c, 0x63, 0x8b, 0xbc, 0x7f, 0x11, 0xf8, 0x33,
    0xcf, 0x78, 0xbd, 0xd2, 0x08, 0xe2, 0x29, 0x48, 0xb7, 0xcb, 0x87, 0xa5, 0xa6, 0x3c, 0x62, 0x07,
    0x7a, 0x26, 0x9b, 0xaa, 0x45, 0xac, 0xfc, 0xee, 0x27, 0x86, 0x3b, 0x80, 0xec, 0x1b, 0xf0, 0x50,
    0x83, 0x03, 0x55, 0xce, 0x91, 0x4f, 0x9a, 0x8e, 0x9f, 0xdc, 0xc9, 0x85, 0x4a, 0x40, 0x14, 0x81,
    0xe0, 0xb9, 0x8a, 0x67, 0xad, 0xb6, 0x2b, 0x22, 0xfe, 0x52, 0xc6, 0x97, 0xe7, 0xb4, 0x3a, 0x0a,
    0x76, 0x1a, 0x66, 0x0c, 0x32, 0x84, 0x16, 0xbf, 0x88, 0x6f, 0xa2, 0xb3, 0x2d, 0x04, 0x94, 0x6c,
    0xa1, 0x38, 0x4e, 0x7e, 0xf2, 0xde, 0x0f, 0xaf, 0x92, 0x17, 0x21, 0xf1, 0xb5, 0xbe, 0x4d, 0xe1,
    0x00, 0x2e, 0xa9, 0xba, 0x44, 0x5f, 0xed, 0x41, 0x35, 0xd0, 0xfd, 0xa8, 0x09, 0x12, 0x64, 0x34,
    0x74, 0xb8, 0xa0, 0x60, 0x6d, 0x25, 0x1e, 0x6a, 0x8c, 0x68, 0x96, 0x05, 0xcc, 0x75, 0x70, 0x54,
};

constexpr int ROUNDS = 32;

// One state per thread: entries deciphered side by side each run their own keys.
thread_local CipherState cipher;

uint32_t RotateLeft(uint32_t value, int bits) {
    return (value << bits) | (value >> (32 - bits));
}

uint32_t LoadWord(const uint8_t* bytes) {
    return static_cast<uint32_t>(bytes[0]) | static_cast<uint32_t>(bytes[1]) << 8 |
           static_cast<uint32_t>(bytes[2]) << 16 | static_cast<uint32_t>(bytes[3]) << 24;
}

void StoreWord(uint8_t* bytes, uint32_t value) {
    bytes[0] = static_cast<uint8_t>(value);
    bytes[1] = static_cast<uint8_t>(value >> 8);
    bytes[2] = static_cast<uint8_t>(value >> 16);
    bytes[3] = static_cast<uint8_t>(value >> 24);
}

// Every key word takes in four bytes of the block, one from each of its words.
void MixBlockInto(uint32_t key[4], const uint8_t* block) {
    for (int i = 0; i < CIPHER_BLOCK_SIZE; i += 4) {
        for (int j = 0; j < 4; ++j) {
            key[j] ^= CrcTableEntry(block[i + j]);
        }
    }
}

// One Feistel round on the state words w, x, y, z with the round's key word.
inline void Round(uint32_t key, const uint8_t* table, uint32_t& w, uint32_t& x, uint32_t& y,
                  uint32_t& z) {
    auto substitute = [table](uint32_t t) {
        return static_cast<uint32_t>(table[t & 0xFF]) |
               static_cast<uint32_t>(table[(t >> 8) & 0xFF]) << 8 |
               static_cast<uint32_t>(table[(t >> 16) & 0xFF]) << 16 |
               static_cast<uint32_t>(table[t >> 24]) << 24;
    };
    uint32_t t = (y + RotateLeft(z, 11)) ^ key;
    uint32_t newY = w ^ substitute(t);
    t = (z ^ RotateLeft(y, 17)) + key;
    uint32_t newZ = x ^ substitute(t);
    w = y;
    x = z;
    y = newY;
    z = newZ;
}

// The block through the 32 rounds (r = 0 to 31 forward, 31 to 0 backward), without the key
// mixing. The keys and the table stay in locals: the block's byte stores could alias them.
void RunRounds(uint8_t block[CIPHER_BLOCK_SIZE], bool forward) {
    const uint32_t k[4] = {cipher.cipherKey[0], cipher.cipherKey[1], cipher.cipherKey[2],
                           cipher.cipherKey[3]};
    const uint8_t* table = cipher.substTable;
    uint32_t w = LoadWord(block) ^ k[0];
    uint32_t x = LoadWord(block + 4) ^ k[1];
    uint32_t y = LoadWord(block + 8) ^ k[2];
    uint32_t z = LoadWord(block + 12) ^ k[3];
    if (forward) {
        for (int r = 0; r < ROUNDS; ++r) {
            Round(k[r & 3], table, w, x, y, z);
        }
    } else {
        for (int r = ROUNDS - 1; r >= 0; --r) {
            Round(k[r & 3], table, w, x, y, z);
        }
    }
    StoreWord(block, y ^ k[0]);
    StoreWord(block + 4, z ^ k[1]);
    StoreWord(block + 8, w ^ k[2]);
    StoreWord(block + 12, x ^ k[3]);
}

} // namespace

uint32_t SubstituteWord(uint32_t word) {
    return static_cast<uint32_t>(cipher.substTable[word & 0xFF]) |
           static_cast<uint32_t>(cipher.substTable[(word >> 8) & 0xFF]) << 8 |
           static_cast<uint32_t>(cipher.substTable[(word >> 16) & 0xFF]) << 16 |
           static_cast<uint32_t>(cipher.substTable[(word >> 24) & 0xFF]) << 24;
}

void MixKeys(const uint8_t block[CIPHER_BLOCK_SIZE]) {
    MixBlockInto(cipher.cipherKey, block);
}

void EncipherBlock(uint8_t block[CIPHER_BLOCK_SIZE]) {
    RunRounds(block, true);
    MixKeys(block);
}

void DecipherBlock(uint8_t block[CIPHER_BLOCK_SIZE]) {
    uint8_t ciphertext[CIPHER_BLOCK_SIZE];
    std::memcpy(ciphertext, block, CIPHER_BLOCK_SIZE);
    RunRounds(block, false);
    MixKeys(ciphertext);
}

void SetCipherKeys(const char* passphrase) {
    std::memcpy(cipher.cipherKey, INITIAL_KEY, sizeof INITIAL_KEY);
    // One spare zero after the longest passphrase, for the pairing of an odd last character.
    uint8_t buffer[257] = {};
    size_t length = passphrase != nullptr ? std::strlen(passphrase) : 0;
    if (length > 255) {
        length = 255;
    }
    std::memcpy(buffer, passphrase, length);
    std::memcpy(cipher.substTable, INITIAL_SUBST_TABLE, sizeof INITIAL_SUBST_TABLE);
    for (uint32_t j = 0; j < 256; ++j) {
        for (size_t i = 0; i < length; i += 2) {
            uint32_t x1 = CrcTableEntry(static_cast<uint8_t>(buffer[i] - j)) & 0xFF;
            uint32_t x2 = CrcTableEntry(static_cast<uint8_t>(buffer[i + 1] + j)) & 0xFF;
            for (uint32_t m = 1; x1 != x2; x1 = (x1 + 1) & 0xFF, ++m) {
                uint8_t& a = cipher.substTable[x1];
                uint8_t& b = cipher.substTable[(x1 + i + m) & 0xFF];
                uint8_t swapped = a;
                a = b;
                b = swapped;
            }
        }
    }
    for (size_t i = 0; i < length; i += CIPHER_BLOCK_SIZE) {
        EncipherBlock(buffer + i);
    }
    // The passphrase does not outlive the set-up in this buffer.
    volatile uint8_t* wipe = buffer;
    for (size_t i = 0; i < sizeof buffer; ++i) {
        wipe[i] = 0;
    }
}

void DecipherBlocks(uint8_t* data, size_t size) {
    for (size_t at = 0; at + CIPHER_BLOCK_SIZE <= size; at += CIPHER_BLOCK_SIZE) {
        DecipherBlock(data + at);
    }
}

CipherState CipherStateAfter(const CipherState& start, const uint8_t* ciphertext, size_t size) {
    // The keys take in each ciphertext block by XOR alone, so the state after a run of blocks is
    // the start XOR every block's mixing, whatever the plaintext was.
    CipherState state = start;
    for (size_t at = 0; at + CIPHER_BLOCK_SIZE <= size; at += CIPHER_BLOCK_SIZE) {
        MixBlockInto(state.cipherKey, ciphertext + at);
    }
    return state;
}

CipherState SaveCipherState() {
    return cipher;
}

void RestoreCipherState(const CipherState& state) {
    cipher = state;
}

} // namespace archive
