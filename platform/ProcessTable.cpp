#include "platform/ProcessTable.h"

#include <climits>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace Vemar::Platform {

bool isProcessRunning(int64_t processId)
{
    if (processId < 1 || processId > INT_MAX)
        return false;
    char path[64];
    std::snprintf(path, sizeof path, "/proc/%lld/stat", static_cast<long long>(processId));
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    char text[512];
    const ssize_t n = ::read(fd, text, sizeof text - 1);
    ::close(fd);
    if (n <= 0)
        return false;
    text[n] = '\0';
    // "pid (comm) S ...": the command may itself hold parentheses, so the state follows the last one.
    const char* close = std::strrchr(text, ')');
    if (close == nullptr || close[1] != ' ' || close[2] == '\0')
        return false;
    const char state = close[2];
    return state != 'Z' && state != 'X' && state != 'x';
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
