#include "platform/ProcessEnd.h"

#include "platform/CrashReport.h"
#include "platform/CriticalLine.h"
#include "platform/EndRemovals.h"
#include "platform/OwningProcess.h"
#include "platform/SignalSafeLine.h"
#include "platform/StandardError.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <pthread.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace Vemar::Platform {
namespace {

// Who ends the process, taken once and in one step, so that no moment lies between two flags:
// 0 while nobody does, else the kernel id of the thread that does, times four, plus what it does.
// A crash on another thread then waits for that end: its report would be cut short, or cut the
// report under way short.
enum EndKind : uint64_t
{
    kReportingCrash = 1,
    kEndingProcess = 2,
};
std::atomic<uint64_t> g_end{0};

// The signal of the crash being reported, for an end that cannot wait for the report any longer.
std::atomic<int> g_crashSignal{0};

// The reporting thread's processor clock, and the processor time it had spent when it took the
// crash: what the threads that wait for the report watch. Set once the crash is taken (known then).
std::atomic<clockid_t> g_crashClock{0};
std::atomic<int64_t> g_crashClockStartNs{0};
std::atomic<bool> g_crashClockKnown{false};

// How an end waits for a crash report under way: for as long as the report goes on, however slow a
// busy machine makes it. What shows that it goes on is the reporting thread running at all (its
// processor time moves): its own report, the backtrace, and what it hands the crash to afterwards
// (a sanitizer's report, which reads its frames' names from the program's debugging data); each of
// its writes and reads runs it too as it returns. A report that has not run for kStallLimitMs
// waits for what will not come (a lock nobody lets go, a write that never returns) and is ended
// by the crash's signal. A report runs a fraction of a second of processor time; one that has run
// kSpinLimitMs of it without ending spins (a loop, a lock it spins on) and is ended as well.
constexpr int64_t kStallLimitMs = 5000;
constexpr int64_t kSpinLimitMs = 60000;
// The most one look adds to the time without progress: a stop of the whole process (SIGSTOP, a
// debugger) stops the report and its waiters alike, and is no time the report stood still.
constexpr int64_t kLookLimitMs = 100;

uint64_t thisThread()
{
    return static_cast<uint64_t>(::syscall(SYS_gettid));
}

// Takes the process's end for this thread: 0 when it did, else what it found.
uint64_t takeEnd(EndKind kind)
{
    uint64_t found = 0;
    if (g_end.compare_exchange_strong(found, thisThread() * 4 + kind))
        return 0;
    return found;
}

bool takenByThisThread(uint64_t end)
{
    return end != 0 && end / 4 == thisThread();
}

void sleepSlice()
{
    struct timespec slice = {0, 10 * 1000 * 1000};
    while (::nanosleep(&slice, &slice) != 0 && errno == EINTR) { }
}

// A clock's time in nanoseconds (milliseconds for monotonicMs); -1 when it cannot be read (the
// thread whose clock it is has ended).
int64_t clockNs(clockid_t clock)
{
    struct timespec now;
    if (::clock_gettime(clock, &now) != 0)
        return -1;
    return int64_t(now.tv_sec) * 1000000000 + now.tv_nsec;
}

int64_t monotonicMs()
{
    return clockNs(CLOCK_MONOTONIC) / 1000000;
}

// Notes, for the threads that wait for the report, the clock of this thread, which now reports.
void noteReportingThread()
{
    clockid_t clock;
    if (::pthread_getcpuclockid(::pthread_self(), &clock) != 0)
        return;
    g_crashClock.store(clock);
    g_crashClockStartNs.store(clockNs(clock));
    g_crashClockKnown.store(true);
}

enum class ReportCut
{
    Stalled,
    Spinning,
};

// The lines of the end that cuts a report short, kept off the stack: the thread that cuts it may be
// one that crashed meanwhile, on a small alternate signal stack (a plug-in thread's runtime may
// give it 8 KiB). Only the one thread that cuts uses them.
struct CutLines
{
    SignalSafeLine message;
    SignalSafeLine scratch;
};
CutLines g_cutLines;

// The report stopped, or spins: the process ends by the crash's signal, as the report would have
// ended it, with the report as far as it got. The line waits for standard error its bound at most,
// as the report's own does; nothing after it writes there. One waiting thread says it; another
// that finds the same meanwhile waits for that end.
[[noreturn]] void endByCrashSignal(ReportCut cut)
{
    static std::atomic<bool> cutting{false};
    if (cutting.exchange(true)) {
        for (;;)
            sleepSlice();
    }
    const int signal = g_crashSignal.load() != 0 ? g_crashSignal.load() : SIGABRT;
    removeRegisteredFileAndFolder();
    SignalSafeLine& message = g_cutLines.message;
    message.clear();
    if (cut == ReportCut::Stalled) {
        message.text("The crash report made no progress for ");
        message.dec(kStallLimitMs / 1000);
        message.text(" s");
    } else {
        message.text("The crash report ran ");
        message.dec(kSpinLimitMs / 1000);
        message.text(" s of processor time without ending");
    }
    message.text("; the process ends by ");
    message.text(crashSignalName(signal));
    announceCritical(message, g_cutLines.scratch);
    struct sigaction fallback;
    std::memset(&fallback, 0, sizeof fallback);
    fallback.sa_handler = SIG_DFL;
    ::sigaction(signal, &fallback, nullptr);
    sigset_t only;
    sigemptyset(&only);
    sigaddset(&only, signal);
    ::pthread_sigmask(SIG_UNBLOCK, &only, nullptr);
    ::raise(signal);
    ::_exit(128 + signal);
}

// What one waiting thread has seen of the report under way: the reporting thread's processor time
// at its last look, and how long it has not moved.
class ReportWatch
{
public:
    // One look, a slice after the last: ends the process when the report stopped or spins.
    void look()
    {
        const int64_t now = monotonicMs();
        const int64_t since = lastLookMs_ < 0 ? 0 : std::min(now - lastLookMs_, kLookLimitMs);
        lastLookMs_ = now;
        const int64_t ran = g_crashClockKnown.load() ? clockNs(g_crashClock.load()) : -1;
        if (ran >= 0 && ran != lastRanNs_) {
            lastRanNs_ = ran;
            stalledMs_ = 0;
        } else {
            stalledMs_ += since;
        }
        if (stalledMs_ >= kStallLimitMs)
            endByCrashSignal(ReportCut::Stalled);
        if (ran >= 0 && ran - g_crashClockStartNs.load() >= kSpinLimitMs * 1000000)
            endByCrashSignal(ReportCut::Spinning);
    }
    // No report is under way (an end is): nothing has stood still yet.
    void reset()
    {
        lastLookMs_ = -1;
        lastRanNs_ = -1;
        stalledMs_ = 0;
    }

private:
    int64_t lastLookMs_ = -1;
    int64_t lastRanNs_ = -1;
    int64_t stalledMs_ = 0;
};

// Another thread ends the process. An end it began is a matter of moments (its writes are bounded
// and exitProcessNow follows); a crash report, which that end may still turn into, is waited for as
// long as it goes on (ReportWatch).
[[noreturn]] void waitForTheEnd()
{
    ReportWatch watch;
    for (;;) {
        sleepSlice();
        if (g_end.load() % 4 == kReportingCrash)
            watch.look();
        else
            watch.reset();
    }
}

} // namespace

