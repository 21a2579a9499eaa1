#include "platform/ProcessTable.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <memory>
#include <poll.h>
#include <string>
#include <sys/eventfd.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

namespace Vemar::Platform {

namespace {

bool nameable(int64_t processId)
{
    return processId >= 1 && processId <= INT_MAX;
}

// A handle on the process of that id (a pidfd, close-on-exec); -1 with errno set when none can be
// taken: ESRCH for an id that names no process, EMFILE or ENFILE for a full table, ENOSYS where the
// system gives no such handles.
int processHandle(int64_t processId)
{
    if (!nameable(processId)) {
        errno = ESRCH;
        return -1;
    }
#ifdef SYS_pidfd_open
    return static_cast<int>(::syscall(SYS_pidfd_open, static_cast<pid_t>(processId), 0u));
#else
    errno = ENOSYS;
    return -1;
#endif
}

// Whether a refusal of a handle on a process means the system gives no such handles (a kernel before
// 5.3 answers ENOSYS, a sandbox whose list of calls predates them EPERM or another error of its
// choosing), so that the process is to be found by its id instead: every answer but those about the
// process itself (ESRCH: no process has the id) or about this process's descriptor table (EMFILE,
// ENFILE: a full table, which an open by the id would meet too).
bool handlesRefused(int error)
{
    return error != ESRCH && error != EMFILE && error != ENFILE;
}

// Whether /proc numbers processes as this process does: its "self" names this process by the id it
// knows itself by. Where /proc belongs to another process-id namespace, the same number names
// another process there, or none.
bool procNumbersAsThisProcess()
{
    char self[32] = {};
    const ssize_t n = ::readlink("/proc/self", self, sizeof self - 1);
    char own[32];
    std::snprintf(own, sizeof own, "%d", static_cast<int>(::getpid()));
    return n > 0 && std::strcmp(self, own) == 0;
}

// The state (R, S, Z...) and start time (in clock ticks since boot, field 22) of a process's stat
// text; false when the text holds neither. The command may itself hold parentheses, so the fields
// follow the last one.
bool stateAndStart(const char* text, std::size_t size, char* state, unsigned long long* start)
{
    const std::string line(text, size);
    const std::size_t close = line.rfind(')');
    if (close == std::string::npos)
        return false;
    // state ppid pgrp session tty_nr tpgid flags minflt cminflt majflt cmajflt utime stime cutime
    // cstime priority nice num_threads itrealvalue starttime
    return std::sscanf(line.c_str() + close + 1,
               " %c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %*u %*u %*d %*d %*d %*d %*d %*d %llu", state, start)
        == 2;
}

// Whether a process's stat file, held open, says it has ended: it cannot be read once the process
// was reaped (the file stays that process's, whichever takes its id later), and a zombie or one
// being reaped says so in its state; a start time other than the one it had when the watch began
// names another process.
bool statSaysEnded(int fd, unsigned long long startTime)
{
    char text[1024];
    ssize_t n = 0;
    while ((n = ::pread(fd, text, sizeof text, 0)) < 0 && errno == EINTR) { }
    char state = 0;
    unsigned long long start = 0;
    return n <= 0 || !stateAndStart(text, std::size_t(n), &state, &start) || state == 'Z' || state == 'X'
        || start != startTime;
}

// Whether the process a handle names has ended (a zombie that has not been reaped among them): its
// handle is readable from then on. A handle that cannot be asked counts as ended, as a process that
// cannot be asked does.
bool handleSaysEnded(int handle)
{
    struct pollfd ready = {handle, POLLIN, 0};
    int n = 0;
    while ((n = ::poll(&ready, 1, 0)) < 0 && errno == EINTR) { }
    return n != 0;
}

// The first 4 KiB of an open file of the process table (a status file holds less), which is closed;
// empty when it cannot be read (its process was reaped since it was opened).
std::string leadingTextOf(int fd)
{
    if (fd < 0)
        return {};
    char text[4096];
    const ssize_t n = ::read(fd, text, sizeof text);
    ::close(fd);
    return n > 0 ? std::string(text, std::size_t(n)) : std::string();
}

// The same for a file by its path.
std::string leadingText(const char* path)
{
    return leadingTextOf(::open(path, O_RDONLY | O_CLOEXEC));
}

// The number the /proc this process sees gives the process of a handle, read from the handle's own
// entry there; 0 when it gives none (the process was reaped, or /proc belongs to a namespace that
// does not see it); -1 when the entry does not say (a kernel before 5.4 shows no such line).
int64_t procNumberOf(int handle)
{
    char path[64];
    std::snprintf(path, sizeof path, "/proc/self/fdinfo/%d", handle);
    const std::string text = leadingText(path);
    const std::size_t line = text.find("\nPid:");
    long long number = 0;
    if (line == std::string::npos)
        return -1;
    if (std::sscanf(text.c_str() + line + 5, " %lld", &number) != 1)
        return 0;
    return number > 0 ? int64_t(number) : 0;
}

// Opens the named file of the /proc entry of the process this process knows by that id; -1 when
// there is none (no such process, reaped, or out of sight of this /proc). /proc may number processes
// as another namespace does, so another process's entry is found through a handle on it, and checked
// again once opened: an entry opened after the process was reaped could be another's that took its
// number.
//
// Where the system gives no handles (a kernel before 5.3, a sandbox that refuses the call), or a
// handle's entry does not say its number (a kernel before 5.4), the entry is found by the id when
// /proc numbers processes as this process does, as a question by id would find it.
int openProcessFile(int64_t processId, const char* name)
{
    char path[64];
    if (processId == currentProcessId()) {
        std::snprintf(path, sizeof path, "/proc/self/%s", name);
        return ::open(path, O_RDONLY | O_CLOEXEC);
    }
    const int handle = processHandle(processId);
    if (handle < 0 && !handlesRefused(errno))
        return -1;
    int fd = -1;
    const int64_t told = handle >= 0 ? procNumberOf(handle) : -1;
    const int64_t number = told >= 0 ? told : (nameable(processId) && procNumbersAsThisProcess() ? processId : 0);
    if (number > 0) {
        std::snprintf(path, sizeof path, "/proc/%lld/%s", static_cast<long long>(number), name);
        fd = ::open(path, O_RDONLY | O_CLOEXEC);
        if (fd >= 0 && told > 0 && procNumberOf(handle) != number) {
            ::close(fd);
            fd = -1;
        }
    }
    if (handle >= 0)
        ::close(handle);
    return fd;
}

// The fields of a stat file's text (a process's or a thread's) after the command, from the state
// on; empty when the text holds none. The command may itself hold parentheses, so the fields follow
// the last one.
std::string fieldsAfterCommand(const std::string& text)
{
    const std::size_t close = text.rfind(')');
    if (close == std::string::npos || close + 2 >= text.size() || text[close + 1] != ' ')
        return {};
    return text.substr(close + 2);
}

// A process's stat fields from the state on; empty when there is no such process.
std::string statFields(int64_t processId)
{
    return fieldsAfterCommand(leadingTextOf(openProcessFile(processId, "stat")));
}

// 64-bit FNV-1a: the same digest in every build, unlike std::hash.
uint64_t digest(const std::string& text)
{
    uint64_t hash = 14695981039346656037ull;
    for (const unsigned char c : text) {
        hash ^= c;
        hash *= 1099511628211ull;
    }
    return hash;
}

// The mask as a child reports it: the child sets one to read it, the change dies with it. For a
// kernel that does not show the mask in the process's status (before Linux 4.7).
std::optional<mode_t> maskFromChild()
{
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0)
        return std::nullopt;
    const pid_t child = ::fork();
    if (child == 0) {
        // Only async-signal-safe calls in the child of a threaded process.
        const mode_t mask = ::umask(0);
        const bool sent = ::write(ends[1], &mask, sizeof mask) == ssize_t(sizeof mask);
        ::_exit(sent ? 0 : 1);
    }
    ::close(ends[1]);
    mode_t mask = 0;
    const bool read = child > 0 && ::read(ends[0], &mask, sizeof mask) == ssize_t(sizeof mask);
    ::close(ends[0]);
    if (child > 0)
        while (::waitpid(child, nullptr, 0) < 0 && errno == EINTR) { }
    return read ? std::optional<mode_t>(mask) : std::nullopt;
}

// What a watch of a process begins with: a handle on it, or where the system gives none, its stat
// file opened by its id with its start time; error (an errno value) when neither: ESRCH for an id
// that names no process (or an ended one), EMFILE or ENFILE for a full table, else why the handle
// was refused where /proc cannot be asked by the id.
struct WatchOpen
{
    int fd = -1;
    int error = 0;
    int handleRefusal = 0;
    unsigned long long startTime = 0;
};

WatchOpen openWatch(int64_t processId)
{
    WatchOpen opened;
    opened.fd = processHandle(processId);
    if (opened.fd >= 0)
        return opened;
    opened.error = errno;
    if (!handlesRefused(opened.error))
        return opened;
    opened.handleRefusal = opened.error;
    if (!procNumbersAsThisProcess())
        return opened;
    char path[64];
    std::snprintf(path, sizeof path, "/proc/%lld/stat", static_cast<long long>(processId));
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        opened.error = errno == ENOENT ? ESRCH : errno;
        return opened;
    }
    char text[1024];
    const ssize_t n = ::pread(fd, text, sizeof text, 0);
    char state = 0;
    if (n <= 0 || !stateAndStart(text, std::size_t(n), &state, &opened.startTime) || state == 'Z' || state == 'X') {
        ::close(fd);
        opened.error = ESRCH;
        return opened;
    }
    opened.fd = fd;
    opened.error = 0;
    return opened;
}

} // namespace

