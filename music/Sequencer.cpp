// The sequencer: rows, ticks, the order table and every effect of the XM format, and the voice
// update that turns each channel's state into its voice's volume, panning and frequency.
//
// Index
//   [SECTION] Sequencer state (channels, E5y finetunes) and effect types
//   [SECTION] Cells, patterns and the current row
//   [SECTION] Effect helpers: slides, retrigger volumes, envelope position, envelopes and fadeout
//   [SECTION] Effects on the first tick of a row
//   [SECTION] The volume column and effects on the later ticks of a row
//   [SECTION] Channel table, tempo and periods
//   [SECTION] Instruments, samples and the volume column
//   [SECTION] The voice update: final volume, panning and frequency
//   [SECTION] Rows and ticks
//
// Where the format leaves a position open, the sequencer keeps inside its tables:
// - an order position at or past the song length plays order position 0;
// - an order entry naming a pattern the song does not have plays as 64 empty rows (time passes,
//   nothing is read);
// - a break or loop to a row at or past the pattern's last row starts the pattern at row 0;
// - cell notes 97 to 254 (only in damaged files; the loader already turns 97 into key off) are
//   taken as no note, so the keymap is never indexed past its 96 entries.
#include "music/Sequencer.h"

#include "music/Envelopes.h"
#include "music/Mixer.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

