// A thread's count of its waits for a processor: opened by the thread itself and read from any
// thread; it grows while the thread is ready to run and another runs on its processor; a full
// descriptor table leaves it unread, and says so.

#include "platform/RunQueueClock.h"
#include "support/ThreadTime.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <memory>
#include <optional>
#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

using Vemar::Platform::RunQueueClock;
using Vemar::Testing::compute;

namespace {

// Two threads on one processor of this process's, each ready to run for all its work, each with its
// clock; what each clock read when its thread was done, read by this thread.
TEST(RunQueueClockTest, TwoThreadsThatShareAProcessorEachWaitForIt)
{
    cpu_set_t allowed;
    ASSERT_EQ(::sched_getaffinity(0, sizeof allowed, &allowed), 0);
    int processor = 0;
    while (!CPU_ISSET(processor, &allowed))
        ++processor;
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(processor, &one);

    std::unique_ptr<RunQueueClock> clocks[2];
    std::optional<std::chrono::nanoseconds> before[2];
    std::atomic<int> ready{0};
    std::atomic<bool> done[2] = {false, false};
    std::atomic<bool> read{false};
    std::thread threads[2];
    for (int t = 0; t < 2; ++t) {
        threads[t] = std::thread([&, t] {
            ::pthread_setaffinity_np(::pthread_self(), sizeof one, &one);
            clocks[t] = std::make_unique<RunQueueClock>();
            before[t] = clocks[t]->queued();
            // Both are ready to run before either works: from here on, one waits while the other runs.
            ++ready;
            while (ready.load() < 2) { }
            compute(std::chrono::milliseconds(50));
            done[t] = true;
            // The clock lives until the test thread has read it.
            while (!read.load())
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
        });
    }
    while (!done[0].load() || !done[1].load())
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    std::optional<std::chrono::nanoseconds> after[2];
    for (int t = 0; t < 2; ++t)
        after[t] = clocks[t]->queued();
    read = true;
    for (std::thread& t : threads)
        t.join();
    if (clocks[0]->openError() == ENOENT)
        GTEST_SKIP() << "this kernel keeps no count of a thread's waits for a processor";
    for (int t = 0; t < 2; ++t) {
        SCOPED_TRACE(t);
        EXPECT_EQ(clocks[t]->openError(), 0);
        ASSERT_TRUE(before[t].has_value());
        ASSERT_TRUE(after[t].has_value());
        EXPECT_GT(*after[t], *before[t]);
    }
}

// In a child whose descriptor table is full.
TEST(RunQueueClockTest, AFullDescriptorTableLeavesTheClockUnread)
{
    const pid_t child = ::fork();
    if (child == 0) {
        const rlimit few{64, 64};
        ::setrlimit(RLIMIT_NOFILE, &few);
        while (::open("/dev/null", O_RDONLY | O_CLOEXEC) >= 0) { }
        const RunQueueClock clock;
        ::_exit(clock.openError() == EMFILE && !clock.queued().has_value() ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

} // namespace
