// The media generator: writes the pictures and the city data the demo ships, into a base/
// folder, from code. Each writer returns false (after saying why on stderr) when it fails.
#pragma once

#include <string>

/// The nine 8-bit palettised BMP pictures.
bool WriteBitmaps(const std::string& baseDir);
/// base/hlm.dat (the building heights) and base/ville.cam with its segment files.
bool WriteCityData(const std::string& baseDir);
