#include "platform/TerminationCleanup.h"

#include "platform/CrashReport.h"

#include <cerrno>
#include <csignal>
#include <pthread.h>

namespace Vemar::Platform {

namespace {

// Runs inside the signal: removing the prepared file is async-signal-safe, and so are sigaction
// and raise. The signal stays blocked until the handler returns and then ends the process with
// its default action, so the parent sees the signal itself.
void onTermination(int signal)
{
    const int savedErrno = errno;
    removeRegisteredFile();
    struct sigaction fallback = {};
    fallback.sa_handler = SIG_DFL;
    sigemptyset(&fallback.sa_mask);
    ::sigaction(signal, &fallback, nullptr);
    errno = savedErrno;
    ::raise(signal);
}

} // namespace

void installTerminationCleanup()
{
    sigset_t handled;
    sigemptyset(&handled);
    for (const int signal : {SIGTERM, SIGINT, SIGHUP}) {
        struct sigaction current = {};
        if (::sigaction(signal, nullptr, &current) != 0 || current.sa_handler == SIG_IGN)
            continue;
        struct sigaction action = {};
        action.sa_handler = onTermination;
        sigemptyset(&action.sa_mask);
        ::sigaction(signal, &action, nullptr);
        sigaddset(&handled, signal);
    }
    // The threads started later inherit this thread's mask.
    ::pthread_sigmask(SIG_UNBLOCK, &handled, nullptr);
}

} // namespace Vemar::Platform
