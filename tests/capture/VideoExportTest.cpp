// intro-capture --video and --frames end to end: the exported streams read back with ffprobe and
// ffmpeg (frame count, duration, the sound's length, the pictures), byte-identical repeats, the
// frames equal to --at captures of the same times, the sound equal to the song rendered from its
// start by xmrender and cut at the range, the behaviour without ffmpeg, and Ctrl-C leaving a
// finished, shorter file. Ranges are short and at 10 frames/s to keep every run a few seconds.
#include "support/ChildProgram.h"
#include "support/GlTestContext.h"
#include "support/Shell.h"

#include <gtest/gtest.h>

#ifndef _WIN32
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

constexpr int FRAME_BYTES = 800 * 600 * 3;
constexpr int MIX_RATE = 44100;
// The metaballs hand over to the tunnel. A metaball frame sets up everything it draws itself,
// so an export or a still that starts there draws no second before it.
constexpr int SCENE_CHANGE = 62;

std::string ProgramPath(const char* name) {
    return ProgramFile(std::string(MIRN_BINARY_DIR) + "/" + name);
}

// A fresh scratch path under the test frames (each case uses names of its own, since CTest runs
// the cases in parallel processes; the files stay for looking at until the next run).
std::string ScratchPath(const std::string& name) {
    std::string path = TestFramePath(("video-" + name).c_str());
    std::error_code ignored;
    fs::remove_all(path, ignored);
    return path;
}

