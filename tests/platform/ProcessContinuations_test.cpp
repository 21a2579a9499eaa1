// The continuations of the process after a stop, counted by the SIGCONT handler: a continuation is
// seen once, at the first look after it, and a count of running time begun before it starts again
// there; a look without a new continuation changes nothing. The handler is installed once: one
// that other code sets later is left in place.

#include "platform/ProcessContinuations.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <thread>

using namespace Vemar::Platform;
using Clock = std::chrono::steady_clock;

namespace {

void otherHandler(int) { }

TEST(ProcessContinuations, AContinuationStartsACountOfRunningTimeAgain)
{
    ASSERT_TRUE(countContinuations());
    const Clock::time_point before = Clock::now();
    EXPECT_EQ(runningSince(before), before);
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    // Delivered to this thread before raise returns, as the kernel delivers it on a continuation.
    ASSERT_EQ(std::raise(SIGCONT), 0);
    const Clock::time_point seen = lastContinuationSeen();
    EXPECT_GT(seen, before);
    EXPECT_LE(seen, Clock::now());
    EXPECT_EQ(runningSince(before), seen);
    // Seen once: a later look finds the same continuation, and a later start stays.
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    EXPECT_EQ(lastContinuationSeen(), seen);
    const Clock::time_point later = Clock::now();
    EXPECT_EQ(runningSince(later), later);
}

TEST(ProcessContinuations, AHandlerSetLaterStays)
{
    ASSERT_TRUE(countContinuations());
    struct sigaction other = {};
    other.sa_handler = otherHandler;
    sigemptyset(&other.sa_mask);
    struct sigaction previous = {};
    ASSERT_EQ(::sigaction(SIGCONT, &other, &previous), 0);
    EXPECT_TRUE(countContinuations());
    struct sigaction now = {};
    ASSERT_EQ(::sigaction(SIGCONT, nullptr, &now), 0);
    EXPECT_EQ(now.sa_handler, &otherHandler);
    ::sigaction(SIGCONT, &previous, nullptr);
}

} // namespace
