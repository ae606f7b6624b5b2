// The XM module loader. Reads through the installed file callbacks, or from bytes in memory.
//
// Index
//   [SECTION] Format constants and limits
//   [SECTION] Loader state, failure reasons and warnings
//   [SECTION] Reading helpers
//   [SECTION] Patterns
//   [SECTION] Instrument headers and envelopes
//   [SECTION] Sample headers
//   [SECTION] Sample data: delta coding, 4-bit ADPCM, loop guards
//   [SECTION] Instruments
//   [SECTION] File callbacks and streams (files, and bytes in memory)
//   [SECTION] The module: header, the two layouts
//   [SECTION] LoadSong, LoadSongFromMemory and ReleaseSong
//
// Two layouts are read. Version 0x0104, the current one: file header, patterns, then each
// instrument with its sample headers followed at once by its sample data. Versions 0x0102 and
// 0x0103: file header, every instrument with its sample headers (no data), then the patterns,
// then the sample data of all samples in instrument and sample order; in 0x0102 only, the pattern
// header is 8 bytes and gives the row count as one byte holding rows - 1. Other versions are
// refused.
//
// Beyond the format's own checks (identification text, version) the loader refuses a file whose
// structure would make the player read or write outside its tables: more than MAX_CHANNELS
// channels, a song length of 0 or above 256, more than 256 stored patterns, a pattern of 0 rows
// or more than MAX_PATTERN_ROWS rows, more than 256 instruments, an envelope sustain or loop index
// (of a bit that is on) at or past the point count, a default BPM of 0 (or one that does not fit
// the 16-bit field),
// a header or pattern data cut short by the end of the file, sample data adding up to more than
// MAX_SONG_SAMPLE_BYTES. Every refusal leaves its reason for SongFailureReason.
//
// It is lenient where trackers are: an instrument of more than 16 samples keeps the 16 its keymap
// can name (the headers and data of the others are read past), a sample loop that ends past the
// sample is cut at the sample's end (a loop starting past it is dropped), a file that ends inside
// sample data or before its last instruments loads with the missing parts silent (and says so in
// SongLoadWarning when the missing part is played; a sample declared far past the end of the file
// ends where the file does, so memory follows the file's size), envelope values above 64 are taken
// as 64.
// Two fields out of range are held in range as the trackers do, each with its line in
// SongLoadWarning: a restart position at or past the song length restarts at 0, and an envelope
// of more than 12 points plays the 12 the file holds.
#include "music/XmLoader.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

InstrumentSample emptySample = {};
Instrument emptyInstrument = {};

