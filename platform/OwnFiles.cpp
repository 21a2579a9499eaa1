#include "platform/OwnFiles.h"

#include "platform/DescriptorReserve.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <dirent.h>
#include <fcntl.h>
#include <iterator>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/vfs.h>
#include <unistd.h>

namespace Vemar::Platform {

namespace {

// The names in the folder open as handle that chosen selects, listed before anything is removed:
// whether a listing goes on to show what follows a removal is left open.
std::vector<std::string> chosenNames(int handle, const std::function<bool(const std::string& name)>& chosen)
{
    std::vector<std::string> names;
    if (DIR* listing = ::fdopendir(::fcntl(handle, F_DUPFD_CLOEXEC, 0))) {
        while (const dirent* entry = ::readdir(listing)) {
            const std::string name = entry->d_name;
            if (name != "." && name != ".." && chosen(name))
                names.push_back(name);
        }
        ::closedir(listing);
    }
    return names;
}

bool removeIfOwn(int folder, const std::string& name, uid_t user)
{
    struct stat info;
    return ::fstatat(folder, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(info.st_mode)
        && info.st_uid == user && ::unlinkat(folder, name.c_str(), 0) == 0;
}

} // namespace

std::vector<std::string> removeOwnFiles(
    const std::string& folder, const std::function<bool(const std::string& name)>& chosen)
{
    std::vector<std::string> removed;
    const int handle = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (handle < 0)
        return removed;
    const uid_t user = ::geteuid();
    for (const std::string& name : chosenNames(handle, chosen)) {
        if (removeIfOwn(handle, name, user))
            removed.push_back(name);
    }
    ::close(handle);
    std::sort(removed.begin(), removed.end());
    return removed;
}

std::vector<std::string> removeUnlockedOwnFiles(
    const std::string& folder, const std::function<bool(const std::string& name)>& chosen)
{
    std::vector<std::string> removed;
    const int handle = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (handle < 0)
        return removed;
    const uid_t user = ::geteuid();
    for (const std::string& name : chosenNames(handle, chosen)) {
        // Looked at before it is opened (a device is never opened), then opened for reading only,
        // never through a link, never waiting on a pipe.
        struct stat named;
        if (::fstatat(handle, name.c_str(), &named, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(named.st_mode)
            || named.st_uid != user)
            continue;
        const int fd = ::openat(handle, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0)
            continue;
        struct stat open;
        if (::fstat(fd, &open) == 0 && S_ISREG(open.st_mode) && open.st_uid == user
            && ::flock(fd, LOCK_EX | LOCK_NB) == 0 && ::fstatat(handle, name.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0
            && named.st_dev == open.st_dev && named.st_ino == open.st_ino && ::unlinkat(handle, name.c_str(), 0) == 0)
            removed.push_back(name);
        ::close(fd);
    }
    ::close(handle);
    std::sort(removed.begin(), removed.end());
    return removed;
}

bool isLocalFileSystem(const std::string& folder)
{
    struct statfs info;
    if (::statfs(folder.c_str(), &info) != 0)
        return false;
    // NFS, SMB (old and new), CIFS, Coda, AFS (two), FUSE, Ceph, 9P, NCP, OCFS2, GFS2, Lustre,
    // OrangeFS, GPFS.
    static constexpr unsigned long kShared[]
        = {0x6969, 0x517B, 0xFE534D42, 0xFF534D42, 0x73757245, 0x5346414F, 0x6B414653, 0x65735546, 0x00C36400,
            0x01021997, 0x564C, 0x7461636F, 0x01161970, 0x0BD00BD0, 0x20030528, 0x47504653};
    const auto type = static_cast<unsigned long>(info.f_type) & 0xFFFFFFFFul;
    return std::find(std::begin(kShared), std::end(kShared), type) == std::end(kShared);
}

bool removeOwnFile(const std::string& folder, const std::string& name)
{
    if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos)
        return false;
    const int handle = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (handle < 0)
        return false;
    const bool removed = removeIfOwn(handle, name, ::geteuid());
    ::close(handle);
    return removed;
}

namespace {

// Each level keeps a small listing buffer on the stack, which may be a signal's alternate stack, so
// the walk goes down so many levels at most; a folder found there is moved up into the folder being
// emptied, under a name of its own, and taken from there in a later pass. So no depth leaves
// anything behind, and the stack stays bounded.
constexpr int kDepthLimit = 16;
// Passes over a folder that still removed something but found more: what plug-in code goes on
// writing meanwhile does not keep the walk going for ever. Passes that moved a deep folder up do
// not count; each of them removed a whole stretch of levels.
constexpr int kPassLimit = 64;
// Folders moved up in a whole walk: each is a stretch of kDepthLimit levels, so a tree up to this
// many stretches deep goes whole, and plug-in code that goes on writing ever deeper trees meanwhile
// does not keep the walk going for ever either.
constexpr int kMoveUpLimit = 256;

struct Walk
{
    int top; // the folder being emptied, where deep folders are moved to
    dev_t device; // its file system: a mount inside is left alone
    bool movedUp; // a folder was moved up into top since the last pass over top
    int moves; // folders moved up in the whole walk
};

bool emptyFolder(int folder, Walk& walk, int depth);

bool isDots(const char* name)
{
    return name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'));
}

// Moves the folder name in folder up into the top folder, under a new name that nothing there has
// (its inode number, and an attempt count when that is taken).
bool moveUp(int folder, const char* name, ino_t inode, Walk& walk)
{
    if (walk.moves >= kMoveUpLimit)
        return false;
    for (unsigned attempt = 0; attempt < 64; ++attempt) {
        char target[48] = ".deep-";
        std::size_t size = 6;
        for (uint64_t value = static_cast<uint64_t>(inode) * 64 + attempt; value != 0 || size == 6; value >>= 4)
            target[size++] = "0123456789abcdef"[value & 0xF];
        target[size] = '\0';
        if (::renameat2(folder, name, walk.top, target, RENAME_NOREPLACE) == 0) {
            walk.movedUp = true;
            ++walk.moves;
            return true;
        }
        if (errno != EEXIST)
            return false;
    }
    return false;
}

// Removes one entry: a folder with what it holds, anything else (a link too) itself. A name that
// changed its kind meanwhile fails here and is taken again in the next pass.
bool removeEntry(int folder, const char* name, Walk& walk, int depth)
{
    struct stat info;
    if (::fstatat(folder, name, &info, AT_SYMLINK_NOFOLLOW) != 0)
        return false;
    if (!S_ISDIR(info.st_mode))
        return ::unlinkat(folder, name, 0) == 0;
    if (info.st_dev != walk.device)
        return false;
    if (depth >= kDepthLimit)
        return ::unlinkat(folder, name, AT_REMOVEDIR) == 0 || moveUp(folder, name, info.st_ino, walk);
    // With the descriptor table full (plug-in code filled it), a folder below the top is moved up
    // and taken from there, where the top's descriptor and one held in reserve are all it needs.
    const int inner = openAtWithReserve(folder, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (inner < 0)
        return (errno == EMFILE || errno == ENFILE) && depth > 0 && moveUp(folder, name, info.st_ino, walk);
    struct stat opened;
    const bool same = ::fstat(inner, &opened) == 0 && opened.st_dev == info.st_dev && opened.st_ino == info.st_ino;
    const bool emptied = same && emptyFolder(inner, walk, depth + 1);
    closeToReserve(inner);
    return emptied && ::unlinkat(folder, name, AT_REMOVEDIR) == 0;
}

// Lists the folder again after each pass that removed something: whether a listing shows what
// follows a removal is left open.
bool emptyFolder(int folder, Walk& walk, int depth)
{
    alignas(8) char buffer[1024];
    for (int pass = 0; pass < kPassLimit; ++pass) {
        if (::lseek(folder, 0, SEEK_SET) != 0)
            return false;
        bool found = false;
        bool removed = false;
        for (;;) {
            const long n = ::syscall(SYS_getdents64, folder, buffer, sizeof buffer);
            if (n <= 0)
                break;
            for (long offset = 0; offset < n;) {
                const auto* entry = reinterpret_cast<const struct dirent64*>(buffer + offset);
                offset += entry->d_reclen;
                if (isDots(entry->d_name))
                    continue;
                found = true;
                removed = removeEntry(folder, entry->d_name, walk, depth) || removed;
            }
        }
        if (!found)
            return true;
        if (!removed)
            return false;
        if (depth == 0 && walk.movedUp) {
            walk.movedUp = false;
            --pass;
        }
    }
    return false;
}

} // namespace

bool removeFolderContents(int folderFd)
{
    struct stat info;
    if (::fstat(folderFd, &info) != 0 || !S_ISDIR(info.st_mode))
        return false;
    Walk walk{folderFd, info.st_dev, false, 0};
    return emptyFolder(folderFd, walk, 0);
}

} // namespace Vemar::Platform
