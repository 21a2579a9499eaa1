#include "platform/ProcessContinuations.h"

#include <algorithm>
#include <atomic>
#include <csignal>
#include <cstdint>
#include <mutex>

namespace Vemar::Platform {
namespace {

using Clock = std::chrono::steady_clock;

static_assert(std::atomic<uint64_t>::is_always_lock_free, "the handler may take no lock");
std::atomic<uint64_t> g_continuations{0};

void onContinued(int)
{
    g_continuations.fetch_add(1, std::memory_order_relaxed);
}

// The count last seen and when it was first seen so, read and written together.
struct Seen
{
    std::mutex mutex;
    uint64_t count = 0;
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
    static const bool installed = [] {
        struct sigaction action = {};
        action.sa_handler = onContinued;
        action.sa_flags = SA_RESTART;
        sigemptyset(&action.sa_mask);
        return ::sigaction(SIGCONT, &action, nullptr) == 0;
    }();
    return installed;
}

Clock::time_point lastContinuationSeen()
{
    Seen& s = seen();
    const std::lock_guard<std::mutex> lock(s.mutex);
    const uint64_t count = g_continuations.load(std::memory_order_relaxed);
    if (count != s.count) {
        s.count = count;
        s.at = Clock::now();
    }
    return s.at;
}

Clock::time_point runningSince(Clock::time_point since)
{
    return std::max(since, lastContinuationSeen());
}

} // namespace Vemar::Platform
