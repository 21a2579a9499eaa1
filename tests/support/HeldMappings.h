#pragma once

#include <fcntl.h>
#include <string>
#include <sys/file.h>
#include <sys/types.h>
#include <unistd.h>

// Mappings in /dev/shm held as a live exchange's owner holds its own: the file made afresh and
// locked, the lock let go only when the descriptor closes (or its process ends). For tests of the
// clean-up that must leave a held exchange alone, whatever its name says.

namespace Vemar::Testing {

// Makes /dev/shm/<name> (never over an existing name or through a link), of size bytes, and locks
// it; the open descriptor, or -1 on failure.
inline int heldMapping(const std::string& name, off_t size)
{
    const int fd = ::open(("/dev/shm/" + name).c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd >= 0 && ((size > 0 && ::ftruncate(fd, size) != 0) || ::flock(fd, LOCK_EX | LOCK_NB) != 0)) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// Whether another open file of the mapping can take its lock (nobody holds it).
inline bool mappingLockFree(const std::string& name)
{
    const int fd = ::open(("/dev/shm/" + name).c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool free = ::flock(fd, LOCK_EX | LOCK_NB) == 0;
    ::close(fd);
    return free;
}

} // namespace Vemar::Testing