namespace {

// ---------------------------------------------------------------------------------------------
// [SECTION] Sequencer state (channels, E5y finetunes) and effect types
// ---------------------------------------------------------------------------------------------

constexpr int32_t MISSING_PATTERN_ROWS = 64;
constexpr int32_t PORTAMENTO_UP_LIMIT = 56;        // the smallest period effect 1 slides to
constexpr uint8_t ARPEGGIO_HIGHEST_NOTE = 95;      // 0-based: the tracker's arpeggio stops here
constexpr int32_t TRACKER_HIGHEST_REAL_NOTE = 118; // 0-based: the tracker's last playable note

// ChannelState::instrument is a byte: instrument indices below this.
constexpr int32_t CHANNEL_INSTRUMENTS = 256;

// A finetune E5y gave a sample of the song: it holds for every later note of that sample, on
// every channel, until the song starts again. Kept here, not in the sample record, so the loaded
// song stays as its file had it and plays the same every time it starts.
struct FinetuneOverride {
    bool set;
    int8_t finetune;
};

struct SequencerState {
    ChannelState channels[MAX_CHANNELS];
    FinetuneOverride finetunes[CHANNEL_INSTRUMENTS][MAX_INSTRUMENT_SAMPLES]; // instrument, slot
};

SequencerState sequencer;

// The slot of the sample the channel plays in its instrument; -1 for none (emptySample).
int32_t ChosenSlot(const Song* song, const ChannelState* channel) {
    const Instrument* instrument = ChosenInstrument(song, channel);
    if (instrument == &emptyInstrument || channel->note >= KEYMAP_NOTES) {
        return -1;
    }
    const uint8_t slot = instrument->keymap[channel->note];
    if (slot >= MAX_INSTRUMENT_SAMPLES || instrument->samples[slot] == nullptr ||
        instrument->samples[slot] == &emptySample) {
        return -1;
    }
    return slot;
}

// The finetune override of the sample the channel plays; null when it plays none.
FinetuneOverride* ChosenFinetuneOverride(const Song* song, const ChannelState* channel) {
    const int32_t slot = ChosenSlot(song, channel);
    return slot < 0 ? nullptr : &sequencer.finetunes[channel->instrument][slot];
}

// The finetune the channel's sample (ChosenSample) plays with: E5y's once given, else its own.
int32_t ChosenFinetune(const Song* song, const ChannelState* channel,
                       const InstrumentSample* sample) {
    const FinetuneOverride* override = ChosenFinetuneOverride(song, channel);
    return override != nullptr && override->set ? override->finetune : sample->finetune;
}

// Effect types (the XM letters A = 10 ... X = 33).
enum EffectType : uint8_t {
    EFFECT_ARPEGGIO = 0,
    EFFECT_PORTA_UP = 1,
    EFFECT_PORTA_DOWN = 2,
    EFFECT_TONE_PORTA = 3,
    EFFECT_VIBRATO = 4,
    EFFECT_TONE_PORTA_VOLUME_SLIDE = 5,
    EFFECT_VIBRATO_VOLUME_SLIDE = 6,
    EFFECT_TREMOLO = 7,
    EFFECT_SET_PANNING = 8,
    EFFECT_SAMPLE_OFFSET = 9,
    EFFECT_VOLUME_SLIDE = 10,
    EFFECT_POSITION_JUMP = 11,
    EFFECT_SET_VOLUME = 12,
    EFFECT_PATTERN_BREAK = 13,
    EFFECT_EXTENDED = 14,
    EFFECT_SPEED_TEMPO = 15,
    EFFECT_GLOBAL_VOLUME = 16,
    EFFECT_GLOBAL_VOLUME_SLIDE = 17,
    EFFECT_KEY_OFF = 20,
    EFFECT_ENVELOPE_POSITION = 21,
    EFFECT_PANNING_SLIDE = 25,
    EFFECT_MULTI_RETRIG = 27,
    EFFECT_TREMOR = 29,
    EFFECT_EXTRA_FINE_PORTA = 33,
};

// ---------------------------------------------------------------------------------------------
// [SECTION] Cells, patterns and the current row
// ---------------------------------------------------------------------------------------------

bool HasNote(const PatternCell& cell) {
    return cell.note >= 1 && cell.note <= KEYMAP_NOTES;
}

bool IsTonePortamento(const PatternCell& cell) {
    return cell.effect == EFFECT_TONE_PORTA || cell.effect == EFFECT_TONE_PORTA_VOLUME_SLIDE ||
           cell.volume >= 0xF0;
}

// EDy with y above 0: the tracker reads nothing of the cell until tick y (ED0 is no delay).
bool DelaysNote(const PatternCell& cell) {
    return cell.effect == EFFECT_EXTENDED && (cell.parameter >> 4) == 0xD &&
           (cell.parameter & 15) != 0;
}

int32_t ClampVolume(int32_t volume) {
    return volume < 0 ? 0 : volume > 64 ? 64 : volume;
}

// The pattern the current order position names; null for one the song does not have.
const Pattern* CurrentPattern(const Song* song) {
    if (song->patterns == nullptr || song->orderPos < 0 || song->orderPos >= ORDER_TABLE_SIZE) {
        return nullptr;
    }
    int32_t index = song->orderTable[song->orderPos];
    if (index >= song->patternCount || song->patterns[index].rows < 1) {
        return nullptr;
    }
    return &song->patterns[index];
}

int32_t CurrentPatternRows(const Song* song) {
    const Pattern* pattern = CurrentPattern(song);
    return pattern == nullptr ? MISSING_PATTERN_ROWS : pattern->rows;
}

int32_t ActiveChannels(const Song* song) {
    return song->channelCount < MAX_CHANNELS ? song->channelCount : MAX_CHANNELS;
}

// The row's cells, or null when the current pattern has no cell data.
const PatternCell* CurrentRowCells(const Song* song) {
    const Pattern* pattern = CurrentPattern(song);
    if (pattern == nullptr || pattern->cells == nullptr || song->row < 0 ||
        song->row >= pattern->rows) {
        return nullptr;
    }
    return pattern->cells + size_t(song->row) * size_t(song->channelCount);
}

// ---------------------------------------------------------------------------------------------
// [SECTION] Effect helpers: slides, retrigger volumes, envelope position, envelopes and fadeout
// ---------------------------------------------------------------------------------------------

// Effects 5, 6 and A, with their shared memory.
void VolumeSlide(ChannelState* channel) {
    int32_t up = channel->volSlideMemory >> 4;
    int32_t down = channel->volSlideMemory & 15;
    if (up != 0) {
        channel->volume = channel->volume + up > 64 ? 64 : channel->volume + up;
        channel->updateFlags |= UPDATE_VOLUME;
    } else if (down != 0) {
        channel->volume = channel->volume - down < 0 ? 0 : channel->volume - down;
        channel->updateFlags |= UPDATE_VOLUME;
    }
}

int32_t RetrigVolume(int32_t volume, int32_t mode) {
    switch (mode) {
    case 1:
        return volume - 1;
    case 2:
        return volume - 2;
    case 3:
        return volume - 4;
    case 4:
        return volume - 8;
    case 5:
        return volume - 16;
    case 6:
        return volume * 2 / 3;
    case 7:
        return volume >> 1;
    case 9:
        return volume + 1;
    case 10:
        return volume + 2;
    case 11:
        return volume + 4;
    case 12:
        return volume + 8;
    case 13:
        return volume + 16;
    case 14:
        return volume * 3 / 2;
    case 15:
        return volume * 2;
    default:
        return volume; // 0 and 8: no change
    }
}

void SetEnvelopePosition(ChannelState* channel, const Instrument* instrument, int32_t position) {
    if (!(instrument->volumeType & ENVELOPE_ON) || instrument->volumePointCount < 2) {
        return;
    }
    const EnvelopePoint* points = instrument->volumeEnvelope;
    int32_t count = instrument->volumePointCount;
    int32_t point = 0;
    while (point < count && position > points[point + 1].x) {
        point += 1;
    }
    channel->volEnvPoint = point;
    if (point >= count - 1) {
        channel->envVolume = points[count - 1].y;
        channel->volEnvDone = 1;
        return;
    }
    channel->volEnvDone = 0;
    channel->volEnvTick = position;
    channel->volEnvSlope = EnvelopeSlope(points, point);
    channel->volEnvValue =
        int32_t(points[point].y) * 65536 + channel->volEnvSlope * (position - points[point].x);
    channel->envVolume = channel->volEnvValue >> 16;
    channel->volEnvPoint = point + 1;
}

// The envelopes and the fadeout of one tick, first or later: each envelope that is on and not
// finished takes a step; a key off cuts a note without volume envelope (on the row's first tick,
// cutOnKeyOff) and lowers the fadeout of every released note by the instrument's fadeout.
void StepEnvelopesAndFadeout(ChannelState* channel, const Instrument* instrument,
                             bool cutOnKeyOff) {
    if (instrument->volumeType & ENVELOPE_ON) {
        if (channel->volEnvDone == 0) {
            StepEnvelope(channel, instrument, ENVELOPE_VOLUME);
        }
    } else if (cutOnKeyOff && channel->keyOff) {
        channel->envVolume = 0; // no volume envelope: a key off cuts the note
    }
    if ((instrument->panningType & ENVELOPE_ON) && channel->panEnvDone == 0) {
        StepEnvelope(channel, instrument, ENVELOPE_PANNING);
    }
    if (channel->keyOff) {
        channel->fadeoutVolume -= instrument->fadeout;
        if (channel->fadeoutVolume < 0) {
            channel->fadeoutVolume = 0;
        }
        channel->updateFlags |= UPDATE_VOLUME;
    }
}

void TrackerRetrig(ChannelState* channel); // exact-tracker multi retrigger, below

// Puts both envelopes back at their first point, not finished.
void RestartEnvelopes(ChannelState* channel) {
    channel->envVolume = 64;
    channel->volEnvPoint = 0;
    channel->volEnvTick = 0;
    channel->volEnvSlope = 0;
    channel->envPanning = 32;
    channel->panEnvPoint = 0;
    channel->panEnvTick = 0;
    channel->panEnvSlope = 0;
    channel->volEnvDone = 0;
    channel->panEnvDone = 0;
}

// Exact-tracker rules, key off (NoteOff, NoteOffVolume, KeyOff2): a key off on an instrument
// without volume envelope sets the channel's volume to 0 rather than cutting the envelope, so
// a later volume (column or Cxx) makes the released note heard again; with an envelope the note
// is released as usual.
void KeyOffAsTracker(ChannelState* channel, const Instrument* instrument) {
    channel->keyOff = 1;
    if (!(instrument->volumeType & ENVELOPE_ON)) {
        channel->volume = 0;
        channel->updateFlags |= UPDATE_VOLUME;
    }
}

// Exact-tracker rules, note delay (delay1, delay3, delaycut, envretrig, VolColDelay, OffDelay,
// PortaDelay): on tick y of EDy the tracker reads the cell as a row start would, so the note,
// its instrument and its volume column all land then; a row without a note starts the
// channel's last note over, and every delayed note takes its sample's default volume and
// panning. Its envelopes start on that same tick, as a row's note's do (the player's own order
// resets them after the tick's step, so they run one tick late: envretrig).
void StartDelayedNoteAsTracker(Song* song, ChannelState* channel, const PatternCell& cell) {
    const uint8_t instrumentBefore = channel->instrument;
    if (cell.instrument != 0) {
        channel->instrument = uint8_t(cell.instrument - 1);
    }
    if (HasNote(cell)) {
        channel->note = uint8_t(cell.note - 1);
    }
    const Instrument* instrument = ChosenInstrument(song, channel);
    const InstrumentSample* sample = ChosenSample(song, channel);
    if (cell.note == NOTE_KEY_OFF) {
        // A delayed key off releases nothing: with a volume envelope it only starts the
        // envelopes over (OffDelay); without one it sets the volume to 0 and starts no fadeout
        // (NoteOffFadeNoEnv).
        if (cell.instrument != 0) {
            // With an instrument it gives back the sounding sample's volume and panning, and
            // the note keeps its own instrument (keyoff+instr).
            channel->instrument = instrumentBefore;
            instrument = ChosenInstrument(song, channel);
            sample = ChosenSample(song, channel);
            channel->volume = sample->volume;
            channel->panning = sample->panning;
        }
        if (instrument->volumeType & ENVELOPE_ON) {
            RestartEnvelopes(channel);
        } else if (cell.instrument == 0) {
            channel->volume = 0;
        }
        // Beside a delayed key off a volume-column panning is ignored (PanOff).
        if (cell.volume != 0 && (cell.volume >> 4) != 0xC) {
            ApplyVolumeColumn(channel, cell.volume);
        }
        channel->updateFlags |= UPDATE_VOLUME | UPDATE_PANNING;
        StepEnvelopesAndFadeout(channel, instrument, false);
        return;
    }
    channel->realNote = uint8_t(channel->note + sample->relativeNote);
    channel->notePeriod =
        NotePeriod(song, channel->realNote, ChosenFinetune(song, channel, sample));
    channel->period = channel->notePeriod;
    if (cell.instrument != 0) {
        ApplyInstrumentDefaults(channel, sample);
    } else {
        // Without an instrument number the note keeps its volume and panning (DelayVolume)
        // but starts its envelopes, fadeout and auto-vibrato over.
        const int32_t volume = channel->volume;
        const int32_t panning = channel->panning;
        ApplyInstrumentDefaults(channel, sample);
        channel->volume = volume;
        channel->panning = panning;
    }
    // The volume column's slides run on the later ticks as usual (6x, 7x); beside an
    // instrument the delayed tick's slides are lost to the instrument's volume, and the fine
    // slides with them (VolColDelay).
    const bool slide = cell.volume >= 0x60 && cell.volume < 0xA0;
    const bool perTickSlide = cell.volume >= 0x60 && cell.volume < 0x80;
    if (cell.volume != 0 && !perTickSlide && !(slide && cell.instrument != 0)) {
        ApplyVolumeColumn(channel, cell.volume);
    }
    channel->updateFlags |= UPDATE_TRIGGER | UPDATE_FREQUENCY | UPDATE_VOLUME | UPDATE_PANNING;
    StepEnvelopesAndFadeout(channel, instrument, false);
}

// ---------------------------------------------------------------------------------------------
// [SECTION] Effects on the first tick of a row
// ---------------------------------------------------------------------------------------------

void ExtendedFirstTick(Song* song, ChannelState* channel, uint8_t parameter,
                       int32_t rememberedVolume, int32_t rememberedPeriod,
                       int32_t rememberedPanning) {
    int32_t y = parameter & 15;
    switch (parameter >> 4) {
    case 0x1: // E1y: fine portamento up
        if (y) {
            channel->finePortaUpMemory = uint8_t(y);
        }
        channel->period -= channel->finePortaUpMemory * 4;
        break;
    case 0x2: // E2y: fine portamento down
        if (y) {
            channel->finePortaDownMemory = uint8_t(y);
        }
        channel->period += channel->finePortaDownMemory * 4;
        break;
    case 0x4: // E4y: vibrato waveform
        channel->waveControl = uint8_t((channel->waveControl & 0xF0) | y);
        break;
    case 0x5: // E5y: set finetune of the chosen sample, for its later notes on every channel
        if (FinetuneOverride* override = ChosenFinetuneOverride(song, channel)) {
            override->set = true;
            override->finetune = int8_t(y);
        }
        break;
    case 0x6: // E6y: pattern loop
        if (y == 0) {
            channel->loopRow = song->row;
        } else {
            if (channel->loopCount == 0) {
                channel->loopCount = y;
            } else {
                channel->loopCount -= 1;
            }
            if (channel->loopCount != 0) {
                song->nextRow = channel->loopRow;
            }
        }
        break;
    case 0x7: // E7y: tremolo waveform
        channel->waveControl = uint8_t((channel->waveControl & 0x0F) | (y << 4));
        break;
    case 0x8: // E8y: coarse panning
        channel->panning = y * 16;
        channel->updateFlags |= UPDATE_PANNING;
        break;
    case 0xA: // EAy: fine volume up
        if (y) {
            channel->fineVolSlideMemory = uint8_t(y);
        }
        channel->volume += channel->fineVolSlideMemory;
        if (channel->volume > 64) {
            channel->volume = 64;
        }
        channel->updateFlags |= UPDATE_VOLUME;
        break;
    case 0xB: // EBy: fine volume down
        if (y) {
            channel->fineVolSlideMemory = uint8_t(y);
        }
        channel->volume -= channel->fineVolSlideMemory;
        if (channel->volume < 0) {
            channel->volume = 0;
        }
        channel->updateFlags |= UPDATE_VOLUME;
        break;
    case 0xD: // EDy: note delay; the row's note waits for tick y
        if (song->settings.trackerRules) {
            // Exact-tracker rules: ED0 is a plain note (delay1); a later tick never reaches
            // here (ProcessRow leaves the cell for that tick).
            break;
        }
        channel->volume = rememberedVolume;
        channel->period = rememberedPeriod;
        channel->panning = rememberedPanning;
        channel->updateFlags &=
            uint8_t(~(UPDATE_FREQUENCY | UPDATE_VOLUME | UPDATE_PANNING | UPDATE_TRIGGER));
        break;
    case 0xE: // EEy: pattern delay
        song->patternDelayTicks = y * song->speed;
        break;
    default: // E0y, E3y, E9y, ECy, EFy: nothing on the first tick
        break;
    }
}

void EffectFirstTick(Song* song, ChannelState* channel, const Instrument* instrument,
                     const InstrumentSample* sample, const PatternCell& cell, bool* jumpInRow,
                     int32_t rememberedVolume, int32_t rememberedPeriod,
                     int32_t rememberedPanning) {
    uint8_t parameter = cell.parameter;
    int32_t x = parameter >> 4;
    int32_t y = parameter & 15;
    switch (cell.effect) {
    case EFFECT_PORTA_UP: // 1xx
        if (parameter) {
            channel->portaUpMemory = parameter;
        }
        break;
    case EFFECT_PORTA_DOWN: // 2xx
        if (parameter) {
            channel->portaDownMemory = parameter;
        }
        break;
    case EFFECT_TONE_PORTA: // 3xx
        // Exact-tracker rules (TonePortamentoMemory): beside a volume-column Mx the 3xx
        // parameter is ignored (both slide, so Mx counts twice).
        if (parameter && !(song->settings.trackerRules && cell.volume >= 0xF0)) {
            channel->portaSpeed = parameter;
        }
        channel->portaTarget = channel->notePeriod;
        channel->updateFlags &= uint8_t(~(UPDATE_TRIGGER | UPDATE_FREQUENCY));
        break;
    case EFFECT_VIBRATO: // 4xy
        if (x) {
            channel->vibratoSpeed = uint8_t(x);
        }
        if (y) {
            channel->vibratoDepth = uint8_t(y);
        }
        ApplyVibrato(channel);
        break;
    case EFFECT_TONE_PORTA_VOLUME_SLIDE: // 5xy
        channel->portaTarget = channel->notePeriod;
        if (parameter) {
            channel->volSlideMemory = parameter;
        }
        channel->updateFlags &= uint8_t(~(UPDATE_TRIGGER | UPDATE_FREQUENCY));
        break;
    case EFFECT_VIBRATO_VOLUME_SLIDE: // 6xy
        if (parameter) {
            channel->volSlideMemory = parameter;
        }
        ApplyVibrato(channel);
        break;
    case EFFECT_TREMOLO: // 7xy
        if (x) {
            channel->tremoloSpeed = uint8_t(x);
        }
        if (y) {
            channel->tremoloDepth = uint8_t(y);
        }
        break;
    case EFFECT_SET_PANNING: // 8xx
        channel->panning = parameter;
        channel->updateFlags |= UPDATE_PANNING;
        break;
    case EFFECT_SAMPLE_OFFSET: { // 9xx
        const int32_t offsetMemoryBefore = channel->sampleOffsetMemory;
        if (parameter) {
            channel->sampleOffsetMemory = parameter;
        }
        if (song->settings.trackerRules && IsTonePortamento(cell)) {
            // Exact-tracker rules (porta-offset): beside a tone portamento 9xx is ignored
            // whole, its parameter not remembered. (The memory was written above: put back.)
            channel->sampleOffsetMemory = offsetMemoryBefore;
            break;
        }
        uint32_t offset = uint32_t(channel->sampleOffsetMemory) * 256;
        if (song->settings.trackerRules) {
            // Exact-tracker rules (OffsetRange, 3xx-no-old-samp): only a row's note uses the
            // offset; one at or past the sample's end starts the note silent (ProcessRow
            // starts it without sample), and the old sound is not started over.
            if ((channel->updateFlags & UPDATE_TRIGGER) && offset < sample->length) {
                SetVoiceStartOffset(channel->voice, offset);
            }
        } else if (uint64_t(offset) >= uint64_t(sample->loopStart) + sample->loopLength) {
            // No new note: the channel's current sound starts over.
            channel->updateFlags &= uint8_t(~UPDATE_TRIGGER);
            channel->updateFlags |= UPDATE_RESTART;
        } else if (channel->updateFlags & UPDATE_TRIGGER) {
            // Only a row that starts a note uses the offset; on one that starts none (no note,
            // or a tone portamento) it is only remembered, and the next note starts at 0 unless
            // its own row asks for it, as the tracker does.
            SetVoiceStartOffset(channel->voice, offset);
        }
        break;
    }
    case EFFECT_VOLUME_SLIDE: // Axy
        if (parameter) {
            channel->volSlideMemory = parameter;
        }
        break;
    case EFFECT_POSITION_JUMP: // Bxx
        song->nextOrder = parameter >= song->songLength ? 0 : parameter;
        song->nextRow = 0;
        *jumpInRow = true;
        break;
    case EFFECT_SET_VOLUME: // Cxx, not limited to 64
        channel->volume = parameter;
        channel->updateFlags |= UPDATE_VOLUME;
        break;
    case EFFECT_PATTERN_BREAK: // Dxy: decimal row
        song->nextRow = 10 * x + y > 63 ? 0 : 10 * x + y;
        if (!*jumpInRow) {
            song->nextOrder = song->orderPos + 1;
        }
        if (song->nextOrder >= song->songLength) {
            song->nextOrder = 0;
        }
        break;
    case EFFECT_EXTENDED: // Exy
        ExtendedFirstTick(song, channel, parameter, rememberedVolume, rememberedPeriod,
                          rememberedPanning);
        break;
    case EFFECT_SPEED_TEMPO: // Fxx
        if (parameter < 32) {
            song->speed = parameter;
        } else {
            SetSongBpm(song, parameter);
        }
        break;
    case EFFECT_GLOBAL_VOLUME: // Gxx
        song->globalVolume = parameter > 64 ? 64 : parameter;
        channel->updateFlags |= UPDATE_VOLUME;
        break;
    case EFFECT_GLOBAL_VOLUME_SLIDE: // Hxy
        if (parameter) {
            song->globalVolSlideMemory = parameter;
        }
        break;
    case EFFECT_ENVELOPE_POSITION: // Lxx
        SetEnvelopePosition(channel, instrument, parameter);
        break;
    case EFFECT_PANNING_SLIDE: // Pxy
        if (parameter) {
            channel->panSlideMemory = parameter;
            channel->updateFlags |= UPDATE_PANNING;
        }
        break;
    case EFFECT_MULTI_RETRIG: // Rxy
        if (parameter) {
            channel->retrigVolumeMode = uint8_t(x);
            channel->retrigInterval = uint8_t(y);
        }
        if (song->settings.trackerRules) {
            // Exact-tracker rules (retrig, RetrigTick0): the count runs across rows; a note
            // starts it afresh, and a row without note or volume counts its first tick too.
            if (HasNote(cell) || cell.instrument != 0) {
                channel->retrigCount = 0;
            } else if (cell.volume == 0) {
                TrackerRetrig(channel);
            }
        }
        break;
    case EFFECT_TREMOR: // Txy
        if (parameter) {
            channel->tremorOn = uint8_t(x + 1);
            channel->tremorOff = uint8_t(y + 1);
        }
        if (!song->settings.trackerRules) {
            ApplyTremor(channel); // the tracker does not count the first tick (Tremor)
        }
        break;
    case EFFECT_EXTRA_FINE_PORTA: // Xxy
        if (x == 1) {
            if (y) {
                channel->extraFineUpMemory = uint8_t(y);
            }
            channel->period -= channel->extraFineUpMemory;
        } else if (x == 2) {
            if (y) {
                channel->extraFineDownMemory = uint8_t(y);
            }
            channel->period += channel->extraFineDownMemory;
        }
        break;
    default: // 0xy acts on later ticks; K is handled with the note; the rest are ignored
        break;
    }
}

// ---------------------------------------------------------------------------------------------
// [SECTION] The volume column and effects on the later ticks of a row
// ---------------------------------------------------------------------------------------------

void VolumeColumnLaterTick(ChannelState* channel, uint8_t command) {
    int32_t y = command & 15;
    switch (command >> 4) {
    case 0x6: // volume slide down, every tick
        channel->volume = channel->volume - y < 0 ? 0 : channel->volume - y;
        channel->updateFlags |= UPDATE_VOLUME;
        break;
    case 0x7: // volume slide up, every tick
        channel->volume = channel->volume + y > 64 ? 64 : channel->volume + y;
        channel->updateFlags |= UPDATE_VOLUME;
        break;
    case 0xB: // vibrato depth, and the vibrato itself on later ticks
        channel->vibratoDepth = uint8_t(y);
        ApplyVibrato(channel);
        AdvanceVibrato(channel);
        break;
    case 0xD: // panning slide left, every tick, no limit (the mixer clamps)
        channel->panning -= y;
        channel->updateFlags |= UPDATE_PANNING;
        break;
    case 0xE: // panning slide right, every tick, no limit
        channel->panning += y;
        channel->updateFlags |= UPDATE_PANNING;
        break;
    case 0xF: // tone portamento
        SlideToNote(channel);
        break;
    default:
        break;
    }
}

void ExtendedLaterTick(Song* song, ChannelState* channel, const InstrumentSample* sample,
                       const PatternCell& cell) {
    int32_t y = cell.parameter & 15;
    switch (cell.parameter >> 4) {
    case 0x9: // E9y: retrigger every y ticks
        if (y && song->tick % y == 0) {
            channel->updateFlags |= UPDATE_TRIGGER | UPDATE_VOLUME | UPDATE_FREQUENCY;
        }
        break;
    case 0xC: // ECy: note cut at tick y
        if (song->tick == y) {
            channel->volume = 0;
            channel->updateFlags |= UPDATE_VOLUME;
        }
        break;
    case 0xD: // EDy: the delayed note starts at tick y; the voice is frozen until then
        if (song->settings.trackerRules) {
            // Exact-tracker rules: the note started in ProcessTick, and the old note plays on
            // untouched until then (delay1).
            break;
        }
        if (song->tick == y) {
            ApplyInstrumentDefaults(channel, sample);
            channel->period = channel->notePeriod;
            channel->updateFlags |= UPDATE_FREQUENCY;
            if (cell.volume != 0) {
                ApplyVolumeColumn(channel, cell.volume);
            }
            channel->updateFlags |= UPDATE_TRIGGER;
        } else {
            channel->updateFlags &=
                uint8_t(~(UPDATE_VOLUME | UPDATE_FREQUENCY | UPDATE_PANNING | UPDATE_TRIGGER));
        }
        break;
    default:
        break;
    }
}

// Exact-tracker rules, tremor (Tremor, TremorRecover): the tracker counts each phase down and,
// at its end, switches to the other phase with the length the memory then holds (on x + 1
// ticks, off y + 1); the count goes on across rows and only an instrument resets it. The off
// phase mutes the channel until a volume is set again, even on later rows without tremor.
void TrackerTremor(ChannelState* channel) {
    int32_t left = (channel->tremorPhase & 0x7F) - 1;
    bool on = (channel->tremorPhase & 0x80) != 0;
    if (left < 0) {
        on = !on;
        const int32_t length = on ? channel->tremorOn : channel->tremorOff; // x + 1, y + 1
        left = length > 0 ? length - 1 : 0; // an empty memory counts as T00
    }
    channel->tremorPhase = uint8_t((on ? 0x80 : 0) | (left & 0x7F));
    channel->tremorMuted = on ? 0 : 1;
    channel->updateFlags |= UPDATE_VOLUME;
}

// Exact-tracker rules, multi retrigger: one more tick counted; at the interval the note starts
// over with the volume change.
void TrackerRetrig(ChannelState* channel) {
    channel->retrigCount = uint8_t(channel->retrigCount + 1);
    if (channel->retrigInterval == 0 || channel->retrigCount < channel->retrigInterval) {
        return;
    }
    channel->retrigCount = 0;
    if (channel->retrigVolumeMode != 0) {
        channel->volume = ClampVolume(RetrigVolume(channel->volume, channel->retrigVolumeMode));
        channel->updateFlags |= UPDATE_VOLUME;
    }
    channel->updateFlags |= UPDATE_TRIGGER | UPDATE_VOLUME;
}

// A channel a tremor muted stays silent on every tick until a volume is set.
void ApplyTremorMute(ChannelState* channel) {
    if (channel->tremorMuted) {
        channel->volumeOffset = -channel->volume;
        channel->updateFlags |= UPDATE_VOLUME;
    }
}

// Exact-tracker rules, arpeggio (Arpeggio): the tracker counts a row's ticks down from the
// speed and reads the step from a table of 16 entries (none, x, y, none, ...), indexed by the
// ticks left; from 16 ticks left on it reads past the table into the vibrato's sine table,
// whose first entry is 0 (none) and whose others are above 1 (y). So the steps run from the
// row's end, and rows of more than 16 ticks hold y longer. A pattern delay repeats the row's
// count.
int32_t TrackerArpeggioPhase(const Song* song) {
    if (song->speed <= 0) {
        return 0;
    }
    const int32_t left = song->speed - song->tick % song->speed;
    const int32_t index = left == song->speed && song->tick >= song->speed ? 0 : left;
    if (index < 16) {
        return index % 3;
    }
    return index == 16 ? 0 : 2;
}

void EffectLaterTick(Song* song, ChannelState* channel, const InstrumentSample* sample,
                     const PatternCell& cell) {
    uint8_t parameter = cell.parameter;
    int32_t x = parameter >> 4;
    int32_t y = parameter & 15;
    switch (cell.effect) {
    case EFFECT_ARPEGGIO: { // 0xy
        if (parameter == 0) {
            break;
        }
        const int32_t phase =
            song->settings.trackerRules ? TrackerArpeggioPhase(song) : song->tick % 3;
        int32_t semitones = phase == 1 ? x : phase == 2 ? y : 0;
        if (song->settings.trackerRules && (song->flags & SONG_LINEAR_FREQUENCIES) &&
            semitones != 0 && channel->realNote + semitones > ARPEGGIO_HIGHEST_NOTE) {
            // Exact-tracker rules (ArpeggioClamp): an arpeggio note above the highest note
            // plays the highest note without finetune.
            channel->pitchOffset = channel->period - NotePeriod(song, ARPEGGIO_HIGHEST_NOTE, 0);
            channel->updateFlags |= UPDATE_FREQUENCY;
            break;
        }
        if (song->flags & SONG_LINEAR_FREQUENCIES) {
            channel->pitchOffset = semitones * 64;
        } else {
            const int32_t finetune = ChosenFinetune(song, channel, sample);
            channel->pitchOffset = AmigaPeriod(channel->realNote + semitones, finetune) -
                                   AmigaPeriod(channel->realNote, finetune);
        }
        channel->updateFlags |= UPDATE_FREQUENCY;
        break;
    }
    case EFFECT_PORTA_UP: // 1xx
        channel->period -= channel->portaUpMemory * 4;
        if (channel->period < PORTAMENTO_UP_LIMIT) {
            channel->period = PORTAMENTO_UP_LIMIT;
        }
        channel->updateFlags |= UPDATE_FREQUENCY;
        break;
    case EFFECT_PORTA_DOWN: // 2xx
        channel->period += channel->portaDownMemory * 4;
        channel->updateFlags |= UPDATE_FREQUENCY;
        break;
    case EFFECT_TONE_PORTA: // 3xx
        SlideToNote(channel);
        break;
    case EFFECT_VIBRATO: // 4xy
        ApplyVibrato(channel);
        AdvanceVibrato(channel);
        break;
    case EFFECT_TONE_PORTA_VOLUME_SLIDE: // 5xy
        SlideToNote(channel);
        VolumeSlide(channel);
        break;
    case EFFECT_VIBRATO_VOLUME_SLIDE: // 6xy
        ApplyVibrato(channel);
        AdvanceVibrato(channel);
        VolumeSlide(channel);
        break;
    case EFFECT_TREMOLO: // 7xy
        if (song->settings.trackerRules) {
            ApplyTremoloAsTracker(channel);
        } else {
            ApplyTremolo(channel);
        }
        break;
    case EFFECT_VOLUME_SLIDE: // Axy
        VolumeSlide(channel);
        break;
    case EFFECT_EXTENDED: // Exy
        ExtendedLaterTick(song, channel, sample, cell);
        break;
    case EFFECT_GLOBAL_VOLUME_SLIDE: { // Hxy: on the song; voices take it at their next update
        int32_t up = song->globalVolSlideMemory >> 4;
        int32_t down = song->globalVolSlideMemory & 15;
        if (up) {
            song->globalVolume = song->globalVolume + up > 64 ? 64 : song->globalVolume + up;
        } else if (down) {
            song->globalVolume = song->globalVolume - down < 0 ? 0 : song->globalVolume - down;
        }
        break;
    }
    case EFFECT_PANNING_SLIDE: { // Pxy
        int32_t right = channel->panSlideMemory >> 4;
        int32_t left = channel->panSlideMemory & 15;
        if (right) {
            channel->panning = channel->panning + right > 255 ? 255 : channel->panning + right;
        } else if (left) {
            channel->panning = channel->panning - left < 0 ? 0 : channel->panning - left;
        }
        channel->updateFlags |= UPDATE_PANNING;
        break;
    }
    case EFFECT_MULTI_RETRIG: // Rxy
        if (song->settings.trackerRules) {
            TrackerRetrig(channel);
        } else if (channel->retrigInterval != 0 && song->tick % channel->retrigInterval == 0) {
            if (channel->retrigVolumeMode != 0) {
                channel->volume =
                    ClampVolume(RetrigVolume(channel->volume, channel->retrigVolumeMode));
                channel->updateFlags |= UPDATE_VOLUME;
            }
            channel->updateFlags |= UPDATE_TRIGGER;
        }
        break;
    case EFFECT_TREMOR: // Txy
        if (song->settings.trackerRules) {
            TrackerTremor(channel);
        } else {
            ApplyTremor(channel);
        }
        break;
    case EFFECT_KEY_OFF: // Kxx
        if (song->settings.trackerRules && song->tick == parameter) {
            // Exact-tracker rules: the key is released on tick xx (key_off).
            KeyOffAsTracker(channel, ChosenInstrument(song, channel));
        }
        break;
    default:
        break;
    }
}

} // namespace

