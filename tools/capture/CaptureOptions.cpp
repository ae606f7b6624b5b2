// The capture's command line: the help text and the two sets of options (stills and sequences,
// or a video export), each checked as it is read.
//
// Index of this file:
// [SECTION] The help text
// [SECTION] Reading options
// [SECTION] The export's options
// [SECTION] Operations

#include "tools/capture/CaptureOptions.h"

#include "app/RunSequence.h"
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

// [SECTION] The help text

const char* const CAPTURE_USAGE =
    "usage: %s [options]\n"
    "Draws frames of the demo headless (SDL offscreen driver, Mesa software GL) with a virtual\n"
    "clock and writes them as 800 x 600 PNG files. The loading screen is not waited for and the\n"
    "music is not played. Frames are drawn in the order the options give them; the scenes keep\n"
    "their state from frame to frame as in a real run; before a frame that does not follow the\n"
    "one drawn last (and before the first), the second leading up to it is drawn at 60 frames/s\n"
    "without being written, so every frame shows what a run at 60 frames/s shows; unless a\n"
    "later frame came before it, a frame whose scene sets up everything itself needs none of\n"
    "it, and a frame that takes only an earlier scene's projection needs only that scene's\n"
    "last frame.\n"
    "\n"
    "  --at SECONDS --out FILE.png   the frame the timeline draws at SECONDS on the main clock\n"
    "                                (0 to 160); repeatable\n"
    "  --fps N --from A --to B --out DIR\n"
    "                                the sequence DIR/frame-000000.png, frame-000001.png, ...\n"
    "                                at A, A + 1/N, ... up to B seconds, B included when it falls\n"
    "                                on a frame (DIR is created)\n"
    "  --loading FILE.png            the frame the loading screen draws\n"
    "\n"
    "Video export (instead of the above):\n"
    "  --video OUT.mp4 [--fps N] [--from A] [--to B]\n"
    "                                H.264 and AAC in MP4 through ffmpeg (on PATH): the frames at\n"
    "                                A, A + 1/N, ... before B, B not included (defaults: 60\n"
    "                                frames/s, 0 to 160)\n"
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
    "written, or lack media the data file did not give (they are written all the same, as\n"
    "the demo runs without them), 2 for wrong arguments, 130 when a video export was\n"
    "interrupted (Ctrl-C; the video then holds the frames made so far).\n";

