#include "platform/CrashReportFile.h"

#include "platform/CriticalLine.h"
#include "platform/DescriptorReserve.h"
#include "platform/FileLock.h"
#include "platform/OwnFiles.h"
#include "platform/OwningProcess.h"
#include "platform/ProcessTable.h"
#include "platform/SignalSafeLine.h"
#include "platform/StandardDescriptors.h"

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace Vemar::Platform {
namespace {

// The hidden files' names: ".crash.dmp.", then "<scope>.<process id>.<start time>." and six letters
// (mkostemp's); runs before the scope was named left the six letters alone.
constexpr const char* kWaitingPrefix = ".crash.dmp.";
// What stands in a name for a part that could not be read: such a name is never taken for a
// killed run's by its name.
constexpr const char* kUnknown = "unknown";

bool digitsOnly(const std::string& text)
{
    return !text.empty() && text.find_first_not_of("0123456789") == std::string::npos;
}

// Whose a hidden file is, as its name says.
struct WaitingOwner
{
    std::string scope;
    int64_t processId = 0;
    unsigned long long startTime = 0;
};

// Whether name is a hidden file's, of either form; what it says of its maker into owner, when given
// and when it says it.
bool isWaitingName(const std::string& name, std::optional<WaitingOwner>* owner)
{
    const std::size_t prefix = std::strlen(kWaitingPrefix);
    if (name.size() < prefix + 6 || name.compare(0, prefix, kWaitingPrefix) != 0)
        return false;
    const std::string rest = name.substr(prefix);
    if (rest.size() == 6)
        return true;
    // scope.pid.start.XXXXXX
    const std::size_t first = rest.find('.');
    const std::size_t second = first == std::string::npos ? first : rest.find('.', first + 1);
    const std::size_t third = second == std::string::npos ? second : rest.find('.', second + 1);
    if (third == std::string::npos || rest.size() != third + 1 + 6)
        return false;
    const std::string scope = rest.substr(0, first);
    const std::string id = rest.substr(first + 1, second - first - 1);
    const std::string start = rest.substr(second + 1, third - second - 1);
    if (owner != nullptr && scope != kUnknown && digitsOnly(id) && id.size() <= 10 && digitsOnly(start)
        && start.size() <= 20)
        *owner = WaitingOwner{scope, std::strtoll(id.c_str(), nullptr, 10), std::strtoull(start.c_str(), nullptr, 10)};
    return true;
}

// Removes the hidden files that killed runs left in folder: those whose lock can be taken (a run
// holds its own under its lock until it ends, however it ends), and where the system refuses the
// lock, those whose names say they were made in this boot and process-id namespace by a process
// that has ended since.
void purgeWaitingFiles(const char* folder)
{
    const std::string scope = processIdScope();
    removeUnlockedOwnFiles(
        folder, [](const std::string& name) { return isWaitingName(name, nullptr); },
        [&scope](const std::string& name) {
            std::optional<WaitingOwner> owner;
            return isWaitingName(name, &owner) && owner && !scope.empty() && owner->scope == scope
                && processEndedSince(owner->processId, owner->startTime);
        });
}

// The hidden file's name pattern in folder: whose it is, then mkostemp's six letters.
std::string waitingPattern(const char* folder)
{
    const std::string scope = processIdScope();
    const int64_t self = currentProcessId();
    const std::optional<unsigned long long> start = processStartTime(self);
    return std::string(folder) + "/" + kWaitingPrefix + (scope.empty() ? kUnknown : scope) + "." + std::to_string(self)
        + "." + (start ? std::to_string(*start) : kUnknown) + ".XXXXXX";
}

// A hidden file made in folder for the report, held under its lock; -1 when none can be made.
int makeWaitingFile(const char* folder, char* name)
{
    const std::string pattern = waitingPattern(folder);
    if (pattern.size() >= CrashReportFile::kPathMax)
        return -1;
    std::memcpy(name, pattern.c_str(), pattern.size() + 1);
    const int fd = aboveStandardDescriptors(::mkostemp(name, O_CLOEXEC));
    if (fd < 0) {
        noteFailedOpen(errno);
        name[0] = '\0';
        return -1;
    }
    ::fchmod(fd, 0600);
    // Where locks are refused the file is held all the same; its name then tells whose it is.
    lockExclusive(fd);
    return fd;
}

// Says once that the report waits in a named file, and why.
void tellWaitingFile(const char* name, int refusal)
{
    static std::atomic<bool> told{false};
    if (told.exchange(true))
        return;
    SignalSafeLine line;
    line.text("The crash report's file waits as ");
    line.text(name);
    line.text(" until a crash names it (its folder makes no file without a name: ");
    line.text(std::strerror(refusal));
    line.text(")");
    announceCritical(line);
}

// The folder of path, into folder; false for a path without one, or one too long.
bool folderOf(const char* path, char* folder)
{
    const char* slash = std::strrchr(path, '/');
    const std::size_t length = slash == nullptr ? 0 : (slash == path ? 1 : static_cast<std::size_t>(slash - path));
    if (length == 0 || length >= CrashReportFile::kPathMax)
        return false;
    std::memcpy(folder, path, length);
    folder[length] = '\0';
    return true;
}

// Whether name still names the file open as fd.
bool namesFile(const char* name, int fd)
{
    struct stat named;
    struct stat open;
    return ::lstat(name, &named) == 0 && ::fstat(fd, &open) == 0 && named.st_dev == open.st_dev
        && named.st_ino == open.st_ino;
}

} // namespace

void CrashReportFile::prepare(const char* path)
{
    char folder[kPathMax];
    if (!folderOf(path, folder))
        return;
    if (fd_.load() >= 0 && !taken_.load() && std::strcmp(folder, folder_) == 0)
        return;
    discard();
    purgeWaitingFiles(folder);
    const int made = make(folder);
    if (made >= 0)
        hold(made);
}

int CrashReportFile::make(const char* folder)
{
    char waiting[kPathMax] = {};
    int made = aboveStandardDescriptors(::open(folder, O_TMPFILE | O_RDWR | O_CLOEXEC, 0600));
    const int refusal = made < 0 ? errno : 0;
    if (made < 0 && refusal != EMFILE && refusal != ENFILE && refusal != ENOENT && refusal != ENOTDIR) {
        made = makeWaitingFile(folder, waiting);
        if (made >= 0)
            tellWaitingFile(waiting, refusal);
    } else if (made < 0) {
        noteFailedOpen(refusal);
    }
    if (made >= 0) {
        std::memcpy(folder_, folder, std::strlen(folder) + 1);
        std::memcpy(waiting_, waiting, std::strlen(waiting) + 1);
    }
    return made;
}

void CrashReportFile::hold(int made)
{
    int held = fd_.load();
    if (held < 0 && fd_.compare_exchange_strong(held, made)) {
        taken_.store(false);
        return;
    }
    if (::dup3(made, held, O_CLOEXEC) == held)
        taken_.store(false);
    ::close(made);
}

bool CrashReportFile::name(int held, const char* path) const
{
    if (waiting_[0] != '\0')
        return namesFile(waiting_, held) && ::rename(waiting_, path) == 0;
    // "/proc/self/fd/<held>", made without a line's room on the stack (a crash's may be small).
    char self[32] = "/proc/self/fd/";
    char digits[12];
    int count = 0;
    for (unsigned value = unsigned(held); count == 0 || value != 0; value /= 10)
        digits[count++] = char('0' + value % 10);
    std::size_t at = std::strlen(self);
    while (count > 0)
        self[at++] = digits[--count];
    self[at] = '\0';
    for (int attempt = 0; attempt < 4; ++attempt) {
        ::unlink(path);
        if (::linkat(AT_FDCWD, self, AT_FDCWD, path, AT_SYMLINK_FOLLOW) == 0)
            return true;
        if (errno != EEXIST)
            break;
    }
    return false;
}

void CrashReportFile::claim(const char* path)
{
    if (claimDone_)
        return;
    claimDone_ = true;
    // Whatever stands at its name (an old report, a planted link or a hard link to another file)
    // is removed or replaced, never written through.
    const int made = fd_.load();
    claimedHeld_ = made >= 0 && !taken_.exchange(true);
    if (claimedHeld_ && name(made, path)) {
        claimed_ = made;
        return;
    }
    claimedHeld_ = false;
    ::unlink(path);
    claimed_ = aboveStandardDescriptors(::open(path, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (claimed_ < 0)
        noteFailedOpen(errno);
}

void CrashReportFile::discard()
{
    if (inForkedChild() || waiting_[0] == '\0')
        return;
    const int held = fd_.load();
    if (held >= 0 && !taken_.exchange(true) && namesFile(waiting_, held))
        ::unlink(waiting_);
}

} // namespace Vemar::Platform
