// The composer's instrument synthesiser: every sampled sound of the soundtrack is made here from
// oscillators, noise and simple filters, as 16-bit mono samples at 44100 Hz. Pitched sounds are
// rendered at middle C (261.63 Hz) so that the tracker plays them in tune with the relative note
// and finetune that SampleTuning gives. Deterministic: the noise source is seeded per sound.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace composer {

/// One synthesised sound, ready to become an XM sample.
struct SynthSound {
    std::vector<int16_t> data;
    int loopStart = 0;  // in samples
    int loopLength = 0; // 0: not looped
};

/// The kinds of sound the score can ask for, with their shaping parameters.
struct SynthParams {
    std::string kind; // pad, bass, pluck, bell, lead, choir, kick, snare, hat, openhat, boom, riser
    float brightness = 0.5f; // 0..1: filter opening / harmonic content
    float detune = 0.5f;     // 0..1: oscillator spread of pads and leads
    float length = 1.0f;     // seconds of the one-shot part (drums, plucks, bells, booms, risers)
    float level = 0.8f;      // peak level of the sample, 0..1 of full scale
    float drive = 0.3f;      // 0..1: saturation of the sustained sounds (pads, bass, lead)
    uint32_t seed = 1;       // noise seed
};

/// Renders one sound. Unknown kinds give an empty sound and false.
bool SynthesiseSound(const SynthParams& params, SynthSound& sound);

/// The relative note and finetune that make a 44100 Hz sample rendered at middle C play middle C
/// at the XM note C-4 (whose untuned sample rate is 8363 Hz).
void SampleTuning(int& relativeNote, int& finetune);

} // namespace composer