namespace {

// [SECTION] Reading options

bool ParseSeconds(const char* text, double& value) {
    // An empty text has to be refused by hand: strtod would consume nothing and leave end on the
    // terminating zero, so the test below would accept "" as the number 0.
    if (text == nullptr || text[0] == '\0') {
        return false;
    }
    char* end = nullptr;
    // strtod sets errno on a range error but does not clear it on success, so a value left by an
    // earlier call would make a good number look bad.
    errno = 0;
    value = std::strtod(text, &end);
    // The whole text must be the number: "5s" stops at the s and fails. "1e999" fails through
    // errno, while "inf" and "nan" parse without an error and are caught by isfinite. The range
    // checks further down depend on that, since each comparison with a NaN is false and would let
    // it through. On failure value may already have been overwritten.
    return errno == 0 && end != nullptr && *end == '\0' && std::isfinite(value);
}

// Fixes a path to the directory that is current while the options are read, so a later change of
// directory does not move the output. It uses the overload that reports through an error code
// instead of throwing; on failure the path is kept as the user typed it.
std::string AbsolutePath(const char* path) {
    std::error_code error;
    std::filesystem::path absolute = std::filesystem::absolute(path, error);
    return error ? std::string(path) : absolute.string();
}

// One option the command line may give: its name, whether a value follows it, and whether that
// value is a number (read into CommandOption::number) or a path.
struct OptionRule {
    // Compared with the whole argument, so "--fps=30" matches nothing; the value has to be the
    // next argument.
    const char* name;
    // The next argument is taken as the value whatever it looks like: "--out --at" names a file
    // "--at".
    bool takesValue;
    // Set only together with takesValue: the message for a bad number appends
    // CommandOption::value, which is null for an option without one.
    bool numeric;
};

// The handler in ParseCaptureOptions treats any name it does not test for as --out, so a new row
// here needs its own branch there.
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
// One option as given, with its value (null without one) and, for a numeric option, the number.
struct CommandOption {
    std::string name;
    // Points into argv and is not a copy; a handler that wants to keep it past the life of argv
    // must copy it.
    const char* value;
    // Stays 0.0 for an option that is not numeric.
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
            // The help text is itself the format string, with one %s for the program name, so a
            // literal percent sign added to it must be written as %%.
            std::printf(CAPTURE_USAGE, program);
            // The status alone cannot tell help from a normal end, as both give 0. The callers
            // test this flag to leave before their closing checks, which a bare --help would fail.
            // Options before --help have already been checked and handled, so an error among them
            // wins over the help.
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
        // Only the stills mode can find a match in this second search, because in an export rules
        // is EXPORT_OPTIONS already. It catches, for example, --quiet or --jobs given without
        // --video or --frames. --fps, --from and --to stand in both tables and never get here.
        if (rule == nullptr) {
            // An export's own option among stills or a sequence: known, only misplaced.
            for (const OptionRule& exportRule : EXPORT_OPTIONS) {
                if (option.name == exportRule.name) {
                    return CaptureUsageError(program, option.name +
                                                          " goes with an export: add --video "
                                                          "FILE.mp4 or --frames DIR");
                }
            }
            return CaptureUsageError(program,
                                     "unknown option '" + option.name + "'" + unknownSuffix);
        }
        if (rule->takesValue) {
            if (i + 1 >= argc) {
                return CaptureUsageError(program, option.name + " needs a value");
            }
            // Steps onto the value, so that the loop's own increment then moves past it and does
            // not read it as an option.
            option.value = argv[++i];
        }
        // The number is stored in option as a side effect of this test, so it is ready before the
        // handler runs.
        if (rule->numeric && !ParseSeconds(option.value, option.number)) {
            return CaptureUsageError(program,
                                     option.name + " needs a number, not '" + option.value + "'");
        }
        // Checked here because both modes share --fps. Zero is excluded since frames lie 1/N
        // seconds apart.
        if (option.name == "--fps" && (option.number <= 0.0 || option.number > 1000.0)) {
            return CaptureUsageError(program, "--fps must be above 0 and at most 1000");
        }
        // The first error ends the walk; what earlier options stored stays in the caller's
        // structure, which is therefore only meaningful after status 0.
        if (int status = handle(option); status != 0) {
            return status;
        }
    }
    return 0;
}

// [SECTION] The export's options

