// The player's file callbacks over the C runtime's buffered files: thin wrappers of fopen ("rb"),
// fclose, fread (element size 1), fseek and ftell, in the order SetSongFileCallbacks takes them.
// The program and the tools that load modules the way it does (xmrender, the XM fuzzer, the
// music benchmark) read through these. Owns nothing beyond the FILE handles it opens; never
// prints.
#pragma once

#include <cstdint>

/// Opens path for binary reading; null on failure (or for a null path).
void* SongFileOpen(const char* path);
/// Closes a handle from SongFileOpen; nothing for null.
void SongFileClose(void* handle);
/// Reads up to byteCount bytes into buffer; returns the bytes actually read (0 on bad arguments).
int32_t SongFileRead(void* buffer, int32_t byteCount, void* handle);
/// Moves the file position: origin 0 from the start, 1 from the current position, 2 from the end.
void SongFileSeek(void* handle, int32_t offset, int32_t origin);
/// The current file position in bytes; 0 for null.
int32_t SongFileTell(void* handle);

/// Installs the five above as the player's file callbacks (SetSongFileCallbacks, in its order).
void InstallSongFileCallbacks();
