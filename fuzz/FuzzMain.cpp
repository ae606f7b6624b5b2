// The libFuzzer entry of one harness: MIRN_FUZZ_ENTRY names the harness function (Harnesses.h)
// this program is built for.
#include "fuzz/Harnesses.h"

#ifndef MIRN_FUZZ_ENTRY
#error "MIRN_FUZZ_ENTRY must name the harness function"
#endif

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    return MIRN_FUZZ_ENTRY(data, size);
}