std::string ReadText(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

using childprogram::Child;
using childprogram::RunResult;

// Starts argv (no shell; the program found on PATH when it has no '/'), standard output and
// errors into a log, with the environment's PATH replaced when path is given.
Child StartProgram(const std::vector<std::string>& argv, const char* path = nullptr) {
    std::vector<std::string> set;
    if (path != nullptr) {
        set.push_back(std::string("PATH=") + path);
    }
    static int runNumber = 0;
    return childprogram::StartProgram(argv, childprogram::ChildEnvironment(set, {}),
                                      ScratchPath("run-" + std::to_string(getpid()) + "-" +
                                                  std::to_string(++runNumber) + ".log"));
}

// Waits for child at most its time limit (then kills it) and collects its log.
RunResult FinishProgram(Child& child) {
    return childprogram::FinishProgram(child, childprogram::PROGRAM_TIME_LIMIT_SECONDS);
}

RunResult RunProgram(const std::vector<std::string>& argv, const char* path = nullptr) {
    Child child = StartProgram(argv, path);
    return FinishProgram(child);
}

RunResult Capture(std::vector<std::string> arguments, const char* path = nullptr) {
    arguments.insert(arguments.begin(), ProgramPath("intro-capture"));
    return RunProgram(arguments, path);
}

// The text of a number as the program reads it back to the same double.
std::string Seconds(double value) {
    char text[40];
    std::snprintf(text, sizeof text, "%.17g", value);
    return text;
}

// What ffprobe reads of one stream, after decoding every packet.
struct StreamInfo {
    bool present = false;
    std::string codec;
    long frames = -1;       // decoded video frames
    double duration = -1.0; // seconds
};

// The video and audio streams of file (counted by decoding).
void ProbeFile(const std::string& file, StreamInfo& video, StreamInfo& audio) {
    RunResult probe = RunProgram({"ffprobe", "-v", "error", "-count_frames", "-show_entries",
                                  "stream=codec_type,codec_name,nb_read_frames,duration", "-of",
                                  "compact=p=0:nk=0", file});
    std::istringstream lines(probe.output);
    std::string line;
    while (std::getline(lines, line)) {
        std::map<std::string, std::string> fields;
        std::istringstream parts(line);
        std::string part;
        while (std::getline(parts, part, '|')) {
            size_t equals = part.find('=');
            if (equals != std::string::npos) {
                fields[part.substr(0, equals)] = part.substr(equals + 1);
            }
        }
        StreamInfo* stream = fields["codec_type"] == "video"   ? &video
                             : fields["codec_type"] == "audio" ? &audio
                                                               : nullptr;
        if (stream == nullptr) {
            continue;
        }
        stream->present = true;
        stream->codec = fields["codec_name"];
        stream->frames = std::atol(fields["nb_read_frames"].c_str());
        stream->duration = std::atof(fields["duration"].c_str());
    }
}

// Every picture of the video decoded to 800 x 600 RGB, one after the other.
std::vector<uint8_t> DecodeVideo(const std::string& file, const std::string& rawPath) {
    RunProgram({"ffmpeg", "-v", "error", "-nostdin", "-i", file, "-f", "rawvideo", "-pix_fmt",
                "rgb24", "-y", rawPath});
    std::string bytes = ReadText(rawPath);
    return std::vector<uint8_t>(bytes.begin(), bytes.end());
}

std::vector<uint8_t> LoadPng(const std::string& path) {
    std::vector<uint8_t> rgb;
    int width = 0;
    int height = 0;
    if (!ReadRgbPng(path.c_str(), rgb, width, height) || width != 800 || height != 600) {
        rgb.clear();
    }
    return rgb;
}

std::string FrameFile(const std::string& directory, int index) {
    char name[32];
    std::snprintf(name, sizeof name, "frame-%06d.png", index);
    return directory + "/" + name;
}

int CountFrameFiles(const std::string& directory) {
    int count = 0;
    std::error_code error;
    for (const fs::directory_entry& entry : fs::directory_iterator(directory, error)) {
        const std::string name = entry.path().filename().string();
        count += name.rfind("frame-", 0) == 0 && entry.path().extension() == ".png";
    }
    return count;
}

// The sample bytes of a WAV file as our programs write them (a 44-byte header); empty when the
// header is not the 44100 Hz 16-bit stereo PCM one.
std::string WavSamples(const std::string& path) {
    std::string bytes = ReadText(path);
    if (bytes.size() < 44 || bytes.compare(0, 4, "RIFF") != 0 ||
        bytes.compare(8, 8, "WAVEfmt ") != 0) {
        return std::string();
    }
    auto word = [&](size_t at) {
        return uint32_t(uint8_t(bytes[at])) | uint32_t(uint8_t(bytes[at + 1])) << 8 |
               uint32_t(uint8_t(bytes[at + 2])) << 16 | uint32_t(uint8_t(bytes[at + 3])) << 24;
    };
    if (word(24) != uint32_t(MIX_RATE) || (word(20) & 0xFFFF) != 1 || (word(22) & 0xFFFF) != 2 ||
        (word(34) & 0xFFFF) != 16 || word(40) != bytes.size() - 44) {
        return std::string();
    }
    return bytes.substr(44);
}

bool HaveFfmpeg() {
    return RunProgram({"ffmpeg", "-version"}).exitCode == 0 &&
           RunProgram({"ffprobe", "-version"}).exitCode == 0;
}

class VideoExportTest : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!fs::exists(ProgramPath("intro-capture"))) {
            GTEST_SKIP() << "intro-capture is not built";
        }
    }
};

class VideoEncodeTest : public VideoExportTest {
  protected:
    void SetUp() override {
        VideoExportTest::SetUp();
        if (!IsSkipped() && !HaveFfmpeg()) {
            GTEST_SKIP() << "ffmpeg or ffprobe is not on PATH (install-deps.sh installs them)";
        }
    }
};

} // namespace

