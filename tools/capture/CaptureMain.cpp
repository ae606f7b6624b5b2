// intro-capture: runs the program's start-up and timeline with a virtual clock on SDL's offscreen
// driver (no window, no display needed) and writes chosen frames of the virtual screen as PNG
// files, or exports a time range as a video with its soundtrack (VideoExport). The loading
// screen is not waited for (the clock leaps forward on every read while it runs); the music is
// not played, only mixed offline for a video. Built once per program variant (intro-capture,
// intro-capture-nograin, intro-capture-dev), from the same code as that program; --nograin in
// the final variant hands the whole command line to intro-capture-nograin beside it.
#include "app/RunSequence.h"
#include "app/Window.h"
#include "platform/media/Display.h"
#include "platform/system/Clock.h"
#include "platform/system/FileSystem.h"
#include "platform/system/PngFile.h"
#include "platform/system/Process.h"
#include "platform/system/Timer.h"
#include "render/ProceduralTextures.h"
#include "tools/capture/ExportPlan.h"
#include "tools/capture/FrameWriter.h"
#include "tools/capture/ParallelExport.h"
#include "tools/capture/VideoExport.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

namespace {

// Seconds the virtual clock leaps on every read while the loading screen runs: its six-second
// timer then ends after three frames.
constexpr double LOADING_LEAP_SECONDS = 2.0;

const char* const USAGE =
    "usage: %s [options]\n"
    "Draws frames of the demo headless (SDL offscreen driver, Mesa software GL) with a virtual\n"
    "clock and writes them as 800 x 600 PNG files. The loading screen is not waited for and the\n"
    "music is not played. Frames are drawn in the order the options give them; the scenes keep\n"
    "their state from frame to frame as in a real run; before a frame that does not follow the\n"
    "one drawn last (and before the first), the second leading up to it is drawn at 60 frames/s\n"
    "without being written (not when its scene sets up everything itself and no later frame\n"
    "came before it), so every frame shows what a run at 60 frames/s shows.\n"
    "\n"
    "  --at SECONDS --out FILE.png   the frame the timeline draws at SECONDS on the main clock\n"
    "                                (0 to 160); repeatable\n"
    "  --fps N --from A --to B --out DIR\n"
    "                                the sequence DIR/frame-000000.png, frame-000001.png, ...\n"
    "                                at A, A + 1/N, ... up to B seconds (DIR is created)\n"
    "  --loading FILE.png            the frame the loading screen draws\n"
    "\n"
    "Video export (instead of the above):\n"
    "  --video OUT.mp4 [--fps N] [--from A] [--to B]\n"
    "                                H.264 and AAC in MP4 through ffmpeg (on PATH): the frames at\n"
    "                                A, A + 1/N, ... before B (defaults: 60 frames/s, 0 to 160)\n"
    "                                with the soundtrack as a real run plays it at those times\n"
    "  --frames DIR                  also, or without ffmpeg instead: DIR/frame-000000.png, ...\n"
    "                                and DIR/audio.wav\n"
    "  --jobs N                      draw the frames in up to N processes at once (1 to 64;\n"
    "                                default 1); each starts where its frames take no state\n"
    "                                from earlier ones, so they are the frames of one process\n"
    "  --preset NAME                 x264's speed preset (default medium): ultrafast, superfast,\n"
    "                                veryfast, faster, fast, medium, slow, slower or veryslow; a\n"
    "                                faster one encodes sooner into a larger file\n"
    "  --quiet                       no progress line on standard error\n"
    "\n"
    "  --nograin                     the pictures of intro-nograin (no grain overlay)\n"
    "  --help                        this text\n"
    "\n"
    "Exit status: 0 when every frame was written, 1 when the frames could not be drawn or\n"
    "written, 2 for wrong arguments, 130 when a video export was interrupted (Ctrl-C; the\n"
    "video then holds the frames made so far).\n";

enum JobKind { JOB_STILL, JOB_SEQUENCE };

struct CaptureJob {
    JobKind kind;
    double at;  // JOB_STILL: seconds on the main clock
    double fps; // JOB_SEQUENCE
    double from;
    double to;
    std::string out; // absolute: the unpacking step changes the working directory
};

struct CaptureState {
    std::vector<CaptureJob> jobs;
    std::string loadingOut;     // "" when not asked for
    std::vector<uint8_t> frame; // the last presented frame, RGB, top row first
    bool captured = false;
    bool exporting = false; // --video, --frames or --export-job: an export instead of jobs
    VideoExportRequest video;
    int exportJobs = 0;         // --jobs; 0: the default
    int exportJob = -1;         // --export-job: this process draws that job of the plan
    std::string jobStream;      // --job-stream: where such a job writes its frame records
    bool jobPixels = false;     // --job-pixels: the records hold the pixels (a video is made)
    Timer* mainClock = nullptr; // the running main clock while an export draws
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

bool ParseSeconds(const char* text, double& value) {
    if (text == nullptr || text[0] == '\0') {
        return false;
    }
    char* end = nullptr;
    errno = 0;
    value = std::strtod(text, &end);
    return errno == 0 && end != nullptr && *end == '\0' && std::isfinite(value);
}

int UsageError(const char* program, const std::string& message) {
    std::fprintf(stderr, "%s: %s\n", program, message.c_str());
    std::fprintf(stderr, "Try '%s --help'.\n", program);
    return 2;
}

std::string AbsolutePath(const char* path) {
    std::error_code error;
    std::filesystem::path absolute = std::filesystem::absolute(path, error);
    return error ? std::string(path) : absolute.string();
}

// One option the command line may give: its name, whether a value follows it, and whether that
// value is a number (read into CommandOption::number) or a path.
struct OptionRule {
    const char* name;
    bool takesValue;
    bool numeric;
};

constexpr OptionRule STILL_OPTIONS[] = {
    {"--at", true, true},   {"--out", true, false}, {"--fps", true, true},
    {"--from", true, true}, {"--to", true, true},   {"--loading", true, false},
};
// --export-job, --job-stream and --job-pixels are what a parallel export gives the processes it
// starts for its jobs (ExportJobArguments); they are not for users.
constexpr OptionRule EXPORT_OPTIONS[] = {
    {"--video", true, false},       {"--frames", true, false},    {"--fps", true, true},
    {"--from", true, true},         {"--to", true, true},         {"--quiet", false, false},
    {"--jobs", true, true},         {"--export-job", true, true}, {"--job-stream", true, false},
    {"--job-pixels", false, false}, {"--preset", true, false},
};
// Most processes a parallel export runs.
constexpr int MAX_EXPORT_JOBS = 64;

// One option as given, with its value (null without one) and, for a numeric option, the number.
struct CommandOption {
    std::string name;
    const char* value;
    double number;
};

// Walks the command line for one of the two modes: --help (printed, helpShown set) and --nograin
// (skipped, the caller has seen it) in both, every other option checked against rules (a value
// present, a number where one is due, --fps within range) and handed to handle, which returns 0
// or a usage error's exit status. Returns 0, or the exit status of the first usage error.
template <size_t RULE_COUNT, typename Handler>
int ReadOptions(int argc, char** argv, const OptionRule (&rules)[RULE_COUNT],
                const char* unknownSuffix, bool& helpShown, Handler handle) {
    const char* program = argv[0];
    for (int i = 1; i < argc; ++i) {
        CommandOption option{argv[i], nullptr, 0.0};
        if (option.name == "--help" || option.name == "-h") {
            std::printf(USAGE, program);
            helpShown = true;
            return 0;
        }
        if (option.name == "--nograin") {
            continue;
        }
        const OptionRule* rule = nullptr;
        for (const OptionRule& candidate : rules) {
            if (option.name == candidate.name) {
                rule = &candidate;
                break;
            }
        }
        if (rule == nullptr) {
            return UsageError(program, "unknown option '" + option.name + "'" + unknownSuffix);
        }
        if (rule->takesValue) {
            if (i + 1 >= argc) {
                return UsageError(program, option.name + " needs a value");
            }
            option.value = argv[++i];
        }
        if (rule->numeric && !ParseSeconds(option.value, option.number)) {
            return UsageError(program, option.name + " needs a number, not '" + option.value + "'");
        }
        if (option.name == "--fps" && (option.number <= 0.0 || option.number > 1000.0)) {
            return UsageError(program, "--fps must be above 0 and at most 1000");
        }
        if (int status = handle(option); status != 0) {
            return status;
        }
    }
    return 0;
}

// Reads the options of a video export into capture.video; 0, or the exit status of a usage error
// (or of --help).
int ParseExportArguments(int argc, char** argv, bool& helpShown) {
    const char* program = argv[0];
    VideoExportRequest& video = capture.video;
    int status = ReadOptions(
        argc, argv, EXPORT_OPTIONS, " with --video/--frames", helpShown,
        [&](const CommandOption& option) {
            if (option.name == "--quiet") {
                video.quiet = true;
            } else if (option.name == "--jobs" || option.name == "--export-job") {
                const double limit =
                    option.name == "--jobs" ? MAX_EXPORT_JOBS : MAX_EXPORT_JOBS - 1;
                const double low = option.name == "--jobs" ? 1.0 : 0.0;
                if (option.number != std::floor(option.number) || option.number < low ||
                    option.number > limit) {
                    return UsageError(program, option.name +
                                                   " must be a whole "
                                                   "number from " +
                                                   std::to_string(int(low)) + " to " +
                                                   std::to_string(int(limit)));
                }
                (option.name == "--jobs" ? capture.exportJobs : capture.exportJob) =
                    static_cast<int>(option.number);
            } else if (option.name == "--job-stream") {
                capture.jobStream = AbsolutePath(option.value);
            } else if (option.name == "--job-pixels") {
                capture.jobPixels = true;
            } else if (option.name == "--preset") {
                if (!IsVideoPreset(option.value)) {
                    return UsageError(program, "--preset must be one of ultrafast, superfast, "
                                               "veryfast, faster, fast, medium, slow, slower "
                                               "and veryslow, not '" +
                                                   std::string(option.value) + "'");
                }
                video.preset = option.value;
            } else if (option.name == "--video" || option.name == "--frames") {
                if (option.value[0] == '\0') {
                    return UsageError(program, option.name + " needs a path");
                }
                (option.name == "--video" ? video.videoPath : video.framesDir) =
                    AbsolutePath(option.value);
            } else if (option.name == "--fps") {
                video.fps = option.number;
            } else if (option.name == "--from") {
                video.from = option.number;
            } else {
                video.to = option.number;
            }
            return 0;
        });
    if (status != 0 || helpShown) {
        return status;
    }
    if (video.from < 0.0 || video.to > RUN_SECONDS || video.from >= video.to) {
        return UsageError(program, "a video needs 0 <= --from < --to <= 160");
    }
    if (VideoFrameCount(video.fps, video.from, video.to) <= 0) {
        return UsageError(program, "the range holds no frame at this --fps");
    }
    if (capture.exportJob >= 0 && (capture.exportJobs < 1 || capture.jobStream.empty())) {
        return UsageError(program, "--export-job needs --jobs and --job-stream");
    }
    return 0;
}

// Reads the options into capture.jobs; 0, or the exit status of a usage error (or of --help).
int ParseArguments(int argc, char** argv, bool& helpShown) {
    const char* program = argv[0];
    for (int i = 1; i < argc; ++i) {
        capture.exporting = capture.exporting || std::strcmp(argv[i], "--video") == 0 ||
                            std::strcmp(argv[i], "--frames") == 0 ||
                            std::strcmp(argv[i], "--export-job") == 0;
    }
    if (capture.exporting) {
        return ParseExportArguments(argc, argv, helpShown);
    }
    bool haveAt = false;
    double at = 0.0;
    bool haveFps = false;
    bool haveFrom = false;
    bool haveTo = false;
    double fps = 0.0;
    double from = 0.0;
    double to = 0.0;
    int status =
        ReadOptions(argc, argv, STILL_OPTIONS, "", helpShown, [&](const CommandOption& option) {
            if (option.name == "--at") {
                if (haveAt) {
                    return UsageError(program, "--at " + std::string(option.value) +
                                                   " follows an --at that has no --out");
                }
                if (option.number < 0.0 || option.number > RUN_SECONDS) {
                    return UsageError(program, "--at must lie between 0 and 160 seconds");
                }
                haveAt = true;
                at = option.number;
            } else if (option.name == "--fps") {
                haveFps = true;
                fps = option.number;
            } else if (option.name == "--from") {
                haveFrom = true;
                from = option.number;
            } else if (option.name == "--to") {
                haveTo = true;
                to = option.number;
            } else if (option.name == "--loading") {
                capture.loadingOut = AbsolutePath(option.value);
            } else if (haveAt) { // --out
                if (haveFps || haveFrom || haveTo) {
                    return UsageError(program, "--out after both --at and --fps/--from/--to: "
                                               "give a still or a sequence, not both");
                }
                capture.jobs.push_back(
                    CaptureJob{JOB_STILL, at, 0.0, 0.0, 0.0, AbsolutePath(option.value)});
                haveAt = false;
            } else if (haveFps || haveFrom || haveTo) {
                if (!haveFps || !haveFrom || !haveTo) {
                    return UsageError(program, "a sequence needs --fps, --from and --to before "
                                               "its --out");
                }
                if (from < 0.0 || to > RUN_SECONDS || from > to) {
                    return UsageError(program, "a sequence needs 0 <= --from <= --to <= 160");
                }
                capture.jobs.push_back(
                    CaptureJob{JOB_SEQUENCE, 0.0, fps, from, to, AbsolutePath(option.value)});
                haveFps = haveFrom = haveTo = false;
            } else {
                return UsageError(program, "--out needs an --at or a --fps/--from/--to before it");
            }
            return 0;
        });
    if (status != 0 || helpShown) {
        return status;
    }
    if (haveAt) {
        return UsageError(program, "--at has no --out");
    }
    if (haveFps || haveFrom || haveTo) {
        return UsageError(program, "--fps/--from/--to have no --out");
    }
    if (capture.jobs.empty() && capture.loadingOut.empty()) {
        return UsageError(program, "nothing to capture: give --at/--out, a sequence or --loading");
    }
    return 0;
}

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

// Draws one planned frame: the random source is first brought to the frame's position (when it
// has one and the source is behind it), and the frame's own draws are checked against the plan,
// since leaving frames out is exact only while the plan knows every frame's draws.
bool DrawPlannedFrame(Timer& mainClock, const PlannedFrame& frame) {
    if (frame.randomPosition >= 0) {
        SkipRandomDraws(capture.randomBase + frame.randomPosition - RandomDrawCount());
    }
    const int64_t before = RandomDrawCount();
    const bool drawn = DrawFrameAt(mainClock, frame.seconds);
    const int64_t expected = GrainDrawsAt(frame.seconds, MIRN_GRAIN);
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
// it does not follow the frame drawn last.
bool DrawRunFrameAt(Timer& mainClock, double seconds) {
    for (const PlannedFrame& frame :
         RunFramesTo(seconds, capture.lastDrawn, capture.haveDrawn, MIRN_GRAIN)) {
        if (!DrawPlannedFrame(mainClock, frame)) {
            return false;
        }
    }
    return true;
}

// The export's frame source in a single process: the planned frames up to output index.
const uint8_t* DrawExportFrame(int64_t index) {
    if (capture.mainClock == nullptr) {
        return nullptr;
    }
    while (capture.nextExportFrame < capture.exportFrames.size()) {
        const PlannedFrame& frame = capture.exportFrames[capture.nextExportFrame++];
        if (!DrawPlannedFrame(*capture.mainClock, frame)) {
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

// Without --jobs an export runs in this process alone: split exports match it except for rare
// frames (see the usage text), so the exact one stays the default.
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
    const VideoExportRequest& video = capture.video;
    const std::vector<ExportJob> plan = PlanExportJobs(capture.exportFrames, capture.exportJobs);
    if (capture.exportJob >= static_cast<int>(plan.size())) {
        std::fprintf(stderr, "%s: the export has no job %d\n", program, capture.exportJob + 1);
        return 1;
    }
    const ExportJob& job = plan[size_t(capture.exportJob)];
    std::FILE* stream = std::fopen(capture.jobStream.c_str(), "wb");
    if (stream == nullptr) {
        std::fprintf(stderr, "%s: cannot write %s\n", program, capture.jobStream.c_str());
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
        if (!DrawPlannedFrame(mainClock, frame)) {
            std::fprintf(stderr, "%s: cannot draw the frame at %g seconds\n", program,
                         frame.seconds);
            status = 1;
            break;
        }
        if (frame.output < job.firstOutput || frame.output >= job.endOutput) {
            continue;
        }
        char name[32];
        std::snprintf(name, sizeof name, "frame-%06lld.png", static_cast<long long>(frame.output));
        const std::string path =
            video.framesDir.empty() ? std::string() : JoinPath(video.framesDir, name);
        if (!QueueFrame(writer, capture.frame.data(), path, capture.jobPixels)) {
            status = 1;
            break;
        }
    }
    std::string failedPath;
    if (!FinishFrameWriter(writer, failedPath)) {
        std::fprintf(stderr, "%s: cannot write %s\n", program, failedPath.c_str());
        status = 1;
    }
    if (std::fclose(stream) != 0 && status == 0) {
        std::fprintf(stderr, "%s: cannot write %s\n", program, capture.jobStream.c_str());
        status = 1;
    }
    return status;
}

// --video/--frames: in this process, or in jobs of their own joined here.
int RunExport(const char* program, Timer& mainClock) {
    VideoExportRequest& video = capture.video;
    const int64_t total = VideoFrameCount(video.fps, video.from, video.to);
    capture.exportFrames = ExportFrames(video.fps, video.from, total, MIRN_GRAIN);
    capture.nextExportFrame = 0;
    if (capture.exportJob >= 0) {
        return RunExportJob(program, mainClock);
    }
    const int jobs = capture.exportJobs > 0 ? capture.exportJobs : DEFAULT_EXPORT_JOBS;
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

bool WriteFrame(const std::string& path) {
    return WritePngFile(path.c_str(), capture.frame.data(), VIRTUAL_SCREEN_WIDTH,
                        VIRTUAL_SCREEN_HEIGHT);
}

int RunJobs(const char* program, Timer& mainClock) {
    for (const CaptureJob& job : capture.jobs) {
        if (job.kind == JOB_STILL) {
            if (!DrawRunFrameAt(mainClock, job.at) || !WriteFrame(job.out)) {
                std::fprintf(stderr, "%s: cannot write %s\n", program, job.out.c_str());
                return 1;
            }
            continue;
        }
        // Each frame's time is computed from its number, so long sequences do not drift. The
        // first frame starts a run; the others follow it as a run's frames do.
        long count = static_cast<long>(std::floor((job.to - job.from) * job.fps + 1e-6)) + 1;
        FrameWriter* writer =
            StartFrameWriter(3, VIRTUAL_SCREEN_WIDTH, VIRTUAL_SCREEN_HEIGHT, nullptr);
        bool written = true;
        for (long index = 0; index < count && written; ++index) {
            char name[32];
            std::snprintf(name, sizeof name, "frame-%06ld.png", index);
            std::string path = (std::filesystem::path(job.out) / name).string();
            double seconds = job.from + static_cast<double>(index) / job.fps;
            const bool drawn = index == 0 ? DrawRunFrameAt(mainClock, seconds)
                                          : DrawPlannedFrame(mainClock, {seconds, -1, -1});
            written = drawn && QueueFrame(writer, capture.frame.data(), path, false);
            if (!written) {
                std::fprintf(stderr, "%s: cannot write %s\n", program, path.c_str());
            }
        }
        std::string failedPath;
        if (!FinishFrameWriter(writer, failedPath)) {
            if (written) {
                std::fprintf(stderr, "%s: cannot write %s\n", program, failedPath.c_str());
            }
            written = false;
        }
        if (!written) {
            return 1;
        }
    }
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    const char* program = argv[0];
    bool helpShown = false;
    int status = ParseArguments(argc, argv, helpShown);
    if (status != 0 || helpShown) {
        return status;
    }
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--nograin") == 0 && MIRN_GRAIN) {
#if MIRN_DEV
            return UsageError(program, "--nograin: intro-capture-dev has no variant without "
                                       "grain; use intro-capture --nograin");
#else
            return RunNograinTwin(argc, argv);
#endif
        }
    }
    if (capture.exporting && !capture.video.videoPath.empty()) {
        const std::string folder =
            std::filesystem::path(capture.video.videoPath).parent_path().string();
        if (!IsDirectory(folder.c_str())) {
            std::fprintf(stderr, "%s: cannot write %s: %s is no directory\n", program,
                         capture.video.videoPath.c_str(), folder.c_str());
            return 1;
        }
        capture.video.ffmpegPath = FindProgramOnPath("ffmpeg");
        if (capture.video.ffmpegPath.empty()) {
            std::fprintf(stderr,
                         "%s: --video needs ffmpeg, which is not on PATH (on Debian: apt-get "
                         "install ffmpeg). Without it, --frames DIR alone writes the PNG frames "
                         "and DIR/audio.wav.\n",
                         program);
            return 1;
        }
    }
    for (const CaptureJob& job : capture.jobs) {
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
    if (!capture.loadingOut.empty()) {
        if (!capture.captured || !WriteFrame(capture.loadingOut)) {
            std::fprintf(stderr, "%s: cannot write %s\n", program, capture.loadingOut.c_str());
            status = 1;
        }
    }

    // The main clock starts at virtual time 0 and stands still between frames.
    SetVirtualClockStep(0.0);
    SetVirtualClockSeconds(0.0);
    Timer mainClock;
    StartMainClock(mainClock);
    capture.randomBase = RandomDrawCount();
    if (status == 0 && capture.exporting) {
        // From here Ctrl-C ends the export after the current frame instead of the program.
        WatchInterrupt();
        capture.mainClock = &mainClock;
        status = RunExport(program, mainClock);
        capture.mainClock = nullptr;
    } else if (status == 0) {
        status = RunJobs(program, mainClock);
    }

    SetPresentObserver(nullptr, nullptr);
    EndRun(setup);
    return status;
}