namespace {

// ---------------------------------------------------------------------------------------------
// [SECTION] Format constants and limits
// ---------------------------------------------------------------------------------------------

constexpr int32_t XM_VERSION_OFFSET = 58;
constexpr uint16_t XM_OLDEST_VERSION = 0x0102;         // 8-byte pattern headers, instruments first
constexpr uint16_t XM_INSTRUMENTS_FIRST_LAST = 0x0103; // last version with instruments first
constexpr uint16_t XM_CURRENT_VERSION = 0x0104;
constexpr int32_t FILE_HEADER_OFFSET = 60;         // where the header size field sits
constexpr int32_t FILE_HEADER_BYTES = 276;         // header size field .. end of the order table
constexpr int32_t PATTERN_HEADER_BYTES = 9;        // length, packing type, rows (2), packed size
constexpr int32_t OLDEST_PATTERN_HEADER_BYTES = 8; // length, packing type, rows - 1 (1), size
constexpr int32_t MAX_FILE_PATTERNS = 256;         // patterns the order table can name
constexpr int32_t MAX_PATTERN_ROWS = 1024;         // the most any tracker writes into an XM pattern
constexpr int32_t MAX_INSTRUMENTS = 256;
constexpr int32_t MISSING_PATTERN_ROWS = 64; // rows of a pattern the order names but the file lacks
constexpr int32_t INSTRUMENT_NAME_AND_TYPE_BYTES = 23;
constexpr int32_t INSTRUMENT_FIXED_BYTES = 212; // sample header size .. fadeout
constexpr int32_t SAMPLE_HEADER_BYTES = 40;
constexpr int32_t SAMPLE_GUARD_ENTRIES = 8;

// The sample header's type byte.
constexpr uint8_t SAMPLE_FORWARD_LOOP = 0x01;
constexpr uint8_t SAMPLE_PINGPONG_LOOP = 0x02; // wins when both loop bits are set
constexpr uint8_t SAMPLE_16_BIT = 0x10;
// The reserved byte after the relative note: a tracker's extension marks 8-bit sample data
// packed as 4-bit ADPCM with this value.
constexpr int32_t SAMPLE_PACKING_AT = 17;
constexpr uint8_t SAMPLE_PACKED_ADPCM = 0xAD;
constexpr int32_t ADPCM_TABLE_BYTES = 16;

// Declared sample data of all samples together; far above real modules, it keeps a damaged
// length field from asking for gigabytes.
constexpr uint64_t MAX_SONG_SAMPLE_BYTES = uint64_t(128) << 20;
// Samples of silence a load keeps, over all samples, for sample data the file does not have:
// below it a cut sample keeps its declared length (its missing part silent); past it a sample ends
// where the file does, so a length field far beyond the file costs no memory.
constexpr uint64_t MAX_SILENT_TAIL_ENTRIES = uint64_t(1) << 20;
// Sample data are read in blocks of this many bytes at first, doubling, so a buffer only grows
// with what the file holds.
constexpr int32_t SAMPLE_READ_CHUNK = 64 * 1024;

// ---------------------------------------------------------------------------------------------
// [SECTION] Loader state, failure reasons and warnings
// ---------------------------------------------------------------------------------------------

constexpr size_t MESSAGE_CAPACITY = 160;
// The warning holds several lines (every clamp and the cut); lines past its capacity are left
// out, marked by WARNING_MORE at its end.
constexpr size_t WARNING_CAPACITY = 512;
constexpr const char* WARNING_SEPARATOR = "; ";
constexpr const char* WARNING_MORE = "; ...";

// How one kept sample's data are stored in the file.
enum class SampleStorage : uint8_t { DELTA_8, DELTA_16, ADPCM_4 };

// What the sample data of one instrument hold, noted while its headers are read and used when
// its data are read: at once in the current layout, after the patterns in the older ones.
struct InstrumentData {
    SampleStorage storage[MAX_INSTRUMENT_SAMPLES];
    uint64_t skippedBytes; // data of the samples beyond the 16 slots, which follow the others
};

struct LoaderState {
    SongFileCallbacks callbacks;
    char failureReason[MESSAGE_CAPACITY];
    char warning[WARNING_CAPACITY];
    InstrumentData instrumentData[MAX_INSTRUMENTS];
};

LoaderState loader;

// One parse: the song being filled, its stream and what the parse has counted so far.
struct Parse {
    Song* song;
    SongStream* stream;
    uint16_t version;
    uint64_t sampleBytesTotal;   // declared, of the kept samples
    uint64_t missingSampleBytes; // of the kept samples, past the end of the file
    uint64_t silentTailEntries;  // samples kept silent for missing data (MAX_SILENT_TAIL_ENTRIES)
    int32_t instrumentsRead;     // instruments the file holds; the rest are left out
};

// Records the reason of a refusal (printf-style) and returns false, so a check reads
// `return Fail("...")`.
[[gnu::format(printf, 1, 2)]] bool Fail(const char* format, ...) {
    va_list arguments;
    va_start(arguments, format);
    std::vsnprintf(loader.failureReason, sizeof(loader.failureReason), format, arguments);
    va_end(arguments);
    return false;
}

// Adds one line (printf-style) to the load warning, after those already noted. A line is kept
// whole or left out: once one does not fit, the warning ends in WARNING_MORE and takes no more.
[[gnu::format(printf, 1, 2)]] void Warn(const char* format, ...) {
    char line[MESSAGE_CAPACITY];
    va_list arguments;
    va_start(arguments, format);
    std::vsnprintf(line, sizeof(line), format, arguments);
    va_end(arguments);
    const size_t used = std::strlen(loader.warning);
    const size_t moreLength = std::strlen(WARNING_MORE);
    if (used >= moreLength && std::strcmp(loader.warning + used - moreLength, WARNING_MORE) == 0) {
        return; // already full
    }
    const char* separator = used > 0 ? WARNING_SEPARATOR : "";
    if (used + std::strlen(separator) + std::strlen(line) + moreLength < sizeof(loader.warning)) {
        std::snprintf(loader.warning + used, sizeof(loader.warning) - used, "%s%s", separator,
                      line);
    } else {
        std::snprintf(loader.warning + used, sizeof(loader.warning) - used, "%s", WARNING_MORE);
    }
}

// A read came up short: the file ends (or, after a seek past its end, the data would have
// started) at the stream's position.
bool FailTruncated(SongStream* stream) {
    return Fail("truncated at byte %d", TellSongStream(stream));
}

// ---------------------------------------------------------------------------------------------
// [SECTION] Reading helpers
// ---------------------------------------------------------------------------------------------

uint16_t ReadLe16(const uint8_t* bytes) {
    return uint16_t(bytes[0] | (bytes[1] << 8));
}

uint32_t ReadLe32(const uint8_t* bytes) {
    return uint32_t(bytes[0]) | (uint32_t(bytes[1]) << 8) | (uint32_t(bytes[2]) << 16) |
           (uint32_t(bytes[3]) << 24);
}

// Reads exactly byteCount bytes; false when the file ends first.
bool ReadExact(SongStream* stream, void* buffer, int32_t byteCount) {
    return ReadSongStream(stream, buffer, byteCount) == byteCount;
}

// ReadExact that records the truncation as the failure reason.
bool ReadRequired(SongStream* stream, void* buffer, int32_t byteCount) {
    return ReadExact(stream, buffer, byteCount) || FailTruncated(stream);
}

// Seeks to an absolute position computed in 64 bits; false when it does not fit the callback
// (the file cannot reach it: the data it names is past the end).
bool SeekAbsolute(SongStream* stream, int64_t position) {
    if (position < 0 || position > INT32_MAX) {
        return false;
    }
    SeekSongStream(stream, int32_t(position), 0);
    return true;
}

bool SeekRequired(SongStream* stream, int64_t position) {
    return SeekAbsolute(stream, position) ||
           Fail("truncated at byte %d (a header names byte %lld)", TellSongStream(stream),
                static_cast<long long>(position));
}

// ---------------------------------------------------------------------------------------------
// [SECTION] Patterns
// ---------------------------------------------------------------------------------------------

// One packed cell: a flag byte with bit 7 set says which fields follow; otherwise the byte is
// the note and all four other fields follow.
bool DecodeCell(SongStream* stream, PatternCell* cell) {
    uint8_t lead = 0;
    if (!ReadRequired(stream, &lead, 1)) {
        return false;
    }
    uint8_t fields[5] = {};
    if (lead & 0x80) {
        for (int32_t field = 0; field < 5; ++field) {
            if ((lead & (1 << field)) && !ReadRequired(stream, &fields[field], 1)) {
                return false;
            }
        }
    } else {
        fields[0] = lead;
        if (!ReadRequired(stream, &fields[1], 4)) {
            return false;
        }
    }
    cell->note = fields[0] == 97 ? NOTE_KEY_OFF : fields[0];
    cell->instrument = fields[1] > 128 ? 0 : fields[1];
    cell->volume = fields[2];
    cell->effect = fields[3];
    cell->parameter = fields[4];
    return true;
}

bool AllocateCells(Pattern* pattern, int32_t rows, int32_t channelCount) {
    pattern->rows = rows;
    pattern->cells = nullptr;
    size_t cellCount = size_t(rows) * size_t(channelCount);
    if (cellCount == 0) {
        return true;
    }
    pattern->cells = static_cast<PatternCell*>(std::calloc(cellCount, sizeof(PatternCell)));
    return pattern->cells != nullptr || Fail("out of memory");
}

// The stored patterns, then the ones the order table names beyond them. The header length is
// honoured (the cells start that many bytes after the header's start) but never taken as
// shorter than the fields the version puts there.
bool ReadPatterns(Parse& parse, int32_t filePatterns) {
    Song* song = parse.song;
    const bool oldestLayout = parse.version == XM_OLDEST_VERSION;
    const int32_t fixedBytes = oldestLayout ? OLDEST_PATTERN_HEADER_BYTES : PATTERN_HEADER_BYTES;
    for (int32_t index = 0; index < filePatterns; ++index) {
        const int64_t start = TellSongStream(parse.stream);
        uint8_t header[PATTERN_HEADER_BYTES];
        if (!ReadRequired(parse.stream, header, fixedBytes)) {
            return false;
        }
        const uint32_t headerLength = ReadLe32(header);
        const int32_t rows = oldestLayout ? header[5] + 1 : ReadLe16(header + 5);
        const uint16_t packedSize = oldestLayout ? ReadLe16(header + 6) : ReadLe16(header + 7);
        if (rows == 0 || rows > MAX_PATTERN_ROWS) {
            return Fail("pattern %d of %d rows (1 to %d are played)", index, rows,
                        MAX_PATTERN_ROWS);
        }
        if (headerLength > uint32_t(fixedBytes) &&
            !SeekRequired(parse.stream, start + int64_t(headerLength))) {
            return false;
        }
        Pattern* pattern = &song->patterns[index];
        if (!AllocateCells(pattern, rows, song->channelCount)) {
            return false;
        }
        if (packedSize == 0) {
            continue;
        }
        // Exactly rows x channels cells are decoded; the packed size does not delimit them.
        const int32_t cellCount = rows * song->channelCount;
        for (int32_t cell = 0; cell < cellCount; ++cell) {
            if (!DecodeCell(parse.stream, &pattern->cells[cell])) {
                return false;
            }
        }
    }
    for (int32_t index = filePatterns; index < song->patternCount; ++index) {
        if (!AllocateCells(&song->patterns[index], MISSING_PATTERN_ROWS, song->channelCount)) {
            return false;
        }
    }
    return true;
}

// ---------------------------------------------------------------------------------------------
// [SECTION] Instrument headers and envelopes
// ---------------------------------------------------------------------------------------------

// Envelope points, counts and indices as the file holds them. A count above the 12 points the
// file holds plays those 12, as the trackers do, with a warning. False when the player would
// index past the points (an index of an active sustain or loop at or past the count).
bool CheckEnvelope(int32_t instrumentIndex, const char* kind, EnvelopePoint* points, uint8_t* count,
                   uint8_t* type, uint8_t sustain, uint8_t loopStart, uint8_t loopEnd) {
    if (*count > ENVELOPE_FILE_POINTS) {
        Warn("instrument %d: %s envelope of %d points, the first %d played", instrumentIndex + 1,
             kind, *count, ENVELOPE_FILE_POINTS);
        *count = ENVELOPE_FILE_POINTS;
    }
    for (int32_t point = 0; point < ENVELOPE_FILE_POINTS; ++point) {
        if (points[point].y > 64) {
            points[point].y = 64;
        }
    }
    if (*count < 2) {
        *type = 0;
    }
    if (!(*type & ENVELOPE_ON)) {
        return true;
    }
    if ((*type & ENVELOPE_SUSTAIN) && sustain >= *count) {
        return Fail("instrument %d: %s envelope sustain point %d of %d points", instrumentIndex + 1,
                    kind, sustain, *count);
    }
    if ((*type & ENVELOPE_LOOP) && (loopStart >= *count || loopEnd >= *count)) {
        return Fail("instrument %d: %s envelope loop %d to %d of %d points", instrumentIndex + 1,
                    kind, loopStart, loopEnd, *count);
    }
    return true;
}

void ReadEnvelopePoints(const uint8_t* bytes, EnvelopePoint* points) {
    for (int32_t point = 0; point < ENVELOPE_FILE_POINTS; ++point) {
        points[point].x = ReadLe16(bytes + point * 4);
        points[point].y = ReadLe16(bytes + point * 4 + 2);
    }
}

bool ReadInstrumentHeader(Instrument* instrument, int32_t instrumentIndex, SongStream* stream) {
    uint8_t bytes[INSTRUMENT_FIXED_BYTES];
    if (!ReadRequired(stream, bytes, INSTRUMENT_FIXED_BYTES)) {
        return false;
    }
    // bytes[0..3]: the sample header size, ignored (every sample header is 40 bytes).
    std::memcpy(instrument->keymap, bytes + 4, KEYMAP_NOTES);
    ReadEnvelopePoints(bytes + 100, instrument->volumeEnvelope);
    ReadEnvelopePoints(bytes + 148, instrument->panningEnvelope);
    const uint8_t* counts = bytes + 196;
    instrument->volumePointCount = counts[0];
    instrument->panningPointCount = counts[1];
    instrument->volumeSustain = counts[2];
    instrument->volumeLoopStart = counts[3];
    instrument->volumeLoopEnd = counts[4];
    instrument->panningSustain = counts[5];
    instrument->panningLoopStart = counts[6];
    instrument->panningLoopEnd = counts[7];
    instrument->volumeType = counts[8];
    instrument->panningType = counts[9];
    instrument->vibratoType = counts[10];
    instrument->vibratoSweep = counts[11];
    instrument->vibratoDepth = counts[12];
    instrument->vibratoRate = counts[13];
    // Doubled; the largest file values would wrap the 16-bit field, so they stop at its top.
    uint32_t fadeout = uint32_t(ReadLe16(bytes + 210)) * 2;
    instrument->fadeout = uint16_t(fadeout > 0xFFFF ? 0xFFFF : fadeout);
    return CheckEnvelope(instrumentIndex, "volume", instrument->volumeEnvelope,
                         &instrument->volumePointCount, &instrument->volumeType,
                         instrument->volumeSustain, instrument->volumeLoopStart,
                         instrument->volumeLoopEnd) &&
           CheckEnvelope(instrumentIndex, "panning", instrument->panningEnvelope,
                         &instrument->panningPointCount, &instrument->panningType,
                         instrument->panningSustain, instrument->panningLoopStart,
                         instrument->panningLoopEnd);
}

// ---------------------------------------------------------------------------------------------
// [SECTION] Sample headers
// ---------------------------------------------------------------------------------------------

// How a sample's data are stored, from its header's type and reserved bytes. The ADPCM mark is
// only ever written for 8-bit data; on a 16-bit sample it is not taken as one.
SampleStorage StorageOf(const uint8_t* header) {
    if (header[14] & SAMPLE_16_BIT) {
        return SampleStorage::DELTA_16;
    }
    return header[SAMPLE_PACKING_AT] == SAMPLE_PACKED_ADPCM ? SampleStorage::ADPCM_4
                                                            : SampleStorage::DELTA_8;
}

// Bytes the file holds for a sample of this header: the declared length, except for ADPCM,
// whose length counts samples and whose data are the delta table and two samples per byte.
uint64_t StoredBytes(const uint8_t* header) {
    const uint32_t length = ReadLe32(header);
    if (StorageOf(header) == SampleStorage::ADPCM_4) {
        return ADPCM_TABLE_BYTES + (uint64_t(length) + 1) / 2;
    }
    return length;
}

void KeepLoopInsideSample(InstrumentSample* sample);

// Converts one 40-byte sample header into the sample record.
void ConvertSampleHeader(const uint8_t* header, InstrumentSample* sample) {
    sample->length = ReadLe32(header);
    sample->loopStart = ReadLe32(header + 4);
    sample->loopLength = ReadLe32(header + 8);
    sample->volume = header[12];
    sample->finetune = int8_t(header[13]);
    uint8_t type = header[14];
    sample->panning = header[15];
    sample->relativeNote = int8_t(header[16]);

    sample->loopType = LOOP_NONE;
    if (type & SAMPLE_FORWARD_LOOP) {
        sample->loopType = LOOP_FORWARD;
    }
    if (type & SAMPLE_PINGPONG_LOOP) {
        sample->loopType = LOOP_PINGPONG;
    }
    if (sample->loopType == LOOP_NONE) {
        sample->loopStart = 0;
        sample->loopLength = sample->length;
    }
    if (StorageOf(header) == SampleStorage::DELTA_16) {
        sample->length /= 2;
        sample->loopStart /= 2;
        sample->loopLength /= 2;
    }
    KeepLoopInsideSample(sample);
}

// The mixer's loop boundary must lie inside the data: a loop starting past the end is dropped,
// one running past the end stops at it; an unlooped sample spans its whole length.
void KeepLoopInsideSample(InstrumentSample* sample) {
    if (sample->loopType != LOOP_NONE) {
        if (sample->loopStart >= sample->length) {
            sample->loopLength = 0;
        } else if (uint64_t(sample->loopStart) + sample->loopLength > sample->length) {
            sample->loopLength = sample->length - sample->loopStart;
        }
    }
    // An unlooped sample (or a loop left empty) spans the whole sample, also after its length
    // was cut to what the file holds.
    if (sample->loopType == LOOP_NONE || sample->loopLength == 0) {
        sample->loopStart = 0;
        sample->loopLength = sample->length;
        sample->loopType = LOOP_NONE;
    }
}

// ---------------------------------------------------------------------------------------------
// [SECTION] Sample data: delta coding, 4-bit ADPCM, loop guards
// ---------------------------------------------------------------------------------------------

// 4-bit ADPCM: a table of 16 signed 8-bit deltas, then one 4-bit table index per sample, two to
// a byte, the low nibble first. Each sample is the previous one (0 before the first) plus its
// delta, wrapping as 8-bit values. Writes plain 8-bit values into the first length bytes of
// plain; packedCount bytes of packed are present (the rest of the file is missing).
void DecodeAdpcm(const uint8_t* packed, uint64_t packedCount, uint32_t length, uint8_t* plain,
                 uint32_t* decoded) {
    *decoded = 0;
    if (packedCount < ADPCM_TABLE_BYTES) {
        return;
    }
    const uint8_t* table = packed;
    const uint8_t* indices = packed + ADPCM_TABLE_BYTES;
    const uint64_t indexBytes = packedCount - ADPCM_TABLE_BYTES;
    uint8_t value = 0;
    uint32_t k = 0;
    for (; k < length && k / 2 < indexBytes; ++k) {
        const uint8_t byte = indices[k / 2];
        value = uint8_t(value + table[(k & 1) ? byte >> 4 : byte & 15]);
        plain[k] = value;
    }
    *decoded = k;
}

// Reads up to byteCount bytes into a buffer that grows with what arrives, so a length field far
// beyond the file costs only what the file holds. Null (nothing read) when out of memory;
// *bytesRead says how many arrived.
uint8_t* ReadGrowing(SongStream* stream, int32_t byteCount, int32_t* bytesRead) {
    *bytesRead = 0;
    int32_t capacity = byteCount < SAMPLE_READ_CHUNK ? byteCount : SAMPLE_READ_CHUNK;
    uint8_t* buffer = static_cast<uint8_t*>(std::malloc(size_t(capacity)));
    while (buffer != nullptr) {
        const int32_t count = ReadSongStream(stream, buffer + *bytesRead, capacity - *bytesRead);
        *bytesRead += count > 0 ? count : 0;
        if (*bytesRead < capacity || capacity == byteCount) {
            return buffer;
        }
        capacity = byteCount - capacity < capacity ? byteCount : capacity * 2;
        uint8_t* grown = static_cast<uint8_t*>(std::realloc(buffer, size_t(capacity)));
        if (grown == nullptr) {
            std::free(buffer);
        }
        buffer = grown;
    }
    return nullptr;
}

// How many samples the stored bytes give: all of them from a data source, else what the file
// held (for ADPCM, past its delta table).
uint32_t PresentSamples(SampleStorage storage, uint32_t length, int64_t bytesRead) {
    int64_t present = length;
    if (storage == SampleStorage::ADPCM_4) {
        present = bytesRead < ADPCM_TABLE_BYTES ? 0 : (bytesRead - ADPCM_TABLE_BYTES) * 2;
    } else {
        present = storage == SampleStorage::DELTA_16 ? bytesRead / 2 : bytesRead;
    }
    return present < int64_t(length) ? uint32_t(present) : length;
}

// Reads (or takes from the song's sample data source) one sample's data into sample->data,
// undoes the delta coding or the ADPCM packing and writes the loop guard entry. Bytes past the
// end of the file are counted as missing and play as silence: the sample keeps its length while
// the song's silent tails stay within MAX_SILENT_TAIL_ENTRIES; past that, the sample ends where
// the file does (its loop held inside it), so memory follows the file's size. Out of memory, the
// sample is left empty (silent).
void ReadSampleData(Parse& parse, InstrumentSample* sample, SampleStorage storage,
                    int32_t instrumentIndex, int32_t sampleIndex) {
    Song* song = parse.song;
    SongStream* stream = parse.stream;
    const uint32_t declaredLength = sample->length;
    const bool sixteenBit = storage == SampleStorage::DELTA_16;
    const int32_t plainBytes = int32_t(sixteenBit ? uint64_t(declaredLength) * 2 : declaredLength);
    const int32_t storedBytes = int32_t(storage == SampleStorage::ADPCM_4
                                            ? ADPCM_TABLE_BYTES + (uint64_t(declaredLength) + 1) / 2
                                            : uint64_t(plainBytes));
    // The stored bytes as read, or the source's plain data.
    uint8_t* stored = nullptr;
    int32_t bytesRead = 0;
    if (song->sampleDataSource != nullptr) {
        stored = static_cast<uint8_t*>(std::calloc(size_t(plainBytes), 1));
        if (stored != nullptr) {
            song->sampleDataSource(stored, plainBytes, sixteenBit ? 16 : 8, instrumentIndex,
                                   sampleIndex);
        }
        SeekSongStream(stream, storedBytes, 1);
    } else {
        stored = ReadGrowing(stream, storedBytes, &bytesRead);
        if (stored == nullptr) {
            SeekSongStream(stream, storedBytes - bytesRead, 1);
        }
        parse.missingSampleBytes += uint64_t(storedBytes - bytesRead);
    }
    const uint32_t present = song->sampleDataSource != nullptr
                                 ? declaredLength
                                 : PresentSamples(storage, declaredLength, bytesRead);
    const uint64_t silentTail = declaredLength - present;
    if (parse.silentTailEntries + silentTail <= MAX_SILENT_TAIL_ENTRIES) {
        parse.silentTailEntries += silentTail;
    } else {
        sample->length = present;
        KeepLoopInsideSample(sample);
    }
    const uint32_t length = sample->length;
    sample->data = length == 0 || stored == nullptr
                       ? nullptr
                       : static_cast<int16_t*>(
                             std::calloc(size_t(length) + SAMPLE_GUARD_ENTRIES, sizeof(int16_t)));
    if (sample->data == nullptr) {
        std::free(stored);
        sample->length = 0;
        KeepLoopInsideSample(sample);
        return; // the sample stays silent
    }
    int16_t* data = sample->data;
    const uint32_t kept = present < length ? present : length;
    if (storage == SampleStorage::ADPCM_4 && song->sampleDataSource == nullptr) {
        uint8_t* plain = static_cast<uint8_t*>(std::malloc(size_t(kept) + 1));
        uint32_t decoded = 0;
        if (plain != nullptr) {
            DecodeAdpcm(stored, uint64_t(bytesRead), kept, plain, &decoded);
            for (uint32_t k = 0; k < decoded; ++k) {
                data[k] = int16_t(int8_t(plain[k]) * 256);
            }
        }
        std::free(plain);
    } else if (sixteenBit) {
        for (uint32_t k = 0; k < kept; ++k) {
            data[k] = int16_t(ReadLe16(stored + 2 * size_t(k)));
        }
    } else {
        for (uint32_t k = 0; k < kept; ++k) {
            data[k] = int16_t(int8_t(stored[k]) * 256);
        }
    }
    std::free(stored);
    if (song->sampleDataSource == nullptr && storage != SampleStorage::ADPCM_4) {
        // Delta coding; the samples the file does not have stay 0 (silent), not the last value.
        uint16_t sum = 0;
        for (uint32_t k = 0; k < kept; ++k) {
            sum = uint16_t(sum + uint16_t(data[k]));
            data[k] = int16_t(sum);
        }
    }
    const uint32_t loopEnd = sample->loopStart + sample->loopLength;
    if (sample->loopType == LOOP_PINGPONG) {
        data[loopEnd] = data[loopEnd - 1];
    } else if (sample->loopType == LOOP_FORWARD) {
        data[loopEnd] = data[sample->loopStart];
    }
}

// ---------------------------------------------------------------------------------------------
// [SECTION] Instruments
// ---------------------------------------------------------------------------------------------

enum class InstrumentRead { READ, FAILED, FILE_ENDED };

void MakeEmptyInstrument(Instrument* instrument) {
    instrument->sampleCount = 0;
    for (int32_t slot = 0; slot < MAX_INSTRUMENT_SAMPLES; ++slot) {
        instrument->samples[slot] = &emptySample;
    }
}

// Reads one instrument's header and its sample headers, allocating its kept samples and noting
// how their data are stored; the stream is left where the sample data would follow.
InstrumentRead ReadInstrumentHeaders(Parse& parse, int32_t instrumentIndex) {
    Song* song = parse.song;
    SongStream* stream = parse.stream;
    Instrument* instrument = &song->instruments[instrumentIndex];
    InstrumentData* pending = &loader.instrumentData[instrumentIndex];
    *pending = {};
    MakeEmptyInstrument(instrument);
    const int64_t start = TellSongStream(stream);
    uint8_t head[4];
    if (!ReadExact(stream, head, 4)) {
        return InstrumentRead::FILE_ENDED;
    }
    const uint32_t headerSize = ReadLe32(head);
    SeekSongStream(stream, INSTRUMENT_NAME_AND_TYPE_BYTES, 1);
    uint8_t countBytes[2];
    if (!ReadExact(stream, countBytes, 2)) {
        return InstrumentRead::FILE_ENDED;
    }
    const int32_t fileSamples = ReadLe16(countBytes);
    if (fileSamples == 0) {
        return SeekRequired(stream, start + int64_t(headerSize)) ? InstrumentRead::READ
                                                                 : InstrumentRead::FAILED;
    }
    if (!ReadInstrumentHeader(instrument, instrumentIndex, stream) ||
        !SeekRequired(stream, start + int64_t(headerSize))) {
        return InstrumentRead::FAILED;
    }
    // The keymap names slots 0..15; samples beyond them are never played.
    const int32_t kept =
        fileSamples < MAX_INSTRUMENT_SAMPLES ? fileSamples : MAX_INSTRUMENT_SAMPLES;
    for (int32_t slot = 0; slot < fileSamples; ++slot) {
        uint8_t header[SAMPLE_HEADER_BYTES];
        if (!ReadRequired(stream, header, SAMPLE_HEADER_BYTES)) {
            return InstrumentRead::FAILED;
        }
        if (slot >= kept) {
            pending->skippedBytes += StoredBytes(header);
            continue;
        }
        InstrumentSample* sample =
            static_cast<InstrumentSample*>(std::calloc(1, sizeof(InstrumentSample)));
        if (sample == nullptr) {
            Fail("out of memory");
            return InstrumentRead::FAILED;
        }
        instrument->samples[slot] = sample;
        instrument->sampleCount = slot + 1;
        ConvertSampleHeader(header, sample);
        pending->storage[slot] = StorageOf(header);
        const uint64_t byteCount = pending->storage[slot] == SampleStorage::DELTA_16
                                       ? uint64_t(sample->length) * 2
                                       : sample->length;
        parse.sampleBytesTotal += byteCount;
        if (parse.sampleBytesTotal > MAX_SONG_SAMPLE_BYTES) {
            Fail("sample data of more than %llu bytes",
                 static_cast<unsigned long long>(MAX_SONG_SAMPLE_BYTES));
            return InstrumentRead::FAILED;
        }
        // The data are allocated when they are read (ReadSampleData): only then is it known how
        // much of them the file holds.
    }
    return InstrumentRead::READ;
}

// Reads the sample data of one instrument whose headers were read, and passes over the data of
// the samples it does not keep.
void ReadInstrumentSampleData(Parse& parse, int32_t instrumentIndex) {
    Instrument* instrument = &parse.song->instruments[instrumentIndex];
    const InstrumentData& pending = loader.instrumentData[instrumentIndex];
    for (int32_t slot = 0; slot < instrument->sampleCount; ++slot) {
        InstrumentSample* sample = instrument->samples[slot];
        if (sample->length != 0) {
            ReadSampleData(parse, sample, pending.storage[slot], instrumentIndex, slot);
        }
    }
    if (pending.skippedBytes > 0) {
        const int64_t next = int64_t(TellSongStream(parse.stream)) + int64_t(pending.skippedBytes);
        if (!SeekAbsolute(parse.stream, next)) {
            // Past what a 32-bit position reaches: whatever follows is missing.
            SeekSongStream(parse.stream, INT32_MAX, 0);
        }
    }
}

// Every instrument's headers (and, in the current layout, each one's data right after them).
// A file that ends at the start of an instrument holds no more: those left out are empty.
bool ReadInstruments(Parse& parse, bool dataFollowEachInstrument) {
    Song* song = parse.song;
    if (song->instrumentCount > 0) {
        song->instruments = static_cast<Instrument*>(
            std::calloc(size_t(song->instrumentCount), sizeof(Instrument)));
        if (song->instruments == nullptr) {
            return Fail("out of memory");
        }
    }
    parse.instrumentsRead = 0;
    for (int32_t index = 0; index < song->instrumentCount; ++index) {
        const InstrumentRead read = ReadInstrumentHeaders(parse, index);
        if (read == InstrumentRead::FAILED) {
            return false;
        }
        if (read == InstrumentRead::FILE_ENDED) {
            for (int32_t rest = index; rest < song->instrumentCount; ++rest) {
                MakeEmptyInstrument(&song->instruments[rest]);
            }
            break;
        }
        parse.instrumentsRead = index + 1;
        if (dataFollowEachInstrument) {
            ReadInstrumentSampleData(parse, index);
        }
    }
    return true;
}

} // namespace