// ---------------------------------------------------------------------------------------------
// [SECTION] Channel table, tempo and periods
// ---------------------------------------------------------------------------------------------

ChannelState* ChannelTable() {
    return sequencer.channels;
}

void ResetSongPlayback(Song* song) {
    if (song == nullptr) {
        return;
    }
    song->globalVolume = song->initialGlobalVolume;
    song->globalVolSlideMemory = 0;
    song->speed = song->defaultSpeed;
    song->row = 0;
    song->orderPos = 0;
    song->nextOrder = -1;
    song->nextRow = -1;
    song->tickSamplesLeft = 0;
    song->tick = 0;
    song->patternDelayTicks = 0;
    SetSongBpm(song, song->defaultBpm);
    std::memset(sequencer.finetunes, 0, sizeof(sequencer.finetunes));
    const int32_t channels = ActiveChannels(song);
    std::memset(sequencer.channels, 0, sizeof(ChannelState) * size_t(channels));
    for (int32_t index = 0; index < channels; ++index) {
        sequencer.channels[index].voice = &VoiceTable()[index];
    }
}

void SetSongBpm(Song* song, int32_t tempo) {
    if (song == nullptr || tempo < 1) {
        return;
    }
    song->bpm = tempo;
    // The divisor is rounded to a float32; the rest in double keeps 150 BPM at 735 frames.
    float divisor = float(2.0 * tempo / 5.0);
    song->samplesPerTick = int32_t(double(MIX_RATE) * (1000.0 / double(divisor)) / 1000.0);
}

