// Envelopes and modulation on single channel records: the waveform figures, the clipping of the
// tremolo, the auto-vibrato sweep, and the envelope's slope, sustain, loop and end.
#include "music/Envelopes.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

// One row of the vibrato table: the channel fields set before the call, then the exact pitchOffset
// expected after it. The position is signed, and negative values are the second half of the wave.
struct VibratoCase {
    int8_t position;
    uint8_t waveControl;
    uint8_t depth;
    int32_t pitchOffset;
};

TEST(Envelopes, VibratoFigures) {
    const VibratoCase cases[] = {
        {16, 0, 15, -116}, // sine peak: a = 255, (255 x 15) >> 7 = 29, x 4
        {-16, 0, 15, 116}, // the negative half raises the offset
        {0, 0, 15, 0},
        {8, 0, 15, -84},   // a = trunc(256 x sin(pi/4)) = 181: (181 x 15) >> 7 = 21
        {8, 1, 8, -16},    // ramp: a = 8 x 8 = 64: (64 x 8) >> 7 = 4
        {-8, 1, 8, 12},    // ramp below zero: a = 255 - 24 x 8 = 63: (63 x 8) >> 7 = 3
        {5, 2, 15, -116},  // square
        {5, 3, 15, -116},  // waveform 3 of the vibrato is a square too
        {16, 4, 15, -116}, // E44: nibble 4 keeps the sine
    };
    for (const VibratoCase& vibrato : cases) {
        // A zeroed channel for each row starts pitchOffset at 0, so the expected figure is what
        // this one call contributes and nothing carries over from the row before.
        ChannelState channel = {};
        channel.vibratoPos = vibrato.position;
        channel.waveControl = vibrato.waveControl;
        channel.vibratoDepth = vibrato.depth;
        ApplyVibrato(&channel);
        EXPECT_EQ(channel.pitchOffset, vibrato.pitchOffset)
            << int(vibrato.position) << " wave " << int(vibrato.waveControl);
        EXPECT_EQ(channel.vibratoPos, vibrato.position) << "ApplyVibrato moves nothing";
        EXPECT_TRUE(channel.updateFlags & UPDATE_FREQUENCY);
    }
}

// The position stays within -32..31. From 28 a speed of 6 gives 34, which is past the top and
// becomes -30; the next step lands on -24 with no wrap.
TEST(Envelopes, VibratoPositionWrapsWithin64Steps) {
    ChannelState channel = {};
    channel.vibratoPos = 28;
    channel.vibratoSpeed = 6;
    AdvanceVibrato(&channel);
    EXPECT_EQ(channel.vibratoPos, 34 - 64);
    AdvanceVibrato(&channel);
    EXPECT_EQ(channel.vibratoPos, -24);
}

// The tremolo shifts by 6 where the vibrato shifts by 7: at the sine peak (255 x 15) >> 6 = 59.
// Volume plus offset must stay within 0..64, so the cut depends on the channel's volume as well as
// on the depth.
TEST(Envelopes, TremoloIsClippedToTheVolumeRange) {
    ChannelState channel = {};
    channel.tremoloPos = -16;
    channel.tremoloDepth = 15;
    channel.tremoloSpeed = 4;
    channel.volume = 10;
    ApplyTremolo(&channel);
    EXPECT_EQ(channel.volumeOffset, -10); // d = 59, cut to the volume: silent for this tick
    EXPECT_EQ(channel.tremoloPos, -12);   // the tremolo moves its own position
    EXPECT_TRUE(channel.updateFlags & UPDATE_VOLUME);

    // The peak of the positive half: 60 + 59 would be 119, so only 4 of the 59 is left.
    channel.tremoloPos = 16;
    channel.volume = 60;
    ApplyTremolo(&channel);
    EXPECT_EQ(channel.volumeOffset, 4); // cut to 64 - volume

    // The position is set again because the call before moved it on by the speed, from 16 to 20.
    channel.tremoloPos = 16;
    channel.volume = 5; // 5 + 59 reaches 64 exactly: no cut
    ApplyTremolo(&channel);
    EXPECT_EQ(channel.volumeOffset, 59);
}

// The tremolo takes its waveform from the high nibble of waveControl, so 0x30 selects 3 and 0x20
// selects 2. Volume 32 leaves room for the largest offset, 31 from the square, so clipping can't
// hide a difference between the waveforms.
TEST(Envelopes, TremoloWaveform3IsASine) {
    ChannelState sine = {};
    sine.tremoloPos = 8;
    sine.tremoloDepth = 8;
    sine.volume = 32;
    ChannelState three = sine;
    three.waveControl = 0x30;
    ChannelState square = sine;
    square.waveControl = 0x20;
    ApplyTremolo(&sine);
    ApplyTremolo(&three);
    ApplyTremolo(&square);
    EXPECT_EQ(sine.volumeOffset, (181 * 8) >> 6);
    EXPECT_EQ(three.volumeOffset, sine.volumeOffset);
    EXPECT_EQ(square.volumeOffset, (255 * 8) >> 6);
}

