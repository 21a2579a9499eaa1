#pragma once

#include <chrono>

// Whether the process was stopped, told by a fact rather than by a clock: the kernel sends SIGCONT
// to a stopped process when it is continued (after SIGSTOP, a terminal's Ctrl-Z, SIGTTIN or
// SIGTTOU). A wait that is bounded by the time the process could run starts its count again from
// the moment a continuation is seen: a stop is no fault of what it waits for. A stop that continues
// without SIGCONT (a debugger's, a cgroup freezer's) is not told.
// No handler runs: SIGCONT is blocked in the thread that starts the count, and so in every thread
// started after it, and stays pending until a look takes it (sigtimedwait, which does not wait).
// A handler would make the sleeps and polls of plug-in code that a continuation meets end early
// with EINTR; a signal that no handler takes lets the kernel resume them. A plug-in thread that
// unblocks SIGCONT may take a continuation itself, which is then not told; a handler plug-in code
// installs stays, and runs only in such a thread.

namespace Vemar::Platform {

// Blocks SIGCONT in the calling thread, once, before any other thread of the process is started;
// false when it cannot be had (the caller says so once, and its bounds then count a stop as running
// time). Any thread.
bool countContinuations() noexcept;

// When the latest continuation was first seen by a caller of this function, on the steady clock;
// time_point::min() when none has been. Any thread.
std::chrono::steady_clock::time_point lastContinuationSeen();

// The later of since and the latest continuation seen: where a count of running time begun at
// since starts again. Any thread.
std::chrono::steady_clock::time_point runningSince(std::chrono::steady_clock::time_point since);

} // namespace Vemar::Platform
