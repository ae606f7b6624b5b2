/*
 * Builds the complete PNG in memory before a file is touched. EncodePng lays the rows out,
 * deflates them in one call and wraps the result in chunks, and an empty vector is its only sign
 * of failure. WritePngFile turns that sign into an error number and otherwise hands the bytes to
 * WriteWholeFile.
 */
#include "platform/system/PngFile.h"

#include "platform/system/WholeFile.h"

#include <zlib.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace {

// Shifting makes the order independent of the host's: 640 (0x280) becomes 00 00 02 80.
void AppendBigEndian32(std::vector<uint8_t>& out, uint32_t value) {
    out.push_back(static_cast<uint8_t>(value >> 24));
    out.push_back(static_cast<uint8_t>(value >> 16));
    out.push_back(static_cast<uint8_t>(value >> 8));
    out.push_back(static_cast<uint8_t>(value));
}

// A chunk is its length, its four-letter type, the data and a CRC-32 over type and data.
void AppendChunk(std::vector<uint8_t>& out, const char type[4], const uint8_t* data,
                 size_t length) {
    AppendBigEndian32(out, static_cast<uint32_t>(length));
    // Kept as an offset, since the inserts may move the buffer; the CRC starts here and so leaves
    // out the length.
    size_t typeAt = out.size();
    out.insert(out.end(), type, type + 4);
    if (length > 0) {
        out.insert(out.end(), data, data + length);
    }
    uLong crc = crc32(0L, Z_NULL, 0);
    crc = crc32(crc, out.data() + typeAt, static_cast<uInt>(4 + length));
    AppendBigEndian32(out, static_cast<uint32_t>(crc));
}

} // namespace

std::vector<uint8_t> EncodePng(const uint8_t* rgb, int width, int height) {
    std::vector<uint8_t> png;
    // Null pixels and sides above 16777216 also give the empty result.
    if (rgb == nullptr || width <= 0 || height <= 0 || width > (1 << 24) || height > (1 << 24)) {
        return png;
    }
    // Each row is prefixed by its filter byte (0: none).
    size_t rowBytes = static_cast<size_t>(width) * 3;
    // A 2 x 2 picture has rowBytes 6, so raw holds 14 bytes and row 1 starts at byte 7.
    std::vector<uint8_t> raw((rowBytes + 1) * static_cast<size_t>(height));
    for (int row = 0; row < height; ++row) {
        uint8_t* line = raw.data() + static_cast<size_t>(row) * (rowBytes + 1);
        line[0] = 0;
        std::memcpy(line + 1, rgb + static_cast<size_t>(row) * rowBytes, rowBytes);
    }
    // Goes into compress2 as the capacity and comes back as the length used; packed keeps its
    // larger size, so IDAT must take packedSize.
    uLongf packedSize = compressBound(static_cast<uLong>(raw.size()));
    std::vector<uint8_t> packed(packedSize);
    if (compress2(packed.data(), &packedSize, raw.data(), static_cast<uLong>(raw.size()), 6) !=
        Z_OK) {
        return png;
    }

    static constexpr uint8_t SIGNATURE[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    png.insert(png.end(), SIGNATURE, SIGNATURE + 8);
    std::vector<uint8_t> header;
    AppendBigEndian32(header, static_cast<uint32_t>(width));
    AppendBigEndian32(header, static_cast<uint32_t>(height));
    header.push_back(8); // bit depth
    header.push_back(2); // colour type: RGB
    header.push_back(0); // compression: deflate
    header.push_back(0); // filter method 0
    header.push_back(0); // no interlace
    AppendChunk(png, "IHDR", header.data(), header.size());
    AppendChunk(png, "IDAT", packed.data(), packedSize);
    AppendChunk(png, "IEND", nullptr, 0);
    return png;
}

bool WritePngFile(const char* path, const uint8_t* rgb, int width, int height, int* error) {
    std::vector<uint8_t> png = EncodePng(rgb, width, height);
    // A null path gives EINVAL too, though only after encoding.
    const int failure =
        png.empty() || path == nullptr ? EINVAL : WriteWholeFile(path, png.data(), png.size());
    if (error != nullptr) {
        *error = failure;
    }
    return failure == 0;
}