TEST_F(VideoExportTest, HelpNamesTheExportAndWrongExportArgumentsFail) {
    RunResult help = Capture({"--help"});
    EXPECT_EQ(help.exitCode, 0);
    for (const char* word :
         {"--video", "--frames", "--quiet", "--nograin", "--preset", "audio.wav", "130"}) {
        EXPECT_NE(help.output.find(word), std::string::npos) << word;
    }
    struct Case {
        std::vector<std::string> arguments;
        const char* says;
    };
    const Case cases[] = {
        {{"--video"}, "needs a value"},
        {{"--video", ""}, "needs a path"},
        {{"--video", "x.mp4", "--at", "3"}, "unknown option '--at'"},
        {{"--frames", "d", "--out", "x"}, "unknown option '--out'"},
        {{"--video", "x.mp4", "--fps", "0"}, "--fps must"},
        {{"--video", "x.mp4", "--fps", "ten"}, "needs a number"},
        {{"--video", "x.mp4", "--from", "5", "--to", "5"}, "--from < --to"},
        {{"--video", "x.mp4", "--from", "5", "--to", "170"}, "--from < --to"},
        {{"--video", "x.mp4", "--from", "-1", "--to", "2"}, "--from < --to"},
        {{"--frames", "d", "--fps", "1", "--from", "1", "--to", "1.2"}, "holds no frame"},
        {{"--video", "x.mp4", "--preset", "fastest"}, "--preset must be one of"},
        {{"--video", "x.mp4", "--preset"}, "needs a value"},
        {{"--video", "x.avi"}, "must end in .mp4"},
    };
    for (const Case& c : cases) {
        RunResult run = Capture(c.arguments);
        EXPECT_EQ(run.exitCode, 2) << run.output;
        EXPECT_NE(run.output.find(c.says), std::string::npos) << run.output;
    }
    // The dev build's pictures have no variant without grain: refused before any start-up.
    if (fs::exists(ProgramPath("intro-capture-dev"))) {
        RunResult dev = RunProgram({ProgramPath("intro-capture-dev"), "--nograin", "--at", "1",
                                    "--out", ScratchPath("dev-nograin.png")});
        EXPECT_EQ(dev.exitCode, 2) << dev.output;
        EXPECT_NE(dev.output.find("no variant without grain"), std::string::npos) << dev.output;
    }
}

TEST_F(VideoEncodeTest, ExportAcrossASceneChangeHasItsFramesDurationAndSound) {
    const std::string video = ScratchPath("change.mp4");
    const std::string frames = ScratchPath("change-frames");
    const double from = SCENE_CHANGE - 1.0;
    RunResult run = Capture({"--video", video, "--frames", frames, "--fps", "10", "--from",
                             Seconds(from), "--to", Seconds(from + 2.0)});
    ASSERT_EQ(run.exitCode, 0) << run.output;
    // The progress line ends on the last frame.
    EXPECT_NE(run.output.find("frame 20 of 20"), std::string::npos) << run.output;

    StreamInfo picture;
    StreamInfo sound;
    ProbeFile(video, picture, sound);
    ASSERT_TRUE(picture.present);
    ASSERT_TRUE(sound.present);
    EXPECT_EQ(picture.codec, "h264");
    EXPECT_EQ(sound.codec, "aac");
    EXPECT_EQ(picture.frames, 20);
    EXPECT_NEAR(picture.duration, 2.0, 0.001);
    // AAC works in 1024-frame packets; the track ends within one of the picture's end.
    EXPECT_NEAR(sound.duration, picture.duration, 1024.0 / MIX_RATE + 0.001);

    EXPECT_EQ(CountFrameFiles(frames), 20);
    const std::string samples = WavSamples(frames + "/audio.wav");
    EXPECT_EQ(samples.size(), size_t(2 * MIX_RATE * 4));
    EXPECT_TRUE(std::any_of(samples.begin(), samples.end(), [](char b) { return b != 0; }))
        << "the soundtrack is silent";

    // The video shows the frames (lossy, so near): each decoded picture is closest to its own
    // PNG frame, and the pictures change across the scene change.
    std::vector<uint8_t> decoded = DecodeVideo(video, ScratchPath("change.rgb"));
    ASSERT_EQ(decoded.size(), size_t(20) * FRAME_BYTES);
    auto meanDifference = [&](int videoIndex, const std::vector<uint8_t>& png) {
        double sum = 0.0;
        const uint8_t* picture0 = decoded.data() + size_t(videoIndex) * FRAME_BYTES;
        for (int k = 0; k < FRAME_BYTES; ++k) {
            sum += std::abs(int(picture0[k]) - int(png[size_t(k)]));
        }
        return sum / FRAME_BYTES;
    };
    const std::vector<uint8_t> first = LoadPng(FrameFile(frames, 0));
    const std::vector<uint8_t> last = LoadPng(FrameFile(frames, 19));
    ASSERT_FALSE(first.empty());
    ASSERT_FALSE(last.empty());
    EXPECT_LT(meanDifference(0, first), 6.0);
    EXPECT_LT(meanDifference(19, last), 6.0);
    EXPECT_GT(meanDifference(0, last), 3.0 * meanDifference(0, first));
}

