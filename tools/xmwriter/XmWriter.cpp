/*
 * Turns module records into the bytes of an XM file and can save them to disk. Every writer
 * appends to one ByteWriter, so call order is file order, and a position is the byte count at that
 * moment. WriteXmModule lays out the file header and order table, then picks one of two
 * arrangements of patterns, instruments and sample data by version. An optional XmFileLayout
 * collects the offsets of the parts as they are written, so a caller can find them again in the
 * returned bytes.
 */
#include "tools/xmwriter/XmWriter.h"

#include "platform/system/FileSystem.h"
#include "platform/system/WholeFile.h"

#include <cstdio>
#include <cstdlib>

namespace {

// 4 bytes for this field, 16 for the eight 16-bit fields after it and 256 for the order table.
constexpr int32_t FILE_HEADER_SIZE_FIELD = 276; // header size field .. end of the order table
constexpr uint8_t STORED_KEY_OFF = 97;
constexpr uint16_t OLDEST_VERSION = 0x0102;  // 8-byte pattern headers
constexpr uint16_t CURRENT_VERSION = 0x0104; // the only one with data after each instrument
constexpr uint8_t PACKED_ADPCM_MARK = 0xAD;
constexpr size_t ADPCM_TABLE_ENTRIES = 16;

// Grows the file in memory. Numbers go out low byte first whatever the host's byte order: 0x0104
// becomes 04 01.
struct ByteWriter {
    std::vector<uint8_t> bytes;

