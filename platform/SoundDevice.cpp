#include "platform/SoundDevice.h"

#include <SDL.h>

#include <dlfcn.h>

#include <atomic>
#include <cstdio>
#include <cstring>

namespace {

// The one SDL stream of the process. buffer, bytes and readOffset are touched by the SDL audio
// thread inside the callback and by the main thread only under SDL_LockAudioDevice.
struct SdlStream {
    SDL_AudioDeviceID device = 0;
    const uint8_t* buffer = nullptr;
    uint32_t bytes = 0;
    uint32_t readOffset = 0;
    std::atomic<uint64_t> played{0};
    char failureReason[200] = "";
    bool audioKept = false; // SDL's audio left running after a device that did not open
};

SdlStream stream;

// SDL's audio thread: copies the next len bytes of the loop buffer, wrapping at its end, and
// counts them as played. Without a buffer (before start, after stop) it plays silence.
void FillFromLoopBuffer(void* /*userdata*/, Uint8* out, int len) {
    if (stream.buffer == nullptr || stream.bytes == 0) {
        std::memset(out, 0, static_cast<size_t>(len));
        return;
    }
    uint32_t left = static_cast<uint32_t>(len);
    while (left > 0) {
        uint32_t run = stream.bytes - stream.readOffset;
        if (run > left) {
            run = left;
        }
        std::memcpy(out, stream.buffer + stream.readOffset, run);
        out += run;
        left -= run;
        stream.readOffset += run;
        if (stream.readOffset == stream.bytes) {
            stream.readOffset = 0;
        }
    }
    stream.played.fetch_add(static_cast<uint64_t>(len), std::memory_order_release);
}

void CloseSdlStream();

// ALSA prints every step of a failed device search to standard error by itself (a machine with
// no sound card gets eight lines of its configuration errors). The program says in one line of
// its own why it is silent, so ALSA's messages go to a handler that drops them. SDL loads the
// same libasound, so the handler set here is the one its calls reach; without ALSA on the
// machine there is nothing to quieten.
void DropAlsaMessage(const char*, int, const char*, int, const char*, ...) {}

void QuietenAlsa() {
    using ErrorHandler = void (*)(const char*, int, const char*, int, const char*, ...);
    static bool done = false;
    if (done) {
        return;
    }
    done = true;
    void* alsa = dlopen("libasound.so.2", RTLD_NOW | RTLD_GLOBAL);
    if (alsa == nullptr) {
        return;
    }
    auto setHandler =
        reinterpret_cast<int (*)(ErrorHandler)>(dlsym(alsa, "snd_lib_error_set_handler"));
    if (setHandler != nullptr) {
        setHandler(DropAlsaMessage);
    }
    // The library stays loaded for the life of the process, as SDL keeps it while audio runs.
}

// Keeps SDL's text of what just failed, after what the stream was doing.
void NoteSdlFailure(const char* doing) {
    std::snprintf(stream.failureReason, sizeof(stream.failureReason), "%s: %s", doing,
                  SDL_GetError());
}

// Ends SDL's audio where a failed open left it running (see OpenSdlStream).
void EndKeptAudio() {
    if (stream.audioKept) {
        SDL_QuitSubSystem(SDL_INIT_AUDIO);
        stream.audioKept = false;
    }
}

bool OpenSdlStream() {
    CloseSdlStream();
    // A new open may ask for another driver (SDL_AUDIODRIVER), which SDL chooses at its start.
    EndKeptAudio();
    stream.failureReason[0] = '\0';
    QuietenAlsa();
    if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) {
        NoteSdlFailure("SDL audio does not start");
        return false;
    }
    // The dummy driver consumes sound at the right pace but nobody hears it: no sound device,
    // and the program runs in silence. (SDL's disk driver, which is only ever used when asked
    // for by name, writes the stream to a file at the device's pace; it is kept, as the one way
    // to capture what the device plays.)
    const char* driver = SDL_GetCurrentAudioDriver();
    if (driver == nullptr || std::strcmp(driver, "dummy") == 0) {
        std::snprintf(stream.failureReason, sizeof(stream.failureReason),
                      "no audio device (SDL's dummy audio driver)");
        SDL_QuitSubSystem(SDL_INIT_AUDIO);
        return false;
    }
    SDL_AudioSpec wanted{};
    wanted.freq = SOUND_RATE;
    wanted.format = AUDIO_S16SYS;
    wanted.channels = SOUND_CHANNELS;
    wanted.samples = 1024; // about 23 ms per callback, far below the player's 2-second ring
    wanted.callback = FillFromLoopBuffer;
    SDL_AudioSpec obtained{};
    // No format changes allowed: SDL converts to whatever the hardware takes.
    stream.device = SDL_OpenAudioDevice(nullptr, 0, &wanted, &obtained, 0);
    if (stream.device == 0) {
        NoteSdlFailure("the audio device does not open");
        // SDL's audio is left running: ending it waits for its device-watching thread (ALSA's),
        // which sleeps up to 100 ms at a time, and the program opens its sound right before the
        // first frame. The next open ends it; else it goes with the process.
        stream.audioKept = true;
        return false;
    }
    return true;
}

void StartSdlStream(const uint8_t* buffer, uint32_t bytes) {
    if (stream.device == 0) {
        return;
    }
    SDL_LockAudioDevice(stream.device);
    stream.buffer = buffer;
    stream.bytes = bytes - bytes % SOUND_BYTES_PER_FRAME;
    stream.readOffset = 0;
    stream.played.store(0, std::memory_order_release);
    SDL_UnlockAudioDevice(stream.device);
    SDL_PauseAudioDevice(stream.device, 0);
}

uint64_t SdlPlayedBytes() {
    return stream.played.load(std::memory_order_acquire);
}

void StopSdlStream() {
    if (stream.device == 0) {
        return;
    }
    // Pausing takes the device lock, so no callback is running once it returns; dropping the
    // buffer under the lock makes sure none reads it later either.
    SDL_PauseAudioDevice(stream.device, 1);
    SDL_LockAudioDevice(stream.device);
    stream.buffer = nullptr;
    stream.bytes = 0;
    stream.readOffset = 0;
    SDL_UnlockAudioDevice(stream.device);
}

void CloseSdlStream() {
    if (stream.device == 0) {
        return;
    }
    StopSdlStream();
    SDL_CloseAudioDevice(stream.device);
    stream.device = 0;
    SDL_QuitSubSystem(SDL_INIT_AUDIO);
}

const char* SdlFailureReason() {
    return stream.failureReason;
}

bool RaiseSdlThreadPriority() {
    return SDL_SetThreadPriority(SDL_THREAD_PRIORITY_TIME_CRITICAL) == 0;
}

constexpr SoundDeviceOps SDL_SOUND_DEVICE = {
    OpenSdlStream,  StartSdlStream,   SdlPlayedBytes,        StopSdlStream,
    CloseSdlStream, SdlFailureReason, RaiseSdlThreadPriority};

} // namespace

const SoundDeviceOps& SystemSoundDevice() {
    return SDL_SOUND_DEVICE;
}
