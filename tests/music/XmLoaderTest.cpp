// The XM loader: the format's corners, the refusal of damaged structure, the leniency for
// short sample data, and the real modules of the test data.
#include "MusicFixtures.h"

#include "platform/system/FileSystem.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstddef>
#include <cstring>
#include <fstream>
#include <functional>
#include <random>

using namespace fixtures;

namespace {

// Offsets of the file header fields (from the start of the file).
constexpr size_t VERSION_AT = 58;
// These header fields are 16-bit little-endian numbers, so the cases below patch them with Put16
// after the writer has produced a valid file.
constexpr size_t SONG_LENGTH_AT = 64;
constexpr size_t RESTART_AT = 66;
constexpr size_t CHANNELS_AT = 68;
constexpr size_t PATTERNS_AT = 70;
constexpr size_t INSTRUMENTS_AT = 72;
constexpr size_t BPM_AT = 78;
// Offsets inside an instrument header.
constexpr size_t VOLUME_POINT_COUNT_AT = 225;
// One-byte fields, counted from the start of an instrument header: add them to
// layout.instrumentOffsets[index]. The panning envelope's point count is the byte right after the
// volume envelope's, at 226, which the clamp cases reach as VOLUME_POINT_COUNT_AT + 1.
constexpr size_t VOLUME_SUSTAIN_AT = 227;
constexpr size_t VOLUME_LOOP_END_AT = 229;
constexpr size_t VOLUME_TYPE_AT = 233;

// Stores the low byte first, as XM does: 300 (0x012C) becomes 2C 01. It overwrites in place and
// does not grow the vector, so at + 1 must already lie inside it.
void Put16(std::vector<uint8_t>& bytes, size_t at, uint16_t value) {
    bytes[at] = uint8_t(value);
    bytes[at + 1] = uint8_t(value >> 8);
}

// Puts the number together low byte first, so it does not depend on the byte order of the machine:
// 10 01 00 00 reads as 272. The casts come before the shifts, since a byte promoted to int and
// shifted by 24 could reach the sign bit. The four bytes must exist.
uint32_t ReadLe32At(const std::vector<uint8_t>& bytes, size_t at) {
    return uint32_t(bytes[at]) | uint32_t(bytes[at + 1]) << 8 | uint32_t(bytes[at + 2]) << 16 |
           uint32_t(bytes[at + 3]) << 24;
}

// The delta table of the ADPCM fixtures: index 1 is +1, 3 is +2, 7 is +8, 12 is -64, 15 is +127.
std::vector<int8_t> AdpcmTable() {
    // Sixteen entries, one for each value of a 4-bit index. A sample written with this table can
    // only move by these steps from one value to the next, so the fixtures that encode real data
    // choose their values to fit it. Entry 0 is a step of 0, which holds the value.
    return {0, 1, -1, 2, -2, 4, -4, 8, -8, 16, -16, 32, -64, 64, -32, 127};
}

// Builds a sample from bytes that go into the file as given, where the other fixtures start from
// sample values. The bytes are therefore already deltas: 0x10, 0xF0 loads as 0x1000, 0. With
// sixteenBit set, two bytes make one delta, low byte first.
XmSampleRecord RawSample(std::vector<uint8_t> raw, bool sixteenBit = false) {
    XmSampleRecord sample;
    sample.rawData = std::move(raw);
    sample.sixteenBit = sixteenBit;
    return sample;
}

// A valid envelope that uses every feature, as the starting point for damage. Its three points
// have the indices 0 to 2, so the sustain point 1 and the loop 0 to 2 are in range, and 3 is the
// first index that the loader has to refuse.
XmInstrumentRecord EnvelopeInstrument() {
    XmInstrumentRecord instrument = MakeSingleSampleInstrument(LoopedSample(100));
    instrument.volumeEnvelope = {{0, 64}, {10, 32}, {20, 0}};
    // Bit 0 switches the envelope on, bit 1 its sustain point and bit 2 its loop. All three are
    // set so that the loader has a reason to check the sustain and loop indices.
    instrument.volumeType = 1 | 2 | 4;
    instrument.volumeSustain = 1;
    instrument.volumeLoopStart = 0;
    instrument.volumeLoopEnd = 2;
    return instrument;
}

// One row of the table that LoaderTable runs. A case with a check must load and then pass it; a
// case whose check is null must be refused with exactly the given reason. The row holds functions,
// not bytes, so a file is built when its test runs and expectations inside build count towards
// that test.
struct LoaderCase {
    // Becomes part of the test's name through the name generator of INSTANTIATE_TEST_SUITE_P, so
    // it has to be unique in the table and made of letters and digits.
    const char* name;
    // Builds the module and may damage its bytes.
    std::function<std::vector<uint8_t>()> build;
    // Checks the loaded song; null means the loader must refuse the file.
    std::function<void(const std::vector<uint8_t>& bytes, const Song& song)> check;
    // A refusal's SongFailureReason, "{size}" standing for the file's size in bytes.
    std::string reason = "";
};

// Pass a layout to learn where the writer put the headers and data; the cases that patch or cut
// the file need these offsets. Without one the offsets are not reported.
std::vector<uint8_t> Bytes(const XmModuleRecord& module, XmFileLayout* layout = nullptr) {
    return WriteXmModule(module, layout);
}

// Builds the whole table. It is called twice, once to instantiate LoaderTable and once by
// MemoryLoadsAsAFileOfTheSameBytes, which loads the same files in two ways, so a case added here
// is covered by both. Unless a case says otherwise the modules have 4 channels, and the cell at a
// row and channel is cells[row * 4 + channel].
std::vector<LoaderCase> LoaderCases() {
    std::vector<LoaderCase> cases;

    // The rest of the file stays valid, so the refusal can only come from the comparison of the
    // identification text.
    cases.push_back({"IdentificationTextOneByteOff",
                     [] {
                         std::vector<uint8_t> bytes = Bytes(TwoPatternModule());
                         bytes[10] = 'm'; // "Extended module: "
                         return bytes;
                     },
                     nullptr, "not an XM file"});

    // The order table may name patterns that the file does not hold. The loader gives the song an
    // empty pattern for each gap up to the highest one named, so that an order entry can index the
    // pattern table directly.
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
                         // The count is the highest order entry plus one, 40 + 1, and not the 30
                         // patterns of the file.
                         EXPECT_EQ(song.patternsUsed, 41);
                         EXPECT_EQ(song.patternCount, 41);
                         EXPECT_EQ(song.patterns[29].rows, 16);
                         // Patterns 0 to 29 come from the file and keep their 16 rows. Patterns 30
                         // to 40 are filled in with 64 rows, the usual length of an XM pattern,
                         // and not with the length of their neighbours.
                         for (int32_t index = 30; index <= 40; ++index) {
                             ASSERT_EQ(song.patterns[index].rows, 64) << index;
                             for (int32_t cell = 0; cell < 64 * 4; ++cell) {
                                 // The fields are joined with a bitwise or, which is 0 only when
                                 // all five are 0, so one check covers the cell.
                                 const PatternCell& c = song.patterns[index].cells[cell];
                                 ASSERT_EQ(
                                     c.note | c.instrument | c.volume | c.effect | c.parameter, 0);
                             }
                         }
                     }});

    // A packed size of 0 means that no cell data follow the header. The row count still comes from
    // the header, so the pattern has 32 empty rows rather than none.
    cases.push_back({"PackedSizeZeroGivesEmptyRows",
                     [] {
                         XmModuleRecord module = TwoPatternModule();
                         module.patterns[1] = MakeEmptyPattern(32, 4);
                         // This cell is set on purpose and then dropped by storeAsEmpty. If cell
                         // data were stored and read after all, its note 49 and effect 12 would
                         // show up in the check below.
                         PatternCellAt(module.patterns[1], 4, 3, 2) = NoteCell(49, 1, 12, 40);
                         module.patterns[1].storeAsEmpty = true;
                         return Bytes(module);
                     },
                     [](const std::vector<uint8_t>&, const Song& song) {
                         ASSERT_EQ(song.patterns[1].rows, 32);
                         EXPECT_EQ(song.patterns[1].cells[3 * 4 + 2].note, 0);
                         EXPECT_EQ(song.patterns[1].cells[3 * 4 + 2].effect, 0);
                     }});

    // A cell may start with a flag byte: bit 7 marks it as packed, and bits 0 to 4 say which of
    // note, instrument, volume, effect and parameter follow. 0x80 alone is an empty cell of one
    // byte, and 0x83 (bits 0 and 1) is followed by a note and an instrument.
    cases.push_back({"FlagByte80AloneAnd83WithTwoBytes",
                     [] {
                         XmModuleRecord module = TwoPatternModule();
                         Cell(module, 0, 0, 1) = NoteCell(49, 2);
                         XmFileLayout layout;
                         std::vector<uint8_t> bytes = Bytes(module, &layout);
                         // The stored form is what this case is about.
                         size_t data = layout.patternOffsets[0] + 9;
                         // The cell data start 9 bytes after the pattern's offset, behind its
                         // header. Row 0 begins 80, then 83 31 02, then 80: channel 0 empty,
                         // channel 1 with note 49 and instrument 2, channel 2 empty. The writer is
                         // checked here because the load alone would not show which form was read.
                         EXPECT_EQ(bytes[data], 0x80);
                         EXPECT_EQ(bytes[data + 1], 0x83);
                         EXPECT_EQ(bytes[data + 2], 49);
                         EXPECT_EQ(bytes[data + 3], 2);
                         EXPECT_EQ(bytes[data + 4], 0x80);
                         return bytes;
                     },
                     [](const std::vector<uint8_t>&, const Song& song) {
                         const PatternCell* row = song.patterns[0].cells;
                         // The empty cells on both sides of the filled one show that the reader
                         // advanced by exactly one byte, then three. A wrong step would move the
                         // note to another channel.
                         EXPECT_EQ(row[0].note, 0);
                         EXPECT_EQ(row[0].instrument, 0);
                         EXPECT_EQ(row[1].note, 49);
                         EXPECT_EQ(row[1].instrument, 2);
                         // Fields whose flag bit is clear must come out as 0 and not keep values
                         // of an earlier cell.
                         EXPECT_EQ(row[1].volume, 0);
                         EXPECT_EQ(row[1].effect, 0);
                         EXPECT_EQ(row[1].parameter, 0);
                         EXPECT_EQ(row[2].note, 0);
                     }});

    // Without bit 7 in its first byte a cell is five plain bytes, and that first byte is the note
    // itself (60 is below 0x80).
    cases.push_back({"PlainCellOfFiveBytes",
                     [] {
                         XmModuleRecord module = TwoPatternModule();
                         // NoteCell takes the effect and its parameter before the volume, while
                         // the file stores the volume first. The five values all differ, so a
                         // swapped pair of fields would fail one of the checks.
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

    // Note 97 is the format's key off and loads as NOTE_KEY_OFF. Instrument number 200 cannot be
    // played here and loads as 0, which means that the cell names no instrument; its note stays.
    cases.push_back({"Note97IsKeyOffInstrument200IsNone",
                     [] {
                         XmModuleRecord module = TwoPatternModule();
                         Cell(module, 0, 0, 0) = NoteCell(97, 1);
                         Cell(module, 0, 1, 0) = NoteCell(40, 200);
                         // Stores the pattern's cells in the plain form, so this case takes the
                         // same values through the five-byte path instead of the packed one.
                         module.patterns[0].storeUnpacked = true;
                         return Bytes(module);
                     },
                     [](const std::vector<uint8_t>&, const Song& song) {
                         EXPECT_EQ(song.patterns[0].cells[0].note, NOTE_KEY_OFF);
                         EXPECT_EQ(song.patterns[0].cells[0].instrument, 1);
                         // With 4 channels, index 4 is row 1, channel 0.
                         EXPECT_EQ(song.patterns[0].cells[4].note, 40);
                         EXPECT_EQ(song.patterns[0].cells[4].instrument, 0);
                     }});

    // The low two bits of the type byte give the loop: 0 none, 1 forward, 2 ping-pong. The value 3
    // has no meaning of its own in the format and is loaded as ping-pong.
    cases.push_back({"TypeByte3LoopsPingPong",
                     [] {
                         XmModuleRecord module = TwoPatternModule();
                         module.instruments[0].samples[0].loopBits = 3;
                         return Bytes(module);
                     },
                     [](const std::vector<uint8_t>&, const Song& song) {
                         const InstrumentSample* sample = song.instruments[0].samples[0];
                         EXPECT_EQ(sample->loopType, LOOP_PINGPONG);
                         // The loop covers 500 to 999, so its end, entry 1000, is also the
                         // sample's end. The entry there is a guard past the last played value,
                         // and the kind of loop decides what it holds: a forward loop would repeat
                         // its first value instead.
                         EXPECT_EQ(sample->loopStart, 500u);
                         EXPECT_EQ(sample->loopLength, 500u);
                         // Guard: the entry at the loop end repeats the last loop sample.
                         EXPECT_EQ(sample->data[1000], sample->data[999]);
                     }});

    // A 16-bit sample with an odd byte count holds 9 / 2 = 4 whole values. The odd byte is not
    // skipped: reading goes on from it, so the next sample's data start one byte early.
    cases.push_back(
        {"NineByteSixteenBitSample",
         [] {
             XmModuleRecord module = TwoPatternModule();
             // Last in the file: the byte left unread shifts everything after it.
             module.instruments.resize(1);
             XmInstrumentRecord& instrument = module.instruments[0];
             // The first sample is four deltas of 0x0100 and one odd byte, 0x20. The second one
             // declares two bytes and gets 0x20 and 0x10 instead of its own 0x10 and 0x05, so its
             // running values are 0x20 and 0x30.
             instrument.samples = {
                 RawSample({0x00, 0x01, 0x00, 0x01, 0x00, 0x01, 0x00, 0x01, 0x20}, true),
                 RawSample({0x10, 0x05})};
             return Bytes(module);
         },
         [](const std::vector<uint8_t>&, const Song& song) {
             const InstrumentSample* wide = song.instruments[0].samples[0];
             const InstrumentSample* narrow = song.instruments[0].samples[1];
             ASSERT_EQ(wide->length, 4u);
             // The deltas add up to 0x100, 0x200, 0x300 and 0x400. 16-bit values are kept as they
             // are, while 8-bit ones are multiplied by 256.
             EXPECT_EQ(wide->data[0], 0x100);
             EXPECT_EQ(wide->data[3], 0x400);
             EXPECT_EQ(wide->data[4], 0); // past the data: zero
             // The ninth byte starts the next sample's data.
             ASSERT_EQ(narrow->length, 2u);
             EXPECT_EQ(narrow->data[0], 0x2000);
             EXPECT_EQ(narrow->data[1], 0x3000);
         }});

    // A loop of length 0 cannot be played, so the loop bits of the type byte are overruled. Start
    // and length are then reset to cover the whole sample, 0 and 1000, and the stored start of 300
    // is dropped.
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

    // An instrument without samples may still have a long header. The loader has to move on by the
    // declared size, here 263 bytes; any other step would read the next instrument from the middle
    // of this one.
    cases.push_back({"EmptyInstrumentSkippedByHeaderSize263",
                     [] {
                         XmModuleRecord module = TwoPatternModule();
                         XmInstrumentRecord empty;
                         empty.headerSize = 263;
                         module.instruments.insert(module.instruments.begin(), empty);
                         XmFileLayout layout;
                         std::vector<uint8_t> bytes = Bytes(module, &layout);
                         // Makes sure the writer really produced the header under test; the second
                         // instrument starts 263 bytes after the first.
                         EXPECT_EQ(layout.instrumentOffsets[1], layout.instrumentOffsets[0] + 263);
                         return bytes;
                     },
                     [](const std::vector<uint8_t>&, const Song& song) {
                         // The empty instrument was put in front, so the two of TwoPatternModule
                         // are now at index 1 and 2. Unused slots point to the shared emptySample
                         // and not to null, also behind the used slot of instrument 1.
                         ASSERT_EQ(song.instrumentCount, 3);
                         EXPECT_EQ(song.instruments[0].sampleCount, 0);
                         EXPECT_EQ(song.instruments[0].samples[0], &emptySample);
                         ASSERT_EQ(song.instruments[1].sampleCount, 1);
                         EXPECT_EQ(song.instruments[1].samples[0]->length, 1000u);
                         EXPECT_EQ(song.instruments[1].samples[0]->volume, 48);
                         EXPECT_EQ(song.instruments[2].samples[0]->length, 2000u);
                         EXPECT_EQ(song.instruments[1].samples[1], &emptySample);
                     }});

    // 8-bit data are differences from the value before, summed in 8 bits so that they wrap, and
    // then multiplied by 256.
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
             // First sample: 0x10 gives 0x1000, then 0x10 + 0xF0 = 0x100 wraps to 0. Second
             // sample: 0x7F is 127 * 256 = 32512, then one more wraps to -128, which is -32768.
             EXPECT_EQ(first[0], 0x1000);
             EXPECT_EQ(first[1], 0x0000);
             EXPECT_EQ(second[0], 32512);
             EXPECT_EQ(second[1], -32768);
         }});

    // The data jump between both ends of the 16-bit range, so the stored differences wrap as well;
    // the values must still come back exactly.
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

    // Puts a distinct value into the fields of an instrument, so that one read from the wrong
    // offset is noticed. The negative finetune and relative note also check that both are read as
    // signed bytes.
    cases.push_back({"InstrumentFieldsFadeoutDoubledTypeForcedOff",
                     [] {
                         XmModuleRecord module = TwoPatternModule();
                         XmInstrumentRecord& instrument = module.instruments[0];
                         instrument.fadeout = 0x300;
                         // An envelope that is switched on but has a single point has no segment
                         // to move along. The loader keeps the point and clears the type, so the
                         // envelope counts as off. The panning envelope beside it has two points
                         // and stays on.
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
                         // The fadeout is stored doubled: 0x300 becomes 0x600.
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
                         // The keymap entry is kept as the file has it, although this instrument
                         // has one sample and slot 7 holds none.
                         EXPECT_EQ(instrument.keymap[10], 7);
                         EXPECT_EQ(instrument.samples[0]->finetune, -16);
                         EXPECT_EQ(instrument.samples[0]->relativeNote, -12);
                         EXPECT_EQ(instrument.samples[0]->panning, 200);
                         EXPECT_EQ(song.initialGlobalVolume, 64);
                         EXPECT_EQ(song.tickRoutine, &SongTick);
                     }});

    // Values that do not fit are limited and the module still loads.
    cases.push_back({"OutOfRangeInstrumentValuesAreHeldInRange",
                     [] {
                         XmModuleRecord module = TwoPatternModule();
                         module.instruments[0].fadeout = 0x9000; // doubled it would wrap
                         module.instruments[0].volumeEnvelope = {{0, 64}, {10, 300}};
                         module.instruments[0].volumeType = 1;
                         return Bytes(module);
                     },
                     [](const std::vector<uint8_t>&, const Song& song) {
                         // 0x9000 doubled is 0x12000, which 16 bits would cut to 0x2000, a much
                         // slower fade. The loader limits it to 0xFFFF instead. The envelope value
                         // of 300 is limited to 64, the top of the scale.
                         EXPECT_EQ(song.instruments[0].fadeout, 0xFFFF);
                         EXPECT_EQ(song.instruments[0].volumeEnvelope[1].y, 64);
                     }});

    // The values are chosen to differ from one another where possible, so that two fields read in
    // the wrong order are caught. Restart position 2 is the last valid one of a song of length 3.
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

    // Two ways for a loop to leave its sample. One that starts inside is shortened to end with the
    // sample; one that starts past the end is dropped.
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
                         // 100 values minus the start of 10 leave a loop of 90. The guard at the
                         // new loop end, entry 100, repeats the loop's first value at 10.
                         EXPECT_EQ(cut->loopLength, 90u);
                         EXPECT_EQ(cut->data[100], cut->data[10]);
                         const InstrumentSample* dropped = song.instruments[1].samples[0];
                         EXPECT_EQ(dropped->loopType, LOOP_NONE);
                         EXPECT_EQ(dropped->loopLength, dropped->length);
                     }});

    // Sample data may be cut off without the song being refused. The part that is there plays, and
    // the rest is silence with a warning.
    cases.push_back({"FileEndingInsideSampleDataIsSilentThere",
                     [] {
                         XmModuleRecord module = TwoPatternModule();
                         module.instruments.resize(1);
                         XmSampleRecord& sample = module.instruments[0].samples[0];
                         // A constant value is stored as one delta of 50 followed by zeros.
                         // Decoding zeros past the end of the file would therefore hold the sound
                         // at 50, so the check for 0 shows that the missing part is really silent.
                         sample.data.assign(100, 50);
                         sample.loopBits = 0;
                         std::vector<uint8_t> bytes = Bytes(module);
                         // Of 100 bytes 60 stay. This sample is the last thing in the file, so the
                         // cut touches nothing else.
                         bytes.resize(bytes.size() - 40);
                         return bytes;
                     },
                     [](const std::vector<uint8_t>&, const Song& song) {
                         const InstrumentSample* sample = song.instruments[0].samples[0];
                         ASSERT_EQ(sample->length, 100u);
                         EXPECT_EQ(sample->data[0], 50 * 256);
                         EXPECT_EQ(sample->data[59], 50 * 256);
                         // Runs to 108 because the loader keeps 8 more entries behind the sample's
                         // 100, and those must be silent too. The declared length is kept in this
                         // case, unlike in SampleDeclaredFarPastTheFileEndsWithIt.
                         for (uint32_t k = 60; k < 108; ++k) {
                             ASSERT_EQ(sample->data[k], 0) << k;
                         }
                         ASSERT_NE(SongLoadWarning(), nullptr);
                         EXPECT_STREQ(SongLoadWarning(), "truncated: 40 bytes of sample data "
                                                         "missing, played as silence");
                     }});

    // The file ends 10 bytes into the second instrument, too few to count as one that has begun,
    // so the instrument is loaded as empty. Compare EndsInsideInstrumentHeader, where 100 bytes
    // are present and the file is refused.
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
                         // No cell names instrument 2: trackers leave such ones out.
                         EXPECT_EQ(SongLoadWarning(), nullptr);
                     }});

    // The same cut as above, but now a cell of pattern 1 names the instrument that is gone, so the
    // listener would miss something and the loader has to say so.
    cases.push_back({"LeftOutInstrumentThatIsPlayedIsAWarning",
                     [] {
                         XmModuleRecord module = TwoPatternModule();
                         Cell(module, 1, 4, 0) = NoteCell(49, 2);
                         XmFileLayout layout;
                         std::vector<uint8_t> bytes = Bytes(module, &layout);
                         bytes.resize(layout.instrumentOffsets[1]);
                         return bytes;
                     },
                     [](const std::vector<uint8_t>&, const Song& song) {
                         EXPECT_EQ(song.instruments[1].sampleCount, 0);
                         ASSERT_NE(SongLoadWarning(), nullptr);
                         // The warning counts instruments from 1, as the cells do: index 1 is
                         // instrument 2.
                         EXPECT_STREQ(SongLoadWarning(),
                                      "truncated: instruments 2 to 2 missing, played as silence");
                     }});

    // An instrument may hold more samples than the player has slots for. The first 16 are kept,
    // and the data of the other 7 must still be stepped over, or the next instrument would be read
    // from inside them.
    cases.push_back({"TwentyThreeSamplesKeepSixteenAndSkipTheRest",
                     [] {
                         XmModuleRecord module = TwoPatternModule();
                         std::vector<XmSampleRecord>& samples = module.instruments[0].samples;
                         samples.clear();
                         for (int32_t index = 0; index < 23; ++index) {
                             // Length and value both follow from the index, so a sample in the
                             // wrong slot is noticed. Every third sample is 16-bit and takes two
                             // bytes per value; 18 and 21 of those are among the skipped ones, so
                             // a skip that counted values instead of bytes would end too early.
                             XmSampleRecord sample = LoopedSample(uint32_t(20 + index));
                             sample.data.assign(size_t(20 + index), int16_t(index));
                             sample.sixteenBit = index % 3 == 0;
                             samples.push_back(sample);
                         }
                         return Bytes(module);
                     },
                     [](const std::vector<uint8_t>&, const Song& song) {
                         const Instrument& many = song.instruments[0];
                         ASSERT_EQ(many.sampleCount, MAX_INSTRUMENT_SAMPLES);
                         for (int32_t slot = 0; slot < MAX_INSTRUMENT_SAMPLES; ++slot) {
                             const InstrumentSample* sample = many.samples[slot];
                             ASSERT_EQ(sample->length, uint32_t(20 + slot)) << slot;
                             // A 16-bit value loads unchanged and an 8-bit one multiplied by 256:
                             // slot 3 holds 3, slot 4 holds 1024.
                             const int32_t scale = slot % 3 == 0 ? 1 : 256;
                             EXPECT_EQ(sample->data[5], slot * scale) << slot;
                         }
                         // The next instrument starts after the data of all 23.
                         const InstrumentSample* next = song.instruments[1].samples[0];
                         ASSERT_EQ(next->length, 2000u);
                         EXPECT_EQ(next->volume, 32);
                         // The second instrument's sample has the value 1 - 100 at entry 1. It
                         // would be different if reading had started even one byte off.
                         EXPECT_EQ(next->data[1], (1 - 100) * 256);
                         EXPECT_EQ(SongLoadWarning(), nullptr);
                     }});

    // The cells start where the declared header length says and not at a fixed 9 bytes. Here 9 +
    // 263 = 272.
    cases.push_back({"PatternHeaderLength272",
                     [] {
                         XmModuleRecord module = TwoPatternModule();
                         module.patterns[0].extraHeaderBytes = 263;
                         // Cells in the first and last place of pattern 0 and one in pattern 1
                         // show that the whole pattern was read in step and that the next header
                         // was found.
                         Cell(module, 0, 0, 0) = NoteCell(49, 1, 12, 40);
                         Cell(module, 0, 63, 3) = NoteCell(97, 2);
                         Cell(module, 1, 1, 1) = NoteCell(50, 2);
                         return Bytes(module);
                     },
                     [](const std::vector<uint8_t>& bytes, const Song& song) {
                         // Byte 336 is the first pattern header: 80 bytes of fields and then the
                         // order table of 256 entries come before it.
                         EXPECT_EQ(ReadLe32At(bytes, 336), 272u);
                         const PatternCell* cells = song.patterns[0].cells;
                         EXPECT_EQ(cells[0].note, 49);
                         EXPECT_EQ(cells[0].effect, 12);
                         EXPECT_EQ(cells[0].parameter, 40);
                         EXPECT_EQ(cells[63 * 4 + 3].note, NOTE_KEY_OFF);
                         EXPECT_EQ(song.patterns[1].cells[4 + 1].note, 50);
                         EXPECT_EQ(song.instruments[1].samples[0]->length, 2000u);
                     }});

    // A header length smaller than the header's own fields cannot be right. The loader uses 9 in
    // its place, so the cells are still found. Only the low byte of the length is patched, from 9
    // to 5; the other three are 0 already.
    cases.push_back({"PatternHeaderLengthBelowItsFieldsCountsAsNine",
                     [] {
                         XmModuleRecord module = TwoPatternModule();
                         Cell(module, 0, 0, 2) = NoteCell(49, 1);
                         std::vector<uint8_t> bytes = Bytes(module);
                         bytes[336] = 5;
                         return bytes;
                     },
                     [](const std::vector<uint8_t>&, const Song& song) {
                         EXPECT_EQ(song.patterns[0].cells[2].note, 49);
                         EXPECT_EQ(song.patterns[0].cells[2].instrument, 1);
                     }});

    // 4-bit ADPCM by hand: the table, then indices two to a byte, the low nibble first; the
    // running value wraps as an 8-bit number.
    cases.push_back(
        {"AdpcmIndicesLowNibbleFirst",
         [] {
             XmModuleRecord module = TwoPatternModule();
             XmSampleRecord& sample = module.instruments[0].samples[0];
             // The five zeros only make the writer reserve room and set the length. The packed
             // bytes are written by hand further down, so the decoder is tested without relying on
             // the writer's own packing.
             sample.data = {0, 0, 0, 0, 0};
             sample.loopBits = 0;
             sample.adpcmTable = AdpcmTable();
             XmFileLayout layout;
             std::vector<uint8_t> bytes = Bytes(module, &layout);
             const size_t header = layout.sampleHeaderOffsets[0][0];
             // The length field counts samples, while the data take 16 bytes of table and one byte
             // for two samples, rounded up: 16 + 3 for five. The value 0xAD in byte 17 of the
             // sample header marks this packing.
             EXPECT_EQ(ReadLe32At(bytes, header), 5u); // samples, not bytes
             EXPECT_EQ(bytes[header + 17], 0xAD);
             const size_t data = layout.sampleDataOffsets[0][0];
             EXPECT_EQ(layout.instrumentOffsets[1], data + 16 + 3);
             // Steps +1, +2, +127 (wrapping), -64, +8.
             bytes[data + 16] = 0x31;
             // Low nibble first: F is entry 15, +127, then C is entry 12, -64. In the byte before,
             // 1 gives +1 and 3 gives +2. In the byte after, 7 gives +8 and the high nibble is
             // left over, since there are five samples.
             bytes[data + 17] = 0xCF;
             bytes[data + 18] = 0x07;
             return bytes;
         },
         [](const std::vector<uint8_t>&, const Song& song) {
             const InstrumentSample* sample = song.instruments[0].samples[0];
             ASSERT_EQ(sample->length, 5u);
             // The running value goes 1, 3, then 130, which wraps to -126, then -190, which wraps
             // to 66, then 74. The fourth entry stays at -190 here, and the cast to int8_t below
             // makes it 66.
             const int32_t expected[] = {1, 3, 3 + 127 - 256, 3 + 127 - 256 - 64, -190 + 8 + 256};
             for (uint32_t k = 0; k < 5; ++k) {
                 EXPECT_EQ(sample->data[k], int16_t(int8_t(expected[k]) * 256)) << k;
             }
             EXPECT_EQ(sample->data[5], 0);
             // The next sample's data follow the 16 + 3 packed bytes.
             EXPECT_EQ(song.instruments[1].samples[0]->data[1], (1 - 100) * 256);
         }});

    // A longer packed sample that goes through the writer and back. Its 301 samples need 151
    // bytes, the last one half used, and the loop ends inside the sample, so the guard replaces a
    // real value.
    cases.push_back({"AdpcmRoundTripWithLoopGuard",
                     [] {
                         XmModuleRecord module = TwoPatternModule();
                         XmSampleRecord& sample = module.instruments[0].samples[0];
                         sample.data.clear();
                         int16_t value = 0;
                         // Each of these steps is in AdpcmTable, so the writer can store the data
                         // without loss. As 7 and 11 have no common factor, (k * 7) % 11 runs
                         // through all 11 steps before it repeats. They add up to 0, so the value
                         // does not drift away.
                         const int8_t steps[] = {1, 4, 16, 64, -1, -4, -16, -64, 2, -2, 0};
                         for (int32_t k = 0; k < 301; ++k) {
                             value = int16_t(int8_t(uint8_t(value + steps[(k * 7) % 11])));
                             sample.data.push_back(value);
                         }
                         sample.adpcmTable = AdpcmTable();
                         sample.loopStart = 100;
                         sample.loopLength = 150;
                         return Bytes(module);
                     },
                     [](const std::vector<uint8_t>&, const Song& song) {
                         const InstrumentSample* sample = song.instruments[0].samples[0];
                         ASSERT_EQ(sample->length, 301u);
                         // Repeats the calculation of the build function, which the two lambdas
                         // cannot share through a capture; change both together.
                         int16_t value = 0;
                         const int8_t steps[] = {1, 4, 16, 64, -1, -4, -16, -64, 2, -2, 0};
                         for (uint32_t k = 0; k < 301; ++k) {
                             value = int16_t(int8_t(uint8_t(value + steps[(k * 7) % 11])));
                             if (k != 250) { // the loop end, which holds the guard
                                 ASSERT_EQ(sample->data[k], value * 256) << k;
                             }
                         }
                         EXPECT_EQ(sample->loopType, LOOP_FORWARD);
                         // The loop starts at 100 and is 150 long, so the guard sits at 250.
                         EXPECT_EQ(sample->data[250], sample->data[100]);
                         EXPECT_EQ(song.instruments[1].samples[0]->length, 2000u);
                     }});

    // A declared length far past the file: the sample ends where the file does, its loop held
    // inside it, so memory follows the file; the warning counts every declared byte missing.
    cases.push_back({"SampleDeclaredFarPastTheFileEndsWithIt",
                     [] {
                         // The sample is written with honest lengths first and made to lie
                         // afterwards, so everything in front of it stays valid.
                         XmModuleRecord module = TwoPatternModule();
                         module.instruments.resize(1);
                         XmSampleRecord& sample = module.instruments[0].samples[0];
                         sample.data.clear();
                         for (int32_t k = 0; k < 200; ++k) {
                             sample.data.push_back(int16_t(k % 50));
                         }
                         sample.loopStart = 10;
                         sample.loopLength = 190;
                         XmFileLayout layout;
                         std::vector<uint8_t> bytes = Bytes(module, &layout);
                         const size_t header = layout.sampleHeaderOffsets[0][0];
                         // 4 MiB, or 4194304 bytes. It is below the limit that HugeSampleLength
                         // runs into, so the loader has to deal with it and may not just refuse.
                         const uint32_t declared = 4u << 20;
                         for (size_t byte = 0; byte < 4; ++byte) {
                             // Byte 0 of the sample header holds the length and byte 8 the loop
                             // length, both 32-bit with the low byte first. The loop length is the
                             // declared length minus its start of 10, so the loop ends exactly
                             // where the sample claims to end.
                             bytes[header + byte] = uint8_t(declared >> (8 * byte));
                             bytes[header + 8 + byte] = uint8_t((declared - 10) >> (8 * byte));
                         }
                         bytes.resize(layout.sampleDataOffsets[0][0] + 100);
                         return bytes;
                     },
                     [](const std::vector<uint8_t>&, const Song& song) {
                         const InstrumentSample* sample = song.instruments[0].samples[0];
                         // 100 bytes of data are left after the cut, and the sample takes that
                         // length. The loop is shortened with it to 100 - 10 = 90, and the guard
                         // moves to entry 100.
                         ASSERT_EQ(sample->length, 100u);
                         EXPECT_EQ(sample->loopType, LOOP_FORWARD);
                         EXPECT_EQ(sample->loopStart, 10u);
                         EXPECT_EQ(sample->loopLength, 90u);
                         for (uint32_t k = 0; k < 100; ++k) {
                             ASSERT_EQ(sample->data[k], int16_t(k % 50) * 256) << k;
                         }
                         EXPECT_EQ(sample->data[100], sample->data[10]);
                         ASSERT_NE(SongLoadWarning(), nullptr);
                         // 4194304 - 100 = 4194204 bytes are reported as missing, although no
                         // memory entries stand for them.
                         EXPECT_EQ(std::string(SongLoadWarning()),
                                   "truncated: " + std::to_string((4u << 20) - 100) +
                                       " bytes of sample data missing, played as silence");
                     }});

    // In packed data one missing byte is two missing samples: 20 bytes cut are 40 samples, so 60
    // of 100 stay. The warning counts the bytes of the file, not the samples.
    cases.push_back({"AdpcmCutShortIsSilentPastTheEnd",
                     [] {
                         XmModuleRecord module = TwoPatternModule();
                         module.instruments.resize(1);
                         XmSampleRecord& sample = module.instruments[0].samples[0];
                         sample.data.assign(100, 1); // one step of +1, then steps of 0
                         sample.loopBits = 0;
                         sample.adpcmTable = AdpcmTable();
                         std::vector<uint8_t> bytes = Bytes(module);
                         bytes.resize(bytes.size() - 20); // 40 of the 100 samples missing
                         return bytes;
                     },
                     [](const std::vector<uint8_t>&, const Song& song) {
                         const InstrumentSample* sample = song.instruments[0].samples[0];
                         // After the first step of +1 the value is held at 1, which is 256 when
                         // loaded. Past the cut the entries must be 0; a decoder that kept going
                         // with steps of 0 would leave 256 there.
                         for (uint32_t k = 0; k < 60; ++k) {
                             ASSERT_EQ(sample->data[k], 256) << k;
                         }
                         for (uint32_t k = 60; k < 100; ++k) {
                             ASSERT_EQ(sample->data[k], 0) << k;
                         }
                         ASSERT_NE(SongLoadWarning(), nullptr);
                         EXPECT_STREQ(SongLoadWarning(), "truncated: 20 bytes of sample data "
                                                         "missing, played as silence");
                     }});

    // Fields out of range that the trackers hold in range: loaded so, each with its warning.
    struct Clamp {
        // The numbers here are what is written into the file, not what the loader should make of
        // them; the check works that out. The warning must match in full, its parts joined by "; "
        // in a fixed order: restart position, volume envelope, panning envelope.
        const char* name;
        uint16_t songLength;
        uint16_t restartPosition;
        uint8_t volumePointCount;
        uint8_t panningPointCount;
        const char* warning;
    };
    const Clamp clamps[] = {
        {"RestartAtSongLengthRestartsAtZero", 2, 2, 12, 12,
         "restart position 2 of a song of length 2, restarts at 0"},
        {"RestartFarPastAOneEntrySongRestartsAtZero", 1, 235, 12, 12,
         "restart position 235 of a song of length 1, restarts at 0"},
        {"ThirteenEnvelopePointsPlayTheFirstTwelve", 2, 0, 13, 12,
         "instrument 1: volume envelope of 13 points, the first 12 played"},
        {"EnvelopeCountsUpTo255PlayTheFirstTwelve", 2, 1, 12, 255,
         "instrument 1: panning envelope of 255 points, the first 12 played"},
        {"EveryClampIsNamed", 1, 1, 200, 13,
         "restart position 1 of a song of length 1, restarts at 0; instrument 1: volume "
         "envelope of 200 points, the first 12 played; instrument 1: panning envelope of 13 "
         "points, the first 12 played"},
    };
    // Both lambdas copy clamp, since they are called long after this loop and its array are gone.
    for (const Clamp& clamp : clamps) {
        // Both envelopes hold the 12 points the file has room for; the counts are then raised.
        auto build = [clamp] {
            XmModuleRecord module = TwoPatternModule();
            // The writer takes the song length from the number of orders, so this sets the length
            // too.
            module.orders.resize(clamp.songLength, 0);
            XmInstrumentRecord& instrument = module.instruments[0];
            instrument.volumeEnvelope.clear();
            // The points run from (0, 64) to (44, 53), each different, so the check can tell that
            // the first 12 are kept unchanged and in order.
            for (uint16_t point = 0; point < ENVELOPE_FILE_POINTS; ++point) {
                instrument.volumeEnvelope.push_back({uint16_t(point * 4), uint16_t(64 - point)});
            }
            instrument.panningEnvelope = instrument.volumeEnvelope;
            instrument.volumeType = 1 | 2 | 4;
            // 11 is the last index of 12 points. Sustain and loop end are at the edge but valid
            // after the count has been cut to 12, so the module is not refused for them.
            instrument.volumeSustain = 11;
            instrument.volumeLoopStart = 3;
            instrument.volumeLoopEnd = 11;
            instrument.panningType = 1;
            XmFileLayout layout;
            std::vector<uint8_t> bytes = Bytes(module, &layout);
            Put16(bytes, RESTART_AT, clamp.restartPosition);
            // The counts are raised in the finished bytes only. The file has no room for more than
            // 12 points, so the extra ones never exist.
            bytes[layout.instrumentOffsets[0] + VOLUME_POINT_COUNT_AT] = clamp.volumePointCount;
            bytes[layout.instrumentOffsets[0] + VOLUME_POINT_COUNT_AT + 1] =
                clamp.panningPointCount;
            return bytes;
        };
        auto check = [clamp](const std::vector<uint8_t>&, const Song& song) {
            EXPECT_EQ(song.songLength, clamp.songLength);
            // A restart position inside the song is kept: position 1 of length 2 stays 1 and is
            // not mentioned in the warning. At or past the length it becomes 0.
            EXPECT_EQ(song.restartPosition,
                      clamp.restartPosition < clamp.songLength ? clamp.restartPosition : 0);
            const Instrument& instrument = song.instruments[0];
            EXPECT_EQ(instrument.volumePointCount, ENVELOPE_FILE_POINTS);
            EXPECT_EQ(instrument.panningPointCount, ENVELOPE_FILE_POINTS);
            // Cutting the count must not switch the envelopes off or drop their sustain and loop.
            EXPECT_EQ(instrument.volumeType, 1 | 2 | 4);
            EXPECT_EQ(instrument.panningType, 1);
            for (int32_t point = 0; point < ENVELOPE_FILE_POINTS; ++point) {
                EXPECT_EQ(instrument.volumeEnvelope[point].x, point * 4) << point;
                EXPECT_EQ(instrument.volumeEnvelope[point].y, 64 - point) << point;
                EXPECT_EQ(instrument.panningEnvelope[point].y, 64 - point) << point;
            }
            ASSERT_NE(SongLoadWarning(), nullptr);
            EXPECT_STREQ(SongLoadWarning(), clamp.warning);
        };
        cases.push_back({clamp.name, build, check});
    }

    // Structure the player cannot follow: refused, each with its reason.
    auto refuse = [&cases](const char* name, const char* reason,
                           std::function<std::vector<uint8_t>()> build) {
        // The null check is what makes LoaderTable expect a refusal.
        cases.push_back({name, std::move(build), nullptr, reason});
    };
    refuse("ThirtyThreeChannels", "too many channels: 33 (at most 32)", [] {
        XmModuleRecord module = TwoPatternModule(33);
        return Bytes(module);
    });
    // 0x0101 and 0x0105 lie directly outside the accepted range on either side.
    refuse("Version0101", "XM version 0x0101 (versions 0x0102 to 0x0104 are read)", [] {
        std::vector<uint8_t> bytes = Bytes(TwoPatternModule());
        Put16(bytes, VERSION_AT, 0x0101);
        return bytes;
    });
    refuse("Version0105", "XM version 0x0105 (versions 0x0102 to 0x0104 are read)", [] {
        std::vector<uint8_t> bytes = Bytes(TwoPatternModule());
        Put16(bytes, VERSION_AT, 0x0105);
        return bytes;
    });
    // The file still holds two patterns. The reason names the count, which shows that the loader
    // checked it before it looked for the patterns and ran out of file.
    refuse("TooManyPatterns", "too many patterns: 257 (at most 256)", [] {
        std::vector<uint8_t> bytes = Bytes(TwoPatternModule());
        Put16(bytes, PATTERNS_AT, 257);
        return bytes;
    });
    refuse("TooManyInstruments", "too many instruments: 300 (at most 256)", [] {
        std::vector<uint8_t> bytes = Bytes(TwoPatternModule());
        Put16(bytes, INSTRUMENTS_AT, 300);
        return bytes;
    });
    // One row more than the limit of 1024, with the rows really in the file. In these messages
    // patterns are counted from 0, as in the order table, while instruments are counted from 1.
    refuse("PatternOf1025Rows", "pattern 0 of 1025 rows (1 to 1024 are played)", [] {
        XmModuleRecord module = TwoPatternModule();
        module.patterns[0] = MakeEmptyPattern(1025, 4);
        return Bytes(module);
    });
    // The reason gives the place where the cells should have started: 336 + 100000 = 100336, far
    // past the end of this small file.
    refuse("PatternHeaderLengthPastTheEnd", "truncated at byte 100336", [] {
        std::vector<uint8_t> bytes = Bytes(TwoPatternModule());
        // The first pattern header (at byte 336) declares 100000 bytes (0x000186A0).
        bytes[336] = 0xA0;
        bytes[337] = 0x86;
        bytes[338] = 0x01;
        return bytes;
    });
    refuse("SongLength257", "song length 257 (1 to 256 are played)", [] {
        std::vector<uint8_t> bytes = Bytes(TwoPatternModule());
        Put16(bytes, SONG_LENGTH_AT, 257);
        return bytes;
    });
    // Without orders there is nothing to play. The message is the same as for a length above 256,
    // since one range check covers both ends.
    refuse("SongLengthZero", "song length 0 (1 to 256 are played)", [] {
        XmModuleRecord module = TwoPatternModule();
        module.orders.clear();
        return Bytes(module);
    });
    refuse("PatternOfZeroRows", "pattern 1 of 0 rows (1 to 1024 are played)", [] {
        XmModuleRecord module = TwoPatternModule();
        module.patterns[1].rows = 0;
        module.patterns[1].cells.clear();
        return Bytes(module);
    });
    // Three points have the indices 0 to 2, so 3 is the first one outside. Unlike a point count
    // that is too high, an index outside the envelope is refused and not limited.
    refuse("SustainIndexAtPointCount", "instrument 1: volume envelope sustain point 3 of 3 points",
           [] {
               XmModuleRecord module = TwoPatternModule();
               module.instruments[0] = EnvelopeInstrument();
               XmFileLayout layout;
               std::vector<uint8_t> bytes = Bytes(module, &layout);
               bytes[layout.instrumentOffsets[0] + VOLUME_SUSTAIN_AT] = 3;
               return bytes;
           });
    refuse("LoopEndPastPointCount", "instrument 1: volume envelope loop 0 to 200 of 3 points", [] {
        XmModuleRecord module = TwoPatternModule();
        module.instruments[0] = EnvelopeInstrument();
        XmFileLayout layout;
        std::vector<uint8_t> bytes = Bytes(module, &layout);
        bytes[layout.instrumentOffsets[0] + VOLUME_LOOP_END_AT] = 200;
        return bytes;
    });
    // A tick lasts 2.5 / BPM seconds, so a tempo of 0 gives no length that could be played.
    refuse("BpmZero", "default tempo 0 BPM", [] {
        std::vector<uint8_t> bytes = Bytes(TwoPatternModule());
        Put16(bytes, BPM_AT, 0);
        return bytes;
    });
    // 200 bytes end in the order table. {size} becomes the length of the cut file, so the loader
    // must report the end of the file and not the start of the part it was reading.
    refuse("EndsInsideFileHeader", "truncated at byte {size}", [] {
        std::vector<uint8_t> bytes = Bytes(TwoPatternModule());
        bytes.resize(200);
        return bytes;
    });
    refuse("EndsInsidePatternHeader", "truncated at byte {size}", [] {
        XmFileLayout layout;
        std::vector<uint8_t> bytes = Bytes(TwoPatternModule(), &layout);
        bytes.resize(layout.patternOffsets[1] + 5);
        return bytes;
    });
    // 20 bytes are the 9 of the header and 11 of the cell data, so the header is complete and the
    // cells are not.
    refuse("EndsInsidePatternData", "truncated at byte {size}", [] {
        XmFileLayout layout;
        std::vector<uint8_t> bytes = Bytes(TwoPatternModule(), &layout);
        bytes.resize(layout.patternOffsets[1] + 20);
        return bytes;
    });
    // Far enough into the header that the instrument has clearly begun, so this is a refusal and
    // not an instrument left out, as in TrailingInstrumentsLeftOutAreEmpty.
    refuse("EndsInsideInstrumentHeader", "truncated at byte {size}", [] {
        XmFileLayout layout;
        std::vector<uint8_t> bytes = Bytes(TwoPatternModule(), &layout);
        bytes.resize(layout.instrumentOffsets[1] + 100);
        return bytes;
    });
    // A sample header is 40 bytes, so the cut falls in its middle.
    refuse("EndsInsideSampleHeader", "truncated at byte {size}", [] {
        XmFileLayout layout;
        std::vector<uint8_t> bytes = Bytes(TwoPatternModule(), &layout);
        bytes.resize(layout.sampleHeaderOffsets[1][0] + 20);
        return bytes;
    });
    refuse("HugeSampleLength", "sample data of more than 134217728 bytes", [] {
        XmFileLayout layout;
        std::vector<uint8_t> bytes = Bytes(TwoPatternModule(), &layout);
        size_t at = layout.sampleHeaderOffsets[0][0];
        // Byte 3 is the highest of the length, so the sample now claims over 0x7F000000 bytes.
        // Above 134217728 bytes (128 MiB) the loader refuses the file instead of treating the data
        // as cut short.
        bytes[at + 3] = 0x7F; // about two gigabytes
        return bytes;
    });
    return cases;
}