    void Put8(uint8_t value) { bytes.push_back(value); }
    void Put16(uint16_t value) {
        Put8(uint8_t(value));
        Put8(uint8_t(value >> 8));
    }
    void Put32(uint32_t value) {
        Put16(uint16_t(value));
        Put16(uint16_t(value >> 16));
    }
    // Text of a fixed field width, padded with zeros (or spaces, as the id line needs).
    void PutText(const std::string& text, size_t width, uint8_t pad = 0) {
        // Longer text is cut at width, with no terminating zero, so the fields after it keep their
        // offsets.
        for (size_t index = 0; index < width; ++index) {
            Put8(index < text.size() ? uint8_t(text[index]) : pad);
        }
    }
    // Only ever lengthens: when the buffer has already reached size, nothing is removed.
    void PadTo(size_t size) {
        while (bytes.size() < size) {
            Put8(0);
        }
    }
    // Overwrites two bytes that must already exist; used for a size known only after the data
    // behind it is written.
    void Patch16(size_t offset, uint16_t value) {
        bytes[offset] = uint8_t(value);
        bytes[offset + 1] = uint8_t(value >> 8);
    }
};

// One cell as the format packs it: five plain bytes when every field is present (and the note
// cannot be mistaken for a flag byte), otherwise a flag byte naming the fields that follow.
void PackCell(ByteWriter& out, const PatternCell& cell, bool unpacked) {
    // Key-off is translated before the flags are built, so the stored value is what gets tested
    // and written.
    uint8_t note = cell.note == NOTE_KEY_OFF ? STORED_KEY_OFF : cell.note;
    uint8_t fields[5] = {note, cell.instrument, cell.volume, cell.effect, cell.parameter};
    uint8_t flags = 0;
    for (int32_t field = 0; field < 5; ++field) {
        if (fields[field] != 0) {
            flags = uint8_t(flags | (1 << field));
        }
    }
    // A reader tells the two forms apart by the top bit of the first byte, so a note of 0x80 or
    // more takes the flagged form even when unpacked is asked for.
    if ((unpacked || flags == 0x1F) && note < 0x80) {
        for (uint8_t field : fields) {
            out.Put8(field);
        }
        return;
    }
    // A cell with just note 49 becomes 0x81, 49; an empty cell is the single byte 0x80.
    out.Put8(uint8_t(0x80 | flags));
    for (int32_t field = 0; field < 5; ++field) {
        if (flags & (1 << field)) {
            out.Put8(fields[field]);
        }
    }
}

void WritePattern(ByteWriter& out, const XmPatternRecord& pattern, int32_t channelCount,
                  uint16_t version) {
    const bool oldest = version == OLDEST_VERSION;
    // The length counts itself (4), the packing type (1), the row count (1 or 2) and the data size
    // (2): 8 or 9 bytes. Extra bytes must be included because a reader skips by this length to
    // reach the cells.
    out.Put32((oldest ? 8 : 9) + pattern.extraHeaderBytes);
    out.Put8(0);
    if (oldest) {
        // Stored less one, so that 256 rows fit the byte as 255.
        out.Put8(uint8_t(pattern.rows - 1));
    } else {
        out.Put16(uint16_t(pattern.rows));
    }
    // The packed size depends on the cells, so its place is remembered and filled in below.
    size_t sizeField = out.bytes.size();
    out.Put16(0);
    for (uint32_t index = 0; index < pattern.extraHeaderBytes; ++index) {
        out.Put8(0);
    }
    // The size field stays 0 and no cells follow, whatever the record holds.
    if (pattern.storeAsEmpty) {
        return;
    }
    size_t dataStart = out.bytes.size();
    size_t cellCount = size_t(pattern.rows) * size_t(channelCount);
    for (size_t index = 0; index < cellCount; ++index) {
        // Cells missing from a short record are written as empty ones, so the row count in the
        // header stays true; surplus cells are left out.
        PatternCell cell = index < pattern.cells.size() ? pattern.cells[index] : PatternCell{};
        PackCell(out, cell, pattern.storeUnpacked);
    }
    size_t packedSize = out.bytes.size() - dataStart;
    out.Patch16(sizeField, uint16_t(packedSize > 0xFFFF ? 0xFFFF : packedSize));
}

void WriteEnvelope(ByteWriter& out, const std::vector<EnvelopePoint>& points) {
    // The table has a fixed size in the file: unused points are zeros and points beyond it are
    // dropped.
    for (size_t index = 0; index < size_t(ENVELOPE_FILE_POINTS); ++index) {
        EnvelopePoint point = index < points.size() ? points[index] : EnvelopePoint{};
        out.Put16(point.x);
        out.Put16(point.y);
    }
}

// All three conditions matter: raw data takes precedence over encoding, and the encoder handles
// 8-bit values with a table of exactly 16 deltas. The header mark and the data writer both ask
// here, so they cannot disagree.
bool PackedAdpcm(const XmSampleRecord& sample) {
    return sample.adpcmTable.size() == ADPCM_TABLE_ENTRIES && !sample.sixteenBit &&
           sample.rawData.empty();
}

// The header's length field: bytes, except for ADPCM, where it counts samples.
uint32_t SampleBytes(const XmSampleRecord& sample) {
    if (!sample.rawData.empty()) {
        return uint32_t(sample.rawData.size());
    }
    // An ADPCM sample of 100 values gives 100 here, though its data takes 16 + 50 = 66 bytes.
    return uint32_t(sample.data.size()) * (sample.sixteenBit ? 2u : 1u);
}

void WriteSampleHeader(ByteWriter& out, const XmSampleRecord& sample) {
    uint32_t width = sample.sixteenBit ? 2 : 1;
    out.Put32(SampleBytes(sample));
    // Records count loops in sample values, the file in bytes: a 16-bit loop start of 100 is
    // stored as 200.
    out.Put32(sample.loopStart * width);
    out.Put32(sample.loopLength * width);
    out.Put8(sample.volume);
    out.Put8(uint8_t(sample.finetune));
    out.Put8(uint8_t((sample.loopBits & 3) | (sample.sixteenBit ? 0x10 : 0)));
    out.Put8(sample.panning);
    out.Put8(uint8_t(sample.relativeNote));
    out.Put8(PackedAdpcm(sample) ? PACKED_ADPCM_MARK : 0);
    out.PutText(sample.name, 22);
}

// 4-bit ADPCM: the table, then per value the index of the delta that brings the running 8-bit
// value nearest to it (wrapping as the decoder does), two to a byte, the low nibble first.
void WriteAdpcmData(ByteWriter& out, const XmSampleRecord& sample) {
    for (int8_t delta : sample.adpcmTable) {
        out.Put8(uint8_t(delta));
    }
    // Tracks what the decoder will have rebuilt, not the source value, so each choice also
    // corrects the error left by the one before.
    int8_t running = 0;
    uint8_t pair = 0;
    for (size_t k = 0; k < sample.data.size(); ++k) {
        size_t best = 0;
        int32_t bestError = 1 << 30;
        for (size_t index = 0; index < ADPCM_TABLE_ENTRIES; ++index) {
            // The sum wraps at 8 bits: 120 + 16 gives -120, and the error is measured from that.
            const int8_t next = int8_t(uint8_t(running + sample.adpcmTable[index]));
            const int32_t error = std::abs(int32_t(next) - int32_t(sample.data[k]));
            // The strict comparison keeps the lowest index when two deltas come equally near.
            if (error < bestError) {
                best = index;
                bestError = error;
            }
        }
        running = int8_t(uint8_t(running + sample.adpcmTable[best]));
        if (k % 2 == 0) {
            pair = uint8_t(best);
        } else {
            // Indexes 3 then 5 make the byte 0x53.
            out.Put8(uint8_t(pair | (best << 4)));
        }
    }
    // An odd count leaves one index waiting; it goes out with a zero high nibble.
    if (sample.data.size() % 2 == 1) {
        out.Put8(pair);
    }
}

// Sample data are stored as differences from the previous value, starting from 0.
void WriteSampleData(ByteWriter& out, const XmSampleRecord& sample) {
    // Raw data goes out exactly as given, without delta coding.
    if (!sample.rawData.empty()) {
        out.bytes.insert(out.bytes.end(), sample.rawData.begin(), sample.rawData.end());
        return;
    }
    if (PackedAdpcm(sample)) {
        WriteAdpcmData(out, sample);
        return;
    }
    int32_t previous = 0;
    for (int16_t value : sample.data) {
        if (sample.sixteenBit) {
            out.Put16(uint16_t(value - previous));
        } else {
            // The difference is cut to 8 bits and the reader's sum wraps back: from 100 to -100 is
            // -200, stored as 56, and 100 + 56 = 156 reads as -100.
            out.Put8(uint8_t(value - previous));
        }
        previous = value;
    }
}

// The sample data of one instrument, in sample order.
void WriteInstrumentData(ByteWriter& out, const XmInstrumentRecord& instrument,
                         XmFileLayout* layout) {
    std::vector<size_t> data;
    for (const XmSampleRecord& sample : instrument.samples) {
        data.push_back(out.bytes.size());
        WriteSampleData(out, sample);
    }
    if (layout != nullptr) {
        // An instrument without samples still adds an empty list, which keeps the list index equal
        // to the instrument index.
        layout->sampleDataOffsets.push_back(data);
    }
}

// One instrument with its sample headers; its sample data too when withData (the current
// layout), otherwise the caller writes them later with WriteInstrumentData.
void WriteInstrument(ByteWriter& out, const XmInstrumentRecord& instrument, XmFileLayout* layout,
                     bool withData) {
    size_t start = out.bytes.size();
    out.Put32(instrument.headerSize);
    out.PutText(instrument.name, 22);
    out.Put8(0);
    out.Put16(uint16_t(instrument.samples.size()));
    if (!instrument.samples.empty()) {
        // The size of one sample header, which must match what WriteSampleHeader puts out: 12 + 6
        // + 22 bytes.
        out.Put32(40);
        for (uint8_t slot : instrument.keymap) {
            out.Put8(slot);
        }
        WriteEnvelope(out, instrument.volumeEnvelope);
        WriteEnvelope(out, instrument.panningEnvelope);
        out.Put8(uint8_t(instrument.volumeEnvelope.size()));
        out.Put8(uint8_t(instrument.panningEnvelope.size()));
        out.Put8(instrument.volumeSustain);
        out.Put8(instrument.volumeLoopStart);
        out.Put8(instrument.volumeLoopEnd);
        out.Put8(instrument.panningSustain);
        out.Put8(instrument.panningLoopStart);
        out.Put8(instrument.panningLoopEnd);
        out.Put8(instrument.volumeType);
        out.Put8(instrument.panningType);
        out.Put8(instrument.vibratoType);
        out.Put8(instrument.vibratoSweep);
        out.Put8(instrument.vibratoDepth);
        out.Put8(instrument.vibratoRate);
        out.Put16(instrument.fadeout);
    }
    // headerSize is measured from the instrument's first byte. Padding brings the sample headers
    // to the place it announces; if it is smaller than the fields already written, those stay and
    // the headers follow them.
    out.PadTo(start + instrument.headerSize);
    std::vector<size_t> headers;
    for (const XmSampleRecord& sample : instrument.samples) {
        headers.push_back(out.bytes.size());
        WriteSampleHeader(out, sample);
    }
    if (layout != nullptr) {
        layout->instrumentOffsets.push_back(start);
        layout->sampleHeaderOffsets.push_back(headers);
    }
    if (withData) {
        WriteInstrumentData(out, instrument, layout);
    }
}

} // namespace

