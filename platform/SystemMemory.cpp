#include "platform/SystemMemory.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sstream>
#include <unistd.h>
#include <vector>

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

// mountinfo writes a space, tab, newline or backslash in a path as an octal escape.
std::string unescaped(const std::string& field)
{
    std::string out;
    for (std::size_t i = 0; i < field.size(); ++i) {
        if (field[i] == '\\' && i + 3 < field.size()) {
            out += char(std::strtol(field.substr(i + 1, 3).c_str(), nullptr, 8));
            i += 3;
        } else {
            out += field[i];
        }
    }
    return out;
}

// A memory hierarchy as it is mounted: where, and which group its root is.
struct Mount
{
    std::string root; // the group the mount shows at its top
    std::string point;
};

// The mount of cgroup v2 (v2) or of v1's memory controller, from /proc/self/mountinfo.
std::optional<Mount> memoryMount(const std::string& mountinfo, bool v2)
{
    std::istringstream lines(mountinfo);
    for (std::string line; std::getline(lines, line);) {
        std::istringstream fields(line);
        std::vector<std::string> f;
        for (std::string field; fields >> field;)
            f.push_back(field);
        std::size_t dash = 6;
        while (dash < f.size() && f[dash] != "-")
            ++dash;
        if (dash + 1 >= f.size())
            continue;
        const std::string& type = f[dash + 1];
        const std::string options = "," + (dash + 3 < f.size() ? f[dash + 3] : std::string()) + ",";
        if (v2 ? type == "cgroup2" : type == "cgroup" && options.find(",memory,") != std::string::npos)
            return Mount{unescaped(f[3]), unescaped(f[4])};
    }
    return std::nullopt;
}

// The room under the limits of the group at path (as /proc/self/cgroup names it) and of every
// group above it within the mount.
void groupRoom(
    const std::string& root, const Mount& mount, const std::string& path, bool v2, std::optional<MemoryRoom>& least)
{
    // A group outside the mount's view (another namespace's) cannot be read here.
    if (path.compare(0, mount.root.size(), mount.root) != 0)
        return;
    const std::string below = mount.root == "/" ? path : path.substr(mount.root.size());
    const char* limitFile = v2 ? "memory.max" : "memory.limit_in_bytes";
    const char* useFile = v2 ? "memory.current" : "memory.usage_in_bytes";
    std::string group = mount.point + (below == "/" ? std::string() : below);
    for (;;) {
        const std::optional<int64_t> limit = bytesIn(root + group + "/" + limitFile);
        if (limit) {
            const int64_t room = std::max<int64_t>(0, *limit - bytesIn(root + group + "/" + useFile).value_or(0));
            if (!least || room < least->bytes)
                least = MemoryRoom{room, "the memory limit of control group " + group + " (" + limitFile + ")"};
        }
        if (group.size() <= mount.point.size())
            return;
        group.erase(group.rfind('/'));
    }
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
    // Each line: hierarchy id, controllers, path; "0::path" is cgroup v2.
    std::istringstream lines(*groups);
    for (std::string line; std::getline(lines, line);) {
        const std::size_t first = line.find(':');
        const std::size_t second = first == std::string::npos ? first : line.find(':', first + 1);
        if (second == std::string::npos)
            continue;
        const std::string controllers = "," + line.substr(first + 1, second - first - 1) + ",";
        const bool v2 = line.compare(0, first, "0") == 0 && controllers == ",,";
        if (!v2 && controllers.find(",memory,") == std::string::npos)
            continue;
        if (const std::optional<Mount> mount = memoryMount(*mountinfo, v2))
            groupRoom(root, *mount, line.substr(second + 1), v2, least);
    }
    return least;
}

} // namespace Vemar::Platform
