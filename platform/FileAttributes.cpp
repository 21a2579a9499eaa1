#include "platform/FileAttributes.h"

#include <algorithm>
#include <fcntl.h>
#include <iterator>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/vfs.h>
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

} // namespace Vemar::Platform
