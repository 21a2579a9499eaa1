// A program started with standard descriptors closed opens them on /dev/null before anything else,
// and a file that gets one of their numbers later is moved above them.

#include "platform/StandardDescriptors.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

using namespace Vemar::Platform;

namespace {

// Whether fd is open on /dev/null.
bool onDevNull(int fd)
{
    struct stat info;
    struct stat null;
    return ::fstat(fd, &info) == 0 && ::stat("/dev/null", &null) == 0 && S_ISCHR(info.st_mode)
        && info.st_rdev == null.st_rdev;
}

// Runs check in a forked child with those descriptors closed; true when it returned true.
template <typename Check> bool withClosed(const std::vector<int>& closed, Check check)
{
    const pid_t child = ::fork();
    if (child == 0) {
        for (const int fd : closed)
            ::close(fd);
        ::_exit(check() ? 0 : 1);
    }
    int status = 0;
    return child > 0 && ::waitpid(child, &status, 0) == child && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// In a child started with closed closed: after the call, those are open on /dev/null for reading
// and writing, the others are what they were, and the next file opened is above them.
bool openedAsExpected(const std::vector<int>& closed)
{
    struct stat before[3];
    for (int fd = 0; fd <= 2; ++fd)
        ::fstat(fd, &before[fd]);
    if (!openStandardDescriptors())
        return false;
    for (int fd = 0; fd <= 2; ++fd) {
        bool wasClosed = false;
        for (const int c : closed)
            wasClosed = wasClosed || c == fd;
        struct stat now;
        if (::fstat(fd, &now) != 0)
            return false;
        if (wasClosed ? !onDevNull(fd) || (::fcntl(fd, F_GETFL) & O_ACCMODE) != O_RDWR
                      : now.st_ino != before[fd].st_ino || now.st_dev != before[fd].st_dev)
            return false;
    }
    return ::open("/", O_RDONLY | O_DIRECTORY | O_CLOEXEC) > 2;
}

TEST(StandardDescriptorsTest, ClosedOnesAreOpenedOnDevNullAndOpenOnesKept)
{
    const std::vector<std::vector<int>> cases = {{0}, {1}, {2}, {1, 2}, {0, 1, 2}, {0, 2}};
    for (const std::vector<int>& closed : cases)
        EXPECT_TRUE(withClosed(closed, [&closed] { return openedAsExpected(closed); }))
            << "closed " << closed.size() << " starting with " << closed.front();
}

TEST(StandardDescriptorsTest, AFileThatGotAStandardNumberIsMovedAboveIt)
{
    EXPECT_TRUE(withClosed({2}, [] {
        const int fd = ::open("/", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd != 2)
            return false;
        const int above = aboveStandardDescriptors(fd);
        return above > 2 && ::fcntl(2, F_GETFD) == -1 && (::fcntl(above, F_GETFD) & FD_CLOEXEC) != 0;
    }));
    EXPECT_EQ(aboveStandardDescriptors(-1), -1);
    const int fd = ::open("/", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GT(fd, 2);
    EXPECT_EQ(aboveStandardDescriptors(fd), fd);
    ::close(fd);
}

} // namespace
