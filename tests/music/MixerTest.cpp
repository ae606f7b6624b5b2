// The software mixer: voice hand-over and ramps, the voice setters (targets from volume and
// panning, steps from frequencies, start offsets and restarts), the loop rules and interpolation
// of MixVoices, and the 16-bit conversion.
#include "music/Mixer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <utility>
#include <vector>

namespace {

// A sample with its data laid out as the loader leaves it: length entries, then 8 more, the one
// at the loop end holding the guard entry of a looped sample.
struct TestSample {
    std::vector<int16_t> data;
    InstrumentSample sample{};
};

TestSample MakeSample(const std::vector<int16_t>& values, uint8_t loopType, uint32_t loopStart,
                      uint32_t loopLength) {
    TestSample made;
    made.data = values;
    made.data.resize(values.size() + 8, 0);
    made.sample.length = static_cast<uint32_t>(values.size());
    made.sample.loopType = loopType;
    if (loopType == LOOP_NONE) {
        loopStart = 0;
        loopLength = made.sample.length;
    }
    made.sample.loopStart = loopStart;
    made.sample.loopLength = loopLength;
    const uint32_t loopEnd = loopStart + loopLength;
    if (loopType == LOOP_PINGPONG) {
        made.data[loopEnd] = made.data[loopEnd - 1];
    } else if (loopType == LOOP_FORWARD) {
        made.data[loopEnd] = made.data[loopStart];
    }
    made.sample.data = made.data.data();
    made.sample.volume = 64;
    made.sample.panning = 128;
    return made;
}

std::vector<int16_t> Constant(size_t count, int16_t value) {
    return std::vector<int16_t>(count, value);
}

// The note a full channel starts (volume 64, full envelope and fade-out, centre panning, C-4 of
// the linear table): volume 127, panning 128, 8363 Hz.
constexpr int32_t FULL_VOLUME = 127;
constexpr int32_t CENTRE = 128;
constexpr int64_t C4_HERTZ = 8363;

// The frequency of C-4 raised by the given 64ths of a semitone, as the linear table gives it.
int64_t LinearHertz(int32_t raise) {
    return static_cast<int64_t>(8363.0 * std::exp2(double(raise) / 768.0));
}

// The step fraction of a frequency below the output rate.
uint32_t StepFractionOf(uint64_t hertz) {
    return static_cast<uint32_t>(((hertz % 44100) << 32) / 44100);
}

class MixerTest : public ::testing::Test {
  protected:
    void SetUp() override { ResetVoices(); }

    // A new note in voice with the given panning and frequency at full volume, as the
    // sequencer starts one; returns the voice that plays it.
    Voice* StartNote(Voice* voice, const InstrumentSample* sample, int32_t panning = CENTRE,
                     int64_t frequency = C4_HERTZ) {
        voice = TriggerVoice(voice, sample);
        SetVoiceVolume(voice, FULL_VOLUME);
        SetVoicePanning(voice, panning);
        SetVoiceFrequency(voice, frequency);
        return voice;
    }

    std::vector<float> Mix(int32_t frames) {
        std::vector<float> buffer(size_t(frames) * 2, 0.0f);
        MixVoices(buffer.data(), frames);
        return buffer;
    }

