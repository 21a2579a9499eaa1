// The kernel's identifier of a thread, asked of the kernel once per thread: every thread has its
// own, and the one thread of a child forked from a thread that had asked has the child's, not the
// forking thread's.

#include "platform/ThreadId.h"

#include <gtest/gtest.h>

#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <thread>

using Vemar::Platform::currentKernelThreadId;

namespace {

int64_t askedOfTheKernel()
{
    return static_cast<int64_t>(::syscall(SYS_gettid));
}

TEST(ThreadId, EachThreadAndAForkedChildHaveTheirOwn)
{
    EXPECT_EQ(currentKernelThreadId(), int64_t(::getpid())) << "the first thread's is the process's";
    EXPECT_EQ(currentKernelThreadId(), askedOfTheKernel());

    int64_t worker = 0, workerAgain = 0, workerAsked = 0;
    int childStatus = -1;
    std::thread([&] {
        worker = currentKernelThreadId();
        workerAgain = currentKernelThreadId();
        workerAsked = askedOfTheKernel();
        // Forked from a thread whose identifier is known by now.
        const pid_t child = ::fork();
        if (child == 0)
            ::_exit(currentKernelThreadId() == int64_t(::getpid()) && currentKernelThreadId() != worker ? 0 : 1);
        if (child > 0)
            ::waitpid(child, &childStatus, 0);
    }).join();
    EXPECT_EQ(worker, workerAsked);
    EXPECT_EQ(workerAgain, worker);
    EXPECT_NE(worker, currentKernelThreadId());
    ASSERT_TRUE(WIFEXITED(childStatus)) << childStatus;
    EXPECT_EQ(WEXITSTATUS(childStatus), 0) << "the forked child kept the forking thread's identifier";
}

} // namespace
