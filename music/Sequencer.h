// The sequencer: counts ticks and rows, walks the order table, reads each row's cells into the
// channel table (MAX_CHANNELS ChannelState records, owned here) and applies the effects and
// volume-column commands, then, at the end of each tick, turns every channel's state into its
// voice's final volume, panning and frequency (UpdateVoice). Runs on the playback thread; never
// mixes, and reaches the voices only through the mixer's voice setters.
#pragma once

#include "music/Player.h"

/// The channel table: MAX_CHANNELS records, owned by the sequencer, alive for the process.
ChannelState* ChannelTable();

/// Puts the song at order position 0, row 0, tick 0 with its default speed, tempo and global
/// volume, no pending jump, no Hxy memory and no E5y finetunes, and zeroes the first
/// channelCount channels, binding channel k to voice k (the voices themselves are the mixer's
/// to reset, ResetVoices).
void ResetSongPlayback(Song* song);

/// The first tick of a row: reads the row's cells into the channels.
void ProcessRow(Song* song);
/// A later tick of a row (including pattern-delay ticks).
void ProcessTick(Song* song);
/// Carries the channel's update flags into its current voice through the mixer's setters, with
/// the sample chosen this tick: a new note (which may move the channel to the voice's twin),
/// the final volume (channel, tremolo, envelope, fadeout and the song's global volume), the
/// final panning (with the envelope's swing), the frequency under the song's table, a restart.
/// A channel without pitch (period + pitchOffset 0) keeps its step: UPDATE_FREQUENCY is
/// cleared from its flags. Nothing for a null channel, voice or song.
void UpdateVoice(ChannelState* channel, const InstrumentSample* sample, const Song* song);

/// Takes the sample's default volume and panning and restarts envelopes, fadeout and
/// auto-vibrato for a new instrument.
void ApplyInstrumentDefaults(ChannelState* channel, const InstrumentSample* sample);
/// The first-tick action of a volume-column command byte.
void ApplyVolumeColumn(ChannelState* channel, uint8_t command);
/// Moves period toward portaTarget by portaSpeed x 4 without passing it.
void SlideToNote(ChannelState* channel);
/// The Amiga-table period of a 0-based note (taken as an unsigned byte) with a finetune.
int32_t AmigaPeriod(int32_t note, int32_t finetune);
/// The period of a 0-based note under the song's frequency table (linear or Amiga).
int32_t NotePeriod(const Song* song, uint8_t realNote, int32_t finetune);

/// The instrument and sample a channel plays in this tick (emptyInstrument / emptySample for
/// missing ones); never null.
const Instrument* ChosenInstrument(const Song* song, const ChannelState* channel);
const InstrumentSample* ChosenSample(const Song* song, const ChannelState* channel);
