// The media generator: writes the pictures and the city data the demo ships, into a base/
// folder, from code. Each writer returns false (after saying why on stderr) when it fails.
#pragma once

#include <cstddef>
#include <string>

/// The nine 8-bit palettised BMP pictures.
bool WriteBitmaps(const std::string& baseDir);
/// base/hlm.dat (the building heights) and base/ville.cam with its segment files.
bool WriteCityData(const std::string& baseDir);
/// Writes size bytes of data to path (created or replaced); false, said on stderr, when the
/// file cannot be opened, written or closed.
bool WriteMediaFile(const std::string& path, const void* data, size_t size);
