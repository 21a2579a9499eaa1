#pragma once

#include <cstdint>

// Queries of the system's process table.

namespace Vemar::Platform {

// True only for a running process: an id outside 1..INT_MAX, a process that does not exist and a
// zombie that has ended but not been reaped all count as gone.
bool isProcessRunning(int64_t processId);

int64_t currentProcessId();

// Whether a thread of this process with that kernel id still exists. A thread that has finished
// its work may still be running its own end (per-thread memory is freed last); once this is false
// that end is over.
bool isOwnThreadRunning(int64_t threadId);

} // namespace Vemar::Platform