// The fixture keeps no state; it exists so that gtest makes one test of each LoaderCase.
class LoaderTable : public ::testing::TestWithParam<LoaderCase> {};

// Builds the file of one case, loads it and follows one of two ways: a null check expects no song
// and the exact reason, any other expects a song, an empty reason and then runs the check. The
// check also gets the bytes, for the cases that compare the song with the file.
TEST_P(LoaderTable, LoadsOrRefuses) {
    const LoaderCase& loaderCase = GetParam();
    std::vector<uint8_t> bytes = loaderCase.build();
    SongPointer song = LoadBytes(bytes);
    if (!loaderCase.check) {
        EXPECT_EQ(song, nullptr);
        std::string reason = loaderCase.reason;
        const size_t size = reason.find("{size}");
        if (size != std::string::npos) {
            // The size is known only now, after the build function has cut the file. 6 is the
            // length of "{size}".
            reason.replace(size, 6, std::to_string(bytes.size()));
        }
        EXPECT_EQ(SongFailureReason(), reason);
        return;
    }
    // An assertion, because the check below takes the song by reference and must not run on null.
    ASSERT_NE(song, nullptr) << SongFailureReason();
    // A successful load has to leave the reason empty, also when an earlier load in the same
    // process was refused.
    EXPECT_STREQ(SongFailureReason(), "");
    loaderCase.check(bytes, *song);
}

