#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// A private scratch file in a shared folder: created exclusively (never through a planted link,
// never inherited by child programs, readable by the owner only) and held under an exclusive
// advisory lock for as long as it is open. The lock is what tells a live file from one that a
// crashed process left behind: removeUnlockedFiles() deletes only files whose lock it can take.
// Only the process that created the file removes it: a child forked from it that ends through its
// destructors leaves the parent's file alone.

namespace Vemar::Platform {

class LockedFile
{
public:
    LockedFile() = default;
    ~LockedFile(); // closes the file but leaves it on disk
    LockedFile(const LockedFile&) = delete;
    LockedFile& operator=(const LockedFile&) = delete;

    // Creates the file and locks it. Fails when the path already exists (a file, a link or
    // anything else) or the lock cannot be had; errorString() then says why.
    bool createExclusive(const std::string& path);

    bool isOpen() const { return fd_ >= 0; }
    const std::string& path() const { return path_; }
    std::string errorString() const { return error_; }
    // The system's error number of the last failed transfer or creation; 0 when it had none (a
    // transfer that stalled).
    int errorNumber() const { return errorNumber_; }
    // Whether the last createExclusive failed because something already stands at the path.
    bool nameTaken() const { return nameTaken_; }

    // Positioned transfers, independent of any file position, so threads need no common seek.
    // They retry interrupted and partial transfers and return the number of bytes moved; fewer
    // than asked means end of file or an error (see errorString()).
    size_t readAt(void* buffer, size_t count, int64_t offset);
    size_t writeAt(const void* buffer, size_t count, int64_t offset);

    void close();
    // Unlinks the file while the lock is still held, then closes it; in a process other than the
    // one that created it (a forked child) it only closes it.
    void closeAndRemove();

private:
    int fd_ = -1;
    int creator_ = 0; // the id of the process that created the file
    std::string path_;
    std::string error_;
    int errorNumber_ = 0;
    bool nameTaken_ = false;
};

// Makes a write past the process's file-size limit (RLIMIT_FSIZE) fail with EFBIG, as a write to a
// full folder fails with ENOSPC, instead of ending the process by SIGXFSZ; a handler someone
// installed, or an ignore, is left in place. The signal is caught, not ignored: an ignored signal
// would stay ignored in every program a child of the process starts.
void reportFileSizeLimitAsError();

// True when path still names the very file or folder that fd has open (nobody removed or replaced
// it).
bool pathStillNames(int fd, const std::string& path);

// The paths of the entries directly in folder whose names are prefix, anything, suffix.
std::vector<std::string> pathsIn(const std::string& folder, const std::string& prefix, const std::string& suffix);

// Deletes every regular file directly in folder whose name is prefix, anything, suffix, that the
// user this process runs as (its effective user) owns and whose advisory lock can be taken; a file
// held by a running process, and another user's file even when this process runs as root, stay
// (removeUnlockedOwnFiles, OwnFiles.h, which reaches each through the folder's handle, never
// through a link). Returns the paths of those deleted, sorted.
std::vector<std::string> removeUnlockedFiles(
    const std::string& folder, const std::string& prefix, const std::string& suffix);

} // namespace Vemar::Platform
