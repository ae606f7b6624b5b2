// intro-capture's command line: the help text, and the options read into one plain record (the
// stills and sequences to write, or a video export with, in a job of a parallel export, that
// job's place in it). Parsing only: it prints the help text and the usage errors, and never
// draws or writes a file.
#pragma once

#include "tools/capture/VideoExport.h"

#include <cstdint>
#include <string>
#include <vector>

/// The help text, a printf format taking the program's name.
extern const char* const CAPTURE_USAGE;

/// Most processes a parallel export runs (--jobs).
constexpr int MAX_EXPORT_JOBS = 64;

/// What one --out asks for: a still (--at) or a sequence (--fps, --from, --to).
enum CaptureJobKind : int32_t { JOB_STILL, JOB_SEQUENCE };

struct CaptureJob {
    CaptureJobKind kind;
    double at;  // JOB_STILL: seconds on the main clock
    double fps; // JOB_SEQUENCE
    double from;
    double to;
    std::string out; // absolute: the unpacking step changes the working directory
};

/// The options as read.
struct CaptureOptions {
    std::vector<CaptureJob> jobs;
    std::string loadingOut; // "" when not asked for
    bool exporting = false; // --video, --frames or --export-job: an export instead of jobs
    VideoExportRequest video;
    int exportJobs = 0;     // --jobs; 0: the default
    int exportJob = -1;     // --export-job: this process draws that job of the plan
    std::string jobStream;  // --job-stream: where such a job writes its frame records
    bool jobPixels = false; // --job-pixels: the records hold the pixels (a video is made)
};

/// Reads the command line into options (paths made absolute). 0 when it holds something to
/// capture; with --help (or -h) the help text printed on standard output, helpShown set and 0;
/// else the exit status of the first usage error (2), said on standard error.
int ParseCaptureOptions(int argc, char** argv, CaptureOptions& options, bool& helpShown);
/// Says message as a usage error of program on standard error, with the pointer to --help, and
/// returns the exit status of a usage error (2).
int CaptureUsageError(const char* program, const std::string& message);
/// The name the program's messages start with: the file name of path (argv[0]) without its
/// folders, and on Windows without ".exe", as a user calls the program.
std::string ShortProgramName(const char* path);
