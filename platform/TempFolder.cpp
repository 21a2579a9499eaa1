#include "platform/TempFolder.h"

#include <cstdlib>

namespace Vemar::Platform {

std::string tempFolder()
{
    const char* env = std::getenv("TMPDIR");
    std::string folder = (env != nullptr && env[0] != '\0') ? env : "/tmp";
    while (folder.size() > 1 && folder.back() == '/')
        folder.pop_back();
    return folder;
}

} // namespace Vemar::Platform
