// The archive format's version-20 entry cipher: a 128-bit block cipher of 32 Feistel rounds whose
// four key words take in every ciphertext block, driven by a 256-byte substitution table that the
// passphrase permutes. Owns the one key state; never allocates, never fails (a wrong passphrase
// only yields wrong plaintext, which the entry's CRC check rejects).
#pragma once

#include <cstdint>

namespace archive {

/// Bytes in one cipher block (four little-endian 32-bit words).
constexpr int CIPHER_BLOCK_SIZE = 16;

/// The whole cipher state: the key words and the substitution table.
struct CipherState {
    uint32_t cipherKey[4];
    uint8_t substTable[256];
};

/// Resets the keys and the table and runs the passphrase (at most 255 characters are used; null
/// counts as empty) through them. Builds the CRC table when needed.
void SetCipherKeys(const char* passphrase);
/// Enciphers one 16-byte block in place and mixes the ciphertext into the keys.
void EncipherBlock(uint8_t block[CIPHER_BLOCK_SIZE]);
/// Deciphers one 16-byte block in place and mixes the ciphertext it was given into the keys.
void DecipherBlock(uint8_t block[CIPHER_BLOCK_SIZE]);
/// XORs the CRC table entries of the block's bytes into the key words.
void MixKeys(const uint8_t block[CIPHER_BLOCK_SIZE]);
/// The word with each of its four bytes replaced through the substitution table.
uint32_t SubstituteWord(uint32_t word);

/// A copy of the current state (for tests and for ciphers that run side by side).
CipherState SaveCipherState();
/// Makes a saved state the current one.
void RestoreCipherState(const CipherState& state);

} // namespace archive
