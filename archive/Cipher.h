// The archive format's version-20 entry cipher: a 128-bit block cipher of 32 Feistel rounds whose
// four key words take in every ciphertext block, driven by a 256-byte substitution table that the
// passphrase permutes. Owns one key state per thread; never allocates, never fails (a wrong
// passphrase only yields wrong plaintext, which the entry's CRC check rejects).
#pragma once

#include <cstddef>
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
/// counts as empty) through them: the state of the calling thread.
void SetCipherKeys(const char* passphrase);
/// Enciphers one 16-byte block in place and mixes the ciphertext into the keys.
void EncipherBlock(uint8_t block[CIPHER_BLOCK_SIZE]);
/// Deciphers one 16-byte block in place and mixes the ciphertext it was given into the keys.
void DecipherBlock(uint8_t block[CIPHER_BLOCK_SIZE]);
/// Deciphers the whole 16-byte blocks of data in place, in order (a shorter tail is left).
void DecipherBlocks(uint8_t* data, size_t size);
/// The state the keys reach from start after the whole 16-byte blocks of ciphertext (size
/// bytes) went through them, enciphered or deciphered: where a later stretch of the same entry
/// starts, so that stretches can be deciphered apart (each on its own thread).
CipherState CipherStateAfter(const CipherState& start, const uint8_t* ciphertext, size_t size);
/// XORs the CRC table entries of the block's bytes into the key words.
void MixKeys(const uint8_t block[CIPHER_BLOCK_SIZE]);
/// The word with each of its four bytes replaced through the substitution table.
uint32_t SubstituteWord(uint32_t word);

/// A copy of the calling thread's state (the start of every entry under one passphrase, set up
/// once and copied in; and for tests).
CipherState SaveCipherState();
/// Makes a saved state the calling thread's current one.
void RestoreCipherState(const CipherState& state);

} // namespace archive
