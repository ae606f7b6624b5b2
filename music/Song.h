// The records of the music player: the loaded XM module (Song, with its playback fields), its
// patterns, instruments and samples, the per-channel state the sequencer keeps, and the five file
// callbacks the loader reads through. Pure data: no operation lives here (see music/Player.h).
// The loader (music/XmLoader) fills a Song; the sequencer (music/Sequencer) reads it on the
// playback thread, and the mixer (music/Mixer) only the samples the sequencer starts in its
// voices; FreeSong (music/Playback) releases it.
#pragma once

#include <cstdint>

struct Voice; // one mixer voice (music/Mixer.h); a channel points at its current voice

constexpr int32_t MIX_RATE = 44100;            // output frames per second
constexpr int32_t MAX_CHANNELS = 32;           // channel records; modules with more are refused
constexpr int32_t ORDER_TABLE_SIZE = 256;      // entries of the pattern order table
constexpr int32_t MAX_INSTRUMENT_SAMPLES = 16; // sample slots per instrument
constexpr int32_t ENVELOPE_CAPACITY = 20;      // envelope points held (12 are loaded)
constexpr int32_t ENVELOPE_FILE_POINTS = 12;   // envelope points stored in the file
constexpr int32_t KEYMAP_NOTES = 96;           // notes 0..95 of the keymap
constexpr const char* XM_ID_TEXT = "Extended Module: "; // the 17 identification characters
constexpr int32_t XM_ID_LENGTH = 17;

// Song::flags: the frequency table the periods are read under. No other bit is used.
constexpr uint16_t SONG_LINEAR_FREQUENCIES = 1; // set: linear table; clear: Amiga table

// Instrument::volumeType and panningType: the envelope's switches.
constexpr uint8_t ENVELOPE_ON = 1;
constexpr uint8_t ENVELOPE_SUSTAIN = 2; // waits at its sustain point while the key is held
constexpr uint8_t ENVELOPE_LOOP = 4;    // jumps from its loop end back to its loop start

// Sample loop kinds (InstrumentSample::loopType).
constexpr uint8_t LOOP_NONE = 1;
constexpr uint8_t LOOP_FORWARD = 2;
constexpr uint8_t LOOP_PINGPONG = 4;

// ChannelState::updateFlags: what UpdateVoice carries into the voice at the end of a tick.
constexpr uint8_t UPDATE_FREQUENCY = 1;
constexpr uint8_t UPDATE_VOLUME = 2;
constexpr uint8_t UPDATE_PANNING = 4;
constexpr uint8_t UPDATE_TRIGGER = 8;
constexpr uint8_t UPDATE_RESTART = 32;

// Cell note values.
constexpr uint8_t NOTE_NONE = 0;
constexpr uint8_t NOTE_KEY_OFF = 255; // the file's note 97 is stored as this

/// The five file functions the player reads through; all five present or all null.
struct SongFileCallbacks {
    void* (*open)(const char* path);                                // null on failure
    void (*close)(void* handle);                                    // result ignored
    int32_t (*read)(void* buffer, int32_t byteCount, void* handle); // bytes read
    void (*seek)(void* handle, int32_t offset, int32_t origin);     // origin 0 start, 1 current
    int32_t (*tell)(void* handle);                                  // current position
};

/// Optional supplier of plain (not delta-coded) sample data: fills byteCount bytes of samples
/// of bitsPerSample (8 or 16) for sample sampleIndex of instrument instrumentIndex.
using SampleDataSource = void (*)(void* buffer, int32_t byteCount, int32_t bitsPerSample,
                                  int32_t instrumentIndex, int32_t sampleIndex);

/// One unpacked pattern cell (five bytes).
struct PatternCell {
    uint8_t note;       // 0 none, 1..96 notes (1 = C-0), 255 key off
    uint8_t instrument; // 0 none, 1..128
    uint8_t volume;     // volume-column command
    uint8_t effect;     // effect type 0..35
    uint8_t parameter;  // effect parameter
};

