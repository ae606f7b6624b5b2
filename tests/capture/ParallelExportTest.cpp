// The joining side of a parallel export, in process, on streams the test writes as finished
// jobs leave them: the outputs come from the jobs' streams in order, and each stream is removed
// as soon as its last output has been read, not at the end of the export.
#include "tools/capture/ParallelExport.h"

#include "app/Window.h"
#include "platform/system/FileSystem.h"
#include "tools/capture/FrameWriter.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

// A finished job of outputs [first, end) whose stream holds one completion record per output.
ExportJobProcess FinishedJob(const std::string& directory, int index, int64_t first, int64_t end) {
    ExportJobProcess job;
    job.streamPath = JoinPath(directory, "job-" + std::to_string(index) + ".frames");
    std::FILE* written = std::fopen(job.streamPath.c_str(), "wb");
    EXPECT_NE(written, nullptr);
    const std::vector<uint8_t> record(FRAME_RECORD_HEADER_BYTES, 0);
    for (int64_t output = first; output < end; ++output) {
        std::fwrite(record.data(), 1, record.size(), written);
    }
    std::fclose(written);
    job.stream = std::fopen(job.streamPath.c_str(), "rb");
    job.firstOutput = first;
    job.endOutput = end;
    job.ended = true;
    job.status = 0;
    return job;
}

TEST(ParallelExport, EachStreamGoesOnceItsLastOutputIsRead) {
    JoinedExport joined;
    joined.scratchDirectory = MakePrivateTempDirectory("mirn-join-test-");
    ASSERT_FALSE(joined.scratchDirectory.empty());
    joined.frame.assign(size_t(VIRTUAL_SCREEN_WIDTH) * VIRTUAL_SCREEN_HEIGHT * 3, 0);
    joined.jobs = {FinishedJob(joined.scratchDirectory, 0, 0, 2),
                   FinishedJob(joined.scratchDirectory, 1, 2, 5),
                   FinishedJob(joined.scratchDirectory, 2, 5, 6)};
    const std::vector<std::string> paths = {joined.jobs[0].streamPath, joined.jobs[1].streamPath,
                                            joined.jobs[2].streamPath};
    // The streams that must still be there after reading each output.
    const std::vector<std::vector<bool>> present = {
        {true, true, true},  {true, true, true},  {false, true, true},
        {false, true, true}, {false, true, true}, {false, false, true},
    };
    for (int64_t output = 0; output < 6; ++output) {
        EXPECT_NE(NextJoinedFrame(joined, output), nullptr) << "output " << output;
        for (size_t job = 0; job < paths.size(); ++job) {
            EXPECT_EQ(fs::exists(paths[job]), present[size_t(output)][job])
                << "job " << job << "'s stream after output " << output;
        }
    }
    EXPECT_EQ(NextJoinedFrame(joined, 6), nullptr) << "no job has output 6";
    const std::string directory = joined.scratchDirectory;
    EXPECT_TRUE(EndExportJobs(joined, false));
    EXPECT_FALSE(fs::exists(paths[2]));
    EXPECT_FALSE(fs::exists(directory));
}

} // namespace
