#include "platform/OwnFiles.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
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

// Removes the file when its lock can be taken, or where the system refuses the lock, when
// endedWithoutLock, given, says by its name that its maker has ended.
bool removeIfUnlockedOwn(int folder, const std::string& name, uid_t user,
    const std::function<bool(const std::string& name)>* endedWithoutLock)
{
    // Looked at before it is opened (a device is never opened), then opened for reading only,
    // never through a link, never waiting on a pipe.
    struct stat named;
    if (::fstatat(folder, name.c_str(), &named, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(named.st_mode)
        || named.st_uid != user)
        return false;
    const int fd = ::openat(folder, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return false;
    struct stat open;
    bool removable = ::fstat(fd, &open) == 0 && S_ISREG(open.st_mode) && open.st_uid == user;
    if (removable) {
        int locked = 0;
        while ((locked = ::flock(fd, LOCK_EX | LOCK_NB)) != 0 && errno == EINTR) { }
        removable = locked == 0
            || (errno != EWOULDBLOCK && endedWithoutLock != nullptr && *endedWithoutLock && (*endedWithoutLock)(name));
    }
    const bool removed = removable && ::fstatat(folder, name.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0
        && named.st_dev == open.st_dev && named.st_ino == open.st_ino && ::unlinkat(folder, name.c_str(), 0) == 0;
    ::close(fd);
    return removed;
}

// The names in folder that chosen selects and removeIf(handle, name, user) removed, sorted; none
// when the folder cannot be opened.
std::vector<std::string> removeChosen(const std::string& folder,
    const std::function<bool(const std::string& name)>& chosen,
    const std::function<bool(int, const std::string&, uid_t)>& removeIf)
{
    std::vector<std::string> removed;
    const int handle = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (handle < 0)
        return removed;
    const uid_t user = ::geteuid();
    for (const std::string& name : chosenNames(handle, chosen)) {
        if (removeIf(handle, name, user))
            removed.push_back(name);
    }
    ::close(handle);
    std::sort(removed.begin(), removed.end());
    return removed;
}

} // namespace

std::vector<std::string> removeOwnFiles(
    const std::string& folder, const std::function<bool(const std::string& name)>& chosen)
{
    return removeChosen(folder, chosen, removeIfOwn);
}

std::vector<std::string> removeUnlockedOwnFiles(
    const std::string& folder, const std::function<bool(const std::string& name)>& chosen)
{
    return removeChosen(folder, chosen, [](int handle, const std::string& name, uid_t user) {
        return removeIfUnlockedOwn(handle, name, user, nullptr);
    });
}

std::vector<std::string> removeUnlockedOwnFiles(const std::string& folder,
    const std::function<bool(const std::string& name)>& chosen,
    const std::function<bool(const std::string& name)>& endedWithoutLock)
{
    return removeChosen(folder, chosen, [&endedWithoutLock](int handle, const std::string& name, uid_t user) {
        return removeIfUnlockedOwn(handle, name, user, &endedWithoutLock);
    });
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
// How long the walk's child is waited for, in slices of 10 ms: a walk takes a fraction of this, even
// through a tree thousands of levels deep on a machine busy with other work, but one that meets what
// nobody foresaw (a file system that stopped answering) must not keep an end for ever.
constexpr int kChildWaitSlices = 3000;

// The walk's calls go to the system itself, past the C library's wrappers, which the sanitizers
// watch, and the race checker looks at none of its functions: the walk also runs in a child made by
// the system call alone (walkInChild), where those watchers' own state is a copy that another thread
// of the parent may have left half changed, a lock of theirs held for ever. The walk shares nothing
// with other threads but the file system.
#define VEMAR_UNWATCHED __attribute__((no_sanitize("thread")))

namespace Sys {

VEMAR_UNWATCHED int openAt(int folder, const char* name, int flags)
{
    return static_cast<int>(::syscall(SYS_openat, folder, name, flags, 0));
}
VEMAR_UNWATCHED int close(int fd)
{
    return static_cast<int>(::syscall(SYS_close, fd));
}
VEMAR_UNWATCHED int statAt(int folder, const char* name, struct stat* info)
{
    return static_cast<int>(::syscall(SYS_newfstatat, folder, name, info, AT_SYMLINK_NOFOLLOW));
}
VEMAR_UNWATCHED int stat(int fd, struct stat* info)
{
    return static_cast<int>(::syscall(SYS_fstat, fd, info));
}
VEMAR_UNWATCHED int unlinkAt(int folder, const char* name, int flags)
{
    return static_cast<int>(::syscall(SYS_unlinkat, folder, name, flags));
}
VEMAR_UNWATCHED int renameAt(int folder, const char* name, int target, const char* targetName)
{
    return static_cast<int>(::syscall(SYS_renameat2, folder, name, target, targetName, RENAME_NOREPLACE));
}
VEMAR_UNWATCHED bool rewind(int fd)
{
    return ::syscall(SYS_lseek, fd, 0, SEEK_SET) == 0;
}
VEMAR_UNWATCHED long list(int fd, char* buffer, std::size_t size)
{
    return ::syscall(SYS_getdents64, fd, buffer, size);
}

} // namespace Sys

struct Walk
{
    int top; // the folder being emptied, where deep folders are moved to
    dev_t device; // its file system: a mount inside is left alone
    bool movedUp; // a folder was moved up into top since the last pass over top
    int moves; // folders moved up in the whole walk
};

VEMAR_UNWATCHED bool emptyFolder(int folder, Walk& walk, int depth);

VEMAR_UNWATCHED bool isDots(const char* name)
{
    return name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'));
}

// Moves the folder name in folder up into the top folder, under a new name that nothing there has
// (its inode number, and an attempt count when that is taken).
VEMAR_UNWATCHED bool moveUp(int folder, const char* name, ino_t inode, Walk& walk)
{
    if (walk.moves >= kMoveUpLimit)
        return false;
    for (unsigned attempt = 0; attempt < 64; ++attempt) {
        char target[48] = ".deep-";
        std::size_t size = 6;
        for (uint64_t value = static_cast<uint64_t>(inode) * 64 + attempt; value != 0 || size == 6; value >>= 4)
            target[size++] = "0123456789abcdef"[value & 0xF];
        target[size] = '\0';
        if (Sys::renameAt(folder, name, walk.top, target) == 0) {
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
VEMAR_UNWATCHED bool removeEntry(int folder, const char* name, Walk& walk, int depth)
{
    struct stat info;
    if (Sys::statAt(folder, name, &info) != 0)
        return false;
    if (!S_ISDIR(info.st_mode))
        return Sys::unlinkAt(folder, name, 0) == 0;
    if (info.st_dev != walk.device)
        return false;
    if (depth >= kDepthLimit)
        return Sys::unlinkAt(folder, name, AT_REMOVEDIR) == 0 || moveUp(folder, name, info.st_ino, walk);
    // With the descriptor table full, a folder below the top is moved up and taken from there,
    // where the top's descriptor is all it needs.
    const int inner = Sys::openAt(folder, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (inner < 0)
        return (errno == EMFILE || errno == ENFILE) && depth > 0 && moveUp(folder, name, info.st_ino, walk);
    struct stat opened;
    const bool same = Sys::stat(inner, &opened) == 0 && opened.st_dev == info.st_dev && opened.st_ino == info.st_ino;
    const bool emptied = same && emptyFolder(inner, walk, depth + 1);
    Sys::close(inner);
    return emptied && Sys::unlinkAt(folder, name, AT_REMOVEDIR) == 0;
}

// Lists the folder again after each pass that removed something: whether a listing shows what
// follows a removal is left open.
VEMAR_UNWATCHED bool emptyFolder(int folder, Walk& walk, int depth)
{
    alignas(8) char buffer[1024];
    for (int pass = 0; pass < kPassLimit; ++pass) {
        if (!Sys::rewind(folder))
            return false;
        bool found = false;
        bool removed = false;
        for (;;) {
            const long n = Sys::list(folder, buffer, sizeof buffer);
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

// Whether the folder holds nothing; false too when it cannot be listed.
VEMAR_UNWATCHED bool holdsNothing(int folder)
{
    alignas(8) char buffer[1024];
    if (!Sys::rewind(folder))
        return false;
    for (;;) {
        const long n = Sys::list(folder, buffer, sizeof buffer);
        if (n == 0)
            return true;
        if (n < 0)
            return false;
        for (long offset = 0; offset < n;) {
            const auto* entry = reinterpret_cast<const struct dirent64*>(buffer + offset);
            offset += entry->d_reclen;
            if (!isDots(entry->d_name))
                return false;
        }
    }
}

VEMAR_UNWATCHED bool walkHere(int folderFd, dev_t device)
{
    Walk walk{folderFd, device, false, 0};
    return emptyFolder(folderFd, walk, 0);
}

// The child's part: every signal held back (it is ended, when its time is up, by SIGKILL), and
// every descriptor but the folder's closed, so that its own table has room for the walk's
// folders. Ends by the system call alone.
[[noreturn]] VEMAR_UNWATCHED void walkInChild(int folderFd, dev_t device)
{
    sigset_t all;
    sigfillset(&all);
    ::syscall(SYS_rt_sigprocmask, SIG_SETMASK, &all, nullptr, _NSIG / 8);
    const bool closed = (folderFd == 0 || ::syscall(SYS_close_range, 0u, static_cast<unsigned>(folderFd - 1), 0u) == 0)
        && ::syscall(SYS_close_range, static_cast<unsigned>(folderFd + 1), ~0u, 0u) == 0;
    // A system without close_range: room enough for the walk's levels.
    for (int fd = 0; !closed && fd < 4 * kDepthLimit + 3; ++fd) {
        if (fd != folderFd)
            Sys::close(fd);
    }
    const bool emptied = walkHere(folderFd, device);
    for (;;)
        ::syscall(SYS_exit_group, emptied ? 0 : 1);
}

// Waits for the walk's child for its bound; false, with the child killed and reaped, when that
// passed.
bool awaitWalk(pid_t child)
{
    for (int slice = 0; slice < kChildWaitSlices; ++slice) {
        int status = 0;
        const pid_t ended = ::waitpid(child, &status, __WALL | WNOHANG);
        if (ended == child || (ended < 0 && errno != EINTR))
            return true;
        struct timespec pause = {0, 10 * 1000 * 1000};
        ::nanosleep(&pause, nullptr);
    }
    ::kill(child, SIGKILL);
    for (int slice = 0; slice < 100 && ::waitpid(child, nullptr, __WALL | WNOHANG) == 0; ++slice) {
        struct timespec pause = {0, 10 * 1000 * 1000};
        ::nanosleep(&pause, nullptr);
    }
    return false;
}

} // namespace

VEMAR_UNWATCHED bool removeFolderContents(int folderFd, bool* outOfTime)
{
    if (outOfTime != nullptr)
        *outOfTime = false;
    struct stat info;
    if (Sys::stat(folderFd, &info) != 0 || !S_ISDIR(info.st_mode))
        return false;
    if (holdsNothing(folderFd))
        return true;
    // A child of the process's own, made by the system call alone (no fork handler runs, in the
    // parent or the child): its descriptor table is a copy, which nothing but the walk uses. No
    // signal is sent when it ends, and only a wait for it by its id (with __WALL) reaps it.
    const long child = ::syscall(SYS_clone, 0L, nullptr, nullptr, nullptr, 0L);
    if (child == 0)
        walkInChild(folderFd, info.st_dev);
    if (child < 0) {
        // No child can be had (the system's limit on processes, or memory): the walk is made here,
        // with what the table gives.
        walkHere(folderFd, info.st_dev);
    } else if (!awaitWalk(static_cast<pid_t>(child)) && outOfTime != nullptr) {
        *outOfTime = true;
    }
    return holdsNothing(folderFd);
}

} // namespace Vemar::Platform

#undef VEMAR_UNWATCHED
