// The music player's chief header: the song operations the program calls. Loading (music/
// XmLoader), ticking (music/Sequencer) and playback (music/Playback) live in their own modules;
// this header only gathers what a caller outside the music folder needs.
// Results: null or false on failure, never an exception, never a message.
#pragma once

#include "music/Song.h"

#include <cstddef>

/// Stores the five file callbacks, or clears all five if any one is null.
void SetSongFileCallbacks(void* (*open)(const char* path), void (*close)(void* handle),
                          int32_t (*read)(void* buffer, int32_t byteCount, void* handle),
                          void (*seek)(void* handle, int32_t offset, int32_t origin),
                          int32_t (*tell)(void* handle));

/// Loads an XM module through the callbacks; the caller owns the result (FreeSong). Null when
/// the callbacks are missing, the file does not open, or the file is not a sound XM module;
/// SongFailureReason then says which.
Song* LoadSong(const char* path, SampleDataSource sampleDataSource);

/// Loads an XM module from byteCount bytes in memory, read as LoadSong reads a file of those
/// bytes; the bytes are only read during the call. The load needs no callbacks (PlaySong and
/// BeginSongRender still refuse to start without them). The caller owns the result (FreeSong).
/// Null for null bytes, more than 2^31 - 1 of them, or what LoadSong refuses; SongFailureReason
/// then says which.
Song* LoadSongFromMemory(const uint8_t* bytes, size_t byteCount, SampleDataSource sampleDataSource);

/// Why the last load (LoadSong or LoadSongFromMemory) gave null, in a few words ("not an XM
/// file", "truncated at byte 1234", "XM version 0x0101 (...)", "too many channels: 40 (at most
/// 32)", "pattern 3 of 0 rows (...)", ...); "" after a load that succeeded. The text is the
/// loader's and lasts until the next load.
const char* SongFailureReason();

/// What the last load that succeeded played around, or null when the file was whole and in
/// range: a module cut short inside its sample data or before its last instruments loads with the
/// missing parts silent ("truncated: 4096 bytes of sample data missing, played as silence"), and
/// a field the trackers hold in range is held so ("restart position 235 of a song of length 1,
/// restarts at 0"); several are joined by "; ". The text lasts until the next load.
const char* SongLoadWarning();

/// Performs one tick of the song (its tickRoutine). Playback thread only while playing.
void SongTick(Song* song);

/// Sets the tempo and the output frames per tick; tempos below 1 are ignored.
void SetSongBpm(Song* song, int32_t tempo);

/// Starts playing the song from order position 0 (music/Playback). False on a null song or
/// when the device does not open.
bool PlaySong(Song* song);

/// Stops whatever is playing and closes the device. False only for a null song.
bool StopSong(Song* song);

/// Stops playback and releases the song with everything the loader allocated. False only for a
/// null song.
bool FreeSong(Song* song);
