// intro-capture: runs the program's start-up and timeline with a virtual clock on SDL's offscreen
// driver (no window, no display needed) and writes chosen frames of the virtual screen as PNG
// files, or exports a time range as a video with its soundtrack (VideoExport). The loading
// screen is not waited for (the clock leaps forward on every read while it runs); the music is
// not played, only mixed offline for a video. Built once per program variant (intro-capture,
// intro-capture-nograin, intro-capture-dev), from the same code as that program; --nograin in
// the final variant hands the whole command line to intro-capture-nograin beside it.
//
// Index of this file:
// [SECTION] The capture's state
// [SECTION] Drawing planned frames

// [SECTION] Exports, in one process or in jobs
// [SECTION] The nograin twin, stills and sequences
// [SECTION] The program

#include "app/Assets.h"
#include "app/RunSequence.h"
#include "app/Timeline.h"
#include "app/Window.h"
#include "platform/media/Display.h"
#include "platform/system/Clock.h"
#include "platform/system/FileSystem.h"
#include "platform/system/PngFile.h"
#include "platform/system/Process.h"
#include "platform/system/Timer.h"
#include "platform/system/WholeFile.h"
#include "render/ProceduralTextures.h"
#include "tools/capture/CaptureOptions.h"
#include "tools/capture/ExportPlan.h"
#include "tools/capture/FrameWriter.h"
#include "tools/capture/ParallelExport.h"
#include "tools/capture/VideoExport.h"

#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

