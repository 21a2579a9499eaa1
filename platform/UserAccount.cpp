#include "platform/UserAccount.h"

#include <pwd.h>
#include <unistd.h>
#include <vector>

namespace Vemar::Platform {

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
