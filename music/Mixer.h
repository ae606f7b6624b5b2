// The software mixer: 64 voices in twin pairs (k and k + 32) that play InstrumentSamples with
// linear interpolation, loops and volume ramps. The voice setters take what the sequencer
// decided for a tick (a new note, the final volume, panning and frequency, a restart);
// MixVoices adds every voice into a float stereo buffer; ConvertMixToPcm16 rounds and clips to
// the device format. Knows voices and samples only, never channels or the song. Playback
// thread only.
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
/// Resets every voice: all zero, index k, integer step 1.
void ResetVoices();

/// Starts sample (null or one without data: the voice goes idle) in voice at its start offset,
/// or at 0 when that is at or past the loop end. A voice still sounding hands the note to its
/// twin (k <-> k + 32), which takes a copy of its state, and fades out over one ramp. Returns
/// the voice that now plays the note; null only for a null voice.
Voice* TriggerVoice(Voice* voice, const InstrumentSample* sample);
/// Sets the voice's volume (127 at full; channel volumes above 64 give more) and its targets.
void SetVoiceVolume(Voice* voice, int32_t volume);
/// Sets the voice's panning, 0 hard left to 255 hard right (values outside are held to the
/// ends), and its targets.
void SetVoicePanning(Voice* voice, int32_t panning);
/// Sets the step from a frequency in Hz, held to 100 .. 2^31 - 1.
void SetVoiceFrequency(Voice* voice, int64_t frequency);
/// The sample position where the voice's next triggered note starts (it takes effect and is
/// cleared at the next TriggerVoice).
void SetVoiceStartOffset(Voice* voice, uint32_t offset);
/// Starts the voice's sample over from position 0, keeping sample, volumes and ramp.
void RestartVoice(Voice* voice);

/// Adds frameCount frames of every active voice into the interleaved float stereo buffer.
void MixVoices(float* buffer, int32_t frameCount);
/// Writes 2 x frameCount 16-bit samples rounded (halves to even) and clipped from the floats.
void ConvertMixToPcm16(int16_t* destination, const float* source, int32_t frameCount);
/// On by default: MixVoices and ConvertMixToPcm16 work eight frames at a time where the
/// processor has AVX2. Off, they use only the two-frame forms. Both give the same floats and
/// samples (tests compare them); call only while nothing is mixing.
void SetMixerWideForms(bool enabled);