// Reads the options of a video export into options.video and the job fields; 0, or the exit status
// of a usage error (or of --help).
int ParseExportArguments(int argc, char** argv, CaptureOptions& options, bool& helpShown) {
    const char* program = argv[0];
    VideoExportRequest& video = options.video;
    int status = ReadOptions(
        argc, argv, EXPORT_OPTIONS, " with --video/--frames", helpShown,
        [&](const CommandOption& option) {
            if (option.name == "--quiet") {
                video.quiet = true;
            } else if (option.name == "--jobs" || option.name == "--export-job") {
                // --jobs is a count and --export-job an index from zero, so their ranges are
                // shifted by one: with a maximum of 64, the count runs from 1 to 64 and the index
                // from 0 to 63.
                const double limit =
                    option.name == "--jobs" ? MAX_EXPORT_JOBS : MAX_EXPORT_JOBS - 1;
                const double low = option.name == "--jobs" ? 1.0 : 0.0;
                // Numbers arrive as doubles, so 2.5 has to be refused here. Checking the range
                // first also keeps the cast to int below defined, as converting a double that does
                // not fit an int is not.
                if (option.number != std::floor(option.number) || option.number < low ||
                    option.number > limit) {
                    return CaptureUsageError(program, option.name +
                                                          " must be a whole "
                                                          "number from " +
                                                          std::to_string(int(low)) + " to " +
                                                          std::to_string(int(limit)));
                }
                (option.name == "--jobs" ? options.exportJobs : options.exportJob) =
                    static_cast<int>(option.number);
            } else if (option.name == "--job-stream") {
                options.jobStream = AbsolutePath(option.value);
            } else if (option.name == "--job-pixels") {
                options.jobPixels = true;
            } else if (option.name == "--preset") {
                if (!IsVideoPreset(option.value)) {
                    return CaptureUsageError(program,
                                             "--preset must be one of ultrafast, superfast, "
                                             "veryfast, faster, fast, medium, slow, slower "
                                             "and veryslow, not '" +
                                                 std::string(option.value) + "'");
                }
                video.preset = option.value;
            } else if (option.name == "--video" || option.name == "--frames") {
                // Tested before AbsolutePath, while the value is still exactly what the user gave.
                if (option.value[0] == '\0') {
                    return CaptureUsageError(program, option.name + " needs a path");
                }
                // The video is always MP4: a name that says otherwise would mislead.
                const std::string extension =
                    std::filesystem::path(option.value).extension().string();
                // Only these two spellings pass; "clip.Mp4" is refused. So is a file named just
                // ".mp4", because std::filesystem takes a leading dot as part of the stem and
                // reports no extension. A --frames directory may have any name.
                if (option.name == "--video" && extension != ".mp4" && extension != ".MP4") {
                    return CaptureUsageError(program, "--video writes MP4: its file name must "
                                                      "end in .mp4, not '" +
                                                          std::string(option.value) + "'");
                }
                (option.name == "--video" ? video.videoPath : video.framesDir) =
                    AbsolutePath(option.value);
            } else if (option.name == "--fps") {
                video.fps = option.number;
            } else if (option.name == "--from") {
                video.from = option.number;
            } else {
                // --to is the one name left in EXPORT_OPTIONS at this point; a new row there needs
                // a branch above.
                video.to = option.number;
            }
            return 0;
        });
    if (status != 0 || helpShown) {
        return status;
    }
    // Checked after the whole command line, so the options may come in any order, and one that was
    // not given takes part with the value already in the structure. --from must be strictly below
    // --to because the end is not included: 10 to 10 would be empty, whereas a sequence accepts
    // it.
    if (video.from < 0.0 || video.to > RUN_SECONDS || video.from >= video.to) {
        return CaptureUsageError(program, "a video needs 0 <= --from < --to <= 160");
    }
    if (VideoFrameCount(video.fps, video.from, video.to) <= 0) {
        return CaptureUsageError(program, "the range holds no frame at this --fps");
    }
    // A negative exportJob means this process is not a job, since the parser itself stores only 0
    // and above. In the same way exportJobs below 1 means that --jobs was not given.
    if (options.exportJob >= 0 && (options.exportJobs < 1 || options.jobStream.empty())) {
        return CaptureUsageError(program, "--export-job needs --jobs and --job-stream");
    }
    return 0;
}

} // namespace

// [SECTION] Operations

int CaptureUsageError(const char* program, const std::string& message) {
    // Errors go to standard error, the help to standard output. The fixed result 2 lets callers
    // report and leave in a single return statement.
    std::fprintf(stderr, "%s: %s\n", program, message.c_str());
    std::fprintf(stderr, "Try '%s --help'.\n", program);
    return 2;
}