namespace {

// Where ffmpeg comes from, for the message that it is missing.
#ifdef _WIN32
constexpr const char* FFMPEG_HINT = "install a Windows build of ffmpeg and put its folder on PATH";
#else
constexpr const char* FFMPEG_HINT = "on Debian: apt-get install ffmpeg";
#endif

// Seconds the virtual clock leaps on every read while the loading screen runs: its six-second
// timer then ends after three frames.
constexpr double LOADING_LEAP_SECONDS = 2.0;

// [SECTION] The capture's state

struct CaptureState {
    CaptureOptions options;
    std::vector<uint8_t> frame; // the last presented frame, RGB, top row first
    bool captured = false;
    Timer* mainClock = nullptr;             // the running main clock while an export draws
    std::vector<PlannedFrame> exportFrames; // what a single process draws for the export
    size_t nextExportFrame = 0;             // the next of them to draw
    JoinedExport joined;                    // a parallel export's jobs
    bool haveDrawn = false;                 // a timeline frame has been drawn
    double lastDrawn = 0.0;                 // seconds of the timeline frame drawn last
    int64_t randomBase = 0; // random numbers drawn before the timeline's first frame
};

CaptureState capture;

void CaptureFrame(void*) {
    capture.frame.resize(static_cast<size_t>(VIRTUAL_SCREEN_WIDTH) * VIRTUAL_SCREEN_HEIGHT * 3);
    capture.captured = ReadDisplayPixels(capture.frame.data());
}

// [SECTION] Drawing planned frames

// The main loop's passes at main-clock time seconds: one event each, as the program takes
// them, until the queue is empty and a pass draws the frame; the frame is captured as it is
// presented.
bool DrawFrameAt(Timer& mainClock, double seconds) {
    SetVirtualClockSeconds(seconds);
    UpdateTimer(mainClock, true);
    capture.captured = false;
    while (RunMainLoopPass(mainClock) != PASS_DREW_FRAME) {
    }
    return capture.captured;
}

// Draws of the frame at seconds only what the frames after it take from it, when its scene can
// (its trail); false, drawing nothing, when the whole frame is needed for that.
bool DrawFeedbackAt(Timer& mainClock, double seconds) {
    SetVirtualClockSeconds(seconds);
    UpdateTimer(mainClock, true);
    return RunTimelineFeedback(&mainClock);
}

// Draws one planned frame: the random source is first brought to the frame's position when it
// has one (forward, or from the start of the sequence when it has gone past it), and the frame's
// own draws are checked against the plan, since leaving frames out is exact only while the plan
// knows every frame's draws. A frame that is not shown (shown false: drawn only for the frames
// after it) draws only its trail when its scene can, and takes its grain's numbers unused.
bool DrawPlannedFrame(Timer& mainClock, const PlannedFrame& frame, bool shown) {
    if (frame.randomPosition >= 0) {
        const int64_t wanted = capture.randomBase + frame.randomPosition;
        if (wanted < RandomDrawCount()) {
            // A frame earlier than the ones drawn: the sequence starts again as a run's does
            // (the generator is never seeded, so it draws from the default seed).
            SeedRandom(1);
        }
        SkipRandomDraws(wanted - RandomDrawCount());
    }
    const int64_t before = RandomDrawCount();
    const int64_t expected = GrainDrawsAt(frame.seconds, MIRN_GRAIN);
    bool drawn = false;
    if (!shown && DrawFeedbackAt(mainClock, frame.seconds)) {
        SkipRandomDraws(expected);
        drawn = true;
    } else {
        drawn = DrawFrameAt(mainClock, frame.seconds);
    }
    if (RandomDrawCount() - before != expected) {
        std::fprintf(stderr,
                     "intro-capture: the frame at %g seconds drew %lld random numbers, not the "
                     "%lld its scene's grain draws; frames left out would change the grain\n",
                     frame.seconds, static_cast<long long>(RandomDrawCount() - before),
                     static_cast<long long>(expected));
        return false;
    }
    capture.haveDrawn = true;
    capture.lastDrawn = frame.seconds;
    return drawn;
}

// Draws the frame at seconds as a run shows it: after the run start RunFramesTo asks for when
// it does not follow the frame drawn last. A frame no later than the last one drawn starts from
// what a run has at its time, not from what the later frames left: blank render targets (a
// trail or a copy the later scenes made would show through) and the random sequence from its
// start (DrawPlannedFrame).
bool DrawRunFrameAt(Timer& mainClock, double seconds) {
    if (capture.haveDrawn && seconds <= capture.lastDrawn) {
        BlankRenderTargets();
    }
    const std::vector<PlannedFrame> frames =
        RunFramesTo(seconds, capture.lastDrawn, capture.haveDrawn, MIRN_GRAIN);
    for (size_t i = 0; i < frames.size(); ++i) {
        if (!DrawPlannedFrame(mainClock, frames[i], i + 1 == frames.size())) {
            return false;
        }
    }
    return true;
}

// Writes the last frame as a PNG file at path, whole or not at all; false after saying why.
bool WriteFrame(const char* program, const std::string& path) {
    int error = 0;
    if (WritePngFile(path.c_str(), capture.frame.data(), VIRTUAL_SCREEN_WIDTH,
                     VIRTUAL_SCREEN_HEIGHT, &error)) {
        return true;
    }
    std::fprintf(stderr, "%s: cannot write %s: %s\n", program, path.c_str(), std::strerror(error));
    return false;
}

// Ends a frame writer; false after saying which file failed and why.
bool FinishWriting(const char* program, FrameWriter* writer) {
    std::string failedPath;
    int error = 0;
    if (FinishFrameWriter(writer, failedPath, &error)) {
        return true;
    }
    std::fprintf(stderr, "%s: cannot write %s: %s\n", program, failedPath.c_str(),
                 std::strerror(error));
    return false;
}

bool SayUndrawn(const char* program, double seconds) {
    std::fprintf(stderr, "%s: cannot draw the frame at %g seconds\n", program, seconds);
    return false;
}

// [SECTION] Exports, in one process or in jobs

// The export's frame source in a single process: the planned frames up to output index.
const uint8_t* DrawExportFrame(int64_t index) {
    if (capture.mainClock == nullptr) {
        return nullptr;
    }
    while (capture.nextExportFrame < capture.exportFrames.size()) {
        const PlannedFrame& frame = capture.exportFrames[capture.nextExportFrame++];
        if (!DrawPlannedFrame(*capture.mainClock, frame, frame.output >= 0)) {
            return nullptr;
        }
        if (frame.output == index) {
            return capture.frame.data();
        }
    }
    return nullptr;
}

// The export's frame source in a parallel export: the jobs' frames, joined.
const uint8_t* JoinedExportFrame(int64_t index) {
    return NextJoinedFrame(capture.joined, index);
}

// Without --jobs an export runs in this process alone. A split export gives the same bytes (each
// job starts where its frames take no state from earlier ones), but it costs the processes and
// the frames each job draws before its own, so splitting is asked for, not assumed.
constexpr int DEFAULT_EXPORT_JOBS = 1;

std::string NumberArgument(double value) {
    char text[40];
    std::snprintf(text, sizeof text, "%.17g", value);
    return text;
}

// A job of a parallel export (--export-job): draws the job's frames of the plan and writes its
// outputs, as PNG files into the frames folder and as records of its frame stream. 0, 1 on a
// failure (said), 130 when stopped.
int RunExportJob(const char* program, Timer& mainClock) {
    const VideoExportRequest& video = capture.options.video;
    const std::vector<ExportJob> plan =
        PlanExportJobs(capture.exportFrames, capture.options.exportJobs);
    if (capture.options.exportJob >= static_cast<int>(plan.size())) {
        std::fprintf(stderr, "%s: the export has no job %d\n", program,
                     capture.options.exportJob + 1);
        return 1;
    }
    const ExportJob& job = plan[size_t(capture.options.exportJob)];
    std::FILE* stream = OpenStdioFile(capture.options.jobStream.c_str(), "wb");
    if (stream == nullptr) {
        std::fprintf(stderr, "%s: cannot write %s\n", program, capture.options.jobStream.c_str());
        return 1;
    }
    if (!video.framesDir.empty()) {
        std::error_code ignored;
        std::filesystem::create_directories(video.framesDir, ignored);
    }
    FrameWriter* writer = StartFrameWriter(2, VIRTUAL_SCREEN_WIDTH, VIRTUAL_SCREEN_HEIGHT, stream);
    int status = 0;
    for (int64_t at : job.frames) {
        if (InterruptRequested()) {
            status = 130;
            break;
        }
        const PlannedFrame& frame = capture.exportFrames[size_t(at)];
        const bool written = frame.output >= job.firstOutput && frame.output < job.endOutput;
        if (!DrawPlannedFrame(mainClock, frame, written)) {
            SayUndrawn(program, frame.seconds);
            status = 1;
            break;
        }
        if (!written) {
            continue;
        }
        char name[32];
        std::snprintf(name, sizeof name, "frame-%06lld.png", static_cast<long long>(frame.output));
        const std::string path =
            video.framesDir.empty() ? std::string() : JoinPath(video.framesDir, name);
        if (!QueueFrame(writer, capture.frame.data(), path, capture.options.jobPixels)) {
            status = 1;
            break;
        }
    }
    if (!FinishWriting(program, writer)) {
        status = 1;
    }
    if (std::fclose(stream) != 0 && status == 0) {
        std::fprintf(stderr, "%s: cannot write %s\n", program, capture.options.jobStream.c_str());
        status = 1;
    }
    return status;
}

// --video/--frames: in this process, or in jobs of their own joined here.
int RunExport(const char* program, Timer& mainClock) {
    VideoExportRequest& video = capture.options.video;
    const int64_t total = VideoFrameCount(video.fps, video.from, video.to);
    capture.exportFrames = ExportFrames(video.fps, video.from, total, MIRN_GRAIN);
    capture.nextExportFrame = 0;
    if (capture.options.exportJob >= 0) {
        return RunExportJob(program, mainClock);
    }
    const int jobs =
        capture.options.exportJobs > 0 ? capture.options.exportJobs : DEFAULT_EXPORT_JOBS;
    const std::vector<ExportJob> plan =
        jobs > 1 ? PlanExportJobs(capture.exportFrames, jobs) : std::vector<ExportJob>();
    if (plan.size() <= 1) {
        return RunVideoExport(video, "base/music.xm", DrawExportFrame, program);
    }
    std::vector<std::string> shared = {
        "--fps", NumberArgument(video.fps), "--from", NumberArgument(video.from),
        "--to",  NumberArgument(video.to),  "--jobs", std::to_string(jobs)};
    if (!video.framesDir.empty()) {
        shared.insert(shared.end(), {"--frames", video.framesDir});
    }
    const std::string self = JoinPath(ProgramDirectory(), MIRN_CAPTURE_PROGRAM);
    if (!StartExportJobs(capture.joined, self, shared, plan, !video.videoPath.empty(), program)) {
        return 1;
    }
    if (!video.quiet) {
        std::fprintf(stderr, "%s: drawing in %zu processes\n", program, plan.size());
    }
    video.framesFromJobs = true;
    int status = RunVideoExport(video, "base/music.xm", JoinedExportFrame, program);
    if (!EndExportJobs(capture.joined, status != 0) && status == 0) {
        std::fprintf(stderr, "%s: a job of the export failed\n", program);
        status = 1;
    }
    return status;
}

// [SECTION] The nograin twin, stills and sequences

#if !MIRN_DEV
// --nograin in a variant with grain: the same command line, without it, run by the nograin
// capture program beside this one. Returns only when that program cannot be run (exit status).
int RunNograinTwin(int argc, char** argv) {
    const std::string twin = JoinPath(ProgramDirectory(), "intro-capture-nograin");
    std::vector<std::string> arguments = {twin};
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--nograin") != 0) {
            arguments.push_back(argv[i]);
        }
    }
    ReplaceProcess(twin, arguments);
    std::fprintf(stderr, "%s: --nograin needs %s, which cannot be run: %s\n", argv[0], twin.c_str(),
                 std::strerror(errno));
    return 1;
}
#endif

