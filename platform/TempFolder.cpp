/*
 * Picks the folder for temporary files from the environment and tells from statfs whether a
 * folder's files live in memory.
 */
#include "platform/TempFolder.h"

#include <cstdlib>
#include <linux/magic.h>
#include <sys/vfs.h>

namespace Vemar::Platform {

std::string tempFolder()
{
    const char* env = std::getenv("TMPDIR");
    std::string folder = (env != nullptr && env[0] != '\0') ? env : "/tmp";
    // Stops at one character so that the root survives: "/tmp//" becomes "/tmp", "//" becomes "/".
    while (folder.size() > 1 && folder.back() == '/')
        folder.pop_back();
    return folder;
}

std::string memoryFileSystemOf(const std::string& folder)
{
    struct statfs info;
    if (::statfs(folder.c_str(), &info) != 0)
        return {};
    // Shared memory (/dev/shm) is a tmpfs too.
    switch (static_cast<unsigned long>(info.f_type)) {
    case TMPFS_MAGIC:
        return "tmpfs";
    case RAMFS_MAGIC:
        return "ramfs";
    default:
        return {};
    }
}

} // namespace Vemar::Platform
