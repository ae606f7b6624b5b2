// Writes 8-bit RGB pictures as PNG files (one IDAT chunk, filter 0 on every row, the zlib stream
// from zlib's compress2). Used by the headless capture and by the tests to keep frames for
// looking at. Owns nothing between calls; never prints.
#pragma once

#include <cstdint>
#include <vector>

/// The PNG bytes of a width x height RGB picture (rgb: rows top first, 3 bytes a pixel).
/// Empty when the size is not positive or compression fails.
std::vector<uint8_t> EncodePng(const uint8_t* rgb, int width, int height);
/// Writes the picture to path (created, or replaced once whole: WriteWholeFile). False when
/// encoding or writing fails, with the system's error number in *error when error is given
/// (EINVAL when the picture cannot be encoded); path then stays as it was.
bool WritePngFile(const char* path, const uint8_t* rgb, int width, int height,
                  int* error = nullptr);
