#pragma once

#include <string>

// Who ends the process, and what every end removes first. The process ends once, by one thread: the
// first crash reported, or the first end begun (beginProcessEnd, takeOverForeignEnd); every other
// thread that crashes or tries to end it meanwhile waits for that end. A crash report is waited for
// 5 s at most: then the process ends by the crash's signal, with a critical line that says so.
// Every write on an end's path is bounded (CriticalLine.h, StandardError.h), so an end finishes
// within its bound by its own code or signal, whatever standard error is.
//
// All of it belongs to the process that set it up: in a child forked from it (plug-in code that
// forks), a crash or an exit is the child's own, and the parent's files, log and end stay the
// parent's.
//
// Which functions may run inside a signal handler is said at each.

namespace Vemar::Platform {

// Registers a file the ends remove (the swap file, which a crashed process would otherwise leave
// until the next start-up purge). Its identity is taken now: when its name later names another
// file, that file is left alone; so is it in any process but the one that registered it (a forked
// child that crashes or ends). An empty or missing path clears the registration; false then. Not
// inside a signal handler.
bool removeFileOnCrash(const std::string& path);
// Registers, in the same way, a folder the ends remove after that file, with everything in it (Qt's
// runtime folder, which Tendril makes when the session names none, and which plug-in code may write
// into): its entries are removed through the folder opened without following a link, never through
// a link inside it, and a walk bounded however deep plug-in code goes on writing
// (removeFolderContents). Not inside a signal handler.
bool removeFolderOnCrash(const std::string& path);
// Removes the registered file and folder now. Async-signal-safe.
void removeRegisteredFileAndFolder();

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

// For the fatal-signal handler. Notes this process as the one whose crashes are reported; not
// inside a signal handler.
void noteReportingProcess();
// Whether this is a child forked from the process that noted itself. Async-signal-safe.
bool inForkedChild();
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
