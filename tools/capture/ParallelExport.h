// A parallel export: the jobs of an export plan run as capture processes of their own (started
// from an argument vector through the platform's process layer, never a shell), each writing
// its frames as records of a frame stream in a private scratch directory (and its PNG files
// straight into the frames folder); the joining process reads the streams in output order and
// hands the frames on as a single process would have drawn them. Owns the job processes and
// their stream files while the export runs; prints only a job's failure.
#pragma once

#include "platform/system/Process.h"
#include "tools/capture/ExportPlan.h"

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

/// One running job: its process, its stream and the outputs it writes.
struct ExportJobProcess {
    ChildProcess child;
    std::string streamPath;
    std::FILE* stream = nullptr; // the joining side's reading end; null until opened
    int64_t firstOutput = 0;
    int64_t endOutput = 0;
    bool ended = false; // the process has ended (status then holds its exit status)
    int status = -1;
};

/// The jobs of one export and the joining side's place in them.
struct JoinedExport {
    std::vector<ExportJobProcess> jobs;
    std::string scratchDirectory;
    std::vector<uint8_t> frame; // the frame read last, RGB
    size_t current = 0;         // the job whose stream is read now
    const char* program = "";   // for the messages
};

/// The arguments that make the capture program at capturePath run job index of plan: the
/// export's own options (shared, without --video), then the job's number and stream file.
std::vector<std::string> ExportJobArguments(const std::string& capturePath,
                                            const std::vector<std::string>& sharedOptions,
                                            int index, const std::string& streamPath,
                                            bool streamPixels);
/// Starts one process per job of plan. False, with every started job stopped again and said
/// on standard error, when the scratch directory or a process cannot be made.
bool StartExportJobs(JoinedExport& joined, const std::string& capturePath,
                     const std::vector<std::string>& sharedOptions,
                     const std::vector<ExportJob>& plan, bool streamPixels, const char* program);
/// Waits for output index (the outputs are asked for in order) and returns its pixels (valid
/// until the next call), or, when the stream records no pixels, a frame left black. Null when a
/// job failed (said on standard error) or an interrupt came (nothing said).
const uint8_t* NextJoinedFrame(JoinedExport& joined, int64_t index);
/// Waits for every job (stopping those still running first when stopRunning) and removes the
/// streams and the scratch directory. True when every job ended with status 0.
bool EndExportJobs(JoinedExport& joined, bool stopRunning);
