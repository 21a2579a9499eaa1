#include "platform/ChildProcess.h"
#include "platform/PageMemory.h"
#include "platform/ProcessTable.h"
#include "platform/ThreadId.h"
#include "support/PidNamespace.h"
#include "support/RefusedCalls.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <pthread.h>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

using namespace Vemar::Platform;

namespace {

TEST(ProcessTableTest, OnlyRunningProcessesCount)
{
    EXPECT_EQ(processState(currentProcessId()), ProcessWatch::State::Running);
    for (const int64_t id :
        {int64_t(0), int64_t(-1), int64_t(INT_MIN), int64_t(INT_MAX) + 1, (int64_t(1) << 32) + currentProcessId()})
        EXPECT_EQ(processState(id), ProcessWatch::State::Gone) << id;
}

TEST(ProcessTableTest, TheFileCreationMaskIsReadAsSet)
{
    const mode_t original = ::umask(022);
    for (const mode_t mask : {mode_t(0), mode_t(022), mode_t(027), mode_t(077), mode_t(0777)}) {
        ::umask(mask);
        EXPECT_EQ(fileCreationMask(), mask) << std::oct << mask;
    }
    ::umask(original);
}

// A look at a watched process needs no descriptor: with the table full, a running child is still
// running; once it ended it is gone, a zombie as after it is reaped, and so is a watch of an id
// that names nothing.
TEST(ProcessTableTest, AWatchedProcessIsSeenWithTheDescriptorTableFull)
{
    const int64_t child = spawnProcess("/bin/sleep", {"30"});
    ASSERT_GT(child, 0);
    const pid_t looker = ::fork();
    if (looker == 0) {
        ProcessWatch watch;
        watch.watch(child);
        const rlimit few{64, 64};
        ::setrlimit(RLIMIT_NOFILE, &few);
        while (::open("/dev/null", O_RDONLY | O_CLOEXEC) >= 0) { }
        const bool full = errno == EMFILE;
        // Asked by the id alone, without a place held, nothing can be known.
        ::_exit(full && watch.look() == ProcessWatch::State::Running
                    && processState(child) == ProcessWatch::State::Unwatched
                ? 0
                : 1);
    }
    ASSERT_GT(looker, 0);
    int status = 0;
    ASSERT_EQ(::waitpid(looker, &status, 0), looker);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the look failed with the table full";

    ProcessWatch watch;
    watch.watch(child);
    EXPECT_EQ(watch.look(), ProcessWatch::State::Running);
    ::kill(pid_t(child), SIGKILL);
    for (int i = 0; i < 20000 && watch.look() != ProcessWatch::State::Gone; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_EQ(watch.look(), ProcessWatch::State::Gone) << "a zombie";
    ASSERT_TRUE(waitForExit(child, 20000).has_value());
    EXPECT_EQ(watch.look(), ProcessWatch::State::Gone) << "reaped";

    for (const int64_t id : {int64_t(0), int64_t(-1), int64_t(INT_MAX) + 1}) {
        ProcessWatch nothing;
        nothing.watch(id);
        EXPECT_EQ(nothing.look(), ProcessWatch::State::Gone) << id;
    }
}

// Where the system gives no process handles (a kernel before 5.3 answers ENOSYS, a sandbox whose
// list of calls predates them EPERM), another process is watched by its id: a running one runs,
// through the watch and the question alike, with its figures there; once it ended it is gone, a
// zombie as after it is reaped; an id that names no process is none; the watch says why it holds
// no handle.
TEST(ProcessTableTest, WithoutProcessHandlesAProcessIsWatchedByItsId)
{
    constexpr int kNoFilter = 2;
    // A kernel before 5.3 answers ENOSYS; a sandbox's list of calls answers what it chooses.
    for (const int refusal : {EPERM, ENOSYS, EACCES, EINVAL}) {
        SCOPED_TRACE(std::strerror(refusal));
        const pid_t looker = ::fork();
        if (looker == 0) {
            const pid_t watched = ::fork();
            if (watched == 0) {
                for (;;)
                    ::pause();
            }
            if (!Vemar::Testing::RefuseCalls({{Vemar::Testing::Refused::ProcessHandles, refusal}}))
                ::_exit(kNoFilter);
            ProcessWatch watch;
            const bool byId = watch.watch(watched) == ProcessWatch::State::Running && watch.handleRefusal() == refusal
                && watch.failure() == 0;
            const bool asked
                = processState(watched) == ProcessWatch::State::Running && processPageFaults(watched).has_value();
            ::kill(watched, SIGKILL);
            siginfo_t info = {};
            ::waitid(P_PID, id_t(watched), &info, WEXITED | WNOWAIT);
            const bool zombie
                = watch.look() == ProcessWatch::State::Gone && processState(watched) == ProcessWatch::State::Gone;
            ::waitpid(watched, nullptr, 0);
            const bool reaped = watch.look() == ProcessWatch::State::Gone
                && processState(watched) == ProcessWatch::State::Gone && !processPageFaults(watched).has_value();
            const bool none = processState(0) == ProcessWatch::State::Gone;
            const bool own = processPageFaults(currentProcessId()).has_value();
            ::_exit((byId ? 0 : 1 << 2) | (asked ? 0 : 1 << 3) | (zombie ? 0 : 1 << 4) | (reaped ? 0 : 1 << 5)
                | (none ? 0 : 1 << 6) | (own ? 0 : 1 << 7));
        }
        ASSERT_GT(looker, 0);
        int status = 0;
        ASSERT_EQ(::waitpid(looker, &status, 0), looker);
        ASSERT_TRUE(WIFEXITED(status));
        if (WEXITSTATUS(status) == kNoFilter)
            GTEST_SKIP() << "the system refuses a filter of system calls here";
        EXPECT_EQ(WEXITSTATUS(status) & (1 << 2), 0) << "the running process is not watched by its id, or why not said";
        EXPECT_EQ(WEXITSTATUS(status) & (1 << 3), 0) << "the question by id does not see it run";
        EXPECT_EQ(WEXITSTATUS(status) & (1 << 4), 0) << "a zombie is not gone";
        EXPECT_EQ(WEXITSTATUS(status) & (1 << 5), 0) << "the reaped process is not gone";
        EXPECT_EQ(WEXITSTATUS(status) & (1 << 6), 0) << "an id that names no process is not gone";
        EXPECT_EQ(WEXITSTATUS(status) & (1 << 7), 0) << "the process's own figures are missing";
    }
}

// A process is known for good by its id and start time: while it runs it has not ended since that
// start; once it has ended (a zombie, then reaped) it has, and another start time never names it.
TEST(ProcessTableTest, AProcessHasEndedSinceItsStartOnceItEnds)
{
    const std::optional<unsigned long long> own = processStartTime(currentProcessId());
    ASSERT_TRUE(own.has_value());
    EXPECT_FALSE(processEndedSince(currentProcessId(), *own));
    EXPECT_TRUE(processEndedSince(currentProcessId(), *own + 1)) << "another start time named this process";
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        for (;;)
            ::pause();
    }
    const std::optional<unsigned long long> start = processStartTime(child);
    ASSERT_TRUE(start.has_value());
    EXPECT_FALSE(processEndedSince(child, *start));
    ::kill(child, SIGKILL);
    siginfo_t info = {};
    ASSERT_EQ(::waitid(P_PID, id_t(child), &info, WEXITED | WNOWAIT), 0);
    EXPECT_TRUE(processEndedSince(child, *start)) << "a zombie";
    ASSERT_EQ(::waitpid(child, nullptr, 0), child);
    EXPECT_TRUE(processEndedSince(child, *start)) << "a reaped process";
    EXPECT_FALSE(processStartTime(child).has_value());
}

// A process that waits for its end, forked from this one (it runs nothing of the test's).
pid_t forkWaiting()
{
    const pid_t child = ::fork();
    if (child == 0) {
        for (;;)
            ::pause();
    }
    return child;
}

// In a process-id namespace of the test's own, whose next id its superuser may set: a watched
// process ends, is reaped, and its id is given to a new process. The watch, begun with room in the
// descriptor table or with the table full (its place held from before), says the process runs
// until it ended and that it is gone from then on, though its id names a running process again.
// What went wrong, empty when nothing did; "skip: " and why where the id cannot be given again.
std::string watchOfAnIdGivenAgain(bool tableFull, int handleRefusal)
{
    if (handleRefusal != 0 && !Vemar::Testing::RefuseCalls({{Vemar::Testing::Refused::ProcessHandles, handleRefusal}}))
        return std::string("skip: the system refuses a filter of system calls here: ") + std::strerror(errno);
    const int nextId = ::open("/proc/sys/kernel/ns_last_pid", O_WRONLY | O_CLOEXEC);
    if (nextId < 0)
        return std::string("skip: the namespace's next id cannot be set: ") + std::strerror(errno);
    ProcessWatch watch;
    const pid_t watched = forkWaiting();
    if (watched <= 0)
        return "no process to watch";
    if (tableFull) {
        const rlimit few{64, 64};
        ::setrlimit(RLIMIT_NOFILE, &few);
        while (::open("/dev/null", O_RDONLY | O_CLOEXEC) >= 0) { }
        if (errno != EMFILE)
            return "the table was not filled";
    }
    watch.watch(watched);
    std::string wrong;
    if (watch.handleRefusal() != handleRefusal)
        wrong += "the watch is not by the id where the system gives no process handles, or is where it gives them\n";
    if (watch.look() != ProcessWatch::State::Running)
        wrong += "the running process is not seen running\n";
    ::kill(watched, SIGKILL);
    siginfo_t info = {};
    ::waitid(P_PID, id_t(watched), &info, WEXITED | WNOWAIT);
    if (watch.look() != ProcessWatch::State::Gone)
        wrong += "the process that ended, not yet reaped, is not seen gone\n";
    ::waitpid(watched, nullptr, 0);
    const std::string before = std::to_string(watched - 1);
    if (::pwrite(nextId, before.data(), before.size(), 0) != ssize_t(before.size()))
        return std::string("skip: the namespace's next id cannot be set: ") + std::strerror(errno);
    const pid_t other = forkWaiting();
    if (other != watched) {
        ::kill(other, SIGKILL);
        ::waitpid(other, nullptr, 0);
        return "skip: the id was not given again (" + std::to_string(other) + " came)";
    }
    if (::kill(watched, 0) != 0)
        wrong += "no process has the id again\n";
    if (watch.look() != ProcessWatch::State::Gone)
        wrong += "another process with the id is taken for the watched one\n";
    ::kill(other, SIGKILL);
    ::waitpid(other, nullptr, 0);
    return wrong;
}

// The watch as process 1 and 2 of a namespace whose /proc is this one's, where /proc numbers
// processes otherwise; and, where the system gives no process handles, by the id as process 1 of a
// namespace whose /proc is its own; each with room in the descriptor table and with the table full
// when it begins.
TEST(ProcessTableTest, AnIdGivenToAnotherProcessNeverReadsAsTheWatchedOne)
{
    const struct
    {
        const char* name;
        int place;
        bool ownProc;
        int handleRefusal;
    } cases[] = {
        {"process 1, by a handle", 1, false, 0},
        {"process 2, by a handle", 2, false, 0},
        {"no handles (EPERM), by the id", 1, true, EPERM},
        {"no handles (ENOSYS), by the id", 1, true, ENOSYS},
    };
    for (const auto& c : cases) {
        for (const bool tableFull : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (tableFull ? ", the table full" : ", room in the table"));
            const int refusal = c.handleRefusal;
            const Vemar::Testing::PidNamespaceRun run = Vemar::Testing::RunInPidNamespace(
                c.place, [tableFull, refusal] { return watchOfAnIdGivenAgain(tableFull, refusal); }, 120000, c.ownProc);
            if (!run.made)
                GTEST_SKIP() << "no process-id namespace here: " << run.why;
            if (run.why.rfind("skip: ", 0) == 0)
                GTEST_SKIP() << run.why.substr(6);
            EXPECT_TRUE(run.succeeded) << run.why;
        }
    }
}

