#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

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
    // That group's limit; 0 when the system's free memory sets the bound.
    int64_t groupLimitBytes = 0;
};

// The least of the system's free memory and, for the process's control group and every group
// above it that has a memory limit (memory.max of cgroup v2, memory.limit_in_bytes of v1), that
// limit less the group's use: in a container MemAvailable is the host's figure, and the group's
// limit is where the process is killed. A group's use leaves out the page cache the kernel takes
// back before it kills (inactive_file of memory.stat, total_inactive_file in v1): a container that
// has just read a large file still has that room. Nothing when neither can be read. root is put before
// every path read (/proc/self/cgroup, /proc/self/mountinfo, /proc/meminfo and the groups' folders)
// so that a test can lay out a system of its own; empty for this one.
std::optional<MemoryRoom> memoryRoom(const std::string& root = {});

// The address-space limit of this process (RLIMIT_AS, as prlimit --as sets it) and what it has
// mapped (VmSize), in bytes: past the limit every new mapping fails, whatever memory is free.
// Nothing when no limit is set, or what is mapped cannot be read.
struct AddressSpaceRoom
{
    int64_t limitBytes = 0;
    int64_t mappedBytes = 0;
};
std::optional<AddressSpaceRoom> addressSpaceRoom();

// What ran out (what: "the system gave no more memory"), with the figures that bound this
// process's memory as far as they can be read: under an address-space limit that limit and what
// the process has mapped, else what it may still take and what sets that. Into out (size bytes,
// always ended), for the line a process logs when memory ran out: reading the figures takes
// little, and what stands alone when even that fails.
void memoryRanOutText(const char* what, char* out, std::size_t size) noexcept;

// How many processes the kernel has killed for lack of memory in one of this process's control
// groups (and those below it), and that group's memory limit (0 for none).
struct GroupMemoryKills
{
    std::string path;
    int64_t kills = 0;
    int64_t limitBytes = 0;
};

// The count of each group, from the process's own up to the mount, that keeps one (oom_kill of
// memory.events in cgroup v2, of memory.oom_control in v1); root as for memoryRoom. Two readings,
// before a child starts and after it ended, say whether the kernel killed it for memory.
std::vector<GroupMemoryKills> memoryKills(const std::string& root = {});

// Whether a count rose from before to after: then the least limit among the groups whose count
// rose (0 when none of them has one, the system's memory having run out); else nothing.
std::optional<int64_t> killedForMemoryUnder(
    const std::vector<GroupMemoryKills>& before, const std::vector<GroupMemoryKills>& after);

} // namespace Vemar::Platform
