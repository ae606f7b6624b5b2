// The frame writer, in process: PNG files byte for byte what encoding them one by one gives, a
// frame stream whose records come back in queue order with the pixels queued, completion-only
// records, a record still being written read as "not yet" without losing the place, a file
// that cannot be written reported by name, and one the disk cannot hold never left truncated.
#include "tools/capture/FrameWriter.h"

#include "platform/system/PngFile.h"

#include <gtest/gtest.h>

#ifndef _WIN32
#include <sys/resource.h>
#endif

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

// Small, so that the tests stay quick: 40 x 30 pixels of three bytes make 3600 bytes a frame.
constexpr int WIDTH = 40;
constexpr int HEIGHT = 30;
constexpr size_t FRAME_BYTES = size_t(WIDTH) * HEIGHT * 3;

// A frame that differs from every other index's: a gradient shifted by index, and noise that
// compresses to different sizes (so the workers finish out of order).
std::vector<uint8_t> MakeFrame(int index) {
    std::vector<uint8_t> rgb(FRAME_BYTES);
    // The index goes into the seed and the unsigned arithmetic wraps at 32 bits, so an index gives
    // the same bytes on every call and platform. The tests rely on this: they call MakeFrame again
    // to get the expected pixels instead of keeping them.
    uint32_t state = 2166136261u ^ uint32_t(index);
    for (size_t i = 0; i < rgb.size(); ++i) {
        state = state * 1664525u + 1013904223u;
        // i / 3 is the pixel, so a noisy pixel is noisy in all three bytes. Index 0 makes every
        // 2nd pixel noisy, index 16 every 18th, so later frames tend to compress smaller. The + 2
        // also keeps the divisor above zero.
        const bool noisy = (i / 3) % size_t(index + 2) == 0;
        rgb[i] = noisy ? uint8_t(state >> 24) : uint8_t(i / 7 + size_t(index) * 11);
    }
    return rgb;
}

// Binary mode keeps line-end translation away from PNG and record bytes. A file that does not open
// gives an empty string, which then fails the caller's comparison.
std::string ReadBytes(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    std::stringstream bytes;
    bytes << file.rdbuf();
    return bytes.str();
}

// Each test gets a folder named after itself, so tests running in parallel processes do not share
// files.
class FrameWriterTest : public ::testing::Test {
  protected:
    void SetUp() override {
        const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info();
        directory = (fs::temp_directory_path() / ("mirn-frame-writer-" + std::string(info->name())))
                        .string();
        // Clears what an aborted run left behind; the error code keeps a missing folder from
        // throwing. Creating the folder has no such guard, so a failure there throws and fails the
        // test.
        std::error_code ignored;
        fs::remove_all(directory, ignored);
        fs::create_directories(directory);
    }
    void TearDown() override {
        std::error_code ignored;
        fs::remove_all(directory, ignored);
    }
    std::string directory;
};

} // namespace

TEST_F(FrameWriterTest, FilesAndRecordsAreThoseOfWritingOneByOneInQueueOrder) {
    const std::string streamPath = directory + "/frames.stream";
    std::FILE* stream = std::fopen(streamPath.c_str(), "wb");
    ASSERT_NE(stream, nullptr);
    constexpr int COUNT = 17;
    FrameWriter* writer = StartFrameWriter(4, WIDTH, HEIGHT, stream);
    for (int index = 0; index < COUNT; ++index) {
        const std::vector<uint8_t> frame = MakeFrame(index);
        // The frame is destroyed at the end of each iteration, long before FinishFrameWriter, so
        // its pixels must not be read once QueueFrame has returned.
        ASSERT_TRUE(QueueFrame(writer, frame.data(),
                               directory + "/frame-" + std::to_string(index) + ".png", true));
    }
    std::string failed;
    // Must come before the fclose, since queued frames may still be on their way to the stream
    // until it returns.
    ASSERT_TRUE(FinishFrameWriter(writer, failed)) << failed;
    ASSERT_EQ(std::fclose(stream), 0);

    std::FILE* reading = std::fopen(streamPath.c_str(), "rb");
    ASSERT_NE(reading, nullptr);
    std::vector<uint8_t> rgb(FRAME_BYTES);
    for (int index = 0; index < COUNT; ++index) {
        const std::vector<uint8_t> frame = MakeFrame(index);
        const std::vector<uint8_t> png = EncodePng(frame.data(), WIDTH, HEIGHT);
        EXPECT_EQ(ReadBytes(directory + "/frame-" + std::to_string(index) + ".png"),
                  std::string(png.begin(), png.end()))
            << index;
        bool hadPixels = false;
        ASSERT_EQ(ReadFrameRecord(reading, rgb.data(), FRAME_BYTES, hadPixels), 1) << index;
        EXPECT_TRUE(hadPixels);
        // Compared inside EXPECT_TRUE so that a mismatch prints the index, not 3600 bytes twice.
        EXPECT_TRUE(rgb == frame) << "record " << index << " is not frame " << index;
    }
    bool hadPixels = false;
    // After the 17th record the stream is at its end, which reads as 0, just like a record that is
    // not complete yet.
    EXPECT_EQ(ReadFrameRecord(reading, rgb.data(), FRAME_BYTES, hadPixels), 0);
    std::fclose(reading);
}

