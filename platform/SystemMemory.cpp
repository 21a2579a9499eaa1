/*
 * Works out how much more memory the process can take, and whether the kernel killed anything in
 * its control groups, from text files under /proc and the groups' folders. The small readers at
 * the top turn a missing file, a missing line or "no limit" into nullopt, so callers skip that
 * figure instead of failing. memoryRoom and memoryKills both walk the folders that memoryFolders
 * finds, choosing v1 or v2 file names for each folder. killedForMemoryUnder touches no file: it
 * compares two results of memoryKills, one taken before a child runs and one after. Nothing is
 * cached, so each call reads the system afresh.
 */
#include "platform/SystemMemory.h"

#include "platform/ControlGroups.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/resource.h>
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
    // Closes the descriptor on every way out, including an exception from append when memory is
    // short.
    const struct Closer
    {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};
    std::string text;
    char buffer[4096];
    // The size test stops a runaway file at about 1 MiB. A read that fails part way ends the loop
    // too, so the caller gets the text so far, possibly empty, rather than nullopt.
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
    // The v1 "no limit" figure, 9223372036854771712 with 4 KiB pages, is above 2^62 and so counts
    // as none.
    const unsigned long long v = std::strtoull(text->c_str(), nullptr, 10);
    if (v >= (1ull << 62))
        return std::nullopt;
    return int64_t(v);
}

// The number after "name " at the start of a line of a group's key-value file (memory.stat,
// memory.events, memory.oom_control); nothing when the file or the line is not there.
std::optional<int64_t> valueIn(const std::string& path, const std::string& name)
{
    const std::optional<std::string> text = readText(path);
    if (!text)
        return std::nullopt;
    // The trailing space makes the name match whole: "oom_kill " passes over the line
    // "oom_kill_disable 0" of a v1 memory.oom_control.
    const std::string key = name + " ";
    for (std::size_t at = 0; at < text->size();) {
        // Without a final newline find gives npos, which min turns into the text's size; at then
        // moves past the end and the loop stops.
        const std::size_t end = std::min(text->find('\n', at), text->size());
        if (text->compare(at, key.size(), key) == 0) {
            const char* digits = text->c_str() + at + key.size();
            if (!std::isdigit(static_cast<unsigned char>(*digits)))
                return std::nullopt;
            const unsigned long long v = std::strtoull(digits, nullptr, 10);
            return v >= (1ull << 62) ? std::nullopt : std::optional<int64_t>(int64_t(v));
        }
        at = end + 1;
    }
    return std::nullopt;
}

// The groups' folders of the memory controller, the process's own first; empty when the process's
// groups cannot be read.
std::vector<ControlGroupFolder> memoryFolders(const std::string& root)
{
    const std::optional<std::string> groups = readText(root + "/proc/self/cgroup");
    const std::optional<std::string> mountinfo = readText(root + "/proc/self/mountinfo");
    if (!groups || !mountinfo)
        return {};
    return controlGroupFolders(*mountinfo, *groups, "memory");
}

std::optional<int64_t> limitOf(const std::string& root, const ControlGroupFolder& folder)
{
    return bytesIn(root + folder.path + "/" + (folder.v2 ? "memory.max" : "memory.limit_in_bytes"));
}

} // namespace

std::optional<int64_t> availableMemoryBytes()
{
    return memAvailable({});
}

std::optional<MemoryRoom> memoryRoom(const std::string& root)
{
    // The smallest room seen so far, starting from the system's figure; a group replaces it only
    // when strictly smaller, so a tie keeps the earlier bound.
    std::optional<MemoryRoom> least;
    if (const std::optional<int64_t> available = memAvailable(root))
        least = MemoryRoom{*available, "the system's free memory (MemAvailable)", 0};
    for (const ControlGroupFolder& folder : memoryFolders(root)) {
        const char* limitFile = folder.v2 ? "memory.max" : "memory.limit_in_bytes";
        const char* useFile = folder.v2 ? "memory.current" : "memory.usage_in_bytes";
        const std::optional<int64_t> limit = limitOf(root, folder);
        if (!limit)
            continue;
        // The inactive page cache goes before the kernel kills anyone: it is room.
        const int64_t reclaimable
            = valueIn(root + folder.path + "/memory.stat", folder.v2 ? "inactive_file" : "total_inactive_file")
                  .value_or(0);
        // With a limit of 1000 MiB, a usage of 900 and 300 of inactive cache, use is 600 and room
        // 400. The files are read one after another and can disagree, so both results are held at
        // 0 or more.
        const int64_t use = std::max<int64_t>(0, bytesIn(root + folder.path + "/" + useFile).value_or(0) - reclaimable);
        const int64_t room = std::max<int64_t>(0, *limit - use);
        if (!least || room < least->bytes)
            least
                = MemoryRoom{room, "the memory limit of control group " + folder.path + " (" + limitFile + ")", *limit};
    }
    return least;
}

