// The XM module loader: reads a file of version 0x0102 to 0x0104, through the installed
// SongFileCallbacks or from a block of memory, into a Song (header, order table, unpacked
// patterns, instruments with envelopes, 16-bit sample data with loop guard entries, from
// delta-coded or 4-bit ADPCM data). Owns the callbacks, the two static stand-in records
// emptySample and emptyInstrument, and the text of the last failure reason and load warning.
// Never touches playback state beyond tickRoutine and initialGlobalVolume, never prints. A file
// that would make the player read or write out of bounds is refused (null song, with its reason
// in SongFailureReason).
#pragma once

#include "music/Player.h"

/// One open module: a file through the callbacks, or bytes in memory read as such a file reads.
struct SongStream {
    void* handle;         // the open callback's handle (a file)
    bool inMemory;        // true: bytes, byteCount and position stand for the file
    const uint8_t* bytes; // not owned; outlive the stream
    int64_t byteCount;
    int64_t position; // a seek may take it past the end, where reads give nothing
};

/// Opens a stream through the open callback; null when it fails or no callbacks are installed.
/// The caller closes it with CloseSongStream.
SongStream* OpenSongStream(const char* path);
/// Opens a stream over byteCount bytes, which must outlive it; null for null bytes or out of
/// memory. The caller closes it with CloseSongStream.
SongStream* OpenMemorySongStream(const uint8_t* bytes, size_t byteCount);
/// Reads up to byteCount bytes; returns the bytes read, 0 for a null stream.
int32_t ReadSongStream(SongStream* stream, void* buffer, int32_t byteCount);
/// Seeks (origin 0 from the start, 1 from the current position, 2 from the end); nothing for a
/// null stream. A stream in memory, as a file, refuses a position before the start (keeps its
/// own) and takes one past the end.
void SeekSongStream(SongStream* stream, int32_t offset, int32_t origin);
/// Current position, 0 for a null stream.
int32_t TellSongStream(SongStream* stream);
/// Closes the file and releases the stream; nothing for a null stream.
void CloseSongStream(SongStream* stream);

/// True when all five file callbacks are installed.
bool SongFileCallbacksInstalled();

/// Parses the module from the open stream into the zeroed song. False when the file breaks the
/// format's structure (the reason is left for SongFailureReason); the song then holds what was
/// allocated so far (ReleaseSong frees it).
bool ParseXmModule(Song* song, SongStream* stream);

/// Releases everything the loader allocated for the song, then the song record itself. Safe on
/// a partly parsed song; never frees emptySample. Does not stop playback (FreeSong does).
void ReleaseSong(Song* song);