INSTANTIATE_TEST_SUITE_P(XmLoader, LoaderTable, ::testing::ValuesIn(LoaderCases()),
                         [](const ::testing::TestParamInfo<LoaderCase>& param) {
                             return std::string(param.param.name);
                         });

// More clamps than the warning holds: it names the first ones whole and marks the rest.
TEST(XmLoader, WarningOfManyClampsKeepsItsLinesWhole) {
    // One warning line is 63 or 64 characters long here, so 40 of them would need over 2600
    // characters.
    constexpr int32_t INSTRUMENTS = 40;
    XmModuleRecord module = TwoPatternModule();
    module.instruments.assign(INSTRUMENTS, EnvelopeInstrument());
    XmFileLayout layout;
    std::vector<uint8_t> bytes = WriteXmModule(module, &layout);
    for (int32_t index = 0; index < INSTRUMENTS; ++index) {
        // The instruments have three points and claim 13. The sustain and loop indices are still
        // inside the 12 that are kept, so each instrument earns one line of warning and no
        // refusal.
        bytes[layout.instrumentOffsets[size_t(index)] + VOLUME_POINT_COUNT_AT] = 13;
    }
    SongPointer song = LoadBytes(bytes);
    ASSERT_NE(song, nullptr) << SongFailureReason();
    // The limit applies to all 40 instruments, whether the warning has room to name them or not.
    for (int32_t index = 0; index < INSTRUMENTS; ++index) {
        EXPECT_EQ(song->instruments[index].volumePointCount, ENVELOPE_FILE_POINTS) << index;
    }
    ASSERT_NE(SongLoadWarning(), nullptr);
    const std::string warning = SongLoadWarning();
    const std::string more = "; ...";
    ASSERT_GT(warning.size(), more.size());
    EXPECT_EQ(warning.substr(warning.size() - more.size()), more) << warning;
    // Takes the closing mark off and puts a separator in its place, so that the last line ends
    // like the others and the loop can split them all in the same way.
    const std::string lines = warning.substr(0, warning.size() - more.size()) + "; ";
    int32_t named = 0;
    // Each line must be complete and name the next instrument, starting with 1. A line cut in the
    // middle or an instrument left out fails the comparison.
    for (size_t start = 0; start < lines.size(); ++named) {
        const size_t end = lines.find("; ", start);
        ASSERT_NE(end, std::string::npos);
        EXPECT_EQ(lines.substr(start, end - start),
                  "instrument " + std::to_string(named + 1) +
                      ": volume envelope of 13 points, the first 12 played");
        start = end + 2;
    }
    // These bounds prove that the test reached the situation it is for: several lines fitted, but
    // not all 40.
    EXPECT_GT(named, 1);
    EXPECT_LT(named, INSTRUMENTS);
}

