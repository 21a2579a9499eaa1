#include "tools/demo/ResultFile.h"

#include "platform/ProcessTable.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <dirent.h>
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

bool endsWith(const std::string& text, const std::string& end)
{
    return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

// The owner's process id in a temporary name of ours, ".<name>.<pid>.XXXXXX" with name ending
// in nameEnd; 0 for any other name.
int64_t ownerOf(const std::string& entry, const std::string& nameEnd)
{
    constexpr std::size_t kRandom = 6;
    if (entry.size() < 1 + nameEnd.size() + 3 + kRandom || entry[0] != '.')
        return 0;
    const std::size_t randomAt = entry.size() - kRandom;
    if (entry[randomAt - 1] != '.'
        || !std::all_of(entry.begin() + long(randomAt), entry.end(), [](unsigned char c) { return std::isalnum(c); }))
        return 0;
    const std::size_t pidDot = entry.rfind('.', randomAt - 2);
    if (pidDot == std::string::npos || pidDot <= nameEnd.size())
        return 0;
    const std::string pid = entry.substr(pidDot + 1, randomAt - 1 - pidDot - 1);
    if (pid.empty() || pid.size() > 10
        || !std::all_of(pid.begin(), pid.end(), [](unsigned char c) { return std::isdigit(c); }))
        return 0;
    if (!endsWith(entry.substr(0, pidDot), nameEnd))
        return 0;
    return std::stoll(pid);
}

} // namespace

std::vector<std::string> ResultFile::removeAbandoned(const std::string& folder, const std::string& nameEnd)
{
    std::vector<std::string> removed;
    DIR* dir = ::opendir(folder.c_str());
    if (dir == nullptr)
        return removed;
    const int64_t self = Platform::currentProcessId();
    while (const dirent* entry = ::readdir(dir)) {
        const std::string name = entry->d_name;
        const int64_t owner = ownerOf(name, nameEnd);
        if (owner <= 0 || owner == self || Platform::isProcessRunning(owner))
            continue;
        // Only a file of this user's: a link or another's file is not a result this demo made.
        const std::string path = folder + "/" + name;
        struct stat info;
        if (::lstat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode) || info.st_uid != ::geteuid())
            continue;
        if (::unlink(path.c_str()) == 0)
            removed.push_back(path);
    }
    ::closedir(dir);
    std::sort(removed.begin(), removed.end());
    return removed;
}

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
    // In a folder with the sticky bit (such as /tmp) only a file's owner, the folder's owner and
    // the superuser may replace the file: found now, not by the rename after the work.
    struct stat folder;
    const uid_t user = ::geteuid();
    if (replaces_ && ::stat(folderOf(path).c_str(), &folder) == 0 && (folder.st_mode & S_ISVTX) != 0
        && info.st_uid != user && folder.st_uid != user && user != 0) {
        error = "the earlier result is another user's file, and the folder " + folderOf(path)
            + " lets only its owner replace it";
        return false;
    }
    // The process id in the name tells a later run whose file it is (removeAbandoned).
    std::string pattern
        = folderOf(path) + "/." + nameOf(path) + "." + std::to_string(Platform::currentProcessId()) + ".XXXXXX";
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
