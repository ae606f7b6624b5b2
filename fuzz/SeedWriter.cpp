// fuzz-seeds: writes small XM modules made with the project's own module writer into a folder,
// as seeds for the XM harness: between them they use every effect and volume-column command,
// both envelopes with sustain and loop, auto-vibrato, 8- and 16-bit samples with forward and
// ping-pong loops, both frequency tables, and the channel and tempo limits.
// Usage: fuzz-seeds DIR. Exit status 1 when a file cannot be written.
#include "tools/xmwriter/XmWriter.h"

#include <cmath>
#include <cstdio>
#include <string>

namespace {

XmSampleRecord MakeSample(bool sixteenBit, uint8_t loopBits, uint32_t length) {
    XmSampleRecord sample;
    sample.sixteenBit = sixteenBit;
    sample.loopBits = loopBits;
    for (uint32_t i = 0; i < length; ++i) {
        double wave = std::sin(double(i) * 0.19) * (sixteenBit ? 20000.0 : 100.0);
        sample.data.push_back(int16_t(wave));
    }
    sample.loopStart = length / 4;
    sample.loopLength = length / 2;
    sample.relativeNote = sixteenBit ? -12 : 3;
    sample.finetune = sixteenBit ? -40 : 25;
    return sample;
}

XmInstrumentRecord MakeInstrument(bool sixteenBit, uint8_t loopBits) {
    XmInstrumentRecord instrument =
        MakeSingleSampleInstrument(MakeSample(sixteenBit, loopBits, 600));
    instrument.samples.push_back(MakeSample(!sixteenBit, 0, 300));
    for (int note = KEYMAP_NOTES / 2; note < KEYMAP_NOTES; ++note) {
        instrument.keymap[note] = 1;
    }
    instrument.volumeEnvelope = {{0, 0}, {4, 64}, {10, 40}, {20, 50}, {40, 0}};
    instrument.volumeSustain = 2;
    instrument.volumeLoopStart = 1;
    instrument.volumeLoopEnd = 3;
    instrument.volumeType = 1 | 2 | 4;
    instrument.panningEnvelope = {{0, 32}, {8, 0}, {16, 64}, {30, 32}};
    instrument.panningSustain = 1;
    instrument.panningLoopStart = 0;
    instrument.panningLoopEnd = 2;
    instrument.panningType = 1 | 4;
    instrument.vibratoType = sixteenBit ? 1 : 2;
    instrument.vibratoSweep = 10;
    instrument.vibratoDepth = 8;
    instrument.vibratoRate = 20;
    instrument.fadeout = 800;
    return instrument;
}

// Two instruments and patterns whose rows step through every effect (0 to 35) with changing
// parameters, volume-column commands and key-offs.
XmModuleRecord EffectsModule(int32_t channels, uint16_t flags, uint16_t speed, uint16_t bpm) {
    XmModuleRecord module;
    module.name = "fuzz seed";
    module.channelCount = channels;
    module.flags = flags;
    module.defaultSpeed = speed;
    module.defaultBpm = bpm;
    module.orders = {0, 1, 0, 2};
    module.restartPosition = 1;
    module.instruments = {MakeInstrument(false, 1), MakeInstrument(true, 2)};
    for (int index = 0; index < 3; ++index) {
        XmPatternRecord pattern = MakeEmptyPattern(32, channels);
        for (int32_t row = 0; row < 32; ++row) {
            for (int32_t channel = 0; channel < channels; ++channel) {
                PatternCell& cell = PatternCellAt(pattern, channels, row, channel);
                int step = row + channel * 7 + index * 11;
                cell.note = step % 13 == 12 ? NOTE_KEY_OFF + 0 : uint8_t(1 + (step * 5) % 96);
                if (cell.note == NOTE_KEY_OFF) {
                    cell.note = 97; // the file's key-off note
                }
                cell.instrument = uint8_t(1 + step % 3);
                cell.volume = uint8_t(0x10 + (step * 23) % 0xF0);
                cell.effect = uint8_t(step % 36);
                cell.parameter = uint8_t((step * 37 + index) & 0xFF);
                // Jumps and breaks only late in a pattern, so the rows before them play.
                if ((cell.effect == 0x0B || cell.effect == 0x0D) && row < 28) {
                    cell.effect = 0;
                }
            }
        }
        module.patterns.push_back(pattern);
    }
    return module;
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s DIR\n", argv[0]);
        return 2;
    }
    std::string folder = argv[1];
    struct Seed {
        const char* name;
        XmModuleRecord module;
    };
    const Seed seeds[] = {
        {"effects-linear.xm", EffectsModule(4, 1, 6, 125)},
        {"effects-amiga.xm", EffectsModule(4, 0, 3, 90)},
        {"fast-many-channels.xm", EffectsModule(MAX_CHANNELS, 1, 1, 255)},
        {"slow-one-channel.xm", EffectsModule(1, 1, 31, 32)},
    };
    for (const Seed& seed : seeds) {
        std::string path = folder + "/" + seed.name;
        if (!SaveXmModule(seed.module, path)) {
            std::fprintf(stderr, "%s: cannot write %s\n", argv[0], path.c_str());
            return 1;
        }
    }
    return 0;
}
