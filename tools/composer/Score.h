// The score language of the soundtrack, and the module it composes into. A score is a text of
// commands on absolute rows (one row is 0.1 s at tempo 150, speed 6): instruments synthesised
// by the composer, phrases of notes on a fixed step, and their placement on channels and rows.
// Parsing never prints; errors come back as text with the line number.
#pragma once

#include "tools/composer/Synth.h"

#include <cstdint>
#include <string>
#include <vector>

namespace composer {

/// One pattern cell as the tracker stores it (note 0 empty, 97 key off; volume 0 empty).
struct ScoreCell {
    uint8_t note = 0;
    uint8_t instrument = 0;
    uint8_t volume = 0;
    uint8_t effect = 0;
    uint8_t parameter = 0;
};

struct ScoreInstrument {
    std::string name;
    SynthParams synth;
    SynthSound sound;
    int volume = 64;                           // default sample volume 0..64
    int panning = 128;                         // 0..255
    std::vector<std::pair<int, int>> envelope; // (tick, value 0..64); empty: no envelope
    int sustainPoint = -1;                     // index into envelope, -1: none
    int fadeout = 0;                           // 0..4095
};

/// The whole song laid out on one grid of rows x channels.
struct ComposedModule {
    std::string title;
    int tempo = 150;
    int speed = 6;
    int channels = 12;
    int rows = 0;
    int restart = 0;
    std::vector<ScoreCell> grid; // row-major, rows * channels
    std::vector<ScoreInstrument> instruments;

    ScoreCell& At(int row, int channel) {
        return grid[static_cast<size_t>(row) * channels + channel];
    }
};

/// Parses and lays out a score, synthesising its instruments. False with error set on failure.
bool ComposeScore(const std::string& text, ComposedModule& module, std::string& error);

} // namespace composer
