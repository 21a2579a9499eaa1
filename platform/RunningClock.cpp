#include "platform/RunningClock.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <exception>
#include <mutex>
#include <system_error>
#include <thread>

namespace Vemar::Platform {
namespace {

using Steady = std::chrono::steady_clock;

// The count, as of the counting thread's last look. Made once and never destroyed: the thread
// looks until the process ends, also while the process's static objects are destroyed.
struct Count
{
    std::mutex mutex;
    bool counting = false;
    Steady::time_point lastLook;
    RunningClock::duration counted{0};
};

Count& count()
{
    static Count* const made = new Count;
    return *made;
}

// The running time at `at`, no earlier than the last look. Under Count::mutex.
RunningClock::duration countedAt(const Count& c, Steady::time_point at)
{
    return c.counted + std::min<RunningClock::duration>(at - c.lastLook, kRunningLookCap);
}

[[noreturn]] void countRunningTime()
{
    Count& c = count();
    for (;;) {
        std::this_thread::sleep_for(kRunningLook);
        const std::lock_guard<std::mutex> lock(c.mutex);
        const Steady::time_point now = Steady::now();
        c.counted = countedAt(c, now);
        c.lastLook = now;
    }
}

std::mutex g_starting;
std::atomic<bool> g_started{false};
// Whether a start was tried: the clock's first reading tries one, later readings do not.
std::atomic<bool> g_tried{false};

} // namespace

int startRunningClock() noexcept
{
    if (g_started.load(std::memory_order_acquire))
        return 0;
    const std::lock_guard<std::mutex> starting(g_starting);
    g_tried.store(true);
    if (g_started.load())
        return 0;
    Count& c = count();
    {
        // Counted from the steady clock's reading now, so that the clock goes on from there.
        const std::lock_guard<std::mutex> lock(c.mutex);
        c.lastLook = Steady::now();
        c.counted = c.lastLook.time_since_epoch();
        c.counting = true;
    }
    try {
        std::thread(countRunningTime).detach();
    } catch (const std::exception& e) {
        // Read as the steady clock again, which is never behind the count.
        const std::lock_guard<std::mutex> lock(c.mutex);
        c.counting = false;
        const auto* refused = dynamic_cast<const std::system_error*>(&e);
        return refused != nullptr && refused->code().value() != 0 ? refused->code().value() : ENOMEM;
    }
    g_started.store(true, std::memory_order_release);
    return 0;
}

RunningClock::time_point RunningClock::now() noexcept
{
    if (!g_tried.load())
        startRunningClock();
    Count& c = count();
    const std::lock_guard<std::mutex> lock(c.mutex);
    const Steady::time_point now = Steady::now();
    return time_point(c.counting ? countedAt(c, now) : now.time_since_epoch());
}

} // namespace Vemar::Platform
