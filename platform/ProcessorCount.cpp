#include "platform/ProcessorCount.h"

#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <fstream>
#include <optional>
#include <sstream>
#include <vector>

namespace Vemar::Platform {

namespace {

std::string readText(const std::string& path)
{
    std::ifstream file(path);
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

std::vector<std::string> split(const std::string& text, char separator)
{
    std::vector<std::string> parts;
    std::string part;
    std::istringstream in(text);
    while (std::getline(in, part, separator))
        parts.push_back(part);
    return parts;
}

// A count as a quota file holds it: decimal digits, optionally after a minus sign, and nothing but
// white space after them. One beyond 64 bits stays at the largest (no kernel writes one; it grants
// more processors than any count). Empty when the text is no such number.
std::optional<int64_t> parseCount(const std::string& text)
{
    std::size_t at = 0;
    while (at < text.size() && std::isspace(static_cast<unsigned char>(text[at])))
        ++at;
    const bool negative = at < text.size() && text[at] == '-';
    if (negative)
        ++at;
    const std::size_t first = at;
    int64_t value = 0;
    for (; at < text.size() && text[at] >= '0' && text[at] <= '9'; ++at) {
        const int digit = text[at] - '0';
        value = value > (INT64_MAX - digit) / 10 ? INT64_MAX : value * 10 + digit;
    }
    if (at == first)
        return std::nullopt;
    for (; at < text.size(); ++at) {
        if (!std::isspace(static_cast<unsigned char>(text[at])))
            return std::nullopt;
    }
    return negative ? -value : value;
}

// Processors a quota of `quota` per `period` grants, rounded up; 0 for none.
int32_t processorsFor(int64_t quota, int64_t period)
{
    if (quota <= 0 || period <= 0)
        return 0;
    const int64_t whole = quota / period + (quota % period != 0 ? 1 : 0);
    return int32_t(std::min<int64_t>(whole, INT32_MAX));
}

// "quota period" (v2), quota "max" meaning none.
int32_t quotaV2(const std::string& folder)
{
    std::istringstream in(readText(folder + "/cpu.max"));
    std::string quota, period, rest;
    if (!(in >> quota >> period) || in >> rest || quota == "max")
        return 0;
    const std::optional<int64_t> quotaCount = parseCount(quota);
    const std::optional<int64_t> periodCount = parseCount(period);
    return quotaCount && periodCount ? processorsFor(*quotaCount, *periodCount) : 0;
}

int32_t quotaV1(const std::string& folder)
{
    const std::optional<int64_t> quota = parseCount(readText(folder + "/cpu.cfs_quota_us"));
    const std::optional<int64_t> period = parseCount(readText(folder + "/cpu.cfs_period_us"));
    return quota && period ? processorsFor(*quota, *period) : 0;
}

// The tightest quota from the group's folder up to the mount point. The group's path is taken
// below the mount's root; a group outside it (the view from inside a namespace) is read from the
// mount point alone.
int32_t tightestQuota(const std::string& mountPoint, const std::string& mountRoot, std::string group, bool v2)
{
    std::string relative = "/";
    if (mountRoot == "/")
        relative = group;
    else if (group.compare(0, mountRoot.size(), mountRoot) == 0
        && (group.size() == mountRoot.size() || group[mountRoot.size()] == '/'))
        relative = group.substr(mountRoot.size());
    if (relative.empty() || relative[0] != '/')
        relative = "/" + relative;
    int32_t tightest = 0;
    for (;;) {
        while (relative.size() > 1 && relative.back() == '/')
            relative.pop_back();
        const std::string folder = relative == "/" ? mountPoint : mountPoint + relative;
        const int32_t quota = v2 ? quotaV2(folder) : quotaV1(folder);
        if (quota > 0)
            tightest = tightest == 0 ? quota : std::min(tightest, quota);
        if (relative == "/")
            return tightest;
        relative.erase(relative.rfind('/'));
        if (relative.empty())
            relative = "/";
    }
}

} // namespace

int32_t cgroupProcessorLimit(const std::string& mountInfo, const std::string& groups)
{
    // The process's group in the v2 hierarchy ("0::path") and in the v1 hierarchy with the cpu
    // controller ("n:cpu,cpuacct:path").
    std::string v2Group, v1Group;
    bool haveV2 = false, haveV1 = false;
    std::istringstream groupLines(groups);
    for (std::string line; std::getline(groupLines, line);) {
        const auto first = line.find(':');
        const auto second = first == std::string::npos ? first : line.find(':', first + 1);
        if (second == std::string::npos)
            continue;
        const std::string controllers = line.substr(first + 1, second - first - 1);
        const std::string path = line.substr(second + 1);
        if (line.compare(0, first, "0") == 0 && controllers.empty()) {
            v2Group = path;
            haveV2 = true;
        }
        for (const std::string& controller : split(controllers, ','))
            if (controller == "cpu") {
                v1Group = path;
                haveV1 = true;
            }
    }
    int32_t tightest = 0;
    std::istringstream mountLines(mountInfo);
    for (std::string line; std::getline(mountLines, line);) {
        // id parent major:minor root mount-point options [optional fields] - type source super-options
        const auto dash = line.find(" - ");
        if (dash == std::string::npos)
            continue;
        const std::vector<std::string> before = split(line.substr(0, dash), ' ');
        const std::vector<std::string> after = split(line.substr(dash + 3), ' ');
        if (before.size() < 5 || after.empty())
            continue;
        const std::string& root = before[3];
        const std::string& mountPoint = before[4];
        int32_t quota = 0;
        if (after[0] == "cgroup2" && haveV2) {
            quota = tightestQuota(mountPoint, root, v2Group, true);
        } else if (after[0] == "cgroup" && haveV1 && after.size() >= 3) {
            const std::vector<std::string> options = split(after[2], ',');
            if (std::find(options.begin(), options.end(), "cpu") != options.end())
                quota = tightestQuota(mountPoint, root, v1Group, false);
        }
        if (quota > 0)
            tightest = tightest == 0 ? quota : std::min(tightest, quota);
    }
    return tightest;
}

int32_t usableProcessorCount()
{
    int32_t count = 0;
    cpu_set_t set;
    CPU_ZERO(&set);
    if (::sched_getaffinity(0, sizeof set, &set) == 0)
        count = CPU_COUNT(&set);
    else
        count = int32_t(::sysconf(_SC_NPROCESSORS_ONLN));
    // A quota is set when the container starts and read once; the mask is the thread's own.
    static const int32_t quota = cgroupProcessorLimit(readText("/proc/self/mountinfo"), readText("/proc/self/cgroup"));
    if (quota > 0)
        count = std::min(count, quota);
    return std::max(1, count);
}

} // namespace Vemar::Platform
