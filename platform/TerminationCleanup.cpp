#include "platform/TerminationCleanup.h"

#include "platform/EndRemovals.h"
#include "platform/OwningProcess.h"
#include "platform/ProcessEnd.h"

#include <cerrno>
#include <csignal>
#include <pthread.h>

namespace Vemar::Platform {

namespace {

// Runs inside the signal: removing the registered file and folder is async-signal-safe, and so are
// sigaction and raise. The signal stays blocked until the handler returns and then ends the process
// with its default action, so the parent sees the signal itself. The signal's end is taken as every
// end is, so that an end begun first is not cut short: a crash under way ends the process by the
// crash once its report is written (or after the report's bound), an end another thread began by
// its own code. A crash that comes after ends by this signal.
void onTermination(int signal)
{
    const int savedErrno = errno;
    if (!inForkedChild())
        beginProcessEnd();
    removeRegisteredFileAndFolder();
    struct sigaction fallback = {};
    fallback.sa_handler = SIG_DFL;
    sigemptyset(&fallback.sa_mask);
    ::sigaction(signal, &fallback, nullptr);
    errno = savedErrno;
    ::raise(signal);
}

constexpr int kTerminationSignals[] = {SIGTERM, SIGINT, SIGHUP};

} // namespace

void installTerminationCleanup()
{
    for (const int signal : kTerminationSignals) {
        struct sigaction current = {};
        if (::sigaction(signal, nullptr, &current) != 0 || current.sa_handler == SIG_IGN)
            continue;
        struct sigaction action = {};
        action.sa_handler = onTermination;
        sigemptyset(&action.sa_mask);
        ::sigaction(signal, &action, nullptr);
    }
}

TerminationSignalsHeld::TerminationSignalsHeld()
{
    sigset_t held;
    sigemptyset(&held);
    for (const int signal : kTerminationSignals)
        sigaddset(&held, signal);
    ::pthread_sigmask(SIG_BLOCK, &held, &previous_);
}

TerminationSignalsHeld::~TerminationSignalsHeld()
{
    ::pthread_sigmask(SIG_SETMASK, &previous_, nullptr);
}

} // namespace Vemar::Platform
