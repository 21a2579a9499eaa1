#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// Starting and reaping child processes: the test peer and the demo start `Tendril` this way.

namespace Vemar::Platform {

struct ChildOptions
{
    std::string stdoutPath; // empty: inherited
    std::string stderrPath; // empty: inherited
    // Whether the child starts with the calling thread's signal mask, or with no signal blocked. A
    // parent that blocks signals to take them with sigwait does so for itself: its child would
    // otherwise keep them blocked and never end on them.
    bool inheritSignalMask = false;
};

// Starts program with the given arguments (argv[0] is the program itself); -1 when it cannot
// be started.
int64_t spawnProcess(
    const std::string& program, const std::vector<std::string>& arguments, const ChildOptions& options = {});

// Reaps the child when it has ended within timeoutMs: its exit code, or 128 + the signal that
// ended it. Empty while it still runs (or when it is not a child of this process).
std::optional<int> waitForExit(int64_t processId, int timeoutMs);

// Ends the process at once (SIGKILL); it must still be reaped.
void killProcess(int64_t processId);

// Makes orphaned descendants this process's children, so that a test can reap a grandchild
// whose parent died and read its exit code.
bool becomeChildSubreaper();

// Ends this process at once with the given code, running no destructors and no exit handlers.
[[noreturn]] void exitProcessNow(int code);

} // namespace Vemar::Platform
