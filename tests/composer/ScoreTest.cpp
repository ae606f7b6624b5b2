// The score language: where notes land on the grid, and what it refuses.
#include "tools/composer/Score.h"

#include <gtest/gtest.h>

namespace {

using composer::ComposedModule;
using composer::ComposeScore;

// A tiny song of 64 rows on 4 channels with one plucked instrument, plus the lines under test.
std::string Song(const std::string& lines) {
    return "tempo 150\nspeed 6\nchannels 4\nlength 64\n"
           "instrument 1 pluck kind=pluck length=0.1 volume=40\n" +
           lines;
}

ComposedModule Compose(const std::string& lines) {
    ComposedModule module;
    std::string error;
    EXPECT_TRUE(ComposeScore(Song(lines), module, error)) << error;
    return module;
}

TEST(Score, PhraseStepsPlaceNotesAndRepeat) {
    ComposedModule module = Compose("phrase p step=4 : A4 . C#5@20\nplay 2 1 8 p times=2\n");
    // A-4 is tracker note 58 (C-0 is 1); the phrase is 12 rows long, so it repeats at row 20.
    EXPECT_EQ(module.At(8, 1).note, 58);
    EXPECT_EQ(module.At(8, 1).instrument, 1);
    EXPECT_EQ(module.At(12, 1).note, 0);
    EXPECT_EQ(module.At(16, 1).note, 62);
    EXPECT_EQ(module.At(16, 1).volume, 0x10 + 20);
    EXPECT_EQ(module.At(20, 1).note, 58);
    EXPECT_EQ(module.At(28, 1).note, 62);
    EXPECT_EQ(module.At(8, 0).note, 0); // nothing leaks onto other channels
}

TEST(Score, ChordsSpreadOverNeighbouringChannelsAndKeyOffCoversThem) {
    ComposedModule module = Compose("phrase c step=8 : C4+E4+G4 -\nplay 1 1 0 c spread=1\n");
    EXPECT_EQ(module.At(0, 0).note, 49);
    EXPECT_EQ(module.At(0, 1).note, 53);
    EXPECT_EQ(module.At(0, 2).note, 56);
    // Spread pans the voices from left to right with 8xx.
    EXPECT_EQ(module.At(0, 0).effect, 8);
    EXPECT_LT(module.At(0, 0).parameter, module.At(0, 2).parameter);
    for (int channel = 0; channel < 3; ++channel) {
        EXPECT_EQ(module.At(8, channel).note, 97) << "channel " << channel;
    }
    EXPECT_EQ(module.At(8, 3).note, 0);
}

TEST(Score, GlideSlidesToTheNewNotesWithoutStrikingThem) {
    ComposedModule module = Compose("phrase g step=8 : C4+E4 D4+F4~\nplay 1 1 0 g\n");
    for (int channel = 0; channel < 2; ++channel) {
        EXPECT_EQ(module.At(0, channel).instrument, 1);
        const auto& glide = module.At(8, channel);
        EXPECT_EQ(glide.instrument, 0) << "a glide must not reset the sounding instrument";
        EXPECT_EQ(glide.effect, 3); // tone portamento
        EXPECT_NE(glide.parameter, 0);
    }
    EXPECT_EQ(module.At(8, 0).note, 51);
    EXPECT_EQ(module.At(8, 1).note, 54);
}

TEST(Score, PositionsInSecondsSumsAndClipping) {
    ComposedModule module =
        Compose("phrase p step=1 : C4 C4 C4 C4\nplay 1 1 0.4s+2 p until=8\ncell 3 5s C4 instr=1\n");
    EXPECT_EQ(module.At(6, 0).note, 49);
    EXPECT_EQ(module.At(7, 0).note, 49);
    EXPECT_EQ(module.At(8, 0).note, 0); // clipped by until
    EXPECT_EQ(module.At(50, 2).note, 49);
}

TEST(Score, EffectsTransposeAndFade) {
    ComposedModule module = Compose(
        "cell 1 0 A4!401 instr=1\nphrase p : C4\nplay 2 1 3 p transpose=12\nfade 4 10 20\n");
    EXPECT_EQ(module.At(0, 0).effect, 4);
    EXPECT_EQ(module.At(0, 0).parameter, 0x01);
    EXPECT_EQ(module.At(3, 1).note, 61);
    EXPECT_EQ(module.At(10, 3).effect, 16); // Gxx
    EXPECT_EQ(module.At(10, 3).parameter, 64);
    EXPECT_EQ(module.At(20, 3).parameter, 0);
    EXPECT_EQ(module.At(16, 3).parameter, 26); // linear in between: 64 x 4 / 10, rounded
}

TEST(Score, CutSilencesAndSlidesBack) {
    ComposedModule module = Compose("cut 10 1 2 back=2\ncell 2 10 C4 instr=1\n");
    EXPECT_EQ(module.At(10, 0).volume, 0x10);
    EXPECT_EQ(module.At(12, 0).effect, 10); // Axy slides up from AT + back
    EXPECT_EQ(module.At(12, 0).parameter, 0x20);
    // A note on the cut row keeps its own volume (the cell was written after the cut).
    EXPECT_EQ(module.At(10, 1).note, 49);
}

TEST(Score, RejectsBadScores) {
    struct Case {
        const char* lines;
        const char* why;
    };
    const Case cases[] = {
        {"play 5 1 0 p\n", "channel past the last"},
        {"phrase p : H4\nplay 1 1 0 p\n", "bad note name"},
        {"play 1 1 0 nothing\n", "unknown phrase"},
        {"phrase p : C4+E4+G4+B4+D5\nplay 1 1 0 p\n", "chord wider than the channels left"},
        {"instrument 2 x kind=kazoo\n", "unknown sound kind"},
        {"instrument 3 x kind=pad\n", "instrument numbers out of order"},
        {"instrument 2 x kind=pad env=0:0,1:1 sustain=5\n", "sustain past the envelope"},
        {"phrase p : C4\nplay 1 9 0 p\n", "no such instrument"},
        {"frobnicate\n", "unknown command"},
    };
    for (const Case& c : cases) {
        ComposedModule module;
        std::string error;
        EXPECT_FALSE(ComposeScore(Song(c.lines), module, error)) << c.why;
        EXPECT_NE(error.find("line "), std::string::npos) << c.why << ": " << error;
    }
}

} // namespace
