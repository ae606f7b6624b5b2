// The sequencer's per-tick modulation helpers: volume and panning envelopes, vibrato, tremolo,
// tremor and the instrument's auto-vibrato. Each works on one ChannelState, reads the
// instrument's settings, writes pitchOffset, volumeOffset, envVolume or envPanning and sets the
// channel's update flags. They never touch a voice or the song.
#pragma once

#include "music/Song.h"

/// Which of a channel's two envelopes StepEnvelope advances.
enum EnvelopeKind : int32_t { ENVELOPE_VOLUME = 0, ENVELOPE_PANNING = 1 };

/// Advances one envelope of the channel by one tick (called while it is on and not finished).
void StepEnvelope(ChannelState* channel, const Instrument* instrument, EnvelopeKind kind);
/// The 16.16 slope from point 'from' to 'from' + 1 of an envelope; 0 when both x are equal.
int32_t EnvelopeSlope(const EnvelopePoint* points, int32_t from);
/// Sets pitchOffset from the vibrato position without moving it.
void ApplyVibrato(ChannelState* channel);
/// Moves the vibrato position by its speed, wrapping within -32..31.
void AdvanceVibrato(ChannelState* channel);
/// Sets volumeOffset from the tremolo position and moves the position.
void ApplyTremolo(ChannelState* channel);
/// ApplyTremolo under the exact-tracker rules: the ramp waveform turns with the vibrato's
/// position, as the tracker's does.
void ApplyTremoloAsTracker(ChannelState* channel);
/// Silences the channel in the tremor's off phase and counts the tremor ticks.
void ApplyTremor(ChannelState* channel);
/// Adds the instrument's auto-vibrato to pitchOffset and moves its sweep and position.
void ApplyAutoVibrato(ChannelState* channel, const Instrument* instrument);
/// The waveform amplitude 0..255 shared by vibrato and tremolo (0 sine, 1 ramp, other square).
int32_t ModulationAmplitude(int32_t position, int32_t waveform);
