// The sequencer on small modules built in code: row timing, the order walk with jumps, breaks
// and loops, every effect family and the volume column, the positions it must keep inside its
// tables, the voice update's volume, panning and frequency rules, and the real modules of the
// test data ticked for three minutes.
#include "MusicFixtures.h"

#include "music/Envelopes.h"

#include <gtest/gtest.h>

#include <cstring>
#include <utility>

using namespace fixtures;

namespace {

// Cell notes count from 1 because 0 in a cell means no note, while the period functions take the
// 0-based number. C-4 is therefore 49 in a cell and 48 in NotePeriod or AmigaPeriod.
constexpr uint8_t C4 = 49; // cell note of C-4 (0-based note 48)
// Twelve semitones above C4. At 64 units per semitone its linear period is 4608 - 12 x 64 = 3840,
// a value the portamento tests rely on.
constexpr uint8_t C5 = 61;

using Position = std::pair<int32_t, int32_t>; // order position, row

// Runs ticks until a row has started and been processed; returns where it is.
Position NextRowStart(Song* song) {
    // The bound turns a sequencer that never comes back to tick 0 into a test failure instead of a
    // hang.
    for (int32_t guard = 0; guard < 100000; ++guard) {
        // The tick must be read before the call, because SongTick moves it on. The position is
        // read afterwards, because it is the row's first tick that steps to the new row.
        bool rowStart = song->tick == 0;
        SongTick(song);
        if (rowStart) {
            return {song->orderPos, song->row};
        }
    }
    ADD_FAILURE() << "no row start";
    return {-1, -1};
}

std::vector<Position> RowStarts(Song* song, int32_t count) {
    // Each entry costs a whole row of ticks except the last, which stops right after its row's
    // first tick. A later call goes on from there.
    std::vector<Position> positions;
    for (int32_t index = 0; index < count; ++index) {
        positions.push_back(NextRowStart(song));
    }
    return positions;
}

// Loads the module and puts it at its start; fails the test when the loader refuses it.
SongPointer Start(const XmModuleRecord& module) {
    // EXPECT is used here because the ASSERT macros return without a value and cannot stand in a
    // function that returns one. A refused module therefore comes back as null, and callers assert
    // on the pointer before they use it.
    SongPointer song = LoadModule(module);
    EXPECT_NE(song, nullptr);
    if (song != nullptr) {
        StartSong(song.get());
    }
    return song;
}

// The value of one channel field after each tick of the first row.
template <typename Field>
std::vector<int32_t> FirstRowTrace(Song* song, int32_t channel, Field field) {
    // The song must stand at tick 0, as it does right after Start. The loop tests at its end
    // because the tick is 0 on entry too; it ends when the tick wraps, so at speed 6 the trace has
    // six values.
    std::vector<int32_t> values;
    do {
        SongTick(song);
        values.push_back(int32_t(field(Channel(channel))));
    } while (song->tick != 0);
    return values;
}

// Short patterns let a test reach the end of a pattern or of the song in a few rows. Only patterns
// 0 and 1 exist afterwards, so a test whose orders name a third one has to add it.
XmModuleRecord ShortPatterns(int32_t rows, int32_t channels, std::vector<uint8_t> orders) {
    XmModuleRecord module = TwoPatternModule(channels);
    module.patterns = {MakeEmptyPattern(rows, channels), MakeEmptyPattern(rows, channels)};
    module.orders = std::move(orders);
    return module;
}

TEST(Sequencer, SetSongBpmGivesFramesPerTick) {
    // A tick lasts 2.5 / tempo seconds, which at 44100 Hz is 110250 / tempo frames, rounded down.
    // Tempo 125 gives exactly 882, while 32 gives 3445.3 and so 3445.
    const std::pair<int32_t, int32_t> cases[] = {{125, 882}, {150, 735}, {32, 3445}, {255, 432}};
    Song song = {};
    for (const auto& [tempo, frames] : cases) {
        SetSongBpm(&song, tempo);
        EXPECT_EQ(song.bpm, tempo);
        EXPECT_EQ(song.samplesPerTick, frames) << tempo;
    }
    SetSongBpm(&song, 0); // ignored: no tick could be that long
    // 255 is what the last case of the loop left behind, so the refused tempo changed nothing.
    EXPECT_EQ(song.bpm, 255);
}

TEST(Sequencer, PeriodTables) {
    EXPECT_EQ(AmigaPeriod(48, 0), 1712);
    // Finetune runs in 128ths of a semitone towards the neighbouring note, so 64 is half way. The
    // half step is 48 periods upwards but 50 downwards, because Amiga periods lie further apart
    // the lower the note.
    EXPECT_EQ(AmigaPeriod(48, 64), 1664);
    EXPECT_EQ(AmigaPeriod(48, -64), 1762);
    // Four octaves below note 48, and each octave doubles the period: 1712 x 16 = 27392.
    EXPECT_EQ(AmigaPeriod(0, 0), 27392);
    // Note 0 has no lower neighbour: a negative finetune takes the upper one's rule.
    EXPECT_EQ(AmigaPeriod(0, -64), 27392 + ((AmigaPeriod(1, 0) - 27392) * -64) / 128);
    Song linear = {};
    linear.flags = 1;
    // Linear periods fall by 64 per semitone and by half the finetune. The integer halving matters
    // at the edges: 127 / 2 is 63, which gives 4608 - 63 = 4545 below.
    EXPECT_EQ(NotePeriod(&linear, 48, 0), 4608);
    EXPECT_EQ(NotePeriod(&linear, 48, -3), 4609); // -3 / 2 truncates to -1
    EXPECT_EQ(NotePeriod(&linear, 48, 127), 4545);
    Song amiga = {};
    // Without the linear flag NotePeriod must agree with the Amiga table, here with the value
    // checked above for the same note and finetune.
    EXPECT_EQ(NotePeriod(&amiga, 48, 64), 1664);
}

TEST(Sequencer, RowLastsSpeedTicksAndPatternDelayAddsRows) {
    XmModuleRecord module = TwoPatternModule();
    Cell(module, 0, 0, 0) = NoteCell(C4, 1, 14, 0xE2); // EE2
    SongPointer song = Start(module);
    ASSERT_NE(song, nullptr);
    int32_t ticks = 0;
    do {
        SongTick(song.get());
        ++ticks;
    } while (song->tick != 0);
    // The delay repeats the row's length rather than adding single ticks: speed 6 with a delay of
    // 2 is 6 x (1 + 2) = 18.
    EXPECT_EQ(ticks, 18);
    ticks = 0;
    do {
        SongTick(song.get());
        ++ticks;
    } while (song->tick != 0);
    // The delay belongs to the row that asked for it, so the next row is back to six ticks.
    EXPECT_EQ(ticks, 6);
}

TEST(Sequencer, Arpeggio037CyclesOverTheRow) {
    XmModuleRecord module = TwoPatternModule();
    Cell(module, 0, 0, 0) = NoteCell(C4, 1, 0, 0x37);
    SongPointer song = Start(module);
    ASSERT_NE(song, nullptr);
    // The offset goes by the tick number modulo 3: none, then the high digit, then the low digit,
    // each in semitones of 64 units. Ticks 3 to 5 repeat ticks 0 to 2.
    EXPECT_EQ(FirstRowTrace(song.get(), 0, [](const ChannelState& c) { return c.pitchOffset; }),
              (std::vector<int32_t>{0, 3 * 64, 7 * 64, 0, 3 * 64, 7 * 64}));

    module.flags = 0; // Amiga table: the offset is a period difference
    song = Start(module);
    ASSERT_NE(song, nullptr);
    // Higher notes have smaller Amiga periods, so both differences are negative. In linear mode a
    // rising arpeggio has positive offsets, so the sign of pitchOffset can only be read together
    // with the song's flags.
    int32_t up3 = AmigaPeriod(48 + 3, 0) - AmigaPeriod(48, 0);
    int32_t up7 = AmigaPeriod(48 + 7, 0) - AmigaPeriod(48, 0);
    EXPECT_EQ(FirstRowTrace(song.get(), 0, [](const ChannelState& c) { return c.pitchOffset; }),
              (std::vector<int32_t>{0, up3, up7, 0, up3, up7}));
}

// A row of tone portamento clears the frequency mark of its first tick, but the auto-vibrato
// step (run for every channel, with or without an auto-vibrato) marks it again, so the voice
// drops the previous row's arpeggio offset at once instead of one tick late.
TEST(Sequencer, TonePortamentoRowDropsTheArpeggioOffsetOnItsFirstTick) {
    struct PortaCase {
        uint8_t effect;
        uint8_t parameter;
    };
    // Effect 3 is the tone portamento and effect 5 continues one while sliding the volume. Both
    // must lead to the same frequency update on the first tick.
    const PortaCase cases[] = {{3, 0x10}, {5, 0x01}};
    for (const PortaCase& portaCase : cases) {
        XmModuleRecord module = TwoPatternModule();
        Cell(module, 0, 0, 0) = NoteCell(C4, 1, 0, 0x37); // ends on tick 5: +7 semitones
        // Without a note in the row there is no new target, so the period has to stay at 4608 and
        // only the leftover offset can alter the pitch.
        Cell(module, 0, 1, 0) = NoteCell(0, 0, portaCase.effect, portaCase.parameter);
        SongPointer song = Start(module);
        ASSERT_NE(song, nullptr);
        RunTicks(song.get(), 6);
        // Tick 5 is 2 modulo 3, so the row ends on the second arpeggio digit. Were the offset 0
        // here, the checks after the next tick would prove nothing.
        ASSERT_EQ(Channel(0).pitchOffset, 7 * 64);
        SongTick(song.get()); // first tick of the portamento row
        EXPECT_EQ(Channel(0).period, 4608) << "effect " << int(portaCase.effect);
        EXPECT_EQ(Channel(0).pitchOffset, 0);
        EXPECT_EQ(Channel(0).voice->stepInteger, 0u) << "effect " << int(portaCase.effect);
        EXPECT_EQ(Channel(0).voice->stepFraction, 814485521u) << "8363 Hz, the note's own pitch";
    }
}

TEST(Sequencer, PatternBreakRows) {
    // The parameter is read as two decimal digits, ten times the high half plus the low half: 0x45
    // is row 45. 0x64 is row 64 and 0xFF is 15 x 10 + 15 = 165, both past a 64-row pattern, so
    // they start at row 0.
    const std::pair<uint8_t, int32_t> cases[] = {{0x45, 45}, {0x64, 0}, {0xFF, 0}, {0x09, 9}};
    for (const auto& [parameter, row] : cases) {
        XmModuleRecord module = TwoPatternModule();
        Cell(module, 0, 0, 0) = NoteCell(0, 0, 13, parameter);
        SongPointer song = Start(module);
        ASSERT_NE(song, nullptr);
        EXPECT_EQ(RowStarts(song.get(), 2), (std::vector<Position>{{0, 0}, {1, row}}))
            << int(parameter);
    }
}

struct JumpCase {
    const char* name;
    std::vector<std::pair<int32_t, PatternCell>> cells; // channel, cell of row 0
    Position next;
};

TEST(Sequencer, PositionJumpsAndBreaksTogether) {
    // Channels are handled from left to right and a jump sets the row back to 0. A break in a
    // later channel than the jump therefore keeps its row (order 3, row 12), while a break in an
    // earlier one loses it (order 2, row 0).
    const JumpCase cases[] = {
        {"JumpPastSongLength", {{0, NoteCell(0, 0, 11, 9)}}, {0, 0}},
        {"JumpToThree", {{0, NoteCell(0, 0, 11, 3)}}, {3, 0}},
        {"JumpThenBreak", {{0, NoteCell(0, 0, 11, 3)}, {4, NoteCell(0, 0, 13, 0x12)}}, {3, 12}},
        {"BreakThenJump", {{0, NoteCell(0, 0, 13, 0x12)}, {1, NoteCell(0, 0, 11, 2)}}, {2, 0}},
    };
    for (const JumpCase& jump : cases) {
        // Eight channels, because one case puts its break in channel 4.
        XmModuleRecord module = TwoPatternModule(8);
        // With four orders a jump to 3 reaches the last one, while a jump to 9 lies past the end
        // and goes to order 0.
        module.orders = {0, 1, 0, 1};
        for (const auto& [channel, cell] : jump.cells) {
            Cell(module, 0, 0, channel) = cell;
        }
        SongPointer song = Start(module);
        ASSERT_NE(song, nullptr);
        // This plays row 0, which holds the jump; the next call shows where it led.
        NextRowStart(song.get());
        EXPECT_EQ(NextRowStart(song.get()), jump.next) << jump.name;
    }
}

TEST(Sequencer, LastOrderGoesToRestartButBreakGoesToZero) {
    // The orders already name pattern 2, which is added just below. It has to be there before
    // Start hands the module to the loader.
    XmModuleRecord module = ShortPatterns(2, 4, {0, 1, 2});
    module.patterns.push_back(MakeEmptyPattern(2, 4));
    module.restartPosition = 1;
    SongPointer song = Start(module);
    ASSERT_NE(song, nullptr);
    // Running off the end after order 2 goes to the restart position, order 1, so order 0 is heard
    // only once.
    EXPECT_EQ(
        RowStarts(song.get(), 8),
        (std::vector<Position>{{0, 0}, {0, 1}, {1, 0}, {1, 1}, {2, 0}, {2, 1}, {1, 0}, {1, 1}}));
    Cell(module, 2, 1, 2) = NoteCell(0, 0, 13, 0x01); // D01 on the last order position
    song = Start(module);
    ASSERT_NE(song, nullptr);
    // Three patterns of two rows make entry 5 the last row of the song, the one with the break,
    // and entry 6 the row it leads to. The restart position is still 1, so landing on order 0
    // shows that a break does not use it.
    std::vector<Position> positions = RowStarts(song.get(), 7);
    EXPECT_EQ(positions[5], Position(2, 1));
    EXPECT_EQ(positions[6], Position(0, 1)); // D at the last position goes to order 0
}

TEST(Sequencer, SpeedAndTempoEffect) {
    XmModuleRecord module = TwoPatternModule();
    Cell(module, 0, 0, 0) = NoteCell(0, 0, 15, 0x00);
    SongPointer song = Start(module);
    ASSERT_NE(song, nullptr);
    // One tick is enough for the effect to act, and it also uses up row 0, so the rows listed next
    // begin at 1.
    RunTicks(song.get(), 1);
    EXPECT_EQ(song->speed, 0);
    EXPECT_EQ(RowStarts(song.get(), 3), (std::vector<Position>{{0, 1}, {0, 2}, {0, 3}}))
        << "F00: every tick starts a row";

    // 0x1F is the highest parameter taken as a speed and 0x20 the lowest taken as a tempo. Each
    // must leave the other value at its start: tempo 125 and speed 6.
    Cell(module, 0, 0, 0) = NoteCell(0, 0, 15, 0x1F);
    song = Start(module);
    RunTicks(song.get(), 1);
    EXPECT_EQ(song->speed, 31);
    EXPECT_EQ(song->bpm, 125);

    Cell(module, 0, 0, 0) = NoteCell(0, 0, 15, 0x20);
    song = Start(module);
    RunTicks(song.get(), 1);
    EXPECT_EQ(song->speed, 6);
    EXPECT_EQ(song->bpm, 32);
    EXPECT_EQ(song->samplesPerTick, 3445);
}

TEST(Sequencer, KeyOffWithoutVolumeEnvelopeCutsTheNote) {
    for (uint8_t effect : {uint8_t(0), uint8_t(20)}) {
        XmModuleRecord module = TwoPatternModule();
        Cell(module, 0, 0, 0) = NoteCell(C4, 1);
        // The same release is asked for in two ways: by a key-off in the note column, and by
        // effect 20 with parameter 0, which acts on the first tick. Both have to end in the same
        // channel state.
        Cell(module, 0, 1, 0) = effect == 0 ? NoteCell(NOTE_KEY_OFF, 0) : NoteCell(0, 0, 20, 0);
        SongPointer song = Start(module);
        ASSERT_NE(song, nullptr);
        RunTicks(song.get(), 6);
        EXPECT_EQ(Channel(0).envVolume, 64);
        RunTicks(song.get(), 1);
        EXPECT_EQ(Channel(0).keyOff, 1);
        // With no envelope to release, the envelope volume itself goes from 64 to 0. The voice
        // hears of it only through the volume flag, so that flag is checked as well.
        EXPECT_EQ(Channel(0).envVolume, 0) << "effect " << int(effect);
        EXPECT_TRUE(Channel(0).updateFlags & UPDATE_VOLUME);
    }
}

TEST(Sequencer, KeyOffWithVolumeEnvelopeReleasesSustainAndFades) {
    XmModuleRecord module = TwoPatternModule();
    XmInstrumentRecord& instrument = module.instruments[0];
    instrument.volumeEnvelope = {{0, 64}, {4, 32}, {40, 0}};
    // Bit 1 switches the envelope on and bit 2 its sustain. The sustain names a point by index, so
    // 1 is the point at tick 4 with value 32.
    instrument.volumeType = 1 | 2;
    instrument.volumeSustain = 1;
    instrument.fadeout = 0x400; // doubled: 2048 per tick
    Cell(module, 0, 0, 0) = NoteCell(C4, 1);
    Cell(module, 0, 2, 0) = NoteCell(NOTE_KEY_OFF, 0);
    SongPointer song = Start(module);
    ASSERT_NE(song, nullptr);
    // Two rows of six ticks take the envelope well past tick 4, so the value 32 here comes from
    // the hold and not from passing by.
    RunTicks(song.get(), 12);
    EXPECT_EQ(Channel(0).envVolume, 32) << "held at the sustain point";
    EXPECT_EQ(Channel(0).fadeoutVolume, 65536);
    // On the key-off tick the fade-out already takes its first step, while the envelope still
    // gives its sustain value. Four more ticks bring the fade to five steps and let the envelope
    // move on towards 0.
    RunTicks(song.get(), 1);
    EXPECT_EQ(Channel(0).keyOff, 1);
    EXPECT_EQ(Channel(0).envVolume, 32);
    EXPECT_EQ(Channel(0).fadeoutVolume, 65536 - 2048);
    RunTicks(song.get(), 4);
    EXPECT_LT(Channel(0).envVolume, 32) << "the envelope goes on past the sustain point";
    EXPECT_EQ(Channel(0).fadeoutVolume, 65536 - 5 * 2048);
}

TEST(Sequencer, SampleOffsetStartsTheNoteThereOrRestartsTheVoice) {
    XmModuleRecord module = TwoPatternModule();
    // The offset counts in pages of 256 samples: 2 x 256 = 512.
    Cell(module, 0, 0, 0) = NoteCell(C4, 1, 9, 0x02); // 512: inside the 1000-sample loop end
    Cell(module, 0, 1, 0) = NoteCell(C4, 1, 9, 0x04); // 1024: past the loop end
    SongPointer song = Start(module);
    ASSERT_NE(song, nullptr);
    RunTicks(song.get(), 1);
    ASSERT_NE(Channel(0).voice, nullptr);
    EXPECT_TRUE(Channel(0).updateFlags & UPDATE_TRIGGER);
    EXPECT_EQ(Channel(0).voice->position, 512u);
    RunTicks(song.get(), 5);
    Voice* voice = Channel(0).voice;
    const InstrumentSample* playing = voice->sample;
    // Ticking the sequencer does not move the voice's position; mixing does. The value is set by
    // hand so that a return to 0 can be seen.
    voice->position = 700; // as if mixed for a while
    RunTicks(song.get(), 1);
    EXPECT_FALSE(Channel(0).updateFlags & UPDATE_TRIGGER) << "no new note";
    EXPECT_TRUE(Channel(0).updateFlags & UPDATE_RESTART);
    // A new note would hand the channel over to another voice. The restart must keep both the
    // voice and its sample and only set the position back.
    EXPECT_EQ(Channel(0).voice, voice);
    EXPECT_EQ(voice->sample, playing);
    EXPECT_EQ(voice->position, 0u) << "the current sound starts over";
}

// A sample offset on a row that starts no note (no note, or a tone portamento) is only
// remembered: the next plain note starts at 0, as the tracker does, unless it asks for the
// offset itself (900 takes the remembered one). The sample is silent in its first half and loud
// in its second, so a note parked at the offset would start loud.
TEST(Sequencer, SampleOffsetOnARowWithoutANewNoteLeavesTheNextNoteAtZero) {
    constexpr uint32_t SAMPLE_LENGTH = 1024;
    constexpr uint8_t OFFSET_PAGES = 0x02; // 512: the loud half
    XmSampleRecord halfSilent;
    for (uint32_t index = 0; index < SAMPLE_LENGTH; ++index) {
        halfSilent.data.push_back(index < SAMPLE_LENGTH / 2 ? 0 : 100);
    }
    struct Case {
        const char* name;
        PatternCell offsetRow; // the last row of the first pattern
        PatternCell nextRow;   // the first row of the second
        uint32_t expectedStart;
    };
    // The first three rows pass an offset without starting a note, so the plain note after them
    // starts at 0. In the last one the parameter 0 recalls the remembered page, and 2 x 256 = 512
    // is the start.
    const Case cases[] = {
        {"no note", NoteCell(0, 0, 9, OFFSET_PAGES), NoteCell(C4, 1), 0},
        {"instrument only", NoteCell(0, 1, 9, OFFSET_PAGES), NoteCell(C4, 1), 0},
        {"volume-column tone portamento", NoteCell(C5, 1, 9, OFFSET_PAGES, 0xF1), NoteCell(C4, 1),
         0},
        {"the next note asks with 900", NoteCell(0, 0, 9, OFFSET_PAGES), NoteCell(C4, 1, 9, 0),
         uint32_t(OFFSET_PAGES) * 256},
    };
    for (const Case& testCase : cases) {
        XmModuleRecord module = ShortPatterns(2, 1, {0, 1});
        module.instruments = {MakeSingleSampleInstrument(halfSilent)};
        Cell(module, 0, 0, 0) = NoteCell(C4, 1); // a sounding note for the portamento to slide
        Cell(module, 0, 1, 0) = testCase.offsetRow;
        Cell(module, 1, 0, 0) = testCase.nextRow;
        SongPointer song = Start(module);
        ASSERT_NE(song, nullptr) << testCase.name;
        // Two rows of six ticks finish the first pattern, and one more tick plays the first row of
        // the second. The trigger flag and the start position are read right after that tick.
        RunTicks(song.get(), 2 * 6 + 1);
        ASSERT_EQ(song->orderPos, 1) << testCase.name;
        const Voice* voice = Channel(0).voice;
        ASSERT_NE(voice, nullptr) << testCase.name;
        ASSERT_NE(voice->sample, nullptr) << testCase.name;
        EXPECT_TRUE(Channel(0).updateFlags & UPDATE_TRIGGER) << testCase.name;
        EXPECT_EQ(voice->position, testCase.expectedStart) << testCase.name;
        // The position is checked through the sound too: sample 0 is silent and sample 512 is not,
        // so the comparison with zero must agree with the expected start.
        EXPECT_EQ(voice->sample->data[voice->position] == 0, testCase.expectedStart == 0)
            << testCase.name << ": a note from 0 starts silent, one at the offset loud";
    }
}

TEST(Sequencer, TremoloOffsetStaysInTheVolumeAfterItEnds) {
    XmModuleRecord module = TwoPatternModule();
    Cell(module, 0, 0, 0) = NoteCell(C4, 1, 7, 0x4F);
    SongPointer song = Start(module);
    ASSERT_NE(song, nullptr);
    RunTicks(song.get(), 6);
    // The offset is kept because the next tick clears it. It must not be 0, or a tremolo that left
    // no trace would pass as well.
    int32_t lastOffset = Channel(0).volumeOffset;
    ASSERT_NE(lastOffset, 0);
    EXPECT_EQ(Channel(0).volume, 48);
    RunTicks(song.get(), 1);
    // While the effect runs the offset stays apart from the volume, which still reads 48 after the
    // first row. The first tick of the next row adds it to the volume and clears it.
    EXPECT_EQ(Channel(0).volume, 48 + lastOffset);
    EXPECT_EQ(Channel(0).volumeOffset, 0);
}

// E5y sets the finetune of the chosen sample for its later notes on every channel (not for the
// note of its own row), until the song starts again; the loaded sample keeps its own.
TEST(Sequencer, SetFinetuneHoldsForTheSampleUntilTheSongStartsAgain) {
    XmModuleRecord module = TwoPatternModule();
    module.instruments[0].samples[0].finetune = -16;
    // The digit 8 sets a finetune of 8 in place of the sample's -16. Later notes of instrument 1
    // get 4608 - 8 / 2 = 4604, against 4608 + 16 / 2 = 4616 with the sample's own.
    Cell(module, 0, 0, 0) = NoteCell(C4, 1, 14, 0x58);
    Cell(module, 0, 1, 1) = NoteCell(C4, 1);
    Cell(module, 0, 1, 2) = NoteCell(C4, 2);
    SongPointer song = Start(module);
    ASSERT_NE(song, nullptr);
    RunTicks(song.get(), 1);
    EXPECT_EQ(Channel(0).notePeriod, 4608 + 16 / 2) << "the row's own note: the sample's";
    EXPECT_EQ(song->instruments[0].samples[0]->finetune, -16) << "the loaded song is unchanged";
    // Seven ticks in all: the second row has just started its notes on channels 1 and 2.
    RunTicks(song.get(), 6);
    EXPECT_EQ(Channel(1).notePeriod, 4608 - 8 / 2) << "a later note on another channel";
    EXPECT_EQ(Channel(2).notePeriod, 4608) << "another instrument's sample";
    // The second start must drop the override, or the first note would now get 4604 instead of
    // 4616. The effect in row 0 then sets it again for the second row.
    StartSong(song.get());
    RunTicks(song.get(), 7);
    EXPECT_EQ(Channel(0).notePeriod, 4608 + 16 / 2) << "started again: the sample's own";
    EXPECT_EQ(Channel(1).notePeriod, 4608 - 8 / 2);
    // The Amiga table's arpeggio takes the same finetune as the notes.
    module.flags = 0;
    // The first arpeggio digit is 0 and the second is 12, so only tick 2 of each group of three
    // shows an offset, one octave up.
    Cell(module, 0, 1, 1) = NoteCell(C4, 1, 0, 0x0C);
    song = Start(module);
    ASSERT_NE(song, nullptr);
    RunTicks(song.get(), 9); // the row's tick 2: the arpeggio's second offset
    EXPECT_EQ(Channel(1).pitchOffset, AmigaPeriod(48 + 12, 8) - AmigaPeriod(48, 8));
}

TEST(Sequencer, VolumeColumnSlides) {
    // The sample starts at volume 48. Command 0x6y slides down and 0x7y up by y on every tick,
    // 0x8y and 0x9y once. 0x75 would give 68 on the fourth tick and stops at 64. Values from 0x10
    // set the volume, so 0x30 is 0x30 - 0x10 = 32.
    const std::pair<uint8_t, std::vector<int32_t>> cases[] = {
        {0x65, {43, 38, 33, 28, 23, 18}}, // every tick, the first included
        {0x85, {43, 43, 43, 43, 43, 43}}, // the first tick only
        {0x75, {53, 58, 63, 64, 64, 64}}, {0x95, {53, 53, 53, 53, 53, 53}},
        {0x30, {32, 32, 32, 32, 32, 32}}, // set volume 0x20
    };
    for (const auto& [command, volumes] : cases) {
        XmModuleRecord module = TwoPatternModule();
        Cell(module, 0, 0, 0) = NoteCell(C4, 1, 0, 0, command);
        SongPointer song = Start(module);
        ASSERT_NE(song, nullptr);
        EXPECT_EQ(FirstRowTrace(song.get(), 0, [](const ChannelState& c) { return c.volume; }),
                  volumes)
            << int(command);
    }
}

TEST(Sequencer, VolumeColumnPanningAndVibrato) {
    XmModuleRecord module = TwoPatternModule();
    Cell(module, 0, 0, 0) = NoteCell(C4, 1, 0, 0, 0xC4); // panning 64
    Cell(module, 0, 0, 1) = NoteCell(C4, 1, 0, 0, 0xD3); // 128 - 3 per tick, first included
    // Right by 2 on each of the six ticks, the first included: 128 + 12 = 140.
    Cell(module, 0, 0, 2) = NoteCell(C4, 1, 0, 0, 0xE2);
    SongPointer song = Start(module);
    ASSERT_NE(song, nullptr);
    RunTicks(song.get(), 6);
    EXPECT_EQ(Channel(0).panning, 64);
    EXPECT_EQ(Channel(1).panning, 128 - 18);
    EXPECT_EQ(Channel(2).panning, 128 + 12);
}

TEST(Sequencer, NoteCutAtTickAndEC0Nothing) {
    XmModuleRecord module = TwoPatternModule();
    Cell(module, 0, 0, 0) = NoteCell(C4, 1, 14, 0xC3);
    // With parameter 0 the cut does not happen on tick 0, as the pattern of the other values would
    // suggest; the note simply plays on.
    Cell(module, 0, 0, 1) = NoteCell(C4, 1, 14, 0xC0);
    SongPointer song = Start(module);
    ASSERT_NE(song, nullptr);
    std::vector<int32_t> cut;
    std::vector<int32_t> kept;
    for (int32_t tick = 0; tick < 6; ++tick) {
        SongTick(song.get());
        cut.push_back(Channel(0).volume);
        kept.push_back(Channel(1).volume);
    }
    EXPECT_EQ(cut, (std::vector<int32_t>{48, 48, 48, 0, 0, 0}));
    EXPECT_EQ(kept, (std::vector<int32_t>(6, 48)));
}

TEST(Sequencer, NoteDelay) {
    XmModuleRecord module = TwoPatternModule();
    Cell(module, 0, 0, 0) = NoteCell(C4, 1, 14, 0xD0);       // ED0: never starts
    // The volume column sets 0x20 - 0x10 = 16. It is applied together with the delayed note, so it
    // replaces the sample's own volume.
    Cell(module, 0, 0, 1) = NoteCell(C4, 1, 14, 0xD3, 0x20); // starts at tick 3, volume 16
    SongPointer song = Start(module);
    ASSERT_NE(song, nullptr);
    for (int32_t tick = 0; tick < 6; ++tick) {
        SongTick(song.get());
        EXPECT_EQ(Channel(0).updateFlags, 0) << "ED0 freezes the voice, tick " << tick;
        EXPECT_EQ(Channel(0).voice->sample, nullptr);
        bool triggered = (Channel(1).updateFlags & UPDATE_TRIGGER) != 0;
        EXPECT_EQ(triggered, tick == 3) << tick;
        // Until its tick comes, the delayed note must leave the voice empty. After that the voice
        // keeps the sample, so the check stops at tick 3.
        if (tick < 3) {
            EXPECT_EQ(Channel(1).voice->sample, nullptr) << tick;
        }
    }
    // The voice points at the song's own sample record rather than at a copy, so the song has to
    // live as long as its voices play.
    EXPECT_EQ(Channel(1).voice->sample, song->instruments[0].samples[0]);
    EXPECT_EQ(Channel(1).volume, 16);
    EXPECT_EQ(Channel(1).period, 4608);
}

std::vector<int32_t> PeriodsOfSecondRow(const XmModuleRecord& module) {
    SongPointer song = Start(module);
    std::vector<int32_t> periods;
    if (song == nullptr) {
        return periods;
    }
    // The first row only starts the note that the second row is to slide.
    RunTicks(song.get(), 6);
    for (int32_t tick = 0; tick < 6; ++tick) {
        SongTick(song.get());
        // With a tone portamento the note in the cell is just a target: the sound goes on and only
        // its period moves.
        EXPECT_FALSE(Channel(0).updateFlags & UPDATE_TRIGGER) << "no restart of the sample";
        periods.push_back(Channel(0).period);
    }
    return periods;
}

TEST(Sequencer, VolumeColumnTonePortamentoSlidesLikeEffect3) {
    XmModuleRecord byEffect = TwoPatternModule();
    Cell(byEffect, 0, 0, 0) = NoteCell(C4, 1);
    Cell(byEffect, 0, 1, 0) = NoteCell(C5, 1, 3, 0x10);
    XmModuleRecord byColumn = TwoPatternModule();
    Cell(byColumn, 0, 0, 0) = NoteCell(C4, 1);
    Cell(byColumn, 0, 1, 0) = NoteCell(C5, 1, 0, 0, 0xF1);
    std::vector<int32_t> effectPeriods = PeriodsOfSecondRow(byEffect);
    // Effect 3 moves by four times its parameter, 0x10 x 4 = 64, on every tick but the first. The
    // low digit of the volume-column command counts sixteenfold, so 0xF1 gives the same 0x10 and
    // the same periods.
    EXPECT_EQ(effectPeriods, (std::vector<int32_t>{4608, 4544, 4480, 4416, 4352, 4288}));
    EXPECT_EQ(PeriodsOfSecondRow(byColumn), effectPeriods);
}

TEST(Sequencer, TonePortamentoStopsAtTheTarget) {
    XmModuleRecord module = TwoPatternModule();
    Cell(module, 0, 0, 0) = NoteCell(C5, 1);
    // The target is one semitone above C-4, 4608 - 64 = 4544. The period grows towards it,
    // opposite to the slide in the test above, so this covers stopping at the target from the
    // other side.
    Cell(module, 0, 1, 0) = NoteCell(C4 + 1, 1, 3, 0xFF); // slides down in big steps
    std::vector<int32_t> periods = PeriodsOfSecondRow(module);
    EXPECT_EQ(periods[0], 3840);
    EXPECT_EQ(periods[1], 4544); // 3840 + 1020 would pass 4544
    EXPECT_EQ(periods[5], 4544);
}

TEST(Sequencer, VibratoWaveform4KeepsThePositionOnANewInstrument) {
    int32_t offsets[2] = {};
    // Both values select the sine; adding 4 only tells the channel to keep its vibrato position
    // when a new instrument arrives.
    const uint8_t waveforms[2] = {0x40, 0x44};
    for (int32_t index = 0; index < 2; ++index) {
        XmModuleRecord module = TwoPatternModule();
        Cell(module, 0, 0, 0) = NoteCell(C4, 1, 14, waveforms[index]);
        Cell(module, 0, 1, 0) = NoteCell(0, 0, 4, 0x48); // speed 4, depth 8: 5 advances
        // Parameter 0 goes on with the remembered speed and depth, while the instrument in the
        // cell is what may reset the position.
        Cell(module, 0, 2, 0) = NoteCell(C4, 1, 4, 0x00);
        SongPointer song = Start(module);
        ASSERT_NE(song, nullptr);
        RunTicks(song.get(), 12);
        EXPECT_EQ(Channel(0).vibratoPos, 20);
        RunTicks(song.get(), 1);
        offsets[index] = Channel(0).pitchOffset;
    }
    EXPECT_EQ(offsets[0], 0) << "E40: the new instrument resets the position";
    // A channel built by hand with position 20 and depth 8 gives the offset to expect, so no sine
    // value has to be written into the test.
    ChannelState sine = {};
    sine.vibratoPos = 20;
    sine.vibratoDepth = 8;
    ApplyVibrato(&sine);
    // If the sine gave 0 at this position, a kept and a reset position could not be told apart.
    EXPECT_NE(sine.pitchOffset, 0);
    EXPECT_EQ(offsets[1], sine.pitchOffset) << "E44: kept, and still the sine";
}

TEST(Sequencer, PortamentoAndFinePortamento) {
    struct PortaCase {
        PatternCell cell;
        int32_t periodAfterRow;
    };
    // Effects 1 and 2 move 4 x 0x10 = 64 on each of the five later ticks. 0xFF would reach 4608 -
    // 5 x 1020 = -492 and is held at 56. The fine slides act once: E1y and E2y by 4 x 3 = 12,
    // effect 33 by a plain 3.
    const PortaCase cases[] = {
        {NoteCell(C4, 1, 1, 0x10), 4608 - 5 * 64},
        {NoteCell(C4, 1, 2, 0x10), 4608 + 5 * 64},
        {NoteCell(C4, 1, 1, 0xFF), 56}, // not below 56
        {NoteCell(C4, 1, 14, 0x13), 4608 - 12},
        {NoteCell(C4, 1, 14, 0x23), 4608 + 12},
        {NoteCell(C4, 1, 33, 0x13), 4608 - 3},
        {NoteCell(C4, 1, 33, 0x23), 4608 + 3},
    };
    for (const PortaCase& porta : cases) {
        XmModuleRecord module = TwoPatternModule();
        Cell(module, 0, 0, 0) = porta.cell;
        SongPointer song = Start(module);
        ASSERT_NE(song, nullptr);
        RunTicks(song.get(), 6);
        EXPECT_EQ(Channel(0).period, porta.periodAfterRow)
            << int(porta.cell.effect) << " " << int(porta.cell.parameter);
    }
}

TEST(Sequencer, EffectMemories) {
    XmModuleRecord module = TwoPatternModule();
    Cell(module, 0, 0, 0) = NoteCell(C4, 1, 10, 0x03); // A03
    Cell(module, 0, 1, 0) = NoteCell(0, 0, 10, 0x00);  // A00: the same slide again
    Cell(module, 0, 2, 0) = NoteCell(0, 0, 14, 0xA2);  // EA2
    Cell(module, 0, 3, 0) = NoteCell(0, 0, 14, 0xA0);  // EA0: memory 2
    SongPointer song = Start(module);
    ASSERT_NE(song, nullptr);
    RunTicks(song.get(), 6);
    // A plain volume slide skips the first tick, so a row of speed 6 takes 5 x 3 = 15. The fine
    // slide acts once per row, which is why the last two rows add only 2 + 2.
    EXPECT_EQ(Channel(0).volume, 48 - 15);
    RunTicks(song.get(), 6);
    EXPECT_EQ(Channel(0).volume, 48 - 30);
    RunTicks(song.get(), 12);
    EXPECT_EQ(Channel(0).volume, 48 - 30 + 4);
}

TEST(Sequencer, MultiRetrigVolumeModes) {
    // Instrument 2 starts at volume 32 and the digit picks the change: 1 takes 1 off, 5 takes 16
    // off, 6 keeps two thirds (21), 7 halves. 9 and 0xD add 1 and 16, 0xE multiplies by one and a
    // half, 0xF doubles. 0 and 8 change nothing.
    const std::pair<uint8_t, int32_t> cases[] = {
        {0x0, 32}, {0x1, 31}, {0x5, 16}, {0x6, 21}, {0x7, 16},
        {0x8, 32}, {0x9, 33}, {0xD, 48}, {0xE, 48}, {0xF, 64},
    };
    for (const auto& [mode, volume] : cases) {
        XmModuleRecord module = TwoPatternModule();
        Cell(module, 0, 0, 0) = NoteCell(C4, 2, 27, uint8_t((mode << 4) | 1));
        SongPointer song = Start(module);
        ASSERT_NE(song, nullptr);
        // The low digit 1 retriggers on every tick after the first, so two ticks give exactly one
        // volume change.
        RunTicks(song.get(), 2);
        EXPECT_EQ(Channel(0).volume, volume) << int(mode);
        EXPECT_TRUE(Channel(0).updateFlags & UPDATE_TRIGGER);
    }
}

TEST(Sequencer, GlobalVolumeAndItsSlide) {
    XmModuleRecord module = TwoPatternModule();
    Cell(module, 0, 0, 0) = NoteCell(0, 0, 16, 0x20);
    Cell(module, 0, 1, 0) = NoteCell(0, 0, 17, 0x02);
    // 0x99 is 153, far above the range, and has to end at 64.
    Cell(module, 0, 2, 0) = NoteCell(0, 0, 16, 0x99);
    SongPointer song = Start(module);
    ASSERT_NE(song, nullptr);
    RunTicks(song.get(), 1);
    EXPECT_EQ(song->globalVolume, 32);
    RunTicks(song.get(), 11);
    // The slide skips its row's first tick, so it takes 2 off five times.
    EXPECT_EQ(song->globalVolume, 32 - 10);
    RunTicks(song.get(), 1);
    EXPECT_EQ(song->globalVolume, 64);
}

TEST(Sequencer, PanningEffects) {
    XmModuleRecord module = TwoPatternModule();
    Cell(module, 0, 0, 0) = NoteCell(C4, 1, 8, 0x40);
    // E8y counts in steps of 16: 3 x 16 = 48.
    Cell(module, 0, 0, 1) = NoteCell(C4, 1, 14, 0x83);
    Cell(module, 0, 0, 2) = NoteCell(C4, 1, 25, 0x50); // right 5 per later tick
    // The low digit slides left on the five later ticks: 5 x 15 = 75.
    Cell(module, 0, 0, 3) = NoteCell(C4, 1, 25, 0x0F); // left 15
    SongPointer song = Start(module);
    ASSERT_NE(song, nullptr);
    RunTicks(song.get(), 6);
    EXPECT_EQ(Channel(0).panning, 0x40);
    EXPECT_EQ(Channel(1).panning, 48);
    EXPECT_EQ(Channel(2).panning, 128 + 25);
    EXPECT_EQ(Channel(3).panning, 128 - 75);
}

TEST(Sequencer, SetEnvelopePosition) {
    XmModuleRecord module = TwoPatternModule();
    // From 64 to 0 in ten ticks is 6.4 per tick. Position 5 therefore gives 32, and the next tick
    // 25.6, which is cut to 25.
    module.instruments[0].volumeEnvelope = {{0, 64}, {10, 0}};
    module.instruments[0].volumeType = 1;
    Cell(module, 0, 0, 0) = NoteCell(C4, 1, 21, 5);
    Cell(module, 0, 0, 1) = NoteCell(C4, 1, 21, 30); // past the last point
    SongPointer song = Start(module);
    ASSERT_NE(song, nullptr);
    RunTicks(song.get(), 1);
    EXPECT_EQ(Channel(0).envVolume, 32);
    EXPECT_EQ(Channel(0).volEnvTick, 5);
    // Point 1 is the end of the segment the position fell into, from tick 0 to tick 10. The point
    // has to fit the position for the next ticks to go on correctly.
    EXPECT_EQ(Channel(0).volEnvPoint, 1);
    EXPECT_EQ(Channel(1).envVolume, 0);
    EXPECT_EQ(Channel(1).volEnvDone, 1);
    RunTicks(song.get(), 1);
    EXPECT_EQ(Channel(0).envVolume, 25); // 32 - 6.4 per tick
}

TEST(Sequencer, PatternLoopRepeatsRows) {
    XmModuleRecord module = TwoPatternModule();
    Cell(module, 0, 1, 0) = NoteCell(0, 0, 14, 0x60);
    // E60 on row 1 marks the loop start, and E62 goes back to it twice. Rows 1 to 3 are heard
    // three times, which with rows 0 and 4 makes 1 + 9 + 1 = 11 row starts.
    Cell(module, 0, 3, 0) = NoteCell(0, 0, 14, 0x62);
    SongPointer song = Start(module);
    ASSERT_NE(song, nullptr);
    std::vector<int32_t> rows;
    for (const Position& position : RowStarts(song.get(), 11)) {
        rows.push_back(position.second);
    }
    EXPECT_EQ(rows, (std::vector<int32_t>{0, 1, 2, 3, 1, 2, 3, 1, 2, 3, 4}));
}

TEST(Sequencer, IgnoredEffectsChangeNothing) {
    const std::pair<uint8_t, uint8_t> ignored[] = {
        {33, 0x31}, {33, 0x05}, {14, 0x31}, {14, 0x03}, {14, 0xF1},  {18, 0x12},
        {19, 0x44}, {22, 0x10}, {34, 0x12}, {35, 0x77}, {200, 0x11},
    };
    XmModuleRecord plain = TwoPatternModule();
    Cell(plain, 0, 0, 0) = NoteCell(C4, 1);
    SongPointer reference = Start(plain);
    ASSERT_NE(reference, nullptr);
    // Raw bytes: the records are compared whole, padding included (the table is zeroed).
    std::vector<std::vector<uint8_t>> expected;
    // Six ticks cover the row with the effect, and the seventh shows whether anything carries over
    // into the next row.
    for (int32_t tick = 0; tick < 7; ++tick) {
        SongTick(reference.get());
        const uint8_t* bytes = reinterpret_cast<const uint8_t*>(&Channel(0));
        expected.emplace_back(bytes, bytes + sizeof(ChannelState));
    }
    uint8_t referenceLastEffect = Channel(0).lastEffect;
    // The numbers are copied now because they are compared after other songs have been played. The
    // channels take no song and are shared by all of them, so their bytes were copied tick by tick
    // too.
    Song referenceEnd = *reference;
    for (const auto& [effect, parameter] : ignored) {
        XmModuleRecord module = TwoPatternModule();
        Cell(module, 0, 0, 0) = NoteCell(C4, 1, effect, parameter);
        SongPointer song = Start(module);
        ASSERT_NE(song, nullptr);
        for (int32_t tick = 0; tick < 7; ++tick) {
            SongTick(song.get());
            ChannelState& state = Channel(0);
            uint8_t lastEffect = state.lastEffect;
            // On tick 6 the following, empty row has been read, and its effect is 0.
            EXPECT_EQ(lastEffect, tick < 6 ? effect : 0);
            state.lastEffect = referenceLastEffect; // the one field that tells them apart
            // The channel's voice pointer is compared along with the rest, so this also needs each
            // start to give channel 0 the same voice.
            ASSERT_EQ(std::memcmp(&state, expected[size_t(tick)].data(), sizeof(ChannelState)), 0)
                << "effect " << int(effect) << " " << int(parameter) << " tick " << tick;
            // The sequencer's own value goes back before the next tick, so the comparison does not
            // influence the run.
            state.lastEffect = lastEffect;
        }
        EXPECT_EQ(song->speed, referenceEnd.speed);
        EXPECT_EQ(song->bpm, referenceEnd.bpm);
        EXPECT_EQ(song->globalVolume, referenceEnd.globalVolume);
        EXPECT_EQ(song->row, referenceEnd.row);
        EXPECT_EQ(song->orderPos, referenceEnd.orderPos);
    }
}

TEST(Sequencer, BreakPastTheTargetPatternsEndStartsItAtRowZero) {
    XmModuleRecord module = TwoPatternModule();
    module.patterns[1] = MakeEmptyPattern(16, 4);
    // Row 32 would fit the usual 64 rows but not the 16 of pattern 1, so the limit that counts is
    // that of the pattern being entered.
    Cell(module, 0, 0, 0) = NoteCell(0, 0, 13, 0x32);
    SongPointer song = Start(module);
    ASSERT_NE(song, nullptr);
    EXPECT_EQ(RowStarts(song.get(), 3), (std::vector<Position>{{0, 0}, {1, 0}, {1, 1}}));
}

TEST(Sequencer, OrderNamingAMissingPatternPlaysEmptyRows) {
    XmModuleRecord module = TwoPatternModule();
    Cell(module, 0, 0, 0) = NoteCell(C4, 1);
    SongPointer song = Start(module);
    ASSERT_NE(song, nullptr);
    // The entry is changed in the loaded song, so the sequencer itself has to cope with it,
    // whatever the loader does with such orders.
    song->orderTable[1] = 200; // no such pattern
    // The missing pattern counts as 64 empty rows. Entries 64 to 127 are therefore order 1, and
    // entry 128 is the song starting over.
    std::vector<Position> positions = RowStarts(song.get(), 64 + 64 + 1);
    EXPECT_EQ(positions[64], Position(1, 0));
    EXPECT_EQ(positions[127], Position(1, 63));
    EXPECT_EQ(positions[128], Position(0, 0));
}

TEST(Sequencer, DamagedCellNotesAreNoNotes) {
    XmModuleRecord module = TwoPatternModule();
    SongPointer song = Start(module);
    ASSERT_NE(song, nullptr);
    for (uint8_t note : {uint8_t(97), uint8_t(150), uint8_t(254)}) {
        // The cell is written into the loaded song, so the value reaches the sequencer as it
        // stands. StartSong then goes back to row 0 so that the first tick reads it.
        song->patterns[0].cells[0] = PatternCell{note, 1, 0, 0, 0};
        StartSong(song.get());
        RunTicks(song.get(), 1);
        EXPECT_EQ(Channel(0).note, 0) << int(note);
        EXPECT_FALSE(Channel(0).updateFlags & UPDATE_TRIGGER) << int(note);
    }
}

TEST(Sequencer, InstrumentBeyondTheSongUsesTheEmptyRecords) {
    XmModuleRecord module = TwoPatternModule();
    Cell(module, 0, 0, 0) = NoteCell(C4, 9);
    SongPointer song = Start(module);
    ASSERT_NE(song, nullptr);
    RunTicks(song.get(), 1);
    // The addresses are compared: an instrument number that is out of range yields the shared
    // empty records and not null, so code that uses the result can read from it.
    EXPECT_EQ(ChosenInstrument(song.get(), &Channel(0)), &emptyInstrument);
    EXPECT_EQ(ChosenSample(song.get(), &Channel(0)), &emptySample);
    EXPECT_EQ(Channel(0).volume, 0);
}

// ---------------------------------------------------------------------------------------------
// The voice update: a channel's state turned into its voice's volume, panning and frequency.
// ---------------------------------------------------------------------------------------------

// A channel at full gains: volume 64, full envelope and fade-out, centre panning, 8363 Hz.
ChannelState FullChannel() {
    ChannelState channel{};
    channel.period = 4608;
    channel.volume = 64;
    channel.envVolume = 64;
    channel.fadeoutVolume = 65536;
    channel.panning = 128;
    channel.envPanning = 32;
    return channel;
}

// Voice updates read only the song's flags and global volume here, so the tests need no loaded
// module.
Song LinearSong() {
    Song song{};
    song.flags = SONG_LINEAR_FREQUENCIES;
    song.globalVolume = 64;
    return song;
}

// The flags a new note raises together; the voice then gets its volume, panning and frequency in
// the same update that triggers it.
constexpr uint8_t NEW_NOTE = UPDATE_TRIGGER | UPDATE_VOLUME | UPDATE_PANNING | UPDATE_FREQUENCY;

class VoiceUpdateTest : public ::testing::Test {
  protected:
    void SetUp() override { Reset(); }

