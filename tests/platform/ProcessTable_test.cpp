#include "platform/ChildProcess.h"
#include "platform/ProcessTable.h"

#include <gtest/gtest.h>

#include <chrono>
#include <climits>
#include <thread>

using namespace Vemar::Platform;

namespace {

TEST(ProcessTableTest, OnlyRunningProcessesCount)
{
    EXPECT_TRUE(isProcessRunning(currentProcessId()));
    for (const int64_t id :
        {int64_t(0), int64_t(-1), int64_t(INT_MIN), int64_t(INT_MAX) + 1, (int64_t(1) << 32) + currentProcessId()})
        EXPECT_FALSE(isProcessRunning(id)) << id;
}

TEST(ProcessTableTest, AnEndedChildIsGoneBeforeAndAfterItIsReaped)
{
    const int64_t child = spawnProcess("/bin/sleep", {"0"});
    ASSERT_GT(child, 0);
    // Ended but not reaped: a zombie still stands in the table and counts as gone.
    for (int i = 0; i < 20000 && isProcessRunning(child); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_FALSE(isProcessRunning(child));
    EXPECT_EQ(waitForExit(child, 20000), 0);
    EXPECT_FALSE(isProcessRunning(child));
}

TEST(ChildProcessTest, ExitCodesAndSignals)
{
    const int64_t failing = spawnProcess("/bin/sh", {"-c", "exit 7"});
    EXPECT_EQ(waitForExit(failing, 20000), 7);
    const int64_t sleeper = spawnProcess("/bin/sleep", {"30"});
    EXPECT_FALSE(waitForExit(sleeper, 0).has_value());
    killProcess(sleeper);
    EXPECT_EQ(waitForExit(sleeper, 20000), 128 + 9);
    EXPECT_EQ(spawnProcess("/nonexistent/program", {}), -1);
}

} // namespace
