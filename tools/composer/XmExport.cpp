/*
 * Converts a composed song into the record the XM writer works with. ExportModule cuts the grid
 * into slices of PATTERN_ROWS, stores each distinct slice once and lists the slices in playing
 * order, then converts the instruments through ExportInstrument. Instruments keep their order
 * because the cells' instrument numbers are copied unchanged.
 */
#include "tools/composer/XmExport.h"

#include <algorithm>

namespace composer {

namespace {

constexpr uint8_t SCORE_KEY_OFF = 97;

bool SameCells(const XmPatternRecord& a, const XmPatternRecord& b) {
    // Passing both end iterators makes patterns of different sizes unequal instead of reading past
    // the shorter one.
    return std::equal(a.cells.begin(), a.cells.end(), b.cells.begin(), b.cells.end(),
                      [](const PatternCell& x, const PatternCell& y) {
                          return x.note == y.note && x.instrument == y.instrument &&
                                 x.volume == y.volume && x.effect == y.effect &&
                                 x.parameter == y.parameter;
                      });
}

XmInstrumentRecord ExportInstrument(const ScoreInstrument& instrument) {
    XmSampleRecord sample;
    sample.name = instrument.name;
    sample.data = instrument.sound.data;
    sample.sixteenBit = true;
    sample.volume = static_cast<uint8_t>(instrument.volume);
    sample.panning = static_cast<uint8_t>(instrument.panning);
    // Loop positions are passed on in samples, not bytes. A length of 0 marks a one-shot, which
    // leaves the record's loop fields alone.
    if (instrument.sound.loopLength > 0) {
        sample.loopBits = 1; // forward loop
        sample.loopStart = static_cast<uint32_t>(instrument.sound.loopStart);
        sample.loopLength = static_cast<uint32_t>(instrument.sound.loopLength);
    }
    int relativeNote = 0;
    int finetune = 0;
    SampleTuning(relativeNote, finetune);
    sample.relativeNote = static_cast<int8_t>(relativeNote);
    sample.finetune = static_cast<int8_t>(finetune);

    XmInstrumentRecord record = MakeSingleSampleInstrument(sample);
    record.name = instrument.name;
    for (const auto& [tick, value] : instrument.envelope) {
        // Values are limited to the XM range 0..64, but ticks are only narrowed to 16 bits, so
        // they must stay below 65536.
        record.volumeEnvelope.push_back(
            {static_cast<uint16_t>(tick), static_cast<uint16_t>(std::clamp(value, 0, 64))});
    }
    if (!record.volumeEnvelope.empty()) {
        record.volumeType = 1;
        if (instrument.sustainPoint >= 0) {
            // Bit 1 switches the envelope on and bit 2 its sustain point. The point is an index
            // into the envelope, so it is set only when there is one.
            record.volumeType |= 2;
            record.volumeSustain = static_cast<uint8_t>(instrument.sustainPoint);
        }
    }
    record.fadeout = static_cast<uint16_t>(instrument.fadeout);
    return record;
}

} // namespace

XmModuleRecord ExportModule(const ComposedModule& module) {
    XmModuleRecord record;
    record.name = module.title;
    record.channelCount = module.channels;
    record.flags = 1; // linear frequency table
    record.defaultSpeed = static_cast<uint16_t>(module.speed);
    record.defaultBpm = static_cast<uint16_t>(module.tempo);

    for (int first = 0; first < module.rows; first += PATTERN_ROWS) {
        XmPatternRecord pattern = MakeEmptyPattern(PATTERN_ROWS, module.channels);
        for (int row = 0; row < PATTERN_ROWS; ++row) {
            for (int channel = 0; channel < module.channels; ++channel) {
                const ScoreCell& source =
                    module.grid[static_cast<size_t>(first + row) * module.channels + channel];
                PatternCell& cell = PatternCellAt(pattern, module.channels, row, channel);
                cell.note = source.note == SCORE_KEY_OFF ? NOTE_KEY_OFF : source.note;
                cell.instrument = source.instrument;
                cell.volume = source.volume;
                cell.effect = source.effect;
                cell.parameter = source.parameter;
            }
        }
        // Slices A, B, A give two patterns and the orders 0, 1, 0.
        auto same = std::find_if(record.patterns.begin(), record.patterns.end(),
                                 [&](const XmPatternRecord& p) { return SameCells(p, pattern); });
        if (same == record.patterns.end()) {
            record.patterns.push_back(std::move(pattern));
            // Taken after the push, so size - 1 is the new pattern's index. Orders are 8 bits
            // wide, which leaves room for 256 distinct patterns.
            record.orders.push_back(static_cast<uint8_t>(record.patterns.size() - 1));
        } else {
            record.orders.push_back(static_cast<uint8_t>(same - record.patterns.begin()));
        }
    }
    // The order list has one entry per slice, even for shared patterns, so dividing the row gives
    // the order position: row 128 restarts at order 2. A row inside a slice rounds down to the
    // slice's start.
    record.restartPosition = static_cast<uint16_t>(module.restart / PATTERN_ROWS);

    for (const ScoreInstrument& instrument : module.instruments) {
        record.instruments.push_back(ExportInstrument(instrument));
    }
    return record;
}

} // namespace composer