// The callbacks are state shared by the whole program, so this test sets them itself at each step
// and leaves them installed at its end.
TEST(XmLoader, RefusesWithoutCallbacksOrFile) {
    SetSongFileCallbacks(nullptr, nullptr, nullptr, nullptr, nullptr);
    EXPECT_EQ(LoadSong("music.xm", nullptr), nullptr);
    EXPECT_STREQ(SongFailureReason(), "no file callbacks installed");
    // One missing callback clears all five.
    InstallSongFileCallbacks();
    ASSERT_TRUE(SongFileCallbacksInstalled());
    // The order is open, close, read, seek, tell. Only tell is left out, yet a partial set must
    // count as none and not be kept in part.
    SetSongFileCallbacks(SongFileOpen, SongFileClose, SongFileRead, SongFileSeek, nullptr);
    EXPECT_FALSE(SongFileCallbacksInstalled());
    EXPECT_EQ(LoadSong("music.xm", nullptr), nullptr);
    EXPECT_STREQ(SongFailureReason(), "no file callbacks installed");
    InstallSongFileCallbacks();
    // With the callbacks back in place the failure is about the file, and the reason names its
    // path.
    EXPECT_EQ(LoadSong("/nonexistent/music.xm", nullptr), nullptr);
    EXPECT_STREQ(SongFailureReason(), "/nonexistent/music.xm not found or unreadable");
}