int32_t AmigaPeriod(int32_t note, int32_t finetune) {
    auto base = [](int32_t n) { return int32_t(13.375 * std::pow(2.0, (132 - n) / 12.0)); };
    int32_t n = note & 0xFF;
    int32_t period = base(n);
    if (finetune < 0 && n != 0) {
        int32_t lower = base(n - 1);
        return period - ((period - lower) * -finetune) / 128;
    }
    int32_t upper = base(n + 1);
    return period + ((upper - period) * finetune) / 128;
}

int32_t NotePeriod(const Song* song, uint8_t realNote, int32_t finetune) {
    if (song->flags & SONG_LINEAR_FREQUENCIES) {
        return 7680 - int32_t(realNote) * 64 - finetune / 2;
    }
    return AmigaPeriod(realNote, finetune);
}

// ---------------------------------------------------------------------------------------------
// [SECTION] Instruments, samples and the volume column
// ---------------------------------------------------------------------------------------------

const Instrument* ChosenInstrument(const Song* song, const ChannelState* channel) {
    if (song->instruments == nullptr || channel->instrument >= song->instrumentCount) {
        return &emptyInstrument;
    }
    return &song->instruments[channel->instrument];
}

const InstrumentSample* ChosenSample(const Song* song, const ChannelState* channel) {
    const int32_t slot = ChosenSlot(song, channel);
    return slot < 0 ? &emptySample : ChosenInstrument(song, channel)->samples[slot];
}

