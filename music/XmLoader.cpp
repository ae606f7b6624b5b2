// The XM module loader. Reads only through the installed file callbacks.
//
// Beyond the format's own checks (identification text, at most 16 samples per instrument) the
// loader refuses a file in a layout older than version 1.04, and a file whose structure would make
// the player read or write outside its tables: more than MAX_CHANNELS channels, a song length of 0
// or above 256, a restart position at or past the song length, more than 256 stored patterns, a
// pattern of 0 rows or more than MAX_PATTERN_ROWS rows, more than 256 instruments, more than 12
// envelope points, an envelope sustain or loop index (of a bit that is on) at or past the point
// count, a default BPM of 0 (or one that does not fit the 16-bit field), a header or pattern data
// cut short by the end of the file, sample data adding up to more than MAX_SONG_SAMPLE_BYTES. It is
// lenient where trackers are: a sample loop that ends past the sample is cut at the sample's end (a
// loop starting past it is dropped), a file that ends inside sample data loads with the missing
// samples silent, envelope values above 64 are taken as 64.
#include "music/XmLoader.h"

#include <cstdlib>
#include <cstring>

InstrumentSample emptySample = {};
Instrument emptyInstrument = {};

namespace {

constexpr int32_t XM_VERSION_OFFSET = 58;
constexpr uint16_t XM_CURRENT_VERSION = 0x0104;
constexpr int32_t FILE_HEADER_OFFSET = 60;  // where the header size field sits
constexpr int32_t FILE_HEADER_BYTES = 276;  // header size field .. end of the order table
constexpr int32_t PATTERN_HEADER_BYTES = 9; // the loader's fixed pattern header length
constexpr int32_t MAX_FILE_PATTERNS = 256;  // patterns the order table can name
constexpr int32_t MAX_PATTERN_ROWS = 1024;  // the most any tracker writes into an XM pattern
constexpr int32_t MAX_INSTRUMENTS = 256;
constexpr int32_t MISSING_PATTERN_ROWS = 64; // rows of a pattern the order names but the file lacks
constexpr int32_t INSTRUMENT_FIXED_BYTES = 212; // sample header size .. fadeout
constexpr int32_t SAMPLE_HEADER_BYTES = 40;
constexpr int32_t SAMPLE_GUARD_ENTRIES = 8;
// Declared sample data of all samples together; far above real modules, it keeps a damaged
// length field from asking for gigabytes.
constexpr uint64_t MAX_SONG_SAMPLE_BYTES = uint64_t(128) << 20;

struct LoaderState {
    SongFileCallbacks callbacks;
};

LoaderState loader;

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

// Seeks to an absolute position computed in 64 bits; false when it does not fit the callback.
bool SeekAbsolute(SongStream* stream, int64_t position) {
    if (position < 0 || position > INT32_MAX) {
        return false;
    }
    SeekSongStream(stream, int32_t(position), 0);
    return true;
}

// One packed cell: a flag byte with bit 7 set says which fields follow; otherwise the byte is
// the note and all four other fields follow.
bool DecodeCell(SongStream* stream, PatternCell* cell) {
    uint8_t lead = 0;
    if (!ReadExact(stream, &lead, 1)) {
        return false;
    }
    uint8_t fields[5] = {};
    if (lead & 0x80) {
        for (int32_t field = 0; field < 5; ++field) {
            if ((lead & (1 << field)) && !ReadExact(stream, &fields[field], 1)) {
                return false;
            }
        }
    } else {
        fields[0] = lead;
        if (!ReadExact(stream, &fields[1], 4)) {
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
    return pattern->cells != nullptr;
}

bool ReadPatterns(Song* song, SongStream* stream, int32_t filePatterns) {
    for (int32_t index = 0; index < filePatterns; ++index) {
        uint8_t header[PATTERN_HEADER_BYTES];
        if (!ReadExact(stream, header, PATTERN_HEADER_BYTES)) {
            return false;
        }
        int32_t rows = ReadLe16(header + 5);
        uint16_t packedSize = ReadLe16(header + 7);
        if (rows == 0 || rows > MAX_PATTERN_ROWS) {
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
        int32_t cellCount = rows * song->channelCount;
        for (int32_t cell = 0; cell < cellCount; ++cell) {
            if (!DecodeCell(stream, &pattern->cells[cell])) {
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

// Envelope points, counts and indices as the file holds them; false when the player would index
// past the points (more than 12 points, or an index of an active sustain or loop at or past the
// count).
bool CheckEnvelope(EnvelopePoint* points, uint8_t count, uint8_t* type, uint8_t sustain,
                   uint8_t loopStart, uint8_t loopEnd) {
    if (count > ENVELOPE_FILE_POINTS) {
        return false;
    }
    for (int32_t point = 0; point < ENVELOPE_FILE_POINTS; ++point) {
        if (points[point].y > 64) {
            points[point].y = 64;
        }
    }
    if (count < 2) {
        *type = 0;
    }
    if (!(*type & 1)) {
        return true;
    }
    if ((*type & 2) && sustain >= count) {
        return false;
    }
    if ((*type & 4) && (loopStart >= count || loopEnd >= count)) {
        return false;
    }
    return true;
}

void ReadEnvelopePoints(const uint8_t* bytes, EnvelopePoint* points) {
    for (int32_t point = 0; point < ENVELOPE_FILE_POINTS; ++point) {
        points[point].x = ReadLe16(bytes + point * 4);
        points[point].y = ReadLe16(bytes + point * 4 + 2);
    }
}

bool ReadInstrumentHeader(Instrument* instrument, SongStream* stream) {
    uint8_t bytes[INSTRUMENT_FIXED_BYTES];
    if (!ReadExact(stream, bytes, INSTRUMENT_FIXED_BYTES)) {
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
    return CheckEnvelope(instrument->volumeEnvelope, instrument->volumePointCount,
                         &instrument->volumeType, instrument->volumeSustain,
                         instrument->volumeLoopStart, instrument->volumeLoopEnd) &&
           CheckEnvelope(instrument->panningEnvelope, instrument->panningPointCount,
                         &instrument->panningType, instrument->panningSustain,
                         instrument->panningLoopStart, instrument->panningLoopEnd);
}

// Converts one 40-byte sample header into the sample record; sixteenBit tells the data width.
void ConvertSampleHeader(const uint8_t* header, InstrumentSample* sample, bool* sixteenBit) {
    sample->length = ReadLe32(header);
    sample->loopStart = ReadLe32(header + 4);
    sample->loopLength = ReadLe32(header + 8);
    sample->volume = header[12];
    sample->finetune = int8_t(header[13]);
    uint8_t type = header[14];
    sample->panning = header[15];
    sample->relativeNote = int8_t(header[16]);

    sample->loopType = LOOP_NONE;
    *sixteenBit = false;
    if (type & 1) {
        sample->loopType = LOOP_FORWARD;
    }
    if (type & 2) {
        sample->loopType = LOOP_PINGPONG;
    }
    if (type & 0x10) {
        *sixteenBit = true;
    }
    if (sample->loopType == LOOP_NONE) {
        sample->loopStart = 0;
        sample->loopLength = sample->length;
    }
    if (*sixteenBit) {
        sample->length /= 2;
        sample->loopStart /= 2;
        sample->loopLength /= 2;
    }
    // The mixer's loop boundary must lie inside the data: a loop starting past the end is
    // dropped, one running past the end stops at it.
    if (sample->loopType != LOOP_NONE) {
        if (sample->loopStart >= sample->length) {
            sample->loopLength = 0;
        } else if (uint64_t(sample->loopStart) + sample->loopLength > sample->length) {
            sample->loopLength = sample->length - sample->loopStart;
        }
    }
    if (sample->loopLength == 0) {
        sample->loopStart = 0;
        sample->loopLength = sample->length;
        sample->loopType = LOOP_NONE;
    }
}

// Reads (or takes from the song's sample data source) one sample's data into sample->data,
// undoes the delta coding and writes the loop guard entry. Missing file bytes play as silence.
void ReadSampleData(Song* song, SongStream* stream, InstrumentSample* sample, bool sixteenBit,
                    int32_t instrumentIndex, int32_t sampleIndex) {
    int32_t byteCount = int32_t(sixteenBit ? sample->length * 2 : sample->length);
    int16_t* data = sample->data;
    size_t entries = size_t(sample->length) + SAMPLE_GUARD_ENTRIES;
    uint8_t* scratch = static_cast<uint8_t*>(std::calloc(entries, 2));
    int32_t bytesRead = byteCount;
    if (scratch == nullptr) {
        SeekSongStream(stream, byteCount, 1);
        return; // the sample stays silent
    }
    if (song->sampleDataSource != nullptr) {
        song->sampleDataSource(scratch, byteCount, sixteenBit ? 16 : 8, instrumentIndex,
                               sampleIndex);
        SeekSongStream(stream, byteCount, 1);
    } else {
        bytesRead = ReadSongStream(stream, scratch, byteCount);
        if (bytesRead < 0) {
            bytesRead = 0;
        }
    }
    uint32_t length = sample->length;
    if (sixteenBit) {
        for (uint32_t k = 0; k < length; ++k) {
            data[k] = int16_t(ReadLe16(scratch + 2 * size_t(k)));
        }
    } else {
        for (uint32_t k = 0; k < length; ++k) {
            data[k] = int16_t(int8_t(scratch[k]) * 256);
        }
    }
    std::free(scratch);
    if (song->sampleDataSource == nullptr) {
        uint16_t sum = 0;
        for (uint32_t k = 0; k < length; ++k) {
            sum = uint16_t(sum + uint16_t(data[k]));
            data[k] = int16_t(sum);
        }
        // Delta coding would hold the last value over bytes the file does not have.
        uint32_t present = uint32_t(bytesRead) / (sixteenBit ? 2u : 1u);
        for (uint32_t k = present; k < length; ++k) {
            data[k] = 0;
        }
    }
    uint32_t loopEnd = sample->loopStart + sample->loopLength;
    if (sample->loopType == LOOP_PINGPONG) {
        data[loopEnd] = data[loopEnd - 1];
    } else if (sample->loopType == LOOP_FORWARD) {
        data[loopEnd] = data[sample->loopStart];
    }
}

enum class InstrumentRead { READ, FAILED, FILE_ENDED };

void MakeEmptyInstrument(Instrument* instrument) {
    instrument->sampleCount = 0;
    for (int32_t slot = 0; slot < MAX_INSTRUMENT_SAMPLES; ++slot) {
        instrument->samples[slot] = &emptySample;
    }
}

InstrumentRead ReadInstrument(Song* song, SongStream* stream, int32_t instrumentIndex,
                              uint64_t* sampleBytesTotal) {
    Instrument* instrument = &song->instruments[instrumentIndex];
    int64_t start = TellSongStream(stream);
    uint8_t head[4];
    if (!ReadExact(stream, head, 4)) {
        return InstrumentRead::FILE_ENDED;
    }
    uint32_t headerSize = ReadLe32(head);
    SeekSongStream(stream, 23, 1);
    uint8_t countBytes[2];
    if (!ReadExact(stream, countBytes, 2)) {
        return InstrumentRead::FILE_ENDED;
    }
    int32_t sampleCount = ReadLe16(countBytes);
    if (sampleCount > MAX_INSTRUMENT_SAMPLES) {
        return InstrumentRead::FAILED;
    }
    instrument->sampleCount = sampleCount;
    for (int32_t slot = 0; slot < MAX_INSTRUMENT_SAMPLES; ++slot) {
        instrument->samples[slot] = slot < sampleCount ? nullptr : &emptySample;
    }
    if (sampleCount == 0) {
        return SeekAbsolute(stream, start + int64_t(headerSize)) ? InstrumentRead::READ
                                                                 : InstrumentRead::FAILED;
    }
    if (!ReadInstrumentHeader(instrument, stream) ||
        !SeekAbsolute(stream, start + int64_t(headerSize))) {
        return InstrumentRead::FAILED;
    }
    bool sixteenBit[MAX_INSTRUMENT_SAMPLES] = {};
    for (int32_t slot = 0; slot < sampleCount; ++slot) {
        uint8_t header[SAMPLE_HEADER_BYTES];
        if (!ReadExact(stream, header, SAMPLE_HEADER_BYTES)) {
            return InstrumentRead::FAILED;
        }
        InstrumentSample* sample =
            static_cast<InstrumentSample*>(std::calloc(1, sizeof(InstrumentSample)));
        if (sample == nullptr) {
            return InstrumentRead::FAILED;
        }
        instrument->samples[slot] = sample;
        ConvertSampleHeader(header, sample, &sixteenBit[slot]);
        uint64_t byteCount = sixteenBit[slot] ? uint64_t(sample->length) * 2 : sample->length;
        *sampleBytesTotal += byteCount;
        if (*sampleBytesTotal > MAX_SONG_SAMPLE_BYTES) {
            return InstrumentRead::FAILED;
        }
        if (sample->length != 0) {
            size_t entries = size_t(sample->length) + SAMPLE_GUARD_ENTRIES;
            sample->data = static_cast<int16_t*>(std::calloc(entries, sizeof(int16_t)));
            if (sample->data == nullptr) {
                return InstrumentRead::FAILED;
            }
        }
    }
    for (int32_t slot = 0; slot < sampleCount; ++slot) {
        InstrumentSample* sample = instrument->samples[slot];
        if (sample->length != 0) {
            ReadSampleData(song, stream, sample, sixteenBit[slot], instrumentIndex, slot);
        }
    }
    return InstrumentRead::READ;
}

} // namespace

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

int32_t ReadSongStream(SongStream* stream, void* buffer, int32_t byteCount) {
    if (stream == nullptr || byteCount <= 0) {
        return 0;
    }
    return loader.callbacks.read(buffer, byteCount, stream->handle);
}

void SeekSongStream(SongStream* stream, int32_t offset, int32_t origin) {
    if (stream != nullptr) {
        loader.callbacks.seek(stream->handle, offset, origin);
    }
}

int32_t TellSongStream(SongStream* stream) {
    return stream == nullptr ? 0 : loader.callbacks.tell(stream->handle);
}

void CloseSongStream(SongStream* stream) {
    if (stream != nullptr) {
        loader.callbacks.close(stream->handle);
        std::free(stream);
    }
}

bool ParseXmModule(Song* song, SongStream* stream) {
    SeekSongStream(stream, 0, 0);
    char id[XM_ID_LENGTH];
    if (!ReadExact(stream, id, XM_ID_LENGTH) || std::memcmp(id, XM_ID_TEXT, XM_ID_LENGTH) != 0) {
        return false;
    }
    song->tickRoutine = SongTick;
    song->initialGlobalVolume = 64;

    // Layouts older than version 1.04 store instruments and patterns differently; read as the
    // current layout they give garbage, so they are refused.
    SeekSongStream(stream, XM_VERSION_OFFSET, 0);
    uint8_t version[2];
    if (!ReadExact(stream, version, 2) || ReadLe16(version) < XM_CURRENT_VERSION) {
        return false;
    }

    SeekSongStream(stream, FILE_HEADER_OFFSET, 0);
    uint8_t header[FILE_HEADER_BYTES];
    if (!ReadExact(stream, header, FILE_HEADER_BYTES)) {
        return false;
    }
    uint32_t headerSize = ReadLe32(header);
    uint16_t songLength = ReadLe16(header + 4);
    uint16_t restartPosition = ReadLe16(header + 6);
    uint16_t channelCount = ReadLe16(header + 8);
    uint16_t filePatterns = ReadLe16(header + 10);
    uint16_t instrumentCount = ReadLe16(header + 12);
    uint16_t defaultBpm = ReadLe16(header + 18);
    if (songLength == 0 || songLength > ORDER_TABLE_SIZE || restartPosition >= songLength ||
        channelCount > MAX_CHANNELS || filePatterns > MAX_FILE_PATTERNS ||
        instrumentCount > MAX_INSTRUMENTS || defaultBpm == 0 || defaultBpm > INT16_MAX) {
        return false;
    }
    song->songLength = int16_t(songLength);
    song->restartPosition = int16_t(restartPosition);
    song->channelCount = int16_t(channelCount);
    song->instrumentCount = int16_t(instrumentCount);
    song->flags = ReadLe16(header + 14);
    song->defaultSpeed = int16_t(ReadLe16(header + 16));
    song->defaultBpm = int16_t(defaultBpm);
    std::memcpy(song->orderTable, header + 20, ORDER_TABLE_SIZE);

    if (!SeekAbsolute(stream, FILE_HEADER_OFFSET + int64_t(headerSize))) {
        return false;
    }
    song->patternsUsed = 0;
    for (int32_t position = 0; position < song->songLength; ++position) {
        if (song->orderTable[position] >= song->patternsUsed) {
            song->patternsUsed = song->orderTable[position] + 1;
        }
    }
    int32_t patternCount = song->patternsUsed > filePatterns ? song->patternsUsed : filePatterns;
    if (patternCount > 0) {
        song->patterns = static_cast<Pattern*>(std::calloc(size_t(patternCount), sizeof(Pattern)));
        if (song->patterns == nullptr) {
            return false;
        }
    }
    song->patternCount = patternCount;
    if (!ReadPatterns(song, stream, filePatterns)) {
        return false;
    }

    if (song->instrumentCount > 0) {
        song->instruments = static_cast<Instrument*>(
            std::calloc(size_t(song->instrumentCount), sizeof(Instrument)));
        if (song->instruments == nullptr) {
            return false;
        }
    }
    uint64_t sampleBytesTotal = 0;
    for (int32_t index = 0; index < song->instrumentCount; ++index) {
        InstrumentRead read = ReadInstrument(song, stream, index, &sampleBytesTotal);
        if (read == InstrumentRead::FAILED) {
            return false;
        }
        if (read == InstrumentRead::FILE_ENDED) {
            // Trackers leave trailing instruments out of the file: they are empty.
            for (int32_t rest = index; rest < song->instrumentCount; ++rest) {
                MakeEmptyInstrument(&song->instruments[rest]);
            }
            break;
        }
    }
    return true;
}

Song* LoadSong(const char* path, SampleDataSource sampleDataSource) {
    if (!SongFileCallbacksInstalled()) {
        return nullptr;
    }
    SongStream* stream = OpenSongStream(path);
    if (stream == nullptr) {
        return nullptr;
    }
    Song* song = static_cast<Song*>(std::calloc(1, sizeof(Song)));
    if (song == nullptr) {
        CloseSongStream(stream);
        return nullptr;
    }
    song->sampleDataSource = sampleDataSource;
    bool parsed = ParseXmModule(song, stream);
    CloseSongStream(stream);
    if (!parsed) {
        ReleaseSong(song);
        return nullptr;
    }
    return song;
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
