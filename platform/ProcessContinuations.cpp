#include "platform/ProcessContinuations.h"

#include <algorithm>
#include <csignal>
#include <mutex>

#include <pthread.h>

namespace Vemar::Platform {
namespace {

using Clock = std::chrono::steady_clock;

sigset_t continuedSet()
{
    sigset_t continued;
    sigemptyset(&continued);
    sigaddset(&continued, SIGCONT);
    return continued;
}

// When the latest continuation was first seen.
struct Seen
{
    std::mutex mutex;
    Clock::time_point at = Clock::time_point::min();
};

Seen& seen()
{
    static Seen* const made = new Seen;
    return *made;
}

} // namespace

bool countContinuations() noexcept
{
    static const bool counting = [] {
        const sigset_t continued = continuedSet();
        return ::pthread_sigmask(SIG_BLOCK, &continued, nullptr) == 0;
    }();
    return counting;
}

Clock::time_point lastContinuationSeen()
{
    Seen& s = seen();
    const std::lock_guard<std::mutex> lock(s.mutex);
    // A continuation leaves SIGCONT pending for the process, blocked in every thread: taking it
    // here, without waiting, tells it at the first look after it, whichever thread looks.
    static const sigset_t continued = continuedSet();
    static const timespec now = {0, 0};
    bool taken = false;
    while (::sigtimedwait(&continued, nullptr, &now) == SIGCONT)
        taken = true;
    if (taken)
        s.at = Clock::now();
    return s.at;
}

Clock::time_point runningSince(Clock::time_point since)
{
    return std::max(since, lastContinuationSeen());
}

} // namespace Vemar::Platform
