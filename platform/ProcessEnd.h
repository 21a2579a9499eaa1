#pragma once

// Who ends the process. The process ends once, by one thread: the
// first crash reported, or the first end begun (beginProcessEnd, takeOverForeignEnd); every other
// thread that crashes or tries to end it meanwhile waits for that end. A crash report is waited for
// as long as it goes on, however slow a busy machine makes it: one whose thread has not run for
// 5 s (it waits for a lock nobody lets go, a write that never returns), or has run 60 s of
// processor time without ending (it spins), is ended by the crash's signal, with a critical line
// that says so.
// Every write on an end's path is bounded (CriticalLine.h, StandardError.h), so an end finishes
// within its bound by its own code or signal, whatever standard error is.
//
// All of it belongs to the process that set it up (OwningProcess.h): in a child forked from it
// (plug-in code that forks), a crash or an exit is the child's own, and the parent's files, log and
// end stay the parent's. What every end removes first is EndRemovals.h's.
//
// Which functions may run inside a signal handler is said at each.

namespace Vemar::Platform {

// Begins an end of the process that skips every destructor (exitProcessNow, or a termination
// signal's default action, follows) on this thread: when a crash is being reported or another end
// is under way on another thread, that ends the process and this call never returns; otherwise a
// fault or abort on another thread from now on waits for this end, and one on this thread is still
// reported. From now on nothing this process writes to standard error waits for it
// (stopWaitingForStandardError: on a socket, only the lines written through writeStandardError
// still reach it). Async-signal-safe.
void beginProcessEnd();
// For an end that none of the program's own ends asked for (a plug-in's call of exit, _exit, _Exit,
// quick_exit or the err family): unless this thread began the end itself (then false, and the
// caller goes on as asked), begins the end as beginProcessEnd does, writes printed to standard
// error when given (the message the call prints), removes the registered file and folder, writes
// the critical line "<lead><call>(<status>); exit code <code>" to the log and standard error, and
// returns true: the caller then ends the process at once with code. Async-signal-safe.
bool takeOverForeignEnd(const char* lead, const char* call, int status, int code, const char* printed = nullptr);

// For what would tell Tessaly that the run went well (every post of the exchange): when a crash is
// being reported on another thread, waits for that report's end as the guard's ends do and never
// returns; otherwise returns at once. Async-signal-safe.
void awaitCrashReport();

// What the handler does with a crash on this thread: report it (this thread now ends the process,
// by this signal, and the handler holds termination signals back on it until then), or, when this
// thread is reporting one already, treat it as a fault of its own report. When another thread ends
// the process, waits for that end and never returns. Async-signal-safe.
enum class CrashTurn
{
    Report,
    FaultInReport,
};
CrashTurn takeCrash(int signal);

} // namespace Vemar::Platform
