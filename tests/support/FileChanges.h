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
// time and leave its bytes as they were, and a write of its bytes in place.

namespace Vemar::Testing {

enum class FileChange
{
    RenameOver, // another file renamed over its path (the safe save of editors and package managers)
    Link, // a second name for it
    Chmod,
    Xattr, // a user extended attribute set
    Rewrite, // its first byte written again, with another value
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
    }
    return "";
}

// Every change, for a table of cases.
inline constexpr FileChange kFileChanges[] = {
    FileChange::RenameOver, FileChange::Link, FileChange::Chmod, FileChange::Xattr, FileChange::Rewrite};

// Whether the change writes the file's bytes; the others move only its name, links, mode or
// attributes.
inline bool writesBytes(FileChange change)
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
    case FileChange::Rewrite: {
        const int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
        char first = 0;
        if (fd < 0 || ::pread(fd, &first, 1, 0) != 1)
            return std::strerror(errno);
        first = char(first ^ 0x5A);
        const bool written = ::pwrite(fd, &first, 1, 0) == 1;
        ::close(fd);
        return written ? "" : std::strerror(errno);
    }
    }
    return "unknown change";
}

} // namespace Vemar::Testing