TEST_F(VideoEncodeTest, TwoExportsOfTheSameRangeAreIdentical) {
    std::string videos[2];
    std::string frames[2];
    for (int run = 0; run < 2; ++run) {
        videos[run] = ScratchPath("same-" + std::to_string(run) + ".mp4");
        frames[run] = ScratchPath("same-" + std::to_string(run));
        RunResult result =
            Capture({"--video", videos[run], "--frames", frames[run], "--fps", "10", "--from",
                     Seconds(SCENE_CHANGE - 0.4), "--to", Seconds(SCENE_CHANGE + 0.4), "--quiet"});
        ASSERT_EQ(result.exitCode, 0) << result.output;
        EXPECT_EQ(result.output.find("frame "), std::string::npos)
            << "--quiet shows no progress: " << result.output;
    }
    const std::string first = ReadText(videos[0]);
    ASSERT_FALSE(first.empty());
    EXPECT_TRUE(first == ReadText(videos[1])) << "the two MP4 files differ";
    ASSERT_EQ(CountFrameFiles(frames[0]), 8);
    for (int index = 0; index < 8; ++index) {
        EXPECT_TRUE(LoadPng(FrameFile(frames[0], index)) == LoadPng(FrameFile(frames[1], index)))
            << "frame " << index;
    }
    EXPECT_EQ(ReadText(frames[0] + "/audio.wav"), ReadText(frames[1] + "/audio.wav"));
}

// The frames of an export are the frames the timeline draws at those times: the same as a run of
// --at captures of the same times in the same order (which draws the grain's random numbers in
// the same order too). The frames are 1/60 s apart, so each still follows the one before as the
// export's frames do (a larger step would draw the second before each still first). With
// --nograin, the same holds against intro-capture-nograin.
TEST_F(VideoExportTest, ExportedFramesEqualCapturesOfTheSameTimes) {
    struct Variant {
        const char* capture;
        bool nograin;
    };
    for (const Variant variant :
         {Variant{"intro-capture", false}, Variant{"intro-capture-nograin", true}}) {
        if (!fs::exists(ProgramPath(variant.capture))) {
            ADD_FAILURE() << variant.capture << " is not built";
            continue;
        }
        const std::string name = variant.nograin ? "nograin" : "grain";
        const std::string frames = ScratchPath("at-" + name);
        const double from =
            SCENE_CHANGE - 3.0 / 60; // three frames before the change, three from it
        const int count = 6;
        std::vector<std::string> exportArguments = {
            "--frames",          frames,   "--fps", "60", "--from", Seconds(from), "--to",
            Seconds(from + 0.1), "--quiet"};
        if (variant.nograin) {
            exportArguments.push_back("--nograin");
        }
        RunResult exported = Capture(exportArguments);
        ASSERT_EQ(exported.exitCode, 0) << exported.output;
        ASSERT_EQ(CountFrameFiles(frames), count);

        std::vector<std::string> stills = {ProgramPath(variant.capture)};
        for (int index = 0; index < count; ++index) {
            stills.insert(stills.end(),
                          {"--at", Seconds(from + index / 60.0), "--out",
                           ScratchPath("at-" + name + "-" + std::to_string(index) + ".png")});
        }
        RunResult captured = RunProgram(stills);
        ASSERT_EQ(captured.exitCode, 0) << captured.output;
        for (int index = 0; index < count; ++index) {
            const std::vector<uint8_t> exportedFrame = LoadPng(FrameFile(frames, index));
            ASSERT_FALSE(exportedFrame.empty()) << name << " frame " << index;
            const std::string still = stills[size_t(4 * index + 4)];
            EXPECT_TRUE(exportedFrame == LoadPng(still)) << name << " frame " << index;
        }
    }
}

