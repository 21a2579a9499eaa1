// The clock of the time the process could run: it counts while the process runs, never faster than
// the steady clock and never backwards, and a stop of the process adds one look's cap at most,
// whatever tells of it or not. It changes nothing of the process's signals: no thread blocks
// SIGCONT and none has a handler for it, so a stop and a continuation end no sleep or poll early
// (with a handler the kernel ends them with EINTR, which code that never expects a stop takes for
// a failure), and a handler other code sets runs.

#include "platform/RunningClock.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <ctime>
#include <fstream>
#include <functional>
#include <string>
#include <thread>

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace Vemar::Platform;
using Steady = std::chrono::steady_clock;

namespace {

constexpr auto kBound = std::chrono::seconds(60); // guard against a hang, not a measurement
// How long the process is stopped.
constexpr std::chrono::milliseconds kStop{1000};

// Whether the process `pid` (its first thread) is in `state` ('S' asleep, 'T' stopped), from its
// stat file; async-signal-safe.
bool inState(pid_t pid, char state)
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
    return close != nullptr && close[1] == ' ' && close[2] == state;
}

void sleepMs(long ms)
{
    timespec wait = {ms / 1000, (ms % 1000) * 1000000};
    while (::nanosleep(&wait, &wait) != 0 && errno == EINTR) { }
}

// A child that waits until this process sleeps, stops it for kStop, continues it, and then writes a
// byte to `wake`. Only async-signal-safe calls in the child of a threaded process. The stop is
// counted from the moment the first thread shows it: SIGSTOP wakes one thread, which stops the
// others only once it runs, and on a busy machine the others may run meanwhile.
pid_t stopAndContinueWhileAsleep(int wake)
{
    const pid_t parent = ::getpid();
    const pid_t child = ::fork();
    if (child == 0) {
        for (int look = 0; look < 60000 && !inState(parent, 'S'); ++look)
            sleepMs(1);
        sleepMs(20);
        ::kill(parent, SIGSTOP);
        for (int look = 0; look < 60000 && !inState(parent, 'T'); ++look)
            sleepMs(1);
        sleepMs(long(kStop.count()));
        ::kill(parent, SIGCONT);
        sleepMs(100);
        const char byte = 1;
        ::_exit(::write(wake, &byte, 1) == 1 ? 0 : 1);
    }
    return child;
}

template <typename Duration> long long ms(Duration d)
{
    return static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(d).count());
}

TEST(RunningClock, CountsWhileTheProcessRunsNeverFasterThanTheSteadyClockNorBackwards)
{
    ASSERT_EQ(startRunningClock(), 0);
    const Steady::time_point steadyBefore = Steady::now();
    const RunningClock::time_point before = RunningClock::now();
    RunningClock::time_point last = before;
    const auto bound = Steady::now() + kBound;
    while (last - before < std::chrono::milliseconds(300) && Steady::now() < bound) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        const RunningClock::time_point now = RunningClock::now();
        ASSERT_GE(now, last);
        last = now;
    }
    const Steady::time_point steadyAfter = Steady::now();
    EXPECT_GE(last - before, std::chrono::milliseconds(300));
    EXPECT_LE(last - before, steadyAfter - steadyBefore);
}

struct Wait
{
    const char* name;
    // Waits on the pipe's read end; the result the wait gives, errno kept.
    std::function<int(int readEnd)> wait;
    int expected;
};

TEST(RunningClock, AStopAddsOneLooksCapAtMostAndEndsNoWaitEarly)
{
    ASSERT_EQ(startRunningClock(), 0);
    const Wait waits[] = {
        {"poll",
            [](int readEnd) {
                pollfd one = {readEnd, POLLIN, 0};
                return ::poll(&one, 1, int(std::chrono::milliseconds(kBound).count()));
            },
            1},
        {"nanosleep",
            [](int) {
                // Long enough to be asleep when the process is stopped.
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
        const Steady::time_point steadyBefore = Steady::now();
        const RunningClock::time_point before = RunningClock::now();
        const pid_t child = stopAndContinueWhileAsleep(ends[1]);
        ASSERT_GT(child, 0);
        errno = 0;
        const int result = w.wait(ends[0]);
        const int error = errno;
        int status = -1;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        const RunningClock::time_point after = RunningClock::now();
        const Steady::time_point steadyAfter = Steady::now();
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
        EXPECT_EQ(result, w.expected) << std::strerror(error);
        // The stop lies within the steady clock's span and lasted kStop at least; of it one look's
        // cap at most was counted (and a millisecond for the steady readings around the others).
        EXPECT_LE(after - before, (steadyAfter - steadyBefore) - kStop + kRunningLookCap + std::chrono::milliseconds(1))
            << "counted " << ms(after - before) << " ms of " << ms(steadyAfter - steadyBefore) << " ms";
        ::close(ends[0]);
        ::close(ends[1]);
    }
}

// Whether SIGCONT's bit is set in a field of a status file ("SigBlk:", "SigCgt:").
bool continuationBit(const std::string& statusPath, const std::string& field)
{
    std::ifstream status(statusPath);
    std::string line;
    while (std::getline(status, line))
        if (line.rfind(field, 0) == 0)
            return (std::stoull(line.substr(field.size()), nullptr, 16) >> (SIGCONT - 1) & 1) != 0;
    return false;
}

TEST(RunningClock, NoThreadBlocksOrHandlesContinuations)
{
    ASSERT_EQ(startRunningClock(), 0);
    RunningClock::now();
    bool blocked = true;
    std::thread([&blocked] {
        sigset_t mask;
        ::pthread_sigmask(SIG_BLOCK, nullptr, &mask);
        blocked = sigismember(&mask, SIGCONT) == 1;
    }).join();
    EXPECT_FALSE(blocked);
    // The counting thread among every thread of the process.
    int threads = 0;
    if (DIR* tasks = ::opendir("/proc/self/task")) {
        while (const dirent* task = ::readdir(tasks)) {
            if (task->d_name[0] == '.')
                continue;
            ++threads;
            const std::string status = std::string("/proc/self/task/") + task->d_name + "/status";
            EXPECT_FALSE(continuationBit(status, "SigBlk:")) << "thread " << task->d_name;
            EXPECT_FALSE(continuationBit(status, "SigCgt:")) << "thread " << task->d_name;
        }
        ::closedir(tasks);
    }
    EXPECT_GE(threads, 2);
    struct sigaction now = {};
    ASSERT_EQ(::sigaction(SIGCONT, nullptr, &now), 0);
    EXPECT_EQ(now.sa_handler, SIG_DFL);
}

std::atomic<bool> g_otherHandlerRan{false};

void otherHandler(int)
{
    g_otherHandlerRan.store(true);
}

TEST(RunningClock, AHandlerOtherCodeSetsRuns)
{
    ASSERT_EQ(startRunningClock(), 0);
    struct sigaction other = {};
    other.sa_handler = otherHandler;
    sigemptyset(&other.sa_mask);
    other.sa_flags = SA_RESTART;
    struct sigaction previous = {};
    ASSERT_EQ(::sigaction(SIGCONT, &other, &previous), 0);
    ASSERT_EQ(::kill(::getpid(), SIGCONT), 0);
    const auto bound = Steady::now() + kBound;
    while (!g_otherHandlerRan.load() && Steady::now() < bound)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_TRUE(g_otherHandlerRan.load());
    ::sigaction(SIGCONT, &previous, nullptr);
}

} // namespace