std::optional<AddressSpaceRoom> addressSpaceRoom()
{
    rlimit limit{};
    if (::getrlimit(RLIMIT_AS, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY)
        return std::nullopt;
    // "VmSize:\t  123456 kB"
    const std::optional<std::string> status = readText("/proc/self/status");
    // The leading newline ties the match to the start of a line; the 8 skipped below is the length
    // of "\nVmSize:".
    const std::size_t at = status ? status->find("\nVmSize:") : std::string::npos;
    if (at == std::string::npos)
        return std::nullopt;
    const char* digits = status->c_str() + at + 8;
    while (*digits == ' ' || *digits == '\t')
        ++digits;
    if (!std::isdigit(static_cast<unsigned char>(*digits)))
        return std::nullopt;
    const unsigned long long mappedKb = std::strtoull(digits, nullptr, 10);
    // Both figures are capped before they become signed: the limit at INT64_MAX, the mapped size
    // at 2^50 kB, which times 1024 is 2^60 and still fits.
    return AddressSpaceRoom{
        int64_t(std::min<rlim_t>(limit.rlim_cur, rlim_t(INT64_MAX))), int64_t(std::min(mappedKb, 1ull << 50)) * 1024};
}

void memoryRanOutText(const char* what, char* out, std::size_t size) noexcept
{
    if (size == 0)
        return;
    // Written before any figure is read, because the readers build strings and may throw when
    // memory is out; out then already holds a complete text.
    std::snprintf(out, size, "%s", what);
    // Rounds to the nearest MiB by adding half of one before the shift: 1.5 MiB gives 2.
    const auto mib = [](int64_t bytes) { return static_cast<long long>((bytes + (int64_t(1) << 19)) >> 20); };
    try {
        if (const std::optional<AddressSpaceRoom> space = addressSpaceRoom()) {
            std::snprintf(out, size,
                "%s: past this process's address-space limit (RLIMIT_AS), %lld MiB, of which %lld MiB is mapped", what,
                mib(space->limitBytes), mib(space->mappedBytes));
        } else if (const std::optional<MemoryRoom> room = memoryRoom()) {
            std::snprintf(out, size, "%s: %lld MiB left to this process, bound by %s", what, mib(room->bytes),
                room->boundBy.c_str());
            if (room->groupLimitBytes > 0) {
                // snprintf ended the text within size, so used is at most size - 1 and the rest
                // has room for at least the terminator.
                const std::size_t used = std::strlen(out);
                std::snprintf(out + used, size - used, ", %lld MiB", mib(room->groupLimitBytes));
            }
        }
    } catch (...) {
        // The figures could not be read: the words stand alone.
    }
}

std::vector<GroupMemoryKills> memoryKills(const std::string& root)
{
    std::vector<GroupMemoryKills> counts;
    for (const ControlGroupFolder& folder : memoryFolders(root)) {
        const std::optional<int64_t> kills
            = valueIn(root + folder.path + "/" + (folder.v2 ? "memory.events" : "memory.oom_control"), "oom_kill");
        // A group without the counter is left out instead of being listed with 0 kills.
        if (kills)
            counts.push_back({folder.path, *kills, limitOf(root, folder).value_or(0)});
    }
    return counts;
}

std::optional<int64_t> killedForMemoryUnder(
    const std::vector<GroupMemoryKills>& before, const std::vector<GroupMemoryKills>& after)
{
    std::optional<int64_t> least;
    for (const GroupMemoryKills& now : after) {
        const auto was
            = std::find_if(before.begin(), before.end(), [&](const GroupMemoryKills& b) { return b.path == now.path; });
        // A group absent from the first reading has no count to compare with, so its kills are not
        // taken as new.
        if (was == before.end() || now.kills <= was->kills)
            continue;
        // 0 means no limit, so it must not win as the smallest: limits of 0, 512 MiB and 256 MiB
        // among the risen groups give 256 MiB, and 0 remains only when none has a limit.
        if (!least || (now.limitBytes > 0 && (*least == 0 || now.limitBytes < *least)))
            least = now.limitBytes;
    }
    return least;
}

} // namespace Vemar::Platform
