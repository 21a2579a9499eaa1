#include "platform/EndRemovals.h"

#include "platform/CrashReport.h"
#include "platform/CriticalLine.h"
#include "platform/OwnFiles.h"
#include "platform/OwningProcess.h"

#include <atomic>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace Vemar::Platform {
namespace {

constexpr std::size_t kPathMax = 4096;

// A file or folder the ends remove (the swap file, Qt's runtime folder), and the identity it had
// when it was registered, so that whatever takes its name later is left alone. A folder is held
// open from then on: its removal needs no new descriptor for it, whatever plug-in code has done
// to the descriptor table by the end.
struct PreparedRemoval
{
    char path[kPathMax] = {};
    dev_t device = 0;
    ino_t inode = 0;
    std::atomic<int> folderFd{-1};
    std::atomic<bool> set{false};
};

PreparedRemoval g_removal;
PreparedRemoval g_folderRemoval;

bool prepareRemoval(PreparedRemoval& removal, const std::string& path, bool folder)
{
    removal.set.store(false);
    if (const int held = removal.folderFd.exchange(-1); held >= 0)
        ::close(held);
    if (path.empty() || path.size() >= sizeof removal.path)
        return false;
    struct stat info;
    if (::lstat(path.c_str(), &info) != 0)
        return false;
    if (folder) {
        const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        struct stat opened;
        if (fd < 0 || ::fstat(fd, &opened) != 0 || opened.st_dev != info.st_dev || opened.st_ino != info.st_ino) {
            if (fd >= 0)
                ::close(fd);
            return false;
        }
        removal.folderFd.store(fd);
    }
    std::memcpy(removal.path, path.c_str(), path.size() + 1);
    removal.device = info.st_dev;
    removal.inode = info.st_ino;
    // The ends of a child forked from this process from now on are the child's own.
    noteOwningProcess();
    removal.set.store(true);
    return true;
}

bool stillNamed(const PreparedRemoval& removal)
{
    struct stat info;
    return removal.set.load() && ::lstat(removal.path, &info) == 0 && info.st_dev == removal.device
        && info.st_ino == removal.inode;
}

// Says that the folder's removal ran out of its time. Apart from the removal, so that its line
// takes no room on the stack the walk goes down (a crash's may be a small alternate stack).
__attribute__((noinline)) void tellRemovalOutOfTime()
{
    SignalSafeLine message;
    message.text("The removal of ");
    message.text(g_folderRemoval.path);
    message.text(" did not end within its time; what is left of it goes at the next start-up");
    announceCritical(message);
}

// Removes the registered folder with what it holds, when its name still names what was registered;
// its entries are reached through the folder held open since then, by a walk that needs nothing of
// the process's descriptor table (removeFolderContents). A walk that ran out of its time says so.
void removePreparedFolder()
{
    const int fd = g_folderRemoval.folderFd.load();
    bool outOfTime = false;
    if (fd >= 0 && stillNamed(g_folderRemoval) && removeFolderContents(fd, &outOfTime) && stillNamed(g_folderRemoval))
        ::rmdir(g_folderRemoval.path);
    if (outOfTime)
        tellRemovalOutOfTime();
}

} // namespace

bool removeFileOnCrash(const std::string& path)
{
    return prepareRemoval(g_removal, path, false);
}

bool removeFolderOnCrash(const std::string& path)
{
    return prepareRemoval(g_folderRemoval, path, true);
}

void removeRegisteredFileAndFolder()
{
    // A child forked from the process that registered them leaves the parent's files alone.
    if (inForkedChild())
        return;
    if (stillNamed(g_removal))
        ::unlink(g_removal.path);
    discardReportFile();
    removePreparedFolder();
}

} // namespace Vemar::Platform