// Read and tell answer 0 for a null stream; seek and close return nothing, so for them the test is
// that they come back at all.
TEST(XmLoader, NullStreamOperationsDoNothing) {
    uint8_t buffer[4] = {};
    EXPECT_EQ(ReadSongStream(nullptr, buffer, 4), 0);
    EXPECT_EQ(TellSongStream(nullptr), 0);
    SeekSongStream(nullptr, 10, 0);
    CloseSongStream(nullptr);
}

// The arguments of one call to the sample data source, kept so that the test can check them after
// the load.
struct SourceCall {
    int32_t byteCount;
    int32_t bits;
    int32_t instrument;
    int32_t sample;
};
// A global, since the callback has no argument through which a test could pass its own list. A
// test that uses it clears it first.
std::vector<SourceCall> sourceCalls;

// Stands in for an external source of sample data: notes the call and fills the buffer with a byte
// that depends on the sample's index, 0x11 for the first and 0x22 for the second. Both bytes of a
// 16-bit value are then equal, so the byte order does not matter.
void FillWithIndex(void* buffer, int32_t byteCount, int32_t bits, int32_t instrument,
                   int32_t sample) {
    sourceCalls.push_back({byteCount, bits, instrument, sample});
    std::memset(buffer, 0x11 * (sample + 1), size_t(byteCount));
}

