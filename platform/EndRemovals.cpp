#include "platform/EndRemovals.h"

#include "platform/OwnFiles.h"

#include <atomic>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace Vemar::Platform {
namespace {

constexpr std::size_t kPathMax = 4096;

// A file or folder the ends remove (the swap file, Qt's runtime folder), and the identity it had
// when it was registered, so that whatever takes its name later is left alone; and the process that
// registered it, so that a child forked from it leaves the parent's alone.
struct PreparedRemoval
{
    char path[kPathMax] = {};
    dev_t device = 0;
    ino_t inode = 0;
    pid_t owner = 0;
    std::atomic<bool> set{false};
};

PreparedRemoval g_removal;
PreparedRemoval g_folderRemoval;

bool prepareRemoval(PreparedRemoval& removal, const std::string& path)
{
    removal.set.store(false);
    if (path.empty() || path.size() >= sizeof removal.path)
        return false;
    struct stat info;
    if (::lstat(path.c_str(), &info) != 0)
        return false;
    std::memcpy(removal.path, path.c_str(), path.size() + 1);
    removal.device = info.st_dev;
    removal.inode = info.st_ino;
    removal.owner = ::getpid();
    removal.set.store(true);
    return true;
}

bool stillNamed(const PreparedRemoval& removal)
{
    struct stat info;
    return removal.set.load() && removal.owner == ::getpid() && ::lstat(removal.path, &info) == 0
        && info.st_dev == removal.device && info.st_ino == removal.inode;
}

// Removes the registered folder with what it holds, when its name still names what was registered;
// its entries are reached through the folder opened without following a link.
void removePreparedFolder()
{
    if (!g_folderRemoval.set.load() || g_folderRemoval.owner != ::getpid())
        return;
    const int fd = ::open(g_folderRemoval.path, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return;
    struct stat info;
    if (::fstat(fd, &info) == 0 && info.st_dev == g_folderRemoval.device && info.st_ino == g_folderRemoval.inode
        && removeFolderContents(fd) && stillNamed(g_folderRemoval))
        ::rmdir(g_folderRemoval.path);
    ::close(fd);
}

} // namespace

bool removeFileOnCrash(const std::string& path)
{
    return prepareRemoval(g_removal, path);
}

bool removeFolderOnCrash(const std::string& path)
{
    return prepareRemoval(g_folderRemoval, path);
}

void removeRegisteredFileAndFolder()
{
    if (stillNamed(g_removal))
        ::unlink(g_removal.path);
    removePreparedFolder();
}

} // namespace Vemar::Platform
