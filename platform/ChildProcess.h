#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// Starting and reaping child processes: the test peer and the demo start `Tendril` this way. A child
// is named by its id as this process knows it (in its own process-id namespace); until the child
// is reaped, no other process has that id.

namespace Vemar::Platform {

struct ChildOptions
{
    std::string stdoutPath; // empty: inherited
    std::string stderrPath; // empty: inherited
    // Descriptors of this process whose open files the child's standard output and standard error
    // share (their flags too), when the path is empty; -1: inherited.
    int stdoutDescriptor = -1;
    int stderrDescriptor = -1;
    // Descriptors the child starts without (a launcher that closes its standard ones); after the
    // paths and descriptor above.
    std::vector<int> closedDescriptors;
    // Signals the starting thread blocks that the child is to receive; the rest of the mask is
    // inherited.
    std::vector<int> unblockedSignals;
    // Signals this process ignores that the child is to start with at their default action (an
    // ignored signal stays ignored across the start otherwise).
    std::vector<int> defaultSignals;
};

// How a child ended: its exit code, or the signal that ended it.
struct ExitStatus
{
    int code = 0;
    int signal = 0; // 0 when it exited by itself
    // The exit code, or 128 + the signal, as a shell reports it.
    int shellCode() const { return signal != 0 ? 128 + signal : code; }
};

// Starts program with the given arguments (argv[0] is the program itself); -1 when it cannot
// be started.
int64_t spawnProcess(
    const std::string& program, const std::vector<std::string>& arguments, const ChildOptions& options = {});

// Reaps the child when it has ended within timeoutMs: its exit code, or 128 + the signal that
// ended it. Empty while it still runs (or when it is not a child of this process).
std::optional<int> waitForExit(int64_t processId, int timeoutMs);

// The same, with the exit code and the signal kept apart.
std::optional<ExitStatus> waitForExitStatus(int64_t processId, int timeoutMs);

// Whether a child of this process still runs: false once it has ended, reaped or not, and for an id
// that names no child of this process. Asked of the kernel by the child's id as this process knows
// it, which no other process can have while the child is not reaped; the child is not reaped by
// the question.
bool isChildRunning(int64_t processId);

// Whether a child of this process stands stopped now (SIGSTOP, SIGTSTP and the like, until it is
// continued), asked as isChildRunning asks; false for one that runs or has ended, and for one a
// debugger holds.
bool isChildStopped(int64_t processId);

// Ends the process at once (SIGKILL); it must still be reaped.
void killProcess(int64_t processId);

// Asks a child to end (SIGTERM, and SIGCONT for one that is stopped), kills it when it has not
// ended within timeoutMs, and reaps it: how it ended. Empty, with nothing sent, when the id names
// no child of this process that has not been reaped.
std::optional<ExitStatus> stopChild(int64_t processId, int timeoutMs);

// Makes orphaned descendants this process's children, so that a test can reap a grandchild
// whose parent died and read its exit code.
bool becomeChildSubreaper();

// Ends this process at once with the given code, running no destructors and no exit handlers.
[[noreturn]] void exitProcessNow(int code);

// In a build with the leak checker: the check that would have run at a normal exit, run now for an
// end through exitProcessNow (leaks found end the process as they would have then). Elsewhere
// nothing.
void checkLeaksNow();

} // namespace Vemar::Platform