// With a source given, sample data come from the callback and not from the file, and the loader
// asks for them once per sample in file order.
TEST(XmLoader, SampleDataSourceSuppliesPlainData) {
    XmModuleRecord module = TwoPatternModule();
    module.instruments[1].samples.push_back(LoopedSample(30));
    module.instruments[1].samples[1].sixteenBit = true;
    const std::vector<uint8_t> bytes = WriteXmModule(module);
    sourceCalls.clear();
    SongPointer song(LoadSongFromMemory(bytes.data(), bytes.size(), FillWithIndex));
    ASSERT_NE(song, nullptr);
    // Three samples make three calls: one for instrument 0 and two for instrument 1. The indices
    // passed to the source count from 0.
    ASSERT_EQ(sourceCalls.size(), 3u);
    EXPECT_EQ(sourceCalls[0].byteCount, 1000);
    EXPECT_EQ(sourceCalls[0].bits, 8);
    EXPECT_EQ(sourceCalls[0].instrument, 0);
    // The count is in bytes: 30 values of 16 bits are 60.
    EXPECT_EQ(sourceCalls[2].byteCount, 60);
    EXPECT_EQ(sourceCalls[2].bits, 16);
    EXPECT_EQ(sourceCalls[2].instrument, 1);
    EXPECT_EQ(sourceCalls[2].sample, 1);
    // Plain data, not delta-coded: every 8-bit entry is the byte shifted up.
    EXPECT_EQ(song->instruments[0].samples[0]->data[0], 0x1100);
    // If the data were summed as deltas, entry 400 would have moved far away from entry 0; equal
    // values show that they were taken as they are.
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
    // On, sustain and loop together. The indices below are valid for four points, so the undamaged
    // module loads.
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
    // One byte per effect number, so sizeof gives the count of 19. Key off by command (20) and
    // tremor (29) are among them.
    const uint8_t effects[] = {0, 1, 2, 3, 4, 5, 6, 7, 9, 10, 12, 14, 17, 20, 21, 25, 27, 29, 33};
    for (int32_t row = 0; row < 64; ++row) {
        for (int32_t channel = 0; channel < 4; ++channel) {
            uint8_t effect = effects[size_t(row * 4 + channel) % sizeof(effects)];
            // Even rows go to pattern 0 and odd rows to pattern 1, so both are half filled. The
            // notes stay within 1 to 96 and never become a key off, the instruments alternate
            // between 1 and 2 by channel, and the volume column runs from 0x10 to 0xCD. The
            // parameter is meant to wrap at 8 bits.
            Cell(module, row % 2, row, channel) =
                NoteCell(uint8_t(1 + (row * 7 + channel * 5) % 96), uint8_t(1 + channel % 2),
                         effect, uint8_t(row * 37 + channel), uint8_t(0x10 + row * 3));
        }
    }
    return module;
}

// A copy of the module with one to eight bytes changed, most of them in the headers where the
// structure lives, and one time in five cut short.
std::vector<uint8_t> DamagedCopy(const std::vector<uint8_t>& original, std::mt19937& random) {
    std::vector<uint8_t> bytes = original;
    // The remainders are taken directly from the generator, whose sequence the C++ standard fixes.
    // The library's distributions may differ between platforms, and the same seed would then
    // damage different bytes.
    int32_t changes = 1 + int32_t(random() % 8);
    for (int32_t change = 0; change < changes; ++change) {
        size_t at = random() % bytes.size();
        // Three times in four the place is drawn again from the first 2000 bytes, so the original
        // has to be at least that long. Drawing more or fewer numbers anywhere here changes all
        // copies that follow from the same seed.
        if (random() % 4 != 0) {
            at = random() % 2000;
        }
        bytes[at] = uint8_t(random());
    }
    if (random() % 5 == 0) {
        // The remainder is below the old size, so this really shortens the file, possibly to
        // nothing.
        bytes.resize(random() % bytes.size());
    }
    return bytes;
}

// Damaged copies of a module either load or are refused; the ones that load play without a
// fault. The sanitizers of the debug build watch every access.
TEST(XmLoader, DamagedCopiesLoadSafelyOrAreRefused) {
    const std::vector<uint8_t> original = WriteXmModule(RichModule());
    // A fixed seed, so that a copy which fails comes up again in the next run.
    std::mt19937 random(20261218);
    int32_t loaded = 0;
    for (int32_t round = 0; round < 1500; ++round) {
        const std::vector<uint8_t> bytes = DamagedCopy(original, random);
        SongPointer song = LoadBytes(bytes);
        // A refusal is a valid outcome here, and what it says does not matter; the aim is that
        // neither loading nor playing breaks.
        if (song == nullptr) {
            continue;
        }
        ++loaded;
        StartSong(song.get());
        // Playing matters as much as loading: values that got through the loader are used here as
        // indices and lengths.
        RunTicks(song.get(), 300);
    }
    // Guards against a loader that refuses nearly everything, for then the part that plays would
    // hardly be tested.
    EXPECT_GT(loaded, 100) << "most single-byte damage still loads";
}

// The module of RichModule with what only some layouts and extensions hold: a sample stored
// as ADPCM, an instrument of 18 samples, a pattern of 256 rows and one with a longer header.
XmModuleRecord LayoutModule() {
    XmModuleRecord module = RichModule();
    XmSampleRecord packed = LoopedSample(77);
    packed.adpcmTable = AdpcmTable();
    // Becomes the second sample of instrument 1, behind an ordinary one, so a packed and a plain
    // sample stand side by side in one instrument. 77 is odd, so the last packed byte is half
    // used.
    module.instruments[0].samples.push_back(packed);
    XmInstrumentRecord many = MakeSingleSampleInstrument(LoopedSample(40));
    // 18 samples are two more than the player keeps. Their lengths, 40 and then 31 to 47, all
    // differ, which shows up a sample read into the wrong slot.
    for (int32_t index = 1; index < 18; ++index) {
        many.samples.push_back(LoopedSample(uint32_t(30 + index)));
        many.keymap[index] = uint8_t(index);
    }
    module.instruments.push_back(many);
    // Replaces the pattern that RichModule filled. A cell in the last of 256 rows tells whether
    // the row count came through in full.
    module.patterns[1] = MakeEmptyPattern(256, module.channelCount);
    Cell(module, 1, 255, 2) = NoteCell(30, 3, 15, 5);
    module.patterns[0].extraHeaderBytes = 20;
    return module;
}

