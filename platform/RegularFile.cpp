/*
 * Opens a path for reading only when two looks agree that it is a regular file: one at the name
 * before opening, one at the descriptor after. The second look also supplies the size and times
 * that changeSinceOpen() later compares against. Reads go through the same descriptor, so they
 * stay with that file even if its name is given to another.
 */
#include "platform/RegularFile.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace Vemar::Platform {

namespace {

// What a path names when it is not a regular file, for the reason given.
std::string notRegular(mode_t mode)
{
    const char* kind = "something other";
    if (S_ISDIR(mode))
        kind = "a folder";
    else if (S_ISFIFO(mode))
        kind = "a named pipe";
    else if (S_ISCHR(mode) || S_ISBLK(mode))
        kind = "a device";
    else if (S_ISSOCK(mode))
        kind = "a socket";
    return std::string(kind) + ", not a regular file";
}

} // namespace

std::string notRegularFile(uint32_t mode)
{
    // Only the type bits decide: 0100644 gives an empty string, 0010644 the named pipe's text.
    return S_ISREG(mode) ? std::string() : notRegular(mode_t(mode));
}

ReadableRegularFile::ReadableRegularFile(const std::string& path)
{
    struct stat seen;
    if (::stat(path.c_str(), &seen) != 0) {
        error_ = std::strerror(errno);
        return;
    }
    if (!S_ISREG(seen.st_mode)) {
        error_ = notRegular(seen.st_mode);
        return;
    }
    // Not waiting, should a pipe or a device have taken the name since it was looked at.
    int fd = -1;
    do
        fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        error_ = std::strerror(errno);
        return;
    }
    struct stat opened;
    if (::fstat(fd, &opened) != 0)
        error_ = std::strerror(errno);
    else if (!S_ISREG(opened.st_mode))
        error_ = notRegular(opened.st_mode);
    // Every earlier failure has returned, so text here comes from the two checks just above. fd_
    // is still -1, so the destructor would not close this descriptor.
    if (!error_.empty()) {
        ::close(fd);
        return;
    }
    // The flag stays: reads of a regular file never wait for want of data, whatever it says.
    fd_ = fd;
    size_ = int64_t(opened.st_size);
    modified_[0] = int64_t(opened.st_mtim.tv_sec);
    modified_[1] = int64_t(opened.st_mtim.tv_nsec);
    changed_[0] = int64_t(opened.st_ctim.tv_sec);
    changed_[1] = int64_t(opened.st_ctim.tv_nsec);
}

ReadableRegularFile::Change ReadableRegularFile::changeSinceOpen() const
{
    struct stat now;
    if (fd_ < 0 || ::fstat(fd_, &now) != 0)
        return Change::Written;
    if (int64_t(now.st_size) != size_ || int64_t(now.st_mtim.tv_sec) != modified_[0]
        || int64_t(now.st_mtim.tv_nsec) != modified_[1])
        return Change::Written;
    // Tested after size and modification time, because an ordinary write moves the change time too
    // and would otherwise be reported as ChangeTimeOnly.
    if (int64_t(now.st_ctim.tv_sec) != changed_[0] || int64_t(now.st_ctim.tv_nsec) != changed_[1])
        return Change::ChangeTimeOnly;
    return Change::None;
}

int64_t ReadableRegularFile::readAt(void* buffer, size_t count, int64_t offset)
{
    size_t done = 0;
    while (done < count) {
        // Each round continues where the last stopped: with count 100 and 60 bytes returned, the
        // next asks for 40 at offset + 60.
        const ssize_t n = ::pread(fd_, static_cast<char*>(buffer) + done, count - done, off_t(offset + int64_t(done)));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            // Bytes from earlier rounds stay in the buffer but go uncounted; the descriptor
            // remains open.
            error_ = std::strerror(errno);
            return -1;
        }
        if (n == 0)
            break;
        done += size_t(n);
    }
    return int64_t(done);
}

ReadableRegularFile::~ReadableRegularFile()
{
    if (fd_ >= 0)
        ::close(fd_);
}

} // namespace Vemar::Platform