void ApplyInstrumentDefaults(ChannelState* channel, const InstrumentSample* sample) {
    channel->volume = sample->volume;
    channel->panning = sample->panning;
    RestartEnvelopes(channel);
    channel->keyOff = 0;
    channel->fadeoutVolume = 65536;
    channel->autoVibSweep = 0;
    channel->autoVibPos = 0;
    // A waveform nibble of 4..15 keeps the position across new instruments.
    if ((channel->waveControl & 0x0F) < 4) {
        channel->vibratoPos = 0;
    }
    if ((channel->waveControl >> 4) < 4) {
        channel->tremoloPos = 0;
    }
    channel->tremorCount = 0;
    channel->tremorPhase = 0;
    channel->tremorMuted = 0;
    channel->updateFlags |= UPDATE_VOLUME | UPDATE_PANNING;
}

void ApplyVolumeColumn(ChannelState* channel, uint8_t command) {
    int32_t y = command & 15;
    if (command >= 0x10 && command <= 0x50) { // set volume 0..64
        channel->volume = command - 0x10;
        channel->updateFlags |= UPDATE_VOLUME;
        return;
    }
    switch (command >> 4) {
    case 0x6: // volume slide down (first tick too)
    case 0x8: // fine volume down
        channel->volume = channel->volume - y < 0 ? 0 : channel->volume - y;
        channel->updateFlags |= UPDATE_VOLUME;
        break;
    case 0x7: // volume slide up (first tick too)
    case 0x9: // fine volume up
        channel->volume = channel->volume + y > 64 ? 64 : channel->volume + y;
        channel->updateFlags |= UPDATE_VOLUME;
        break;
    case 0xA: // vibrato speed
        channel->vibratoSpeed = uint8_t(y);
        break;
    case 0xB: // vibrato depth
        channel->vibratoDepth = uint8_t(y);
        break;
    case 0xC: // set panning
        channel->panning = y * 16;
        channel->updateFlags |= UPDATE_PANNING;
        break;
    case 0xD: // panning slide left
        channel->panning -= y;
        channel->updateFlags |= UPDATE_PANNING;
        break;
    case 0xE: // panning slide right
        channel->panning += y;
        channel->updateFlags |= UPDATE_PANNING;
        break;
    case 0xF: // tone portamento
        if (y) {
            channel->portaSpeed = uint8_t(y * 16);
        }
        channel->portaTarget = channel->notePeriod;
        channel->updateFlags &= uint8_t(~UPDATE_TRIGGER);
        break;
    default:
        break;
    }
}