// ---------------------------------------------------------------------------------------------
// [SECTION] File callbacks and streams (files, and bytes in memory)
// ---------------------------------------------------------------------------------------------

void SetSongFileCallbacks(void* (*open)(const char* path), void (*close)(void* handle),
                          int32_t (*read)(void* buffer, int32_t byteCount, void* handle),
                          void (*seek)(void* handle, int32_t offset, int32_t origin),
                          int32_t (*tell)(void* handle)) {
    if (open && close && read && seek && tell) {
        loader.callbacks = {open, close, read, seek, tell};
    } else {
        loader.callbacks = {};
    }
}

bool SongFileCallbacksInstalled() {
    return loader.callbacks.open != nullptr;
}

SongStream* OpenSongStream(const char* path) {
    if (!SongFileCallbacksInstalled()) {
        return nullptr;
    }
    void* handle = loader.callbacks.open(path);
    if (handle == nullptr) {
        return nullptr;
    }
    SongStream* stream = static_cast<SongStream*>(std::calloc(1, sizeof(SongStream)));
    if (stream == nullptr) {
        loader.callbacks.close(handle);
        return nullptr;
    }
    stream->handle = handle;
    return stream;
}

SongStream* OpenMemorySongStream(const uint8_t* bytes, size_t byteCount) {
    if (bytes == nullptr) {
        return nullptr;
    }
    SongStream* stream = static_cast<SongStream*>(std::calloc(1, sizeof(SongStream)));
    if (stream == nullptr) {
        return nullptr;
    }
    stream->inMemory = true;
    stream->bytes = bytes;
    stream->byteCount = int64_t(byteCount);
    return stream;
}