// Builds the whole file in memory. Offsets are appended to layout without clearing it, so pass a
// fresh one for each call; null skips the recording.
std::vector<uint8_t> WriteXmModule(const XmModuleRecord& module, XmFileLayout* layout) {
    ByteWriter out;
    out.PutText(XM_ID_TEXT, XM_ID_LENGTH);
    out.PutText(module.name, 20);
    out.Put8(0x1A);
    out.PutText("mirn xmwriter", 20, ' ');
    out.Put16(module.version);
    out.Put32(FILE_HEADER_SIZE_FIELD);
    out.Put16(uint16_t(module.orders.size()));
    out.Put16(module.restartPosition);
    out.Put16(uint16_t(module.channelCount));
    out.Put16(uint16_t(module.patterns.size()));
    out.Put16(uint16_t(module.instruments.size()));
    out.Put16(module.flags);
    out.Put16(module.defaultSpeed);
    out.Put16(module.defaultBpm);
    for (size_t index = 0; index < size_t(ORDER_TABLE_SIZE); ++index) {
        out.Put8(index < module.orders.size() ? module.orders[index] : 0);
    }
    const bool current = module.version >= CURRENT_VERSION;
    // Before 0x0104 the order is all instrument and sample headers, then all patterns, then all
    // sample data. From 0x0104 on, patterns come first and each instrument is followed directly by
    // its own data.
    if (!current) {
        for (const XmInstrumentRecord& instrument : module.instruments) {
            WriteInstrument(out, instrument, layout, false);
        }
    }
    for (const XmPatternRecord& pattern : module.patterns) {
        if (layout != nullptr) {
            layout->patternOffsets.push_back(out.bytes.size());
        }
        WritePattern(out, pattern, module.channelCount, module.version);
    }
    for (const XmInstrumentRecord& instrument : module.instruments) {
        if (current) {
            WriteInstrument(out, instrument, layout, true);
        } else {
            WriteInstrumentData(out, instrument, layout);
        }
    }
    return out.bytes;
}