void SlideToNote(ChannelState* channel) {
    int32_t step = channel->portaSpeed * 4;
    if (channel->period < channel->portaTarget) {
        channel->period += step;
        if (channel->period > channel->portaTarget) {
            channel->period = channel->portaTarget;
        }
    } else if (channel->period > channel->portaTarget) {
        channel->period -= step;
        if (channel->period < channel->portaTarget) {
            channel->period = channel->portaTarget;
        }
    }
    channel->updateFlags |= UPDATE_FREQUENCY;
}

// ---------------------------------------------------------------------------------------------
// [SECTION] The voice update: final volume, panning and frequency
// ---------------------------------------------------------------------------------------------

namespace {

constexpr int64_t AMIGA_FREQUENCY_CONSTANT = 14317056; // not 14317456
constexpr float VOLUME_SCALE = 7.4214768e-9f;          // 255 x 2^-35: 64 x 65536 x 64 x 64 -> 127
// Frequencies of absurd periods (fine slides can push a linear period far below 0) are held to
// what fits a 32-bit frequency; the conversion from float would otherwise be undefined.
constexpr double MAX_LINEAR_FREQUENCY = 2147483647.0;

// Envelope, fade-out and global volume, in float32 as the format's player does.
int32_t FinalVolume(const ChannelState* channel, int32_t globalVolume) {
    float gain = static_cast<float>(channel->envVolume);
    gain = static_cast<float>(channel->volume + channel->volumeOffset) * gain;
    gain = static_cast<float>(channel->fadeoutVolume) * gain;
    return static_cast<int32_t>(static_cast<float>(globalVolume) * gain * VOLUME_SCALE);
}

// The envelope swings the panning less the nearer the channel sits to a side. The result may
// leave 0..255 (volume-column slides have no limit); the voice holds it to the ends.
int32_t FinalPanning(const ChannelState* channel) {
    const int32_t swing = (128 - std::abs(channel->panning - 128)) / 32;
    return channel->panning + (channel->envPanning - 32) * swing;
}

int64_t LinearFrequency(int32_t period, int32_t pitchOffset) {
    const double exponent =
        (4608.0 - static_cast<double>(period) + static_cast<double>(pitchOffset)) / 768.0;
    double frequency = 8363.0 * std::exp2(exponent);
    if (!(frequency < MAX_LINEAR_FREQUENCY)) {
        frequency = MAX_LINEAR_FREQUENCY;
    }
    return static_cast<int64_t>(frequency); // truncates; never negative
}

// The frequency in Hz of the channel's period and pitch offset under the song's table.
int64_t FinalFrequency(const Song* song, const ChannelState* channel) {
    if (song->flags & SONG_LINEAR_FREQUENCIES) {
        return LinearFrequency(channel->period, channel->pitchOffset);
    }
    // In the Amiga table the offset adds to the period (and so lowers the pitch).
    const int64_t period = int64_t(channel->period) + channel->pitchOffset;
    return period == 0 ? 0 : AMIGA_FREQUENCY_CONSTANT / period;
}

} // namespace

