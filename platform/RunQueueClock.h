#pragma once

#include <chrono>
#include <optional>

// How long a thread has been ready to run while no processor ran it, as the scheduler counts it:
// what the machine's load, rather than the thread's own work or its waits for something else, has
// added to the thread's time on the clock. Subtracted from the time that has passed, it leaves the
// time the thread took itself, which the load does not lengthen.
//
// A thread opens its own clock (through /proc/thread-self, which names the thread whatever
// process-id namespace /proc was mounted for); any thread may read it while the clock lives, which
// needs no new descriptor. A clock that could not be opened (a kernel without the scheduler's
// counts, a full descriptor table) reads nothing, and says why.

namespace Vemar::Platform {

class RunQueueClock
{
public:
    // Opens the calling thread's clock.
    RunQueueClock();
    ~RunQueueClock();
    RunQueueClock(const RunQueueClock&) = delete;
    RunQueueClock& operator=(const RunQueueClock&) = delete;

    // The error number of the open that failed, else 0.
    int openError() const noexcept { return openError_; }
    // The time the thread has waited for a processor since it began; nothing when the clock is not
    // open or cannot be read. Any thread.
    std::optional<std::chrono::nanoseconds> queued() const noexcept;

private:
    int fd_ = -1;
    int openError_ = 0;
};

} // namespace Vemar::Platform