ProcessWatch::ProcessWatch()
    : fd_(::eventfd(0, EFD_CLOEXEC))
{ }

ProcessWatch::ProcessWatch(int64_t processId)
{
    watch(processId);
}

ProcessWatch::~ProcessWatch()
{
    if (fd_ >= 0)
        ::close(fd_);
}

ProcessWatch::State ProcessWatch::watch(int64_t processId)
{
    const std::lock_guard<std::mutex> lock(mutex_);
    WatchOpen opened = openWatch(processId);
    if (opened.fd < 0 && (opened.error == EMFILE || opened.error == ENFILE) && fd_ >= 0) {
        // The table is full: the place held for the watch is given to it. Only another thread
        // that opens in the moment between can take it first, and the watch then fails as without
        // a place; nothing is asked by the id alone instead.
        ::close(fd_);
        fd_ = -1;
        held_ = Held::Nothing;
        opened = openWatch(processId);
    }
    if (opened.fd >= 0) {
        if (fd_ >= 0)
            ::close(fd_);
        fd_ = opened.fd;
    }
    held_ = opened.fd < 0 ? Held::Nothing : (opened.handleRefusal == 0 ? Held::Handle : Held::StatFile);
    startTime_ = opened.startTime;
    handleRefusal_ = opened.fd >= 0 ? opened.handleRefusal : 0;
    failure_ = opened.error == ESRCH ? 0 : opened.error;
    without_ = failure_ != 0 ? State::Unwatched : State::Gone;
    return stateLocked();
}