void UpdateVoice(ChannelState* channel, const InstrumentSample* sample, const Song* song) {
    if (channel == nullptr || channel->voice == nullptr || song == nullptr) {
        return;
    }
    uint8_t flags = channel->updateFlags;
    // No pitch at all: keep the old step.
    if (channel->period + channel->pitchOffset == 0) {
        flags = static_cast<uint8_t>(flags & ~UPDATE_FREQUENCY);
    }
    if (flags & UPDATE_TRIGGER) {
        channel->voice = TriggerVoice(channel->voice, sample);
    }
    if (flags & UPDATE_VOLUME) {
        SetVoiceVolume(channel->voice, FinalVolume(channel, song->globalVolume));
    }
    if (flags & UPDATE_PANNING) {
        SetVoicePanning(channel->voice, FinalPanning(channel));
    }
    if (flags & UPDATE_FREQUENCY) {
        SetVoiceFrequency(channel->voice, FinalFrequency(song, channel));
    }
    if (flags & UPDATE_RESTART) {
        RestartVoice(channel->voice);
    }
    channel->updateFlags = flags;
}

// ---------------------------------------------------------------------------------------------
// [SECTION] Rows and ticks
// ---------------------------------------------------------------------------------------------

void ProcessRow(Song* song) {
    song->nextRow = -1;
    song->nextOrder = -1;
    const PatternCell* cells = CurrentRowCells(song);
    if (cells == nullptr) {
        return;
    }
    bool jumpInRow = false;
    int32_t channels = ActiveChannels(song);
    for (int32_t index = 0; index < channels; ++index) {
        ChannelState* channel = &sequencer.channels[index];
        const bool trackerRules = song->settings.trackerRules;
        PatternCell cell = cells[index];
        if (trackerRules && cell.effect == EFFECT_KEY_OFF && cell.parameter == 0) {
            // Exact-tracker rules, K00 (key_off, KeyOff2): the note and the instrument beside
            // it are ignored; the key off, the volume column and the rest act.
            cell.note = NOTE_NONE;
            cell.instrument = 0;
        }
        if (trackerRules && DelaysNote(cell)) {
            // Exact-tracker rules, note delay (delay1): the tick is an ordinary later tick of
            // the old note; the cell is read on tick y.
            channel->lastEffect = cell.effect;
            channel->volumeOffset = 0;
            channel->pitchOffset = 0;
            channel->updateFlags = 0;
            const Instrument* oldInstrument = ChosenInstrument(song, channel);
            StepEnvelopesAndFadeout(channel, oldInstrument, false);
            ApplyAutoVibrato(channel, oldInstrument);
            UpdateVoice(channel, ChosenSample(song, channel), song);
            continue;
        }
        bool tonePortamento = IsTonePortamento(cell);
        bool hasNote = HasNote(cell);
        const uint8_t instrumentBefore = channel->instrument;
        if (cell.instrument != 0 && !tonePortamento) {
            channel->instrument = uint8_t(cell.instrument - 1);
        }
        const uint8_t noteBefore = channel->note;
        if (hasNote && !tonePortamento) {
            channel->note = uint8_t(cell.note - 1);
        }
        const Instrument* instrument = ChosenInstrument(song, channel);
        const InstrumentSample* sample = ChosenSample(song, channel);
        if (trackerRules && hasNote &&
            (cell.note - 1 + sample->relativeNote < 0 ||
             cell.note - 1 + sample->relativeNote > TRACKER_HIGHEST_REAL_NOTE)) {
            // Exact-tracker rules (NoteLimit, NoteLimit2): a note whose sample's transpose
            // takes it out of the tracker's range is ignored whole; the instrument beside it
            // stays.
            cell.note = NOTE_NONE;
            hasNote = false;
            channel->note = noteBefore;
            sample = ChosenSample(song, channel);
        }

        const int32_t targetBefore = channel->portaTarget;
        int32_t rememberedVolume = channel->volume;
        int32_t rememberedPeriod = channel->period;
        int32_t rememberedPanning = channel->panning;
        // When a tremolo ends, its last offset stays in the volume.
        if (channel->lastEffect == EFFECT_TREMOLO && cell.effect != EFFECT_TREMOLO) {
            channel->volume += channel->volumeOffset;
        }
        channel->lastEffect = cell.effect;
        channel->volumeOffset = 0;
        channel->updateFlags = 0;

        if (hasNote) {
            channel->realNote = uint8_t(cell.note + sample->relativeNote - 1);
            channel->notePeriod =
                NotePeriod(song, channel->realNote, ChosenFinetune(song, channel, sample));
            if (!tonePortamento) {
                channel->period = channel->notePeriod;
            }
            channel->updateFlags = UPDATE_TRIGGER;
        }
        channel->pitchOffset = 0;
        channel->updateFlags |= UPDATE_FREQUENCY | UPDATE_VOLUME;
        // Exact-tracker rules: Kxx with xx above 0 releases the key on tick xx (a later tick),
        // and a key off comes before the instrument and the volume column, so an instrument or
        // a volume beside it makes the released note heard, fading (NoteOffVolume,
        // keyoff+instr).
        const bool keyOff = cell.note == NOTE_KEY_OFF || (cell.effect == EFFECT_KEY_OFF &&
                                                          (!trackerRules || cell.parameter == 0));
        if (trackerRules && keyOff) {
            KeyOffAsTracker(channel, ChosenInstrument(song, channel));
        }
        if (cell.instrument != 0) {
            if (trackerRules && cell.note == NOTE_KEY_OFF) {
                // Exact-tracker rules (keyoff+instr): a key off with an instrument gives back
                // the sounding sample's volume and panning, whatever instrument it names, but
                // starts no envelope over; the note keeps its own instrument's envelopes and
                // fadeout.
                channel->instrument = instrumentBefore;
                instrument = ChosenInstrument(song, channel);
                sample = ChosenSample(song, channel);
                channel->volume = sample->volume;
                channel->panning = sample->panning;
                channel->updateFlags |= UPDATE_VOLUME | UPDATE_PANNING;
            } else if (trackerRules && !hasNote && !tonePortamento) {
                // Exact-tracker rules (NoteOffInstrChange): a lone instrument number gives
                // back the sounding sample's defaults, whatever instrument it names; the
                // number is kept for the next notes.
                const uint8_t named = channel->instrument;
                channel->instrument = instrumentBefore;
                ApplyInstrumentDefaults(channel, ChosenSample(song, channel));
                channel->instrument = named;
            } else {
                ApplyInstrumentDefaults(channel, sample);
            }
        }
        if (cell.volume != 0) {
            ApplyVolumeColumn(channel, cell.volume);
        }
        if (!trackerRules && keyOff) {
            channel->keyOff = 1;
        }
        StepEnvelopesAndFadeout(channel, instrument, !trackerRules);
        EffectFirstTick(song, channel, instrument, sample, cell, &jumpInRow, rememberedVolume,
                        rememberedPeriod, rememberedPanning);
        ApplyAutoVibrato(channel, instrument);
        if (trackerRules) {
            if (tonePortamento && !hasNote) {
                // Exact-tracker rules (Porta-Pickup): only a note beside a tone portamento
                // gives it a new target.
                channel->portaTarget = targetBefore;
            }
            const bool setsVolume =
                (cell.volume >= 0x10 && cell.volume <= 0x50) || cell.effect == EFFECT_SET_VOLUME;
            if (setsVolume) {
                channel->tremorMuted = 0; // a volume ends a tremor's mute (TremorRecover)
            }
            ApplyTremorMute(channel);
        }
        if (trackerRules && cell.effect == EFFECT_SAMPLE_OFFSET &&
            (channel->updateFlags & UPDATE_TRIGGER) &&
            uint32_t(channel->sampleOffsetMemory) * 256 >= sample->length) {
            sample = &emptySample; // the offset is past the end: the note starts silent
        }
        UpdateVoice(channel, sample, song);
    }
}