/// One pattern: rows x channelCount cells, row after row; cells owned by the song (may be null
/// when the song has no channels).
struct Pattern {
    int32_t rows;
    PatternCell* cells;
};

/// One envelope point: x in ticks, y the value 0..64.
struct EnvelopePoint {
    uint16_t x;
    uint16_t y;
};

/// One sample, converted to 16-bit signed. data holds length entries followed by 8 guard
/// entries (null when length is 0); loopStart + loopLength never exceeds length once loaded.
struct InstrumentSample {
    int16_t* data;
    uint32_t length;     // in samples
    uint32_t loopStart;  // in samples
    uint32_t loopLength; // in samples; never 0 after loading (unlooped: 0 and length)
    uint8_t volume;      // default volume 0..64
    int8_t finetune;
    int32_t panning;     // default panning 0..255
    uint8_t loopType;    // LOOP_NONE, LOOP_FORWARD or LOOP_PINGPONG
    int8_t relativeNote; // semitones added to every note
};

/// One instrument: its sample slots, keymap, envelopes and auto-vibrato.
struct Instrument {
    int32_t sampleCount;                               // 0..16
    InstrumentSample* samples[MAX_INSTRUMENT_SAMPLES]; // slots from sampleCount on: &emptySample
    uint8_t keymap[KEYMAP_NOTES];                      // sample slot per note 0..95
    EnvelopePoint volumeEnvelope[ENVELOPE_CAPACITY];
    EnvelopePoint panningEnvelope[ENVELOPE_CAPACITY];
    uint8_t volumePointCount;  // 0..12
    uint8_t panningPointCount; // 0..12
    uint8_t volumeSustain;
    uint8_t volumeLoopStart;
    uint8_t volumeLoopEnd;
    uint8_t panningSustain;
    uint8_t panningLoopStart;
    uint8_t panningLoopEnd;
    uint8_t volumeType;  // ENVELOPE_ON, _SUSTAIN, _LOOP bits; 0 when fewer than 2 points
    uint8_t panningType; // likewise
    uint8_t vibratoType; // auto-vibrato waveform: 0 sine, 1 square, 2 ramp down, 3 ramp up
    uint8_t vibratoSweep;
    uint8_t vibratoDepth;
    uint8_t vibratoRate;
    uint16_t fadeout; // the file's fadeout doubled
};

/// How the player reads the few rules where the tracker the format comes from and this player's own
/// rules part. All false (a zeroed record, what a load gives) is the player's own rules, which the
/// program plays; xmrender's exact mode sets trackerRules.
struct PlayerSettings {
    bool trackerRules; // follow the original tracker where the rules differ
};

struct Song;
using SongTickRoutine = void (*)(Song* song);

/// One loaded module with its playback state. Owns patterns, instruments, samples and their data.
/// A play writes only the playback fields (tickSamplesLeft, samplesPerTick, and globalVolume to
/// nextOrder), which every start sets afresh (ResetSongPlayback), never the module's own records:
/// one load plays the same every time.
struct Song {
    Pattern* patterns;       // patternCount records
    Instrument* instruments; // instrumentCount records
    int32_t tickSamplesLeft; // output frames left in the current tick
    int32_t samplesPerTick;  // output frames per tick
    int16_t songLength;      // order entries played, 1..256
    int16_t restartPosition; // order position after the last one, below songLength
    int16_t channelCount;    // channels per row, 0..32
    int32_t patternsUsed;    // 1 + highest pattern number among the played order entries
    int32_t patternCount;    // Pattern records allocated
    int16_t instrumentCount;
    uint16_t flags;       // SONG_LINEAR_FREQUENCIES, or 0 for the Amiga table
    int16_t defaultSpeed; // ticks per row at the start
    int16_t defaultBpm;   // tempo at the start
    uint8_t orderTable[ORDER_TABLE_SIZE];
    uint8_t initialGlobalVolume;  // 64
    int32_t globalVolume;         // 0..64
    uint8_t globalVolSlideMemory; // Hxy's memory
    int32_t tick;
    int32_t speed;
    int32_t bpm;
    int32_t row;
    int32_t orderPos;
    int32_t patternDelayTicks;
    int32_t nextRow;                   // -1 for none
    int32_t nextOrder;                 // -1 for none
    SongTickRoutine tickRoutine;       // SongTick once loaded
    SampleDataSource sampleDataSource; // null in the program
    PlayerSettings settings;           // zero after loading; a caller may set it before playing
};