ProcessWatch::State ProcessWatch::look() const
{
    const std::lock_guard<std::mutex> lock(mutex_);
    return stateLocked();
}

ProcessWatch::State ProcessWatch::stateLocked() const
{
    switch (held_) {
    case Held::Handle:
        return handleSaysEnded(fd_) ? State::Gone : State::Running;
    case Held::StatFile:
        return statSaysEnded(fd_, startTime_) ? State::Gone : State::Running;
    case Held::Nothing:
        break;
    }
    return without_;
}

int ProcessWatch::failure() const
{
    const std::lock_guard<std::mutex> lock(mutex_);
    return failure_;
}

int ProcessWatch::handleRefusal() const
{
    const std::lock_guard<std::mutex> lock(mutex_);
    return handleRefusal_;
}

ProcessWatch::State processState(int64_t processId)
{
    return ProcessWatch(processId).look();
}

std::optional<unsigned long long> processStartTime(int64_t processId)
{
    char text[1024];
    const int fd = openProcessFile(processId, "stat");
    if (fd < 0)
        return std::nullopt;
    ssize_t n = 0;
    while ((n = ::pread(fd, text, sizeof text, 0)) < 0 && errno == EINTR) { }
    ::close(fd);
    char state = 0;
    unsigned long long start = 0;
    if (n <= 0 || !stateAndStart(text, std::size_t(n), &state, &start))
        return std::nullopt;
    return start;
}

bool processEndedSince(int64_t processId, unsigned long long startTime)
{
    if (processState(processId) == ProcessWatch::State::Gone)
        return true;
    const std::optional<unsigned long long> start = processStartTime(processId);
    return start.has_value() && *start != startTime;
}

