// Song control and the playback machinery: the sound device, the ring of 16-bit blocks the device
// loops over, the float ring the mixer adds into, and the playback thread that refills every
// block the play cursor has left. One song plays at a time; the machinery exists once per process
// and is touched by the playback thread alone while it runs. PlaySong, StopSong and FreeSong
// (declared in music/Player.h) live here. Never reads files, never prints; reaches the sound
// device only through the SoundDeviceOps record it is given.
#pragma once

#include "music/Player.h"
#include "platform/system/SoundStream.h"

constexpr int32_t BUFFER_MS = 1000; // buffer setting in milliseconds
constexpr int32_t BLOCK_MS = 20;    // block length in milliseconds
/// Frames per block, rounded up to a multiple of 4: 884 at 44100 Hz.
constexpr int32_t BLOCK_FRAMES = ((MIX_RATE * BLOCK_MS) / 1000 + 3) & ~3;
/// Frames of the whole ring (about 2 seconds): 88400 at 44100 Hz.
constexpr int32_t RING_FRAMES = (BUFFER_MS / BLOCK_MS) * BLOCK_FRAMES * 2;
/// Blocks in the ring: 100.
constexpr int32_t NUM_BLOCKS = RING_FRAMES / BLOCK_FRAMES;
/// Bytes of the 16-bit stereo ring the device plays: 353600.
constexpr int32_t PCM_RING_BYTES = RING_FRAMES * SOUND_BYTES_PER_FRAME;

/// The block under the device's play cursor, given the bytes played since it started.
int32_t PlayBlockAt(uint64_t playedBytes);

/// Fills the block at the write index (ticks and mixing, then the 16-bit conversion) and moves
/// the index on, wrapping after NUM_BLOCKS. Nothing without a current song and rings.
void FillBlock();

/// Makes later PlaySong calls open device (the record must outlive its use): the program chooses
/// the system's (SystemSoundDevice), tests a fake. With none chosen (null, the start) PlaySong
/// fails. Call only while stopped.
void SetPlaybackDevice(const SoundDeviceOps* device);

/// Why the last PlaySong or BeginSongRender returned false, in a few words (the device's own
/// reason when it did not open); "" after one that succeeded. Lasts until the next start.
const char* PlaybackFailureReason();

/// Where the machinery runs without a playback thread (a build without threads), refills every
/// block the device has played since the last call, on the caller's thread; call it often
/// (every frame). Nothing while the thread runs, or without a playing song.
void FeedPlayback();

/// Prepares song for rendering without a device or thread, as PlaySong does up to the device
/// (fresh position, channels, voices and rings). False for a null song or missing file
/// callbacks. StopSong (or FreeSong) ends the render.
bool BeginSongRender(Song* song);
/// Renders the next block: returns its BLOCK_FRAMES frames of interleaved 16-bit stereo, valid
/// until the next call; null when no render is in progress.
const int16_t* RenderNextBlock();

/// The index of the next block to fill (0 while stopped).
int32_t PlaybackWriteBlock();
/// The 16-bit ring (RING_FRAMES frames) while playing or rendering, else null.
const int16_t* PlaybackPcmRing();
/// True from the start of the playback thread until StopSong has joined it.
bool PlaybackThreadRunning();
/// Blocks filled since the process started (a count for tests and tools).
uint64_t PlaybackBlocksFilled();
