#include "platform/ProcessTable.h"

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace Vemar::Platform {

namespace {

// Opens /proc/<id>/stat; -1 (errno set) when it cannot be opened.
int openStat(int64_t processId)
{
    if (processId < 1 || processId > INT_MAX) {
        errno = ESRCH;
        return -1;
    }
    char path[64];
    std::snprintf(path, sizeof path, "/proc/%lld/stat", static_cast<long long>(processId));
    return ::open(path, O_RDONLY | O_CLOEXEC);
}

// The fields of an open stat file after the command, from the state on; empty when it cannot be
// read (its process was reaped since it was opened). The command may itself hold parentheses, so
// the fields follow the last one.
std::string statFieldsOf(int fd)
{
    char text[1024];
    const ssize_t n = ::pread(fd, text, sizeof text - 1, 0);
    if (n <= 0)
        return {};
    text[n] = '\0';
    const char* close = std::strrchr(text, ')');
    if (close == nullptr || close[1] != ' ' || close[2] == '\0')
        return {};
    return std::string(close + 2);
}

// The same for the process of an id; empty when there is no such process.
std::string statFields(int64_t processId)
{
    const int fd = openStat(processId);
    if (fd < 0)
        return {};
    std::string fields = statFieldsOf(fd);
    ::close(fd);
    return fields;
}

// Whether the stat fields say the process runs: a zombie has ended, not yet reaped.
bool runningIn(const std::string& fields)
{
    if (fields.empty())
        return false;
    const char state = fields[0];
    return state != 'Z' && state != 'X' && state != 'x';
}

// The first 4 KiB of a file of the process table (a status file holds less); empty when it cannot
// be read.
std::string leadingText(const std::string& path)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return {};
    char text[4096];
    const ssize_t n = ::read(fd, text, sizeof text);
    ::close(fd);
    return n > 0 ? std::string(text, std::size_t(n)) : std::string();
}

// 64-bit FNV-1a: the same digest in every build, unlike std::hash.
uint64_t digest(const std::string& text)
{
    uint64_t hash = 14695981039346656037ull;
    for (const unsigned char c : text) {
        hash ^= c;
        hash *= 1099511628211ull;
    }
    return hash;
}

// The mask as a child reports it: the child sets one to read it, the change dies with it. For a
// kernel that does not show the mask in the process's status (before Linux 4.7).
std::optional<mode_t> maskFromChild()
{
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0)
        return std::nullopt;
    const pid_t child = ::fork();
    if (child == 0) {
        // Only async-signal-safe calls in the child of a threaded process.
        const mode_t mask = ::umask(0);
        const bool sent = ::write(ends[1], &mask, sizeof mask) == ssize_t(sizeof mask);
        ::_exit(sent ? 0 : 1);
    }
    ::close(ends[1]);
    mode_t mask = 0;
    const bool read = child > 0 && ::read(ends[0], &mask, sizeof mask) == ssize_t(sizeof mask);
    ::close(ends[0]);
    if (child > 0)
        while (::waitpid(child, nullptr, 0) < 0 && errno == EINTR) { }
    return read ? std::optional<mode_t>(mask) : std::nullopt;
}

} // namespace

bool isProcessRunning(int64_t processId)
{
    return runningIn(statFields(processId));
}

ProcessWatch::~ProcessWatch()
{
    if (fd_ >= 0)
        ::close(fd_);
}

void ProcessWatch::watch(int64_t processId)
{
    const std::lock_guard<std::mutex> lock(mutex_);
    if (fd_ >= 0)
        ::close(fd_);
    id_ = processId;
    fd_ = openStat(processId);
    gone_ = fd_ < 0 && errno != EMFILE && errno != ENFILE;
}