int ParseCaptureOptions(int argc, char** argv, CaptureOptions& options, bool& helpShown) {
    const char* program = argv[0];
    // The mode is settled in a pass of its own because --fps, --from and --to mean different
    // things in the two modes, and --video may come after them.
    for (int i = 1; i < argc; ++i) {
        options.exporting = options.exporting || std::strcmp(argv[i], "--video") == 0 ||
                            std::strcmp(argv[i], "--frames") == 0 ||
                            std::strcmp(argv[i], "--export-job") == 0;
    }
    if (options.exporting) {
        return ParseExportArguments(argc, argv, options, helpShown);
    }
    // These hold what was given since the last --out. Each --out turns them into one job and
    // clears the flags: "--at 5 --out a.png --fps 2 --from 0 --to 1 --out d" makes a still at 5
    // and then a sequence. Flags are needed besides the numbers because 0 is a valid time.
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
                    return CaptureUsageError(program, "--at " + std::string(option.value) +
                                                          " follows an --at that has no --out");
                }
                // Both ends are allowed. The messages spell out 160, so they must change together
                // with RUN_SECONDS.
                if (option.number < 0.0 || option.number > RUN_SECONDS) {
                    return CaptureUsageError(program, "--at must lie between 0 and 160 seconds");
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
                // Carries its own path and so takes no part in the pairing with --out; it may
                // stand anywhere, and if it is repeated the last one counts.
                options.loadingOut = AbsolutePath(option.value);
            } else if (haveAt) { // --out
                // With both kinds pending, as in "--at 5 --fps 30 --out x", the path could belong
                // to either.
                if (haveFps || haveFrom || haveTo) {
                    return CaptureUsageError(program,
                                             "--out after both --at and --fps/--from/--to: "
                                             "give a still or a sequence, not both");
                }
                // Jobs are appended in the order of the command line, which the help promises as
                // the drawing order. The three zeros are the sequence's fps, from and to, unused
                // in a still.
                options.jobs.push_back(
                    CaptureJob{JOB_STILL, at, 0.0, 0.0, 0.0, AbsolutePath(option.value)});
                haveAt = false;
            } else if (haveFps || haveFrom || haveTo) {
                // A sequence has no defaults, unlike an export: all three must come before the
                // --out they belong to.
                if (!haveFps || !haveFrom || !haveTo) {
                    return CaptureUsageError(program,
                                             "a sequence needs --fps, --from and --to before "
                                             "its --out");
                }
                // Equal ends are accepted because the end is included: from 10 to 10 is the single
                // frame at 10 seconds.
                if (from < 0.0 || to > RUN_SECONDS || from > to) {
                    return CaptureUsageError(program,
                                             "a sequence needs 0 <= --from <= --to <= 160");
                }
                options.jobs.push_back(
                    CaptureJob{JOB_SEQUENCE, 0.0, fps, from, to, AbsolutePath(option.value)});
                // The next sequence has to give all three again; nothing carries over, not even
                // the frame rate.
                haveFps = haveFrom = haveTo = false;
            } else {
                return CaptureUsageError(program,
                                         "--out needs an --at or a --fps/--from/--to before it");
            }
            return 0;
        });
    if (status != 0 || helpShown) {
        return status;
    }
    // Whatever is still pending after the last argument never met its --out, and would otherwise
    // be dropped without a word.
    if (haveAt) {
        return CaptureUsageError(program, "--at has no --out");
    }
    if (haveFps || haveFrom || haveTo) {
        return CaptureUsageError(program, "--fps/--from/--to have no --out");
    }
    // --loading alone is enough, though it adds no job.
    if (options.jobs.empty() && options.loadingOut.empty()) {
        return CaptureUsageError(program,
                                 "nothing to capture: give --at/--out, a sequence or --loading");
    }
    return 0;
}

std::string ShortProgramName(const char* path) {
    std::string name = path != nullptr ? path : "intro-capture";
    // Both separators count on every platform. Without one the name stays whole; with one,
    // everything up to and including the last goes: "bin/tool" becomes "tool".
    size_t folder = name.find_last_of("/\\");
    if (folder != std::string::npos) {
        name.erase(0, folder + 1);
    }
#ifdef _WIN32
    const std::string extension = ".exe";
    // Strictly longer, so a file called just ".exe" keeps its name instead of becoming empty.
    if (name.size() > extension.size()) {
        std::string ending = name.substr(name.size() - extension.size());
        for (char& c : ending) {
            // tolower is undefined for negative values other than EOF, which a plain char can
            // hold, hence the cast. Only the copy is lowered: "Capture.EXE" gives "Capture", with
            // its capital kept.
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        }
        if (ending == extension) {
            name.erase(name.size() - extension.size());
        }
    }
#endif
    return name;
}
