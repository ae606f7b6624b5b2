// On Windows the process heap keeps freed blocks for reuse by itself and the C runtime has no
// thresholds to set, so there is nothing to change.
#include "platform/system/Memory.h"

bool KeepFreedMemory() {
    return false;
}
