// The XM module writer: turns a module described by plain records (patterns of PatternCell,
// instruments with envelopes, samples as plain values) into the bytes of an XM file, packing the
// cells and delta-coding the sample data as the format stores them. Optionally reports where
// each part landed in the file, so a caller can damage one field on purpose.
// Allocates only the returned bytes; never reads files; writes one only in SaveXmModule.
#pragma once

#include "music/Song.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

/// One sample. Values are plain (not delta-coded); 8-bit samples hold -128..127.
struct XmSampleRecord {
    std::vector<int16_t> data;
    std::vector<uint8_t> rawData; // when not empty: stored verbatim (already delta-coded) and
                                  // the header's length is its size in bytes
    bool sixteenBit = false;
    uint8_t loopBits = 0;    // type bits 0..1 as stored: 0 none, 1 forward, 2 or 3 ping-pong
    uint32_t loopStart = 0;  // in samples
    uint32_t loopLength = 0; // in samples
    uint8_t volume = 64;
    int8_t finetune = 0;
    uint8_t panning = 128;
    int8_t relativeNote = 0;
    std::string name;
    // When it holds 16 deltas: the 8-bit data are stored packed as 4-bit ADPCM with this table
    // (reserved byte 0xAD, the header's length counting samples). Each value takes the entry that
    // brings the running value nearest to it, so data whose steps are all entries come back
    // exactly.
    std::vector<int8_t> adpcmTable;
};

/// One instrument. Envelopes hold at most 12 points each.
struct XmInstrumentRecord {
    std::string name;
    std::vector<XmSampleRecord> samples;
    uint8_t keymap[KEYMAP_NOTES] = {};
    std::vector<EnvelopePoint> volumeEnvelope;
    std::vector<EnvelopePoint> panningEnvelope;
    uint8_t volumeSustain = 0;
    uint8_t volumeLoopStart = 0;
    uint8_t volumeLoopEnd = 0;
    uint8_t panningSustain = 0;
    uint8_t panningLoopStart = 0;
    uint8_t panningLoopEnd = 0;
    uint8_t volumeType = 0; // bit 0 on, bit 1 sustain, bit 2 loop
    uint8_t panningType = 0;
    uint8_t vibratoType = 0;
    uint8_t vibratoSweep = 0;
    uint8_t vibratoDepth = 0;
    uint8_t vibratoRate = 0;
    uint16_t fadeout = 0;      // as stored (the player doubles it)
    uint32_t headerSize = 263; // the header is padded with zeros up to this size
};

/// One pattern: rows x channelCount cells, row after row (fewer cells: the rest are empty).
struct XmPatternRecord {
    int32_t rows = 64;
    std::vector<PatternCell> cells;
    bool storeUnpacked = false;    // write every cell as five plain bytes instead of packing
    bool storeAsEmpty = false;     // packed size 0 and no data, whatever the cells hold
    uint32_t extraHeaderBytes = 0; // zeros after the header's fields, counted in its length
};

/// One module. The song length is the number of orders.
struct XmModuleRecord {
    std::string name;
    // 0x0104: patterns, then each instrument with its sample data. 0x0103 and 0x0102:
    // instruments with their sample headers, then the patterns, then all sample data; 0x0102
    // writes 8-byte pattern headers with the rows as one byte (rows - 1, so at most 256 rows).
    uint16_t version = 0x0104;
    int32_t channelCount = 4;
    uint16_t flags = 1; // bit 0: linear frequency table
    uint16_t defaultSpeed = 6;
    uint16_t defaultBpm = 125;
    uint16_t restartPosition = 0;
    std::vector<uint8_t> orders;
    std::vector<XmPatternRecord> patterns;
    std::vector<XmInstrumentRecord> instruments;
};

/// Where the parts of a written module start, as byte offsets into the file.
struct XmFileLayout {
    std::vector<size_t> patternOffsets;                   // each pattern header
    std::vector<size_t> instrumentOffsets;                // each instrument header
    std::vector<std::vector<size_t>> sampleHeaderOffsets; // per instrument, each sample header
    std::vector<std::vector<size_t>> sampleDataOffsets;   // per instrument, each sample's data
};

/// The bytes of the module as an XM file; layout, when given, receives the offsets.
std::vector<uint8_t> WriteXmModule(const XmModuleRecord& module, XmFileLayout* layout = nullptr);
/// Writes the module to a file, whole or not at all (a file of that name from before stays
/// when it fails); false when the file cannot be written, with the system's error number in
/// error when given.
bool SaveXmModule(const XmModuleRecord& module, const std::string& path, int* error = nullptr);

/// A pattern of the given rows and channels with every cell empty.
XmPatternRecord MakeEmptyPattern(int32_t rows, int32_t channelCount);
/// The cell (row, channel) of a pattern made for channelCount channels.
PatternCell& PatternCellAt(XmPatternRecord& pattern, int32_t channelCount, int32_t row,
                           int32_t channel);
/// An instrument whose keymap sends every note to its one sample.
XmInstrumentRecord MakeSingleSampleInstrument(const XmSampleRecord& sample);
