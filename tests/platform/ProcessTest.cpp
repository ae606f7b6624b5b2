// Child processes through platform/system/Process: every byte written reaches the child and closing
// the input ends its input, the exit status comes back, a child that stopped reading makes writes
// fail instead of killing this program, and PATH lookup finds only executables. Also the count of
// processors the process may use.
#include "platform/system/Process.h"

#include <gtest/gtest.h>

#ifdef __linux__
#include <sched.h>
#endif

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

// Polls child until ProcessEnded says it ended (status in status); false if it never does
// within a minute (the test then fails instead of hanging).
bool PollUntilEnded(ChildProcess& child, int& status) {
    for (int tries = 0; tries < 6000; ++tries) {
        if (ProcessEnded(child, status)) {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

} // namespace

// The processors the process may use: within the machine's, and narrowed where its affinity is
// (as taskset and CPU sets narrow it; on Linux the count follows the calling thread's affinity,
// which the test narrows to one processor and then puts back).
TEST(Process, UsableProcessorsFollowTheAffinity) {
    const unsigned usable = UsableProcessorCount();
    EXPECT_GE(usable, 1u);
    if (std::thread::hardware_concurrency() > 0) {
        EXPECT_LE(usable, std::thread::hardware_concurrency());
    }
#ifdef __linux__
    cpu_set_t before;
    ASSERT_EQ(sched_getaffinity(0, sizeof before, &before), 0);
    EXPECT_EQ(usable, unsigned(CPU_COUNT(&before)));
    int first = 0;
    while (!CPU_ISSET(first, &before)) {
        ++first;
    }
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(first, &one);
    ASSERT_EQ(sched_setaffinity(0, sizeof one, &one), 0);
    EXPECT_EQ(UsableProcessorCount(), 1u);
    ASSERT_EQ(sched_setaffinity(0, sizeof before, &before), 0);
#endif
}

TEST(Process, EnvironmentValuesAreSetOrKept) {
    const char* name = "MIRN_PROCESS_TEST_VALUE";
    ASSERT_TRUE(SetEnvironmentValue(name, "first", false));
    ASSERT_NE(std::getenv(name), nullptr);
    EXPECT_STREQ(std::getenv(name), "first");
    EXPECT_TRUE(SetEnvironmentValue(name, "second", true));
    EXPECT_STREQ(std::getenv(name), "first") << "a value already set is kept";
    EXPECT_TRUE(SetEnvironmentValue(name, "third", false));
    EXPECT_STREQ(std::getenv(name), "third");
}

#ifdef _WIN32
// Windows has no sh: the same cases run against a small child program of the build.

namespace {

std::string Child() {
    return PROCESS_CHILD_PATH;
}

} // namespace

TEST(Process, ChildReadsEveryByteUntilTheInputCloses) {
    ChildProcess child;
    ASSERT_TRUE(StartProcessWithInput(Child(), {"ProcessChild", "count"}, child));
    EXPECT_GT(child.pid, 0);
    std::vector<char> bytes(65536 + 200, 'x');
    size_t sent = 0;
    for (size_t piece : {size_t(1), size_t(999), size_t(40000)}) {
        ASSERT_TRUE(WriteProcessInput(child, bytes.data() + sent, piece));
        sent += piece;
    }
    ASSERT_TRUE(WriteProcessInput(child, bytes.data() + sent, bytes.size() - sent));
    CloseProcessInput(child);
    CloseProcessInput(child); // a second close is harmless
    EXPECT_EQ(WaitProcess(child), 200);
    EXPECT_EQ(child.pid, -1);
    EXPECT_EQ(WaitProcess(child), -1) << "a child is waited for once";
}

TEST(Process, WritingToAChildThatEndedFailsWithoutKillingUs) {
    ChildProcess child;
    ASSERT_TRUE(StartProcessWithInput(Child(), {"ProcessChild", "exit", "7"}, child));
    std::vector<char> bytes(1 << 22, 'y');
    EXPECT_FALSE(WriteProcessInput(child, bytes.data(), bytes.size()));
    EXPECT_EQ(WaitProcess(child), 7);
    EXPECT_FALSE(WriteProcessInput(child, bytes.data(), 1)) << "input closed by the wait";
}

TEST(Process, StartFailuresLeaveNoChild) {
    ChildProcess child;
    EXPECT_FALSE(StartProcessWithInput("C:/nonexistent/program", {"program"}, child));
    EXPECT_EQ(child.pid, -1);
    EXPECT_EQ(child.inputFd, -1);
    EXPECT_FALSE(StartProcessWithInput(Child(), {}, child));
    EXPECT_EQ(WaitProcess(child), -1);
}

TEST(Process, AnEndedChildIsSeenWithoutWaitingAndARunningOneCanBeStopped) {
    ChildProcess ended;
    ASSERT_TRUE(StartProcessWithInput(Child(), {"ProcessChild", "exit", "7"}, ended));
    int status = 0;
    ASSERT_TRUE(PollUntilEnded(ended, status));
    EXPECT_EQ(status, 7);
    EXPECT_EQ(ended.pid, -1);
    EXPECT_FALSE(ProcessEnded(ended, status)) << "an ended child is seen once";

    // A child that reads until its input closes runs until it is stopped.
    ChildProcess running;
    ASSERT_TRUE(StartProcessWithInput(Child(), {"ProcessChild", "count"}, running));
    EXPECT_FALSE(ProcessEnded(running, status));
    StopProcess(running);
    EXPECT_NE(WaitProcess(running), 0);
}

TEST(Process, ArgumentsReachTheChildExactlyWithoutAShell) {
    // Spaces, quotes, backslashes before quotes and at the end, and shell syntax that must stay
    // plain text: the child sees each argument as it was given.
    std::string listing = std::string(MIRN_BINARY_DIR) + "/process-arguments.txt";
    const std::vector<std::string> arguments = {"plain",           "two words",  "say \"hi\"",
                                                "back\\slash",     "trailing\\", "a\\\"b",
                                                "& echo injected", "%PATH%",     ""};
    std::vector<std::string> argv = {"ProcessChild", "args", listing};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    ChildProcess child;
    ASSERT_TRUE(StartProcessWithInput(Child(), argv, child));
    EXPECT_EQ(WaitProcess(child), 0);
    std::ifstream file(listing, std::ios::binary);
    std::vector<std::string> seen;
    for (std::string line; std::getline(file, line);) {
        seen.push_back(line);
    }
    EXPECT_EQ(seen, arguments);
}

TEST(Process, PathLookupAddsTheProgramSuffixAndFindsFilesOnly) {
    std::string interpreter = FindProgramOnPath("cmd");
    ASSERT_FALSE(interpreter.empty()) << "cmd.exe is on every Windows PATH";
    EXPECT_EQ(interpreter.substr(interpreter.size() - 4), ".exe");
    EXPECT_EQ(interpreter[1], ':') << "an absolute path: " << interpreter;
    EXPECT_EQ(FindProgramOnPath(interpreter.c_str()), interpreter);
    std::string withoutSuffix = interpreter.substr(0, interpreter.size() - 4);
    EXPECT_EQ(FindProgramOnPath(withoutSuffix.c_str()), interpreter);
    EXPECT_EQ(FindProgramOnPath("no-such-program-anywhere"), "");
    EXPECT_EQ(FindProgramOnPath(""), "");
    EXPECT_EQ(FindProgramOnPath(nullptr), "");
    EXPECT_EQ(FindProgramOnPath("C:/windows"), "") << "a directory";
}

#else
#include <unistd.h>

namespace {

std::string Shell() {
    return FindProgramOnPath("sh");
}

} // namespace

TEST(Process, ChildReadsEveryByteUntilTheInputCloses) {
    ASSERT_FALSE(Shell().empty());
    // The child's exit status is the byte count it read (modulo 256), so 65536 + 200 bytes
    // written in odd pieces must give 200: nothing lost, nothing doubled, and the end seen.
    ChildProcess child;
    ASSERT_TRUE(StartProcessWithInput(Shell(), {"sh", "-c", "exit $(($(wc -c) % 256))"}, child));
    EXPECT_GT(child.pid, 0);
    std::vector<char> bytes(65536 + 200, 'x');
    size_t sent = 0;
    for (size_t piece : {size_t(1), size_t(999), size_t(40000)}) {
        ASSERT_TRUE(WriteProcessInput(child, bytes.data() + sent, piece));
        sent += piece;
    }
    ASSERT_TRUE(WriteProcessInput(child, bytes.data() + sent, bytes.size() - sent));
    CloseProcessInput(child);
    CloseProcessInput(child); // a second close is harmless
    EXPECT_EQ(WaitProcess(child), 200);
    EXPECT_EQ(child.pid, -1);
    EXPECT_EQ(WaitProcess(child), -1) << "a child is waited for once";
}

TEST(Process, WritingToAChildThatEndedFailsWithoutKillingUs) {
    ASSERT_FALSE(Shell().empty());
    ChildProcess child;
    ASSERT_TRUE(StartProcessWithInput(Shell(), {"sh", "-c", "exit 7"}, child));
    // More than a pipe holds, so the write meets the closed read end whenever the child ends.
    std::vector<char> bytes(1 << 22, 'y');
    EXPECT_FALSE(WriteProcessInput(child, bytes.data(), bytes.size()));
    EXPECT_EQ(WaitProcess(child), 7);
    EXPECT_FALSE(WriteProcessInput(child, bytes.data(), 1)) << "input closed by the wait";
}

TEST(Process, StartFailuresLeaveNoChild) {
    ChildProcess child;
    EXPECT_FALSE(StartProcessWithInput("/nonexistent/program", {"program"}, child));
    EXPECT_EQ(child.pid, -1);
    EXPECT_EQ(child.inputFd, -1);
    EXPECT_FALSE(StartProcessWithInput(Shell(), {}, child));
    EXPECT_EQ(WaitProcess(child), -1);
}

TEST(Process, AnEndedChildIsSeenWithoutWaitingAndARunningOneCanBeStopped) {
    ASSERT_FALSE(Shell().empty());
    ChildProcess ended;
    ASSERT_TRUE(StartProcessWithInput(Shell(), {"sh", "-c", "exit 7"}, ended));
    int status = 0;
    ASSERT_TRUE(PollUntilEnded(ended, status));
    EXPECT_EQ(status, 7);
    EXPECT_EQ(ended.pid, -1);
    EXPECT_FALSE(ProcessEnded(ended, status)) << "an ended child is seen once";

    // A child that reads until its input closes runs until it is stopped (SIGTERM: no status).
    ChildProcess running;
    ASSERT_TRUE(StartProcessWithInput(Shell(), {"sh", "-c", "cat >/dev/null"}, running));
    EXPECT_FALSE(ProcessEnded(running, status));
    StopProcess(running);
    EXPECT_EQ(WaitProcess(running), -1);
}

TEST(Process, PathLookupFindsExecutablesOnly) {
    const std::string shell = Shell();
    ASSERT_FALSE(shell.empty());
    EXPECT_EQ(shell[0], '/');
    EXPECT_EQ(access(shell.c_str(), X_OK), 0);
    EXPECT_EQ(FindProgramOnPath(shell.c_str()), shell) << "a path with '/' is taken as it is";
    EXPECT_EQ(FindProgramOnPath("no-such-program-anywhere"), "");
    EXPECT_EQ(FindProgramOnPath(""), "");
    EXPECT_EQ(FindProgramOnPath(nullptr), "");
    EXPECT_EQ(FindProgramOnPath("/etc/passwd"), "") << "not executable";
    EXPECT_EQ(FindProgramOnPath("/etc"), "") << "a directory";
}
#endif
