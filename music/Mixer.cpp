// Stand-in for the mixer until its module lands: keeps the voice table and records in each bound
// voice what UpdateVoice is handed (the triggered sample, its start offset, a restart), so the
// sequencer can run and be tested without mixing. MixVoices and ConvertMixToPcm16 come with the
// mixer itself.
#include "music/Mixer.h"

#include <cstring>

namespace {

struct MixerState {
    Voice voices[MIX_VOICES];
};

MixerState mixer;

} // namespace

Voice* VoiceTable() {
    return mixer.voices;
}

void ResetVoices(ChannelState* channels, int32_t channelCount) {
    std::memset(mixer.voices, 0, sizeof(mixer.voices));
    for (int32_t k = 0; k < MIX_VOICES; ++k) {
        mixer.voices[k].index = k;
        mixer.voices[k].stepInteger = 1;
    }
    for (int32_t k = 0; k < channelCount && k < MAX_CHANNELS; ++k) {
        channels[k].voice = &mixer.voices[k];
    }
}

void UpdateVoice(ChannelState* channel, const InstrumentSample* sample, const Song* song) {
    (void)song;
    Voice* voice = channel->voice;
    if (voice == nullptr) {
        return;
    }
    if (channel->updateFlags & UPDATE_TRIGGER) {
        voice->sample = sample;
        // A start offset at or past the loop end would play outside the sample.
        if (uint64_t(voice->startOffset) >= uint64_t(sample->loopStart) + sample->loopLength) {
            voice->startOffset = 0;
        }
        voice->position = voice->startOffset;
        voice->fraction = 0;
        voice->startOffset = 0;
    }
    if (channel->updateFlags & UPDATE_RESTART) {
        voice->position = 0;
        voice->fraction = 0;
        voice->startOffset = 0;
    }
}
