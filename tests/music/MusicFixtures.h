// Small modules built in code for the music tests, loaded from memory, and a way to run them
// tick by tick without the sound device.
#pragma once

#include "music/Mixer.h"
#include "music/Player.h"
#include "music/Sequencer.h"
#include "music/SongFile.h"
#include "music/XmLoader.h"
#include "tools/xmwriter/XmWriter.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace fixtures {

struct SongReleaser {
    void operator()(Song* song) const { ReleaseSong(song); }
};
using SongPointer = std::unique_ptr<Song, SongReleaser>;

/// An 8-bit sample of the given length (a ramp), forward-looped over its second half.
inline XmSampleRecord LoopedSample(uint32_t length = 1000, uint8_t volume = 48,
                                   uint8_t panning = 128) {
    XmSampleRecord sample;
    for (uint32_t index = 0; index < length; ++index) {
        sample.data.push_back(int16_t(int32_t(index % 200) - 100));
    }
    sample.loopBits = 1;
    sample.loopStart = length / 2;
    sample.loopLength = length - length / 2;
    sample.volume = volume;
    sample.panning = panning;
    return sample;
}

/// Two empty 64-row patterns played in order 0, 1, with two instruments of one looped sample
/// each (volumes 48 and 32), linear frequency table, speed 6, 125 BPM.
inline XmModuleRecord TwoPatternModule(int32_t channelCount = 4) {
    XmModuleRecord module;
    module.channelCount = channelCount;
    module.orders = {0, 1};
    module.patterns.push_back(MakeEmptyPattern(64, channelCount));
    module.patterns.push_back(MakeEmptyPattern(64, channelCount));
    module.instruments.push_back(MakeSingleSampleInstrument(LoopedSample(1000, 48, 128)));
    module.instruments.push_back(MakeSingleSampleInstrument(LoopedSample(2000, 32, 64)));
    return module;
}

inline PatternCell& Cell(XmModuleRecord& module, int32_t pattern, int32_t row, int32_t channel) {
    return PatternCellAt(module.patterns[size_t(pattern)], module.channelCount, row, channel);
}

inline PatternCell NoteCell(uint8_t note, uint8_t instrument, uint8_t effect = 0,
                            uint8_t parameter = 0, uint8_t volume = 0) {
    return PatternCell{note, instrument, volume, effect, parameter};
}

/// Loads a module from its bytes in memory; null when the loader refuses it.
inline SongPointer LoadBytes(const std::vector<uint8_t>& bytes) {
    return SongPointer(LoadSongFromMemory(bytes.data(), bytes.size(), nullptr));
}

/// Writes and loads the module; null when the loader refuses it.
inline SongPointer LoadModule(const XmModuleRecord& module) {
    return LoadBytes(WriteXmModule(module));
}

/// Puts the song at its start with fresh channels bound to fresh voices, as playback does.
inline void StartSong(Song* song) {
    ResetSongPlayback(song);
    ResetVoices();
}

inline ChannelState& Channel(int32_t index) {
    return ChannelTable()[index];
}

inline void RunTicks(Song* song, int32_t count) {
    for (int32_t tick = 0; tick < count; ++tick) {
        SongTick(song);
    }
}

/// Every .xm file under the test data's xm folder, sorted (empty when the folder is absent).
inline std::vector<std::string> TestModules() {
    std::vector<std::string> paths;
    std::filesystem::path root = std::filesystem::path(MIRN_TESTDATA_DIR) / "xm";
    std::error_code error;
    if (!std::filesystem::is_directory(root, error)) {
        return paths;
    }
    for (const auto& entry : std::filesystem::recursive_directory_iterator(root, error)) {
        if (entry.is_regular_file() && entry.path().extension() == ".xm") {
            paths.push_back(entry.path().string());
        }
    }
    std::sort(paths.begin(), paths.end());
    return paths;
}

} // namespace fixtures