// The tremor keeps its phase in the channel between calls, so the eight calls run through two full
// cycles of 2 ticks on and 2 off. An off tick cancels the whole volume, hence -40.
TEST(Envelopes, TremorSilencesTheOffPhase) {
    ChannelState channel = {};
    channel.volume = 40;
    channel.tremorOn = 2;  // T11: on 2 ticks
    channel.tremorOff = 2; // off 2 ticks
    std::vector<int32_t> offsets;
    for (int32_t tick = 0; tick < 8; ++tick) {
        // Cleared before each tick, so that a 0 in an on tick can't be mistaken for an offset left
        // from an off tick.
        channel.volumeOffset = 0;
        ApplyTremor(&channel);
        offsets.push_back(channel.volumeOffset);
    }
    EXPECT_EQ(offsets, (std::vector<int32_t>{0, 0, -40, -40, 0, 0, -40, -40}));
}

TEST(Envelopes, AutoVibratoWaveforms) {
    struct AutoCase {
        uint8_t type;
        int32_t position;
        int32_t amplitude;
    };
    const AutoCase cases[] = {
        {0, 0, 0},  {0, 32, 45},  {0, 64, 63},   {0, 96, 45}, {0, 128, 0},  {0, 192, -63},
        {1, 0, 64}, {1, 127, 64}, {1, 128, -64}, {2, 0, 0},   {2, 64, -32}, {2, 192, 32},
        {3, 0, 0},  {3, 64, 32},  {3, 192, -32}, {7, 64, 0}, // undefined type: none
    };
    // The sweep stays 0, which gives full depth from the first tick; otherwise the amplitudes
    // would be scaled down.
    Instrument instrument = {};
    instrument.vibratoDepth = 64; // amplitude x 64 >> 6 leaves the amplitude itself
    instrument.vibratoRate = 3;
    for (const AutoCase& autoCase : cases) {
        instrument.vibratoType = autoCase.type;
        ChannelState channel = {};
        channel.autoVibPos = autoCase.position;
        // A start other than 0 shows that the auto-vibrato adds to an offset already there instead
        // of replacing it.
        channel.pitchOffset = 1000;
        ApplyAutoVibrato(&channel, &instrument);
        EXPECT_EQ(channel.pitchOffset, 1000 + autoCase.amplitude)
            << "type " << int(autoCase.type) << " position " << autoCase.position;
        // The position moves on by the rate for every type in the table, the undefined one
        // included.
        EXPECT_EQ(channel.autoVibPos, (autoCase.position + 3) % 256);
    }
}

// The rate stays 0, so the position never leaves the +64 half of the square and only the sweep
// changes the result.
TEST(Envelopes, AutoVibratoSweepRisesOverItsTicks) {
    Instrument instrument = {};
    instrument.vibratoType = 1; // square: +64 for the first half
    instrument.vibratoDepth = 16;
    instrument.vibratoSweep = 4;
    ChannelState channel = {};
    std::vector<int32_t> offsets;
    for (int32_t tick = 0; tick < 6; ++tick) {
        channel.pitchOffset = 0;
        ApplyAutoVibrato(&channel, &instrument);
        offsets.push_back(channel.pitchOffset);
    }
    // Full depth: 64 x 16 >> 6 = 16; before that 0, 1/4, 2/4, 3/4 of it.
    EXPECT_EQ(offsets, (std::vector<int32_t>{0, 4, 8, 12, 16, 16}));
    // Six calls were made, but the counter stops at the instrument's sweep length.
    EXPECT_EQ(channel.autoVibSweep, 4);
}

TEST(Envelopes, AutoVibratoOfDepthZeroAddsNothingButMarksTheFrequency) {
    Instrument instrument = {};
    instrument.vibratoRate = 10;
    ChannelState channel = {};
    channel.pitchOffset = 192; // an arpeggio's offset of this tick stays as it is
    ApplyAutoVibrato(&channel, &instrument);
    EXPECT_EQ(channel.pitchOffset, 192);
    // An exact comparison: no flag other than the frequency one may be set.
    EXPECT_EQ(channel.updateFlags, UPDATE_FREQUENCY);
    EXPECT_EQ(channel.autoVibPos, 10);
    EXPECT_EQ(channel.autoVibSweep, 0);

    ChannelState empty = {};
    ApplyAutoVibrato(&empty, &emptyInstrument);
    EXPECT_EQ(empty.pitchOffset, 0);
    EXPECT_EQ(empty.updateFlags, UPDATE_FREQUENCY);
}

// An envelope falling from 64 at tick 0 to 0 at tick 10. Type 1 switches it on, without the
// sustain bit (2) or the loop bit (4).
Instrument TwoPointEnvelope() {
    Instrument instrument = {};
    instrument.volumeEnvelope[0] = {0, 64};
    instrument.volumeEnvelope[1] = {10, 0};
    instrument.volumePointCount = 2;
    instrument.volumeType = 1;
    return instrument;
}