std::optional<PageFaultCounts> processPageFaults(int64_t processId)
{
    const std::string fields = statFields(processId);
    // state ppid pgrp session tty_nr tpgid flags minflt cminflt majflt
    char state = 0;
    unsigned long long minor = 0;
    unsigned long long major = 0;
    if (std::sscanf(fields.c_str(), "%c %*d %*d %*d %*d %*d %*u %llu %*u %llu", &state, &minor, &major) != 3)
        return std::nullopt;
    return PageFaultCounts{int64_t(minor), int64_t(major)};
}

std::optional<ProcessorTimes> processProcessorTimes(int64_t processId)
{
    const std::string fields = statFields(processId);
    // state ppid pgrp session tty_nr tpgid flags minflt cminflt majflt cmajflt utime stime
    char state = 0;
    unsigned long long user = 0;
    unsigned long long system = 0;
    if (std::sscanf(fields.c_str(), "%c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %llu %llu", &state, &user, &system)
        != 3)
        return std::nullopt;
    static const long ticks = ::sysconf(_SC_CLK_TCK);
    if (ticks <= 0)
        return std::nullopt;
    const double msPerTick = 1000.0 / double(ticks);
    return ProcessorTimes{double(user) * msPerTick, double(system) * msPerTick};
}

std::optional<bool> processHasRunnableThread(int64_t processId)
{
    const int tasks = openProcessFile(processId, "task");
    if (tasks < 0)
        return std::nullopt;
    const std::unique_ptr<DIR, int (*)(DIR*)> folder(::fdopendir(tasks), ::closedir);
    if (!folder) {
        ::close(tasks);
        return std::nullopt;
    }
    bool seen = false;
    while (const dirent* entry = ::readdir(folder.get())) {
        if (entry->d_name[0] < '0' || entry->d_name[0] > '9')
            continue;
        char name[64];
        std::snprintf(name, sizeof name, "%s/stat", entry->d_name);
        // A thread that ended since the folder was read has no stat file to read: it runs no more.
        const std::string fields
            = fieldsAfterCommand(leadingTextOf(::openat(::dirfd(folder.get()), name, O_RDONLY | O_CLOEXEC)));
        if (fields.empty())
            continue;
        seen = true;
        if (fields[0] == 'R')
            return true;
    }
    if (!seen)
        return std::nullopt;
    return false;
}

std::optional<int64_t> processPeakResidentBytes(int64_t processId)
{
    const std::string text = leadingTextOf(openProcessFile(processId, "status"));
    const std::size_t line = text.find("\nVmHWM:");
    unsigned long long kib = 0;
    if (line == std::string::npos || std::sscanf(text.c_str() + line + 7, " %llu kB", &kib) != 1)
        return std::nullopt;
    return int64_t(kib) * 1024;
}

bool isOwnThreadRunning(int64_t threadId)
{
    // With the process's own id beside it, the kernel finds the thread in this process's
    // namespace; a signal of 0 only asks whether it is there.
    return nameable(threadId) && ::syscall(SYS_tgkill, ::getpid(), static_cast<pid_t>(threadId), 0) == 0;
}

int64_t currentProcessId()
{
    return static_cast<int64_t>(::getpid());
}

std::string processIdScope()
{
    // Neither changes while the process lives: a process never leaves its own id namespace.
    static const std::string scope = [] {
        std::string boot = leadingText("/proc/sys/kernel/random/boot_id");
        while (!boot.empty() && (boot.back() == '\n' || boot.back() == ' '))
            boot.pop_back();
        if (boot.empty())
            return std::string();
        char space[128] = {};
        const ssize_t n = ::readlink("/proc/self/ns/pid", space, sizeof space - 1);
        char hex[17];
        std::snprintf(hex, sizeof hex, "%016llx",
            static_cast<unsigned long long>(digest(boot + " " + (n > 0 ? std::string(space, std::size_t(n)) : ""))));
        return std::string(hex);
    }();
    return scope;
}

mode_t fileCreationMask()
{
    const std::string status = leadingText("/proc/self/status");
    const std::size_t line = status.find("\nUmask:");
    unsigned int mask = 0;
    if (line != std::string::npos && std::sscanf(status.c_str() + line + 7, " %o", &mask) == 1)
        return mode_t(mask & 0777);
    // The usual mask, should even a child not answer.
    return maskFromChild().value_or(022);
}

} // namespace Vemar::Platform
