#include "platform/FileAttributes.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace Vemar::Platform {

ChangeBarrier changeBarrierOf(const std::string& path)
{
    // Only a file or a folder is opened: opening a device or a pipe may do something of its own.
    struct stat seen;
    if (::lstat(path.c_str(), &seen) != 0 || !(S_ISREG(seen.st_mode) || S_ISDIR(seen.st_mode)))
        return ChangeBarrier::None;
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        return ChangeBarrier::None;
    struct stat opened;
    int flags = 0; // the kernel reads and writes an int, whatever the request's declared type
    const bool same = ::fstat(fd, &opened) == 0 && opened.st_dev == seen.st_dev && opened.st_ino == seen.st_ino;
    const bool asked = same && ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
    ::close(fd);
    if (!asked)
        return ChangeBarrier::None;
    if ((flags & FS_IMMUTABLE_FL) != 0)
        return ChangeBarrier::Immutable;
    return (flags & FS_APPEND_FL) != 0 ? ChangeBarrier::AppendOnly : ChangeBarrier::None;
}

} // namespace Vemar::Platform
