// The sequencer: counts ticks and rows, walks the order table, reads each row's cells into the
// channel table (MAX_CHANNELS ChannelState records, owned here) and applies the effects and
// volume-column commands, then hands every channel to UpdateVoice at the end of each tick.
// Runs on the playback thread; never mixes, never touches a voice except a channel's current
// voice's startOffset (sample offset effect).
#pragma once

#include "music/Player.h"

/// The channel table: MAX_CHANNELS records, owned by the sequencer, alive for the process.
ChannelState* ChannelTable();

/// Puts the song at order position 0, row 0, tick 0 with its default speed, tempo and global
/// volume, no pending jump, and zeroes the first channelCount channels (voices unbound: the
/// mixer's ResetVoices binds them afterwards).
void ResetSongPlayback(Song* song);

/// The first tick of a row: reads the row's cells into the channels.
void ProcessRow(Song* song);
/// A later tick of a row (including pattern-delay ticks).
void ProcessTick(Song* song);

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
InstrumentSample* ChosenSample(const Song* song, const ChannelState* channel);
