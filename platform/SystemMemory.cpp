#include "platform/SystemMemory.h"

#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace Vemar::Platform {

std::optional<int64_t> availableMemoryBytes()
{
    const int fd = ::open("/proc/meminfo", O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return std::nullopt;
    // The field stands in the first lines.
    char text[1024];
    const ssize_t n = ::read(fd, text, sizeof text - 1);
    ::close(fd);
    if (n <= 0)
        return std::nullopt;
    text[n] = '\0';
    const char* line = std::strstr(text, "MemAvailable:");
    long long kilobytes = 0;
    if (line == nullptr || std::sscanf(line + std::strlen("MemAvailable:"), "%lld kB", &kilobytes) != 1
        || kilobytes < 0)
        return std::nullopt;
    return int64_t(kilobytes) * 1024;
}

} // namespace Vemar::Platform
