#pragma once

#include "support/TestName.h"

#include <cerrno>
#include <cstring>
#include <ctime>
#include <ostream>
#include <string>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

// Changes to a file that an open descriptor of it may meet, for the tests of what a reader takes
// for a write: changes of its name, links, mode and extended attributes, which move its change
// time and leave its bytes as they were; a write of its bytes in place; and writes and changes
// whose modification time is then set back as it was, as `touch -r`, `rsync --inplace -t` and
// archive tools do, which move only the change time whether the bytes changed or not.

namespace Vemar::Testing {

enum class FileChange
{
    RenameOver, // another file renamed over its path (the safe save of editors and package managers)
    Link, // a second name for it
    Chmod,
    Xattr, // a user extended attribute set
    Rewrite, // its first byte written again, with another value
    RewriteTimeSetBack, // its first byte written again with another value, its modification time set back
    SameByteTimeSetBack, // its first byte written again with the value it has, its modification time set back
    TimeSetBack, // its modification time set to what it is, nothing written
};

inline const char* fileChangeName(FileChange change)
{
    switch (change) {
    case FileChange::RenameOver:
        return "rename over its path";
    case FileChange::Link:
        return "hard link";
    case FileChange::Chmod:
        return "chmod";
    case FileChange::Xattr:
        return "extended attribute";
    case FileChange::Rewrite:
        return "rewritten in place";
    case FileChange::RewriteTimeSetBack:
        return "rewritten in place, time set back";
    case FileChange::SameByteTimeSetBack:
        return "same byte written, time set back";
    case FileChange::TimeSetBack:
        return "time set to itself";
    }
    return "";
}

// Every change, for a table of cases.
inline constexpr FileChange kFileChanges[]
    = {FileChange::RenameOver, FileChange::Link, FileChange::Chmod, FileChange::Xattr, FileChange::Rewrite,
        FileChange::RewriteTimeSetBack, FileChange::SameByteTimeSetBack, FileChange::TimeSetBack};

// Whether the file's bytes differ after the change.
inline bool changesBytes(FileChange change)
{
    return change == FileChange::Rewrite || change == FileChange::RewriteTimeSetBack;
}

// Whether the change moves the file's modification time; every change moves its change time.
inline bool movesModificationTime(FileChange change)
{
    return change == FileChange::Rewrite;
}

inline void PrintTo(FileChange change, std::ostream* out)
{
    *out << fileChangeName(change);
}

// The change's name as a test's name: letters and digits only.
inline std::string fileChangeTestName(FileChange change)
{
    return TestName(fileChangeName(change));
}

// Waits (a bounded few seconds) until the system's coarse clock, which stamps a file's times, has
// passed the file's change and modification times, so that a change made next moves them.
inline void waitPastFileTimes(const std::string& path)
{
    struct stat st;
    if (::stat(path.c_str(), &st) != 0)
        return;
    for (int k = 0; k < 3000; ++k) {
        timespec now;
        ::clock_gettime(CLOCK_REALTIME_COARSE, &now);
        auto after = [&](const timespec& t) {
            return now.tv_sec > t.tv_sec || (now.tv_sec == t.tv_sec && now.tv_nsec > t.tv_nsec);
        };
        if (after(st.st_ctim) && after(st.st_mtim))
            return;
        ::usleep(1000);
    }
}

// Makes the change to the file at path; empty when made, else why it could not be (an extended
// attribute on a file system without them).
inline std::string makeFileChange(FileChange change, const std::string& path)
{
    const std::string other = path + ".other";
    switch (change) {
    case FileChange::RenameOver: {
        const int fd = ::open(other.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (fd < 0 || ::write(fd, "other", 5) != 5 || ::close(fd) != 0)
            return std::strerror(errno);
        return ::rename(other.c_str(), path.c_str()) == 0 ? "" : std::strerror(errno);
    }
    case FileChange::Link:
        return ::link(path.c_str(), other.c_str()) == 0 ? "" : std::strerror(errno);
    case FileChange::Chmod:
        return ::chmod(path.c_str(), 0600) == 0 ? "" : std::strerror(errno);
    case FileChange::Xattr:
        if (::setxattr(path.c_str(), "user.vemar.test", "1", 1, 0) == 0)
            return "";
        return std::string("the file system takes no user extended attribute: ") + std::strerror(errno);
    case FileChange::Rewrite:
    case FileChange::RewriteTimeSetBack:
    case FileChange::SameByteTimeSetBack:
    case FileChange::TimeSetBack: {
        struct stat before;
        const int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
        char first = 0;
        if (fd < 0 || ::fstat(fd, &before) != 0 || ::pread(fd, &first, 1, 0) != 1) {
            const std::string why = std::strerror(errno);
            if (fd >= 0)
                ::close(fd);
            return why;
        }
        if (changesBytes(change))
            first = char(first ^ 0x5A);
        bool done = change == FileChange::TimeSetBack || ::pwrite(fd, &first, 1, 0) == 1;
        if (done && !movesModificationTime(change)) {
            const timespec times[2] = {{0, UTIME_OMIT}, before.st_mtim};
            done = ::futimens(fd, times) == 0;
        }
        const std::string why = done ? "" : std::strerror(errno);
        ::close(fd);
        return why;
    }
    }
    return "unknown change";
}

} // namespace Vemar::Testing
