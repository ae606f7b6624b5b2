// The program's music start: whatever keeps the soundtrack from playing, the run goes on silent
// and one line on standard error says why.
#include "app/Music.h"
#include "music/MusicFixtures.h"

#include "platform/system/FileSystem.h"
#include "support/Environment.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace {

struct SilenceCase {
    const char* name;
    // Writes base/music.xm into the working directory (or leaves it out).
    void (*prepare)();
    const char* expectedLine;
};

void NoModule() {}

void DamagedModule() {
    std::vector<uint8_t> bytes = WriteXmModule(fixtures::TwoPatternModule());
    bytes.resize(300); // inside the first pattern's cells
    std::ofstream("base/music.xm", std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

void NotAModule() {
    std::ofstream("base/music.xm") << "RIFF and nothing like a module";
}

void GoodModule() {
    ASSERT_TRUE(SaveXmModule(fixtures::TwoPatternModule(), "base/music.xm"));
}

class StartMusicTest : public ::testing::TestWithParam<SilenceCase> {
  protected:
    void SetUp() override {
        saved = std::filesystem::current_path();
        folder = std::filesystem::temp_directory_path() /
                 ("start-music-" + std::to_string(CurrentProcessId()));
        std::filesystem::create_directories(folder / "base");
        std::filesystem::current_path(folder);
        // No device that could play: SDL's dummy driver counts as none (on Windows the wave
        // output decides: the run under wine has no sound driver).
        SetTestEnvironment("SDL_AUDIODRIVER", "dummy");
    }
    void TearDown() override {
        UnsetTestEnvironment("SDL_AUDIODRIVER");
        std::filesystem::current_path(saved);
        std::filesystem::remove_all(folder);
    }
    std::filesystem::path saved;
    std::filesystem::path folder;
};

TEST_P(StartMusicTest, SaysWhyTheRunIsSilentInOneLine) {
    const SilenceCase& silence = GetParam();
#ifdef _WIN32
    if (silence.prepare == GoodModule && std::getenv("MIRN_EXPECT_NO_AUDIO") == nullptr) {
        GTEST_SKIP() << "a wave output device may play here";
    }
#endif
    silence.prepare();
    ::testing::internal::CaptureStderr();
    StartMusic();
    StopMusic();
    StopMusic(); // a second stop finds nothing to free
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), std::string(silence.expectedLine) + "\n");
}

// When the unpacking has said why files are missing, a module that is not there gets no second
// line naming the file inside the data file; a module that is there but damaged still does.
TEST_F(StartMusicTest, AModuleTheUnpackingReportedMissingIsNotReportedAgain) {
    struct Case {
        void (*prepare)();
        const char* expectedOutput;
    };
    const Case cases[] = {{NoModule, ""},
                          {DamagedModule, "mirn: no sound: truncated at byte 300\n"}};
    for (const Case& c : cases) {
        c.prepare();
        ::testing::internal::CaptureStderr();
        StartMusic(true);
        StopMusic();
        EXPECT_EQ(::testing::internal::GetCapturedStderr(), c.expectedOutput);
    }
}

// ALSA reports a device it cannot open in lines of its own on standard error; the program's
// one line must stay the only one.
TEST_F(StartMusicTest, AlsaWithoutTheDeviceAddsNoLinesOfItsOwn) {
#ifdef _WIN32
    GTEST_SKIP() << "ALSA and SDL exist on Linux only";
#endif
    GoodModule();
    SetTestEnvironment("SDL_AUDIODRIVER", "alsa");
    SetTestEnvironment("AUDIODEV", "mirn-no-such-device");
    ::testing::internal::CaptureStderr();
    StartMusic();
    StopMusic();
    std::string output = ::testing::internal::GetCapturedStderr();
    UnsetTestEnvironment("AUDIODEV");
    if (output.find("SDL audio does not start") != std::string::npos) {
        GTEST_SKIP() << "SDL has no ALSA driver here: " << output;
    }
    EXPECT_EQ(output.rfind("mirn: no sound: the audio device does not open: ", 0), 0u) << output;
    EXPECT_EQ(output.find('\n'), output.size() - 1) << output;
}

// The line without a sound device: SDL's dummy driver, or on Windows the wave output under wine
// with its sound drivers left out (as scripts/test-windows.sh runs it: MMSYSERR_NODRIVER).
#ifdef _WIN32
constexpr const char* NO_DEVICE_LINE =
    "mirn: no sound: no sound output device (waveOutOpen error 6)";
#else
constexpr const char* NO_DEVICE_LINE = "mirn: no sound: no audio device (SDL's dummy audio driver)";
#endif

INSTANTIATE_TEST_SUITE_P(
    Music, StartMusicTest,
    ::testing::Values(
        SilenceCase{"NoModule", NoModule, "mirn: no sound: base/music.xm not found or unreadable"},
        SilenceCase{"DamagedModule", DamagedModule, "mirn: no sound: truncated at byte 300"},
        SilenceCase{"NotAModule", NotAModule, "mirn: no sound: not an XM file"},
        SilenceCase{"NoSoundDevice", GoodModule, NO_DEVICE_LINE}),
    [](const ::testing::TestParamInfo<SilenceCase>& param) {
        return std::string(param.param.name);
    });

} // namespace
