// The XM loader: the format's corners, the refusal of damaged structure, the leniency for
// short sample data, and the real modules of the test data.
#include "MusicFixtures.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <random>

using namespace fixtures;

namespace {

// Offsets of the file header fields (from the start of the file).
constexpr size_t SONG_LENGTH_AT = 64;
constexpr size_t RESTART_AT = 66;
constexpr size_t CHANNELS_AT = 68;
constexpr size_t BPM_AT = 78;
// Offsets inside an instrument header.
constexpr size_t VOLUME_POINT_COUNT_AT = 225;
constexpr size_t VOLUME_SUSTAIN_AT = 227;
constexpr size_t VOLUME_LOOP_END_AT = 229;
constexpr size_t VOLUME_TYPE_AT = 233;

void Put16(std::vector<uint8_t>& bytes, size_t at, uint16_t value) {
    bytes[at] = uint8_t(value);
    bytes[at + 1] = uint8_t(value >> 8);
}

XmSampleRecord RawSample(std::vector<uint8_t> raw, bool sixteenBit = false) {
    XmSampleRecord sample;
    sample.rawData = std::move(raw);
    sample.sixteenBit = sixteenBit;
    return sample;
}

XmInstrumentRecord EnvelopeInstrument() {
    XmInstrumentRecord instrument = MakeSingleSampleInstrument(LoopedSample(100));
    instrument.volumeEnvelope = {{0, 64}, {10, 32}, {20, 0}};
    instrument.volumeType = 1 | 2 | 4;
    instrument.volumeSustain = 1;
    instrument.volumeLoopStart = 0;
    instrument.volumeLoopEnd = 2;
    return instrument;
}

struct LoaderCase {
    const char* name;
    // Builds the module and may damage its bytes.
    std::function<std::vector<uint8_t>()> build;
    // Checks the loaded song; null means the loader must refuse the file.
    std::function<void(const std::vector<uint8_t>& bytes, const Song& song)> check;
};

std::vector<uint8_t> Bytes(const XmModuleRecord& module, XmFileLayout* layout = nullptr) {
    return WriteXmModule(module, layout);
}

std::vector<LoaderCase> LoaderCases() {
    std::vector<LoaderCase> cases;

    cases.push_back({"IdentificationTextOneByteOff",
                     [] {
                         std::vector<uint8_t> bytes = Bytes(TwoPatternModule());
                         bytes[10] = 'm'; // "Extended module: "
                         return bytes;
                     },
                     nullptr});

    cases.push_back({"OrderNamingPattern40Of30",
                     [] {
                         XmModuleRecord module = TwoPatternModule();
                         module.patterns.clear();
                         for (int32_t index = 0; index < 30; ++index) {
                             module.patterns.push_back(MakeEmptyPattern(16, 4));
                         }
                         module.orders = {0, 40, 1};
                         return Bytes(module);
                     },
                     [](const std::vector<uint8_t>&, const Song& song) {
                         EXPECT_EQ(song.patternsUsed, 41);
                         EXPECT_EQ(song.patternCount, 41);
                         EXPECT_EQ(song.patterns[29].rows, 16);
                         for (int32_t index = 30; index <= 40; ++index) {
                             ASSERT_EQ(song.patterns[index].rows, 64) << index;
                             for (int32_t cell = 0; cell < 64 * 4; ++cell) {
                                 const PatternCell& c = song.patterns[index].cells[cell];
                                 ASSERT_EQ(
                                     c.note | c.instrument | c.volume | c.effect | c.parameter, 0);
                             }
                         }
                     }});

    cases.push_back({"PackedSizeZeroGivesEmptyRows",
                     [] {
                         XmModuleRecord module = TwoPatternModule();
                         module.patterns[1] = MakeEmptyPattern(32, 4);
                         PatternCellAt(module.patterns[1], 4, 3, 2) = NoteCell(49, 1, 12, 40);
                         module.patterns[1].storeAsEmpty = true;
                         return Bytes(module);
                     },
                     [](const std::vector<uint8_t>&, const Song& song) {
                         ASSERT_EQ(song.patterns[1].rows, 32);
                         EXPECT_EQ(song.patterns[1].cells[3 * 4 + 2].note, 0);
                         EXPECT_EQ(song.patterns[1].cells[3 * 4 + 2].effect, 0);
                     }});

    cases.push_back({"FlagByte80AloneAnd83WithTwoBytes",
                     [] {
                         XmModuleRecord module = TwoPatternModule();
                         Cell(module, 0, 0, 1) = NoteCell(49, 2);
                         XmFileLayout layout;
                         std::vector<uint8_t> bytes = Bytes(module, &layout);
                         // The stored form is what this case is about.
                         size_t data = layout.patternOffsets[0] + 9;
                         EXPECT_EQ(bytes[data], 0x80);
                         EXPECT_EQ(bytes[data + 1], 0x83);
                         EXPECT_EQ(bytes[data + 2], 49);
                         EXPECT_EQ(bytes[data + 3], 2);
                         EXPECT_EQ(bytes[data + 4], 0x80);
                         return bytes;
                     },
                     [](const std::vector<uint8_t>&, const Song& song) {
                         const PatternCell* row = song.patterns[0].cells;
                         EXPECT_EQ(row[0].note, 0);
                         EXPECT_EQ(row[0].instrument, 0);
                         EXPECT_EQ(row[1].note, 49);
                         EXPECT_EQ(row[1].instrument, 2);
                         EXPECT_EQ(row[1].volume, 0);
                         EXPECT_EQ(row[1].effect, 0);
                         EXPECT_EQ(row[1].parameter, 0);
                         EXPECT_EQ(row[2].note, 0);
                     }});

    cases.push_back({"PlainCellOfFiveBytes",
                     [] {
                         XmModuleRecord module = TwoPatternModule();
                         Cell(module, 0, 1, 3) = NoteCell(60, 1, 10, 0x21, 0x30);
                         return Bytes(module);
                     },
                     [](const std::vector<uint8_t>&, const Song& song) {
                         const PatternCell& cell = song.patterns[0].cells[1 * 4 + 3];
                         EXPECT_EQ(cell.note, 60);
                         EXPECT_EQ(cell.instrument, 1);
                         EXPECT_EQ(cell.volume, 0x30);
                         EXPECT_EQ(cell.effect, 10);
                         EXPECT_EQ(cell.parameter, 0x21);
                     }});

    cases.push_back({"Note97IsKeyOffInstrument200IsNone",
                     [] {
                         XmModuleRecord module = TwoPatternModule();
                         Cell(module, 0, 0, 0) = NoteCell(97, 1);
                         Cell(module, 0, 1, 0) = NoteCell(40, 200);
                         module.patterns[0].storeUnpacked = true;
                         return Bytes(module);
                     },
                     [](const std::vector<uint8_t>&, const Song& song) {
                         EXPECT_EQ(song.patterns[0].cells[0].note, NOTE_KEY_OFF);
                         EXPECT_EQ(song.patterns[0].cells[0].instrument, 1);
                         EXPECT_EQ(song.patterns[0].cells[4].note, 40);
                         EXPECT_EQ(song.patterns[0].cells[4].instrument, 0);
                     }});

    cases.push_back({"TypeByte3LoopsPingPong",
                     [] {
                         XmModuleRecord module = TwoPatternModule();
                         module.instruments[0].samples[0].loopBits = 3;
                         return Bytes(module);
                     },
                     [](const std::vector<uint8_t>&, const Song& song) {
                         const InstrumentSample* sample = song.instruments[0].samples[0];
                         EXPECT_EQ(sample->loopType, LOOP_PINGPONG);
                         EXPECT_EQ(sample->loopStart, 500u);
                         EXPECT_EQ(sample->loopLength, 500u);
                         // Guard: the entry at the loop end repeats the last loop sample.
                         EXPECT_EQ(sample->data[1000], sample->data[999]);
                     }});

    cases.push_back(
        {"NineByteSixteenBitSample",
         [] {
             XmModuleRecord module = TwoPatternModule();
             // Last in the file: the byte left unread shifts everything after it.
             module.instruments.resize(1);
             XmInstrumentRecord& instrument = module.instruments[0];
             instrument.samples = {
                 RawSample({0x00, 0x01, 0x00, 0x01, 0x00, 0x01, 0x00, 0x01, 0x20}, true),
                 RawSample({0x10, 0x05})};
             return Bytes(module);
         },
         [](const std::vector<uint8_t>&, const Song& song) {
             const InstrumentSample* wide = song.instruments[0].samples[0];
             const InstrumentSample* narrow = song.instruments[0].samples[1];
             ASSERT_EQ(wide->length, 4u);
             EXPECT_EQ(wide->data[0], 0x100);
             EXPECT_EQ(wide->data[3], 0x400);
             EXPECT_EQ(wide->data[4], 0); // past the data: zero
             // The ninth byte starts the next sample's data.
             ASSERT_EQ(narrow->length, 2u);
             EXPECT_EQ(narrow->data[0], 0x2000);
             EXPECT_EQ(narrow->data[1], 0x3000);
         }});

    cases.push_back({"LoopLengthZeroPlaysUnlooped",
                     [] {
                         XmModuleRecord module = TwoPatternModule();
                         module.instruments[0].samples[0].loopStart = 300;
                         module.instruments[0].samples[0].loopLength = 0;
                         return Bytes(module);
                     },
                     [](const std::vector<uint8_t>&, const Song& song) {
                         const InstrumentSample* sample = song.instruments[0].samples[0];
                         EXPECT_EQ(sample->loopType, LOOP_NONE);
                         EXPECT_EQ(sample->loopStart, 0u);
                         EXPECT_EQ(sample->loopLength, 1000u);
                         EXPECT_EQ(sample->data[1000], 0); // no guard for unlooped samples
                     }});

    cases.push_back({"EmptyInstrumentSkippedByHeaderSize263",
                     [] {
                         XmModuleRecord module = TwoPatternModule();
                         XmInstrumentRecord empty;
                         empty.headerSize = 263;
                         module.instruments.insert(module.instruments.begin(), empty);
                         XmFileLayout layout;
                         std::vector<uint8_t> bytes = Bytes(module, &layout);
                         EXPECT_EQ(layout.instrumentOffsets[1], layout.instrumentOffsets[0] + 263);
                         return bytes;
                     },
                     [](const std::vector<uint8_t>&, const Song& song) {
                         ASSERT_EQ(song.instrumentCount, 3);
                         EXPECT_EQ(song.instruments[0].sampleCount, 0);
                         EXPECT_EQ(song.instruments[0].samples[0], &emptySample);
                         ASSERT_EQ(song.instruments[1].sampleCount, 1);
                         EXPECT_EQ(song.instruments[1].samples[0]->length, 1000u);
                         EXPECT_EQ(song.instruments[1].samples[0]->volume, 48);
                         EXPECT_EQ(song.instruments[2].samples[0]->length, 2000u);
                         EXPECT_EQ(song.instruments[1].samples[1], &emptySample);
                     }});

    cases.push_back(
        {"EightBitDeltas",
         [] {
             XmModuleRecord module = TwoPatternModule();
             module.instruments[0].samples = {RawSample({0x10, 0xF0}), RawSample({0x7F, 0x01})};
             return Bytes(module);
         },
         [](const std::vector<uint8_t>&, const Song& song) {
             const int16_t* first = song.instruments[0].samples[0]->data;
             const int16_t* second = song.instruments[0].samples[1]->data;
             EXPECT_EQ(first[0], 0x1000);
             EXPECT_EQ(first[1], 0x0000);
             EXPECT_EQ(second[0], 32512);
             EXPECT_EQ(second[1], -32768);
         }});

    cases.push_back({"SixteenBitValuesRoundTrip",
                     [] {
                         XmModuleRecord module = TwoPatternModule();
                         XmSampleRecord& sample = module.instruments[0].samples[0];
                         sample.sixteenBit = true;
                         sample.data = {0, 32767, -32768, 1234, -1, 0, 77};
                         sample.loopBits = 1;
                         sample.loopStart = 2;
                         sample.loopLength = 4;
                         return Bytes(module);
                     },
                     [](const std::vector<uint8_t>&, const Song& song) {
                         const InstrumentSample* sample = song.instruments[0].samples[0];
                         ASSERT_EQ(sample->length, 7u);
                         std::vector<int16_t> expected = {0, 32767, -32768, 1234, -1, 0, 77};
                         for (size_t k = 0; k < 7; ++k) {
                             // The guard entry at loop end 6 copies the loop start.
                             int16_t want = k == 6 ? int16_t(-32768) : expected[k];
                             EXPECT_EQ(sample->data[k], want) << k;
                         }
                         EXPECT_EQ(sample->loopStart, 2u);
                         EXPECT_EQ(sample->loopLength, 4u);
                     }});

    cases.push_back({"InstrumentFieldsFadeoutDoubledTypeForcedOff",
                     [] {
                         XmModuleRecord module = TwoPatternModule();
                         XmInstrumentRecord& instrument = module.instruments[0];
                         instrument.fadeout = 0x300;
                         instrument.volumeEnvelope = {{0, 64}};
                         instrument.volumeType = 1;
                         instrument.panningEnvelope = {{0, 32}, {5, 64}};
                         instrument.panningType = 1;
                         instrument.vibratoType = 2;
                         instrument.vibratoSweep = 3;
                         instrument.vibratoDepth = 4;
                         instrument.vibratoRate = 5;
                         instrument.keymap[10] = 7;
                         instrument.samples[0].finetune = -16;
                         instrument.samples[0].relativeNote = -12;
                         instrument.samples[0].panning = 200;
                         return Bytes(module);
                     },
                     [](const std::vector<uint8_t>&, const Song& song) {
                         const Instrument& instrument = song.instruments[0];
                         EXPECT_EQ(instrument.fadeout, 0x600);
                         EXPECT_EQ(instrument.volumePointCount, 1);
                         EXPECT_EQ(instrument.volumeType, 0);
                         EXPECT_EQ(instrument.panningType, 1);
                         EXPECT_EQ(instrument.panningEnvelope[1].x, 5);
                         EXPECT_EQ(instrument.panningEnvelope[1].y, 64);
                         EXPECT_EQ(instrument.vibratoType, 2);
                         EXPECT_EQ(instrument.vibratoSweep, 3);
                         EXPECT_EQ(instrument.vibratoDepth, 4);
                         EXPECT_EQ(instrument.vibratoRate, 5);
                         EXPECT_EQ(instrument.keymap[10], 7);
                         EXPECT_EQ(instrument.samples[0]->finetune, -16);
                         EXPECT_EQ(instrument.samples[0]->relativeNote, -12);
                         EXPECT_EQ(instrument.samples[0]->panning, 200);
                         EXPECT_EQ(song.initialGlobalVolume, 64);
                         EXPECT_EQ(song.tickRoutine, &SongTick);
                     }});

    cases.push_back({"OutOfRangeInstrumentValuesAreHeldInRange",
                     [] {
                         XmModuleRecord module = TwoPatternModule();
                         module.instruments[0].fadeout = 0x9000; // doubled it would wrap
                         module.instruments[0].volumeEnvelope = {{0, 64}, {10, 300}};
                         module.instruments[0].volumeType = 1;
                         return Bytes(module);
                     },
                     [](const std::vector<uint8_t>&, const Song& song) {
                         EXPECT_EQ(song.instruments[0].fadeout, 0xFFFF);
                         EXPECT_EQ(song.instruments[0].volumeEnvelope[1].y, 64);
                     }});

    cases.push_back({"HeaderFields",
                     [] {
                         XmModuleRecord module = TwoPatternModule(6);
                         module.orders = {1, 0, 1};
                         module.restartPosition = 2;
                         module.flags = 0;
                         module.defaultSpeed = 3;
                         module.defaultBpm = 140;
                         return Bytes(module);
                     },
                     [](const std::vector<uint8_t>&, const Song& song) {
                         EXPECT_EQ(song.songLength, 3);
                         EXPECT_EQ(song.restartPosition, 2);
                         EXPECT_EQ(song.channelCount, 6);
                         EXPECT_EQ(song.flags, 0);
                         EXPECT_EQ(song.defaultSpeed, 3);
                         EXPECT_EQ(song.defaultBpm, 140);
                         EXPECT_EQ(song.orderTable[0], 1);
                         EXPECT_EQ(song.patternsUsed, 2);
                         EXPECT_EQ(song.instrumentCount, 2);
                     }});

    cases.push_back({"SampleLoopPastEndIsCut",
                     [] {
                         XmModuleRecord module = TwoPatternModule();
                         XmSampleRecord& sample = module.instruments[0].samples[0];
                         sample.data.resize(100);
                         sample.loopStart = 10;
                         sample.loopLength = 1000;
                         module.instruments[1].samples[0].loopStart = 5000; // past the end
                         module.instruments[1].samples[0].loopLength = 10;
                         return Bytes(module);
                     },
                     [](const std::vector<uint8_t>&, const Song& song) {
                         const InstrumentSample* cut = song.instruments[0].samples[0];
                         EXPECT_EQ(cut->loopType, LOOP_FORWARD);
                         EXPECT_EQ(cut->loopStart, 10u);
                         EXPECT_EQ(cut->loopLength, 90u);
                         EXPECT_EQ(cut->data[100], cut->data[10]);
                         const InstrumentSample* dropped = song.instruments[1].samples[0];
                         EXPECT_EQ(dropped->loopType, LOOP_NONE);
                         EXPECT_EQ(dropped->loopLength, dropped->length);
                     }});

    cases.push_back({"FileEndingInsideSampleDataIsSilentThere",
                     [] {
                         XmModuleRecord module = TwoPatternModule();
                         module.instruments.resize(1);
                         XmSampleRecord& sample = module.instruments[0].samples[0];
                         sample.data.assign(100, 50);
                         sample.loopBits = 0;
                         std::vector<uint8_t> bytes = Bytes(module);
                         bytes.resize(bytes.size() - 40);
                         return bytes;
                     },
                     [](const std::vector<uint8_t>&, const Song& song) {
                         const InstrumentSample* sample = song.instruments[0].samples[0];
                         ASSERT_EQ(sample->length, 100u);
                         EXPECT_EQ(sample->data[0], 50 * 256);
                         EXPECT_EQ(sample->data[59], 50 * 256);
                         for (uint32_t k = 60; k < 108; ++k) {
                             ASSERT_EQ(sample->data[k], 0) << k;
                         }
                     }});

    cases.push_back({"TrailingInstrumentsLeftOutAreEmpty",
                     [] {
                         XmFileLayout layout;
                         std::vector<uint8_t> bytes = Bytes(TwoPatternModule(), &layout);
                         bytes.resize(layout.instrumentOffsets[1] + 10);
                         return bytes;
                     },
                     [](const std::vector<uint8_t>&, const Song& song) {
                         ASSERT_EQ(song.instrumentCount, 2);
                         EXPECT_EQ(song.instruments[0].sampleCount, 1);
                         EXPECT_EQ(song.instruments[1].sampleCount, 0);
                         EXPECT_EQ(song.instruments[1].samples[0], &emptySample);
                     }});

    // Structure the player cannot follow: refused.
    auto refuse = [&cases](const char* name, std::function<std::vector<uint8_t>()> build) {
        cases.push_back({name, std::move(build), nullptr});
    };
    refuse("ThirtyThreeChannels", [] {
        XmModuleRecord module = TwoPatternModule(33);
        return Bytes(module);
    });
    refuse("OlderLayoutVersion102", [] {
        std::vector<uint8_t> bytes = Bytes(TwoPatternModule());
        Put16(bytes, 58, 0x0102);
        return bytes;
    });
    refuse("SongLength257", [] {
        std::vector<uint8_t> bytes = Bytes(TwoPatternModule());
        Put16(bytes, SONG_LENGTH_AT, 257);
        return bytes;
    });
    refuse("SongLengthZero", [] {
        XmModuleRecord module = TwoPatternModule();
        module.orders.clear();
        return Bytes(module);
    });
    refuse("RestartAtSongLength", [] {
        std::vector<uint8_t> bytes = Bytes(TwoPatternModule());
        Put16(bytes, RESTART_AT, 2);
        return bytes;
    });
    refuse("PatternOfZeroRows", [] {
        XmModuleRecord module = TwoPatternModule();
        module.patterns[1].rows = 0;
        module.patterns[1].cells.clear();
        return Bytes(module);
    });
    refuse("ThirteenEnvelopePoints", [] {
        XmModuleRecord module = TwoPatternModule();
        module.instruments[0] = EnvelopeInstrument();
        XmFileLayout layout;
        std::vector<uint8_t> bytes = Bytes(module, &layout);
        bytes[layout.instrumentOffsets[0] + VOLUME_POINT_COUNT_AT] = 13;
        return bytes;
    });
    refuse("SustainIndexAtPointCount", [] {
        XmModuleRecord module = TwoPatternModule();
        module.instruments[0] = EnvelopeInstrument();
        XmFileLayout layout;
        std::vector<uint8_t> bytes = Bytes(module, &layout);
        bytes[layout.instrumentOffsets[0] + VOLUME_SUSTAIN_AT] = 3;
        return bytes;
    });
    refuse("LoopEndPastPointCount", [] {
        XmModuleRecord module = TwoPatternModule();
        module.instruments[0] = EnvelopeInstrument();
        XmFileLayout layout;
        std::vector<uint8_t> bytes = Bytes(module, &layout);
        bytes[layout.instrumentOffsets[0] + VOLUME_LOOP_END_AT] = 200;
        return bytes;
    });
    refuse("BpmZero", [] {
        std::vector<uint8_t> bytes = Bytes(TwoPatternModule());
        Put16(bytes, BPM_AT, 0);
        return bytes;
    });
    refuse("SeventeenSamples", [] {
        XmModuleRecord module = TwoPatternModule();
        module.instruments[0].samples.assign(17, LoopedSample(10));
        return Bytes(module);
    });
    refuse("EndsInsideFileHeader", [] {
        std::vector<uint8_t> bytes = Bytes(TwoPatternModule());
        bytes.resize(200);
        return bytes;
    });
    refuse("EndsInsidePatternHeader", [] {
        XmFileLayout layout;
        std::vector<uint8_t> bytes = Bytes(TwoPatternModule(), &layout);
        bytes.resize(layout.patternOffsets[1] + 5);
        return bytes;
    });
    refuse("EndsInsidePatternData", [] {
        XmFileLayout layout;
        std::vector<uint8_t> bytes = Bytes(TwoPatternModule(), &layout);
        bytes.resize(layout.patternOffsets[1] + 20);
        return bytes;
    });
    refuse("EndsInsideInstrumentHeader", [] {
        XmFileLayout layout;
        std::vector<uint8_t> bytes = Bytes(TwoPatternModule(), &layout);
        bytes.resize(layout.instrumentOffsets[1] + 100);
        return bytes;
    });
    refuse("EndsInsideSampleHeader", [] {
        XmFileLayout layout;
        std::vector<uint8_t> bytes = Bytes(TwoPatternModule(), &layout);
        bytes.resize(layout.sampleHeaderOffsets[1][0] + 20);
        return bytes;
    });
    refuse("HugeSampleLength", [] {
        XmFileLayout layout;
        std::vector<uint8_t> bytes = Bytes(TwoPatternModule(), &layout);
        size_t at = layout.sampleHeaderOffsets[0][0];
        bytes[at + 3] = 0x7F; // about two gigabytes
        return bytes;
    });
    return cases;
}

class LoaderTable : public ::testing::TestWithParam<LoaderCase> {};

TEST_P(LoaderTable, LoadsOrRefuses) {
    const LoaderCase& loaderCase = GetParam();
    std::vector<uint8_t> bytes = loaderCase.build();
    SongPointer song(LoadSongFromBytes(bytes));
    if (!loaderCase.check) {
        EXPECT_EQ(song, nullptr);
        return;
    }
    ASSERT_NE(song, nullptr);
    loaderCase.check(bytes, *song);
}

INSTANTIATE_TEST_SUITE_P(XmLoader, LoaderTable, ::testing::ValuesIn(LoaderCases()),
                         [](const ::testing::TestParamInfo<LoaderCase>& param) {
                             return std::string(param.param.name);
                         });

TEST(XmLoader, RefusesWithoutCallbacksOrFile) {
    SetSongFileCallbacks(nullptr, nullptr, nullptr, nullptr, nullptr);
    EXPECT_EQ(LoadSong("memory.xm", nullptr), nullptr);
    // One missing callback clears all five.
    InstallMemorySongFile(WriteXmModule(TwoPatternModule()));
    SetSongFileCallbacks(OpenFile, CloseFile, ReadFile, SeekFile, nullptr);
    EXPECT_FALSE(SongFileCallbacksInstalled());
    EXPECT_EQ(LoadSong("memory.xm", nullptr), nullptr);
    InstallFileCallbacks();
    EXPECT_EQ(LoadSong("/nonexistent/music.xm", nullptr), nullptr);
}

TEST(XmLoader, NullStreamOperationsDoNothing) {
    uint8_t buffer[4] = {};
    EXPECT_EQ(ReadSongStream(nullptr, buffer, 4), 0);
    EXPECT_EQ(TellSongStream(nullptr), 0);
    SeekSongStream(nullptr, 10, 0);
    CloseSongStream(nullptr);
}

struct SourceCall {
    int32_t byteCount;
    int32_t bits;
    int32_t instrument;
    int32_t sample;
};
std::vector<SourceCall> sourceCalls;

void FillWithIndex(void* buffer, int32_t byteCount, int32_t bits, int32_t instrument,
                   int32_t sample) {
    sourceCalls.push_back({byteCount, bits, instrument, sample});
    std::memset(buffer, 0x11 * (sample + 1), size_t(byteCount));
}

TEST(XmLoader, SampleDataSourceSuppliesPlainData) {
    XmModuleRecord module = TwoPatternModule();
    module.instruments[1].samples.push_back(LoopedSample(30));
    module.instruments[1].samples[1].sixteenBit = true;
    InstallMemorySongFile(WriteXmModule(module));
    sourceCalls.clear();
    SongPointer song(LoadSong("memory.xm", FillWithIndex));
    ASSERT_NE(song, nullptr);
    ASSERT_EQ(sourceCalls.size(), 3u);
    EXPECT_EQ(sourceCalls[0].byteCount, 1000);
    EXPECT_EQ(sourceCalls[0].bits, 8);
    EXPECT_EQ(sourceCalls[0].instrument, 0);
    EXPECT_EQ(sourceCalls[2].byteCount, 60);
    EXPECT_EQ(sourceCalls[2].bits, 16);
    EXPECT_EQ(sourceCalls[2].instrument, 1);
    EXPECT_EQ(sourceCalls[2].sample, 1);
    // Plain data, not delta-coded: every 8-bit entry is the byte shifted up.
    EXPECT_EQ(song->instruments[0].samples[0]->data[0], 0x1100);
    EXPECT_EQ(song->instruments[0].samples[0]->data[400], 0x1100);
    EXPECT_EQ(song->instruments[1].samples[1]->data[5], 0x2222);
}

// A module using every part of the format: envelopes with sustain and loops, auto-vibrato,
// 8- and 16-bit samples with both loop kinds, and cells with effects on every channel.
XmModuleRecord RichModule() {
    XmModuleRecord module = TwoPatternModule(4);
    module.orders = {0, 1, 0};
    XmInstrumentRecord& first = module.instruments[0];
    first.volumeEnvelope = {{0, 64}, {8, 40}, {20, 50}, {40, 0}};
    first.volumeType = 7;
    first.volumeSustain = 1;
    first.volumeLoopStart = 1;
    first.volumeLoopEnd = 2;
    first.panningEnvelope = {{0, 0}, {10, 64}};
    first.panningType = 1;
    first.vibratoDepth = 8;
    first.vibratoRate = 20;
    first.vibratoSweep = 3;
    first.fadeout = 0x200;
    module.instruments[1].samples[0].sixteenBit = true;
    module.instruments[1].samples[0].loopBits = 2;
    const uint8_t effects[] = {0, 1, 2, 3, 4, 5, 6, 7, 9, 10, 12, 14, 17, 20, 21, 25, 27, 29, 33};
    for (int32_t row = 0; row < 64; ++row) {
        for (int32_t channel = 0; channel < 4; ++channel) {
            uint8_t effect = effects[size_t(row * 4 + channel) % sizeof(effects)];
            Cell(module, row % 2, row, channel) =
                NoteCell(uint8_t(1 + (row * 7 + channel * 5) % 96), uint8_t(1 + channel % 2),
                         effect, uint8_t(row * 37 + channel), uint8_t(0x10 + row * 3));
        }
    }
    return module;
}

// Damaged copies of a module either load or are refused; the ones that load play without a
// fault. The sanitizers of the debug build watch every access.
TEST(XmLoader, DamagedCopiesLoadSafelyOrAreRefused) {
    const std::vector<uint8_t> original = WriteXmModule(RichModule());
    std::mt19937 random(20261218);
    int32_t loaded = 0;
    for (int32_t round = 0; round < 1500; ++round) {
        std::vector<uint8_t> bytes = original;
        int32_t changes = 1 + int32_t(random() % 8);
        for (int32_t change = 0; change < changes; ++change) {
            size_t at = random() % bytes.size();
            // Most damage goes to the headers, where the structure lives.
            if (random() % 4 != 0) {
                at = random() % 2000;
            }
            bytes[at] = uint8_t(random());
        }
        if (random() % 5 == 0) {
            bytes.resize(random() % bytes.size());
        }
        SongPointer song(LoadSongFromBytes(bytes));
        if (song == nullptr) {
            continue;
        }
        ++loaded;
        StartSong(song.get());
        RunTicks(song.get(), 300);
    }
    EXPECT_GT(loaded, 100) << "most single-byte damage still loads";
}

// Why the loader must refuse a real file, found by walking it independently: "version" for a
// layout older than 1.04, "samples" for an instrument of more than 16 samples, "adpcm" for
// sample data in a tracker's packed form, "" for none.
std::string RefusalReason(const std::string& path) {
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr) {
        return "unreadable";
    }
    std::vector<uint8_t> bytes;
    uint8_t chunk[4096];
    size_t count = 0;
    while ((count = std::fread(chunk, 1, sizeof(chunk), file)) > 0) {
        bytes.insert(bytes.end(), chunk, chunk + count);
    }
    std::fclose(file);
    auto at16 = [&bytes](size_t offset) {
        return offset + 2 <= bytes.size() ? uint32_t(bytes[offset] | (bytes[offset + 1] << 8)) : 0u;
    };
    auto at32 = [&](size_t offset) { return at16(offset) | (at16(offset + 2) << 16); };
    if (at16(58) < 0x0104) {
        return "version";
    }
    size_t position = 60 + at32(60);
    for (uint32_t pattern = 0; pattern < at16(70); ++pattern) {
        position += at32(position) + at16(position + 7);
    }
    for (uint32_t instrument = 0; instrument < at16(72); ++instrument) {
        uint32_t samples = at16(position + 27);
        if (samples > 16) {
            return "samples";
        }
        size_t headers = position + at32(position);
        size_t data = 0;
        for (uint32_t sample = 0; sample < samples; ++sample) {
            if (headers + 40 * sample + 17 < bytes.size() &&
                bytes[headers + 40 * sample + 17] == 0xAD) {
                return "adpcm";
            }
            data += at32(headers + 40 * sample);
        }
        position = samples == 0 ? headers : headers + 40 * samples + data;
    }
    return "";
}

