#include "platform/OwnFiles.h"

#include <algorithm>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace Vemar::Platform {

std::vector<std::string> removeOwnFiles(
    const std::string& folder, const std::function<bool(const std::string& name)>& chosen)
{
    std::vector<std::string> removed;
    const int handle = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (handle < 0)
        return removed;
    // The names first: whether a listing goes on to show what follows a removal is left open.
    std::vector<std::string> names;
    if (DIR* listing = ::fdopendir(::fcntl(handle, F_DUPFD_CLOEXEC, 0))) {
        while (const dirent* entry = ::readdir(listing)) {
            const std::string name = entry->d_name;
            if (name != "." && name != ".." && chosen(name))
                names.push_back(name);
        }
        ::closedir(listing);
    }
    const uid_t user = ::geteuid();
    for (const std::string& name : names) {
        struct stat info;
        if (::fstatat(handle, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(info.st_mode)
            && info.st_uid == user && ::unlinkat(handle, name.c_str(), 0) == 0)
            removed.push_back(name);
    }
    ::close(handle);
    std::sort(removed.begin(), removed.end());
    return removed;
}

} // namespace Vemar::Platform