// The frames frame-NNNNNN.png in folder numbered count or higher: those a sequence of count
// frames into it does not write over, left from an earlier one.
long FramesFromBefore(const std::string& folder, long count) {
    long stale = 0;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
        const std::string name = entry.path().filename().string();
        char* end = nullptr;
        if (name.size() == 16 && name.compare(0, 6, "frame-") == 0 &&
            name.compare(12, 4, ".png") == 0 && std::isdigit(static_cast<unsigned char>(name[6]))) {
            const long number = std::strtol(name.c_str() + 6, &end, 10);
            stale += end == name.c_str() + 12 && number >= count ? 1 : 0;
        }
    }
    return stale;
}

int RunJobs(const char* program, Timer& mainClock) {
    for (const CaptureJob& job : capture.options.jobs) {
        if (job.kind == JOB_STILL) {
            if (!DrawRunFrameAt(mainClock, job.at)) {
                SayUndrawn(program, job.at);
                return 1;
            }
            if (!WriteFrame(program, job.out)) {
                return 1;
            }
            continue;
        }
        // Each frame's time is computed from its number, so long sequences do not drift. The
        // first frame starts a run; the others follow it as a run's frames do.
        long count = static_cast<long>(std::floor((job.to - job.from) * job.fps + 1e-6)) + 1;
        if (const long stale = FramesFromBefore(job.out, count); stale > 0) {
            std::fprintf(stderr,
                         "%s: %s holds %ld frames from before, numbered from %06ld on, which stay "
                         "beside the %ld new ones\n",
                         program, job.out.c_str(), stale, count, count);
        }
        FrameWriter* writer =
            StartFrameWriter(3, VIRTUAL_SCREEN_WIDTH, VIRTUAL_SCREEN_HEIGHT, nullptr);
        bool written = true;
        for (long index = 0; index < count && written; ++index) {
            char name[32];
            std::snprintf(name, sizeof name, "frame-%06ld.png", index);
            std::string path = (std::filesystem::path(job.out) / name).string();
            double seconds = job.from + static_cast<double>(index) / job.fps;
            const bool drawn = index == 0 ? DrawRunFrameAt(mainClock, seconds)
                                          : DrawPlannedFrame(mainClock, {seconds, -1, -1}, true);
            // A frame the writer refuses follows one that failed, which FinishWriting names.
            written = drawn ? QueueFrame(writer, capture.frame.data(), path, false)
                            : SayUndrawn(program, seconds);
        }
        written = FinishWriting(program, writer) && written;
        if (!written) {
            return 1;
        }
    }
    return 0;
}

} // namespace

