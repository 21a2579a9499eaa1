#pragma once

#include "platform/ControlGroups.h"
#include "platform/TempFolder.h"
#include "support/SavedVariable.h"

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

// A memory group of a test's own below the process's group, with a limit and no swap, as a
// container puts its processes in one: for a command started in it, or for the test's process
// itself. Made only where the system lets the test (root, a writable /sys/fs/cgroup, a memory
// controller); else whyNot() says why. And a folder for the swap files in shared memory, whose
// files count against the group that writes them.

namespace Vemar::Testing {

inline std::string textOf(const std::string& path)
{
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

inline bool writeText(const std::string& path, const std::string& text)
{
    std::ofstream out(path);
    out << text;
    out.flush();
    return bool(out);
}

// A memory group below the process's own, with a limit and no swap; removed with the object once
// its processes have ended.
class MemoryGroup
{
public:
    explicit MemoryGroup(int64_t limitBytes)
    {
        for (const Vemar::Platform::ControlGroupFolder& folder : Vemar::Platform::controlGroupFolders(
                 textOf("/proc/self/mountinfo"), textOf("/proc/self/cgroup"), "memory")) {
            // The process's own group comes first in each hierarchy; a v2 one needs the memory
            // controller among those it can hand down.
            if (folder.v2 ? textOf(folder.path + "/cgroup.controllers").find("memory") == std::string::npos
                          : ::access((folder.path + "/memory.limit_in_bytes").c_str(), F_OK) != 0)
                continue;
            make(folder, limitBytes);
            return;
        }
        why_ = "no memory controller in the process's control groups";
    }
    ~MemoryGroup()
    {
        if (path_.empty())
            return;
        if (joined_)
            writeText(parent_ + "/cgroup.procs", std::to_string(::getpid()));
        // The kernel lets a group go once its last process has been reaped.
        for (int i = 0; i < 200 && ::rmdir(path_.c_str()) != 0 && errno == EBUSY; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    MemoryGroup(const MemoryGroup&) = delete;
    MemoryGroup& operator=(const MemoryGroup&) = delete;

    // Empty once made.
    const std::string& whyNot() const { return why_; }
    // Moves this process into the group, until the object goes (it then goes back to the group it
    // came from); false when it cannot.
    bool join()
    {
        if (path_.empty() || !writeText(path_ + "/cgroup.procs", std::to_string(::getpid())))
            return false;
        joined_ = true;
        return true;
    }
    // The most memory the group's processes held at once since it was made (memory.peak; in a v1
    // hierarchy memory.max_usage_in_bytes); -1 where the kernel does not say.
    int64_t peakBytes() const
    {
        const std::string text
            = path_.empty() ? std::string() : textOf(path_ + (v2_ ? "/memory.peak" : "/memory.max_usage_in_bytes"));
        return text.empty() ? -1 : std::stoll(text);
    }
    // The program and first arguments that start a command in the group.
    std::vector<std::string> through() const
    {
        return {"/bin/sh", "-c", "echo $$ > \"$0\" && exec \"$@\"", path_ + "/cgroup.procs"};
    }

private:
    void make(const Vemar::Platform::ControlGroupFolder& parent, int64_t limitBytes)
    {
        const std::string path = parent.path + "/vemar-demo-test-" + std::to_string(::getpid());
        if (::mkdir(path.c_str(), 0755) != 0) {
            why_ = "cannot make a control group in " + parent.path + ": " + std::strerror(errno);
            return;
        }
        path_ = path;
        parent_ = parent.path;
        v2_ = parent.v2;
        const std::string limitFile = parent.v2 ? "/memory.max" : "/memory.limit_in_bytes";
        if (parent.v2 && ::access((path + limitFile).c_str(), F_OK) != 0)
            writeText(parent.path + "/cgroup.subtree_control", "+memory");
        if (!writeText(path + limitFile, std::to_string(limitBytes))) {
            why_ = "cannot set the memory limit of " + path;
            return;
        }
        // Without swap, so that memory past the limit is killed for at once, as on a host without it.
        if (parent.v2)
            writeText(path + "/memory.swap.max", "0");
        else if (::access((path + "/memory.memsw.limit_in_bytes").c_str(), F_OK) == 0)
            writeText(path + "/memory.memsw.limit_in_bytes", std::to_string(limitBytes));
    }

    std::string path_;
    std::string parent_;
    std::string why_;
    bool joined_ = false;
    bool v2_ = false;
};

// A folder of the test's own in /dev/shm, a tmpfs, that TMPDIR names for as long as the object
// lives, so that the swap files of what the test starts go there: written from a memory group,
// they take the group's memory. Removed with its files when the object goes, and TMPDIR set back;
// made only where /dev/shm is a tmpfs, else whyNot() says why. Made after the group, it goes
// before it.
class SwapFolderInMemory
{
public:
    // /dev/shm/<name>-<this process's id>.
    explicit SwapFolderInMemory(const std::string& name)
    {
        if (Vemar::Platform::memoryFileSystemOf("/dev/shm") != "tmpfs") {
            why_ = "/dev/shm is no tmpfs here";
            return;
        }
        path_ = "/dev/shm/" + name + "-" + std::to_string(::getpid());
        std::filesystem::create_directory(path_);
        setenv("TMPDIR", path_.c_str(), 1);
    }
    ~SwapFolderInMemory()
    {
        if (path_.empty())
            return;
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    SwapFolderInMemory(const SwapFolderInMemory&) = delete;
    SwapFolderInMemory& operator=(const SwapFolderInMemory&) = delete;

    // Empty once made.
    const std::string& whyNot() const { return why_; }
    const std::string& path() const { return path_; }

private:
    SavedVariable tmpdir_{"TMPDIR"};
    std::string path_;
    std::string why_;
};

} // namespace Vemar::Testing
