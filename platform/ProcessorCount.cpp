#include "platform/ProcessorCount.h"

#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <fstream>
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

// Processors a quota of `quota` per `period` grants, rounded up; 0 for none.
int32_t processorsFor(int64_t quota, int64_t period)
{
    if (quota <= 0 || period <= 0)
        return 0;
    return int32_t(std::min<int64_t>((quota + period - 1) / period, INT32_MAX));
}

// "quota period" (v2), quota "max" meaning none.
int32_t quotaV2(const std::string& folder)
{
    std::istringstream in(readText(folder + "/cpu.max"));
    std::string quota;
    int64_t period = 0;
    if (!(in >> quota >> period) || quota == "max")
        return 0;
    try {
        return processorsFor(std::stoll(quota), period);
    } catch (const std::exception&) {
        return 0;
    }
}

int32_t quotaV1(const std::string& folder)
{
    int64_t quota = 0, period = 0;
    std::istringstream(readText(folder + "/cpu.cfs_quota_us")) >> quota;
    std::istringstream(readText(folder + "/cpu.cfs_period_us")) >> period;
    return processorsFor(quota, period);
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
