// Whether a child stands stopped, told by the kernel as the child's parent asks: a stop is told as
// long as it lasts, to every look (the question takes nothing away from another waiter), and
// neither a child that runs, one that was continued, nor one that has ended counts as stopped.

#include "platform/ChildProcess.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <thread>

#include <sys/wait.h>
#include <unistd.h>

using namespace Vemar::Platform;

namespace {

constexpr auto kBound = std::chrono::seconds(60); // guard against a hang, not a measurement

// Looks until the child's state is as wanted; false past the guard.
bool becomes(pid_t child, bool stopped)
{
    const auto bound = std::chrono::steady_clock::now() + kBound;
    while (std::chrono::steady_clock::now() < bound) {
        if (isChildStopped(child) == stopped)
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
}

TEST(ChildProcess, AStopIsToldWhileItLasts)
{
    const pid_t child = ::fork();
    if (child == 0) {
        for (;;)
            ::pause();
    }
    ASSERT_GT(child, 0);
    EXPECT_FALSE(isChildStopped(child));
    ASSERT_EQ(::kill(child, SIGSTOP), 0);
    ASSERT_TRUE(becomes(child, true));
    // Told again, and still there for a waiter that asks for stops.
    EXPECT_TRUE(isChildStopped(child));
    EXPECT_TRUE(isChildRunning(child));
    int status = 0;
    EXPECT_EQ(::waitpid(child, &status, WUNTRACED | WNOHANG), child);
    EXPECT_TRUE(WIFSTOPPED(status));
    ASSERT_EQ(::kill(child, SIGCONT), 0);
    EXPECT_TRUE(becomes(child, false));
    ASSERT_EQ(::kill(child, SIGKILL), 0);
    const auto bound = std::chrono::steady_clock::now() + kBound;
    while (isChildRunning(child) && std::chrono::steady_clock::now() < bound)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_FALSE(isChildStopped(child));
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_FALSE(isChildStopped(child));
    EXPECT_FALSE(isChildStopped(0));
    EXPECT_FALSE(isChildStopped(::getpid()));
}

} // namespace
