#include "tools/mediagen/MediaGen.h"

// Replaced by the city data generator.
bool WriteCityData(const std::string&) { return true; }