void ProcessTick(Song* song) {
    const PatternCell* cells = CurrentRowCells(song);
    if (cells == nullptr) {
        return;
    }
    int32_t channels = ActiveChannels(song);
    for (int32_t index = 0; index < channels; ++index) {
        ChannelState* channel = &sequencer.channels[index];
        const PatternCell& cell = cells[index];
        channel->volumeOffset = 0;
        channel->pitchOffset = 0;
        channel->updateFlags = 0;
        // A delay at or past the speed never starts its note, pattern delay or not
        // (DelayCombination).
        // A pattern delay repeats the row, and the delayed note with it on each repetition
        // (PatternDelay-NoteDelay).
        bool delayedWithInstrument = false;
        if (song->settings.trackerRules && DelaysNote(cell) && song->speed > 0 &&
            song->tick % song->speed == (cell.parameter & 15) &&
            (cell.parameter & 15) < song->speed) {
            StartDelayedNoteAsTracker(song, channel, cell);
            delayedWithInstrument = cell.instrument != 0;
        } else {
            StepEnvelopesAndFadeout(channel, ChosenInstrument(song, channel), false);
        }
        const Instrument* instrument = ChosenInstrument(song, channel);
        const InstrumentSample* sample = ChosenSample(song, channel);
        if (!delayedWithInstrument) {
            VolumeColumnLaterTick(channel, cell.volume);
        }
        EffectLaterTick(song, channel, sample, cell);
        if (song->settings.trackerRules) {
            ApplyTremorMute(channel);
        }
        ApplyAutoVibrato(channel, instrument);
        UpdateVoice(channel, sample, song);
    }
}

void SongTick(Song* song) {
    if (song == nullptr) {
        return;
    }
    if (song->tick == 0) {
        if (song->nextOrder >= 0) {
            song->orderPos = song->nextOrder;
        }
        if (song->nextRow >= 0) {
            song->row = song->nextRow;
        }
        if (song->orderPos < 0 || song->orderPos >= song->songLength) {
            song->orderPos = 0;
        }
        if (song->row < 0 || song->row >= CurrentPatternRows(song)) {
            song->row = 0;
        }
        ProcessRow(song);
        if (song->nextRow == -1) {
            song->nextRow = song->row + 1;
            if (song->nextRow >= CurrentPatternRows(song)) {
                song->nextOrder = song->orderPos + 1 >= song->songLength ? song->restartPosition
                                                                         : song->orderPos + 1;
                song->nextRow = 0;
            }
        }
    } else {
        ProcessTick(song);
    }
    song->tick += 1;
    if (song->tick >= song->speed + song->patternDelayTicks) {
        song->patternDelayTicks = 0;
        song->tick = 0;
    }
}
