// Song control and the playback thread, driven through a fake sound device whose play position
// the tests move; the ring arithmetic; the render path; and xmrender's WAV of a fixture module.
#include "music/Playback.h"
#include "music/MusicFixtures.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <numbers>
#include <string>
#include <thread>
#include <vector>

#if !defined(_WIN32)
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#endif

#include "platform/media/SoundDevice.h"
#include "platform/system/FileSystem.h"
#include "support/Environment.h"
#include "support/Shell.h"

#if !defined(_WIN32)
extern char** environ; // the process's environment, handed to the child
#endif

namespace {

using namespace std::chrono_literals;

// A sound device that plays nothing: the test sets the play position by hand and reads back
// what the player did with it.
struct FakeDevice {
    std::atomic<uint64_t> played{0};
    bool openSucceeds = true;
    int opens = 0;
    int starts = 0;
    int stops = 0;
    int closes = 0;
    const uint8_t* buffer = nullptr;
    uint32_t bytes = 0;
    bool threadRanAtStop = false;
    bool stoppedBeforeClose = false;
};

FakeDevice fake;

bool FakeOpen() {
    ++fake.opens;
    return fake.openSucceeds;
}
void FakeStart(const uint8_t* buffer, uint32_t bytes) {
    ++fake.starts;
    fake.buffer = buffer;
    fake.bytes = bytes;
    fake.played = 0;
}
uint64_t FakePlayed() {
    return fake.played.load();
}
void FakeStop() {
    ++fake.stops;
    fake.threadRanAtStop = PlaybackThreadRunning();
}
void FakeClose() {
    ++fake.closes;
    fake.stoppedBeforeClose = fake.stops == fake.closes;
}

const char* FakeFailureReason() {
    return "the fake device is switched off";
}

constexpr SoundDeviceOps FAKE_DEVICE = {FakeOpen,  FakeStart,         FakePlayed, FakeStop,
                                        FakeClose, FakeFailureReason, nullptr};

// Waits up to two seconds for the playback thread to bring the write index to block.
bool WaitForWriteBlock(int32_t block) {
    const auto until = std::chrono::steady_clock::now() + 2s;
    while (std::chrono::steady_clock::now() < until) {
        if (PlaybackWriteBlock() == block) {
            return true;
        }
        std::this_thread::sleep_for(1ms);
    }
    return PlaybackWriteBlock() == block;
}

uint64_t BlockBytes(int32_t block) {
    return uint64_t(block) * BLOCK_FRAMES * 4;
}

// A tick hook: counts ticks and, when armed, holds the playback thread inside a block.
struct TickWatch {
    int ticks = 0;
    int32_t firstTickWriteBlock = -1;
    uint64_t firstTickBlocksFilled = 0;
    std::atomic<bool> slowDown{false};
    std::atomic<bool> entered{false};
    std::atomic<bool> finished{false};
    std::atomic<bool> stopping{false};
    std::thread::id mainThread;
};

TickWatch watch;

void WatchedTick(Song* song) {
    if (watch.ticks++ == 0) {
        watch.firstTickWriteBlock = PlaybackWriteBlock();
        watch.firstTickBlocksFilled = PlaybackBlocksFilled();
    }
    if (watch.slowDown && std::this_thread::get_id() != watch.mainThread && !watch.entered) {
        // Hold the block until the test is about to stop, then a little longer.
        watch.entered = true;
        const auto until = std::chrono::steady_clock::now() + 2s;
        while (!watch.stopping && std::chrono::steady_clock::now() < until) {
            std::this_thread::sleep_for(1ms);
        }
        std::this_thread::sleep_for(50ms);
        watch.finished = true;
    }
    SongTick(song);
}

// One channel with a note on row 0 so the ring holds sound.
XmModuleRecord PlayingModule() {
    XmModuleRecord module = fixtures::TwoPatternModule(1);
    fixtures::Cell(module, 0, 0, 0) = fixtures::NoteCell(49, 1);
    fixtures::Cell(module, 1, 0, 0) = fixtures::NoteCell(61, 2);
    return module;
}

class PlaybackTest : public ::testing::Test {
  protected:
    void SetUp() override {
        fake.played = 0;
        fake.openSucceeds = true;
        fake.opens = fake.starts = fake.stops = fake.closes = 0;
        fake.threadRanAtStop = true;
        fake.stoppedBeforeClose = false;
        watch.ticks = 0;
        watch.firstTickWriteBlock = -1;
        watch.slowDown = false;
        watch.entered = false;
        watch.finished = false;
        watch.stopping = false;
        watch.mainThread = std::this_thread::get_id();
        SetPlaybackDevice(&FAKE_DEVICE);
        InstallSongFileCallbacks(); // starts refuse to run without them
        song = fixtures::LoadModule(PlayingModule()).release();
        ASSERT_NE(song, nullptr);
        song->tickRoutine = WatchedTick;
    }
    void TearDown() override {
        if (song != nullptr) {
            FreeSong(song);
        }
        SetPlaybackDevice(nullptr);
    }
    std::vector<int16_t> Ring() const {
        const int16_t* ring = PlaybackPcmRing();
        return ring == nullptr ? std::vector<int16_t>()
                               : std::vector<int16_t>(ring, ring + size_t(RING_FRAMES) * 2);
    }

