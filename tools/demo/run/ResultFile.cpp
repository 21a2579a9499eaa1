#include "tools/demo/run/ResultFile.h"

#include "platform/FileAttributes.h"
#include "platform/LockedFile.h"
#include "platform/OwnFiles.h"
#include "platform/ProcessTable.h"
#include "tools/demo/run/PrintableName.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <optional>
#include <sys/file.h>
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

bool endsWith(const std::string& text, const std::string& end)
{
    return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

bool allOf(const std::string& text, int (*kind)(int))
{
    return std::all_of(text.begin(), text.end(), [kind](unsigned char c) { return kind(c) != 0; });
}

// What a temporary name of ours says, ".<name>.<scope>.<pid>.XXXXXX" with name ending in nameEnd:
// the scope (16 hexadecimal digits, or "unknown") and the process id. Nothing for any other name.
// Taken apart from its end: the name itself may hold dots.
struct TemporaryName
{
    std::string scope;
    int64_t processId = 0;
};

bool isScope(const std::string& text)
{
    return text == "unknown" || (text.size() == 16 && allOf(text, &isxdigit));
}

std::optional<TemporaryName> temporaryNameOf(const std::string& entry, const std::string& nameEnd)
{
    constexpr std::size_t kRandom = 6;
    if (entry.size() < 1 + nameEnd.size() + 1 + 1 + 2 + 1 + kRandom || entry[0] != '.')
        return std::nullopt;
    const std::size_t randomAt = entry.size() - kRandom;
    if (entry[randomAt - 1] != '.' || !allOf(entry.substr(randomAt), &isalnum))
        return std::nullopt;
    const std::size_t pidDot = entry.rfind('.', randomAt - 2);
    if (pidDot == std::string::npos || pidDot < 1 + nameEnd.size() + 2)
        return std::nullopt;
    const std::size_t scopeDot = entry.rfind('.', pidDot - 1);
    if (scopeDot == std::string::npos || scopeDot < 1 + nameEnd.size())
        return std::nullopt;
    const std::string pid = entry.substr(pidDot + 1, randomAt - 1 - pidDot - 1);
    const std::string scope = entry.substr(scopeDot + 1, pidDot - scopeDot - 1);
    if (pid.empty() || pid.size() > 10 || !allOf(pid, &isdigit) || !isScope(scope)
        || !endsWith(entry.substr(0, scopeDot), nameEnd))
        return std::nullopt;
    return TemporaryName{scope, std::stoll(pid)};
}

const char* barrierText(Platform::ChangeBarrier barrier)
{
    return barrier == Platform::ChangeBarrier::Immutable ? "immutable (chattr +i)" : "append-only (chattr +a)";
}

// Why the rename at the end could not put a file in place at path, over what stands there (info);
// empty when it can, as far as can be told now.
std::string whyNotReplaceable(const std::string& path, const struct stat* info)
{
    const std::string folder = folderOf(path);
    // Nothing in such a folder is renamed or removed: the result could not go in place, and an
    // append-only folder would keep its temporary file.
    const Platform::ChangeBarrier folderBarrier = Platform::changeBarrierOf(folder);
    if (folderBarrier != Platform::ChangeBarrier::None)
        return "the folder " + PrintableName(folder) + " is " + barrierText(folderBarrier)
            + ": no result can be put in place there";
    if (info == nullptr)
        return {};
    if (S_ISDIR(info->st_mode))
        return "a folder of that name stands where the result goes";
    const Platform::ChangeBarrier barrier = Platform::changeBarrierOf(path);
    if (barrier != Platform::ChangeBarrier::None)
        return std::string("the earlier result is ") + barrierText(barrier) + ": it cannot be replaced";
    // In a folder with the sticky bit (such as /tmp) only a file's owner, the folder's owner and
    // the superuser may replace the file.
    struct stat folderInfo;
    const uid_t user = ::geteuid();
    if (::stat(folder.c_str(), &folderInfo) == 0 && (folderInfo.st_mode & S_ISVTX) != 0 && info->st_uid != user
        && folderInfo.st_uid != user && user != 0)
        return "the earlier result is another user's file, and the folder " + PrintableName(folder)
            + " lets only its owner replace it";
    return {};
}

ResultFile::Earlier kindOf(const struct stat* info)
{
    if (info == nullptr)
        return ResultFile::Earlier::Nothing;
    if (S_ISREG(info->st_mode))
        return ResultFile::Earlier::File;
    return S_ISLNK(info->st_mode) ? ResultFile::Earlier::Link : ResultFile::Earlier::Other;
}

// The process-id range in the temporary names; "unknown" where it cannot be told (such names are
// never taken for abandoned).
std::string scopeInNames()
{
    const std::string scope = Platform::processIdScope();
    return scope.empty() ? "unknown" : scope;
}

// A new file of a name pattern makes of (mkostemp's), locked: its descriptor and, in made, its
// path; -1 with errno when none can be made. The lock is held until the file is in place or gone:
// a later run takes only an unlocked one for abandoned. A clean-up elsewhere may hold a file in the
// moment before its maker locks it, and remove it: another is made then.
int makeLocked(const std::string& pattern, std::string& made)
{
    constexpr int kAttempts = 16;
    for (int attempt = 0; attempt < kAttempts; ++attempt) {
        std::vector<char> name(pattern.begin(), pattern.end());
        name.push_back('\0');
        const int fd = ::mkostemp(name.data(), O_CLOEXEC);
        if (fd < 0)
            return -1;
        // A file system that takes no such lock leaves the file unlocked, and so it is to every
        // clean-up.
        const bool lockedByAnother = ::flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK;
        if (!lockedByAnother && Platform::pathStillNames(fd, name.data())) {
            made = name.data();
            return fd;
        }
        ::close(fd);
    }
    errno = EEXIST;
    return -1;
}

} // namespace

