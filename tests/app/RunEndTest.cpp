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
// screen is over) and two seconds more, then does the action $2 and reports the exit status.
constexpr const char* RUN_SCRIPT = R"script(
program=$0; tmp=$1; action=$2; tool=$3
TMPDIR="$tmp" "$program" & pid=$!
tries=0
while [ -z "$(ls -A "$tmp")" ] && [ $tries -lt 300 ]; do sleep 0.1; tries=$((tries + 1)); done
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
    if (childprogram::FinishProgram(probe, 10).exitCode == -1) {
        GTEST_SKIP() << "xvfb-run is not installed";
    }

    fs::path temporary = fs::temp_directory_path() /
                         ("mirn-run-end-" + std::string(run.name) + "-" + std::to_string(getpid()));
    fs::remove_all(temporary);
    fs::create_directories(temporary);

    childprogram::Child child = childprogram::StartProgram(
        {"xvfb-run", "-a", "-s", "-screen 0 1024x768x24", "sh", "-c", RUN_SCRIPT, program,
         temporary.string(), run.action, MIRN_X_WINDOW_TOOL},
        childprogram::ChildEnvironment({}, {}), log);
    childprogram::RunResult result = childprogram::FinishProgram(child, 90);

    EXPECT_NE(result.output.find("run-directory-seen"), std::string::npos) << result.output;
    EXPECT_NE(result.output.find("exit=" + std::to_string(run.exitCode) + "\n"), std::string::npos)
        << result.output;
    EXPECT_EQ(result.output.find("mirn: display lost: ") != std::string::npos, run.displayLost)
        << result.output;
    EXPECT_TRUE(fs::is_empty(temporary)) << "left behind in " << temporary;
    fs::remove_all(temporary);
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
