// The termination signals held back while Tendril makes what their handler removes: none is
// delivered meanwhile, one that came is delivered when the guard goes, and the thread's mask is
// then exactly the one it had, a signal its starter blocked included.

#include "platform/TerminationCleanup.h"

#include <gtest/gtest.h>

#include <csignal>
#include <pthread.h>
#include <string>

using namespace Vemar::Platform;

namespace {

volatile sig_atomic_t g_delivered = 0;

void count(int)
{
    g_delivered = g_delivered + 1;
}

sigset_t currentMask()
{
    sigset_t mask;
    ::pthread_sigmask(SIG_SETMASK, nullptr, &mask);
    return mask;
}

bool sameMask(const sigset_t& a, const sigset_t& b)
{
    for (int signal = 1; signal < NSIG; ++signal) {
        if (sigismember(&a, signal) != sigismember(&b, signal))
            return false;
    }
    return true;
}

bool pending(int signal)
{
    sigset_t set;
    sigpending(&set);
    return sigismember(&set, signal) == 1;
}

TEST(TerminationSignalsHeld, ASignalWaitsForTheGuardAndTheMaskComesBackAsItWas)
{
    const struct
    {
        int signal; // raised while held
        int blockedBefore; // blocked by the starter; 0: none
    } cases[] = {
        {SIGTERM, 0},
        {SIGINT, 0},
        {SIGHUP, 0},
        {SIGHUP, SIGHUP},
        {SIGTERM, SIGINT},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(strsignal(c.signal))
            + ", blocked before: " + (c.blockedBefore != 0 ? strsignal(c.blockedBefore) : "none"));
        struct sigaction counting = {};
        counting.sa_handler = count;
        sigemptyset(&counting.sa_mask);
        struct sigaction kept = {};
        ASSERT_EQ(::sigaction(c.signal, &counting, &kept), 0);
        const sigset_t original = currentMask();
        sigset_t starter = original;
        if (c.blockedBefore != 0)
            sigaddset(&starter, c.blockedBefore);
        ASSERT_EQ(::pthread_sigmask(SIG_SETMASK, &starter, nullptr), 0);
        g_delivered = 0;
        {
            const TerminationSignalsHeld held;
            const sigset_t inside = currentMask();
            for (const int signal : {SIGTERM, SIGINT, SIGHUP})
                EXPECT_EQ(sigismember(&inside, signal), 1) << strsignal(signal) << " not held";
            ::raise(c.signal);
            EXPECT_EQ(g_delivered, 0) << "delivered while held";
            EXPECT_TRUE(pending(c.signal));
        }
        EXPECT_TRUE(sameMask(currentMask(), starter));
        const bool stillBlocked = c.signal == c.blockedBefore;
        EXPECT_EQ(g_delivered, stillBlocked ? 0 : 1);
        EXPECT_EQ(pending(c.signal), stillBlocked);
        // The starter's pending signal reaches the counting handler before it goes.
        ASSERT_EQ(::pthread_sigmask(SIG_SETMASK, &original, nullptr), 0);
        EXPECT_EQ(g_delivered, 1);
        ::sigaction(c.signal, &kept, nullptr);
    }
}

} // namespace
