// The program's music start: whatever keeps the soundtrack from playing, the run goes on silent
// and one line on standard error says why.
#include "app/Music.h"
#include "music/MusicFixtures.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include <unistd.h>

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
        folder =
            std::filesystem::temp_directory_path() / ("start-music-" + std::to_string(getpid()));
        std::filesystem::create_directories(folder / "base");
        std::filesystem::current_path(folder);
        // No device that could play: SDL's dummy driver counts as none.
        setenv("SDL_AUDIODRIVER", "dummy", 1);
    }
    void TearDown() override {
        unsetenv("SDL_AUDIODRIVER");
        std::filesystem::current_path(saved);
        std::filesystem::remove_all(folder);
    }
    std::filesystem::path saved;
    std::filesystem::path folder;
};

TEST_P(StartMusicTest, SaysWhyTheRunIsSilentInOneLine) {
    const SilenceCase& silence = GetParam();
    silence.prepare();
    ::testing::internal::CaptureStderr();
    StartMusic();
    StopMusic();
    StopMusic(); // a second stop finds nothing to free
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), std::string(silence.expectedLine) + "\n");
}

// ALSA reports a device it cannot open in lines of its own on standard error; the program's
// one line must stay the only one.
TEST_F(StartMusicTest, AlsaWithoutTheDeviceAddsNoLinesOfItsOwn) {
    GoodModule();
    setenv("SDL_AUDIODRIVER", "alsa", 1);
    setenv("AUDIODEV", "mirn-no-such-device", 1);
    ::testing::internal::CaptureStderr();
    StartMusic();
    StopMusic();
    std::string output = ::testing::internal::GetCapturedStderr();
    unsetenv("AUDIODEV");
    if (output.find("SDL audio does not start") != std::string::npos) {
        GTEST_SKIP() << "SDL has no ALSA driver here: " << output;
    }
    EXPECT_EQ(output.rfind("mirn: no sound: the audio device does not open: ", 0), 0u) << output;
    EXPECT_EQ(output.find('\n'), output.size() - 1) << output;
}

INSTANTIATE_TEST_SUITE_P(
    Music, StartMusicTest,
    ::testing::Values(
        SilenceCase{"NoModule", NoModule, "mirn: no sound: base/music.xm not found or unreadable"},
        SilenceCase{"DamagedModule", DamagedModule, "mirn: no sound: truncated at byte 300"},
        SilenceCase{"NotAModule", NotAModule, "mirn: no sound: not an XM file"},
        SilenceCase{"NoSoundDevice", GoodModule,
                    "mirn: no sound: no audio device (SDL's dummy audio driver)"}),
    [](const ::testing::TestParamInfo<SilenceCase>& param) {
        return std::string(param.param.name);
    });

} // namespace
