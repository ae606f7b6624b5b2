// XM harness: the module is loaded from memory (LoadSongFromMemory reads the bytes as the
// program's file callbacks read base/music.xm, which the loader's tests hold it to), then played
// without a device: two seconds rendered block by block (sequencer ticks, voices, mixer, 16-bit
// conversion), a run of bare ticks that carries the sequencer through the rest of the order
// table, and another second of mixing from there.
#include "fuzz/FuzzSupport.h"
#include "fuzz/Harnesses.h"
#include "music/Playback.h"
#include "music/Player.h"
#include "music/SongFile.h"

namespace {

constexpr int RENDER_BLOCKS_FIRST = 100; // 2 seconds of 20 ms blocks
constexpr int BARE_TICKS = 3000;         // a song of 256 orders x 64 rows at speed 1 is 16,384
constexpr int RENDER_BLOCKS_AFTER = 50;

// What the loader promises about every song it hands out: the fields the player indexes with.
void CheckLoadedSong(const Song& song) {
    FUZZ_CHECK(song.channelCount >= 0 && song.channelCount <= MAX_CHANNELS);
    FUZZ_CHECK(song.songLength >= 1 && song.songLength <= ORDER_TABLE_SIZE);
    FUZZ_CHECK(song.restartPosition >= 0 && song.restartPosition < song.songLength);
    FUZZ_CHECK(song.instrumentCount >= 0);
    FUZZ_CHECK(song.instrumentCount == 0 || song.instruments != nullptr);
    for (int32_t i = 0; i < song.patternCount; ++i) {
        const Pattern& pattern = song.patterns[i];
        FUZZ_CHECK(pattern.rows >= 0);
        FUZZ_CHECK(pattern.rows == 0 || song.channelCount == 0 || pattern.cells != nullptr);
    }
    for (int32_t i = 0; i < song.instrumentCount; ++i) {
        const Instrument& instrument = song.instruments[i];
        FUZZ_CHECK(instrument.sampleCount >= 0 && instrument.sampleCount <= MAX_INSTRUMENT_SAMPLES);
        FUZZ_CHECK(instrument.volumePointCount <= ENVELOPE_FILE_POINTS);
        FUZZ_CHECK(instrument.panningPointCount <= ENVELOPE_FILE_POINTS);
        for (int32_t slot = 0; slot < MAX_INSTRUMENT_SAMPLES; ++slot) {
            const InstrumentSample* sample = instrument.samples[slot];
            FUZZ_CHECK(sample != nullptr);
            FUZZ_CHECK(uint64_t(sample->loopStart) + sample->loopLength <= sample->length);
            FUZZ_CHECK(sample->length == 0 || sample->data != nullptr);
        }
    }
}

} // namespace

int FuzzXmInput(const uint8_t* data, size_t size) {
    Song* song = LoadSongFromMemory(data, size, nullptr);
    if (song == nullptr) {
        return 0;
    }
    CheckLoadedSong(*song);
    // A start asks for the file callbacks, though nothing is read through them.
    InstallSongFileCallbacks();
    if (BeginSongRender(song)) {
        for (int block = 0; block < RENDER_BLOCKS_FIRST; ++block) {
            FUZZ_CHECK(RenderNextBlock() != nullptr);
        }
        for (int tick = 0; tick < BARE_TICKS; ++tick) {
            SongTick(song);
        }
        for (int block = 0; block < RENDER_BLOCKS_AFTER; ++block) {
            FUZZ_CHECK(RenderNextBlock() != nullptr);
        }
    }
    FreeSong(song);
    return 0;
}
