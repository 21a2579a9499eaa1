#pragma once

#include <chrono>
#include <cstdint>
#include <ctime>

// A thread's own processor time, and work for the processor alone measured by it: so much work
// whatever else the machine runs meanwhile.

namespace Vemar::Testing {

// The calling thread's processor time.
inline std::chrono::nanoseconds threadTime()
{
    timespec now{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return std::chrono::seconds(now.tv_sec) + std::chrono::nanoseconds(now.tv_nsec);
}

// Work for the processor alone, for that much of this thread's processor time.
inline void compute(std::chrono::nanoseconds time)
{
    const auto until = threadTime() + time;
    volatile uint64_t sum = 0;
    while (threadTime() < until)
        for (int i = 0; i < 10000; ++i)
            sum = sum + uint64_t(i) * 2654435761u;
}

} // namespace Vemar::Testing
