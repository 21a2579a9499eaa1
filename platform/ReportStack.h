#pragma once

// The stack a crash report is written on. The fatal-signal handler runs on whatever stack the
// crashing thread has: a Tendril thread's alternate signal stack (CrashHandler.h), the thread's own
// stack, or, on a thread of plug-in code's, an alternate stack of its runtime's, which may be small
// (8 KiB, the C library's SIGSTKSZ, is common) or one a sanitizer gives every thread. The report
// (its lines, the memory map's reads, the critical line) needs more than the smallest of those, so
// the thread that reports a crash writes it on a stack of its own, mapped once at start-up: only
// the signal's frame and the handler's first steps lie on the thread's stack.
//
// While the report runs there, that stack is also the thread's alternate signal stack, so that a
// fault the report meets (a guarded read, StackWalk.h) is handled below the report's frames rather
// than at the top of the stack the handler came on, over the interrupted handler's own frame; the
// thread's own alternate stack is put back afterwards.
//
// Which functions may run inside a signal handler is said at each.

namespace Vemar::Platform {

// Maps the report's stack, once for the process; where it cannot be had, a report is written on
// the stack the handler runs on. Not inside a signal handler.
void prepareReportStack();

// Runs step(data) on the report's stack, or in place when there is none (or on a processor this
// has no switch for). Only the thread that took the crash (takeCrash, ProcessEnd.h) calls it, once
// a crash at a time. Async-signal-safe.
void runOnReportStack(void (*step)(void*), void* data);

// The same for a callable object.
template <typename Step> void runOnReportStack(Step& step)
{
    runOnReportStack([](void* data) { (*static_cast<Step*>(data))(); }, &step);
}

} // namespace Vemar::Platform