// --jobs splits an export into processes and joins their frames: the MP4, the PNG files and the
// sound are byte for byte those of one process, with grain (the random numbers of the frames a
// job leaves out are skipped exactly) and without. The ranges cross scene starts of each kind:
// the metaballs, which set up their own state, then the tunnel, which draws with the metaballs'
// projection; the wave landscape, then the corridor, whose figure glow feeds back on itself
// from the landscape's last frame on; the corridor's last second, then the greetings and their
// coil, a single draw so large that, sent through immediate mode, the driver cut it wherever its
// vertex buffer happened to fill, and a job starting at the greetings came out differently in 4
// of 450 frames from 125 to 140 s. Each range splits into about four jobs: the greetings' at 30
// frames/s, for all their frames, the others at 15, where the jobs start on the same kinds of
// frames. x264's fastest preset encodes both videos: their bytes are alike whatever the preset,
// as long as both have the same one.
struct JobsCase {
    const char* name;
    const char* capture;
    double from;
    double to;
    int fps;
};

void PrintTo(const JobsCase& row, std::ostream* stream) {
    *stream << row.name;
}

class JobsTest : public VideoEncodeTest, public ::testing::WithParamInterface<JobsCase> {};

TEST_P(JobsTest, GiveTheBytesOfOneProcess) {
    const JobsCase& c = GetParam();
    const std::string name = c.name;
    std::string videos[2];
    std::string frames[2];
    std::vector<Child> runs;
    const char* jobs[2] = {"1", "4"};
    for (int run = 0; run < 2; ++run) {
        videos[run] = ScratchPath("jobs-" + name + "-" + jobs[run] + ".mp4");
        frames[run] = ScratchPath("jobs-" + name + "-" + jobs[run]);
        runs.push_back(
            StartProgram({ProgramPath(c.capture), "--video", videos[run], "--frames", frames[run],
                          "--fps", std::to_string(c.fps), "--from", Seconds(c.from), "--to",
                          Seconds(c.to), "--jobs", jobs[run], "--preset", "ultrafast"}));
    }
    RunResult single = FinishProgram(runs[0]);
    RunResult split = FinishProgram(runs[1]);
    ASSERT_EQ(single.exitCode, 0) << single.output;
    ASSERT_EQ(split.exitCode, 0) << split.output;
    EXPECT_EQ(single.output.find("processes"), std::string::npos) << single.output;
    const size_t said = split.output.find("drawing in ");
    ASSERT_NE(said, std::string::npos) << split.output;
    const int processes = std::atoi(split.output.c_str() + said + 11);
    EXPECT_GE(processes, 3) << split.output;
    EXPECT_LE(processes, 4);

    const std::string video = ReadText(videos[0]);
    ASSERT_FALSE(video.empty());
    EXPECT_TRUE(video == ReadText(videos[1])) << "the MP4 files differ";
    const int count = int(std::lround((c.to - c.from) * c.fps));
    ASSERT_EQ(CountFrameFiles(frames[0]), count);
    ASSERT_EQ(CountFrameFiles(frames[1]), count);
    for (int index = 0; index < count; ++index) {
        const std::string one = ReadText(FrameFile(frames[0], index));
        ASSERT_FALSE(one.empty()) << "frame " << index;
        EXPECT_TRUE(one == ReadText(FrameFile(frames[1], index)))
            << "frame " << index << " differs";
    }
    EXPECT_EQ(ReadText(frames[0] + "/audio.wav"), ReadText(frames[1] + "/audio.wav"));
}

