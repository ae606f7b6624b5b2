// The playback machinery. The main thread asks the playback thread to end through one flag,
// stopRequest (std::atomic, written by the main thread, polled by the playback thread between
// blocks and every 5 ms). The stop then joins the thread: the join returns once the block in
// progress is done and the thread has left, and makes everything the thread wrote visible, so
// only after it are the device stopped, the buffers released and the device closed.
#include "music/Playback.h"

#include "music/Mixer.h"
#include "music/Sequencer.h"
#include "music/XmLoader.h"

#include <atomic>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

// Systems without threads (the web build) refill the ring from the caller's loop through
// FeedPlayback instead of a playback thread.
#ifndef MIRN_PLAYBACK_THREAD
#define MIRN_PLAYBACK_THREAD 1
#endif

namespace {

struct PlaybackState {
    Song* currentSong = nullptr;
    const SoundDeviceOps* chosenDevice = nullptr; // null: none chosen, PlaySong fails
    const SoundDeviceOps* device = nullptr;       // the open device, null when none
    int16_t* pcmRing = nullptr;
    void* mixRingBlock = nullptr; // the allocation mixRing sits in
    float* mixRing = nullptr;     // 16-byte aligned, RING_FRAMES x 2 floats
    int32_t writeBlock = 0;
    bool rendering = false;
    std::thread thread;
    bool threadStarted = false;
    std::atomic<uint8_t> stopRequest{0};
    std::atomic<uint64_t> blocksFilled{0};
    char failureReason[240] = "";
};

PlaybackState playback;

constexpr size_t MIX_RING_BYTES = size_t(RING_FRAMES) * 2 * sizeof(float);
constexpr size_t MIX_RING_SPARE = 256; // room to move the start to a 16-byte boundary

bool AllocateRings() {
    playback.pcmRing = static_cast<int16_t*>(std::calloc(size_t(PCM_RING_BYTES), 1));
    playback.mixRingBlock = std::calloc(MIX_RING_BYTES + MIX_RING_SPARE, 1);
    if (playback.pcmRing == nullptr || playback.mixRingBlock == nullptr) {
        return false;
    }
    const uintptr_t address = reinterpret_cast<uintptr_t>(playback.mixRingBlock);
    playback.mixRing = reinterpret_cast<float*>((address + 15) & ~uintptr_t(15));
    return true;
}

void ReleaseRings() {
    std::free(playback.pcmRing);
    std::free(playback.mixRingBlock);
    playback.pcmRing = nullptr;
    playback.mixRingBlock = nullptr;
    playback.mixRing = nullptr;
}

// Records why a start failed and returns false.
bool FailPlayback(const char* reason) {
    std::snprintf(playback.failureReason, sizeof(playback.failureReason), "%s", reason);
    return false;
}

// The start PlaySong and BeginSongRender share: stops what plays, refuses a null song or a
// start without the file callbacks (false), then a fresh start of the song from its first order
// position with fresh channels and voices, made current.
bool ResetForPlay(Song* song) {
    playback.failureReason[0] = '\0';
    if (song == nullptr) {
        return FailPlayback("no song loaded");
    }
    StopSong(song);
    if (!SongFileCallbacksInstalled()) {
        return FailPlayback("no file callbacks installed");
    }
    ResetSongPlayback(song);
    ResetVoices();
    playback.currentSong = song;
    playback.writeBlock = 0;
    return true;
}

// Refills every block the device's play cursor has left; a stop request ends the catching up
// after the block in progress instead of after a whole ring of them.
void CatchUpWithDevice() {
    const int32_t playBlock = PlayBlockAt(playback.device->playedBytes());
    while (playback.writeBlock != playBlock && playback.stopRequest.load() == 0) {
        FillBlock();
    }
}

#if MIRN_PLAYBACK_THREAD
void PlaybackThread() {
    // Where the system refuses a higher priority the thread simply runs at its own.
    if (playback.device->raiseThreadPriority != nullptr) {
        playback.device->raiseThreadPriority();
    }
    while (playback.stopRequest.load() == 0) {
        CatchUpWithDevice();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}
#endif

} // namespace

int32_t PlayBlockAt(uint64_t playedBytes) {
    const uint64_t frame = (playedBytes / SOUND_BYTES_PER_FRAME) % uint64_t(RING_FRAMES);
    return static_cast<int32_t>(frame / uint64_t(BLOCK_FRAMES));
}

void FillBlock() {
    Song* song = playback.currentSong;
    if (song == nullptr || playback.mixRing == nullptr || playback.pcmRing == nullptr) {
        return;
    }
    const int32_t offset = playback.writeBlock * BLOCK_FRAMES;
    float* mix = playback.mixRing + size_t(offset) * 2;
    std::memset(mix, 0, size_t(BLOCK_FRAMES) * 2 * sizeof(float));
    int32_t done = 0;
    int32_t left = song->tickSamplesLeft;
    while (done < BLOCK_FRAMES) {
        if (left <= 0) {
            if (song->tickRoutine != nullptr) {
                song->tickRoutine(song);
            }
            // Read after the tick: a tempo change takes effect for the tick that makes it.
            left = song->samplesPerTick;
            if (left <= 0) {
                // A song without a tempo would never leave this loop; it ticks once per block.
                left = BLOCK_FRAMES - done;
            }
        }
        const int32_t count = left < BLOCK_FRAMES - done ? left : BLOCK_FRAMES - done;
        MixVoices(mix + size_t(done) * 2, count);
        done += count;
        left -= count;
    }
    song->tickSamplesLeft = left;
    ConvertMixToPcm16(playback.pcmRing + size_t(offset) * 2, mix, BLOCK_FRAMES);
    playback.writeBlock = playback.writeBlock + 1 == NUM_BLOCKS ? 0 : playback.writeBlock + 1;
    playback.blocksFilled.fetch_add(1);
}

bool PlaySong(Song* song) {
    if (!ResetForPlay(song)) {
        return false;
    }

    const SoundDeviceOps* device = playback.chosenDevice;
    if (device == nullptr) {
        return FailPlayback("no sound device chosen");
    }
    if (!device->open()) {
        // The song stays current and loaded; nothing plays.
        const char* reason = device->failureReason != nullptr ? device->failureReason() : nullptr;
        return FailPlayback(
            reason != nullptr && reason[0] != '\0' ? reason : "the sound device does not open");
    }
    playback.device = device;
    if (!AllocateRings()) {
        // Not enough memory for two seconds of sound: play nothing rather than crash.
        StopSong(song);
        return FailPlayback("out of memory for the sound buffers");
    }
    for (int32_t block = 0; block < NUM_BLOCKS; ++block) {
        FillBlock(); // the first ticks of the song run here, on the caller's thread
    }
    device->start(reinterpret_cast<const uint8_t*>(playback.pcmRing), uint32_t(PCM_RING_BYTES));

    playback.stopRequest.store(0);
#if MIRN_PLAYBACK_THREAD
    playback.thread = std::thread(PlaybackThread);
    playback.threadStarted = true;
#endif
    return true;
}

void FeedPlayback() {
    if (playback.threadStarted || playback.device == nullptr || playback.currentSong == nullptr) {
        return;
    }
    CatchUpWithDevice();
}

bool StopSong(Song* song) {
    if (song == nullptr) {
        return false;
    }
    // The request, then the thread gone (the block in progress is finished first), then the
    // device and the buffers.
    playback.stopRequest.store(1);
    if (playback.threadStarted) {
        playback.thread.join();
        playback.threadStarted = false;
    }
    // The device stops before the buffer it reads is released, and is closed last.
    if (playback.device != nullptr) {
        playback.device->stop();
    }
    ReleaseRings();
    if (playback.device != nullptr) {
        playback.device->close();
        playback.device = nullptr;
    }
    playback.rendering = false;
    playback.currentSong = nullptr;
    playback.writeBlock = 0;
    return true;
}

bool FreeSong(Song* song) {
    if (song == nullptr) {
        return false;
    }
    StopSong(song);
    ReleaseSong(song);
    return true;
}

void SetPlaybackDevice(const SoundDeviceOps* device) {
    playback.chosenDevice = device;
}

const char* PlaybackFailureReason() {
    return playback.failureReason;
}

bool BeginSongRender(Song* song) {
    if (!ResetForPlay(song)) {
        return false;
    }
    if (!AllocateRings()) {
        StopSong(song);
        return FailPlayback("out of memory for the sound buffers");
    }
    playback.rendering = true;
    return true;
}

const int16_t* RenderNextBlock() {
    if (!playback.rendering || playback.currentSong == nullptr) {
        return nullptr;
    }
    const int32_t block = playback.writeBlock;
    FillBlock();
    return playback.pcmRing + size_t(block) * BLOCK_FRAMES * 2;
}

int32_t PlaybackWriteBlock() {
    return playback.writeBlock;
}

const int16_t* PlaybackPcmRing() {
    return playback.pcmRing;
}

bool PlaybackThreadRunning() {
    return playback.threadStarted;
}

uint64_t PlaybackBlocksFilled() {
    return playback.blocksFilled.load();
}