// Compares two samples by content, as their data pointers differ between two loads. An ASSERT here
// leaves this function only; the caller goes on with the next sample.
void ExpectSameSample(const InstrumentSample& a, const InstrumentSample& b) {
    // Has to come first: the comparison of the data below uses the length of a for both buffers.
    ASSERT_EQ(a.length, b.length);
    EXPECT_EQ(a.loopStart, b.loopStart);
    EXPECT_EQ(a.loopLength, b.loopLength);
    EXPECT_EQ(a.loopType, b.loopType);
    EXPECT_EQ(a.volume, b.volume);
    EXPECT_EQ(a.finetune, b.finetune);
    EXPECT_EQ(a.panning, b.panning);
    EXPECT_EQ(a.relativeNote, b.relativeNote);
    if (a.length > 0) {
        // The 8 entries behind the sample are compared too, since they hold the loop guard and the
        // silence after the end.
        EXPECT_EQ(std::memcmp(a.data, b.data, (a.length + 8) * sizeof(int16_t)), 0);
    }
}

// Compares what was loaded from the file, field by field or as blocks of memory. The counts are
// asserted before the loops that use them, so that neither song is indexed past its end.
void ExpectSameSong(const Song& a, const Song& b) {
    EXPECT_EQ(a.songLength, b.songLength);
    EXPECT_EQ(a.restartPosition, b.restartPosition);
    EXPECT_EQ(a.channelCount, b.channelCount);
    EXPECT_EQ(a.flags, b.flags);
    EXPECT_EQ(a.defaultSpeed, b.defaultSpeed);
    EXPECT_EQ(a.defaultBpm, b.defaultBpm);
    EXPECT_EQ(std::memcmp(a.orderTable, b.orderTable, sizeof(a.orderTable)), 0);
    ASSERT_EQ(a.patternCount, b.patternCount);
    for (int32_t index = 0; index < a.patternCount; ++index) {
        ASSERT_EQ(a.patterns[index].rows, b.patterns[index].rows) << index;
        // Cells are stored row after row with one cell per channel, so a pattern is rows *
        // channels cells.
        const size_t cells = size_t(a.patterns[index].rows) * size_t(a.channelCount);
        EXPECT_EQ(std::memcmp(a.patterns[index].cells, b.patterns[index].cells,
                              cells * sizeof(PatternCell)),
                  0)
            << index;
    }
    ASSERT_EQ(a.instrumentCount, b.instrumentCount);
    for (int32_t index = 0; index < a.instrumentCount; ++index) {
        const Instrument& first = a.instruments[index];
        const Instrument& second = b.instruments[index];
        ASSERT_EQ(first.sampleCount, second.sampleCount) << index;
        // Everything after the sample slots is plain data.
        const size_t from = offsetof(Instrument, keymap);
        // The sample slots in front of keymap are pointers and differ between two loads, so the
        // comparison starts behind them. A member added before keymap would be left out here
        // without notice, and a pointer added after it would make equal songs differ.
        EXPECT_EQ(std::memcmp(reinterpret_cast<const uint8_t*>(&first) + from,
                              reinterpret_cast<const uint8_t*>(&second) + from,
                              sizeof(Instrument) - from),
                  0)
            << index;
        for (int32_t slot = 0; slot < first.sampleCount; ++slot) {
            ExpectSameSample(*first.samples[slot], *second.samples[slot]);
        }
    }
}

// The parameter is the version number to write the module in. The fixture itself keeps no state.
class OlderLayouts : public ::testing::TestWithParam<uint16_t> {};

// The same module written in an older layout loads into the same song as in the current one.
TEST_P(OlderLayouts, LoadAsTheCurrentLayoutDoes) {
    // Loaded once in the module's default version as the reference, and again below with just the
    // version changed.
    XmModuleRecord module = LayoutModule();
    SongPointer current = LoadModule(module);
    ASSERT_NE(current, nullptr) << SongFailureReason();
    module.version = GetParam();
    XmFileLayout layout;
    const std::vector<uint8_t> bytes = WriteXmModule(module, &layout);
    // The layout is the older one: instruments first, the sample data after the patterns.
    ASSERT_LT(layout.instrumentOffsets.back(), layout.patternOffsets.front());
    // The two assertions prove that the writer used the older order of instruments, patterns and
    // sample data. Without them the test could pass by comparing the current layout with itself.
    ASSERT_GT(layout.sampleDataOffsets.front().front(), layout.patternOffsets.back());
    // Pattern 1 is asked because it has no extra header bytes. Its header is 8 bytes long in
    // version 0x0102 and 9 in 0x0103, so the cells start at different places in the two.
    EXPECT_EQ(ReadLe32At(bytes, layout.patternOffsets[1]), GetParam() == 0x0102 ? 8u : 9u);
    SongPointer older = LoadBytes(bytes);
    ASSERT_NE(older, nullptr) << SongFailureReason();
    EXPECT_EQ(SongLoadWarning(), nullptr);
    // Covers the packed sample, the instrument with 18 samples and the longer pattern header as
    // well, since LayoutModule holds them all.
    ExpectSameSong(*current, *older);
    EXPECT_EQ(older->patterns[1].rows, 256);
    EXPECT_EQ(older->patterns[1].cells[255 * 4 + 2].note, 30);
    EXPECT_EQ(older->instruments[2].sampleCount, MAX_INSTRUMENT_SAMPLES);
}

// Cut inside the sample data, which in these layouts come last, the song loads and says so.
TEST_P(OlderLayouts, CutInTheSampleDataLoadsWithAWarning) {
    XmModuleRecord module = LayoutModule();
    module.version = GetParam();
    XmFileLayout layout;
    std::vector<uint8_t> bytes = WriteXmModule(module, &layout);
    // The last data are those of the two samples past the 16 kept, which are never played: the
    // cut takes 100 bytes of kept sample data with them.
    bytes.resize(layout.sampleDataOffsets[2][16] - 100);
    // The 100 bytes are samples 15 and 14 of the third instrument (45 + 44 bytes) and 11 bytes of
    // sample 13. Samples 16 and 17 are gone as well, 93 bytes more, but the player does not keep
    // them, so the warning must not count them.
    SongPointer song = LoadBytes(bytes);
    ASSERT_NE(song, nullptr) << SongFailureReason();
    ASSERT_NE(SongLoadWarning(), nullptr);
    EXPECT_STREQ(SongLoadWarning(), "truncated: 100 bytes of sample data missing, played as "
                                    "silence");
}

// The number is printed in decimal, so the tests are called Version258 and Version259.
INSTANTIATE_TEST_SUITE_P(XmLoader, OlderLayouts, ::testing::Values(0x0102, 0x0103),
                         [](const ::testing::TestParamInfo<uint16_t>& param) {
                             return "Version" + std::to_string(param.param);
                         });

// A load from memory reads the bytes as a load through the program's file callbacks reads a
// file of them: the same song, or the same refusal, and the same warning, for every case of the
// loader's table, the older layouts cut short, and damaged copies.
TEST(XmLoader, MemoryLoadsAsAFileOfTheSameBytes) {
    // The process id keeps test processes that run at the same time from writing to each other's
    // file.
    const std::string path = (std::filesystem::temp_directory_path() /
                              ("xmloader-" + std::to_string(CurrentProcessId()) + ".xm"))
                                 .string();
    std::vector<std::pair<std::string, std::vector<uint8_t>>> inputs;
    for (const LoaderCase& loaderCase : LoaderCases()) {
        // The refused cases are taken along with the others, so that the reasons are compared as
        // well as the songs.
        inputs.emplace_back(loaderCase.name, loaderCase.build());
    }
    for (uint16_t version : {uint16_t(0x0102), uint16_t(0x0103), uint16_t(0x0104)}) {
        XmModuleRecord module = LayoutModule();
        module.version = version;
        XmFileLayout layout;
        std::vector<uint8_t> bytes = WriteXmModule(module, &layout);
        inputs.emplace_back("whole " + std::to_string(version), bytes);
        // Sample 1 of the first instrument is the packed one, so the file ends inside its 16-byte
        // step table. Depending on the version, this also takes away later instruments or just
        // their data.
        bytes.resize(layout.sampleDataOffsets[0][1] + 10);
        inputs.emplace_back("cut in the sample data " + std::to_string(version), bytes);
    }
    std::mt19937 random(20260103);
    const std::vector<uint8_t> rich = WriteXmModule(RichModule());
    for (int32_t round = 0; round < 200; ++round) {
        inputs.emplace_back("damaged " + std::to_string(round), DamagedCopy(rich, random));
    }
    InstallSongFileCallbacks();
    for (const auto& [name, bytes] : inputs) {
        {
            // The block ends the stream's life here, which writes out and closes the file before
            // LoadSong opens it.
            std::ofstream file(path, std::ios::binary | std::ios::trunc);
            file.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
        }
        SongPointer fromFile(LoadSong(path.c_str(), nullptr));
        // Reason and warning are copied at once, because the load from memory that follows
        // replaces them.
        const std::string fileReason = SongFailureReason();
        const std::string fileWarning = SongLoadWarning() != nullptr ? SongLoadWarning() : "";
        SongPointer fromMemory(LoadSongFromMemory(bytes.data(), bytes.size(), nullptr));
        // Both loads must agree on whether there is a song; after that, checking one pointer is
        // enough for both.
        ASSERT_EQ(fromMemory == nullptr, fromFile == nullptr) << name << ": " << fileReason;
        EXPECT_EQ(SongFailureReason(), fileReason) << name;
        EXPECT_EQ(SongLoadWarning() != nullptr ? SongLoadWarning() : "", fileWarning) << name;
        if (fromFile != nullptr) {
            ExpectSameSong(*fromFile, *fromMemory);
        }
    }
    std::filesystem::remove(path);
}

TEST(XmLoader, MemoryLoadNeedsNoCallbacksAndRefusesWhatItCannotRead) {
    const std::vector<uint8_t> bytes = WriteXmModule(TwoPatternModule());
    // Takes the callbacks away to show that a load from memory does not depend on them.
    SetSongFileCallbacks(nullptr, nullptr, nullptr, nullptr, nullptr);
    SongPointer song(LoadSongFromMemory(bytes.data(), bytes.size(), nullptr));
    ASSERT_NE(song, nullptr) << SongFailureReason();
    EXPECT_EQ(song->instrumentCount, 2);
    struct Refusal {
        const uint8_t* bytes;
        size_t byteCount;
        const char* reason;
    };
    // A null pointer is refused as no data whatever the count says, while a valid pointer to too
    // few bytes is a file that is not XM. The identification text has 17 characters, so 16 bytes
    // cannot hold it.
    const Refusal refusals[] = {
        {nullptr, 0, "no module data"},
        {nullptr, 100, "no module data"},
        {bytes.data(), 0, "not an XM file"},
        {bytes.data(), 16, "not an XM file"}, // the identification text cut short
        // Refused before a byte is read: the count is larger than any stream position.
        {bytes.data(), size_t(INT32_MAX) + 1,
         "module of 2147483648 bytes (at most 2147483647 are read)"},
    };
    for (const Refusal& refusal : refusals) {
        // In the last row the count is far larger than the buffer behind the pointer, so the count
        // alone has to decide.
        EXPECT_EQ(LoadSongFromMemory(refusal.bytes, refusal.byteCount, nullptr), nullptr);
        EXPECT_STREQ(SongFailureReason(), refusal.reason) << refusal.byteCount;
        // A refused load also leaves no warning behind from an earlier one.
        EXPECT_EQ(SongLoadWarning(), nullptr);
    }
}