// A stream in memory reads as the C runtime's files do (SongFile), so a module loads from memory
// exactly as from a file of the same bytes: reads stop at the end, a seek may pass it (reads
// there give nothing), a seek before the start fails and leaves the position.
int32_t ReadSongStream(SongStream* stream, void* buffer, int32_t byteCount) {
    if (stream == nullptr || byteCount <= 0) {
        return 0;
    }
    if (!stream->inMemory) {
        return loader.callbacks.read(buffer, byteCount, stream->handle);
    }
    const int64_t available = stream->byteCount - stream->position;
    if (available <= 0 || buffer == nullptr) {
        return 0;
    }
    const int32_t count = available < byteCount ? int32_t(available) : byteCount;
    std::memcpy(buffer, stream->bytes + stream->position, size_t(count));
    stream->position += count;
    return count;
}

void SeekSongStream(SongStream* stream, int32_t offset, int32_t origin) {
    if (stream == nullptr) {
        return;
    }
    if (!stream->inMemory) {
        loader.callbacks.seek(stream->handle, offset, origin);
        return;
    }
    const int64_t base = origin == 0 ? 0 : origin == 1 ? stream->position : stream->byteCount;
    if (base + offset >= 0) {
        stream->position = base + offset;
    }
}

int32_t TellSongStream(SongStream* stream) {
    if (stream == nullptr) {
        return 0;
    }
    if (!stream->inMemory) {
        return loader.callbacks.tell(stream->handle);
    }
    return stream->position < INT32_MAX ? int32_t(stream->position) : INT32_MAX;
}

