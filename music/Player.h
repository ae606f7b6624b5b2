// The music player's chief header: the song operations the program calls. Loading (music/
// XmLoader), ticking (music/Sequencer) and playback (music/Playback) live in their own modules;
// this header only gathers what a caller outside the music folder needs.
// Results: null or false on failure, never an exception, never a message.
#pragma once

#include "music/Song.h"

/// Stores the five file callbacks, or clears all five if any one is null.
void SetSongFileCallbacks(void* (*open)(const char* path), void (*close)(void* handle),
                          int32_t (*read)(void* buffer, int32_t byteCount, void* handle),
                          void (*seek)(void* handle, int32_t offset, int32_t origin),
                          int32_t (*tell)(void* handle));

/// Loads an XM module through the callbacks; the caller owns the result (FreeSong). Null when
/// the callbacks are missing, the file does not open, or the file is not a sound XM module.
Song* LoadSong(const char* path, SampleDataSource sampleDataSource);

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
