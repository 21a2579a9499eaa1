#include "platform/ProcessTable.h"

#include <climits>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <unistd.h>

namespace Vemar::Platform {

namespace {

// The fields of /proc/<id>/stat after the command, from the state on; empty when there is no such
// process. The command may itself hold parentheses, so the fields follow the last one.
std::string statFields(int64_t processId)
{
    if (processId < 1 || processId > INT_MAX)
        return {};
    char path[64];
    std::snprintf(path, sizeof path, "/proc/%lld/stat", static_cast<long long>(processId));
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return {};
    char text[1024];
    const ssize_t n = ::read(fd, text, sizeof text - 1);
    ::close(fd);
    if (n <= 0)
        return {};
    text[n] = '\0';
    const char* close = std::strrchr(text, ')');
    if (close == nullptr || close[1] != ' ' || close[2] == '\0')
        return {};
    return std::string(close + 2);
}

} // namespace

bool isProcessRunning(int64_t processId)
{
    const std::string fields = statFields(processId);
    if (fields.empty())
        return false;
    const char state = fields[0];
    return state != 'Z' && state != 'X' && state != 'x';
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

std::optional<int64_t> processPeakResidentBytes(int64_t processId)
{
    if (processId < 1 || processId > INT_MAX)
        return std::nullopt;
    char path[64];
    std::snprintf(path, sizeof path, "/proc/%lld/status", static_cast<long long>(processId));
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return std::nullopt;
    char text[4096];
    const ssize_t n = ::read(fd, text, sizeof text - 1);
    ::close(fd);
    if (n <= 0)
        return std::nullopt;
    text[n] = '\0';
    const char* line = std::strstr(text, "\nVmHWM:");
    unsigned long long kib = 0;
    if (line == nullptr || std::sscanf(line + 7, " %llu kB", &kib) != 1)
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

} // namespace Vemar::Platform
