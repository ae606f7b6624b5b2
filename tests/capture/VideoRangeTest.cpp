// The export's arithmetic and its sound file, in process: how many frames a range holds and when
// each is drawn, and the sound of a range as a WAV file of exactly the range's length, cut at any
// frame of the song, and silence of that length when the song does not load.
#include "tools/capture/VideoExport.h"

#include "support/GlTestContext.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace {

std::string ReadBytes(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

uint32_t Word(const std::string& bytes, size_t at) {
    return uint32_t(uint8_t(bytes[at])) | uint32_t(uint8_t(bytes[at + 1])) << 8 |
           uint32_t(uint8_t(bytes[at + 2])) << 16 | uint32_t(uint8_t(bytes[at + 3])) << 24;
}

} // namespace

TEST(VideoRange, FrameCountIsTheRangeTimesTheRateRounded) {
    struct Case {
        double fps;
        double from;
        double to;
        int64_t frames;
    };
    const Case cases[] = {
        {10.0, 48.0, 50.0, 20},   {60.0, 0.0, 160.0, 9600}, {4.0, 30.1, 30.6, 2},
        {29.97, 0.0, 1.0, 30},    {25.0, 1.0, 1.01, 0},     {10.0, 5.0, 5.0, 0},
        {10.0, 6.0, 5.0, 0},      {0.0, 0.0, 1.0, 0},       {-5.0, 0.0, 1.0, 0},
        {3.0, 0.1, 0.1 + 1.0, 3},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(VideoFrameCount(c.fps, c.from, c.to), c.frames)
            << c.fps << " fps, " << c.from << " to " << c.to;
    }
    // Frame times come from the index, so the last frame of a long range does not drift.
    EXPECT_DOUBLE_EQ(VideoFrameSeconds(60.0, 0.0, 9599), 9599.0 / 60.0);
    EXPECT_DOUBLE_EQ(VideoFrameSeconds(10.0, 48.0, 0), 48.0);
    EXPECT_EQ(SoundFrameAt(1.0), 44100);
    EXPECT_EQ(SoundFrameAt(30.1), 1327410);
}

TEST(VideoRange, ASongThatDoesNotLoadGivesSilenceOfTheRangesLength) {
    const std::string wav = TestFramePath("video-range-silent.wav");
    bool loaded = true;
    ASSERT_TRUE(WriteSoundtrackWav("no/such/music.xm", 2.0, 12345, wav.c_str(), loaded));
    EXPECT_FALSE(loaded);
    const std::string bytes = ReadBytes(wav);
    ASSERT_EQ(bytes.size(), 44u + 12345u * 4u);
    EXPECT_EQ(bytes.compare(0, 4, "RIFF"), 0);
    EXPECT_EQ(Word(bytes, 4), 36u + 12345u * 4u);
    EXPECT_EQ(Word(bytes, 24), 44100u);
    EXPECT_EQ(Word(bytes, 40), 12345u * 4u);
    EXPECT_EQ(bytes.find_first_not_of('\0', 44), std::string::npos);
}

TEST(VideoRange, TheSoundtrackCutsAtAnyFrameOfTheSong) {
    const std::string song = std::string(MIRN_BINARY_DIR) + "/base/music.xm";
    if (!std::filesystem::exists(song)) {
        GTEST_SKIP() << "base/music.xm is not built";
    }
    // The same song from 0 and from an odd time inside a block: the later one is the earlier
    // one's tail, sample for sample.
    const std::string whole = TestFramePath("video-range-whole.wav");
    const std::string cut = TestFramePath("video-range-cut.wav");
    bool loaded = false;
    ASSERT_TRUE(WriteSoundtrackWav(song.c_str(), 0.0, 44100 * 3, whole.c_str(), loaded));
    EXPECT_TRUE(loaded);
    const double from = 1.23456;
    const int64_t first = SoundFrameAt(from);
    ASSERT_TRUE(WriteSoundtrackWav(song.c_str(), from, 44100, cut.c_str(), loaded));
    EXPECT_TRUE(loaded);
    const std::string wholeBytes = ReadBytes(whole);
    const std::string cutBytes = ReadBytes(cut);
    ASSERT_EQ(cutBytes.size(), 44u + 44100u * 4u);
    ASSERT_GE(wholeBytes.size(), 44u + size_t(first) * 4 + 44100u * 4u);
    EXPECT_EQ(wholeBytes.compare(44 + size_t(first) * 4, 44100u * 4u, cutBytes, 44, 44100u * 4u),
              0);
    EXPECT_NE(cutBytes.find_first_not_of('\0', 44), std::string::npos) << "the cut is silent";
}
