// The build's media tools (the composer and mediagen) past a file-size limit, which fails their
// writes as a full disk does: each says which file and why, exits 1, and leaves the file of
// that name from before as it was, with no part of the new one beside it.
#ifdef _WIN32
#include <gtest/gtest.h>

TEST(WholeFiles, AToolPastAFileSizeLimitSaysWhyAndKeepsTheFileFromBefore) {
    GTEST_SKIP() << "limits the file size with the shell's ulimit";
}
#else
#include "support/ChildProgram.h"
#include "support/GlTestContext.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

std::string ReadText(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// argv under a file-size limit of blocks 512-byte blocks (the limit's signal ignored, so a write
// past it fails with EFBIG instead of ending the program).
childprogram::RunResult RunLimited(const std::vector<std::string>& argv, int blocks,
                                   const std::string& log) {
    std::vector<std::string> command = {"/bin/sh", "-c",
                                        "trap '' XFSZ; ulimit -f " + std::to_string(blocks) +
                                            "; exec \"$0\" \"$@\""};
    command.insert(command.end(), argv.begin(), argv.end());
    childprogram::Child child = childprogram::StartProgram(
        command, childprogram::ChildEnvironment({}, {}), TestFramePath(log.c_str()));
    return childprogram::FinishProgram(child, childprogram::PROGRAM_TIME_LIMIT_SECONDS);
}

struct ToolCase {
    const char* name;
    std::vector<std::string> arguments; // after the program; "OUT" stands for the output folder
    const char* file;                   // the file that cannot be written, under the folder
    const char* program;                // under the build folder
    int blocks;
};

} // namespace

TEST(WholeFiles, AToolPastAFileSizeLimitSaysWhyAndKeepsTheFileFromBefore) {
    const std::string score = std::string(MIRN_SOURCE_DIR) + "/assets/soundtrack.score";
    const ToolCase cases[] = {
        {"composer", {score, "OUT/music.xm"}, "music.xm", "tools/composer/composer", 16},
        // bump.bmp is the first file mediagen writes of over 2 KiB.
        {"mediagen", {"OUT"}, "base/bump.bmp", "tools/mediagen/mediagen", 4},
    };
    for (const ToolCase& c : cases) {
        const std::string program = std::string(MIRN_BINARY_DIR) + "/" + c.program;
        if (!fs::exists(program)) {
            GTEST_SKIP() << program << " is not built";
        }
        const fs::path folder = fs::temp_directory_path() / ("mirn-whole-" + std::string(c.name) +
                                                             "-" + std::to_string(getpid()));
        fs::remove_all(folder);
        const fs::path target = folder / c.file;
        fs::create_directories(target.parent_path());
        {
            std::ofstream before(target, std::ios::binary);
            before << "the file from before";
        }
        std::vector<std::string> argv = {program};
        for (std::string argument : c.arguments) {
            if (argument.rfind("OUT", 0) == 0) {
                argument = folder.string() + argument.substr(3);
            }
            argv.push_back(argument);
        }
        const childprogram::RunResult run =
            RunLimited(argv, c.blocks, std::string("whole-") + c.name + ".log");
        EXPECT_EQ(run.exitCode, 1) << c.name << ": " << run.output;
        EXPECT_NE(run.output.find(std::string(c.name) + ": cannot write " + target.string() +
                                  ": File too large"),
                  std::string::npos)
            << run.output;
        EXPECT_EQ(ReadText(target), "the file from before") << c.name;
        // The files written before the one that failed are whole; nothing half-written is left
        // beside them.
        for (const fs::directory_entry& entry : fs::recursive_directory_iterator(folder)) {
            EXPECT_EQ(entry.path().filename().string().find(".part-"), std::string::npos)
                << c.name << " left " << entry.path();
        }
        fs::remove_all(folder);
    }
}
#endif
