#include "platform/media/SoundDevice.h"

#include "platform/system/FileSystem.h"

#include <SDL.h>

#include <dlfcn.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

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

// Where neither XDG_RUNTIME_DIR nor PULSE_RUNTIME_PATH is set, libpulse (which SDL's PulseAudio
// driver loads to look for a sound server, also on a machine that has none) keeps its runtime
// files in a directory "pulse-" and twelve random characters that it makes in the temporary
// directory, and links <config>/pulse/<machine id>-runtime to it. It makes a new one whenever that
// link is missing or points nowhere, and never removes it, so every such run would leave an empty
// directory in the temporary directory. The stream notes the "pulse-" directories there before
// SDL's audio looks for a server and, once the device is open or has failed, removes the new ones
// that are still empty (a sound server libpulse started in one keeps its files there, and stays),
// with the link that points to one of them.
struct PulseLeftovers {
    std::string folder;              // libpulse's temporary directory; empty: nothing to watch
    std::vector<std::string> before; // its "pulse-" names before SDL's audio started
};

PulseLeftovers pulse;

bool IsPulseName(const std::string& name) {
    return name.compare(0, 6, "pulse-") == 0;
}

// The temporary directory libpulse uses: the first absolute one of TMPDIR, TMP, TEMP and TEMPDIR,
// else /tmp.
std::string PulseTemporaryDirectory() {
    for (const char* variable : {"TMPDIR", "TMP", "TEMP", "TEMPDIR"}) {
        const char* value = std::getenv(variable);
        if (value != nullptr && value[0] == '/') {
            return value;
        }
    }
    return "/tmp";
}

void NotePulseDirectories() {
    pulse = PulseLeftovers{};
    if (std::getenv("XDG_RUNTIME_DIR") != nullptr || std::getenv("PULSE_RUNTIME_PATH") != nullptr) {
        return;
    }
    pulse.folder = PulseTemporaryDirectory();
    for (const std::string& name : ListDirectory(pulse.folder.c_str())) {
        if (IsPulseName(name)) {
            pulse.before.push_back(name);
        }
    }
}

// Removes the links "*-runtime" in libpulse's configuration folders that point to target.
void RemovePulseLinksTo(const std::string& target) {
    const char* home = std::getenv("HOME");
    const char* configHome = std::getenv("XDG_CONFIG_HOME");
    std::vector<std::string> folders;
    if (configHome != nullptr && configHome[0] == '/') {
        folders.push_back(JoinPath(configHome, "pulse"));
    } else if (home != nullptr && home[0] == '/') {
        folders.push_back(JoinPath(JoinPath(home, ".config"), "pulse"));
    }
    if (home != nullptr && home[0] == '/') {
        folders.push_back(JoinPath(home, ".pulse"));
    }
    for (const std::string& folder : folders) {
        for (const std::string& name : ListDirectory(folder.c_str())) {
            const std::string link = JoinPath(folder, name);
            char pointsTo[4096];
            const ssize_t length = readlink(link.c_str(), pointsTo, sizeof pointsTo);
            if (name.size() > 8 && name.compare(name.size() - 8, 8, "-runtime") == 0 &&
                length > 0 && static_cast<size_t>(length) < sizeof pointsTo &&
                target == std::string(pointsTo, static_cast<size_t>(length))) {
                RemoveFile(link.c_str());
            }
        }
    }
}

void RemoveNewPulseDirectories() {
    if (pulse.folder.empty()) {
        return;
    }
    for (const std::string& name : ListDirectory(pulse.folder.c_str())) {
        if (!IsPulseName(name) ||
            std::find(pulse.before.begin(), pulse.before.end(), name) != pulse.before.end()) {
            continue;
        }
        const std::string path = JoinPath(pulse.folder, name);
        if (!IsSymbolicLink(path.c_str()) && IsOwnDirectory(path.c_str()) &&
            RemoveDirectory(path.c_str())) {
            RemovePulseLinksTo(path);
        }
    }
    pulse = PulseLeftovers{};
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

bool OpenSdlDevice();

// Opens the device, and takes away what libpulse's look for a server left in the temporary
// directory meanwhile.
bool OpenSdlStream() {
    NotePulseDirectories();
    const bool opened = OpenSdlDevice();
    RemoveNewPulseDirectories();
    return opened;
}

bool OpenSdlDevice() {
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
