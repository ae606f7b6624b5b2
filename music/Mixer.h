// The software mixer: 64 voices (voice k and k + 32 belong to channel k) that play
// InstrumentSamples with linear interpolation, loops and volume ramps. UpdateVoice carries a
// channel's per-tick changes into its voice; MixVoices adds every voice into a float stereo
// buffer; ConvertMixToPcm16 rounds and clips to the device format. Playback thread only.
#pragma once

#include "music/Song.h"

constexpr int32_t MIX_VOICES = 64;
/// Frames of every volume ramp: 128 at 44100 Hz.
constexpr int32_t RAMP_FRAMES = MIX_RATE * 128 / 44100;

/// One voice of the mixer.
struct Voice {
    int32_t index;                  // own slot 0..63
    int32_t volume;                 // 0..127 for channel volumes up to 64
    int32_t panning;                // 0..255
    uint32_t startOffset;           // sample position where the next triggered note starts
    const InstrumentSample* sample; // null: idle
    int32_t targetLeft;
    int32_t targetRight;
    uint32_t position; // integer part of the play position, in samples
    uint32_t fraction; // fractional part, units of 2^-32
    uint32_t stepFraction;
    uint32_t stepInteger;
    int32_t direction; // 1 forward, 2 backward
    int32_t rampTargetLeft;
    int32_t rampTargetRight;
    int32_t currentLeft;  // times 256
    int32_t currentRight; // times 256
    float rampDeltaLeft;
    float rampDeltaRight;
    int32_t rampFramesLeft;
};

/// The voice table (MIX_VOICES records, owned by the mixer).
Voice* VoiceTable();
/// Resets every voice (all zero, index k, integer step 1) and binds channel k to voice k for
/// the first channelCount channels.
void ResetVoices(ChannelState* channels, int32_t channelCount);
/// Applies the channel's update flags to its current voice with the sample chosen this tick.
void UpdateVoice(ChannelState* channel, const InstrumentSample* sample, const Song* song);
/// Adds frameCount frames of every active voice into the interleaved float stereo buffer.
void MixVoices(float* buffer, int32_t frameCount);
/// Writes 2 x frameCount 16-bit samples rounded (halves to even) and clipped from the floats.
void ConvertMixToPcm16(int16_t* destination, const float* source, int32_t frameCount);
/// On by default: MixVoices and ConvertMixToPcm16 work eight frames at a time where the
/// processor has AVX2. Off, they use only the two-frame forms. Both give the same floats and
/// samples (tests compare them); call only while nothing is mixing.
void SetMixerWideForms(bool enabled);
