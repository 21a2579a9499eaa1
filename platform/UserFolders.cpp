#include "platform/UserFolders.h"

#include <cstdlib>
#include <fstream>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace Vemar::Platform {
namespace {

std::string environment(const char* name)
{
    const char* value = std::getenv(name);
    return value != nullptr ? std::string(value) : std::string();
}

std::string homeFolder()
{
    std::string home = environment("HOME");
    if (!home.empty())
        return home;
    struct passwd entry;
    struct passwd* result = nullptr;
    std::vector<char> buffer(16384);
    if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &result) == 0 && result != nullptr
        && result->pw_dir != nullptr)
        return result->pw_dir;
    return std::string();
}

// XDG_DOCUMENTS_DIR="$HOME/Documents" in the user-dirs file.
std::string documentsFromUserDirs(const std::string& home)
{
    std::string configHome = environment("XDG_CONFIG_HOME");
    if (configHome.empty())
        configHome = home + "/.config";
    std::ifstream file(configHome + "/user-dirs.dirs");
    std::string line;
    const std::string key = "XDG_DOCUMENTS_DIR=";
    while (std::getline(file, line)) {
        if (line.compare(0, key.size(), key) != 0)
            continue;
        std::string value = line.substr(key.size());
        if (value.size() >= 2 && value.front() == '"' && value.back() == '"')
            value = value.substr(1, value.size() - 2);
        if (value.compare(0, 5, "$HOME") == 0)
            value = home + value.substr(5);
        return value;
    }
    return std::string();
}

bool makePath(const std::string& path)
{
    if (path.empty())
        return false;
    for (std::size_t i = 1; i <= path.size(); ++i) {
        if (i == path.size() || path[i] == '/')
            ::mkdir(path.substr(0, i).c_str(), 0777);
    }
    struct stat info;
    return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

std::string xdgFolder(const char* variable, const char* fallbackBelowHome)
{
    std::string folder = environment(variable);
    if (folder.empty()) {
        const std::string home = homeFolder();
        if (home.empty())
            return std::string();
        folder = home + fallbackBelowHome;
    }
    return makePath(folder) ? folder : std::string();
}

} // namespace

std::string commonDocumentsFolder()
{
    std::string folder = environment("VEMAR_COMMON_DOCUMENTS");
    if (!folder.empty())
        return folder;
    const std::string home = homeFolder();
    if (home.empty())
        return std::string();
    folder = documentsFromUserDirs(home);
    return folder.empty() ? home + "/Documents" : folder;
}

std::string commonAppDataFolder()
{
    std::string folder = environment("VEMAR_COMMON_APPDATA");
    return folder.empty() ? std::string("/var/lib") : folder;
}

std::string appDataFolder()
{
    return xdgFolder("XDG_CONFIG_HOME", "/.config");
}

std::string localAppDataFolder()
{
    return xdgFolder("XDG_DATA_HOME", "/.local/share");
}

std::string userDisplayName()
{
    struct passwd entry;
    struct passwd* result = nullptr;
    std::vector<char> buffer(16384);
    if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &result) != 0 || result == nullptr)
        return std::string();
    std::string name = result->pw_gecos != nullptr ? result->pw_gecos : "";
    const auto comma = name.find(',');
    if (comma != std::string::npos)
        name.resize(comma);
    if (name.empty() && result->pw_name != nullptr)
        name = result->pw_name;
    return name.substr(0, 255);
}

} // namespace Vemar::Platform
