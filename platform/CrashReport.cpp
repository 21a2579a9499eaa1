#include "platform/CrashReport.h"

#include "platform/CriticalLine.h"
#include "platform/DescriptorReserve.h"
#include "platform/FileLock.h"
#include "platform/OwnFiles.h"
#include "platform/OwningProcess.h"
#include "platform/SignalSafeLine.h"
#include "platform/StackWalk.h"
#include "platform/StandardDescriptors.h"

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <ucontext.h>
#include <unistd.h>

namespace Vemar::Platform {
namespace {

constexpr std::size_t kPathMax = 4096;
constexpr std::size_t kTextMax = 512;

// Fixed buffers: the handler must not allocate.
struct PreparedReport
{
    char reportPath[kPathMax] = {};
    char banner[kTextMax] = {};
    char supportAddress[kTextMax] = {};
    uint32_t dumpType = 0;
};

PreparedReport g_report;
std::atomic<bool> g_armed{false};

// The report's file, made when the report is prepared: without a name (O_TMPFILE), in the report's
// folder, so that a run without a crash leaves nothing behind, and named at the crash (linkat),
// which needs no new descriptor. Where the folder's file system makes no file without a name (NFS,
// SMB, FAT, an older overlayfs), a hidden file of its own name made beside it instead
// (g_waitingName), renamed into place at the crash and removed at every other end. Held from then
// on; taken once.
std::atomic<int> g_reportFile{-1};
std::atomic<bool> g_reportFileTaken{false};
char g_reportFolder[kPathMax] = {};
char g_waitingName[kPathMax] = {};
// What the report's writes did not take; only the reporting thread touches it.
WriteTally g_tally;

// The names the hidden file takes: ".crash.dmp." and six letters (mkostemp's).
constexpr const char* kWaitingPrefix = ".crash.dmp.";

// Removes the hidden files that runs ended by SIGKILL left: each is held under its lock (flock)
// while its run lives.
void purgeWaitingFiles(const char* folder)
{
    removeUnlockedOwnFiles(folder, [](const std::string& name) {
        return name.size() == std::strlen(kWaitingPrefix) + 6 && name.rfind(kWaitingPrefix, 0) == 0;
    });
}

// A hidden file made in folder for the report, held under its lock; -1 when none can be made.
int makeWaitingFile(const char* folder, char* name)
{
    SignalSafeLine path;
    path.text(folder);
    path.text("/");
    path.text(kWaitingPrefix);
    path.text("XXXXXX");
    if (path.size() >= kPathMax)
        return -1;
    std::memcpy(name, path.c_str(), path.size() + 1);
    const int fd = aboveStandardDescriptors(::mkostemp(name, O_CLOEXEC));
    if (fd < 0) {
        noteFailedOpen(errno);
        name[0] = '\0';
        return -1;
    }
    ::fchmod(fd, 0600);
    // Where locks are refused the file is held all the same; only a purge cannot tell it is held.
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

// Makes the report's file in the folder of path, once for each folder. Not inside a signal handler.
void makeReportFile(const char* path)
{
    char folder[kPathMax];
    const char* slash = std::strrchr(path, '/');
    const std::size_t length = slash == nullptr ? 0 : (slash == path ? 1 : static_cast<std::size_t>(slash - path));
    if (length == 0 || length >= sizeof folder)
        return;
    std::memcpy(folder, path, length);
    folder[length] = '\0';
    if (g_reportFile.load() >= 0 && !g_reportFileTaken.load() && std::strcmp(folder, g_reportFolder) == 0)
        return;
    discardReportFile();
    purgeWaitingFiles(folder);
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
    if (made < 0)
        return;
    std::memcpy(g_reportFolder, folder, length + 1);
    std::memcpy(g_waitingName, waiting, std::strlen(waiting) + 1);
    int held = g_reportFile.load();
    if (held < 0 && g_reportFile.compare_exchange_strong(held, made)) {
        g_reportFileTaken.store(false);
        return;
    }
    // In the place of the one held: its number stays the report's.
    if (::dup3(made, held, O_CLOEXEC) == held)
        g_reportFileTaken.store(false);
    ::close(made);
}

// Whether name still names the file open as fd.
bool namesFile(const char* name, int fd)
{
    struct stat named;
    struct stat open;
    return ::lstat(name, &named) == 0 && ::fstat(fd, &open) == 0 && named.st_dev == open.st_dev
        && named.st_ino == open.st_ino;
}

// Gives the held file the report's name: links the file without one, or renames the hidden one into
// place. False when it cannot be.
bool nameHeldFile(int held, const char* path)
{
    if (g_waitingName[0] != '\0')
        return namesFile(g_waitingName, held) && ::rename(g_waitingName, path) == 0;
    SignalSafeLine self;
    self.text("/proc/self/fd/");
    self.dec(held);
    for (int attempt = 0; attempt < 4; ++attempt) {
        ::unlink(path);
        if (::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, path, AT_SYMLINK_FOLLOW) == 0)
            return true;
        if (errno != EEXIST)
            break;
    }
    return false;
}

// Opens the report's file under its name, made afresh, with nothing of what stood at the name:
// the file made at start-up when there is one, else a file opened now. -1 when neither can be had.
int openReportFile(const char* path, bool* held)
{
    // Whatever stands at its name (an old report, a planted link or a hard link to another file)
    // is removed or replaced, never written through.
    const int made = g_reportFile.load();
    *held = made >= 0 && !g_reportFileTaken.exchange(true);
    if (*held && nameHeldFile(made, path))
        return made;
    *held = false;
    ::unlink(path);
    const int fd = aboveStandardDescriptors(::open(path, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (fd < 0)
        noteFailedOpen(errno);
    return fd;
}

// The report's writes, counted in g_tally.
void put(int fd, const SignalSafeLine& line)
{
    writeLine(fd, line, &g_tally);
}

// Under a section's heading, why it cannot be read: what could not be opened at start-up, or what
// failed when it was read.
void writeUnreadable(int fd, ProcFile file, bool held, int error)
{
    SignalSafeLine line;
    line.text("  (cannot be read: ");
    line.text(procFilePath(file));
    line.text(held ? ": " : " was not opened at start-up: ");
    if (error != 0)
        line.errorName(error);
    else
        line.text("none held in this process");
    line.text(")\n");
    put(fd, line);
}

// The /proc file held from start-up, or -1 once the report says why it cannot be read.
int heldOrUnreadable(int target, ProcFile file)
{
    int error = 0;
    const int fd = heldProcFile(file, &error);
    if (fd < 0)
        writeUnreadable(target, file, false, error);
    return fd;
}

// What read() gave of a held /proc file, read again when a signal broke into it; the report says
// why a read that failed cannot go on.
template <typename Read> long readHeld(int target, ProcFile file, Read read)
{
    for (;;) {
        const long n = read();
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            writeUnreadable(target, file, true, errno);
        return n;
    }
}

// Lists the entries of a /proc folder held from start-up, from its start, with getdents64 (opendir
// allocates and opens).
template <typename EachName> void listHeldFolder(int target, ProcFile file, EachName each)
{
    const int fd = heldOrUnreadable(target, file);
    if (fd < 0)
        return;
    if (::lseek(fd, 0, SEEK_SET) != 0) {
        writeUnreadable(target, file, true, errno);
        return;
    }
    alignas(8) char buffer[4096];
    for (;;) {
        const long n = readHeld(target, file, [&] { return ::syscall(SYS_getdents64, fd, buffer, sizeof buffer); });
        if (n <= 0)
            return;
        for (long offset = 0; offset < n;) {
            const auto* entry = reinterpret_cast<const struct dirent64*>(buffer + offset);
            if (entry->d_name[0] != '.')
                each(fd, entry->d_name);
            offset += entry->d_reclen;
        }
    }
}

// Copies a /proc file held from start-up, read from its start.
void copyHeldFile(int target, ProcFile file)
{
    const int fd = heldOrUnreadable(target, file);
    if (fd < 0)
        return;
    char buffer[1024];
    for (off_t offset = 0;;) {
        const long n = readHeld(target, file, [&] { return long(::pread(fd, buffer, sizeof buffer, offset)); });
        if (n <= 0)
            return;
        writeAll(target, buffer, static_cast<std::size_t>(n), &g_tally);
        offset += n;
    }
}

void writeRegisters(int fd, const void* context)
{
#if defined(__x86_64__)
    if (context == nullptr)
        return;
    const auto* uc = static_cast<const ucontext_t*>(context);
    static const struct
    {
        const char* name;
        int index;
    } registers[] = {
        {"rip", REG_RIP},
        {"rsp", REG_RSP},
        {"rbp", REG_RBP},
        {"rax", REG_RAX},
        {"rbx", REG_RBX},
        {"rcx", REG_RCX},
        {"rdx", REG_RDX},
        {"rsi", REG_RSI},
        {"rdi", REG_RDI},
        {"r8", REG_R8},
        {"r9", REG_R9},
        {"r10", REG_R10},
        {"r11", REG_R11},
        {"r12", REG_R12},
        {"r13", REG_R13},
        {"r14", REG_R14},
        {"r15", REG_R15},
        {"eflags", REG_EFL},
    };
    SignalSafeLine line;
    line.text("registers:\n");
    put(fd, line);
    for (const auto& r : registers) {
        line.clear();
        line.text("  ");
        line.text(r.name);
        line.text(" = ");
        line.hex(static_cast<uint64_t>(uc->uc_mcontext.gregs[r.index]), 16);
        line.text("\n");
        put(fd, line);
    }
#else
    (void)fd;
    (void)context;
#endif
}

// Where a fatal signal came from: the faulting address, or for a signal that a process sent
// (abort, kill, a queued signal) that process's id.
struct SignalOrigin
{
    const void* address = nullptr;
    bool sent = false;
    pid_t sender = 0;
};

SignalOrigin originOf(const siginfo_t* info)
{
    SignalOrigin origin;
    if (info == nullptr)
        return origin;
    // For these codes the address field shares its storage with the sender's id and user id.
    if (info->si_code == SI_USER || info->si_code == SI_TKILL || info->si_code == SI_QUEUE) {
        origin.sent = true;
        origin.sender = info->si_pid;
    } else {
        origin.address = info->si_addr;
    }
    return origin;
}

void writeHeader(int fd, int signal, const SignalOrigin& origin, const char* exceptionText)
{
    SignalSafeLine line;
    line.text(g_report.banner);
    line.text("\n");
    line.text("dump type: ");
    line.hex(g_report.dumpType);
    line.text("\nprocess: ");
    line.dec(::getpid());
    line.text("\nthread: ");
    line.dec(static_cast<int64_t>(::syscall(SYS_gettid)));
    line.text("\n");
    if (signal != 0) {
        line.text("signal: ");
        line.dec(signal);
        line.text(" (");
        line.text(crashSignalName(signal));
        if (origin.sent) {
            line.text(")\nsent by process: ");
            line.dec(origin.sender);
        } else {
            line.text(")\naddress: ");
            line.hex(reinterpret_cast<uintptr_t>(origin.address));
        }
        line.text("\n");
    } else {
        line.text("uncaught exception: ");
        line.text(exceptionText != nullptr ? exceptionText : "(unknown)");
        line.text("\n");
    }
    put(fd, line);
}

// What the dump type asks for beyond the registers and the backtrace, each read through what was
// opened for it at start-up (DescriptorReserve.h), or said under its heading why it cannot be.
void writeSections(int fd)
{
    SignalSafeLine line;
    if ((g_report.dumpType & 0x4u) != 0) {
        line.text("open descriptors:\n");
        put(fd, line);
        listHeldFolder(fd, ProcFile::Descriptors, [fd](int folder, const char* name) {
            char target[kPathMax];
            const ssize_t n = ::readlinkat(folder, name, target, sizeof target - 1);
            SignalSafeLine entry;
            entry.text("  ");
            entry.text(name);
            entry.text(" -> ");
            if (n > 0) {
                target[n] = '\0';
                entry.text(target);
            }
            entry.text("\n");
            put(fd, entry);
        });
    }
    if ((g_report.dumpType & 0x100u) != 0) {
        line.clear();
        line.text("process status:\n");
        put(fd, line);
        copyHeldFile(fd, ProcFile::Status);
    }
    if ((g_report.dumpType & 0x1000u) != 0) {
        line.clear();
        line.text("threads:\n");
        put(fd, line);
        listHeldFolder(fd, ProcFile::Threads, [fd](int, const char* name) {
            SignalSafeLine entry;
            entry.text("  ");
            entry.text(name);
            entry.text("\n");
            put(fd, entry);
        });
    }
}

// The report's file as the crash claimed it, named in place: its descriptor (-1 when none could be
// had) and whether it is the one held from start-up.
int g_claimed = -1;
bool g_claimedHeld = false;
bool g_claimDone = false;

// How the report came out: written whole, its file not had, or bytes of it not written (the file
// is then removed: a report that lacks what it says would mislead).
enum class Outcome
{
    Saved,
    NoFile,
    Short,
};

// Writes the report into the claimed file.
Outcome writeReport(int signal, const SignalOrigin& origin, void* context, const char* exceptionText)
{
    claimReportFile();
    const int fd = g_claimed;
    if (fd < 0)
        return Outcome::NoFile;
    g_tally = WriteTally();
    writeHeader(fd, signal, origin, exceptionText);
    writeRegisters(fd, context);
    writeBacktrace(fd, context, &g_tally);
    writeSections(fd);
    // The file made at start-up stays held, as every descriptor held for the ends does.
    if (!g_claimedHeld)
        ::close(fd);
    if (g_tally.lost == 0)
        return Outcome::Saved;
    ::unlink(g_report.reportPath);
    return Outcome::Short;
}

} // namespace

void prepareCrashReport(const CrashReportSetup& setup)
{
    // What a report reads, held from now on; the modules the backtrace names are noted after.
    holdProcFiles();
    prepareCriticalLines(setup.logPath, setup.logPrefix);
    copyText(g_report.reportPath, sizeof g_report.reportPath, setup.reportPath);
    if (g_report.reportPath[0] != '\0')
        makeReportFile(g_report.reportPath);
    copyText(g_report.banner, sizeof g_report.banner, setup.banner);
    copyText(g_report.supportAddress, sizeof g_report.supportAddress, setup.supportAddress);
    g_report.dumpType = setup.dumpType;
    prepareStackWalk();
    g_armed.store(true);
}

void disarmCrashReport()
{
    g_armed.store(false);
    discardReportFile();
}

void claimReportFile()
{
    if (g_claimDone || !g_armed.load() || g_report.reportPath[0] == '\0')
        return;
    g_claimDone = true;
    g_claimed = openReportFile(g_report.reportPath, &g_claimedHeld);
}

void discardReportFile()
{
    if (inForkedChild() || g_waitingName[0] == '\0')
        return;
    const int held = g_reportFile.load();
    if (held >= 0 && !g_reportFileTaken.exchange(true) && namesFile(g_waitingName, held))
        ::unlink(g_waitingName);
}

void reportCrash(int signal, const siginfo_t* info, void* context, const char* exceptionText)
{
    const SignalOrigin origin = originOf(info);
    SignalSafeLine message;
    const Outcome outcome = g_armed.load() ? writeReport(signal, origin, context, exceptionText) : Outcome::NoFile;
    if (outcome == Outcome::Saved) {
        message.text("Unhandled exception! Crash dump saved.\nPlease send us the file ");
        message.text(g_report.reportPath);
        message.text(" at ");
        message.text(g_report.supportAddress);
    } else {
        if (outcome == Outcome::Short) {
            message.text("Unable to write dump: ");
            message.text(g_report.reportPath);
            message.text(" took ");
            message.dec(int64_t(g_tally.meant - g_tally.lost));
            message.text(" of its ");
            message.dec(int64_t(g_tally.meant));
            message.text(" bytes (");
            message.errorName(g_tally.error);
            message.text("), so it was removed\n");
        }
        message.text("Unable to write dump: unhandled exception at ");
        message.hex(reinterpret_cast<uintptr_t>(origin.address));
    }
    announceCritical(message);
}

const char* crashSignalName(int signal)
{
    switch (signal) {
    case SIGSEGV:
        return "SIGSEGV";
    case SIGBUS:
        return "SIGBUS";
    case SIGILL:
        return "SIGILL";
    case SIGFPE:
        return "SIGFPE";
    case SIGTRAP:
        return "SIGTRAP";
    case SIGSYS:
        return "SIGSYS";
    case SIGABRT:
        return "SIGABRT";
    default:
        return "unknown signal";
    }
}

} // namespace Vemar::Platform