    Song* song = nullptr;
};

TEST(PlaybackRingTest, SizesFollowTheBlockRule) {
    EXPECT_EQ(BLOCK_FRAMES, 884);
    EXPECT_EQ(NUM_BLOCKS, 100);
    EXPECT_EQ(RING_FRAMES, 88400);
    EXPECT_EQ(PCM_RING_BYTES, 353600);
}

TEST(PlaybackRingTest, DeviceCountersWidenAcrossTheirWrap) {
    // A 32-bit byte counter (the wave output's) read every few milliseconds: the widened count
    // keeps growing through the wrap after 2^32 bytes, so the play block stays right.
    struct Case {
        uint64_t before;
        uint32_t counter;
        uint64_t widened;
    };
    const uint64_t WRAP = uint64_t{1} << 32;
    const Case cases[] = {
        {0, 0, 0},
        {0, 353600, 353600},
        {353600, 353600, 353600},                       // no progress
        {WRAP - 4, 0xFFFFFFFF, WRAP - 1},               // just before the wrap
        {WRAP - 1, 0, WRAP},                            // the wrap itself
        {WRAP - 3528, 3528, WRAP + 3528},               // across it between two readings
        {3 * WRAP + 100, 4000, 3 * WRAP + 4000},        // later passes keep their wraps
        {3 * WRAP + 0xFFFFF000, 0x10, 4 * WRAP + 0x10}, // and wrap again
    };
    for (const Case& c : cases) {
        EXPECT_EQ(WidenByteCount(c.before, c.counter), c.widened) << c.before << " " << c.counter;
    }
    // The block under the cursor follows the widened count (88400 frames of 4 bytes a ring).
    EXPECT_EQ(PlayBlockAt(WidenByteCount(WRAP - 4, 880)), PlayBlockAt(WRAP + 880));
}

TEST(PlaybackRingTest, PlayPositionsMapToBlocks) {
    struct Case {
        uint64_t bytes;
        int32_t block;
    };
    const Case cases[] = {
        {0, 0},
        {883 * 4, 0},
        {883 * 4 + 3, 0},
        {884 * 4, 1},
        {88399 * 4, 99},
        {88400 * 4, 0}, // one full pass
        {88400 * 4 + 884 * 4, 1},
        {uint64_t(88400) * 4 * 1000 + 884 * 4 * 57, 57},
        {uint64_t(1) << 32, int32_t(((uint64_t(1) << 30) % 88400) / 884)}, // past 32 bits
    };
    for (const Case& c : cases) {
        EXPECT_EQ(PlayBlockAt(c.bytes), c.block) << c.bytes;
    }
}

TEST_F(PlaybackTest, PlayPreFillsTheWholeRingStartingWithTheFirstTick) {
    const uint64_t filledBefore = PlaybackBlocksFilled();
    ASSERT_TRUE(PlaySong(song));
    EXPECT_EQ(PlaybackBlocksFilled() - filledBefore, uint64_t(NUM_BLOCKS));
    EXPECT_EQ(watch.firstTickWriteBlock, 0);
    EXPECT_EQ(watch.firstTickBlocksFilled, filledBefore);
    // 125 BPM: 882 frames a tick; 88400 frames take 101 ticks, 682 frames of the last are left.
    EXPECT_EQ(song->samplesPerTick, 882);
    EXPECT_EQ(watch.ticks, 101);
    EXPECT_EQ(song->tickSamplesLeft, 101 * 882 - 88400);
    EXPECT_EQ(PlaybackWriteBlock(), 0);
    EXPECT_EQ(fake.starts, 1);
    EXPECT_EQ(fake.bytes, uint32_t(PCM_RING_BYTES));
    EXPECT_EQ(fake.buffer, reinterpret_cast<const uint8_t*>(PlaybackPcmRing()));
    EXPECT_TRUE(PlaybackThreadRunning());
    // The note of row 0 is in the ring.
    const std::vector<int16_t> ring = Ring();
    int32_t peak = 0;
    for (int16_t value : ring) {
        peak = std::max(peak, std::abs(int32_t(value)));
    }
    EXPECT_GT(peak, 100);
}

TEST_F(PlaybackTest, ThreadRefillsEveryBlockTheCursorHasLeft) {
    ASSERT_TRUE(PlaySong(song));
    const uint64_t base = PlaybackBlocksFilled();
    std::this_thread::sleep_for(30ms);
    EXPECT_EQ(PlaybackBlocksFilled(), base); // the cursor is still in block 0

    fake.played = BlockBytes(10) + 100;
    ASSERT_TRUE(WaitForWriteBlock(10));
    std::this_thread::sleep_for(30ms);
    EXPECT_EQ(PlaybackWriteBlock(), 10); // the block under the cursor is never written
    EXPECT_EQ(PlaybackBlocksFilled() - base, 10u);

    fake.played = uint64_t(RING_FRAMES) * 4; // one full pass: block 0 again
    ASSERT_TRUE(WaitForWriteBlock(0));
    EXPECT_EQ(PlaybackBlocksFilled() - base, 100u);

    fake.played = uint64_t(RING_FRAMES) * 4 + 883 * 4; // still block 0
    std::this_thread::sleep_for(30ms);
    EXPECT_EQ(PlaybackBlocksFilled() - base, 100u);
    fake.played = uint64_t(RING_FRAMES) * 4 + 884 * 4; // block 1
    ASSERT_TRUE(WaitForWriteBlock(1));
    EXPECT_EQ(PlaybackBlocksFilled() - base, 101u);
}

TEST_F(PlaybackTest, StopTwiceSucceedsAndTheSecondFindsNothingToClose) {
    ASSERT_TRUE(PlaySong(song));
    EXPECT_TRUE(StopSong(song));
    EXPECT_FALSE(PlaybackThreadRunning());
    EXPECT_EQ(PlaybackPcmRing(), nullptr);
    EXPECT_EQ(fake.stops, 1);
    EXPECT_EQ(fake.closes, 1);
    EXPECT_FALSE(fake.threadRanAtStop); // the thread had left before the device stopped
    EXPECT_TRUE(fake.stoppedBeforeClose);
    EXPECT_TRUE(StopSong(song));
    EXPECT_EQ(fake.stops, 1);
    EXPECT_EQ(fake.closes, 1);
    EXPECT_EQ(PlaybackWriteBlock(), 0);
}

TEST_F(PlaybackTest, PlayingAgainStartsOverFromTheFirstOrder) {
    ASSERT_TRUE(PlaySong(song));
    const std::vector<int16_t> firstRing = Ring();
    const int32_t orderAfterFill = song->orderPos;
    const int32_t rowAfterFill = song->row;
    // Let the song run on well past the pre-fill.
    fake.played = BlockBytes(60);
    ASSERT_TRUE(WaitForWriteBlock(60));
    EXPECT_NE(song->row, rowAfterFill);

    ASSERT_TRUE(PlaySong(song));
    EXPECT_EQ(fake.closes, 1); // the first play was stopped and closed
    EXPECT_EQ(fake.opens, 2);
    EXPECT_EQ(song->orderPos, orderAfterFill);
    EXPECT_EQ(song->row, rowAfterFill);
    EXPECT_EQ(Ring(), firstRing); // the same first two seconds, bit for bit
}

TEST_F(PlaybackTest, FreeWhilePlayingStopsTheSoundFirst) {
    ASSERT_TRUE(PlaySong(song));
    fake.played = BlockBytes(30);
    EXPECT_TRUE(FreeSong(song));
    song = nullptr;
    EXPECT_FALSE(PlaybackThreadRunning());
    EXPECT_EQ(PlaybackPcmRing(), nullptr);
    EXPECT_EQ(fake.closes, 1);
    EXPECT_FALSE(fake.threadRanAtStop);
}

TEST_F(PlaybackTest, StopDuringABlockWaitsForTheBlockAndTheThread) {
    ASSERT_TRUE(PlaySong(song));
    watch.slowDown = true;
    fake.played = BlockBytes(5);
    const auto until = std::chrono::steady_clock::now() + 2s;
    while (!watch.entered && std::chrono::steady_clock::now() < until) {
        std::this_thread::yield();
    }
    ASSERT_TRUE(watch.entered);
    const uint64_t filled = PlaybackBlocksFilled();
    watch.stopping = true;
    EXPECT_TRUE(StopSong(song));
    EXPECT_TRUE(watch.finished);                   // the block in progress completed...
    EXPECT_EQ(PlaybackBlocksFilled(), filled + 1); // ...and no further one was started
    EXPECT_FALSE(PlaybackThreadRunning());
    EXPECT_FALSE(fake.threadRanAtStop);
    EXPECT_EQ(PlaybackPcmRing(), nullptr);
}

TEST_F(PlaybackTest, StopRightAfterPlayWaitsForTheNewThread) {
    for (int round = 0; round < 20; ++round) {
        ASSERT_TRUE(PlaySong(song));
        fake.played = BlockBytes(round % 7 + 1);
        ASSERT_TRUE(StopSong(song));
        ASSERT_FALSE(PlaybackThreadRunning());
    }
}

TEST_F(PlaybackTest, FailedDeviceLeavesTheSongLoadedAndSilent) {
    fake.openSucceeds = false;
    EXPECT_FALSE(PlaySong(song));
    EXPECT_EQ(fake.starts, 0);
    EXPECT_FALSE(PlaybackThreadRunning());
    EXPECT_EQ(PlaybackPcmRing(), nullptr);
    EXPECT_TRUE(StopSong(song));
    EXPECT_TRUE(FreeSong(song));
    song = nullptr;
}

TEST_F(PlaybackTest, MissingFileCallbacksRefusePlay) {
    SetSongFileCallbacks(nullptr, nullptr, nullptr, nullptr, nullptr);
    EXPECT_FALSE(PlaySong(song));
    EXPECT_EQ(fake.opens, 0);
    InstallSongFileCallbacks();
    EXPECT_TRUE(PlaySong(song));
}

TEST_F(PlaybackTest, NullSongIsRefusedEverywhere) {
    EXPECT_FALSE(PlaySong(nullptr));
    EXPECT_FALSE(StopSong(nullptr));
    EXPECT_FALSE(FreeSong(nullptr));
    EXPECT_FALSE(BeginSongRender(nullptr));
    EXPECT_EQ(fake.opens, 0);
}

#ifdef _WIN32
// The wave output device: it plays, or it says why not (wine without a sound driver answers
// that there is no device), and the player is left stopped either way.
TEST_F(PlaybackTest, WaveOutputPlaysOrSaysWhy) {
    SetPlaybackDevice(&SystemSoundDevice());
    if (PlaySong(song)) {
        EXPECT_TRUE(PlaybackThreadRunning());
        std::this_thread::sleep_for(200ms);
        EXPECT_TRUE(StopSong(song));
    } else {
        EXPECT_FALSE(PlaybackThreadRunning());
        EXPECT_NE(std::string(PlaybackFailureReason()).find("sound output device"),
                  std::string::npos)
            << PlaybackFailureReason();
        if (std::getenv("MIRN_EXPECT_NO_AUDIO") == nullptr) {
            GTEST_SKIP() << "no wave output device: " << PlaybackFailureReason();
        }
    }
    EXPECT_FALSE(PlaybackThreadRunning());
}
#else
TEST_F(PlaybackTest, SdlDummyDriverCountsAsNoDevice) {
    SetPlaybackDevice(&SystemSoundDevice());
    const char* before = std::getenv("SDL_AUDIODRIVER");
    const std::string saved = before != nullptr ? before : "";
    SetTestEnvironment("SDL_AUDIODRIVER", "dummy");
    EXPECT_FALSE(PlaySong(song));
    EXPECT_FALSE(PlaybackThreadRunning());
    if (before != nullptr) {
        SetTestEnvironment("SDL_AUDIODRIVER", saved.c_str());
    } else {
        UnsetTestEnvironment("SDL_AUDIODRIVER");
    }
}

// The whole device path through SDL: its disk driver writes what the stream plays into a file
// at the device's pace, which must be the ring from its first byte on.
TEST_F(PlaybackTest, SdlStreamPlaysTheRingFromItsStart) {
    ASSERT_TRUE(BeginSongRender(song));
    std::vector<int16_t> expected;
    for (int32_t block = 0; block < NUM_BLOCKS; ++block) {
        const int16_t* data = RenderNextBlock();
        expected.insert(expected.end(), data, data + BLOCK_FRAMES * 2);
    }
    ASSERT_TRUE(StopSong(song));

    const std::string capture = (std::filesystem::temp_directory_path() /
                                 ("sdl-disk-" + std::to_string(CurrentProcessId()) + ".raw"))
                                    .string();
    SetTestEnvironment("SDL_AUDIODRIVER", "disk");
    SetTestEnvironment("SDL_DISKAUDIOFILE", capture.c_str());
    SetPlaybackDevice(&SystemSoundDevice());
    const bool playing = PlaySong(song);
    if (playing) {
        std::this_thread::sleep_for(400ms);
        EXPECT_TRUE(PlaybackThreadRunning());
    }
    StopSong(song);
    UnsetTestEnvironment("SDL_AUDIODRIVER");
    UnsetTestEnvironment("SDL_DISKAUDIOFILE");
    if (!playing) {
        std::filesystem::remove(capture);
        GTEST_SKIP() << "SDL's disk audio driver is not available";
    }
    std::ifstream in(capture, std::ios::binary);
    const std::vector<char> bytes((std::istreambuf_iterator<char>(in)),
                                  std::istreambuf_iterator<char>());
    std::filesystem::remove(capture);
    // About 0.4 s were played (some buffers of 1024 frames), all from the pre-filled ring.
    ASSERT_LE(bytes.size(), expected.size() * 2);
    std::vector<int16_t> played(bytes.size() / 2);
    std::memcpy(played.data(), bytes.data(), played.size() * 2);
    // While paused (during the pre-fill) the device plays silence, whole buffers of it; the
    // ring follows from its first frame on.
    constexpr size_t BUFFER_SAMPLES = 1024 * 2;
    size_t start = 0;
    while (start + BUFFER_SAMPLES <= played.size() &&
           std::all_of(played.begin() + long(start), played.begin() + long(start + BUFFER_SAMPLES),
                       [](int16_t value) { return value == 0; })) {
        start += BUFFER_SAMPLES;
    }
    // After the stop, likewise, only silence may follow.
    size_t end = played.size();
    while (end >= start + BUFFER_SAMPLES &&
           std::all_of(played.begin() + long(end - BUFFER_SAMPLES), played.begin() + long(end),
                       [](int16_t value) { return value == 0; })) {
        end -= BUFFER_SAMPLES;
    }
    ASSERT_GE(end - start, BUFFER_SAMPLES * 4) << "too little of the ring was played";
    size_t same = 0;
    while (start + same < end && played[start + same] == expected[same]) {
        ++same;
    }
    EXPECT_EQ(start + same, end) << "the device's stream departs from the ring at " << same
                                 << " after " << start << " silent samples";
}

#endif

TEST_F(PlaybackTest, RenderingGivesWhatThePreFillPutInTheRing) {
    ASSERT_TRUE(PlaySong(song));
    const std::vector<int16_t> ring = Ring();
    ASSERT_TRUE(StopSong(song));
    ASSERT_TRUE(BeginSongRender(song));
    EXPECT_EQ(fake.opens, 1); // rendering opens no device
    std::vector<int16_t> rendered;
    for (int32_t block = 0; block < NUM_BLOCKS; ++block) {
        const int16_t* data = RenderNextBlock();
        ASSERT_NE(data, nullptr);
        rendered.insert(rendered.end(), data, data + BLOCK_FRAMES * 2);
    }
    EXPECT_EQ(rendered, ring);
    EXPECT_TRUE(StopSong(song));
    EXPECT_EQ(RenderNextBlock(), nullptr);
}

// Whole songs, block by block as the device would get them, come out the same whether the mixer
// works eight frames at a time or two: the real modules of the test data (skipped without
// them) and the playing fixture.
std::vector<int16_t> RenderBlocks(Song* song, int32_t blocks, bool wide) {
    SetMixerWideForms(wide);
    std::vector<int16_t> pcm;
    if (BeginSongRender(song)) {
        for (int32_t block = 0; block < blocks; ++block) {
            const int16_t* data = RenderNextBlock();
            pcm.insert(pcm.end(), data, data + size_t(BLOCK_FRAMES) * 2);
        }
        StopSong(song);
    }
    SetMixerWideForms(true);
    return pcm;
}

TEST_F(PlaybackTest, WideMixerFormsRenderTheSameBlocks) {
    const std::vector<int16_t> fixtureWide = RenderBlocks(song, 200, true);
    EXPECT_EQ(fixtureWide, RenderBlocks(song, 200, false));
    const std::vector<std::string> paths = fixtures::TestModules();
    if (paths.empty()) {
        GTEST_SKIP() << "no modules under " << MIRN_TESTDATA_DIR << "/xm";
    }
    InstallSongFileCallbacks();
    for (const std::string& path : paths) {
        std::vector<int16_t> renders[2];
        for (bool wide : {true, false}) {
            fixtures::SongPointer real(LoadSong(path.c_str(), nullptr));
            ASSERT_NE(real, nullptr) << path;
            renders[wide ? 0 : 1] = RenderBlocks(real.get(), 500, wide);
        }
        ASSERT_FALSE(renders[0].empty()) << path;
        ASSERT_EQ(renders[0], renders[1]) << path;
    }
}

// A song played twice from one load sounds the same both times: nothing a play changes stays
// behind in the loaded song. Each fixture sounds a note on row 0 and, later, changes something
// the next play's row 0 would hear if it were kept: E5y (set finetune) on the note's sample,
// Hxy's memory (H00 on row 0 slides by it). The real modules of the test data follow.
TEST_F(PlaybackTest, PlayingTwiceFromOneLoadSoundsTheSame) {
    struct ReplayCase {
        const char* name;
        PatternCell later; // channel 1 of row 2
        PatternCell first; // channel 1 of row 0
    };
    const ReplayCase cases[] = {
        {"E5F", fixtures::NoteCell(49, 1, 14, 0x5F), fixtures::NoteCell(0, 0)},
        {"H02 after H00", fixtures::NoteCell(0, 0, 17, 0x02), fixtures::NoteCell(0, 0, 17, 0x00)},
    };
    for (const ReplayCase& replay : cases) {
        XmModuleRecord module = fixtures::TwoPatternModule(2);
        fixtures::Cell(module, 0, 0, 0) = fixtures::NoteCell(49, 1);
        fixtures::Cell(module, 0, 0, 1) = replay.first;
        fixtures::Cell(module, 0, 2, 1) = replay.later;
        fixtures::SongPointer replayed = fixtures::LoadModule(module);
        ASSERT_NE(replayed, nullptr) << replay.name;
        const std::vector<int16_t> first = RenderBlocks(replayed.get(), 100, true);
        ASSERT_FALSE(first.empty()) << replay.name;
        EXPECT_TRUE(first == RenderBlocks(replayed.get(), 100, true)) << replay.name;
    }
    const std::vector<std::string> paths = fixtures::TestModules();
    if (paths.empty()) {
        GTEST_SKIP() << "no modules under " << MIRN_TESTDATA_DIR << "/xm";
    }
    InstallSongFileCallbacks();
    for (const std::string& path : paths) {
        fixtures::SongPointer real(LoadSong(path.c_str(), nullptr));
        ASSERT_NE(real, nullptr) << path;
        const std::vector<int16_t> first = RenderBlocks(real.get(), 300, true);
        ASSERT_FALSE(first.empty()) << path;
        EXPECT_TRUE(first == RenderBlocks(real.get(), 300, true)) << path;
    }
}

// ---------------------------------------------------------------------------------------------
// xmrender on a fixture: one channel, speed 6 at 125 BPM (5292 frames a row), a 32-sample sine
// looped; C-4 on row 0, C-5 on row 4, key off on row 8 (no envelope: cut), G-4 on row 12.
// ---------------------------------------------------------------------------------------------

constexpr int32_t ROW_FRAMES = 6 * 882;

XmModuleRecord SineModule() {
    XmModuleRecord module;
    module.channelCount = 1;
    module.orders = {0};
    module.patterns.push_back(MakeEmptyPattern(16, 1));
    XmSampleRecord sine;
    sine.sixteenBit = true;
    for (int k = 0; k < 32; ++k) {
        sine.data.push_back(
            int16_t(std::lround(16000.0 * std::sin(2.0 * std::numbers::pi * k / 32.0))));
    }
    sine.loopBits = 1;
    sine.loopStart = 0;
    sine.loopLength = 32;
    module.instruments.push_back(MakeSingleSampleInstrument(sine));
    PatternCellAt(module.patterns[0], 1, 0, 0) = fixtures::NoteCell(49, 1);
    PatternCellAt(module.patterns[0], 1, 4, 0) = fixtures::NoteCell(61, 1);
    PatternCellAt(module.patterns[0], 1, 8, 0) = fixtures::NoteCell(97, 0);
    PatternCellAt(module.patterns[0], 1, 12, 0) = fixtures::NoteCell(56, 1);
    return module;
}

struct Wav {
    uint16_t channels = 0;
    uint32_t rate = 0;
    uint16_t bits = 0;
    std::vector<int16_t> samples;
};

bool ReadWav(const std::string& path, Wav& wav) {
    std::ifstream in(path, std::ios::binary);
    std::vector<unsigned char> bytes((std::istreambuf_iterator<char>(in)),
                                     std::istreambuf_iterator<char>());
    if (bytes.size() < 44 || std::memcmp(bytes.data(), "RIFF", 4) != 0 ||
        std::memcmp(bytes.data() + 8, "WAVEfmt ", 8) != 0 ||
        std::memcmp(bytes.data() + 36, "data", 4) != 0) {
        return false;
    }
    auto le = [&](size_t at, int count) {
        uint32_t value = 0;
        for (int k = 0; k < count; ++k) {
            value |= uint32_t(bytes[at + size_t(k)]) << (8 * k);
        }
        return value;
    };
    wav.channels = uint16_t(le(22, 2));
    wav.rate = le(24, 4);
    wav.bits = uint16_t(le(34, 2));
    const uint32_t dataBytes = le(40, 4);
    if (bytes.size() != 44 + size_t(dataBytes) || le(4, 4) != 36 + dataBytes) {
        return false;
    }
    for (size_t at = 44; at + 1 < bytes.size(); at += 2) {
        wav.samples.push_back(int16_t(uint16_t(le(at, 2))));
    }
    return true;
}

// Frequency of the left channel over [from, to) from its rising zero crossings.
double PitchOf(const Wav& wav, int32_t from, int32_t to) {
    int crossings = 0;
    int32_t first = -1;
    int32_t last = -1;
    for (int32_t frame = from + 1; frame < to; ++frame) {
        if (wav.samples[size_t(frame - 1) * 2] < 0 && wav.samples[size_t(frame) * 2] >= 0) {
            if (first < 0) {
                first = frame;
            } else {
                ++crossings;
            }
            last = frame;
        }
    }
    return crossings > 0 ? double(crossings) * 44100.0 / double(last - first) : 0.0;
}

int32_t PeakOf(const Wav& wav, int32_t from, int32_t to) {
    int32_t peak = 0;
    for (int32_t frame = from; frame < to; ++frame) {
        peak = std::max(peak, std::abs(int32_t(wav.samples[size_t(frame) * 2])));
        peak = std::max(peak, std::abs(int32_t(wav.samples[size_t(frame) * 2 + 1])));
    }
    return peak;
}

// xmrender as a program: its path, and a scratch folder for its input and output.
class XmRenderTest : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!std::filesystem::exists(tool)) {
            GTEST_SKIP() << "xmrender is not built at " << tool;
        }
        std::filesystem::create_directories(folder);
    }
    void TearDown() override { std::filesystem::remove_all(folder); }

    const std::string tool = ProgramFile(std::string(MIRN_BINARY_DIR) + "/tools/xmrender/xmrender");
    const std::filesystem::path folder = std::filesystem::temp_directory_path() /
                                         ("xmrender-test-" + std::to_string(CurrentProcessId()));
};