void CloseSongStream(SongStream* stream) {
    if (stream != nullptr) {
        if (!stream->inMemory) {
            loader.callbacks.close(stream->handle);
        }
        std::free(stream);
    }
}

// ---------------------------------------------------------------------------------------------
// [SECTION] The module: header, the two layouts
// ---------------------------------------------------------------------------------------------

namespace {

// The file header from the header size field to the end of the order table, checked; leaves
// the stream where the header says the next part starts.
bool ReadFileHeader(Parse& parse, uint16_t* filePatterns) {
    Song* song = parse.song;
    SeekSongStream(parse.stream, FILE_HEADER_OFFSET, 0);
    uint8_t header[FILE_HEADER_BYTES];
    if (!ReadRequired(parse.stream, header, FILE_HEADER_BYTES)) {
        return false;
    }
    const uint32_t headerSize = ReadLe32(header);
    const uint16_t songLength = ReadLe16(header + 4);
    const uint16_t restartPosition = ReadLe16(header + 6);
    const uint16_t channelCount = ReadLe16(header + 8);
    *filePatterns = ReadLe16(header + 10);
    const uint16_t instrumentCount = ReadLe16(header + 12);
    const uint16_t defaultBpm = ReadLe16(header + 18);
    if (songLength == 0 || songLength > ORDER_TABLE_SIZE) {
        return Fail("song length %d (1 to %d are played)", songLength, ORDER_TABLE_SIZE);
    }
    if (channelCount > MAX_CHANNELS) {
        return Fail("too many channels: %d (at most %d)", channelCount, MAX_CHANNELS);
    }
    if (*filePatterns > MAX_FILE_PATTERNS) {
        return Fail("too many patterns: %d (at most %d)", *filePatterns, MAX_FILE_PATTERNS);
    }
    if (instrumentCount > MAX_INSTRUMENTS) {
        return Fail("too many instruments: %d (at most %d)", instrumentCount, MAX_INSTRUMENTS);
    }
    if (defaultBpm == 0 || defaultBpm > INT16_MAX) {
        return Fail("default tempo %d BPM", defaultBpm);
    }
    song->songLength = int16_t(songLength);
    // A restart position past the song: the song restarts at 0, as the trackers do.
    if (restartPosition >= songLength) {
        Warn("restart position %d of a song of length %d, restarts at 0", restartPosition,
             songLength);
        song->restartPosition = 0;
    } else {
        song->restartPosition = int16_t(restartPosition);
    }
    song->channelCount = int16_t(channelCount);
    song->instrumentCount = int16_t(instrumentCount);
    song->flags = ReadLe16(header + 14);
    song->defaultSpeed = int16_t(ReadLe16(header + 16));
    song->defaultBpm = int16_t(defaultBpm);
    std::memcpy(song->orderTable, header + 20, ORDER_TABLE_SIZE);
    return SeekRequired(parse.stream, FILE_HEADER_OFFSET + int64_t(headerSize));
}

// Sizes the pattern table: every pattern the file stores and every one the played orders name.
bool AllocatePatterns(Song* song, int32_t filePatterns) {
    song->patternsUsed = 0;
    for (int32_t position = 0; position < song->songLength; ++position) {
        if (song->orderTable[position] >= song->patternsUsed) {
            song->patternsUsed = song->orderTable[position] + 1;
        }
    }
    const int32_t patternCount =
        song->patternsUsed > filePatterns ? song->patternsUsed : filePatterns;
    if (patternCount > 0) {
        song->patterns = static_cast<Pattern*>(std::calloc(size_t(patternCount), sizeof(Pattern)));
        if (song->patterns == nullptr) {
            return Fail("out of memory");
        }
    }
    song->patternCount = patternCount;
    return true;
}

// True when a cell names an instrument at or past count: one the file left out is played.
bool CellsNameInstrumentFrom(const Song* song, int32_t count) {
    for (int32_t index = 0; index < song->patternCount; ++index) {
        const Pattern& pattern = song->patterns[index];
        const size_t cells =
            pattern.cells == nullptr ? 0 : size_t(pattern.rows) * size_t(song->channelCount);
        for (size_t cell = 0; cell < cells; ++cell) {
            if (pattern.cells[cell].instrument > count) {
                return true;
            }
        }
    }
    return false;
}

// What a lenient load left out, for SongLoadWarning. Trackers leave unused instruments at the
// end out of the file: only missing instruments the patterns name count as a cut.
void NoteWarnings(const Parse& parse) {
    const Song* song = parse.song;
    if (parse.instrumentsRead < song->instrumentCount &&
        CellsNameInstrumentFrom(song, parse.instrumentsRead)) {
        Warn("truncated: instruments %d to %d missing, played as silence",
             parse.instrumentsRead + 1, song->instrumentCount);
    } else if (parse.missingSampleBytes > 0) {
        Warn("truncated: %llu bytes of sample data missing, played as silence",
             static_cast<unsigned long long>(parse.missingSampleBytes));
    }
}

} // namespace