// The range of process ids is named by 16 hexadecimal digits, the same at every ask.
TEST(ProcessTableTest, TheProcessIdScopeIsNamedOnce)
{
    const std::string scope = processIdScope();
    ASSERT_EQ(scope.size(), 16u) << scope;
    EXPECT_EQ(scope.find_first_not_of("0123456789abcdef"), std::string::npos) << scope;
    EXPECT_EQ(processIdScope(), scope);
}

TEST(ProcessTableTest, AnEndedChildIsGoneBeforeAndAfterItIsReaped)
{
    const int64_t child = spawnProcess("/bin/sleep", {"0"});
    ASSERT_GT(child, 0);
    // Ended but not reaped: a zombie still stands in the table and counts as gone.
    for (int i = 0; i < 20000 && processState(child) != ProcessWatch::State::Gone; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_EQ(processState(child), ProcessWatch::State::Gone);
    EXPECT_FALSE(isChildRunning(child));
    EXPECT_EQ(waitForExit(child, 20000), 0);
    EXPECT_EQ(processState(child), ProcessWatch::State::Gone);
    EXPECT_FALSE(isChildRunning(child));
}

// A thread counts as running until its end is over, joined or not, and only threads of this
// process count; what went wrong, empty when nothing did. Runs in a process of a namespace too, so
// it says rather than expects.
std::string ownThreadsUntilTheirEndIsOver()
{
    std::string wrong;
    const auto check = [&wrong](bool holds, const std::string& what) {
        if (!holds)
            wrong += what + "\n";
    };
    std::atomic<int64_t> id{0};
    std::atomic<bool> leave{false};
    std::thread worker([&] {
        id = currentKernelThreadId();
        while (!leave)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    });
    while (id == 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    check(isOwnThreadRunning(id), "a running thread is not seen");
    check(isOwnThreadRunning(currentKernelThreadId()), "the asking thread is not seen");
    leave = true;
    worker.join();
    // The join returns when the thread's memory is released; the kernel lets go of the thread
    // a moment later.
    for (int i = 0; i < 20000 && isOwnThreadRunning(id); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    check(!isOwnThreadRunning(id), "an ended thread is seen");
    for (const int64_t other : {int64_t(0), int64_t(-1), int64_t(INT_MAX) + 1})
        check(!isOwnThreadRunning(other), "id " + std::to_string(other) + " is seen");
    // The child's main thread is a thread of another process.
    const int64_t child = spawnProcess("/bin/sleep", {"30"});
    check(child > 0, "no child");
    check(!isOwnThreadRunning(child), "another process's thread is seen");
    killProcess(child);
    waitForExit(child, 20000);
    return wrong;
}

TEST(ProcessTableTest, OwnThreadsUntilTheirEndIsOver)
{
    EXPECT_EQ(ownThreadsUntilTheirEndIsOver(), "");
}

// The same as process 1 and 2 of a process-id namespace whose /proc is this one's: there /proc
// numbers the threads otherwise.
TEST(ProcessTableTest, OwnThreadsInANamespaceWhoseProcIsAnothers)
{
    for (const int place : {1, 2}) {
        SCOPED_TRACE("process " + std::to_string(place));
        const Vemar::Testing::PidNamespaceRun run
            = Vemar::Testing::RunInPidNamespace(place, ownThreadsUntilTheirEndIsOver);
        if (!run.made)
            GTEST_SKIP() << "no process-id namespace here: " << run.why;
        EXPECT_TRUE(run.succeeded) << run.why;
    }
}

// The counts cover the whole process and only grow; a process that is gone has none.
TEST(ProcessTableTest, PageFaultsOfRunningProcessesOnly)
{
    const auto before = processPageFaults(currentProcessId());
    ASSERT_TRUE(before.has_value());
    EXPECT_GT(before->minor, 0);
    EXPECT_GE(before->major, 0);
    // Fresh pages touched on another thread count for the process as well.
    std::thread([] {
        const std::size_t bytes = std::size_t(4) << 20;
        void* region = mapPages(bytes);
        ASSERT_NE(region, nullptr);
        std::memset(region, 1, bytes);
        unmapPages(region, bytes);
    }).join();
    const auto after = processPageFaults(currentProcessId());
    ASSERT_TRUE(after.has_value());
    EXPECT_GT(after->minor, before->minor);
    EXPECT_GE(after->major, before->major);

    const int64_t child = spawnProcess("/bin/sleep", {"30"});
    ASSERT_GT(child, 0);
    const auto started = processPageFaults(child);
    killProcess(child);
    waitForExit(child, 20000);
    ASSERT_TRUE(started.has_value());
    EXPECT_GE(started->minor, 0);
    EXPECT_FALSE(processPageFaults(child).has_value()) << "a reaped child";
    for (const int64_t id : {int64_t(0), int64_t(-1), int64_t(INT_MAX) + 1})
        EXPECT_FALSE(processPageFaults(id).has_value()) << id;
}

// The times cover every thread and only grow; new pages count as the system's time.
TEST(ProcessTableTest, ProcessorTimesOfRunningProcessesOnly)
{
    const auto before = processProcessorTimes(currentProcessId());
    ASSERT_TRUE(before.has_value());
    std::thread([] {
        // Enough new pages, each cleared by the system, to outlast a few of its clock ticks.
        const std::size_t bytes = std::size_t(256) << 20;
        for (int round = 0; round < 4; ++round) {
            void* region = mapPages(bytes);
            ASSERT_NE(region, nullptr);
            std::memset(region, 1, bytes);
            unmapPages(region, bytes);
        }
    }).join();
    const auto after = processProcessorTimes(currentProcessId());
    ASSERT_TRUE(after.has_value());
    EXPECT_GE(after->userMs, before->userMs);
    EXPECT_GT(after->systemMs + after->userMs, before->systemMs + before->userMs);

    const int64_t child = spawnProcess("/bin/sleep", {"30"});
    ASSERT_GT(child, 0);
    EXPECT_TRUE(processProcessorTimes(child).has_value());
    killProcess(child);
    waitForExit(child, 20000);
    EXPECT_FALSE(processProcessorTimes(child).has_value()) << "a reaped child";
    for (const int64_t id : {int64_t(0), int64_t(-1), int64_t(INT_MAX) + 1})
        EXPECT_FALSE(processProcessorTimes(id).has_value()) << id;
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

// An exit code of 137 is not a SIGKILL: the two are kept apart.
TEST(ChildProcessTest, ExitStatusKeepsCodeAndSignalApart)
{
    const int64_t exiting = spawnProcess("/bin/sh", {"-c", "exit 137"});
    const auto exited = waitForExitStatus(exiting, 20000);
    ASSERT_TRUE(exited.has_value());
    EXPECT_EQ(exited->code, 137);
    EXPECT_EQ(exited->signal, 0);
    const int64_t sleeper = spawnProcess("/bin/sleep", {"30"});
    killProcess(sleeper);
    const auto killed = waitForExitStatus(sleeper, 20000);
    ASSERT_TRUE(killed.has_value());
    EXPECT_EQ(killed->signal, SIGKILL);
    EXPECT_EQ(killed->shellCode(), 137);
}

// A child is asked first (it may clean up on SIGTERM), killed only when it does not end in time,
// and an id that names no child of this process gets no signal at all.
TEST(ChildProcessTest, StopChildAsksBeforeItKills)
{
    // A shell that says "ready" once its answer to SIGTERM is set.
    auto started = [](const char* onTerm) {
        char pattern[] = "/tmp/vemar-stopchild-XXXXXX";
        ::close(::mkstemp(pattern));
        ChildOptions options;
        options.stdoutPath = pattern;
        const int64_t child = spawnProcess("/bin/sh",
            {"-c", std::string("trap '") + onTerm + "' TERM; echo ready; while :; do sleep 0.01; done"}, options);
        for (int i = 0; i < 4000; ++i) {
            std::ifstream file(pattern);
            std::string word;
            if (file >> word && word == "ready")
                break;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        std::remove(pattern);
        return child;
    };
    const auto asked = stopChild(started("exit 7"), 20000);
    ASSERT_TRUE(asked.has_value());
    EXPECT_EQ(asked->code, 7);

    const int64_t deaf = started("");
    const auto killed = stopChild(deaf, 100);
    ASSERT_TRUE(killed.has_value());
    EXPECT_EQ(killed->signal, SIGKILL);

    EXPECT_FALSE(stopChild(deaf, 100).has_value()) << "reaped already";
    EXPECT_FALSE(stopChild(1, 100).has_value()) << "not a child";
    EXPECT_EQ(processState(1), ProcessWatch::State::Running);
}

// A status line of the child's own ("SigBlk:", "SigIgn:"), a mask of signals.
uint64_t childSignalMask(const char* line, const ChildOptions& options)
{
    char pattern[] = "/tmp/vemar-sigmask-XXXXXX";
    ::close(::mkstemp(pattern));
    ChildOptions withOutput = options;
    withOutput.stdoutPath = pattern;
    const int64_t child = spawnProcess("/bin/grep", {std::string("^") + line, "/proc/self/status"}, withOutput);
    waitForExit(child, 20000);
    std::ifstream file(pattern);
    std::string label, mask;
    file >> label >> mask;
    std::remove(pattern);
    return std::stoull(mask, nullptr, 16);
}

// The signals this thread blocks reach the child blocked, but for those it is to receive.
TEST(ChildProcessTest, ChosenSignalsAreUnblockedInTheChild)
{
    sigset_t blocked, before;
    sigemptyset(&blocked);
    sigaddset(&blocked, SIGTERM);
    sigaddset(&blocked, SIGUSR1);
    ASSERT_EQ(::pthread_sigmask(SIG_BLOCK, &blocked, &before), 0);
    const uint64_t inherited = childSignalMask("SigBlk:", {});
    ChildOptions options;
    options.unblockedSignals = {SIGTERM};
    const uint64_t chosen = childSignalMask("SigBlk:", options);
    ::pthread_sigmask(SIG_SETMASK, &before, nullptr);
    const uint64_t term = uint64_t(1) << (SIGTERM - 1);
    const uint64_t usr1 = uint64_t(1) << (SIGUSR1 - 1);
    EXPECT_EQ(inherited & (term | usr1), term | usr1);
    EXPECT_EQ(chosen & (term | usr1), usr1);
}

// A signal this process ignores stays ignored in the child, but for those it is to start with at
// their default action.
TEST(ChildProcessTest, ChosenSignalsStartAtTheirDefaultInTheChild)
{
    struct sigaction ignore = {}, before = {};
    ignore.sa_handler = SIG_IGN;
    ASSERT_EQ(::sigaction(SIGUSR2, &ignore, &before), 0);
    const uint64_t inherited = childSignalMask("SigIgn:", {});
    ChildOptions options;
    options.defaultSignals = {SIGUSR2};
    const uint64_t chosen = childSignalMask("SigIgn:", options);
    ::sigaction(SIGUSR2, &before, nullptr);
    const uint64_t usr2 = uint64_t(1) << (SIGUSR2 - 1);
    EXPECT_EQ(inherited & usr2, usr2);
    EXPECT_EQ(chosen & usr2, 0u);
}

// The high-water mark stays when the memory goes (the kernel's counts are a little behind, so it is
// not compared byte for byte); a child started from a large process counts only its own memory; a
// process that is gone has none.
TEST(ProcessTableTest, PeakResidentSizeOfRunningProcessesOnly)
{
    constexpr int64_t MiB = int64_t(1) << 20;
    const std::size_t bytes = std::size_t(64) << 20;
    void* region = mapPages(bytes);
    ASSERT_NE(region, nullptr);
    std::memset(region, 1, bytes);
    const auto held = processPeakResidentBytes(currentProcessId());
    const int64_t child = spawnProcess("/bin/sleep", {"30"});
    ASSERT_GT(child, 0);
    // The child runs its own program once it is started: it was this process until then.
    const auto childPeak = processPeakResidentBytes(child);
    unmapPages(region, bytes);
    const auto after = processPeakResidentBytes(currentProcessId());
    killProcess(child);
    waitForExit(child, 20000);
    ASSERT_TRUE(held.has_value());
    EXPECT_GE(*held, 64 * MiB);
    ASSERT_TRUE(after.has_value());
    EXPECT_GE(*after, 64 * MiB) << "the mark stays when the memory goes";
    ASSERT_TRUE(childPeak.has_value());
    EXPECT_GT(*childPeak, 0);
    EXPECT_LT(*childPeak, 16 * MiB);
    EXPECT_FALSE(processPeakResidentBytes(child).has_value()) << "a reaped child";
    for (const int64_t id : {int64_t(0), int64_t(-1), int64_t(INT_MAX) + 1})
        EXPECT_FALSE(processPeakResidentBytes(id).has_value()) << id;
}

} // namespace
