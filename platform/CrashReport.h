#pragma once

#include <csignal>
#include <cstdint>
#include <string>

// The crash report: the text file a fatal signal or an uncaught exception leaves (signal, fault
// address or, for a signal a process sent (abort, kill), the sender's process id, registers,
// backtrace (StackWalk.h) and what the dump type asks for), and the critical line that says where
// it is, on standard error and in the log (CriticalLine.h). Everything it needs (paths, texts, the
// dump type) is prepared beforehand, because it is written inside a signal handler with
// async-signal-safe calls only, never waiting for a user or a lock. It is not written through a link
// planted at its name, and is readable by its owner only.
//
// Nor does it open anything (plug-in code may have filled the descriptor table by then): its file is
// made when the report is prepared and given its name at the crash (CrashReportFile.h), and what it
// reads of /proc is read through what was opened then (DescriptorReserve.h). What could not be had at
// the start is said under its heading; only a file that could not be made then is opened at the
// crash. It is written on the crashing thread's alternate signal stack, which may be small (a
// sanitizer gives each thread one of 32 KiB): its lines are made in buffers of its own, not there.
// It is said saved only when every byte of it was written; one the file system did not take whole
// is removed, and the line says how much was lost and why.
//
// The rest of the crash guard: the handler (CrashHandler.h), who ends the process and what every end
// removes first (ProcessEnd.h).
//
// Which functions may run inside a signal handler is said at each.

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

// Stores the setup for the handler and arms it; makes the report's file (a run without a crash
// leaves none) and opens what the report reads; prepares the critical lines and the backtrace too.
// Safe to call again; the latest setup wins. Not inside a signal handler.
void prepareCrashReport(const CrashReportSetup& setup);
// Disarms it: a crash that still reaches the handler is reported without a report file; the
// hidden file that waited for it goes. Async-signal-safe; any thread.
void disarmCrashReport();

// Names the report's file in place for the crash on this thread, before anything else of the crash
// is done (the end's removals take the hidden file otherwise); reportCrash writes into it. Only the
// thread that took the crash calls it. Async-signal-safe.
void claimReportFile();
// Removes the hidden file that waits for a report, unless a crash claimed it: every end but a
// crash's does (EndRemovals.h). Not in a child forked from the process. Async-signal-safe.
void discardReportFile();

// Writes the report of a crash on this thread (signal 0: an uncaught exception, with its text) and
// the critical line that says where it is, or that it could not be written. Only the thread that
// took the crash (takeCrash, ProcessEnd.h) calls it. Async-signal-safe.
void reportCrash(int signal, const siginfo_t* info, void* context, const char* exceptionText);

// "SIGSEGV" and the like for the signals the handler takes. Async-signal-safe.
const char* crashSignalName(int signal);

} // namespace Vemar::Platform
