#pragma once

#include <cstdint>
#include <string>

// How many processors this process may keep busy: those of its affinity mask, which a container or
// a `taskset` may keep well below the processors the machine has, and no more than a control
// group's CPU quota grants (a container started with a CPU limit gets a quota, not a smaller
// mask). Helper threads beyond it would only take turns with each other.

namespace Vemar::Platform {

// The smaller of the calling thread's affinity mask (asked on every call: a thread may change it)
// and cgroupProcessorLimit() of this process's own groups (read on the first call); at least 1.
int32_t usableProcessorCount();

// The processors a CPU quota grants, rounded up: the tightest quota of the process's group and
// every group above it, cgroup v2 ("cpu.max": quota and period, or "max") and v1 ("cpu.cfs_quota_us"
// over "cpu.cfs_period_us", -1 for none). mountInfo is the text of /proc/self/mountinfo (where the
// hierarchies are mounted), groups that of /proc/self/cgroup (the process's group in each); the
// quota files are read from the mount points. 0 when no quota applies or nothing can be read.
int32_t cgroupProcessorLimit(const std::string& mountInfo, const std::string& groups);

} // namespace Vemar::Platform