INSTANTIATE_TEST_SUITE_P(
    Ranges, JobsTest,
    ::testing::Values(JobsCase{"MetaballsToTunnel", "intro-capture", 58.0, 64.0, 15},
                      JobsCase{"LandscapeToCorridor", "intro-capture", 100.0, 106.0, 15},
                      JobsCase{"LandscapeToCorridorWithoutGrain", "intro-capture-nograin", 100.0,
                               106.0, 15},
                      JobsCase{"CorridorToGreetings", "intro-capture", 128.0, 140.0, 30}),
    [](const ::testing::TestParamInfo<JobsCase>& row) { return std::string(row.param.name); });

// A wrong --jobs is a usage error.
TEST_F(VideoExportTest, JobsMustBeAWholeNumberInRange) {
    for (const char* jobs : {"0", "65", "2.5", "many"}) {
        RunResult result = Capture({"--frames", ScratchPath("bad-jobs"), "--fps", "10", "--from",
                                    "0", "--to", "1", "--jobs", jobs});
        EXPECT_EQ(result.exitCode, 2) << jobs << ": " << result.output;
        EXPECT_NE(result.output.find("--jobs"), std::string::npos) << result.output;
        EXPECT_FALSE(fs::exists(ScratchPath("bad-jobs") + "/frame-000000.png")) << jobs;
    }
}

// The sound of a range is the song rendered from its start (as xmrender renders it, through the
// same block path) and cut at the range's start: what a real run plays at those times.
TEST_F(VideoExportTest, SoundIsTheSongFromItsStartCutAtTheRange) {
    const std::string xmrender = ProgramPath("tools/xmrender/xmrender");
    const std::string song = std::string(MIRN_BINARY_DIR) + "/base/music.xm";
    if (!fs::exists(xmrender) || !fs::exists(song)) {
        GTEST_SKIP() << "xmrender or base/music.xm is not built";
    }
    const std::string frames = ScratchPath("sound");
    RunResult exported =
        Capture({"--frames", frames, "--fps", "4", "--from", "30.1", "--to", "30.6", "--quiet"});
    ASSERT_EQ(exported.exitCode, 0) << exported.output;
    const std::string wav = ScratchPath("sound-song.wav");
    RunResult rendered = RunProgram({xmrender, song, wav, "--seconds", "31"});
    ASSERT_EQ(rendered.exitCode, 0) << rendered.output;

    const std::string cut = WavSamples(frames + "/audio.wav");
    const std::string whole = WavSamples(wav);
    // Two frames at 4 frames/s: half a second of sound from 30.1 s.
    ASSERT_EQ(cut.size(), size_t(MIX_RATE / 2) * 4);
    const size_t start = size_t(std::llround(30.1 * MIX_RATE)) * 4;
    ASSERT_GE(whole.size(), start + cut.size());
    EXPECT_TRUE(whole.compare(start, cut.size(), cut) == 0)
        << "the export's sound is not the song's sound at 30.1 s";
    EXPECT_FALSE(whole.compare(start + 4, cut.size(), cut) == 0) << "the cut is one frame off";
}

// xmrender answers --help with its usage and status 0, and a disk that cannot hold the sound
// (a file-size limit, which fails the writes as a full disk does) leaves no truncated WAV file
// under the name, keeps the file of that name from before, and says why.
TEST_F(VideoExportTest, XmrenderHelpsAndNeverLeavesATruncatedFile) {
    const std::string xmrender = ProgramPath("tools/xmrender/xmrender");
    const std::string song = std::string(MIRN_BINARY_DIR) + "/base/music.xm";
    if (!fs::exists(xmrender) || !fs::exists(song)) {
        GTEST_SKIP() << "xmrender or base/music.xm is not built";
    }
    RunResult help = RunProgram({xmrender, "--help"});
    EXPECT_EQ(help.exitCode, 0) << help.output;
    EXPECT_NE(help.output.find("usage: xmrender"), std::string::npos) << help.output;
#ifdef _WIN32
    GTEST_SKIP() << "limits the file size with the shell's ulimit";
#else
    const std::string folder = ScratchPath("xmrender-full");
    fs::create_directories(folder);
    const std::string wav = folder + "/song.wav";
    {
        std::ofstream before(wav, std::ios::binary);
        before << "the sound from before";
    }
    RunResult full = RunProgram({"/bin/sh", "-c", "trap '' XFSZ; ulimit -f 16; exec \"$0\" \"$@\"",
                                 xmrender, song, wav, "--seconds", "2"});
    EXPECT_EQ(full.exitCode, 1) << full.output;
    EXPECT_NE(full.output.find("xmrender: cannot write " + wav + ": File too large"),
              std::string::npos)
        << full.output;
    EXPECT_EQ(ReadText(wav), "the sound from before");
    EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()), 1)
        << "a part of the sound was left beside it";
