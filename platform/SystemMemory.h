#pragma once

#include <cstdint>
#include <optional>
#include <string>

// What the system says of its memory, for a program that is to refuse work its memory cannot hold
// rather than be killed for it. Any thread.

namespace Vemar::Platform {

// The memory the system could give for new work without swapping (the kernel's estimate,
// MemAvailable), in bytes; nothing when it cannot be read.
std::optional<int64_t> availableMemoryBytes();

// What this process may still take, and what sets that bound.
struct MemoryRoom
{
    int64_t bytes = 0;
    // "the system's free memory (MemAvailable)", or the control group whose limit is nearest:
    // "the memory limit of control group /app/job (memory.max)".
    std::string boundBy;
};

// The least of the system's free memory and, for the process's control group and every group
// above it that has a memory limit (memory.max of cgroup v2, memory.limit_in_bytes of v1), that
// limit less the group's use: in a container MemAvailable is the host's figure, and the group's
// limit is where the process is killed. Nothing when neither can be read. root is put before
// every path read (/proc/self/cgroup, /proc/self/mountinfo, /proc/meminfo and the groups' folders)
// so that a test can lay out a system of its own; empty for this one.
std::optional<MemoryRoom> memoryRoom(const std::string& root = {});

} // namespace Vemar::Platform
