#include "ResultFile.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace Vemar::Demo {

namespace {

std::string folderOf(const std::string& path)
{
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string(".") : slash == 0 ? std::string("/") : path.substr(0, slash);
}

std::string nameOf(const std::string& path)
{
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The permissions a file created the ordinary way gets: the process's umask applied to 0666.
mode_t ordinaryMode()
{
    const mode_t mask = ::umask(0);
    ::umask(mask);
    return 0666 & ~mask;
}

} // namespace

ResultFile::~ResultFile()
{
    discard();
}

bool ResultFile::create(const std::string& path, std::string& error)
{
    discard();
    path_ = path;
    struct stat info;
    replaces_ = ::lstat(path.c_str(), &info) == 0;
    if (replaces_ && S_ISDIR(info.st_mode)) {
        error = "a folder of that name stands where the result goes";
        return false;
    }
    std::string pattern = folderOf(path) + "/." + nameOf(path) + ".XXXXXX";
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    const int fd = ::mkostemp(name.data(), O_CLOEXEC);
    if (fd < 0) {
        error = "the folder " + folderOf(path) + " takes no new file: " + std::strerror(errno);
        return false;
    }
    descriptor_ = fd;
    temporary_ = name.data();
    ::fchmod(fd, ordinaryMode());
    return true;
}

bool ResultFile::commit(std::string& error)
{
    if (descriptor_ < 0) {
        error = "the result file was not made";
        return false;
    }
    const int fd = descriptor_;
    descriptor_ = -1;
    if (::close(fd) != 0) {
        error = std::string("cannot be written: ") + std::strerror(errno);
        discard();
        return false;
    }
    if (::rename(temporary_.c_str(), path_.c_str()) != 0) {
        error = std::string("cannot be put in place: ") + std::strerror(errno);
        discard();
        return false;
    }
    temporary_.clear();
    return true;
}

void ResultFile::discard()
{
    if (descriptor_ >= 0)
        ::close(descriptor_);
    descriptor_ = -1;
    if (!temporary_.empty())
        ::unlink(temporary_.c_str());
    temporary_.clear();
}

} // namespace Vemar::Demo
