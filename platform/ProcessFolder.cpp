#include "platform/ProcessFolder.h"

#include "platform/TempFolder.h"

#include <cstdlib>
#include <unistd.h>
#include <vector>

namespace Vemar::Platform {

ProcessFolder::ProcessFolder(const std::string& prefix)
{
    const std::string pattern = tempFolder() + '/' + prefix + "XXXXXX";
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    if (::mkdtemp(name.data()) != nullptr)
        path_ = name.data();
}

ProcessFolder::~ProcessFolder()
{
    if (!path_.empty())
        ::rmdir(path_.c_str());
}

} // namespace Vemar::Platform
