// The sound output stream on Windows: the multimedia wave output of the default device
// (WAVE_MAPPER), playing the caller's buffer through one prepared header that loops over it
// forever. The device's 32-bit byte count is widened to 64 bits by counting its wraps.
#include "platform/media/SoundDevice.h"

#include <windows.h>

#include <mmsystem.h>

#include <cstdio>
#include <mutex>

namespace {

constexpr DWORD LOOP_FOREVER = 0xFFFFFFFF;

struct WaveStream {
    HWAVEOUT device = nullptr;
    WAVEHDR header = {};
    bool prepared = false;
    // The position widened to 64 bits (the device counts in 32), under its lock.
    std::mutex positionLock;
    uint64_t playedBytes = 0;
    char failure[128] = "";
};

WaveStream stream;

void CloseWaveStream();

bool OpenWaveStream() {
    CloseWaveStream();
    stream.failure[0] = '\0';
    WAVEFORMATEX format = {};
    format.wFormatTag = WAVE_FORMAT_PCM;
    format.nChannels = SOUND_CHANNELS;
    format.nSamplesPerSec = SOUND_RATE;
    format.wBitsPerSample = 16;
    format.nBlockAlign = SOUND_BYTES_PER_FRAME;
    format.nAvgBytesPerSec = SOUND_RATE * SOUND_BYTES_PER_FRAME;
    format.cbSize = 0;
    MMRESULT result = waveOutOpen(&stream.device, WAVE_MAPPER, &format, 0, 0, CALLBACK_NULL);
    if (result != MMSYSERR_NOERROR) {
        stream.device = nullptr;
        std::snprintf(stream.failure, sizeof stream.failure, "%s (waveOutOpen error %u)",
                      result == MMSYSERR_BADDEVICEID || result == MMSYSERR_NODRIVER
                          ? "no sound output device"
                          : "the sound output device refused the stream",
                      static_cast<unsigned>(result));
        return false;
    }
    return true;
}

void StartWaveStream(const uint8_t* buffer, uint32_t bytes) {
    if (stream.device == nullptr || buffer == nullptr) {
        return;
    }
    stream.header = WAVEHDR{};
    // The device only reads the buffer; the header's field is not const.
    stream.header.lpData = reinterpret_cast<LPSTR>(const_cast<uint8_t*>(buffer));
    stream.header.dwBufferLength = bytes - bytes % SOUND_BYTES_PER_FRAME;
    stream.header.dwFlags = WHDR_BEGINLOOP | WHDR_ENDLOOP;
    stream.header.dwLoops = LOOP_FOREVER;
    {
        std::lock_guard<std::mutex> hold(stream.positionLock);
        stream.playedBytes = 0;
    }
    if (waveOutPrepareHeader(stream.device, &stream.header, sizeof stream.header) !=
        MMSYSERR_NOERROR) {
        return;
    }
    stream.prepared = true;
    waveOutWrite(stream.device, &stream.header, sizeof stream.header);
}

uint64_t WavePlayedBytes() {
    if (stream.device == nullptr) {
        return 0;
    }
    MMTIME position = {};
    position.wType = TIME_BYTES;
    bool read = waveOutGetPosition(stream.device, &position, sizeof position) == MMSYSERR_NOERROR &&
                position.wType == TIME_BYTES;
    std::lock_guard<std::mutex> hold(stream.positionLock);
    if (read) {
        stream.playedBytes = WidenByteCount(stream.playedBytes, position.u.cb);
    }
    return stream.playedBytes;
}

void StopWaveStream() {
    if (stream.device == nullptr) {
        return;
    }
    // Reset first: once it returns the device has given the buffer back and reads it no more.
    waveOutReset(stream.device);
    if (stream.prepared) {
        waveOutUnprepareHeader(stream.device, &stream.header, sizeof stream.header);
        stream.prepared = false;
    }
}

void CloseWaveStream() {
    if (stream.device == nullptr) {
        return;
    }
    StopWaveStream();
    waveOutClose(stream.device);
    stream.device = nullptr;
}

const char* WaveFailureReason() {
    return stream.failure;
}

bool RaiseWaveThreadPriority() {
    return SetThreadPriority(GetCurrentThread(), THREAD_PRIORITY_TIME_CRITICAL) != FALSE;
}

constexpr SoundDeviceOps WAVE_SOUND_DEVICE = {
    OpenWaveStream,  StartWaveStream,   WavePlayedBytes,        StopWaveStream,
    CloseWaveStream, WaveFailureReason, RaiseWaveThreadPriority};

} // namespace

const SoundDeviceOps& SystemSoundDevice() {
    return WAVE_SOUND_DEVICE;
}
