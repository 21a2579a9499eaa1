#pragma once

// The crash guard: while one exists, a fatal signal (a fault in the plug-in or in the program)
// or an uncaught exception writes a crash report below the Common Documents folder
// ("VEMAR/crash.dmp") and says where it is on standard error and in the log; then the handling
// that was in place before the first guard takes over. It never waits for a user.
//
// The main function holds one guard for its whole run and the worker thread one for its run.
// Removal is process-wide: when the worker's guard ends, the process is back to its handling
// from before the first guard, although the main function's guard still exists; unless it was
// kept for the process (keepForTheProcess).

namespace Vemar {

class CrashGuard
{
public:
    CrashGuard(); // InstallCrashHandler
    ~CrashGuard(); // UninstallCrashHandler
    CrashGuard(const CrashGuard&) = delete;
    CrashGuard& operator=(const CrashGuard&) = delete;

    // The process's handling stays in force when this guard ends (only the thread's own signal
    // stack goes): the worker's guard, once plug-in code may run on threads the plug-in started
    // until the process ends, whose crash must still be reported.
    void keepForTheProcess() { keptForTheProcess_ = true; }

private:
    bool keptForTheProcess_ = false;
};

// Prepares the critical lines (Platform's CriticalLine.h) for Tendril's log, as installing the guard
// does: for a line said before any guard is installed.
void PrepareCriticalLines();

// The dump type: 0x1104 by default; the setting "DumpType" (QSettings, organisation "VEMAR")
// replaces it when it holds an unsigned 32-bit number.
unsigned DumpType();

} // namespace Vemar
