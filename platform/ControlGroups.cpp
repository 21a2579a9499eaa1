#include "platform/ControlGroups.h"

#include <algorithm>
#include <cstdlib>
#include <sstream>

namespace Vemar::Platform {

namespace {

std::vector<std::string> split(const std::string& text, char separator)
{
    std::vector<std::string> parts;
    std::string part;
    std::istringstream in(text);
    while (std::getline(in, part, separator))
        parts.push_back(part);
    return parts;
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

// Whether a path has a ".." among its steps.
bool climbsOut(const std::string& path)
{
    for (const std::string& step : split(path, '/'))
        if (step == "..")
            return true;
    return false;
}

// The group's folder and those above it up to the mount point. The group's path is taken below
// the mount's root.
void addFolders(const std::string& mountPoint, const std::string& mountRoot, const std::string& group, bool v2,
    std::vector<ControlGroupFolder>& folders)
{
    std::string relative = "/";
    if (mountRoot == "/")
        relative = group;
    else if (group.compare(0, mountRoot.size(), mountRoot) == 0
        && (group.size() == mountRoot.size() || group[mountRoot.size()] == '/'))
        relative = group.substr(mountRoot.size());
    if (relative.empty() || relative[0] != '/')
        relative = "/" + relative;
    // A group outside the namespace's root is shown climbing out of it ("/../../x"): of its
    // folders only the mount point is in view, and a path joined as it is would leave the mount.
    if (climbsOut(relative))
        relative = "/";
    for (;;) {
        while (relative.size() > 1 && relative.back() == '/')
            relative.pop_back();
        folders.push_back({relative == "/" ? mountPoint : mountPoint + relative, v2});
        if (relative == "/")
            return;
        relative.erase(relative.rfind('/'));
        if (relative.empty())
            relative = "/";
    }
}

} // namespace

std::vector<ControlGroupFolder> controlGroupFolders(
    const std::string& mountInfo, const std::string& groups, const std::string& v1Controller)
{
    // The process's group in the v2 hierarchy ("0::path") and in the v1 hierarchy with the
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
        const std::vector<std::string> named = split(controllers, ',');
        if (std::find(named.begin(), named.end(), v1Controller) != named.end()) {
            v1Group = path;
            haveV1 = true;
        }
    }
    std::vector<ControlGroupFolder> folders;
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
        const std::string root = unescaped(before[3]);
        const std::string mountPoint = unescaped(before[4]);
        if (after[0] == "cgroup2" && haveV2) {
            addFolders(mountPoint, root, v2Group, true, folders);
        } else if (after[0] == "cgroup" && haveV1 && after.size() >= 3) {
            const std::vector<std::string> options = split(after[2], ',');
            if (std::find(options.begin(), options.end(), v1Controller) != options.end())
                addFolders(mountPoint, root, v1Group, false, folders);
        }
    }
    return folders;
}

} // namespace Vemar::Platform
