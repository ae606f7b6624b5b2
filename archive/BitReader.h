// The decoder's bit reader over an 8,192-byte input buffer of compressed bytes: peeks 16 bits
// most significant first, skips and reads bit fields, and refills the buffer from the entry's
// packed data keeping the last 32 bytes. Owns nothing beyond the record it is given; the bytes
// come through the record's read function (the archive reader's ReadPackedData, or a block of
// packed bytes in memory).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace archive {

/// Bytes of compressed input held at once.
constexpr uint32_t INPUT_BUFFER_SIZE = 8192;
/// Bytes kept from the end of the buffer at every later refill.
constexpr uint32_t INPUT_KEEP = 32;
/// Zero bytes after the buffer, so that a peek near its end never reads outside the record.
constexpr uint32_t INPUT_PADDING = 8;

/// Reads up to count bytes of context's stream into destination; returns the number read (0 at
/// the end).
using PackedReader = uint32_t (*)(void* context, uint8_t* destination, uint32_t count);

/// Packed bytes held in memory (not owned), read from position on.
struct MemoryInput {
    const uint8_t* bytes;
    size_t size;
    size_t position;
};
/// A PackedReader over a MemoryInput (the context).
uint32_t ReadMemoryInput(void* context, uint8_t* destination, uint32_t count);

/// One bit reader: the buffer, the position of the next bit and the fill level.
struct BitInput {
    uint8_t buffer[INPUT_BUFFER_SIZE + INPUT_PADDING];
    uint32_t inPos;    ///< byte position of the next bit
    uint32_t inBitPos; ///< 0 to 7: bit within that byte, counted from the most significant
    uint32_t inFill;   ///< valid bytes as the decoder's end test sees them
    uint32_t validEnd; ///< end of the bytes that came from the stream (inFill aside)
    PackedReader read;
    void* readContext; ///< handed to read
};

/// First fill: reads a whole buffer from the start. inPos = 0.
void FillInputFirst(BitInput& input);
/// Later fill: keeps the last 32 bytes at the front, inPos AND= 31, reads up to 8,160 more.
void FillInput(BitInput& input);
/// Bytes a stream may be read beyond its end before decoding counts as overrun: a valid stream
/// never needs any, so this is only a margin against padding an encoder did not write.
constexpr uint32_t OVERRUN_MARGIN = 4;

// The ones below run for every symbol: inline, for the decoder's speed.

/// The 16 bits starting at bit bitPos (0 to 7) of byte pos of a bit reader's buffer, most
/// significant first. One four-byte load: the padding bytes are always zero, so a position whose
/// four bytes reach past the record gives 0, as the zero bytes there would.
inline uint32_t PeekBitsAt(const uint8_t* buffer, uint32_t pos, uint32_t bitPos) {
    if (pos > INPUT_BUFFER_SIZE + INPUT_PADDING - 4) {
        return 0;
    }
    uint32_t word;
    std::memcpy(&word, buffer + pos, sizeof word);
#if __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    word = __builtin_bswap32(word);
#endif
    return (word >> (16 - bitPos)) & 0xFFFF;
}
/// The 16 bits starting at the current bit, most significant first.
inline uint32_t PeekBits(const BitInput& input) {
    return PeekBitsAt(input.buffer, input.inPos, input.inBitPos);
}
/// Moves the bit position on by count bits (0 to 16).
inline void SkipBits(BitInput& input, uint32_t count) {
    input.inPos += (input.inBitPos + count) / 8;
    input.inBitPos = (input.inBitPos + count) & 7;
}
/// Reads count bits (1 to 16) as an unsigned number, most significant first.
inline uint32_t ReadBits(BitInput& input, uint32_t count) {
    uint32_t value = PeekBits(input) >> (16 - count);
    SkipBits(input, count);
    return value;
}
/// A bit reader's position held apart from its record, so that a decoding loop can keep it in
/// registers (the window's byte stores would otherwise send it through memory on every symbol).
/// Reads the buffer of the BitInput it was taken from; written back with PutCursor.
struct BitCursor {
    const uint8_t* buffer;
    uint32_t inPos;
    uint32_t inBitPos;
};
inline BitCursor TakeCursor(const BitInput& input) {
    return BitCursor{input.buffer, input.inPos, input.inBitPos};
}
inline void PutCursor(BitInput& input, const BitCursor& cursor) {
    input.inPos = cursor.inPos;
    input.inBitPos = cursor.inBitPos;
}
inline uint32_t PeekBits(const BitCursor& cursor) {
    return PeekBitsAt(cursor.buffer, cursor.inPos, cursor.inBitPos);
}
inline void SkipBits(BitCursor& cursor, uint32_t count) {
    cursor.inPos += (cursor.inBitPos + count) / 8;
    cursor.inBitPos = (cursor.inBitPos + count) & 7;
}
/// A bit reader for long runs of symbols: the coming stream bits held in one 64-bit register,
/// so that a peek is one shift and a skip another, and the buffer is touched only by refills.
/// Taken from a BitCursor and given back as one; reads the same buffer.
struct BitStream {
    const uint8_t* buffer;
    const uint8_t* next; ///< the first byte not yet loaded into bits
    uint64_t bits;       ///< the coming bits, most significant first; the top count are loaded
    uint32_t count;      ///< bits loaded and not yet consumed (the rest of bits is zero or more
                         ///< of the stream's own bits)
};
/// Loads at least 56 bits: reads the eight bytes at next, so the stream's position must lie at
/// least 16 bytes before the end of the buffer and its padding. No branch.
inline void RefillStream(BitStream& stream) {
    uint64_t word;
    std::memcpy(&word, stream.next, sizeof word);
#if __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    word = __builtin_bswap64(word);
#endif
    // The bits already held stay; those below them are the same stream bits again, or zero.
    stream.bits |= word >> stream.count;
    stream.next += (63 - stream.count) >> 3;
    stream.count |= 56;
}
/// The number of bits consumed from the start of the buffer.
inline uint32_t StreamBitPosition(const BitStream& stream) {
    return static_cast<uint32_t>(stream.next - stream.buffer) * 8 - stream.count;
}
inline BitStream TakeStream(const BitCursor& cursor) {
    BitStream stream = {cursor.buffer, cursor.buffer + cursor.inPos, 0, 0};
    RefillStream(stream);
    stream.bits <<= cursor.inBitPos;
    stream.count -= cursor.inBitPos;
    return stream;
}
inline BitCursor CursorOf(const BitStream& stream) {
    uint32_t position = StreamBitPosition(stream);
    return BitCursor{stream.buffer, position / 8, position & 7};
}
/// The 16 bits after the last consumed one; at least 16 must be loaded.
inline uint32_t PeekBits(const BitStream& stream) {
    return static_cast<uint32_t>(stream.bits >> 48);
}
/// Consumes count bits (at most the number loaded).
inline void SkipBits(BitStream& stream, uint32_t count) {
    stream.bits <<= count;
    stream.count -= count;
}
/// True once the reader has consumed bits beyond the end of the stream (damaged input).
inline bool InputOverrun(const BitInput& input) {
    return input.inPos > input.validEnd + OVERRUN_MARGIN;
}

} // namespace archive