bool ParseXmModule(Song* song, SongStream* stream) {
    Parse parse = {song, stream, 0, 0, 0, 0, 0};
    SeekSongStream(stream, 0, 0);
    char id[XM_ID_LENGTH];
    if (!ReadExact(stream, id, XM_ID_LENGTH) || std::memcmp(id, XM_ID_TEXT, XM_ID_LENGTH) != 0) {
        return Fail("not an XM file");
    }
    song->tickRoutine = SongTick;
    song->initialGlobalVolume = 64;

    SeekSongStream(stream, XM_VERSION_OFFSET, 0);
    uint8_t version[2];
    if (!ReadRequired(stream, version, 2)) {
        return false;
    }
    parse.version = ReadLe16(version);
    if (parse.version < XM_OLDEST_VERSION || parse.version > XM_CURRENT_VERSION) {
        return Fail("XM version 0x%04X (versions 0x%04X to 0x%04X are read)", parse.version,
                    XM_OLDEST_VERSION, XM_CURRENT_VERSION);
    }
    uint16_t filePatterns = 0;
    if (!ReadFileHeader(parse, &filePatterns) || !AllocatePatterns(song, filePatterns)) {
        return false;
    }
    if (parse.version <= XM_INSTRUMENTS_FIRST_LAST) {
        // Instruments and their sample headers, the patterns, then all sample data in order.
        if (!ReadInstruments(parse, false) || !ReadPatterns(parse, filePatterns)) {
            return false;
        }
        for (int32_t index = 0; index < parse.instrumentsRead; ++index) {
            ReadInstrumentSampleData(parse, index);
        }
    } else if (!ReadPatterns(parse, filePatterns) || !ReadInstruments(parse, true)) {
        return false;
    }
    NoteWarnings(parse);
    return true;
}

