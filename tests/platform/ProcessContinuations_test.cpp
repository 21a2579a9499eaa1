// The continuations of the process after a stop, told by the SIGCONT each leaves pending: a
// continuation is seen once, at the first look after it, and a count of running time
// begun before it starts again there; a look without a new continuation changes nothing. No handler
// runs, so a stop and a continuation end no sleep or poll early (with a handler the kernel ends
// them with EINTR, which code that never expects a stop takes for a failure). Every thread started
// after the count began leaves SIGCONT blocked; a handler that other code sets later is left in
// place.

#include "platform/ProcessContinuations.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <ctime>
#include <functional>
#include <thread>

#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace Vemar::Platform;
using Clock = std::chrono::steady_clock;

namespace {

constexpr auto kBound = std::chrono::seconds(60); // guard against a hang, not a measurement

void otherHandler(int) { }

// Waits until a continuation after `after` has been seen; false past the guard.
bool continuationSeenAfter(Clock::time_point after)
{
    const auto bound = Clock::now() + kBound;
    while (Clock::now() < bound) {
        if (lastContinuationSeen() > after)
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
}

// Whether the process `pid` (its first thread) is asleep, from its stat file; async-signal-safe.
bool asleep(pid_t pid)
{
    char path[64] = "/proc/";
    int at = 6;
    char digits[16];
    int count = 0;
    for (pid_t rest = pid; rest > 0; rest /= 10)
        digits[count++] = char('0' + rest % 10);
    while (count > 0)
        path[at++] = digits[--count];
    std::memcpy(path + at, "/stat", 6);
    const int fd = ::open(path, O_RDONLY);
    if (fd < 0)
        return false;
    char text[512];
    const ssize_t got = ::read(fd, text, sizeof text - 1);
    ::close(fd);
    if (got <= 0)
        return false;
    text[got] = '\0';
    // The state follows the name, which ends at the last ')'.
    const char* close = std::strrchr(text, ')');
    return close != nullptr && close[1] == ' ' && close[2] == 'S';
}

void sleepMs(long ms)
{
    timespec wait = {ms / 1000, (ms % 1000) * 1000000};
    while (::nanosleep(&wait, &wait) != 0 && errno == EINTR) { }
}

// A child that waits until this process sleeps, stops it, continues it, and then writes a byte to
// `wake`. Only async-signal-safe calls in the child of a threaded process.
pid_t stopAndContinueWhileAsleep(int wake)
{
    const pid_t parent = ::getpid();
    const pid_t child = ::fork();
    if (child == 0) {
        for (int look = 0; look < 60000 && !asleep(parent); ++look)
            sleepMs(1);
        sleepMs(20);
        ::kill(parent, SIGSTOP);
        sleepMs(100);
        ::kill(parent, SIGCONT);
        sleepMs(100);
        const char byte = 1;
        ::_exit(::write(wake, &byte, 1) == 1 ? 0 : 1);
    }
    return child;
}

TEST(ProcessContinuations, AContinuationStartsACountOfRunningTimeAgain)
{
    ASSERT_TRUE(countContinuations());
    const Clock::time_point before = Clock::now();
    EXPECT_EQ(runningSince(before), before);
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    // As the kernel sends it on a continuation: to the process.
    ASSERT_EQ(::kill(::getpid(), SIGCONT), 0);
    ASSERT_TRUE(continuationSeenAfter(before));
    const Clock::time_point seen = lastContinuationSeen();
    EXPECT_LE(seen, Clock::now());
    EXPECT_EQ(runningSince(before), seen);
    // Seen once: a later look finds the same continuation, and a later start stays.
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    EXPECT_EQ(lastContinuationSeen(), seen);
    const Clock::time_point later = Clock::now();
    EXPECT_EQ(runningSince(later), later);
}

struct Wait
{
    const char* name;
    // Waits on the pipe's read end; the result the wait gives, errno kept.
    std::function<int(int readEnd)> wait;
    int expected;
};

TEST(ProcessContinuations, AStopAndContinuationEndNoWaitEarly)
{
    ASSERT_TRUE(countContinuations());
    const Wait waits[] = {
        {"poll",
            [](int readEnd) {
                pollfd one = {readEnd, POLLIN, 0};
                return ::poll(&one, 1, int(std::chrono::milliseconds(kBound).count()));
            },
            1},
        {"nanosleep",
            [](int) {
                // Long enough to be asleep when the process is stopped and continued.
                timespec wait = {2, 0};
                return ::nanosleep(&wait, nullptr);
            },
            0},
        {"read",
            [](int readEnd) {
                char byte = 0;
                return int(::read(readEnd, &byte, 1));
            },
            1},
    };
    for (const Wait& w : waits) {
        SCOPED_TRACE(w.name);
        int ends[2];
        ASSERT_EQ(::pipe2(ends, O_CLOEXEC), 0);
        const Clock::time_point before = Clock::now();
        const pid_t child = stopAndContinueWhileAsleep(ends[1]);
        ASSERT_GT(child, 0);
        errno = 0;
        const int result = w.wait(ends[0]);
        const int error = errno;
        int status = -1;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
        EXPECT_EQ(result, w.expected) << std::strerror(error);
        EXPECT_TRUE(continuationSeenAfter(before));
        ::close(ends[0]);
        ::close(ends[1]);
    }
}

TEST(ProcessContinuations, ThreadsStartedLaterLeaveItToTheCount)
{
    ASSERT_TRUE(countContinuations());
    bool blocked = false;
    std::thread([&blocked] {
        sigset_t mask;
        ::pthread_sigmask(SIG_BLOCK, nullptr, &mask);
        blocked = sigismember(&mask, SIGCONT) == 1;
    }).join();
    EXPECT_TRUE(blocked);
    struct sigaction now = {};
    ASSERT_EQ(::sigaction(SIGCONT, nullptr, &now), 0);
    EXPECT_EQ(now.sa_handler, SIG_DFL);
}

TEST(ProcessContinuations, AHandlerSetLaterStaysAndContinuationsAreStillCounted)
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
    const Clock::time_point before = Clock::now();
    ASSERT_EQ(::kill(::getpid(), SIGCONT), 0);
    EXPECT_TRUE(continuationSeenAfter(before));
    ::sigaction(SIGCONT, &previous, nullptr);
}

} // namespace
