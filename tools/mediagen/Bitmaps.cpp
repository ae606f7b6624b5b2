#include "tools/mediagen/MediaGen.h"

// Replaced by the picture generator.
bool WriteBitmaps(const std::string&) { return true; }