// The soundtrack as the other system's xmrender renders it (scripts/test-windows.sh writes
// <build>/peer-soundtrack.wav from the Linux build's base/music.xm with the Linux xmrender):
// this system's xmrender gives the same file, bit for bit, for the same module, and this build's
// composer made the same module.
TEST_F(XmRenderTest, SoundtrackRendersBitForBitAsOnTheOtherSystem) {
    const std::string reference = std::string(MIRN_BINARY_DIR) + "/peer-soundtrack.wav";
    const std::string module = std::string(MIRN_PEER_BUILD_DIR) + "/base/music.xm";
    if (!std::filesystem::exists(reference) || !std::filesystem::exists(module)) {
        GTEST_SKIP() << "needs " << module << " and " << reference
                     << " (made by scripts/test-windows.sh)";
    }
    auto read = [](const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    };
    EXPECT_EQ(read(std::string(MIRN_BINARY_DIR) + "/base/music.xm"), read(module))
        << "the composer made another module here";
    const std::string wavPath = (folder / "soundtrack.wav").string();
    ASSERT_EQ(RunShell(ShellQuoted(tool) + " " + ShellQuoted(module) + " " + ShellQuoted(wavPath) +
                       " >" + NULL_DEVICE),
              0);
    const std::string here = read(wavPath);
    const std::string there = read(reference);
    ASSERT_GT(there.size(), size_t(44 + 100 * 44100 * 4)) << "the whole song, minutes of it";
    ASSERT_EQ(here.size(), there.size());
    size_t first = 0;
    while (first < here.size() && here[first] == there[first]) {
        ++first;
    }
    EXPECT_EQ(first, here.size()) << "the renderings part at byte " << first;
}