    // A voice playing sample at a fixed position and step, at gain 1 on both sides, no ramp.
    Voice* PlaceVoice(int k, const InstrumentSample* sample, uint32_t position, uint32_t fraction,
                      uint32_t stepInteger, uint32_t stepFraction) {
        Voice* voice = &VoiceTable()[k];
        voice->sample = sample;
        voice->position = position;
        voice->fraction = fraction;
        voice->stepInteger = stepInteger;
        voice->stepFraction = stepFraction;
        voice->direction = 1;
        voice->targetLeft = voice->targetRight = 255;
        voice->currentLeft = voice->currentRight = 255 * 256;
        voice->rampFramesLeft = 0;
        return voice;
    }
};

TEST_F(MixerTest, NoteOnIdleVoiceReusesItAndSoundingVoiceHandsOverToTwin) {
    TestSample tone = MakeSample(Constant(64, 8000), LOOP_FORWARD, 0, 64);
    struct Case {
        int slot;
        int first;
        int second;
    };
    for (const Case& c : {Case{0, 0, 32}, Case{5, 5, 37}, Case{31, 31, 63}, Case{40, 40, 8}}) {
        Voice* voice = StartNote(&VoiceTable()[c.slot], &tone.sample);
        ASSERT_EQ(voice, &VoiceTable()[c.first]) << c.slot;
        voice = StartNote(voice, &tone.sample);
        ASSERT_EQ(voice, &VoiceTable()[c.second]) << c.slot;
        EXPECT_EQ(VoiceTable()[c.second].index, c.second);
        // The old voice keeps its sample but heads for silence.
        EXPECT_EQ(VoiceTable()[c.first].sample, &tone.sample);
        EXPECT_EQ(VoiceTable()[c.first].volume, 0);
        EXPECT_EQ(VoiceTable()[c.first].targetLeft, 0);
        EXPECT_EQ(VoiceTable()[c.first].targetRight, 0);
        // A third note swaps back.
        voice = StartNote(voice, &tone.sample);
        EXPECT_EQ(voice, &VoiceTable()[c.first]) << c.slot;
    }
    EXPECT_EQ(TriggerVoice(nullptr, &tone.sample), nullptr);
}

TEST_F(MixerTest, NewNoteRisesFromSilenceOverOneRamp) {
    ASSERT_EQ(RAMP_FRAMES, 128);
    TestSample tone = MakeSample(Constant(64, 10200), LOOP_FORWARD, 0, 64);
    StartNote(&VoiceTable()[0], &tone.sample);
    const std::vector<float> out = Mix(200);
    const float full = 10200.0f * 63.0f / 255.0f;
    for (int frame = 0; frame < 200; ++frame) {
        const float expected = frame < 128 ? full * float(frame) / 128.0f : full;
        EXPECT_NEAR(out[size_t(frame) * 2], expected, 1.0f) << frame;
        EXPECT_NEAR(out[size_t(frame) * 2 + 1], expected, 1.0f) << frame;
    }
}

TEST_F(MixerTest, ReplacedNoteFadesToSilenceOver128Frames) {
    TestSample tone = MakeSample(Constant(64, 10200), LOOP_FORWARD, 0, 64);
    TestSample silence = MakeSample(Constant(64, 0), LOOP_FORWARD, 0, 64);
    Voice* voice = StartNote(&VoiceTable()[2], &tone.sample);
    Mix(300); // the rise is over
    StartNote(voice, &silence.sample);
    const std::vector<float> out = Mix(200);
    const float full = 10200.0f * 63.0f / 255.0f;
    for (int frame = 0; frame < 200; ++frame) {
        const float expected = frame < 128 ? full * (1.0f - float(frame) / 128.0f) : 0.0f;
        EXPECT_NEAR(out[size_t(frame) * 2], expected, 1.0f) << frame;
    }
    // The faded voice keeps its looped sample, silently.
    EXPECT_EQ(VoiceTable()[2].sample, &tone.sample);
    EXPECT_EQ(VoiceTable()[2].currentLeft, 0);
}

// The targets share the volume between the sides by the panning, in whichever order the two
// are set; a panning outside 0..255 is held to the side it went past.
TEST_F(MixerTest, VolumeAndPanningSetTheTargets) {
    struct Case {
        int32_t volume, panning, voicePanning, targetLeft, targetRight;
    };
    const Case cases[] = {
        {127, 128, 128, 63, 63}, // integer division: 63 / 63
        {127, 255, 255, 0, 127}, // all right: module panning 255 is the right side
        {127, 0, 0, 127, 0},     // all left
        {127, 168, 168, 43, 83}, //
        {63, 128, 128, 31, 31},  //
        {255, 168, 168, 87, 168}, {0, 200, 200, 0, 0},
        {127, -40, 0, 127, 0}, // slid out of range: held to the sides
        {127, 300, 255, 0, 127},
    };
    for (const Case& c : cases) {
        for (bool panningFirst : {false, true}) {
            ResetVoices();
            Voice* voice = &VoiceTable()[0];
            if (panningFirst) {
                SetVoicePanning(voice, c.panning);
                SetVoiceVolume(voice, c.volume);
            } else {
                SetVoiceVolume(voice, c.volume);
                SetVoicePanning(voice, c.panning);
            }
            EXPECT_EQ(voice->volume, c.volume);
            EXPECT_EQ(voice->panning, c.voicePanning) << c.volume << " " << c.panning;
            EXPECT_EQ(voice->targetLeft, c.targetLeft) << c.volume << " " << c.panning;
            EXPECT_EQ(voice->targetRight, c.targetRight) << c.volume << " " << c.panning;
        }
    }
    SetVoiceVolume(nullptr, 127);
    SetVoicePanning(nullptr, 0);
}

TEST_F(MixerTest, FrequenciesBecomeSteps) {
    struct Case {
        int64_t frequency;
        uint32_t stepInteger, stepFraction;
    };
    const Case cases[] = {
        {8363, 0, 814485521u},
        {16726, 0, StepFractionOf(16726)},
        {44100, 1, 0},
        {66904, 1, StepFractionOf(66904)}, // one whole step and more
        {100, 0, StepFractionOf(100)},
        {14, 0, StepFractionOf(100)}, // below 100 Hz counts as 100
        {0, 0, StepFractionOf(100)},
        {-8000, 0, StepFractionOf(100)},
        {2147483647, 2147483647u / 44100u, StepFractionOf(2147483647)},
        {int64_t(1) << 40, 2147483647u / 44100u, StepFractionOf(2147483647)}, // held below 2^31
    };
    for (const Case& c : cases) {
        ResetVoices();
        SetVoiceFrequency(&VoiceTable()[0], c.frequency);
        EXPECT_EQ(VoiceTable()[0].stepInteger, c.stepInteger) << c.frequency;
        EXPECT_EQ(VoiceTable()[0].stepFraction, c.stepFraction) << c.frequency;
    }
    SetVoiceFrequency(nullptr, 8363);
}

TEST_F(MixerTest, TriggerTakesStartOffsetUnlessPastTheLoopEnd) {
    TestSample tone = MakeSample(Constant(1000, 100), LOOP_FORWARD, 100, 400);
    struct Case {
        uint32_t startOffset, position;
    };
    for (const Case& c : {Case{256, 256}, Case{499, 499}, Case{500, 0}, Case{768, 0}}) {
        ResetVoices();
        SetVoiceStartOffset(&VoiceTable()[0], c.startOffset);
        EXPECT_EQ(VoiceTable()[0].startOffset, c.startOffset);
        StartNote(&VoiceTable()[0], &tone.sample);
        EXPECT_EQ(VoiceTable()[0].position, c.position) << c.startOffset;
        EXPECT_EQ(VoiceTable()[0].startOffset, 0u);
        EXPECT_EQ(VoiceTable()[0].direction, 1);
    }
    SetVoiceStartOffset(nullptr, 256);
}

TEST_F(MixerTest, RestartGoesBackToTheStartWithoutANewRamp) {
    TestSample tone = MakeSample(Constant(1000, 100), LOOP_FORWARD, 0, 1000);
    Voice* voice = StartNote(&VoiceTable()[0], &tone.sample);
    Mix(300);
    ASSERT_GT(voice->position, 0u);
    const int32_t current = voice->currentLeft;
    RestartVoice(voice);
    EXPECT_EQ(voice->position, 0u);
    EXPECT_EQ(voice->fraction, 0u);
    EXPECT_EQ(voice->sample, &tone.sample);
    EXPECT_EQ(voice->currentLeft, current);
    EXPECT_EQ(VoiceTable()[32].sample, nullptr) << "no hand-over to the twin";
    RestartVoice(nullptr);
}

TEST_F(MixerTest, NoteWithoutSampleDataLeavesTheVoiceIdle) {
    for (const InstrumentSample* sample : {&emptySample, static_cast<InstrumentSample*>(nullptr)}) {
        ResetVoices();
        Voice* voice = StartNote(&VoiceTable()[0], sample);
        EXPECT_EQ(voice, &VoiceTable()[0]);
        EXPECT_EQ(voice->sample, nullptr);
        const std::vector<float> out = Mix(64);
        for (float value : out) {
            ASSERT_EQ(value, 0.0f);
        }
    }
}

// Every frame is d0 + w x (d1 - d0) with w the upper 31 bits of the fraction times 2^-31, and
// the position advances as a 32.32 number with its lowest bit dropped before the step is added.
TEST_F(MixerTest, InterpolationAndAdvanceFollowTheFixedPointRule) {
    std::vector<int16_t> values(5000);
    for (size_t k = 0; k < values.size(); ++k) {
        values[k] = static_cast<int16_t>((k * 7919) % 65536 - 32768);
    }
    TestSample tone = MakeSample(values, LOOP_FORWARD, 0, 5000);
    struct Case {
        uint32_t position, fraction, stepInteger, stepFraction;
    };
    const Case cases[] = {{10, 0x12345679u, 0, 814485521u}, // 8363 Hz, odd fraction and step
                          {100, 0xFFFFFFFFu, 1, 0x9E3779B9u},
                          {7, 1, 3, 0x00000001u}};
    for (const Case& c : cases) {
        ResetVoices();
        PlaceVoice(0, &tone.sample, c.position, c.fraction, c.stepInteger, c.stepFraction);
        const int32_t frames = 301; // pairs and one frame on its own
        const std::vector<float> out = Mix(frames);
        uint64_t q = (uint64_t(c.position) << 32) | c.fraction;
        const uint64_t step = (uint64_t(c.stepInteger) << 32) | c.stepFraction;
        for (int32_t frame = 0; frame < frames; ++frame) {
            const uint32_t index = uint32_t(q >> 32);
            const float weight = float(uint32_t(q) >> 1) * 0x1p-31f;
            const float d0 = float(tone.data[index]);
            const float d1 = float(tone.data[index + 1]);
            const float expected = d0 + weight * (d1 - d0);
            ASSERT_EQ(out[size_t(frame) * 2], expected) << frame;
            ASSERT_EQ(out[size_t(frame) * 2 + 1], expected) << frame;
            q = (q & ~uint64_t(1)) + step;
        }
        EXPECT_EQ(VoiceTable()[0].position, uint32_t(q >> 32));
        EXPECT_EQ(VoiceTable()[0].fraction >> 1, uint32_t(q) >> 1);
    }
}

TEST_F(MixerTest, UnloopedSampleEndsInterpolatingTowardZeroThenStops) {
    TestSample tone = MakeSample({0, 0, 0, 1000}, LOOP_NONE, 0, 0);
    Voice* voice = PlaceVoice(0, &tone.sample, 3, 0x80000000u, 0, 0x40000000u); // step 0.25
    const std::vector<float> out = Mix(8);
    EXPECT_NEAR(out[0], 500.0f, 0.01f); // 3.5: halfway to the zero after the data
    EXPECT_NEAR(out[2], 250.0f, 0.01f); // 3.75
    for (int frame = 2; frame < 8; ++frame) {
        EXPECT_EQ(out[size_t(frame) * 2], 0.0f) << frame;
    }
    EXPECT_EQ(voice->sample, nullptr);
    EXPECT_EQ(voice->position, 0u);
    EXPECT_EQ(voice->fraction, 0u);
}

TEST_F(MixerTest, ForwardLoopWrapsByItsLengthAndReadsTheGuard) {
    std::vector<int16_t> values(1200);
    for (size_t k = 0; k < values.size(); ++k) {
        values[k] = static_cast<int16_t>(k * 10);
    }
    TestSample tone = MakeSample(values, LOOP_FORWARD, 1000, 100);
    ASSERT_EQ(tone.data[1100], tone.data[1000]);
    Voice* voice = PlaceVoice(0, &tone.sample, 1099, 0x80000000u, 2, 0); // step 2.0
    const std::vector<float> out = Mix(2);
    // 1099.5 reads the guard at 1100, which equals the entry at 1000.
    EXPECT_NEAR(out[0], (10990.0f + 10000.0f) / 2.0f, 0.01f);
    // 1101.5 goes on at 1001.5, then 1003.5.
    EXPECT_NEAR(out[2], (10010.0f + 10020.0f) / 2.0f, 0.01f);
    EXPECT_EQ(voice->position, 1003u);
    EXPECT_EQ(voice->fraction, 0x80000000u);
    EXPECT_EQ(voice->sample, &tone.sample);
}

TEST_F(MixerTest, PingPongLoopReflectsAtBothEnds) {
    std::vector<int16_t> values(30);
    for (size_t k = 0; k < values.size(); ++k) {
        values[k] = static_cast<int16_t>(100 + k * 100);
    }
    TestSample tone = MakeSample(values, LOOP_PINGPONG, 10, 10); // loop 10..20
    ASSERT_EQ(tone.data[20], tone.data[19]);
    Voice* voice = PlaceVoice(0, &tone.sample, 19, 0x80000000u, 1, 0); // step 1.0
    std::vector<float> out = Mix(1);
    // The last loop sample interpolates toward the guard, which equals it.
    EXPECT_NEAR(out[0], 2000.0f, 0.01f);
    EXPECT_EQ(voice->direction, 2); // 20.5 reflects to just below 19.5
    EXPECT_EQ(voice->position, 19u);
    out = Mix(10);                       // 19.5 - e down to 10.5 - e, then past the loop start
    EXPECT_NEAR(out[0], 2000.0f, 0.01f); // 19.5 again: the guard once more
    for (int frame = 1; frame < 10; ++frame) {
        const float position = 19.5f - float(frame);
        EXPECT_NEAR(out[size_t(frame) * 2], 100.0f + 100.0f * position, 0.01f) << frame;
    }
    EXPECT_EQ(voice->direction, 1);
    EXPECT_EQ(voice->position, 10u);
    out = Mix(1);
    EXPECT_NEAR(out[0], 100.0f + 100.0f * 10.5f, 0.01f);
}

TEST_F(MixerTest, PingPongPositionsStayInsideTheLoopForAnyStep) {
    TestSample tone = MakeSample(Constant(16, 1000), LOOP_PINGPONG, 0, 3);
    // Integer steps land exactly on the loop start (which is the first entry of the data);
    // steps longer than the loop fold back more than once per frame.
    struct Case {
        uint32_t stepInteger, stepFraction;
    };
    for (const Case& c : {Case{1, 0}, Case{0, 0x80000000u}, Case{5, 0x4D000000u}, Case{40, 7}}) {
        ResetVoices();
        Voice* voice = PlaceVoice(0, &tone.sample, 1, 0, c.stepInteger, c.stepFraction);
        for (int round = 0; round < 200; ++round) {
            const std::vector<float> out = Mix(13);
            ASSERT_LT(voice->position, 3u) << c.stepInteger;
            ASSERT_NEAR(out[0], 1000.0f, 0.01f);
        }
        EXPECT_EQ(voice->sample, &tone.sample);
    }
}

TEST_F(MixerTest, MixingInPiecesMatchesMixingAtOnce) {
    std::vector<int16_t> values(777);
    for (size_t k = 0; k < values.size(); ++k) {
        values[k] = static_cast<int16_t>(std::lround(12000.0 * std::sin(double(k) * 0.05)));
    }
    TestSample forward = MakeSample(values, LOOP_FORWARD, 100, 500);
    TestSample pingpong = MakeSample(values, LOOP_PINGPONG, 300, 77);
    TestSample once = MakeSample(values, LOOP_NONE, 0, 0);
    auto start = [&]() {
        ResetVoices();
        const InstrumentSample* samples[] = {&forward.sample, &pingpong.sample, &once.sample};
        for (int k = 0; k < 3; ++k) {
            StartNote(&VoiceTable()[k], samples[k], 60 + 50 * k, LinearHertz(300 * k));
        }
    };
    start();
    const std::vector<float> whole = Mix(3000);
    start();
    std::vector<float> pieces;
    const int32_t sizes[] = {1, 7, 128, 3, 250, 999, 1, 1611};
    for (int32_t size : sizes) {
        const std::vector<float> part = Mix(size);
        pieces.insert(pieces.end(), part.begin(), part.end());
    }
    ASSERT_EQ(pieces.size(), whole.size());
    for (size_t k = 0; k < whole.size(); ++k) {
        ASSERT_NEAR(pieces[k], whole[k], 0.05f) << k;
    }
}

// Values that change at every entry, so a wrong entry or weight shows in the sum.
std::vector<int16_t> Scrambled(size_t count) {
    std::vector<int16_t> values(count);
    for (size_t k = 0; k < values.size(); ++k) {
        values[k] = static_cast<int16_t>((k * 7919 + 12345) % 65536 - 32768);
    }
    return values;
}

// One voice frame by frame as the mixing rules define it, at fixed gains 1: the interpolated
// value at each position, the lowest bit of the position dropped before every step, a forward
// loop going back by its length whenever the position reaches its end. Returns the values and
// leaves the final position in q.
std::vector<float> FrameByFrame(const TestSample& tone, uint64_t& q, uint64_t step,
                                int32_t frames) {
    std::vector<float> values;
    const uint64_t loopStart = uint64_t(tone.sample.loopStart) << 32;
    const uint64_t loopEnd = loopStart + (uint64_t(tone.sample.loopLength) << 32);
    for (int32_t frame = 0; frame < frames; ++frame) {
        q &= ~uint64_t(1);
        const uint32_t index = uint32_t(q >> 32);
        const float weight = float(uint32_t(q) >> 1) * 0x1p-31f;
        const float d0 = float(tone.data[index]);
        const float d1 = float(tone.data[index + 1]);
        values.push_back(d0 + weight * (d1 - d0));
        q += step & ~uint64_t(1);
        while (tone.sample.loopType == LOOP_FORWARD && q >= loopEnd) {
            q -= loopEnd - loopStart;
        }
    }
    return values;
}

// Short forward loops mixed across many passes in one call, with steps below and above an
// eighth of the loop and above the whole loop, land on the values and the position of the
// frame-by-frame rule.
TEST_F(MixerTest, ShortForwardLoopsFollowTheFrameByFrameRule) {
    struct Case {
        uint32_t loopStart, loopLength, stepInteger, stepFraction;
    };
    const Case cases[] = {{5, 16, 0, 0x4CCCCCCDu},   {0, 40, 0, 0xFD70A3D7u},
                          {20, 40, 1, 0xB3333333u},  {3, 16, 2, 0x80000001u},
                          {7, 3, 5, 0x4D000000u},    {0, 64, 0, 0x00000003u},
                          {100, 900, 3, 0x12345677u}};
    for (const Case& c : cases) {
        TestSample tone = MakeSample(Scrambled(c.loopStart + c.loopLength + 5), LOOP_FORWARD,
                                     c.loopStart, c.loopLength);
        for (bool wide : {true, false}) {
            SetMixerWideForms(wide);
            ResetVoices();
            Voice* voice = PlaceVoice(0, &tone.sample, c.loopStart + 1, 0x9E3779B9u, c.stepInteger,
                                      c.stepFraction);
            uint64_t q = (uint64_t(c.loopStart + 1) << 32) | 0x9E3779B9u;
            const uint64_t step = (uint64_t(c.stepInteger) << 32) | c.stepFraction;
            for (int32_t frames : {883, 1, 7, 8, 9, 250}) {
                const std::vector<float> out = Mix(frames);
                const std::vector<float> expected = FrameByFrame(tone, q, step, frames);
                for (int32_t frame = 0; frame < frames; ++frame) {
                    ASSERT_EQ(out[size_t(frame) * 2], expected[size_t(frame)])
                        << c.loopLength << " step " << c.stepInteger << " frame " << frame;
                    ASSERT_EQ(out[size_t(frame) * 2 + 1], expected[size_t(frame)]);
                }
                ASSERT_EQ(voice->position, uint32_t(q >> 32)) << c.loopLength;
                ASSERT_EQ(voice->fraction >> 1, uint32_t(q) >> 1) << c.loopLength;
            }
        }
    }
    SetMixerWideForms(true);
}

// A silent voice skips its frames at once, but it must be exactly where it would have been when
// it sounds again; a silent unlooped one that passes its end stops.
TEST_F(MixerTest, SilentVoiceKeepsItsPlaceForWhenItSoundsAgain) {
    TestSample looped = MakeSample(Scrambled(300), LOOP_FORWARD, 37, 200);
    Voice* voice = PlaceVoice(0, &looped.sample, 40, 0x01234567u, 1, 0x3C000000u);
    voice->targetLeft = voice->targetRight = 0;
    voice->currentLeft = voice->currentRight = 0;
    Mix(5000);
    uint64_t q = (uint64_t(40) << 32) | 0x01234567u;
    const uint64_t step = (uint64_t(1) << 32) | 0x3C000000u;
    FrameByFrame(looped, q, step, 5000);
    EXPECT_EQ(voice->position, uint32_t(q >> 32));
    EXPECT_EQ(voice->fraction >> 1, uint32_t(q) >> 1);
    voice->targetLeft = voice->targetRight = 255;
    voice->currentLeft = voice->currentRight = 255 * 256;
    const std::vector<float> out = Mix(100);
    const std::vector<float> expected = FrameByFrame(looped, q, step, 100);
    for (int32_t frame = 0; frame < 100; ++frame) {
        ASSERT_EQ(out[size_t(frame) * 2], expected[size_t(frame)]) << frame;
    }

    TestSample once = MakeSample(Scrambled(1000), LOOP_NONE, 0, 0);
    Voice* ending = PlaceVoice(1, &once.sample, 990, 0, 0, 0x40000000u); // 40 frames to the end
    ending->targetLeft = ending->targetRight = 0;
    ending->currentLeft = ending->currentRight = 0;
    Mix(39);
    EXPECT_EQ(ending->sample, &once.sample);
    EXPECT_EQ(ending->position, 999u);
    Mix(1);
    EXPECT_EQ(ending->sample, nullptr);
    EXPECT_EQ(ending->position, 0u);
}

// The eight-frame forms against the two-frame ones, bit for bit, over every kind of chunk: the
// loop kinds, both directions of a ping-pong loop, ramps up and down, steps from slow to one
// that leaves several entries between frames, and mixing in pieces of every length.
TEST_F(MixerTest, WideFormsMixWhatTheTwoFrameFormsMix) {
    const std::vector<int16_t> values = Scrambled(2000);
    TestSample forward = MakeSample(values, LOOP_FORWARD, 100, 33);
    TestSample longForward = MakeSample(values, LOOP_FORWARD, 10, 1900);
    TestSample pingpong = MakeSample(values, LOOP_PINGPONG, 300, 77);
    TestSample once = MakeSample(values, LOOP_NONE, 0, 0);
    const InstrumentSample* samples[] = {&forward.sample, &longForward.sample, &pingpong.sample,
                                         &once.sample};
    auto run = [&](bool wide) {
        SetMixerWideForms(wide);
        ResetVoices();
        std::vector<float> all;
        int32_t volumes[8] = {};
        for (int k = 0; k < 8; ++k) {
            StartNote(&VoiceTable()[k], samples[k % 4], 30 * k, LinearHertz(700 * k - 350));
            volumes[k] = 64;
        }
        int32_t piece = 1;
        for (int round = 0; round < 60; ++round) {
            // Volumes move now and then, so ramps start in the middle of loops.
            if (round % 7 == 3) {
                for (int k = 0; k < 8; ++k) {
                    volumes[k] = (volumes[k] + 23 * (k + 1)) % 65;
                    SetVoiceVolume(&VoiceTable()[k], volumes[k] * FULL_VOLUME / 64);
                }
            }
            const std::vector<float> part = Mix(piece);
            all.insert(all.end(), part.begin(), part.end());
            piece = piece % 37 + 5;
        }
        std::vector<int16_t> pcm(all.size());
        ConvertMixToPcm16(pcm.data(), all.data(), int32_t(all.size() / 2));
        return std::make_pair(all, pcm);
    };
    const auto wide = run(true);
    const auto pairs = run(false);
    SetMixerWideForms(true);
    ASSERT_EQ(wide.first.size(), pairs.first.size());
    EXPECT_EQ(std::memcmp(wide.first.data(), pairs.first.data(), wide.first.size() * 4), 0);
    EXPECT_EQ(wide.second, pairs.second);
}

TEST_F(MixerTest, MixAddsIntoTheBufferAndIgnoresEmptyCounts) {
    TestSample tone = MakeSample(Constant(64, 1000), LOOP_FORWARD, 0, 64);
    PlaceVoice(0, &tone.sample, 0, 0, 1, 0);
    std::vector<float> buffer(8, 5.0f);
    MixVoices(buffer.data(), 0);
    MixVoices(buffer.data(), -3);
    MixVoices(nullptr, 4);
    EXPECT_EQ(buffer[0], 5.0f);
    MixVoices(buffer.data(), 4);
    for (float value : buffer) {
        EXPECT_NEAR(value, 1005.0f, 0.01f);
    }
}

TEST(ConvertMixToPcm16Test, RoundsHalvesToEvenAndClamps) {
    struct Case {
        float in;
        int16_t out;
    };
    const Case cases[] = {{40000.0f, 32767}, {-40000.0f, -32768}, {2.5f, 2},
                          {3.5f, 4},         {-2.5f, -2},         {-3.5f, -4},
                          {0.49f, 0},        {-0.51f, -1},        {32767.4f, 32767},
                          {32767.5f, 32767}, {-32768.4f, -32768}, {-32769.0f, -32768},
                          {1e30f, 32767},    {-1e30f, -32768}};
    const size_t count = sizeof(cases) / sizeof(cases[0]);
    std::vector<float> source;
    for (const Case& c : cases) {
        source.push_back(c.in);
    }
    source.push_back(0.0f); // even count: whole frames
    std::vector<int16_t> destination(source.size(), 1234);
    ConvertMixToPcm16(destination.data(), source.data(), int32_t(source.size() / 2));
    for (size_t k = 0; k < count; ++k) {
        EXPECT_EQ(destination[k], cases[k].out) << cases[k].in;
    }
}

TEST(ConvertMixToPcm16Test, DoesNothingWithoutFramesOrBuffers) {
    const float source[2] = {100.0f, 200.0f};
    int16_t destination[2] = {7, 7};
    ConvertMixToPcm16(destination, source, 0);
    ConvertMixToPcm16(destination, source, -1);
    ConvertMixToPcm16(destination, nullptr, 1);
    ConvertMixToPcm16(nullptr, source, 1);
    EXPECT_EQ(destination[0], 7);
    EXPECT_EQ(destination[1], 7);
}

} // namespace
