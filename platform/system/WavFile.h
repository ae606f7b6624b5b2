// The header of the PCM WAV files the exports write: 16-bit stereo at a given rate, the data
// chunk right after the 44-byte header. Fills caller buffers only; owns nothing, never prints,
// never writes files itself.
#pragma once

#include <cstdint>

constexpr int WAV_HEADER_BYTES = 44;
constexpr int WAV_BYTES_PER_FRAME = 4; // two 16-bit samples

/// Stores the low bytes (1 to 4) of value at at, least significant first.
void PutLittleEndian(unsigned char* at, uint32_t value, int bytes);
/// Fills header (WAV_HEADER_BYTES) for frames stereo frames at rate Hz. frames must be at most
/// (UINT32_MAX - 36) / WAV_BYTES_PER_FRAME, else the chunk sizes wrap (the caller checks).
void MakeWavHeader(unsigned char* header, uint32_t frames, uint32_t rate);