TEST_F(XmRenderTest, FixtureNotesLandAtTheirFramesAndPitches) {
    const std::string modulePath = (folder / "sine.xm").string();
    const std::string wavPath = (folder / "sine.wav").string();
    ASSERT_TRUE(SaveXmModule(SineModule(), modulePath));
    const std::string run = ShellQuoted(tool) + " " + ShellQuoted(modulePath) + " ";
    ASSERT_EQ(RunShell(run + ShellQuoted(wavPath) + " >" + NULL_DEVICE), 0);
    Wav wav;
    ASSERT_TRUE(ReadWav(wavPath, wav));
    EXPECT_EQ(wav.channels, 2);
    EXPECT_EQ(wav.rate, 44100u);
    EXPECT_EQ(wav.bits, 16);
    // Until the song wraps: 16 rows.
    ASSERT_EQ(wav.samples.size(), size_t(16 * ROW_FRAMES) * 2);

    const double c4 = 8363.0 / 32.0;
    const double c5 = 16726.0 / 32.0;
    const double g4 = double(int(8363.0 * std::pow(2.0, 7.0 / 12.0))) / 32.0;
    struct Window {
        int32_t from, to;
        double pitch;
    };
    const Window windows[] = {
        {200, 4 * ROW_FRAMES - 300, c4},
        {4 * ROW_FRAMES + 300, 8 * ROW_FRAMES - 300, c5},
        {12 * ROW_FRAMES + 300, 16 * ROW_FRAMES, g4},
    };
    for (const Window& window : windows) {
        EXPECT_NEAR(PitchOf(wav, window.from, window.to), window.pitch, window.pitch * 0.005)
            << window.from;
        // Full level: 16000 x 63 / 255 on each side.
        EXPECT_NEAR(PeakOf(wav, window.from, window.to), 3953, 40) << window.from;
    }
    // The key off cuts the note within one ramp; silence until the note of row 12, which sounds
    // from its first frames on.
    EXPECT_GT(PeakOf(wav, 8 * ROW_FRAMES - 100, 8 * ROW_FRAMES), 1000);
    EXPECT_EQ(PeakOf(wav, 8 * ROW_FRAMES + RAMP_FRAMES, 12 * ROW_FRAMES), 0);
    EXPECT_EQ(PeakOf(wav, 0, 1), 0);
    EXPECT_GT(PeakOf(wav, 12 * ROW_FRAMES, 12 * ROW_FRAMES + 20), 0);
    EXPECT_GT(PeakOf(wav, 12 * ROW_FRAMES + RAMP_FRAMES, 12 * ROW_FRAMES + RAMP_FRAMES + 40), 3000);

    // A fixed length, and clear failures.
    ASSERT_EQ(RunShell(run + ShellQuoted(wavPath) + " --seconds 0.5 >" + NULL_DEVICE), 0);
    Wav shortWav;
    ASSERT_TRUE(ReadWav(wavPath, shortWav));
    EXPECT_EQ(shortWav.samples.size(), size_t(22050) * 2);
    const std::string notModule = (folder / "not.xm").string();
    std::ofstream(notModule) << "Extended module: but not really";
    const std::string quiet = std::string(" 2>") + NULL_DEVICE;
    EXPECT_NE(RunShell(ShellQuoted(tool) + " " + ShellQuoted(notModule) + " " +
                       ShellQuoted(wavPath) + quiet),
              0);
    EXPECT_NE(RunShell(ShellQuoted(tool) + " " + ShellQuoted((folder / "missing.xm").string()) +
                       " " + ShellQuoted(wavPath) + quiet),
              0);
}