TEST_F(FrameWriterTest, CompletionRecordsHoldNoPixels) {
    const std::string streamPath = directory + "/done.stream";
    std::FILE* stream = std::fopen(streamPath.c_str(), "wb");
    ASSERT_NE(stream, nullptr);
    FrameWriter* writer = StartFrameWriter(2, WIDTH, HEIGHT, stream);
    for (int index = 0; index < 3; ++index) {
        // An empty path asks for no PNG file, and false for a record without pixels.
        ASSERT_TRUE(QueueFrame(writer, MakeFrame(index).data(), "", false));
    }
    std::string failed;
    ASSERT_TRUE(FinishFrameWriter(writer, failed)) << failed;
    std::fclose(stream);
    EXPECT_EQ(fs::file_size(streamPath), 3 * FRAME_RECORD_HEADER_BYTES);
    std::FILE* reading = std::fopen(streamPath.c_str(), "rb");
    ASSERT_NE(reading, nullptr);
    // Filled with 7 so that any write to the buffer shows in the comparison after the loop.
    std::vector<uint8_t> rgb(FRAME_BYTES, 7);
    for (int index = 0; index < 3; ++index) {
        // Starts as true, so the false expected below can only come from the call.
        bool hadPixels = true;
        ASSERT_EQ(ReadFrameRecord(reading, rgb.data(), FRAME_BYTES, hadPixels), 1);
        EXPECT_FALSE(hadPixels);
    }
    EXPECT_EQ(rgb, std::vector<uint8_t>(FRAME_BYTES, 7)) << "the pixels were touched";
    std::fclose(reading);
}

TEST_F(FrameWriterTest, ARecordStillBeingWrittenIsReadOnceWhole) {
    // One record written whole, then cut in two as a job that is still writing leaves it.
    const std::string wholePath = directory + "/whole.stream";
    std::FILE* stream = std::fopen(wholePath.c_str(), "wb");
    ASSERT_NE(stream, nullptr);
    FrameWriter* writer = StartFrameWriter(1, WIDTH, HEIGHT, stream);
    const std::vector<uint8_t> frame = MakeFrame(3);
    ASSERT_TRUE(QueueFrame(writer, frame.data(), "", true));
    std::string failed;
    ASSERT_TRUE(FinishFrameWriter(writer, failed));
    std::fclose(stream);
    const std::string record = ReadBytes(wholePath);
    // Bytes must remain after the header, or the cut right behind it would already leave a whole
    // record.
    ASSERT_GT(record.size(), FRAME_RECORD_HEADER_BYTES + 1);

    const std::string growingPath = directory + "/growing.stream";
    std::vector<uint8_t> rgb(FRAME_BYTES);
    bool hadPixels = false;
    // Cuts after two bytes, exactly after the header, and halfway through the record.
    for (size_t cut : {size_t(2), FRAME_RECORD_HEADER_BYTES, record.size() / 2}) {
        {
            std::ofstream part(growingPath, std::ios::binary | std::ios::trunc);
            part.write(record.data(), std::streamsize(cut));
        }
        std::FILE* reading = std::fopen(growingPath.c_str(), "rb");
        ASSERT_NE(reading, nullptr);
        EXPECT_EQ(ReadFrameRecord(reading, rgb.data(), FRAME_BYTES, hadPixels), 0) << cut;
        // The position must be back at the record's start, since the next call reads the header
        // again.
        EXPECT_EQ(std::ftell(reading), 0) << cut;
        {
            std::ofstream rest(growingPath, std::ios::binary | std::ios::app);
            rest.write(record.data() + cut, std::streamsize(record.size() - cut));
        }
        // The same open handle has to see the appended bytes, so the end of file met by the first
        // call must not stick.
        EXPECT_EQ(ReadFrameRecord(reading, rgb.data(), FRAME_BYTES, hadPixels), 1) << cut;
        EXPECT_TRUE(rgb == frame) << cut;
        std::fclose(reading);
    }
}

