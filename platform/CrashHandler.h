#pragma once

// The fatal-signal side of the crash guard: the handler of SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGTRAP,
// SIGSYS and SIGABRT (a plug-in's failed assertion, a double free its allocator finds, a fatal log
// message), and of uncaught C++ exceptions. On a crash it takes the process's end (ProcessEnd.h),
// removes the registered file and folder, writes the report and its line (CrashReport.h), and then
// hands the signal to whatever handled it before; standard error no longer waits from then on
// (StandardError.h), for that earlier handler's report too, and the crashing thread holds
// termination signals back to the end, which is the crash's (TerminationCleanup.h). A fault of its
// own while it reports (the backtrace meeting an address that holds no code) goes back to the read
// that met it. In a child
// forked from the process, a crash is the child's own: it goes to the earlier handling at once.
//
// None of these functions runs inside a signal handler; the handler itself is internal.

namespace Vemar::Platform {

// Installs the handlers. The actions in place before the first installation are kept and stay
// kept. Returns false when the replaced action of a signal was this handler itself while no
// earlier actions were kept yet.
bool installCrashHandlers();
// Puts the kept actions back (process-wide).
void restoreCrashHandlers();

// An alternate signal stack for the calling thread, so that a stack overflow can be reported.
// The thread's previous alternate stack is put back by `removeThreadCrashStack`.
void installThreadCrashStack();
void removeThreadCrashStack();

} // namespace Vemar::Platform
