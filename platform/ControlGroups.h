#pragma once

// Where this process's control groups keep their settings, for the limits the system sets on it
// (processors, memory). Pure text work on what the caller read; any thread.

#include <string>
#include <vector>

namespace Vemar::Platform {

// The folder of one control group that governs this process: its own group's, or one above it.
struct ControlGroupFolder
{
    std::string path;
    bool v2 = false; // cgroup v2's unified hierarchy, else a v1 hierarchy
};

// The folders of the process's groups, each hierarchy's from the process's own group up to the
// hierarchy's mount point: cgroup v2's, and those of every v1 hierarchy that holds v1Controller
// ("cpu", "memory"). mountInfo and groups are the texts of /proc/self/mountinfo and
// /proc/self/cgroup. A group outside its mount's root (the view from inside a namespace) is read at
// the mount point alone.
std::vector<ControlGroupFolder> controlGroupFolders(
    const std::string& mountInfo, const std::string& groups, const std::string& v1Controller);

} // namespace Vemar::Platform
