// The joining side reads each job's stream while the job still writes it: a record not yet
// whole is read again after a short wait, and a job that ends is read to its end before its
// status counts. Every job finishes its streams in output order, so reading them one after the
// other gives the outputs in order.
#include "tools/capture/ParallelExport.h"

#include "app/DataArchive.h"
#include "app/Window.h"
#include "platform/media/Display.h"
#include "platform/system/FileSystem.h"
#include "platform/system/Process.h"
#include "tools/capture/FrameWriter.h"

#include <algorithm>
#include <chrono>
#include <string>
#include <thread>

namespace {

constexpr size_t FRAME_BYTES = size_t(VIRTUAL_SCREEN_WIDTH) * VIRTUAL_SCREEN_HEIGHT * 3;
// The software renderer's own variable for its drawing threads (one per processor by default).
constexpr const char* RENDERER_THREADS_VARIABLE = "LP_NUM_THREADS";
// How long the joining side waits before it looks at a stream that had no whole record.
constexpr auto POLL_PERIOD = std::chrono::milliseconds(5);

} // namespace

std::vector<std::string> ExportJobArguments(const std::string& capturePath,
                                            const std::vector<std::string>& sharedOptions,
                                            int index, const std::string& streamPath,
                                            bool streamPixels) {
    std::vector<std::string> arguments = {capturePath};
    arguments.insert(arguments.end(), sharedOptions.begin(), sharedOptions.end());
    arguments.insert(arguments.end(), {"--quiet", "--export-job", std::to_string(index),
                                       "--job-stream", streamPath});
    if (streamPixels) {
        arguments.push_back("--job-pixels");
    }
    return arguments;
}

bool StartExportJobs(JoinedExport& joined, const std::string& capturePath,
                     const std::vector<std::string>& sharedOptions,
                     const std::vector<ExportJob>& plan, bool streamPixels, const char* program) {
    joined = JoinedExport{};
    joined.program = program;
    joined.frame.assign(FRAME_BYTES, 0);
    joined.scratchDirectory = MakePrivateTempDirectory(RunDirectoryPrefix().c_str());
    if (joined.scratchDirectory.empty()) {
        std::fprintf(stderr, "%s: cannot make a temporary directory for the export's jobs\n",
                     program);
        return false;
    }
    // Each job's renderer gets its share of the processors instead of one thread per processor
    // in every job, which left the jobs fighting over them (a whole demo in 6 jobs: 255 s with
    // the renderer's default, 182 s with 3 threads each). A value the user set is kept.
    const unsigned processors = UsableProcessorCount();
    const size_t share =
        std::max<size_t>(2, (processors + plan.size() - 1) / std::max<size_t>(1, plan.size()));
    SetEnvironmentValue(RENDERER_THREADS_VARIABLE, std::to_string(share).c_str(), true);
    for (size_t index = 0; index < plan.size(); ++index) {
        ExportJobProcess job;
        job.firstOutput = plan[index].firstOutput;
        job.endOutput = plan[index].endOutput;
        job.streamPath =
            JoinPath(joined.scratchDirectory, "job-" + std::to_string(index) + ".frames");
        // Made here, so the joining side can open it before the job writes anything.
        std::FILE* made = OpenStdioFile(job.streamPath.c_str(), "wb");
        job.stream = made != nullptr ? OpenStdioFile(job.streamPath.c_str(), "rb") : nullptr;
        if (made != nullptr) {
            std::fclose(made);
        }
        const std::vector<std::string> arguments = ExportJobArguments(
            capturePath, sharedOptions, static_cast<int>(index), job.streamPath, streamPixels);
        // A job ends with this process: killed outright, it leaves no job drawing on.
        bool started =
            job.stream != nullptr && StartProcessWithInput(capturePath, arguments, job.child, true);
        if (started) {
            CloseProcessInput(job.child); // a job reads nothing
        }
        joined.jobs.push_back(job);
        if (!started) {
            std::fprintf(stderr, "%s: cannot start job %zu of the export (%s)\n", program,
                         index + 1, capturePath.c_str());
            EndExportJobs(joined, true);
            return false;
        }
    }
    return true;
}

namespace {

// A job whose outputs have all been read: its stream goes now, not at the end of the export,
// so the temporary files hold only what is still to be read. (Where a file that is open cannot
// be removed, the end of the export removes it.)
void ReleaseReadStream(ExportJobProcess& job) {
    if (job.stream != nullptr) {
        std::fclose(job.stream);
        job.stream = nullptr;
    }
    if (!job.streamPath.empty() && RemoveFile(job.streamPath.c_str())) {
        job.streamPath.clear();
    }
}

} // namespace

const uint8_t* NextJoinedFrame(JoinedExport& joined, int64_t index) {
    while (joined.current < joined.jobs.size() && index >= joined.jobs[joined.current].endOutput) {
        ReleaseReadStream(joined.jobs[joined.current]);
        ++joined.current;
    }
    if (joined.current >= joined.jobs.size()) {
        return nullptr;
    }
    ExportJobProcess& job = joined.jobs[joined.current];
    for (;;) {
        bool hadPixels = false;
        const int read = ReadFrameRecord(job.stream, joined.frame.data(), FRAME_BYTES, hadPixels);
        if (read > 0) {
            return joined.frame.data();
        }
        if (read < 0) {
            std::fprintf(stderr, "\n%s: job %zu of the export wrote a damaged frame\n",
                         joined.program, joined.current + 1);
            return nullptr;
        }
        if (job.ended) {
            // Everything the job wrote has been read, and the frame is not there.
            if (job.status != 130 || !InterruptRequested()) {
                std::fprintf(stderr,
                             "\n%s: job %zu of the export ended (status %d) before its "
                             "frame %lld\n",
                             joined.program, joined.current + 1, job.status,
                             static_cast<long long>(index));
            }
            return nullptr;
        }
        if (InterruptRequested() || quitRequested != 0) {
            return nullptr;
        }
        // Look for the end only after a read found nothing: what the job wrote before it ended
        // is then read on the next pass.
        job.ended = ProcessEnded(job.child, job.status);
        if (!job.ended) {
            std::this_thread::sleep_for(POLL_PERIOD);
        }
    }
}

bool EndExportJobs(JoinedExport& joined, bool stopRunning) {
    bool allFine = true;
    for (ExportJobProcess& job : joined.jobs) {
        if (!job.ended && job.child.pid >= 0) {
            int status = 0;
            if (!ProcessEnded(job.child, status)) {
                if (stopRunning) {
                    StopProcess(job.child);
                }
                status = WaitProcess(job.child);
            }
            job.ended = true;
            job.status = status;
        }
        allFine = allFine && job.ended && job.status == 0;
        if (job.stream != nullptr) {
            std::fclose(job.stream);
            job.stream = nullptr;
        }
        if (!job.streamPath.empty()) {
            RemoveFile(job.streamPath.c_str());
        }
    }
    if (!joined.scratchDirectory.empty()) {
        RemoveDirectory(joined.scratchDirectory.c_str());
    }
    joined.jobs.clear();
    return allFine;
}