    // Fresh voices, and a full channel on voice 0.
    void Reset() {
        // The voices are cleared before the channel takes voice 0. The song is not reset, so a
        // test that changes its flags or global volume has to set them again for each case.
        ResetVoices();
        channel = FullChannel();
        channel.voice = &VoiceTable()[0];
    }

    // Runs UpdateVoice on the channel with the given flags and sample.
    void Update(uint8_t flags, const InstrumentSample* sample = nullptr) {
        // The flags are replaced, not added to, so nothing left from an earlier update can take
        // part.
        channel.updateFlags = flags;
        UpdateVoice(&channel, sample, &song);
    }

    ChannelState channel{};
    Song song = LinearSong();
};

TEST_F(VoiceUpdateTest, NewNoteMovesTheChannelToTheTwinOfASoundingVoice) {
    int16_t data[64 + 8] = {};
    InstrumentSample tone = {};
    tone.data = data;
    tone.length = 64;
    tone.loopLength = 64;
    tone.loopType = LOOP_FORWARD;
    // A channel owns two voices 32 places apart, and the pairs check both ends of the range and
    // one in between: 0 with 32, 31 with 63.
    for (const auto& [first, second] : {std::pair{0, 32}, std::pair{5, 37}, std::pair{31, 63}}) {
        ResetVoices();
        channel.voice = &VoiceTable()[first];
        // A first note finds the voice silent and stays in it. Only a note that meets a sounding
        // one moves to the twin, which lets the old sound fade while the new one starts.
        Update(NEW_NOTE, &tone);
        ASSERT_EQ(channel.voice, &VoiceTable()[first]) << first;
        Update(NEW_NOTE, &tone);
        ASSERT_EQ(channel.voice, &VoiceTable()[second]) << first;
        EXPECT_EQ(VoiceTable()[first].targetLeft, 0) << "the old note fades out";
        EXPECT_EQ(VoiceTable()[second].volume, 127);
        Update(NEW_NOTE, &tone);
        EXPECT_EQ(channel.voice, &VoiceTable()[first]) << first;
        // A restart starts the sound over in the channel's voice, with no hand-over.
        Update(UPDATE_RESTART, &tone);
        EXPECT_EQ(channel.voice, &VoiceTable()[first]) << first;
    }
}

TEST_F(VoiceUpdateTest, VoiceVolumeFollowsGlobalChannelEnvelopeAndFadeout) {
    struct Case {
        int32_t globalVolume, volume, envVolume, fadeoutVolume, expected;
    };
    // The channel volume counts against 128, so 64 gives 255 x 64 / 128 = 127.5, cut to 127, and
    // 128 gives the full 255. Halving one factor gives 63.75 and so 63, whichever factor it is.
    const Case cases[] = {
        {64, 64, 64, 65536, 127}, // every factor at its maximum: 127, not 128
        {32, 64, 64, 65536, 63},  // 63.75
        {64, 32, 64, 65536, 63},  //
        {64, 64, 32, 65536, 63},  //
        {64, 64, 64, 32768, 63},  //
        {0, 64, 64, 65536, 0},    //
        {64, 64, 64, 0, 0},       // faded out
        {64, 128, 64, 65536, 255},
    };
    for (const Case& c : cases) {
        Reset();
        song.globalVolume = c.globalVolume;
        channel.volume = c.volume;
        channel.envVolume = c.envVolume;
        channel.fadeoutVolume = c.fadeoutVolume;
        Update(UPDATE_VOLUME);
        EXPECT_EQ(VoiceTable()[0].volume, c.expected) << c.globalVolume << " " << c.volume;
    }
}

TEST_F(VoiceUpdateTest, PanningAndEnvelopeSetTheTargets) {
    struct Case {
        int32_t panning, envPanning, voicePanning, targetLeft, targetRight;
    };
    // The envelope moves the panning by (envelope - 32) x q, with q = (128 - distance from the
    // centre) / 32 in whole numbers. For 200 and 0 that is 200 - 32 = 168. The sides then share
    // the volume over 255: right 127 x 168 / 255 = 83, left 127 x 87 / 255 = 43.
    const Case cases[] = {
        {128, 32, 128, 63, 63}, // volume 127 at panning 128: 63 / 63 by integer division
        {255, 32, 255, 0, 127}, // all right: module panning 255 is the right side
        {0, 32, 0, 127, 0},     // all left
        {128, 64, 255, 0, 127}, // 128 + 32 x 4 clamps to 255
        {128, 0, 0, 127, 0},    // 128 - 32 x 4
        {0, 64, 0, 127, 0},     // at a side the envelope has no swing
        {200, 0, 168, 43, 83},  // q = (128 - 72) / 32 = 1
        {-40, 32, 0, 127, 0},   // slid out of range: clamped
        {300, 32, 255, 0, 127},
    };
    for (const Case& c : cases) {
        Reset();
        channel.panning = c.panning;
        channel.envPanning = c.envPanning;
        Update(UPDATE_VOLUME | UPDATE_PANNING);
        const Voice& voice = VoiceTable()[0];
        EXPECT_EQ(voice.volume, 127);
        EXPECT_EQ(voice.panning, c.voicePanning) << c.panning << " " << c.envPanning;
        EXPECT_EQ(voice.targetLeft, c.targetLeft) << c.panning << " " << c.envPanning;
        EXPECT_EQ(voice.targetRight, c.targetRight) << c.panning << " " << c.envPanning;
    }
}

TEST_F(VoiceUpdateTest, PeriodsBecomeSteps) {
    auto stepFractionOf = [](uint64_t hertz) {
        // The step is the frequency over the mixing rate, with the fraction in 32 bits. The
        // remainder drops the whole steps, which are checked separately, and the 64-bit type
        // leaves room for the shift.
        return static_cast<uint32_t>(((hertz % 44100) << 32) / 44100);
    };
    struct Case {
        uint16_t flags;
        int32_t period, pitchOffset;
        uint32_t stepInteger, stepFraction;
    };
    // In linear mode 768 units make an octave, so three octaves up is 8363 x 8 = 66904 Hz: one
    // whole step and a fraction of 22804 / 44100. In Amiga mode the frequency is 14317056 over
    // period plus offset. Results below 100 Hz are raised to 100 in both modes.
    const Case cases[] = {
        {1, 4608, 0, 0, 814485521u},                         // 8363 Hz
        {1, 4608 - 768, 0, 0, stepFractionOf(16726)},        // an octave up
        {1, 4608, 768, 0, stepFractionOf(16726)},            // the offset raises the pitch
        {1, 4608 - 768 * 3, 0, 1, stepFractionOf(66904)},    // 66904 Hz: one whole step and more
        {0, 1712, 0, 0, stepFractionOf(8362)},               // 14317056 / 1712
        {0, 1712, 1712, 0, stepFractionOf(14317056 / 3424)}, // the offset lowers the pitch
        {0, 1000000, 0, 0, stepFractionOf(100)},             // 14 Hz counts as 100
        {1, 20000, 0, 0, stepFractionOf(100)},               // far below 100 Hz
    };
    for (const Case& c : cases) {
        Reset();
        song.flags = c.flags;
        channel.period = c.period;
        channel.pitchOffset = c.pitchOffset;
        Update(UPDATE_FREQUENCY);
        EXPECT_EQ(VoiceTable()[0].stepInteger, c.stepInteger) << c.flags << " " << c.period;
        EXPECT_EQ(VoiceTable()[0].stepFraction, c.stepFraction) << c.flags << " " << c.period;
    }
}

TEST_F(VoiceUpdateTest, ZeroPeriodKeepsTheStepAndAbsurdPeriodsStayDefined) {
    Update(UPDATE_FREQUENCY);
    const uint32_t fraction = VoiceTable()[0].stepFraction;
    // Period and offset add up to 0, which counts as no period at all. The step from the first
    // update stays, and the flag is still cleared.
    channel.period = 100;
    channel.pitchOffset = -100;
    Update(UPDATE_FREQUENCY);
    EXPECT_EQ(VoiceTable()[0].stepFraction, fraction);
    EXPECT_EQ(channel.updateFlags & UPDATE_FREQUENCY, 0);
    // Fine slides can drive a linear period far below zero: the frequency stays finite.
    channel.period = -2000000;
    channel.pitchOffset = 0;
    Update(UPDATE_FREQUENCY);
    // The frequency is held at the largest 32-bit signed value, so the whole step is 2147483647 /
    // 44100 = 48695.
    EXPECT_EQ(VoiceTable()[0].stepInteger, 2147483647u / 44100u);
}

TEST_F(VoiceUpdateTest, NothingWithoutAChannelVoiceOrSong) {
    Update(NEW_NOTE);
    // A copy, because the voice itself is what the calls below must leave alone.
    const Voice before = VoiceTable()[0];
    // Half volume with the volume flag set: if one of the calls did reach the voice, its volume
    // would differ from the copy.
    channel.volume = 32;
    channel.updateFlags = UPDATE_VOLUME;
    UpdateVoice(&channel, nullptr, nullptr);
    UpdateVoice(nullptr, nullptr, &song);
    channel.voice = nullptr;
    UpdateVoice(&channel, nullptr, &song);
    EXPECT_EQ(VoiceTable()[0].volume, before.volume);
    EXPECT_EQ(VoiceTable()[0].targetLeft, before.targetLeft);
}

// Every real module that loads plays its first three minutes of ticks without a fault, staying
// inside its order table and patterns.
TEST(Sequencer, TestDataModulesTickThreeMinutes) {
    std::vector<std::string> paths = TestModules();
    if (paths.empty()) {
        GTEST_SKIP() << "no modules under " << MIRN_TESTDATA_DIR << "/xm";
    }
    // The loader reads its files through these callbacks, so they must be in place before the
    // first LoadSong.
    InstallSongFileCallbacks();
    int32_t played = 0;
    for (const std::string& path : paths) {
        SongPointer song(LoadSong(path.c_str(), nullptr));
        if (song == nullptr) {
            continue; // the loader's tests say which files are refused and why
        }
        ++played;
        StartSong(song.get());
        int64_t frames = 0;
        int64_t ticks = 0;
        // Even at tempo 255, with 432 frames per tick, three minutes take only 18375 ticks. The
        // tick limit is reached only if the frames stop adding up, and the check after the loop
        // then fails.
        while (frames < int64_t(180) * MIX_RATE && ticks < 200000) {
            SongTick(song.get());
            frames += song->samplesPerTick;
            ++ticks;
            // The order position is checked first because the lines below use it as an index to
            // find the pattern.
            ASSERT_GE(song->orderPos, 0) << path;
            ASSERT_LT(song->orderPos, song->songLength) << path;
            const Pattern& pattern = song->patterns[song->orderTable[song->orderPos]];
            ASSERT_LT(song->row, pattern.rows) << path;
            ASSERT_GE(song->globalVolume, 0) << path;
            ASSERT_LE(song->globalVolume, 64) << path;
        }
        EXPECT_GE(frames, int64_t(180) * MIX_RATE) << path;
    }
    // Refused files are skipped quietly, so without this check a loader that refused everything
    // would let the test pass.
    EXPECT_GT(played, 0);
}

} // namespace
