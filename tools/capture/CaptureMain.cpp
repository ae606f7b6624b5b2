// intro-capture: runs the program's start-up and timeline with a virtual clock on SDL's offscreen
// driver (no window, no display needed) and writes chosen frames of the virtual screen as PNG
// files, or exports a time range as a video with its soundtrack (VideoExport). The loading
// screen is not waited for (the clock leaps forward on every read while it runs); the music is
// not played, only mixed offline for a video. Built once per program variant (intro-capture,
// intro-capture-nograin, intro-capture-dev), from the same code as that program; --nograin in
// the final variant hands the whole command line to intro-capture-nograin beside it.
#include "app/Assets.h"
#include "app/Timeline.h"
#include "app/Window.h"
#include "platform/Clock.h"
#include "platform/Display.h"
#include "platform/FileSystem.h"
#include "platform/Memory.h"
#include "platform/PngFile.h"
#include "platform/Process.h"
#include "platform/Timer.h"
#include "render/GlState.h"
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

constexpr float RUN_SECONDS = 160.0f;
// Seconds the virtual clock leaps on every read while the loading screen runs: its six-second
// timer then ends after three frames.
constexpr double LOADING_LEAP_SECONDS = 2.0;

const char* const USAGE =
    "usage: %s [options]\n"
    "Draws frames of the demo headless (SDL offscreen driver, Mesa software GL) with a virtual\n"
    "clock and writes them as 800 x 600 PNG files. The loading screen is not waited for and the\n"
    "music is not played. Frames are drawn in the order the options give them; the scenes keep\n"
    "their state from frame to frame as in a real run.\n"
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
    bool exporting = false; // --video or --frames: an export instead of jobs
    VideoExportRequest video;
    Timer* mainClock = nullptr; // the running main clock while an export draws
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
constexpr OptionRule EXPORT_OPTIONS[] = {
    {"--video", true, false}, {"--frames", true, false}, {"--fps", true, true},
    {"--from", true, true},   {"--to", true, true},      {"--quiet", false, false},
};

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
    int status =
        ReadOptions(argc, argv, EXPORT_OPTIONS, " with --video/--frames", helpShown,
                    [&](const CommandOption& option) {
                        if (option.name == "--quiet") {
                            video.quiet = true;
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
    return 0;
}

// Reads the options into capture.jobs; 0, or the exit status of a usage error (or of --help).
int ParseArguments(int argc, char** argv, bool& helpShown) {
    const char* program = argv[0];
    for (int i = 1; i < argc; ++i) {
        capture.exporting = capture.exporting || std::strcmp(argv[i], "--video") == 0 ||
                            std::strcmp(argv[i], "--frames") == 0;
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

// One pass of the main loop at main-clock time seconds: events first (one per pass, as the
// program does), then the frame; the frame is captured as it is presented.
bool DrawFrameAt(Timer& mainClock, double seconds) {
    SetVirtualClockSeconds(seconds);
    UpdateTimer(mainClock, true);
    DisplayEvent event;
    while (PollDisplayEvent(&event)) {
        MainWindowProc(event);
    }
    capture.captured = false;
    ClearFrame();
    RunTimelineFrame(&mainClock);
    EndFrame();
    return capture.captured;
}

// The export's frame source: the frame of the main loop at seconds, as the capture saw it.
const uint8_t* DrawExportFrame(double seconds) {
    if (capture.mainClock == nullptr || !DrawFrameAt(*capture.mainClock, seconds)) {
        return nullptr;
    }
    return capture.frame.data();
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
            if (!DrawFrameAt(mainClock, job.at) || !WriteFrame(job.out)) {
                std::fprintf(stderr, "%s: cannot write %s\n", program, job.out.c_str());
                return 1;
            }
            continue;
        }
        // Each frame's time is computed from its number, so long sequences do not drift.
        long count = static_cast<long>(std::floor((job.to - job.from) * job.fps + 1e-6)) + 1;
        for (long index = 0; index < count; ++index) {
            char name[32];
            std::snprintf(name, sizeof name, "frame-%06ld.png", index);
            std::string path = (std::filesystem::path(job.out) / name).string();
            double seconds = job.from + static_cast<double>(index) / job.fps;
            if (!DrawFrameAt(mainClock, seconds) || !WriteFrame(path)) {
                std::fprintf(stderr, "%s: cannot write %s\n", program, path.c_str());
                return 1;
            }
        }
    }
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    KeepFreedMemory(); // before the GL context: the driver's per-frame blocks stay in the heap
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

    // The program's start-up, on the offscreen driver and the virtual clock.
    quitRequested = 0;
    SelectWindowDriver(DISPLAY_DRIVER_OFFSCREEN);
    if (!StartGlut(&argc, argv) || !CreateMainWindow("Demo", 800, 600)) {
        std::fprintf(stderr, "%s: %s\n", program, WindowFailureReason());
        return 1;
    }
    InitRenderState();
    UseVirtualClock(true);
    SetVirtualClockSeconds(0.0);
    SetVirtualClockStep(LOADING_LEAP_SECONDS);
    SetPresentObserver(CaptureFrame, nullptr);
    capture.captured = false;
    LoadAssets();
    if (!capture.loadingOut.empty()) {
        if (!capture.captured || !WriteFrame(capture.loadingOut)) {
            std::fprintf(stderr, "%s: cannot write %s\n", program, capture.loadingOut.c_str());
            status = 1;
        }
    }
    BuildTimeline();

    // The main clock starts at virtual time 0 and stands still between frames.
    SetVirtualClockStep(0.0);
    SetVirtualClockSeconds(0.0);
    Timer mainClock;
    StartTimer(mainClock, RUN_SECONDS);
    if (status == 0 && capture.exporting) {
        // From here Ctrl-C ends the export after the current frame instead of the program.
        WatchInterrupt();
        capture.mainClock = &mainClock;
        status = RunVideoExport(capture.video, "base/music.xm", DrawExportFrame, program);
        capture.mainClock = nullptr;
    } else if (status == 0) {
        status = RunJobs(program, mainClock);
    }

    SetPresentObserver(nullptr, nullptr);
    FreeTimeline();
    ReleaseAssets();
    DestroyMainWindow();
    return status;
}
