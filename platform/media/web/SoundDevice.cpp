// The sound device in a web page: a Web Audio script processor on the page's main thread reads
// the player's looping buffer straight from the module's memory, two channels at 44100 Hz, and
// counts the bytes it has played. The player refills the buffer from the run's own loop (no
// playback thread). The page's autoplay rules hold the audio until a key or click: the page
// starts the run only then. The page can read what was played last (Module.mirnSound) to see
// that sound flows.
#include "platform/media/SoundDevice.h"

#include <emscripten.h>

namespace {

EM_JS(int, OpenWebAudio, (), {
    var AudioContextType = window.AudioContext || window.webkitAudioContext;
    if (!AudioContextType) {
        return 0;
    }
    var audio = {};
    try {
        audio.context = new AudioContextType({sampleRate : 44100});
    } catch (error) {
        return 0;
    }
    audio.node = audio.context.createScriptProcessor(2048, 0, 2);
    audio.buffer = 0;
    audio.frames = 0;
    audio.played = 0;
    audio.playing = false;
    Module.mirnSound = {blocks : 0, nonZeroBlocks : 0, lastPeak : 0};
    audio.node.onaudioprocess = function(event) {
        var left = event.outputBuffer.getChannelData(0);
        var right = event.outputBuffer.getChannelData(1);
        var peak = 0;
        if (!audio.playing || audio.frames == 0) {
            left.fill(0);
            right.fill(0);
        } else {
            var start = audio.buffer >> 1;
            var frame = audio.played / 4 % audio.frames;
            for (var i = 0; i < left.length; i++) {
                var l = HEAP16[start + 2 * frame];
                var r = HEAP16[start + 2 * frame + 1];
                left[i] = l / 32768;
                right[i] = r / 32768;
                peak = Math.max(peak, Math.abs(l), Math.abs(r));
                frame = frame + 1 == audio.frames ? 0 : frame + 1;
            }
            audio.played += left.length * 4;
        }
        Module.mirnSound.blocks++;
        Module.mirnSound.nonZeroBlocks += peak > 0 ? 1 : 0;
        Module.mirnSound.lastPeak = peak;
    };
    audio.node.connect(audio.context.destination);
    if (audio.context.state != 'running') {
        audio.context.resume();
    }
    Module.mirnAudio = audio;
    return 1;
});

EM_JS(void, StartWebAudio, (const uint8_t* buffer, uint32_t bytes), {
    var audio = Module.mirnAudio;
    audio.buffer = buffer;
    audio.frames = bytes / 4;
    audio.played = 0;
    audio.playing = true;
});

EM_JS(double, WebAudioPlayedBytes, (), { return Module.mirnAudio ? Module.mirnAudio.played : 0; });

EM_JS(void, StopWebAudio, (), {
    if (Module.mirnAudio) {
        Module.mirnAudio.playing = false;
    }
});

EM_JS(void, CloseWebAudio, (), {
    var audio = Module.mirnAudio;
    if (audio) {
        audio.playing = false;
        audio.node.disconnect();
        audio.context.close();
        Module.mirnAudio = null;
    }
});

bool Open() {
    return OpenWebAudio() != 0;
}

void Start(const uint8_t* buffer, uint32_t bytes) {
    StartWebAudio(buffer, bytes);
}

uint64_t PlayedBytes() {
    return static_cast<uint64_t>(WebAudioPlayedBytes());
}

const char* FailureReason() {
    return "the page offers no Web Audio";
}

const SoundDeviceOps WEB_AUDIO = {Open,          Start,         PlayedBytes, StopWebAudio,
                                  CloseWebAudio, FailureReason, nullptr};

} // namespace

const SoundDeviceOps& SystemSoundDevice() {
    return WEB_AUDIO;
}
