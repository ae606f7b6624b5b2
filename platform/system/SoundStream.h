// The sound output stream as the player sees it: 44100 Hz, 16-bit signed, two channels
// interleaved (left first), one caller-owned buffer played in an endless loop while the bytes
// played since the start are counted. A record of plain function pointers, so the player needs no
// device library and tests can stand a fake device in for the real one
// (platform/media/SoundDevice gives the system's). Main thread, except playedBytes.
#pragma once

#include <cstdint>

constexpr int SOUND_RATE = 44100;        // frames per second
constexpr int SOUND_CHANNELS = 2;        // left, right
constexpr int SOUND_BYTES_PER_FRAME = 4; // two 16-bit samples

/// The operations the player needs from an output stream, as plain function pointers.
struct SoundDeviceOps {
    /// Opens the stream in the format above, paused; false when no real device plays.
    bool (*open)();
    /// Starts looping over bytes bytes of buffer (a multiple of 4); the caller keeps the buffer
    /// alive and unchanged under the play position until stop returns. The byte count restarts at
    /// 0.
    void (*start)(const uint8_t* buffer, uint32_t bytes);
    /// Bytes played since start; grows across passes of the buffer and does not wrap. Any thread.
    uint64_t (*playedBytes)();
    /// Stops playing; once it returns the device never reads the buffer again. Safe when not
    /// started.
    void (*stop)();
    /// Releases the device; safe when not open.
    void (*close)();
    /// Why the last open failed, in a few words (the system's own text where it gives one);
    /// may be null, and "" when the device does not know.
    const char* (*failureReason)();
    /// Asks the system to run the calling thread (the one that keeps the buffer filled) at
    /// time-critical priority; false when refused, and the thread runs on at its own priority.
    /// May be null: no such request.
    bool (*raiseThreadPriority)();
};

/// The 64-bit byte count that a device's 32-bit counter stands for, given the count widened from
/// the previous reading: a counter below that count's low 32 bits has wrapped once since. Holds
/// as long as the counter is read at least once per 2^32 bytes (6.7 hours of sound).
inline uint64_t WidenByteCount(uint64_t before, uint32_t counter) {
    uint64_t wraps = before & ~uint64_t{0xFFFFFFFF};
    if (counter < static_cast<uint32_t>(before)) {
        wraps += uint64_t{1} << 32;
    }
    return wraps | counter;
}
