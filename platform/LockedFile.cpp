#include "platform/LockedFile.h"

#include "platform/FileLock.h"
#include "platform/OwnFiles.h"
#include "platform/StandardDescriptors.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sched.h>
#include <sys/stat.h>
#include <unistd.h>

namespace Vemar::Platform {

namespace {

std::string errnoText(int error)
{
    return std::strerror(error);
}

// Repeats step(done) (a pread or pwrite of the rest from offset done) until count bytes are moved,
// retrying interrupted calls. A failure or a call that moves nothing ends it with error and
// errorNumber set (to stall and 0 for the latter). Returns the bytes moved.
template <typename Step>
size_t transferAll(size_t count, std::string& error, int& errorNumber, const char* stall, Step&& step)
{
    size_t done = 0;
    while (done < count) {
        const ssize_t n = step(done);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            errorNumber = errno;
            error = errnoText(errorNumber);
            break;
        }
        if (n == 0) {
            errorNumber = 0;
            error = stall;
            break;
        }
        done += size_t(n);
    }
    return done;
}

} // namespace

namespace {

// Does nothing: the write that went past the limit fails with EFBIG once it returns. A caught
// signal, unlike an ignored one, goes back to its default in a program the process or its children
// start (exec), so the limit stops them as it would have.
void onFileSizeLimit(int) { }

} // namespace

void reportFileSizeLimitAsError()
{
    struct sigaction current = {};
    if (::sigaction(SIGXFSZ, nullptr, &current) != 0 || current.sa_handler != SIG_DFL
        || (current.sa_flags & SA_SIGINFO) != 0)
        return;
    struct sigaction caught = {};
    caught.sa_handler = onFileSizeLimit;
    sigemptyset(&caught.sa_mask);
    caught.sa_flags = SA_RESTART;
    ::sigaction(SIGXFSZ, &caught, nullptr);
}

bool pathStillNames(int fd, const std::string& path)
{
    struct stat open
    {
    };
    struct stat named
    {
    };
    if (::fstat(fd, &open) != 0 || ::lstat(path.c_str(), &named) != 0)
        return false;
    return open.st_dev == named.st_dev && open.st_ino == named.st_ino;
}

LockedFile::~LockedFile()
{
    close();
}

bool LockedFile::createExclusive(const std::string& path)
{
    close();
    error_.clear();
    errorNumber_ = 0;
    nameTaken_ = false;
    // A purge in another process may open and lock the new file in the moment between our
    // creation and our lock; it then deletes it and we try again.
    for (int attempt = 0; attempt < 100; ++attempt) {
        // Kept open for the run: never as a standard descriptor, which others print to.
        const int fd
            = aboveStandardDescriptors(::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
        if (fd < 0) {
            const int error = errno;
            if (error == EEXIST && attempt > 0) {
                ::sched_yield();
                continue;
            }
            error_ = errnoText(error);
            errorNumber_ = error;
            nameTaken_ = error == EEXIST;
            return false;
        }
        // Where the system gives no locks the file is held without one (FileLock.h).
        if (lockExclusive(fd) != LockTaken::HeldElsewhere && pathStillNames(fd, path)) {
            fd_ = fd;
            creator_ = ::getpid();
            path_ = path;
            return true;
        }
        ::close(fd);
        ::sched_yield();
    }
    error_ = "the file was taken away repeatedly while it was being created";
    return false;
}

size_t LockedFile::readAt(void* buffer, size_t count, int64_t offset)
{
    auto* bytes = static_cast<char*>(buffer);
    return transferAll(count, error_, errorNumber_, "end of file", [&](size_t done) {
        return ::pread(fd_, bytes + done, count - done, static_cast<off_t>(offset + int64_t(done)));
    });
}

size_t LockedFile::writeAt(const void* buffer, size_t count, int64_t offset)
{
    const auto* bytes = static_cast<const char*>(buffer);
    return transferAll(count, error_, errorNumber_, "nothing written", [&](size_t done) {
        return ::pwrite(fd_, bytes + done, count - done, static_cast<off_t>(offset + int64_t(done)));
    });
}

void LockedFile::close()
{
    if (fd_ >= 0) {
        ::close(fd_);
        fd_ = -1;
    }
}

void LockedFile::closeAndRemove()
{
    if (fd_ >= 0 && creator_ == ::getpid() && pathStillNames(fd_, path_))
        ::unlink(path_.c_str());
    close();
}

std::vector<std::string> pathsIn(const std::string& folder, const std::string& prefix, const std::string& suffix)
{
    std::vector<std::string> paths;
    DIR* dir = ::opendir(folder.c_str());
    if (dir == nullptr)
        return paths;
    while (const dirent* entry = ::readdir(dir)) {
        const std::string name = entry->d_name;
        if (name.size() >= prefix.size() + suffix.size() && name.compare(0, prefix.size(), prefix) == 0
            && name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0 && name != "." && name != "..")
            paths.push_back(folder + '/' + name);
    }
    ::closedir(dir);
    return paths;
}

std::vector<std::string> removeUnlockedFiles(
    const std::string& folder, const std::string& prefix, const std::string& suffix)
{
    std::vector<std::string> removed = removeUnlockedOwnFiles(folder, [&](const std::string& name) {
        return name.size() >= prefix.size() + suffix.size() && name.compare(0, prefix.size(), prefix) == 0
            && name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0;
    });
    for (std::string& name : removed)
        name = folder + '/' + name;
    return removed;
}

} // namespace Vemar::Platform