// The memory stream's reads and seeks, as a file's: reads stop at the end, a seek may pass it
// and reads there give nothing, a seek before the start leaves the position.
TEST(XmLoader, MemoryStreamReadsAndSeeksAsAFile) {
    // The values are the position plus 10, so a byte that was read tells where it came from.
    const uint8_t bytes[] = {10, 11, 12, 13, 14, 15, 16, 17};
    SongStream* stream = OpenMemorySongStream(bytes, sizeof(bytes));
    ASSERT_NE(stream, nullptr);
    uint8_t buffer[16] = {};
    EXPECT_EQ(ReadSongStream(stream, buffer, 3), 3);
    EXPECT_EQ(buffer[2], 12);
    EXPECT_EQ(TellSongStream(stream), 3);
    // The last argument is the origin, as for fseek: 0 the start, 1 the current position, 2 the
    // end. From 3 this moves to 5, so the read of 16 gets the three bytes 15, 16 and 17.
    SeekSongStream(stream, 2, 1);
    EXPECT_EQ(ReadSongStream(stream, buffer, 16), 3);
    EXPECT_EQ(buffer[0], 15);
    EXPECT_EQ(TellSongStream(stream), 8);
    SeekSongStream(stream, 100, 0);
    EXPECT_EQ(TellSongStream(stream), 100);
    EXPECT_EQ(ReadSongStream(stream, buffer, 4), 0);
    // 100 - 200 would be -100, before the start, so the position stays at 100.
    SeekSongStream(stream, -200, 1);
    EXPECT_EQ(TellSongStream(stream), 100) << "before the start: kept";
    // Two before the end of 8 is position 6. The read of 0 bytes must not move it, and the read of
    // 4 then gets 16 and 17.
    SeekSongStream(stream, -2, 2);
    EXPECT_EQ(ReadSongStream(stream, buffer, 0), 0);
    EXPECT_EQ(ReadSongStream(stream, buffer, 4), 2);
    EXPECT_EQ(buffer[1], 17);
    CloseSongStream(stream);
    EXPECT_EQ(OpenMemorySongStream(nullptr, 4), nullptr);
}

// Gives an empty vector both when the file cannot be opened and when it holds nothing; the caller
// skips its test in either case.
std::vector<uint8_t> ReadWholeFile(const std::string& path) {
    std::vector<uint8_t> bytes;
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr) {
        return bytes;
    }
    uint8_t chunk[4096];
    size_t count = 0;
    // fread may return less than a full chunk, so just the bytes it reports are added; 0 ends the
    // loop.
    while ((count = std::fread(chunk, 1, sizeof(chunk), file)) > 0) {
        bytes.insert(bytes.end(), chunk, chunk + count);
    }
    std::fclose(file);
    return bytes;
}

TEST(XmLoader, EveryTestDataModuleLoads) {
    std::vector<std::string> paths = TestModules();
    if (paths.empty()) {
        GTEST_SKIP() << "no modules under " << MIRN_TESTDATA_DIR << "/xm";
    }
    InstallSongFileCallbacks();
    for (const std::string& path : paths) {
        SongPointer song(LoadSong(path.c_str(), nullptr));
        ASSERT_NE(song, nullptr) << path << ": " << SongFailureReason();
        // Whole modules must load without a single remark, so this also notices a clamp or a
        // truncation warning given by mistake.
        EXPECT_EQ(SongLoadWarning(), nullptr) << path;
        EXPECT_GE(song->songLength, 1) << path;
        EXPECT_LE(song->channelCount, MAX_CHANNELS) << path;
        for (int32_t index = 0; index < song->instrumentCount; ++index) {
            const Instrument& instrument = song->instruments[index];
            for (int32_t slot = 0; slot < instrument.sampleCount; ++slot) {
                const InstrumentSample* sample = instrument.samples[slot];
                // The sum is made in 64 bits; in 32 bits a large start and length could wrap to a
                // small number and pass.
                EXPECT_LE(uint64_t(sample->loopStart) + sample->loopLength, sample->length) << path;
            }
        }
    }
}

std::string SongPath(const char* name) {
    return std::string(MIRN_TESTDATA_DIR) + "/xm/songs/" + name;
}

// dontyou.xm is a version 0x0102 file: its sample data are the last bytes of the file, the
// last sample's delta-coded 8-bit values at the very end.
TEST(XmLoader, SharedVersion0102SongKeepsItsSampleDataAtTheEnd) {
    const std::vector<uint8_t> bytes = ReadWholeFile(SongPath("dontyou.xm"));
    if (bytes.empty()) {
        GTEST_SKIP() << "dontyou.xm is not in " << MIRN_TESTDATA_DIR << "/xm/songs";
    }
    // The shift binds tighter than the bitwise or, so this is the low byte plus the high byte
    // times 256.
    ASSERT_EQ(bytes[58] | bytes[59] << 8, 0x0102);
    SongPointer song = LoadBytes(bytes);
    ASSERT_NE(song, nullptr) << SongFailureReason();
    ASSERT_EQ(song->instrumentCount, 21);
    const InstrumentSample* last = song->instruments[20].samples[0];
    ASSERT_GT(last->length, 0u);
    // Without this the subtraction below could wrap around and index far outside the file.
    ASSERT_LE(last->length, bytes.size());
    uint8_t sum = 0;
    // Each 8-bit value takes one byte, so the last sample begins its own length before the end of
    // the file.
    const size_t first = bytes.size() - last->length;
    for (size_t k = 0; k < last->length; ++k) {
        sum = uint8_t(sum + bytes[first + k]);
        // Decodes the deltas independently of the loader: the sum wraps at 8 bits, is read as
        // signed and multiplied by 256. If the loader had been off by one byte anywhere before,
        // the values would not match.
        ASSERT_EQ(last->data[k], int16_t(int8_t(sum) * 256)) << k;
    }
}

TEST(XmLoader, SharedSongsWithExtensionsLoadWhole) {
    InstallSongFileCallbacks();
    struct Expected {
        const char* name;
        int32_t instruments;
    };
    for (const Expected& expected :
         {Expected{"mrhpx-hbtn_lucifer.xm", 46}, Expected{"grass_near_the_house.xm", 7}}) {
        const std::string path = SongPath(expected.name);
        if (!std::filesystem::exists(path)) {
            GTEST_SKIP() << expected.name << " is not in " << MIRN_TESTDATA_DIR << "/xm/songs";
        }
        SongPointer song(LoadSong(path.c_str(), nullptr));
        ASSERT_NE(song, nullptr) << expected.name << ": " << SongFailureReason();
        ASSERT_EQ(song->instrumentCount, expected.instruments) << expected.name;
        // Every instrument up to the last one is read in place: the last one with sample data
        // holds sound, not zeros.
        int32_t lastWithData = -1;
        int32_t full = 0;
        for (int32_t index = 0; index < song->instrumentCount; ++index) {
            const Instrument& instrument = song->instruments[index];
            for (int32_t slot = 0; slot < instrument.sampleCount; ++slot) {
                // The index only moves forward, so at the end it is the last instrument with any
                // sample data. Instruments without sound, which often carry just text, do not
                // disturb it.
                lastWithData = instrument.samples[slot]->length > 0 ? index : lastWithData;
            }
            full += instrument.sampleCount == MAX_INSTRUMENT_SAMPLES ? 1 : 0;
        }
        ASSERT_GE(lastWithData, 0) << expected.name;
        const Instrument& last = song->instruments[lastWithData];
        bool sounds = false;
        for (int32_t slot = 0; slot < last.sampleCount; ++slot) {
            const InstrumentSample* sample = last.samples[slot];
            for (uint32_t k = 0; k < sample->length && !sounds; ++k) {
                // Stops at the first value that is not 0, in this sample and for the slots after
                // it.
                sounds = sample->data[k] != 0;
            }
        }
        EXPECT_TRUE(sounds) << expected.name;
        if (std::string(expected.name) == "grass_near_the_house.xm") {
            // The one instrument with its 16 slots full is the one that has more samples in the
            // file than the player keeps.
            EXPECT_EQ(full, 1) << "the instrument of 23 samples keeps 16";
        }
    }
}

// pathead.xm's first pattern has a 272-byte header; read at 9 bytes its cells were garbage and
// the song silent.
TEST(XmLoader, SharedLongPatternHeaderSounds) {
    const std::string path = std::string(MIRN_TESTDATA_DIR) + "/xm/openmpt/pathead.xm";
    if (!std::filesystem::exists(path)) {
        GTEST_SKIP() << "pathead.xm is not in " << MIRN_TESTDATA_DIR << "/xm/openmpt";
    }
    InstallSongFileCallbacks();
    SongPointer song(LoadSong(path.c_str(), nullptr));
    ASSERT_NE(song, nullptr) << SongFailureReason();
    StartSong(song.get());
    // Room for one second of stereo, left and right in turn, which is far longer than a tick at
    // usual tempos.
    std::vector<float> mix(size_t(MIX_RATE) * 2);
    int32_t peak = 0;
    for (int32_t tick = 0; tick < 100; ++tick) {
        SongTick(song.get());
        // Cleared before each tick, so the peak is measured on what that tick's voices produce.
        std::fill(mix.begin(), mix.end(), 0.0f);
        MixVoices(mix.data(), song->samplesPerTick);
        // samplesPerTick counts stereo frames, so there are twice as many floats to look at.
        for (int32_t k = 0; k < song->samplesPerTick * 2; ++k) {
            peak = std::max(peak, int32_t(std::fabs(mix[size_t(k)])));
        }
    }
    // Well above any rounding residue, so the song must really be heard within its first 100
    // ticks.
    EXPECT_GT(peak, 1000);
}

} // namespace