TEST(XmLoader, EveryTestDataModuleLoads) {
    std::vector<std::string> paths = TestModules();
    if (paths.empty()) {
        GTEST_SKIP() << "no modules under " << MIRN_TESTDATA_DIR << "/xm";
    }
    InstallFileCallbacks();
    for (const std::string& path : paths) {
        SongPointer song(LoadSong(path.c_str(), nullptr));
        std::string reason = RefusalReason(path);
        if (reason == "adpcm") {
            // Sample data packed by a tracker extension the format does not define: read as
            // plain data the rest of the file is misplaced. Loaded or refused, it must be safe.
            continue;
        }
        if (!reason.empty()) {
            // An older layout, or more samples than an instrument holds: refused, not misread.
            EXPECT_EQ(song, nullptr) << path << " (" << reason << ")";
            continue;
        }
        ASSERT_NE(song, nullptr) << path;
        EXPECT_GE(song->songLength, 1) << path;
        EXPECT_LE(song->channelCount, MAX_CHANNELS) << path;
        for (int32_t index = 0; index < song->instrumentCount; ++index) {
            const Instrument& instrument = song->instruments[index];
            for (int32_t slot = 0; slot < instrument.sampleCount; ++slot) {
                const InstrumentSample* sample = instrument.samples[slot];
                EXPECT_LE(uint64_t(sample->loopStart) + sample->loopLength, sample->length) << path;
            }
        }
    }
}

} // namespace
