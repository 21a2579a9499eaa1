#pragma once

#include <cstdint>

// Queries of the system's process table.

namespace Vemar::Platform {

// True only for a running process: an id outside 1..INT_MAX, a process that does not exist and a
// zombie that has ended but not been reaped all count as gone.
bool isProcessRunning(int64_t processId);

int64_t currentProcessId();

} // namespace Vemar::Platform
