#include "platform/CrashHandler.h"

#include "platform/CrashReport.h"
#include "platform/EndRemovals.h"
#include "platform/OwningProcess.h"
#include "platform/ProcessEnd.h"
#include "platform/ReportStack.h"
#include "platform/StackWalk.h"
#include "platform/StandardError.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <pthread.h>
#include <string>
#include <sys/mman.h>
#include <typeinfo>
#include <ucontext.h>

namespace Vemar::Platform {
namespace {

constexpr int kSignals[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGTRAP, SIGSYS, SIGABRT};
constexpr int kSignalCount = sizeof kSignals / sizeof kSignals[0];
constexpr int kTerminationSignals[] = {SIGTERM, SIGINT, SIGHUP};

struct sigaction g_kept[kSignalCount];
bool g_keptValid = false;
std::terminate_handler g_keptTerminate = nullptr;

thread_local void* t_stackMemory = nullptr;
thread_local std::size_t t_stackSize = 0;
thread_local stack_t t_previousStack;

int indexOfSignal(int signal)
{
    for (int i = 0; i < kSignalCount; ++i) {
        if (kSignals[i] == signal)
            return i;
    }
    return -1;
}

// The faults a report of this thread could meet reach the handler again rather than ending the
// process at once (the handled signal is blocked while it runs).
void letNestedFaultsIn()
{
    sigset_t faults;
    sigemptyset(&faults);
    for (const int signal : {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGTRAP, SIGSYS})
        sigaddset(&faults, signal);
    ::pthread_sigmask(SIG_UNBLOCK, &faults, nullptr);
}

// The crash's own steps, on the report's stack: the files first, as nothing there can fault (the
// report's named in place before the removals would take it), then the report and the line.
void reportAndRemove(int signal, const siginfo_t* info, void* context, const char* exceptionText)
{
    auto steps = [&] {
        letNestedFaultsIn();
        claimReportFile();
        removeRegisteredFileAndFolder();
        reportCrash(signal, info, context, exceptionText);
    };
    runOnReportStack(steps);
}

void handOver(int signal, const siginfo_t* info)
{
    const int index = indexOfSignal(signal);
    struct sigaction fallback;
    std::memset(&fallback, 0, sizeof fallback);
    fallback.sa_handler = SIG_DFL;
    ::sigaction(signal, (g_keptValid && index >= 0) ? &g_kept[index] : &fallback, nullptr);
    // A fault raised by the instruction repeats on return and reaches the earlier handler; a sent
    // signal is raised again.
    if (info == nullptr || info->si_code <= 0)
        ::raise(signal);
}

// The end is the crash's from now on: a termination signal must not end the process on this thread
// either, neither while it reports nor once the handler returned (a fault repeats then, a raised
// signal comes then, and a termination signal still pending would come first). The handler's own
// mask holds them while it runs; the mask it leaves to the interrupted code holds them after.
void holdTerminationAfterReturn(void* context)
{
    if (context == nullptr)
        return;
    sigset_t* const interrupted = &static_cast<ucontext_t*>(context)->uc_sigmask;
    for (const int termination : kTerminationSignals)
        sigaddset(interrupted, termination);
}

void onFatalSignal(int signal, siginfo_t* info, void* context)
{
    const int savedErrno = errno;
    if (!inForkedChild()) {
        holdTerminationAfterReturn(context);
        if (takeCrash(signal) == CrashTurn::Report)
            reportAndRemove(signal, info, context, nullptr);
        else
            resumeGuardedRead(); // a fault that is not a guarded read's goes on to the earlier handler
        // The earlier handler (a sanitizer's report) writes to standard error too.
        stopWaitingForStandardError();
    }
    handOver(signal, info);
    errno = savedErrno;
}

void onTerminate()
{
    if (!inForkedChild()) {
        const char* text = "(not a standard exception)";
        std::string what;
        if (auto current = std::current_exception()) {
            try {
                std::rethrow_exception(current);
            } catch (const std::exception& e) {
                what = std::string(typeid(e).name()) + ": " + e.what();
                text = what.c_str();
            } catch (...) { }
        } else {
            text = "(terminate without an exception)";
        }
        // As for a fault: the end is the crash's, and the abort that follows keeps this mask.
        sigset_t termination;
        sigemptyset(&termination);
        for (const int signal : kTerminationSignals)
            sigaddset(&termination, signal);
        ::pthread_sigmask(SIG_BLOCK, &termination, nullptr);
        if (takeCrash(0) == CrashTurn::Report)
            reportAndRemove(0, nullptr, nullptr, text);
        stopWaitingForStandardError();
    }
    std::terminate_handler next = g_keptTerminate;
    if (next == nullptr || next == onTerminate)
        std::abort();
    next();
    std::abort();
}

} // namespace

bool installCrashHandlers()
{
    noteOwningProcess();
    prepareReportStack();
    bool previousKept = true;
    for (int i = 0; i < kSignalCount; ++i) {
        struct sigaction action;
        std::memset(&action, 0, sizeof action);
        action.sa_sigaction = onFatalSignal;
        action.sa_flags = SA_SIGINFO | SA_ONSTACK;
        // A termination signal goes to another thread while this one reports, and waits for the
        // report there (its end is taken after the crash's) instead of cutting it short.
        sigemptyset(&action.sa_mask);
        for (const int termination : kTerminationSignals)
            sigaddset(&action.sa_mask, termination);
        struct sigaction replaced;
        ::sigaction(kSignals[i], &action, &replaced);
        if (!g_keptValid) {
            g_kept[i] = replaced;
            if ((replaced.sa_flags & SA_SIGINFO) != 0 && replaced.sa_sigaction == onFatalSignal)
                previousKept = false;
        }
    }
    std::terminate_handler replacedTerminate = std::set_terminate(onTerminate);
    if (!g_keptValid)
        g_keptTerminate = replacedTerminate == onTerminate ? nullptr : replacedTerminate;
    g_keptValid = true;
    return previousKept;
}

void restoreCrashHandlers()
{
    if (!g_keptValid)
        return;
    for (int i = 0; i < kSignalCount; ++i)
        ::sigaction(kSignals[i], &g_kept[i], nullptr);
    std::set_terminate(g_keptTerminate);
}

void installThreadCrashStack()
{
    if (t_stackMemory != nullptr)
        return;
    const std::size_t size = 64 * 1024 + static_cast<std::size_t>(SIGSTKSZ);
    void* memory = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (memory == MAP_FAILED)
        return;
    stack_t stack;
    stack.ss_sp = memory;
    stack.ss_size = size;
    stack.ss_flags = 0;
    if (::sigaltstack(&stack, &t_previousStack) != 0) {
        ::munmap(memory, size);
        return;
    }
    t_stackMemory = memory;
    t_stackSize = size;
}

void removeThreadCrashStack()
{
    if (t_stackMemory == nullptr)
        return;
    if ((t_previousStack.ss_flags & SS_DISABLE) != 0 || t_previousStack.ss_sp == nullptr) {
        stack_t disable;
        std::memset(&disable, 0, sizeof disable);
        disable.ss_flags = SS_DISABLE;
        ::sigaltstack(&disable, nullptr);
    } else {
        ::sigaltstack(&t_previousStack, nullptr);
    }
    ::munmap(t_stackMemory, t_stackSize);
    t_stackMemory = nullptr;
    t_stackSize = 0;
}

} // namespace Vemar::Platform
