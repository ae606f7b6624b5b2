/*
 * Builds the header field by field at fixed offsets, storing numbers by shifts so the bytes come
 * out alike on any host byte order.
 */
#include "platform/system/WavFile.h"

#include <cstring>

void PutLittleEndian(unsigned char* at, uint32_t value, int bytes) {
    for (int k = 0; k < bytes; ++k) {
        // For 44100 (0xAC44) the first pass stores 0x44, the second 0xAC.
        at[k] = static_cast<unsigned char>(value >> (8 * k));
    }
}

void MakeWavHeader(unsigned char* header, uint32_t frames, uint32_t rate) {
    const uint32_t dataBytes = frames * uint32_t(WAV_BYTES_PER_FRAME);
    std::memcpy(header, "RIFF", 4);
    // The RIFF size excludes its own tag and size field: 44 - 8 = 36.
    PutLittleEndian(header + 4, 36 + dataBytes, 4);
    std::memcpy(header + 8, "WAVEfmt ", 8);
    PutLittleEndian(header + 16, 16, 4);
    PutLittleEndian(header + 20, 1, 2); // PCM
    PutLittleEndian(header + 22, 2, 2); // channels
    PutLittleEndian(header + 24, rate, 4);
    // Bytes per second, 176400 at 44100 Hz.
    PutLittleEndian(header + 28, rate * uint32_t(WAV_BYTES_PER_FRAME), 4);
    PutLittleEndian(header + 32, uint32_t(WAV_BYTES_PER_FRAME), 2);
    PutLittleEndian(header + 34, 16, 2); // bits per sample
    std::memcpy(header + 36, "data", 4);
    PutLittleEndian(header + 40, dataBytes, 4);
}
