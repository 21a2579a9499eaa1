#include "platform/ProcessorCount.h"

#include "platform/ControlGroups.h"

#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <fstream>
#include <optional>
#include <sstream>

namespace Vemar::Platform {

namespace {

std::string readText(const std::string& path)
{
    std::ifstream file(path);
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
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

} // namespace

int32_t cgroupProcessorLimit(const std::string& mountInfo, const std::string& groups)
{
    int32_t tightest = 0;
    for (const ControlGroupFolder& folder : controlGroupFolders(mountInfo, groups, "cpu")) {
        const int32_t quota = folder.v2 ? quotaV2(folder.path) : quotaV1(folder.path);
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
