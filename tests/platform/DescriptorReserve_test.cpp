// The descriptors held in reserve: an open that meets a full table takes a held one's room, and
// given back, the room is held again, so the next full-table open finds it.

#include "platform/DescriptorReserve.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace Vemar::Platform;

namespace {

// Runs check in a forked child whose table is full once the reserve is held; true when it returned
// true.
template <typename Check> bool withFullTable(Check check)
{
    const pid_t child = ::fork();
    if (child == 0) {
        const rlimit few{64, 64};
        ::setrlimit(RLIMIT_NOFILE, &few);
        reserveDescriptors();
        while (::open("/dev/null", O_RDONLY | O_CLOEXEC) >= 0) { }
        ::_exit(errno == EMFILE && check() ? 0 : 1);
    }
    int status = 0;
    return child > 0 && ::waitpid(child, &status, 0) == child && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

TEST(DescriptorReserveTest, AFullTableLendsTheHeldDescriptorsAndTakesThemBack)
{
    EXPECT_TRUE(withFullTable([] {
        if (descriptorTableWasFull())
            return false;
        const int first = openAtWithReserve(AT_FDCWD, "/", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        const int second = openAtWithReserve(AT_FDCWD, "/", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        const int third = openAtWithReserve(AT_FDCWD, "/", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        const bool lent = first >= 0 && second >= 0 && third < 0 && errno == EMFILE;
        closeToReserve(first);
        closeToReserve(second);
        // Held again: nothing else could take the room, and the next opens find it.
        const bool full = ::open("/dev/null", O_RDONLY | O_CLOEXEC) < 0;
        const int again = openAtWithReserve(AT_FDCWD, "/", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        const int twice = openAtWithReserve(AT_FDCWD, "/", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        return lent && full && again >= 0 && twice >= 0 && descriptorTableWasFull();
    }));
}

TEST(DescriptorReserveTest, WithRoomInTheTableNothingIsLent)
{
    reserveDescriptors();
    const int fd = openAtWithReserve(AT_FDCWD, "/", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    closeToReserve(fd);
    EXPECT_EQ(::fcntl(fd, F_GETFD), -1) << "closed, not held";
    EXPECT_FALSE(descriptorTableWasFull());
}

} // namespace