// ---------------------------------------------------------------------------------------------
// [SECTION] LoadSong, LoadSongFromMemory and ReleaseSong
// ---------------------------------------------------------------------------------------------

namespace {

// The part of a load after the stream opened: a new song parsed from it, then the stream closed.
// Null, with the reason left, when the parse fails.
Song* LoadFromStream(SongStream* stream, SampleDataSource sampleDataSource) {
    Song* song = static_cast<Song*>(std::calloc(1, sizeof(Song)));
    if (song == nullptr) {
        CloseSongStream(stream);
        Fail("out of memory");
        return nullptr;
    }
    song->sampleDataSource = sampleDataSource;
    const bool parsed = ParseXmModule(song, stream);
    CloseSongStream(stream);
    if (!parsed) {
        ReleaseSong(song);
        loader.warning[0] = '\0';
        return nullptr;
    }
    return song;
}

void ClearLoadMessages() {
    loader.failureReason[0] = '\0';
    loader.warning[0] = '\0';
}

} // namespace

Song* LoadSong(const char* path, SampleDataSource sampleDataSource) {
    ClearLoadMessages();
    if (!SongFileCallbacksInstalled()) {
        Fail("no file callbacks installed");
        return nullptr;
    }
    SongStream* stream = OpenSongStream(path);
    if (stream == nullptr) {
        Fail("%s not found or unreadable", path != nullptr ? path : "(no path)");
        return nullptr;
    }
    return LoadFromStream(stream, sampleDataSource);
}