#endif
}

TEST_F(VideoExportTest, WithoutFfmpegVideoFailsClearlyAndFramesStillWork) {
    // A PATH holding nothing: no ffmpeg to be found.
    const std::string empty = ScratchPath("empty-path");
    fs::create_directories(empty);
    const std::string video = ScratchPath("none.mp4");
    RunResult refused =
        Capture({"--video", video, "--fps", "10", "--from", "1", "--to", "2"}, empty.c_str());
    EXPECT_EQ(refused.exitCode, 1) << refused.output;
    // Named as a user calls the program, with where ffmpeg comes from on this system.
    EXPECT_EQ(refused.output.rfind("intro-capture: --video needs ffmpeg", 0), 0u) << refused.output;
#ifdef _WIN32
    EXPECT_EQ(refused.output.find("Debian"), std::string::npos) << refused.output;
#endif
    EXPECT_NE(refused.output.find("--frames"), std::string::npos) << refused.output;
    EXPECT_FALSE(fs::exists(video));

    const std::string frames = ScratchPath("no-ffmpeg");
    RunResult written =
        Capture({"--frames", frames, "--fps", "4", "--from", "0", "--to", "0.5"}, empty.c_str());
    ASSERT_EQ(written.exitCode, 0) << written.output;
    EXPECT_EQ(CountFrameFiles(frames), 2);
    EXPECT_EQ(WavSamples(frames + "/audio.wav").size(), size_t(MIX_RATE / 2) * 4);
}

#ifndef _WIN32
// The processes whose command line holds every one of words (running or not yet reaped, but not
// those that ended and wait to be reaped).
std::vector<int> ProcessesWith(const std::vector<std::string>& words) {
    std::vector<int> found;
    for (const fs::directory_entry& entry : fs::directory_iterator("/proc")) {
        const std::string name = entry.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos) {
            continue;
        }
        std::string command = ReadText(entry.path().string() + "/cmdline");
        std::replace(command.begin(), command.end(), '\0', ' ');
        const std::string stat = ReadText(entry.path().string() + "/stat");
        const size_t state = stat.rfind(") ");
        const bool ended = state == std::string::npos || stat.compare(state + 2, 1, "Z") == 0;
        bool all = !ended && !command.empty();
        for (const std::string& word : words) {
            all = all && command.find(word) != std::string::npos;
        }
        if (all) {
            found.push_back(std::stoi(name));
        }
    }
    return found;
}
#endif