std::vector<std::string> ResultFile::removeAbandoned(const std::string& folder, const std::string& nameEnd)
{
    // The lock a demo holds on its unfinished result, which the kernel lets go when the demo ends
    // however it ends, alone tells a live one from a leftover, whatever its name says: process 1
    // runs everywhere, and a process of another process-id namespace (a container's) may have the
    // id of any here. Where others share the folder over a network, though, a lock may be another
    // machine's and not be seen here: there only names of this scope whose process no longer runs
    // go, and only unlocked ones.
    const bool local = Platform::isLocalFileSystem(folder);
    const std::string scope = Platform::processIdScope();
    const int64_t self = Platform::currentProcessId();
    // Only a file of this user's: a link or another's file is not a result this demo made.
    std::vector<std::string> removed = Platform::removeUnlockedOwnFiles(folder, [&](const std::string& name) {
        const std::optional<TemporaryName> parts = temporaryNameOf(name, nameEnd);
        return parts
            && (local
                || (!scope.empty() && parts->scope == scope && parts->processId != self
                    && Platform::processState(parts->processId) == Platform::ProcessWatch::State::Gone));
    });
    for (std::string& name : removed)
        name = folder + "/" + name;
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
    const bool somethingThere = ::lstat(path.c_str(), &info) == 0;
    earlier_ = kindOf(somethingThere ? &info : nullptr);
    // Found now, not by the rename after the work.
    error = whyNotReplaceable(path, somethingThere ? &info : nullptr);
    if (!error.empty())
        return false;
    // The lock tells a later run whether the file is abandoned; on a file system shared over a
    // network the scope and process id in the name do (removeAbandoned).
    std::string pattern = folderOf(path) + "/." + nameOf(path) + "." + scopeInNames() + "."
        + std::to_string(Platform::currentProcessId()) + ".XXXXXX";
    const int fd = makeLocked(pattern, temporary_);
    if (fd < 0) {
        error = "the folder " + PrintableName(folderOf(path)) + " takes no new file: " + std::strerror(errno);
        return false;
    }
    descriptor_ = fd;
    // The permissions a file created the ordinary way gets.
    ::fchmod(fd, 0666 & ~Platform::fileCreationMask());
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
    // The lock lasts while a descriptor of the file stays open: one is kept through the rename, so
    // that no later run takes the file for abandoned between the close, which says whether the
    // writes reached the file, and the rename.
    const int held = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
    const auto release = [held] {
        if (held >= 0)
            ::close(held);
    };
    if (::close(fd) != 0) {
        error = std::string("cannot be written: ") + std::strerror(errno);
        discard();
        release();
        return false;
    }
    if (::rename(temporary_.c_str(), path_.c_str()) != 0) {
        error = std::string("cannot be put in place: ") + std::strerror(errno);
        discard();
        release();
        return false;
    }
    release();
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
