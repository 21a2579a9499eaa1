#include "platform/LockedFolder.h"

#include "platform/FileLock.h"
#include "platform/LockedFile.h"
#include "platform/OwnFiles.h"

#include <fcntl.h>
#include <sched.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace Vemar::Platform {

namespace {

// The folder at path opened (never through a link) and locked; -1 when it cannot be, when another
// user owns it (a process run by root must not take, let alone remove, another user's folders),
// or when path no longer names what was opened. A folder made for the run is held without a lock
// where the system gives none (madeNow); one a purge found is then left alone.
int openLocked(const std::string& path, bool madeNow)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return -1;
    struct stat info
    {
    };
    if (::fstat(fd, &info) == 0 && info.st_uid == ::geteuid()) {
        const LockTaken lock = lockExclusive(fd);
        if ((lock == LockTaken::Locked || (madeNow && lock == LockTaken::Refused)) && pathStillNames(fd, path))
            return fd;
    }
    ::close(fd);
    return -1;
}

// The names mkdtemp gives: the prefix and six letters or digits.
bool madeHere(const std::string& path, const std::string& folder, const std::string& prefix)
{
    const std::size_t start = folder.size() + 1 + prefix.size();
    if (path.size() != start + 6)
        return false;
    for (std::size_t i = start; i < path.size(); ++i) {
        const char c = path[i];
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')))
            return false;
    }
    return true;
}

} // namespace

LockedFolder::LockedFolder(const std::string& parent, const std::string& prefix)
{
    // A purge in another process may lock and remove the new folder in the moment between its
    // making and our lock; a new name is tried then.
    for (int attempt = 0; attempt < 100; ++attempt) {
        const std::string pattern = parent + '/' + prefix + "XXXXXX";
        std::vector<char> name(pattern.begin(), pattern.end());
        name.push_back('\0');
        if (::mkdtemp(name.data()) == nullptr)
            return;
        const int fd = openLocked(name.data(), true);
        if (fd >= 0) {
            fd_ = fd;
            maker_ = ::getpid();
            path_ = name.data();
            return;
        }
        // Gone already, or about to go: the name is ours alone, and only an empty folder goes.
        ::rmdir(name.data());
        ::sched_yield();
    }
}

LockedFolder::~LockedFolder()
{
    if (fd_ < 0)
        return;
    // Emptied and removed while still locked, so that no purge takes a new folder of that name
    // meanwhile.
    if (maker_ == ::getpid() && pathStillNames(fd_, path_) && removeFolderContents(fd_))
        ::rmdir(path_.c_str());
    ::close(fd_);
}

int removeUnlockedFolders(const std::string& folder, const std::string& prefix)
{
    int removed = 0;
    for (const std::string& path : pathsIn(folder, prefix, "")) {
        if (!madeHere(path, folder, prefix))
            continue;
        const int fd = openLocked(path, false);
        if (fd < 0)
            continue;
        if (removeFolderContents(fd) && ::rmdir(path.c_str()) == 0)
            ++removed;
        ::close(fd);
    }
    return removed;
}

} // namespace Vemar::Platform
