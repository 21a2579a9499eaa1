#include "platform/ProcessEnd.h"

#include "platform/CrashReport.h"
#include "platform/CriticalLine.h"
#include "platform/EndRemovals.h"
#include "platform/OwningProcess.h"
#include "platform/SignalSafeLine.h"
#include "platform/StandardError.h"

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

// How long an end waits for a crash report under way, in slices of 10 ms: a report takes a fraction
// of this (its line waits kStandardErrorWaitMs at most), but one that meets what nobody foresaw must
// not keep the process for ever.
constexpr int kReportWaitSlices = 500;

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

// The report took too long: the process ends by the crash's signal, as the report would have ended
// it, with the report as far as it got. The line waits for standard error its bound at most, as
// the report's own does; nothing after it writes there.
[[noreturn]] void endByCrashSignal()
{
    const int signal = g_crashSignal.load() != 0 ? g_crashSignal.load() : SIGABRT;
    removeRegisteredFileAndFolder();
    SignalSafeLine message;
    message.text("The crash report did not end within ");
    message.dec(kReportWaitSlices / 100);
    message.text(" s; the process ends by ");
    message.text(crashSignalName(signal));
    announceCritical(message);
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

// Another thread ends the process. An end it began is a matter of moments (its writes are bounded
// and exitProcessNow follows); a crash report, which that end may still turn into, gets a bound.
[[noreturn]] void waitForTheEnd()
{
    for (int waited = 0;;) {
        sleepSlice();
        if (g_end.load() % 4 == kReportingCrash && ++waited >= kReportWaitSlices)
            endByCrashSignal();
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
    return CrashTurn::Report;
}

} // namespace Vemar::Platform
