/*
 * Fills the decoder's input buffer from a read callback, first whole and later behind a kept
 * 32-byte tail. A callback should return less than asked only at the stream's end, because the
 * tail is taken from the buffer's fixed end. Bytes past the valid data are zeroed, so peeks there
 * see zeros rather than leftovers.
 */
#include "archive/BitReader.h"

#include <cstring>

namespace archive {

namespace {

void ClearAfter(BitInput& input, uint32_t end) {
    std::memset(input.buffer + end, 0, sizeof input.buffer - end);
}

} // namespace

uint32_t ReadMemoryInput(void* context, uint8_t* destination, uint32_t count) {
    auto* input = static_cast<MemoryInput*>(context);
    // Needs position at or below size, or the subtraction wraps.
    size_t left = input->size - input->position;
    size_t take = count < left ? count : left;
    if (take > 0) {
        std::memcpy(destination, input->bytes + input->position, take);
    }
    input->position += take;
    return static_cast<uint32_t>(take);
}

void FillInputFirst(BitInput& input) {
    uint32_t got =
        input.read != nullptr ? input.read(input.readContext, input.buffer, INPUT_BUFFER_SIZE) : 0;
    // A count larger than requested is taken as no data.
    if (got > INPUT_BUFFER_SIZE) {
        got = 0;
    }
    input.inFill = got;
    input.validEnd = got;
    input.inPos = 0;
    input.inBitPos = 0;
    ClearAfter(input, got);
}

void FillInput(BitInput& input) {
    constexpr uint32_t keepFrom = INPUT_BUFFER_SIZE - INPUT_KEEP;
    std::memmove(input.buffer, input.buffer + keepFrom, INPUT_KEEP);
    // A full buffer (8,192) keeps 32 valid bytes; one that ended at 5,000 keeps none.
    uint32_t keptValid = input.validEnd > keepFrom ? input.validEnd - keepFrom : 0;
    // Refills come only once inPos has passed 8,162, so this is inPos AND 31 for every position
    // inside the buffer; a reader already past the buffer's end stays past the kept tail.
    input.inPos = input.inPos >= keepFrom ? input.inPos - keepFrom : 0;
    if (input.inPos > INPUT_BUFFER_SIZE) {
        input.inPos = INPUT_BUFFER_SIZE;
    }
    uint32_t got = 0;
    if (input.read != nullptr) {
        got = input.read(input.readContext, input.buffer + INPUT_KEEP,
                         INPUT_BUFFER_SIZE - INPUT_KEEP);
        if (got > INPUT_BUFFER_SIZE - INPUT_KEEP) {
            got = 0;
        }
    }
    // With nothing read, inFill drops to inPos to signal the end, while validEnd still marks the
    // real bytes for InputOverrun.
    input.validEnd = got > 0 ? INPUT_KEEP + got : keptValid;
    input.inFill = got > 0 ? INPUT_KEEP + got : input.inPos;
    ClearAfter(input, input.validEnd);
}

} // namespace archive
