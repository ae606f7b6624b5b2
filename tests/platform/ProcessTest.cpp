// Child processes through platform/Process: every byte written reaches the child and closing the
// input ends its input, the exit status comes back, a child that stopped reading makes writes
// fail instead of killing this program, and PATH lookup finds only executables.
#include "platform/Process.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <string>
#include <vector>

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