/// The state of one pattern column, kept from row to row by the sequencer.
struct ChannelState {
    uint8_t note;        // last note given, 0..95 (cell note - 1)
    uint8_t updateFlags; // UPDATE_* bits, cleared at the start of every tick
    Voice* voice;        // current voice (one of the channel's two)
    int32_t period;
    int32_t volume;       // 0..64 (effect C may set up to 255)
    int32_t panning;      // 0..255 (volume-column slides may leave it; the mixer clamps)
    int32_t volumeOffset; // tremolo/tremor offset for this tick
    int32_t pitchOffset;  // vibrato/arpeggio/auto-vibrato offset for this tick
    int32_t volEnvTick;
    int32_t volEnvPoint;
    int32_t volEnvValue; // 16.16
    int32_t envVolume;   // 0..64
    int32_t volEnvSlope; // 16.16 per tick
    uint8_t volEnvDone;
    int32_t panEnvTick;
    int32_t panEnvPoint;
    int32_t panEnvValue; // 16.16
    int32_t envPanning;  // 0..64, 32 neutral
    int32_t panEnvSlope;
    uint8_t panEnvDone;
    int32_t fadeoutVolume; // 65536 down to 0 after key off
    int32_t autoVibPos;    // 0..255
    int32_t autoVibSweep;  // ticks since the instrument was set, capped at the sweep
    uint8_t keyOff;
    uint8_t instrument; // instrument number - 1
    uint8_t realNote;   // note + relative note of the sample, 0-based
    int32_t notePeriod; // period of the last note read
    uint8_t lastEffect; // effect type of the previous row
    int32_t sampleOffsetMemory;
    uint8_t portaDownMemory;
    uint8_t portaUpMemory;
    uint8_t extraFineDownMemory;
    uint8_t extraFineUpMemory;
    uint8_t volSlideMemory; // effects 5, 6 and A
    uint8_t panSlideMemory;
    uint8_t retrigVolumeMode;
    uint8_t retrigInterval;
    int32_t portaTarget;
    uint8_t portaSpeed;
    int8_t vibratoPos; // -32..31
    uint8_t vibratoSpeed;
    uint8_t vibratoDepth;
    int8_t tremoloPos; // -32..31
    uint8_t tremoloSpeed;
    uint8_t tremoloDepth;
    uint8_t tremorCount;
    uint8_t tremorOn;  // on ticks + 1
    uint8_t tremorOff; // off ticks + 1
    int32_t loopRow;
    int32_t loopCount;
    uint8_t waveControl; // low nibble vibrato waveform, high nibble tremolo waveform
    uint8_t fineVolSlideMemory;
    uint8_t finePortaUpMemory;
    uint8_t finePortaDownMemory;
    // Used only by the exact-tracker rules (PlayerSettings::trackerRules):
    uint8_t tremorPhase; // tremor: bit 7 set in the on phase, low bits the ticks left in it
    uint8_t tremorMuted; // 1 once a tremor's off phase muted the channel, until a volume is set
    uint8_t retrigCount; // multi retrigger: ticks counted since the note last started
};

/// The record that stands for every missing sample; all zero, never freed, never written.
extern InstrumentSample emptySample;
/// The record that stands for every instrument number at or above instrumentCount.
extern Instrument emptyInstrument;
