// The GNU C library's allocator: mallopt's mapping and trim thresholds. Setting the mapping
// threshold also stops the allocator from raising it on its own as large blocks come and go.
#include "platform/system/Memory.h"

#include <cstdlib> // defines __GLIBC__ on the GNU C library

#if defined(__GLIBC__)
#include <malloc.h>
#endif

bool KeepFreedMemory() {
#if defined(__GLIBC__)
    bool mapping = mallopt(M_MMAP_THRESHOLD, static_cast<int>(KEPT_BLOCK_BYTES)) == 1;
    bool trim = mallopt(M_TRIM_THRESHOLD, static_cast<int>(KEPT_TOP_BYTES)) == 1;
    return mapping && trim;
#else
    return false; // another C library: its own policy stays
#endif
}