// A split export killed outright (SIGKILL, no clean-up of its own) takes its jobs with it: they
// do not draw on unwatched into the frames folder and the temporary directory; and the next run
// removes every directory the dead one left there.
TEST_F(VideoExportTest, JobsEndWhenTheExportIsKilled) {
#ifdef _WIN32
    GTEST_SKIP() << "kills the export with a POSIX signal";
#else
    const std::string frames = ScratchPath("killed-jobs");
    const std::string temporary = ScratchPath("killed-jobs-tmp");
    fs::create_directories(temporary);
    static int runNumber = 0;
    Child child =
        childprogram::StartProgram({ProgramPath("intro-capture"), "--frames", frames, "--fps", "10",
                                    "--from", "0", "--to", "30", "--jobs", "2"},
                                   childprogram::ChildEnvironment({"TMPDIR=" + temporary}, {}),
                                   ScratchPath("killed-run-" + std::to_string(getpid()) + "-" +
                                               std::to_string(++runNumber) + ".log"));
    ASSERT_GT(child.pid, 0);
    bool split = false;
    const int limit = childprogram::TimeLimitSeconds(60) * 50;
    for (int waited = 0; waited < limit && !split; ++waited) {
        split = ReadText(child.logPath).find("drawing in 2 processes") != std::string::npos;
        if (!split) {
            usleep(20000);
        }
    }
    const std::vector<int> jobs = ProcessesWith({"--export-job", frames});
    kill(child.pid, SIGKILL);
    RunResult killed = FinishProgram(child);
    ASSERT_TRUE(split) << killed.output;
    EXPECT_EQ(jobs.size(), 2u) << killed.output;
    std::vector<int> left = ProcessesWith({"--export-job", frames});
    for (int waited = 0; waited < limit && !left.empty(); ++waited) {
        usleep(20000);
        left = ProcessesWith({"--export-job", frames});
    }
    EXPECT_TRUE(left.empty()) << left.size() << " jobs still run after the export was killed";
    for (int job : left) {
        kill(job, SIGKILL);
    }
    // What the killed export kept in the temporary directory goes with the next run's clean-up
    // of dead runs: its own private directory and the one of its jobs' streams.
    ASSERT_FALSE(fs::is_empty(temporary));
    Child next = childprogram::StartProgram(
        {ProgramPath("intro-capture"), "--at", "0", "--out", ScratchPath("killed-next.png")},
        childprogram::ChildEnvironment({"TMPDIR=" + temporary}, {}),
        ScratchPath("killed-next-" + std::to_string(getpid()) + ".log"));
    RunResult cleaned = FinishProgram(next);
    ASSERT_EQ(cleaned.exitCode, 0) << cleaned.output;
    std::string kept;
    for (const fs::directory_entry& entry : fs::directory_iterator(temporary)) {
        kept += " " + entry.path().filename().string();
    }
    EXPECT_TRUE(kept.empty()) << "left in the temporary directory:" << kept;
#endif
}

TEST_F(VideoEncodeTest, InterruptLeavesAPlayableShorterVideo) {
#ifdef _WIN32
    GTEST_SKIP() << "sends SIGINT to the export (POSIX signals)";
#else
    const std::string video = ScratchPath("interrupted.mp4");
    Child child = StartProgram({ProgramPath("intro-capture"), "--video", video, "--fps", "10",
                                "--from", "0", "--to", "20"});
    ASSERT_GT(child.pid, 0);
    // Wait for the progress line to pass a few frames, then Ctrl-C.
    bool started = false;
    for (int waited = 0; waited < 120 * 20 && !started; ++waited) {
        const std::string log = ReadText(child.logPath);
        const size_t at = log.rfind("frame ");
        started = at != std::string::npos && std::atol(log.c_str() + at + 6) >= 4;
        if (!started) {
            usleep(20000);
        }
    }
    kill(child.pid, SIGINT);
    RunResult run = FinishProgram(child);
    ASSERT_TRUE(started) << run.output;
    EXPECT_EQ(run.exitCode, 130) << run.output;
    const size_t said = run.output.find("interrupted after ");
    ASSERT_NE(said, std::string::npos) << run.output;
    const long done =
        std::atol(run.output.c_str() + said + std::string("interrupted after ").size());

    StreamInfo picture;
    StreamInfo sound;
    ProbeFile(video, picture, sound);
    ASSERT_TRUE(picture.present) << "the partial file does not read back";
    EXPECT_GE(done, 4);
    EXPECT_LT(done, 200);
    EXPECT_EQ(picture.frames, done);
    EXPECT_NEAR(picture.duration, done / 10.0, 0.001);
    EXPECT_TRUE(sound.present);
#endif
}
