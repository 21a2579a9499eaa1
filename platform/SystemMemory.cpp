#include "platform/SystemMemory.h"

#include "platform/ControlGroups.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace Vemar::Platform {

namespace {

// A small file's text (the kernel's files say what they hold in one read); nothing when it cannot
// be read.
std::optional<std::string> readText(const std::string& path)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return std::nullopt;
    const struct Closer
    {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};
    std::string text;
    char buffer[4096];
    for (ssize_t n; (n = ::read(closer.fd, buffer, sizeof buffer)) > 0 && text.size() < (1u << 20);)
        text.append(buffer, std::size_t(n));
    return text;
}

std::optional<int64_t> memAvailable(const std::string& root)
{
    const std::optional<std::string> text = readText(root + "/proc/meminfo");
    if (!text)
        return std::nullopt;
    const std::size_t at = text->find("MemAvailable:");
    long long kilobytes = 0;
    if (at == std::string::npos
        || std::sscanf(text->c_str() + at + std::strlen("MemAvailable:"), "%lld kB", &kilobytes) != 1 || kilobytes < 0)
        return std::nullopt;
    return int64_t(kilobytes) * 1024;
}

// A number of bytes a group's file holds; nothing for "max" (no limit) or a file that is not there.
// cgroup v1 says "no limit" as a number near 2^63.
std::optional<int64_t> bytesIn(const std::string& path)
{
    const std::optional<std::string> text = readText(path);
    if (!text || text->empty() || !std::isdigit(static_cast<unsigned char>((*text)[0])))
        return std::nullopt;
    const unsigned long long v = std::strtoull(text->c_str(), nullptr, 10);
    if (v >= (1ull << 62))
        return std::nullopt;
    return int64_t(v);
}

} // namespace

std::optional<int64_t> availableMemoryBytes()
{
    return memAvailable({});
}

std::optional<MemoryRoom> memoryRoom(const std::string& root)
{
    std::optional<MemoryRoom> least;
    if (const std::optional<int64_t> available = memAvailable(root))
        least = MemoryRoom{*available, "the system's free memory (MemAvailable)"};
    const std::optional<std::string> groups = readText(root + "/proc/self/cgroup");
    const std::optional<std::string> mountinfo = readText(root + "/proc/self/mountinfo");
    if (!groups || !mountinfo)
        return least;
    for (const ControlGroupFolder& folder : controlGroupFolders(*mountinfo, *groups, "memory")) {
        const char* limitFile = folder.v2 ? "memory.max" : "memory.limit_in_bytes";
        const char* useFile = folder.v2 ? "memory.current" : "memory.usage_in_bytes";
        const std::optional<int64_t> limit = bytesIn(root + folder.path + "/" + limitFile);
        if (!limit)
            continue;
        const int64_t room = std::max<int64_t>(0, *limit - bytesIn(root + folder.path + "/" + useFile).value_or(0));
        if (!least || room < least->bytes)
            least = MemoryRoom{room, "the memory limit of control group " + folder.path + " (" + limitFile + ")"};
    }
    return least;
}

} // namespace Vemar::Platform