Song* LoadSongFromMemory(const uint8_t* bytes, size_t byteCount,
                         SampleDataSource sampleDataSource) {
    ClearLoadMessages();
    if (bytes == nullptr) {
        Fail("no module data");
        return nullptr;
    }
    // Stream positions are 32-bit, as the file callbacks' are.
    if (byteCount > size_t(INT32_MAX)) {
        Fail("module of %llu bytes (at most %d are read)",
             static_cast<unsigned long long>(byteCount), INT32_MAX);
        return nullptr;
    }
    SongStream* stream = OpenMemorySongStream(bytes, byteCount);
    if (stream == nullptr) {
        Fail("out of memory");
        return nullptr;
    }
    return LoadFromStream(stream, sampleDataSource);
}

const char* SongFailureReason() {
    return loader.failureReason;
}

const char* SongLoadWarning() {
    return loader.warning[0] != '\0' ? loader.warning : nullptr;
}

void ReleaseSong(Song* song) {
    if (song == nullptr) {
        return;
    }
    if (song->instruments != nullptr) {
        for (int32_t index = 0; index < song->instrumentCount; ++index) {
            Instrument* instrument = &song->instruments[index];
            for (int32_t slot = 0; slot < instrument->sampleCount; ++slot) {
                InstrumentSample* sample = instrument->samples[slot];
                if (sample != nullptr && sample != &emptySample) {
                    std::free(sample->data);
                    std::free(sample);
                }
            }
        }
        std::free(song->instruments);
    }
    if (song->patterns != nullptr) {
        for (int32_t index = 0; index < song->patternCount; ++index) {
            std::free(song->patterns[index].cells);
        }
        std::free(song->patterns);
    }
    std::free(song);
}
