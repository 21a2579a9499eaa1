#pragma once

#include <chrono>

// The time the process could run, as a clock, for the bounds that end what stopped progressing
// rather than what was stopped. A thread of its own looks at the steady clock every kRunningLook
// and counts the time since its last look, up to kRunningLookCap: a stop of the whole process of
// any length (SIGSTOP, a terminal's Ctrl-Z, a debugger, a cgroup freezer, a processor-limiting
// tool's stops) adds at most one cap, whether or not anything tells of it, and never takes out
// what was counted before it. A busy machine that wakes the thread late makes the clock slower than
// the steady one, never faster: a bound counted on it comes later there, never earlier.
//
// Nothing of the process's signals changes: no handler, no blocked signal, nothing done at a fork.
// Plug-in code and the programs it starts see SIGCONT and every other signal as under any host.
//
// Its epoch is the steady clock's: until the counting thread has started it reads as that clock
// does, and it counts from there on. Where that thread cannot be started it goes on reading so,
// counting a stop as time.

namespace Vemar::Platform {

// How often the counting thread looks, and the most one look counts.
inline constexpr std::chrono::milliseconds kRunningLook{20};
inline constexpr std::chrono::milliseconds kRunningLookCap{100};

struct RunningClock
{
    using duration = std::chrono::nanoseconds;
    using rep = duration::rep;
    using period = duration::period;
    using time_point = std::chrono::time_point<RunningClock>;
    static constexpr bool is_steady = true;

    // Starts the counting thread when it has not started. Any thread.
    static time_point now() noexcept;
};

// Starts the counting thread, once, before the bounds that read the clock begin: 0 when it runs,
// else why it cannot (an errno value; the caller says so once, and a later call tries again).
// Any thread.
int startRunningClock() noexcept;

} // namespace Vemar::Platform
