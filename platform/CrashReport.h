#pragma once

#include <cstdint>
#include <string>

// The fatal-signal side of the crash guard. Everything the report needs (paths, texts, the dump
// type, the local time offset) is prepared when the guard is installed, because the handler runs
// inside a signal and may only use async-signal-safe calls: it first removes the registered file
// and folder (removeFileOnCrash), then writes the report (signal, fault address or, for a signal a
// process sent (abort, kill), the sender's process id, registers, backtrace and what the dump type
// asks for), says where it is on standard error and in the log, and then hands the signal to
// whatever handled it before. A fault of its own while it reports (the backtrace meeting an address
// that holds no code) is caught and the report goes on. It never waits for a user, nor for a lock:
// the backtrace's frames are named from the table of the loaded modules noted outside any signal
// (noteModules, moduleAt), never through the loader, whose lock a thread inside a module's load holds
// while the module's constructors run; a frame of a module loaded since is named from the process's
// memory map, without a symbol. Neither the report nor the log is written through a link planted at
// its name; the report is readable by its owner only.
//
// The process ends once, by one thread: the first crash reported, or the first end begun
// (beginProcessEnd, takeOverForeignEnd); every other thread that crashes or tries to end it
// meanwhile waits for that end. A crash report is waited for 5 s at most: then the process ends by
// the crash's signal, with a critical line that says so.

namespace Vemar::Platform {

struct CrashReportSetup
{
    std::string reportPath; // the crash report file; empty: no report can be written
    std::string logPath; // the log file the outcome is appended to; empty: none
    std::string logPrefix; // program name, blank, version: the start of a log line
    std::string banner; // a comment line written at the top of every report
    std::string supportAddress;
    // Bits as in the Windows minidump type: 0x4 open handles (descriptors), 0x100 process and
    // thread data (/proc/self/status), 0x1000 thread list. Signal, address, registers and the
    // backtrace are always written.
    uint32_t dumpType = 0;
};

// Stores the setup for the handler and arms it. Safe to call again; the latest setup wins.
void prepareCrashReport(const CrashReportSetup& setup);
// Disarms the handler: a signal that still reaches it is reported without a report file.
void disarmCrashReport();

// Registers a file the handler removes (the swap file, which a crashed process would otherwise
// leave until the next start-up purge). Its identity is taken now: when its name later names
// another file, that file is left alone; so is it in any process but the one that registered it (a
// forked child that crashes or ends). An empty or missing path clears the registration; false then.
bool removeFileOnCrash(const std::string& path);
// Registers, in the same way, a folder the handler removes after that file, with everything in it
// (Qt's runtime folder, which Tendril makes when the session names none, and which plug-in code
// may write into): its entries are removed through the folder opened without following a link,
// never through a link inside it (removeFolderContents).
bool removeFolderOnCrash(const std::string& path);
// Removes the registered file and folder now, as the handler would (for an end that skips every
// destructor). Async-signal-safe.
void removeRegisteredFileAndFolder();
// Begins an end of the process that skips every destructor (exitProcessNow follows) on this
// thread: when a crash is being reported or another end is under way on another thread, that ends
// the process and this call never returns; otherwise a fault or abort on another thread from now
// on waits for this end, and one on this thread is still reported. Async-signal-safe.
void beginProcessEnd();
// For an end that none of the program's own ends asked for (a plug-in's call of exit, _exit,
// _Exit or quick_exit): unless this thread began the end itself (then false, and the caller goes
// on as asked), begins the end as beginProcessEnd does, removes the registered file and folder,
// writes the critical line "<lead><call>(<status>); exit code <code>" to standard error and the log,
// and returns true: the caller then ends the process at once with code. Async-signal-safe.
bool takeOverForeignEnd(const char* lead, const char* call, int status, int code);

// Writes the critical line message to standard error and the log as the handler writes its own:
// with neither the heap nor Qt, for an end on which another thread may have left either half
// changed (a thread that vanished inside plug-in code). Async-signal-safe.
void announceCritical(const char* message);

// For an end that skips the crash guard (a termination signal's): when a crash is being reported on
// another thread, waits for that report's end as the guard's ends do and never returns; otherwise
// returns at once. Async-signal-safe.
void awaitCrashReport();

// Opens the log for appending without following a link at its name; only a regular file with one
// name is accepted. Returns the descriptor or -1. Async-signal-safe.
int openLogForAppend(const char* path);

// Installs the handler for SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGTRAP, SIGSYS and SIGABRT, and for uncaught
// C++ exceptions. The actions in place before the first installation are kept and stay kept.
// Returns false when the replaced action of a signal was this handler itself while no earlier
// actions were kept yet.
bool installCrashHandlers();
// Puts the kept actions back (process-wide).
void restoreCrashHandlers();

// An alternate signal stack for the calling thread, so that a stack overflow can be reported.
// The thread's previous alternate stack is put back by `removeThreadCrashStack`.
void installThreadCrashStack();
void removeThreadCrashStack();

} // namespace Vemar::Platform