// Steps the volume envelope at most the given number of times and collects each output. The done
// flag is tested before a step, so the output of the step that ends the envelope is still recorded
// and the result can be shorter than asked. The place in the envelope stays in the channel, so a
// second call goes on from there.
std::vector<int32_t> StepVolume(ChannelState* channel, const Instrument& instrument,
                                int32_t steps) {
    std::vector<int32_t> outputs;
    for (int32_t step = 0; step < steps && channel->volEnvDone == 0; ++step) {
        StepEnvelope(channel, &instrument, ENVELOPE_VOLUME);
        outputs.push_back(channel->envVolume);
    }
    return outputs;
}

TEST(Envelopes, TwoPointVolumeEnvelopeFalls) {
    Instrument instrument = TwoPointEnvelope();
    ChannelState channel = {};
    std::vector<int32_t> outputs = StepVolume(&channel, instrument, 20);
    EXPECT_EQ(outputs, (std::vector<int32_t>{64, 57, 51, 44, 38, 32, 25, 19, 12, 6, 0}));
    // The slope is 16.16 fixed point: -64 x 65536 / 10 = -419430.4, truncated toward zero. The sum
    // therefore stays just above the true line, and step 5 reads 32, not 31.
    EXPECT_EQ(channel.volEnvSlope, -419430);
    EXPECT_EQ(channel.volEnvDone, 1);
    EXPECT_TRUE(channel.updateFlags & UPDATE_VOLUME);
}

TEST(Envelopes, SustainHoldsUntilKeyOff) {
    Instrument instrument = {};
    instrument.volumeEnvelope[0] = {0, 64};
    instrument.volumeEnvelope[1] = {4, 32};
    instrument.volumeEnvelope[2] = {8, 0};
    instrument.volumePointCount = 3;
    instrument.volumeType = 1 | 2;
    instrument.volumeSustain = 1;
    ChannelState channel = {};
    // Point 1 is reached on the fifth step, and its value then repeats without setting the done
    // flag, so all nine steps are recorded.
    EXPECT_EQ(StepVolume(&channel, instrument, 9),
              (std::vector<int32_t>{64, 56, 48, 40, 32, 32, 32, 32, 32}));
    channel.keyOff = 1;
    // The first step after key-off still gives 32, then the value falls by 8 a tick to the last
    // point, where the envelope ends after five of the nine steps.
    EXPECT_EQ(StepVolume(&channel, instrument, 9), (std::vector<int32_t>{32, 24, 16, 8, 0}));
}

TEST(Envelopes, LoopJumpsBackToItsStart) {
    Instrument instrument = {};
    instrument.panningEnvelope[0] = {0, 0};
    instrument.panningEnvelope[1] = {2, 64};
    instrument.panningEnvelope[2] = {6, 32};
    instrument.panningPointCount = 3;
    instrument.panningType = 1 | 4;
    instrument.panningLoopStart = 0;
    instrument.panningLoopEnd = 1;
    ChannelState channel = {};
    std::vector<int32_t> outputs;
    for (int32_t step = 0; step < 7; ++step) {
        StepEnvelope(&channel, &instrument, ENVELOPE_PANNING);
        outputs.push_back(channel.envPanning);
    }
    // Reaching point 1 goes back to point 0's position, for as long as the note lasts.
    EXPECT_EQ(outputs, (std::vector<int32_t>{0, 32, 0, 32, 0, 32, 0}));
    EXPECT_EQ(channel.panEnvDone, 0);
    EXPECT_TRUE(channel.updateFlags & UPDATE_PANNING);
}

TEST(Envelopes, PointsThatDoNotAdvanceStayInRange) {
    Instrument instrument = {};
    // Point 2 lies before point 1: the steep slope toward it is never ended by reaching it.
    instrument.volumeEnvelope[0] = {0, 0};
    instrument.volumeEnvelope[1] = {1, 64};
    instrument.volumeEnvelope[2] = {0, 0};
    instrument.volumePointCount = 3;
    instrument.volumeType = 1;
    ChannelState channel = {};
    // A slope of 64 a tick is 4194304 in 16.16, and 512 such additions without a bound would leave
    // the signed 32-bit range. The run goes far beyond that.
    for (int32_t step = 0; step < 100000; ++step) {
        StepEnvelope(&channel, &instrument, ENVELOPE_VOLUME);
        ASSERT_GE(channel.envVolume, 0);
        ASSERT_LE(channel.envVolume, 64);
    }
}

// Two points at the same position would make the divisor 0, so the slope is defined as 0. The
// second pair divides by 3 and truncates to 1398101.
TEST(Envelopes, SlopeOfEqualPositionsIsZero) {
    EnvelopePoint points[2] = {{7, 10}, {7, 50}};
    EXPECT_EQ(EnvelopeSlope(points, 0), 0);
    EnvelopePoint rising[2] = {{0, 0}, {3, 64}};
    EXPECT_EQ(EnvelopeSlope(rising, 0), 64 * 65536 / 3);
}

} // namespace