// What xmrender says about a module it refuses (the loader's reason, exit 1) and about one cut
// short in its sample data (a warning, and the render goes on: exit 0).
TEST_F(XmRenderTest, NamesTheReasonOfARefusalAndWarnsOfACut) {
    const std::string wavPath = (folder / "out.wav").string();
    const std::string logPath = (folder / "log.txt").string();
    auto run = [&](const std::vector<uint8_t>& bytes, std::string& log) {
        const std::string modulePath = (folder / "in.xm").string();
        std::ofstream(modulePath, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
        const int status = RunShell(ShellQuoted(tool) + " " + ShellQuoted(modulePath) + " " +
                                    ShellQuoted(wavPath) + " --seconds 1 >" + NULL_DEVICE + " 2>" +
                                    ShellQuoted(logPath));
        std::ifstream in(logPath);
        log.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        return status;
    };
    std::vector<uint8_t> old = WriteXmModule(SineModule());
    old[58] = 0x01; // version 0x0101
    std::string log;
    EXPECT_EQ(run(old, log), 1);
    EXPECT_NE(log.find("does not load: XM version 0x0101"), std::string::npos) << log;

    std::vector<uint8_t> cut = WriteXmModule(SineModule());
    cut.resize(cut.size() - 10); // the last 10 bytes of the sine's data
    EXPECT_EQ(run(cut, log), 0);
    EXPECT_NE(log.find("truncated: 10 bytes of sample data missing, played as silence"),
              std::string::npos)
        << log;
    Wav wav;
    ASSERT_TRUE(ReadWav(wavPath, wav));
    EXPECT_EQ(wav.samples.size(), size_t(MIX_RATE) * 2);
}

// A module that declares far more sample data than it holds costs memory by what it holds: the
// sine module declaring a 127 MiB sample, cut 16 bytes into its data, loads with its warning as
// before, and xmrender's peak resident size on it stays within 10 MB of its peak on the whole
// sine module.
TEST_F(XmRenderTest, SampleDeclaredFarPastTheFileCostsNoMemory) {
#if defined(_WIN32)
    GTEST_SKIP() << "a child's peak resident size is measured through wait4 (POSIX only)";
#else
    constexpr uint32_t DECLARED_BYTES = 127u << 20;
    constexpr size_t PRESENT_BYTES = 16;
    XmFileLayout layout;
    const std::vector<uint8_t> whole = WriteXmModule(SineModule(), &layout);
    std::vector<uint8_t> huge = whole;
    const size_t header = layout.sampleHeaderOffsets[0][0];
    for (int32_t byte = 0; byte < 4; ++byte) {
        huge[header + size_t(byte)] = uint8_t(DECLARED_BYTES >> (8 * byte));
    }
    huge.resize(layout.sampleDataOffsets[0][0] + PRESENT_BYTES);
    // Peak resident size of xmrender rendering the module, in bytes; -1 when it does not run. A
    // spawned child's peak also counts this process's own peak before the child's exec, so both
    // runs carry the same floor, and nothing large is loaded here before them.
    auto peakOf = [&](const std::vector<uint8_t>& bytes, const char* name) -> int64_t {
        const std::string modulePath = (folder / name).string();
        const std::string wavPath = (folder / "out.wav").string();
        std::ofstream(modulePath, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
        std::string seconds = "--seconds";
        std::string one = "1";
        std::vector<char*> arguments = {const_cast<char*>(tool.c_str()),
                                        const_cast<char*>(modulePath.c_str()),
                                        const_cast<char*>(wavPath.c_str()),
                                        seconds.data(),
                                        one.data(),
                                        nullptr};
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
        pid_t child = 0;
        const int spawned =
            posix_spawn(&child, tool.c_str(), &actions, nullptr, arguments.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        if (spawned != 0) {
            return -1;
        }
        int status = 0;
        struct rusage usage = {};
        if (wait4(child, &status, 0, &usage) != child || !WIFEXITED(status) ||
            WEXITSTATUS(status) != 0) {
            return -1;
        }
        return int64_t(usage.ru_maxrss) * 1024; // kilobytes on Linux
    };
    const int64_t wholePeak = peakOf(whole, "whole.xm");
    const int64_t hugePeak = peakOf(huge, "huge.xm");
    ASSERT_GT(wholePeak, 0);
    ASSERT_GT(hugePeak, 0);
    EXPECT_LT(hugePeak - wholePeak, int64_t(10) << 20)
        << "peak " << hugePeak << " bytes against " << wholePeak << " for the whole module";
    // Loaded here only after the runs: see peakOf.
    {
        fixtures::SongPointer song = fixtures::LoadBytes(huge);
        ASSERT_NE(song, nullptr) << SongFailureReason();
        ASSERT_NE(SongLoadWarning(), nullptr);
        EXPECT_EQ(std::string(SongLoadWarning()),
                  "truncated: " + std::to_string(DECLARED_BYTES - PRESENT_BYTES) +
                      " bytes of sample data missing, played as silence");
    }
#endif
}

} // namespace