void beginProcessEnd()
{
    const uint64_t found = takeEnd(kEndingProcess);
    if (found != 0 && !takenByThisThread(found))
        waitForTheEnd();
    stopWaitingForStandardError();
}

bool takeOverForeignEnd(const char* lead, const char* call, int status, int code, const char* printed)
{
    const uint64_t found = takeEnd(kEndingProcess);
    if (takenByThisThread(found))
        return false;
    if (found != 0)
        waitForTheEnd();
    if (printed != nullptr)
        writeStandardError(printed, std::strlen(printed));
    removeRegisteredFileAndFolder();
    SignalSafeLine message;
    message.text(lead);
    message.text(call);
    message.text("(");
    message.dec(status);
    message.text("); exit code ");
    message.dec(code);
    announceCritical(message);
    stopWaitingForStandardError();
    return true;
}

void awaitCrashReport()
{
    // The end first: this is on every post of the exchange, and the rest asks the system.
    const uint64_t end = g_end.load();
    if (end % 4 == kReportingCrash && !inForkedChild() && !takenByThisThread(end))
        waitForTheEnd();
}

CrashTurn takeCrash(int signal)
{
    const uint64_t found = takeEnd(kReportingCrash);
    if (found != 0 && !takenByThisThread(found))
        waitForTheEnd(); // a crash reported or an end under way on another thread ends the process
    if (found % 4 == kReportingCrash)
        return CrashTurn::FaultInReport;
    // The end is this thread's now, for this crash; an end it had begun turns into the report.
    if (found != 0)
        g_end.store(thisThread() * 4 + kReportingCrash);
    g_crashSignal.store(signal != 0 ? signal : SIGABRT);
    noteReportingThread();
    return CrashTurn::Report;
}

} // namespace Vemar::Platform