// When error is given it is set on success too, to 0.
bool SaveXmModule(const XmModuleRecord& module, const std::string& path, int* error) {
    const std::vector<uint8_t> bytes = WriteXmModule(module);
    const int failed = WriteWholeFile(path.c_str(), bytes.data(), bytes.size());
    if (error != nullptr) {
        *error = failed;
    }
    return failed == 0;
}

// Allocates every cell up front; rows and channelCount must not be negative.
XmPatternRecord MakeEmptyPattern(int32_t rows, int32_t channelCount) {
    XmPatternRecord pattern;
    pattern.rows = rows;
    pattern.cells.assign(size_t(rows) * size_t(channelCount), PatternCell{});
    return pattern;
}

// Cells lie row by row: with 4 channels, row 2, channel 1 is index 9. A short record grows to
// reach it, which can move the cells, so a reference from an earlier call may no longer be valid.
PatternCell& PatternCellAt(XmPatternRecord& pattern, int32_t channelCount, int32_t row,
                           int32_t channel) {
    size_t index = size_t(row) * size_t(channelCount) + size_t(channel);
    if (pattern.cells.size() <= index) {
        pattern.cells.resize(index + 1);
    }
    return pattern.cells[index];
}

XmInstrumentRecord MakeSingleSampleInstrument(const XmSampleRecord& sample) {
    XmInstrumentRecord instrument;
    instrument.samples.push_back(sample);
    return instrument;
}
