#pragma once

#include <chrono>

// Whether the process was stopped, told by a fact rather than by a clock: the kernel delivers
// SIGCONT to a stopped process when it is continued (after SIGSTOP, a terminal's Ctrl-Z, SIGTTIN or
// SIGTTOU), and a handler counts each. A wait that is bounded by the time the process could run
// starts its count again from the moment a continuation is seen: a stop is no fault of what it
// waits for. A stop that continues without SIGCONT (a debugger's, a cgroup freezer's) is not told.
// The handler only counts (a lock-free atomic); it chains to no handler before it, and one that
// plug-in code installs later stays: from then on stops are no longer told.

namespace Vemar::Platform {

// Installs the handler, once, before any plug-in code runs; false when it cannot be had (the
// caller says so once, and its bounds then count a stop as running time). Any thread.
bool countContinuations() noexcept;

// When the latest continuation was first seen by a caller of this function, on the steady clock;
// time_point::min() when none has been. Any thread but the handler.
std::chrono::steady_clock::time_point lastContinuationSeen();

// The later of since and the latest continuation seen: where a count of running time begun at
// since starts again. Any thread but the handler.
std::chrono::steady_clock::time_point runningSince(std::chrono::steady_clock::time_point since);

} // namespace Vemar::Platform
