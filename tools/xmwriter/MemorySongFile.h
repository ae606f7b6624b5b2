// Loads modules held in memory through the player's file callbacks: installs callbacks that
// serve one byte block under any path. For tests and tools; the program reads real files.
// Keeps one copy of the bytes until the next call; single-threaded.
#pragma once

#include "music/Song.h"

#include <cstdint>
#include <vector>

/// Installs memory-backed file callbacks serving these bytes for every path.
void InstallMemorySongFile(const std::vector<uint8_t>& bytes);
/// Installs the memory callbacks for the bytes and runs LoadSong; null as LoadSong gives it.
Song* LoadSongFromBytes(const std::vector<uint8_t>& bytes);
