// The glue between the program and the music player: the five file callbacks and the start and
// stop of the soundtrack. Holds the one Song from StartMusic to StopMusic.
#pragma once

#include <cstdint>

/// Binds the file callbacks, loads base/music.xm and starts playback (silence on any failure).
void StartMusic();
/// Stops playback and frees the song; safe when nothing was loaded.
void StopMusic();

// The five file callbacks the player reads through, in the order SetSongFileCallbacks takes them:
// thin wrappers of fopen ("rb"), fclose, fread (element size 1), fseek and ftell. Tools that load
// modules the way the program does install these same callbacks.
/// Opens path for binary reading; null on failure.
void* SongFileOpen(const char* path);
/// Closes a handle from SongFileOpen; nothing for null.
void SongFileClose(void* handle);
/// Reads up to byteCount bytes into buffer; returns the bytes actually read (0 on bad arguments).
int32_t SongFileRead(void* buffer, int32_t byteCount, void* handle);
/// Moves the file position: origin 0 from the start, 1 from the current position, 2 from the end.
void SongFileSeek(void* handle, int32_t offset, int32_t origin);
/// The current file position in bytes; 0 for null.
int32_t SongFileTell(void* handle);