ProcessWatch::State ProcessWatch::look() const
{
    const std::lock_guard<std::mutex> lock(mutex_);
    if (gone_)
        return State::Gone;
    if (fd_ < 0) {
        // The table was full when the watch began: the entry is opened once there is room.
        fd_ = openStat(id_);
        if (fd_ < 0) {
            if (errno != EMFILE && errno != ENFILE) {
                gone_ = true;
                return State::Gone;
            }
            // Asking by the id needs no descriptor; it cannot tell a zombie from a running process.
            const bool named = ::kill(pid_t(id_), 0) == 0 || errno == EPERM;
            return named ? State::RunningWhileTableFull : State::Gone;
        }
    }
    return runningIn(statFieldsOf(fd_)) ? State::Running : State::Gone;
}

std::optional<PageFaultCounts> processPageFaults(int64_t processId)
{
    const std::string fields = statFields(processId);
    // state ppid pgrp session tty_nr tpgid flags minflt cminflt majflt
    char state = 0;
    unsigned long long minor = 0;
    unsigned long long major = 0;
    if (std::sscanf(fields.c_str(), "%c %*d %*d %*d %*d %*d %*u %llu %*u %llu", &state, &minor, &major) != 3)
        return std::nullopt;
    return PageFaultCounts{int64_t(minor), int64_t(major)};
}

std::optional<ProcessorTimes> processProcessorTimes(int64_t processId)
{
    const std::string fields = statFields(processId);
    // state ppid pgrp session tty_nr tpgid flags minflt cminflt majflt cmajflt utime stime
    char state = 0;
    unsigned long long user = 0;
    unsigned long long system = 0;
    if (std::sscanf(fields.c_str(), "%c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %llu %llu", &state, &user, &system)
        != 3)
        return std::nullopt;
    static const long ticks = ::sysconf(_SC_CLK_TCK);
    if (ticks <= 0)
        return std::nullopt;
    const double msPerTick = 1000.0 / double(ticks);
    return ProcessorTimes{double(user) * msPerTick, double(system) * msPerTick};
}

std::optional<int64_t> processPeakResidentBytes(int64_t processId)
{
    if (processId < 1 || processId > INT_MAX)
        return std::nullopt;
    const std::string text = leadingText("/proc/" + std::to_string(processId) + "/status");
    const std::size_t line = text.find("\nVmHWM:");
    unsigned long long kib = 0;
    if (line == std::string::npos || std::sscanf(text.c_str() + line + 7, " %llu kB", &kib) != 1)
        return std::nullopt;
    return int64_t(kib) * 1024;
}

bool isOwnThreadRunning(int64_t threadId)
{
    if (threadId < 1 || threadId > INT_MAX)
        return false;
    char path[64];
    std::snprintf(path, sizeof path, "/proc/self/task/%lld", static_cast<long long>(threadId));
    return ::access(path, F_OK) == 0;
}

int64_t currentProcessId()
{
    return static_cast<int64_t>(::getpid());
}

std::string processIdScope()
{
    // Neither changes while the process lives: a process never leaves its own id namespace.
    static const std::string scope = [] {
        std::string boot = leadingText("/proc/sys/kernel/random/boot_id");
        while (!boot.empty() && (boot.back() == '\n' || boot.back() == ' '))
            boot.pop_back();
        if (boot.empty())
            return std::string();
        char space[128] = {};
        const ssize_t n = ::readlink("/proc/self/ns/pid", space, sizeof space - 1);
        char hex[17];
        std::snprintf(hex, sizeof hex, "%016llx",
            static_cast<unsigned long long>(digest(boot + " " + (n > 0 ? std::string(space, std::size_t(n)) : ""))));
        return std::string(hex);
    }();
    return scope;
}

mode_t fileCreationMask()
{
    const std::string status = leadingText("/proc/self/status");
    const std::size_t line = status.find("\nUmask:");
    unsigned int mask = 0;
    if (line != std::string::npos && std::sscanf(status.c_str() + line + 7, " %o", &mask) == 1)
        return mode_t(mask & 0777);
    // The usual mask, should even a child not answer.
    return maskFromChild().value_or(022);
}

} // namespace Vemar::Platform
