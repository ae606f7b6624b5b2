// The real program on a virtual X server, ended from outside once its timeline runs: by the
// quit signals, and by the loss of its window system (another client destroys the window or
// closes its connection, or the X server dies). Whatever ends it, the run's private directory
// goes with it, and a lost display is said in one line and ends with status 1.
#ifdef _WIN32
#include <gtest/gtest.h>

TEST(RunEnd, NeedsAnXServerAndSignals) {
    GTEST_SKIP() << "ends the program through X11 (a second client) and POSIX signals; on "
                    "Windows a close request ends it (CaptureTest.FinalProgramRunsOnTheDesktop...)";
}
#else
#include "support/ChildProgram.h"
#include "support/GlTestContext.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <string>

namespace {

namespace fs = std::filesystem;

struct RunEndCase {
    const char* name;
    const char* action; // what the script below does once the timeline runs
    int exitCode;
    bool displayLost; // the program says "mirn: display lost: ..."
};

// Starts the program with TMPDIR=$1, waits until its private directory exists (the loading
// screen is over; at most $4 tenths of a second) and two seconds more, then does the action $2
// and reports the exit status.
constexpr const char* RUN_SCRIPT = R"script(
program=$0; tmp=$1; action=$2; tool=$3; patience=$4
TMPDIR="$tmp" "$program" & pid=$!
tries=0
while [ -z "$(ls -A "$tmp")" ] && [ $tries -lt "$patience" ]; do sleep 0.1; tries=$((tries + 1)); done
[ -n "$(ls -A "$tmp")" ] && echo "run-directory-seen"
sleep 2
case $action in
    term) kill -TERM $pid ;;
    hup) kill -HUP $pid ;;
    destroy) "$tool" destroy Demo ;;
    kill-client) "$tool" kill-client Demo ;;
    server) pkill -f "^Xvfb $DISPLAY " ;;
esac
wait $pid
echo "exit=$?"
)script";

// What lies below folder, one "path (N bytes)" per file and "path/" per directory, for the
// message of a run that left something behind.
std::string Leftovers(const fs::path& folder) {
    std::string listing;
    std::error_code error;
    for (const fs::directory_entry& entry : fs::recursive_directory_iterator(folder, error)) {
        const std::string path = fs::relative(entry.path(), folder).string();
        if (entry.is_directory(error) && !entry.is_symlink(error)) {
            listing += "  " + path + "/\n";
        } else {
            listing += "  " + path + " (" + std::to_string(entry.file_size(error)) + " bytes)\n";
        }
    }
    return listing;
}

class RunEndTest : public ::testing::TestWithParam<RunEndCase> {};

TEST_P(RunEndTest, RunEndsCleanlyAndLeavesNothingBehind) {
    const RunEndCase& run = GetParam();
    std::string program = std::string(MIRN_BINARY_DIR) + "/intro-final";
    if (!fs::exists(program)) {
        GTEST_SKIP() << "intro-final is not built";
    }
    std::string log = TestFramePath((std::string("run-end-") + run.name + ".log").c_str());
    childprogram::Child probe = childprogram::StartProgram(
        {"xvfb-run", "--help"}, childprogram::ChildEnvironment({}, {}), log);
    if (childprogram::FinishProgram(probe, 60).exitCode == -1) {
        GTEST_SKIP() << "xvfb-run is not installed";
    }

    // The run's temporary directory, and a home of its own beside it. With a fresh home and no
    // runtime directory named in the environment, the sound libraries find none of the state an
    // earlier run left, as on a machine where the program runs for the first time (libpulse, for
    // one, then makes its runtime folder in the temporary directory).
    const std::string stem =
        "mirn-run-end-" + std::string(run.name) + "-" + std::to_string(getpid());
    fs::path temporary = fs::temp_directory_path() / stem;
    fs::path home = fs::temp_directory_path() / (stem + "-home");
    for (const fs::path& folder : {temporary, home}) {
        fs::remove_all(folder);
        fs::create_directories(folder);
    }

    childprogram::Child child = childprogram::StartProgram(
        {"xvfb-run", "-a", "-s", "-screen 0 1024x768x24", "sh", "-c", RUN_SCRIPT, program,
         temporary.string(), run.action, MIRN_X_WINDOW_TOOL,
         std::to_string(childprogram::TimeLimitSeconds(120) * 10)},
        childprogram::ChildEnvironment(
            {"HOME=" + home.string()},
            {"XDG_RUNTIME_DIR", "PULSE_RUNTIME_PATH", "XDG_CONFIG_HOME", "XDG_CACHE_HOME"}),
        log);
    childprogram::RunResult result =
        childprogram::FinishProgram(child, childprogram::PROGRAM_TIME_LIMIT_SECONDS);

    EXPECT_NE(result.output.find("run-directory-seen"), std::string::npos) << result.output;
    EXPECT_NE(result.output.find("exit=" + std::to_string(run.exitCode) + "\n"), std::string::npos)
        << result.output;
    EXPECT_EQ(result.output.find("mirn: display lost: ") != std::string::npos, run.displayLost)
        << result.output;
    EXPECT_EQ(Leftovers(temporary), "") << "left behind in " << temporary << "\n" << result.output;
    fs::remove_all(temporary);
    fs::remove_all(home);
}

INSTANTIATE_TEST_SUITE_P(Endings, RunEndTest,
                         ::testing::Values(RunEndCase{"SigTerm", "term", 0, false},
                                           RunEndCase{"SigHup", "hup", 0, false},
                                           RunEndCase{"WindowDestroyed", "destroy", 1, true},
                                           RunEndCase{"ConnectionClosed", "kill-client", 1, true},
                                           RunEndCase{"ServerGone", "server", 1, true}),
                         [](const ::testing::TestParamInfo<RunEndCase>& endCase) {
                             return endCase.param.name;
                         });

} // namespace
#endif
