// The exact-tracker rules (PlayerSettings::trackerRules, xmrender --tracker): small modules built
// here for the rules that matter most (note delay, key off), each checked against the player's
// own rules too, which must stay as they are; and the behaviour modules of the shared test data
// the mode plays as the tracker recorded them, scored left (our render of the tested channel)
// against right (the recording inside the module).
#include "MusicFixtures.h"
#include "tools/xmscore/StereoMatch.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <iterator>
#include <string>

namespace {

using namespace fixtures;

constexpr uint8_t EFFECT_EXTENDED = 14;
constexpr uint8_t EFFECT_KEY_OFF = 20;
constexpr uint8_t EFFECT_TREMOR = 29;

// One channel, one pattern; instrument 1 is a looped sample of volume 48 whose volume envelope
// (when envelope is set) rises from 0 to 64 over 10 ticks.
XmModuleRecord OneChannelModule(bool envelope) {
    XmModuleRecord module;
    module.channelCount = 1;
    module.orders = {0};
    module.patterns.push_back(MakeEmptyPattern(16, 1));
    module.instruments.push_back(MakeSingleSampleInstrument(LoopedSample(1000, 48, 128)));
    if (envelope) {
        module.instruments[0].volumeEnvelope = {{0, 0}, {10, 64}};
        module.instruments[0].volumeType = 1;
    }
    return module;
}

SongPointer StartModule(const XmModuleRecord& module, bool trackerRules) {
    SongPointer song = LoadModule(module);
    if (song != nullptr) {
        song->settings.trackerRules = trackerRules;
        StartSong(song.get());
    }
    return song;
}

void CheckDelayedNoteStartsWithItsEnvelopeOnItsTick() {
    XmModuleRecord module = OneChannelModule(true);
    Cell(module, 0, 0, 0) = NoteCell(49, 1, EFFECT_EXTENDED, 0xD2);
    for (const bool tracker : {false, true}) {
        SongPointer song = StartModule(module, tracker);
        ASSERT_NE(song, nullptr);
        RunTicks(song.get(), 3); // ticks 0, 1 and 2: the note starts on tick 2
        EXPECT_NE(Channel(0).voice->sample, nullptr) << "tracker " << tracker;
        // The tracker steps the new envelope on the note's own tick (its first point, 0); the
        // player's own order resets it after that tick's step and shows 64 for one tick.
        EXPECT_EQ(Channel(0).envVolume, tracker ? 0 : 64) << "tracker " << tracker;
        RunTicks(song.get(), 1);
        EXPECT_EQ(Channel(0).envVolume, tracker ? 6 : 0) << "tracker " << tracker;
    }
}

void CheckNoteDelayCases() {
    struct Case {
        const char* name;
        PatternCell row1;
        bool trackerVoiceStarted; // the channel's voice plays a sample after row 1, tick 3
        int32_t trackerVolume;    // the channel's volume then
        bool ownVoiceStarted;
        int32_t ownVolume;
    };
    // Row 0 is empty; row 1 holds the case's cell.
    const Case cases[] = {
        // ED0 is a plain note for the tracker; the player's own rules never start it.
        {"ED0 plays", NoteCell(49, 1, EFFECT_EXTENDED, 0xD0, 0x20), true, 16, false, 0},
        // The volume column of a delayed note lands on the note's tick.
        {"volume on tick", NoteCell(49, 1, EFFECT_EXTENDED, 0xD3, 0x20), true, 16, true, 16},
        // A delay on tick 5 has not started its note by tick 3.
        {"not yet", NoteCell(49, 1, EFFECT_EXTENDED, 0xD5, 0x20), false, 0, false, 0},
    };
    for (const Case& test : cases) {
        XmModuleRecord module = OneChannelModule(false);
        Cell(module, 0, 1, 0) = test.row1;
        for (const bool tracker : {false, true}) {
            SongPointer song = StartModule(module, tracker);
            ASSERT_NE(song, nullptr);
            RunTicks(song.get(), 6 + 4); // row 0, then ticks 0..3 of row 1
            const bool started = Channel(0).voice->sample != nullptr;
            EXPECT_EQ(started, tracker ? test.trackerVoiceStarted : test.ownVoiceStarted)
                << test.name << ", tracker " << tracker;
            EXPECT_EQ(Channel(0).volume, tracker ? test.trackerVolume : test.ownVolume)
                << test.name << ", tracker " << tracker;
        }
    }
}

void CheckKeyOffWithoutEnvelopeZeroesTheVolumeSoALaterVolumeBringsItBack() {
    XmModuleRecord module = OneChannelModule(false);
    Cell(module, 0, 0, 0) = NoteCell(49, 1);
    Cell(module, 0, 1, 0) = NoteCell(NOTE_KEY_OFF, 0);
    Cell(module, 0, 2, 0) = NoteCell(0, 0, 0, 0, 0x50); // volume 64
    for (const bool tracker : {false, true}) {
        SongPointer song = StartModule(module, tracker);
        ASSERT_NE(song, nullptr);
        RunTicks(song.get(), 6 + 1);
        EXPECT_EQ(Channel(0).voice->volume, 0) << "key off silences; tracker " << tracker;
        RunTicks(song.get(), 6);
        // The tracker's key off set the channel's volume to 0, which row 2 sets again; the
        // player's own rules cut the envelope, which only a new instrument restores.
        EXPECT_EQ(Channel(0).voice->volume > 0, tracker) << "tracker " << tracker;
    }
}

void CheckKeyOffCommandCases() {
    struct Case {
        const char* name;
        PatternCell row1;
        bool trackerSounds; // the voice is heard after row 1, tick 2
        bool ownSounds;
    };
    // Row 0 starts a note of an instrument without volume envelope.
    const Case cases[] = {
        // K00 ignores the note beside it and releases the sounding one: silent.
        {"K00 with a note", NoteCell(61, 1, EFFECT_KEY_OFF, 0x00), false, false},
        // K04 releases on tick 4: still heard on tick 2; the player's own rules cut at once.
        {"K04", NoteCell(0, 0, EFFECT_KEY_OFF, 0x04), true, false},
        // A key off with an instrument gives back the sample's volume: the note fades, heard.
        {"key off with instrument", NoteCell(NOTE_KEY_OFF, 1), true, false},
    };
    for (const Case& test : cases) {
        XmModuleRecord module = OneChannelModule(false);
        module.instruments[0].fadeout = 64;
        Cell(module, 0, 0, 0) = NoteCell(49, 1);
        Cell(module, 0, 1, 0) = test.row1;
        for (const bool tracker : {false, true}) {
            SongPointer song = StartModule(module, tracker);
            ASSERT_NE(song, nullptr);
            RunTicks(song.get(), 6 + 3);
            EXPECT_EQ(Channel(0).voice->volume > 0, tracker ? test.trackerSounds : test.ownSounds)
                << test.name << ", tracker " << tracker;
        }
    }
}

void CheckTremorCountsAcrossRowsFromTheSecondTick() {
    // T11 from row 0: on for 2 ticks, off for 2, counted on the later ticks only, across rows.
    XmModuleRecord module = OneChannelModule(false);
    Cell(module, 0, 0, 0) = NoteCell(49, 1, EFFECT_TREMOR, 0x11);
    Cell(module, 0, 1, 0) = NoteCell(0, 0, EFFECT_TREMOR, 0x00);
    SongPointer song = StartModule(module, true);
    ASSERT_NE(song, nullptr);
    std::string heard;
    for (int32_t tick = 0; tick < 12; ++tick) {
        SongTick(song.get());
        heard += Channel(0).voice->volume > 0 ? 'x' : '.';
    }
    // Tick 0 sounds; ticks 1-2 on, 3-4 off, 5 on; row 1's tick 0 is not counted and keeps the
    // on phase; then 7 on, 8-9 off, 10-11 on.
    EXPECT_EQ(heard, "xxx..xxx..xx");
}

// Two processes for the rules built in code (each test case is a process of its own under the
// test runner, and a costly one under wine).
TEST(TrackerModeTest, NoteDelayRules) {
    CheckDelayedNoteStartsWithItsEnvelopeOnItsTick();
    CheckNoteDelayCases();
}

TEST(TrackerModeTest, KeyOffAndTremorRules) {
    CheckKeyOffWithoutEnvelopeZeroesTheVolumeSoALaterVolumeBringsItBack();
    CheckKeyOffCommandCases();
    CheckTremorCountsAcrossRowsFromTheSecondTick();
}

// The behaviour modules the exact-tracker rules play as the tracker's recording inside them.
TEST(TrackerModeTest, BehaviourModulesAgreeWithTheirRecordings) {
    const std::filesystem::path folder =
        std::filesystem::path(MIRN_TESTDATA_DIR) / "xm" / "openmpt";
    std::error_code error;
    if (!std::filesystem::is_directory(folder, error)) {
        GTEST_SKIP() << "no behaviour modules under " << folder.string();
    }
    const char* const agreeing[] = {
        "3xx-no-old-samp-noft",
        "3xx-no-old-samp",
        "ArpSlide",
        "ArpSlide_old",
        "Arpeggio",
        "AutoVibratoSweepKeyOff",
        "BidiPrecision",
        "E90",
        "FineVol-LinkMem",
        "Finetune-Precision",
        "Glissando",
        "KeyOff2",
        "NoteLimit2",
        "NoteOff",
        "NoteOffFadeNoEnv",
        "NoteOffInstrChange",
        "NoteOffVolume",
        "Off-Porta",
        "OffDelay",
        "OffsetRange",
        "PanOff",
        "PatLoop-Break",
        "PatLoop-Jumps",
        "PatLoop-Overflow",
        "PatLoop-Various",
        "PatLoop-Weird",
        "PatternDelay-NoteDelay",
        "PatternDelaysRetrig",
        "Porta-LinkMem",
        "Porta-LinkMem_old",
        "PortaDelay",
        "PortaJustStoppedNote",
        "PortaResetDirection",
        "RetrigFade",
        "SamplePortaInInstrument",
        "SetEnvPos",
        "TonePortamentoMemory",
        "Tremor",
        "TremorInstr",
        "TremorRecover",
        "VibratoCombinations",
        "VibratoDouble",
        "VibratoWaveforms",
        "delay2",
        "delaycut",
        "finetune",
        "key_off",
        "keyoff+instr",
        "pathead",
        "porta-delay",
        "porta-offset",
    };
    // A sanitizer build mixes several times slower: it checks every fourth module (the rules
    // are the same code in every build; the full table runs in the optimised ones).
#ifdef MIRN_SANITIZED_BUILD
    constexpr size_t STRIDE = 4;
#else
    constexpr size_t STRIDE = 1;
#endif
    for (size_t index = 0; index < std::size(agreeing); index += STRIDE) {
        const char* name = agreeing[index];
        std::string reason;
        const std::vector<int16_t> frames = RenderFirstPlay(
            (folder / (std::string(name) + ".xm")).string(), PlayerSettings{true}, 60.0, &reason);
        ASSERT_FALSE(frames.empty()) << name << ": " << reason;
        const StereoMatch match = MatchStereoSides(frames.data(), int64_t(frames.size() / 2));
        EXPECT_TRUE(SidesAgree(match)) << name << ": " << match.agreeingWindows << " of "
                                       << match.audibleWindows << " audible windows agree";
    }
}

} // namespace