// [SECTION] The program

int main(int argc, char** argv) {
    UseUtf8Arguments(&argc, &argv); // Windows: file names in any script
    // Messages name the program as a user calls it ("intro-capture:", not its whole path).
    std::string shortName = ShortProgramName(argv[0]);
    argv[0] = shortName.data();
    const char* program = argv[0];
    bool helpShown = false;
    int status = ParseCaptureOptions(argc, argv, capture.options, helpShown);
    if (status != 0 || helpShown) {
        return status;
    }
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--nograin") == 0 && MIRN_GRAIN) {
#if MIRN_DEV
            return CaptureUsageError(program, "--nograin: intro-capture-dev has no variant without "
                                              "grain; use intro-capture --nograin");
#else
            return RunNograinTwin(argc, argv);
#endif
        }
    }
    if (capture.options.exporting && !capture.options.video.videoPath.empty()) {
        const std::string folder =
            std::filesystem::path(capture.options.video.videoPath).parent_path().string();
        std::error_code ec;
        if (!std::filesystem::is_directory(folder, ec)) {
            std::fprintf(stderr, "%s: cannot write %s: %s is no directory\n", program,
                         capture.options.video.videoPath.c_str(), folder.c_str());
            return 1;
        }
        capture.options.video.ffmpegPath = FindProgramOnPath("ffmpeg");
        if (capture.options.video.ffmpegPath.empty()) {
            std::fprintf(stderr,
                         "%s: --video needs ffmpeg, which is not on PATH (%s). Without it, "
                         "--frames DIR alone writes the PNG frames and DIR/audio.wav.\n",
                         program, FFMPEG_HINT);
            return 1;
        }
    }
    // Every still's file must be possible to make before anything is drawn: a file beside it is
    // made and removed again, which fails as the still's own file would, with the reason.
    std::vector<std::string> stills;
    for (const CaptureJob& job : capture.options.jobs) {
        if (job.kind == JOB_STILL) {
            stills.push_back(job.out);
        }
    }
    if (!capture.options.loadingOut.empty()) {
        stills.push_back(capture.options.loadingOut);
    }
    for (const std::string& still : stills) {
        if (IsWrittenInPlace(still.c_str())) {
            continue; // a pipe or a device: opened when its frame is written
        }
        std::string probe;
        errno = 0;
        std::FILE* made = CreateFileBeside(still.c_str(), probe);
        if (made == nullptr) {
            std::fprintf(stderr, "%s: cannot write %s: %s\n", program, still.c_str(),
                         std::strerror(errno != 0 ? errno : EIO));
            return 1;
        }
        std::fclose(made);
        RemoveFile(probe.c_str());
    }
    for (const CaptureJob& job : capture.options.jobs) {
        std::error_code error;
        if (job.kind == JOB_SEQUENCE && !std::filesystem::create_directories(job.out, error) &&
            error) {
            std::fprintf(stderr, "%s: cannot create %s: %s\n", program, job.out.c_str(),
                         error.message().c_str());
            return 1;
        }
    }

    // The program's start-up, on the offscreen driver and the virtual clock, without music.
    RunSetup setup;
    setup.driver = DISPLAY_DRIVER_OFFSCREEN;
    setup.music = false;
    if (!OpenRunWindow(setup, &argc, argv)) {
        std::fprintf(stderr, "%s: %s\n", program, WindowFailureReason());
        return 1;
    }
    UseVirtualClock(true);
    SetVirtualClockSeconds(0.0);
    SetVirtualClockStep(LOADING_LEAP_SECONDS);
    SetPresentObserver(CaptureFrame, nullptr);
    SetHeadlessPresent(true);
    capture.captured = false;
    LoadRun(setup);
    // The last frame presented is the loading screen's (the timeline presents none yet).
    if (!capture.options.loadingOut.empty()) {
        if (!capture.captured) {
            std::fprintf(stderr, "%s: the loading screen was not drawn\n", program);
            status = 1;
        } else if (!WriteFrame(program, capture.options.loadingOut)) {
            status = 1;
        }
    }

    // The main clock starts at virtual time 0 and stands still between frames.
    SetVirtualClockStep(0.0);
    SetVirtualClockSeconds(0.0);
    Timer mainClock;
    StartMainClock(mainClock);
    capture.randomBase = RandomDrawCount();
    if (status == 0 && capture.options.exporting) {
        // From here Ctrl-C ends the export after the current frame instead of the program.
        WatchInterrupt();
        capture.mainClock = &mainClock;
        status = RunExport(program, mainClock);
        capture.mainClock = nullptr;
    } else if (status == 0) {
        status = RunJobs(program, mainClock);
    }

    // Frames without the media are drawn, as the demo runs without them, but they are not what
    // was asked for: the unpacking said why, and the status says that it failed.
    if (status == 0 && AssetFilesIncomplete()) {
        std::fprintf(stderr, "%s: the frames lack media the data file did not give (said above)\n",
                     program);
        status = 1;
    }
    SetPresentObserver(nullptr, nullptr);
    EndRun(setup);
    return status;
}