TEST_F(FrameWriterTest, AFileThatCannotBeWrittenIsNamed) {
    // The parent folder is never created, so opening this file fails.
    const std::string missing = directory + "/no-such-folder/frame.png";
    FrameWriter* writer = StartFrameWriter(2, WIDTH, HEIGHT, nullptr);
    QueueFrame(writer, MakeFrame(0).data(), directory + "/fine.png", false);
    QueueFrame(writer, MakeFrame(1).data(), missing, false);
    std::string failed;
    // The failure is checked here, after both frames are done: the path comes back exactly as
    // queued, and the other frame's file is still written.
    EXPECT_FALSE(FinishFrameWriter(writer, failed));
    EXPECT_EQ(failed, missing);
    EXPECT_TRUE(fs::exists(directory + "/fine.png"));
}

// A disk that cannot hold a frame (here a file-size limit, which fails the writes as a full
// disk does, with SIGXFSZ ignored): the frame's name holds no truncated file, nor does a file
// beside it stay, a file of that name from before is kept, and the reason is the system's.
// Stills and the loading frame go through WritePngFile, sequences and exports through the
// writer: both are checked.
TEST_F(FrameWriterTest, AFrameTheDiskCannotHoldLeavesNoPartOfItAndSaysWhy) {
#ifdef _WIN32
    GTEST_SKIP() << "limits the file size with setrlimit";
#else
    const std::string sequenceFrame = directory + "/frame-000002.png";
    const std::string still = directory + "/still.png";
    {
        std::ofstream before(still, std::ios::binary);
        before << "the still from before";
    }
    const std::vector<uint8_t> frame = MakeFrame(1);
    ASSERT_GT(EncodePng(frame.data(), WIDTH, HEIGHT).size(), 600u);
    struct rlimit saved;
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
    struct rlimit small = saved;
    small.rlim_cur = 512;
    void (*savedHandler)(int) = std::signal(SIGXFSZ, SIG_IGN);
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    FrameWriter* writer = StartFrameWriter(2, WIDTH, HEIGHT, nullptr);
    QueueFrame(writer, frame.data(), sequenceFrame, false);
    std::string failed;
    int writerError = 0;
    const bool writerFinished = FinishFrameWriter(writer, failed, &writerError);
    int stillError = 0;
    const bool stillWritten = WritePngFile(still.c_str(), frame.data(), WIDTH, HEIGHT, &stillError);
    setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, savedHandler);

    EXPECT_FALSE(writerFinished);
    EXPECT_EQ(failed, sequenceFrame);
    EXPECT_EQ(writerError, EFBIG);
    EXPECT_FALSE(stillWritten);
    EXPECT_EQ(stillError, EFBIG);
    EXPECT_EQ(ReadBytes(still), "the still from before");
    std::vector<std::string> names;
    for (const fs::directory_entry& entry : fs::directory_iterator(directory)) {
        names.push_back(entry.path().filename().string());
    }
    EXPECT_EQ(names, std::vector<std::string>{"still.png"}) << "a part of a frame was left";
#endif
}
