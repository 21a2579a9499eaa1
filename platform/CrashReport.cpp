#include "platform/CrashReport.h"

#include "platform/CriticalLine.h"
#include "platform/DescriptorReserve.h"
#include "platform/SignalSafeLine.h"
#include "platform/StackWalk.h"
#include "platform/StandardDescriptors.h"

#include <atomic>
#include <cerrno>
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

void copyFileInto(int target, const char* path)
{
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return;
    char buffer[1024];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        writeAll(target, buffer, static_cast<std::size_t>(n));
    }
    ::close(fd);
}

// Lists the entries of a /proc folder with getdents64 (opendir allocates).
template <typename EachName> void listFolder(const char* path, EachName each)
{
    const int fd = ::open(path, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return;
    alignas(8) char buffer[4096];
    for (;;) {
        const long n = ::syscall(SYS_getdents64, fd, buffer, sizeof buffer);
        if (n <= 0)
            break;
        for (long offset = 0; offset < n;) {
            const auto* entry = reinterpret_cast<const struct dirent64*>(buffer + offset);
            if (entry->d_name[0] != '.')
                each(entry->d_name);
            offset += entry->d_reclen;
        }
    }
    ::close(fd);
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
    writeLine(fd, line);
    for (const auto& r : registers) {
        line.clear();
        line.text("  ");
        line.text(r.name);
        line.text(" = ");
        line.hex(static_cast<uint64_t>(uc->uc_mcontext.gregs[r.index]), 16);
        line.text("\n");
        writeLine(fd, line);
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

// Writes the report; false when the file cannot be created.
bool writeReport(int signal, const SignalOrigin& origin, void* context, const char* exceptionText)
{
    if (g_report.reportPath[0] == '\0')
        return false;
    // The report may hold what the plug-in had in its registers and the process's descriptors: it
    // is made afresh for the owner only. Whatever stands at its name (an old report, a planted link
    // or a hard link to another file) is removed, never written through.
    ::unlink(g_report.reportPath);
    // In a held descriptor's room when plug-in code has filled the table.
    const int fd = aboveStandardDescriptors(
        openAtWithReserve(AT_FDCWD, g_report.reportPath, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (fd < 0)
        return false;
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
    writeLine(fd, line);
    writeRegisters(fd, context);

    writeBacktrace(fd, context);

    if ((g_report.dumpType & 0x4u) != 0) {
        line.clear();
        line.text("open descriptors:\n");
        writeLine(fd, line);
        listFolder("/proc/self/fd", [fd](const char* name) {
            SignalSafeLine path;
            path.text("/proc/self/fd/");
            path.text(name);
            char target[kPathMax];
            const ssize_t n = ::readlink(path.c_str(), target, sizeof target - 1);
            SignalSafeLine entry;
            entry.text("  ");
            entry.text(name);
            entry.text(" -> ");
            if (n > 0) {
                target[n] = '\0';
                entry.text(target);
            }
            entry.text("\n");
            writeLine(fd, entry);
        });
    }
    if ((g_report.dumpType & 0x100u) != 0) {
        line.clear();
        line.text("process status:\n");
        writeLine(fd, line);
        copyFileInto(fd, "/proc/self/status");
    }
    if ((g_report.dumpType & 0x1000u) != 0) {
        line.clear();
        line.text("threads:\n");
        writeLine(fd, line);
        listFolder("/proc/self/task", [fd](const char* name) {
            SignalSafeLine entry;
            entry.text("  ");
            entry.text(name);
            entry.text("\n");
            writeLine(fd, entry);
        });
    }
    closeToReserve(fd);
    return true;
}

} // namespace

void prepareCrashReport(const CrashReportSetup& setup)
{
    copyText(g_report.reportPath, sizeof g_report.reportPath, setup.reportPath);
    copyText(g_report.banner, sizeof g_report.banner, setup.banner);
    copyText(g_report.supportAddress, sizeof g_report.supportAddress, setup.supportAddress);
    g_report.dumpType = setup.dumpType;
    prepareCriticalLines(setup.logPath, setup.logPrefix);
    prepareStackWalk();
    g_armed.store(true);
}

void disarmCrashReport()
{
    g_armed.store(false);
}

void reportCrash(int signal, const siginfo_t* info, void* context, const char* exceptionText)
{
    const SignalOrigin origin = originOf(info);
    SignalSafeLine message;
    if (g_armed.load() && writeReport(signal, origin, context, exceptionText)) {
        message.text("Unhandled exception! Crash dump saved.\nPlease send us the file ");
        message.text(g_report.reportPath);
        message.text(" at ");
        message.text(g_report.supportAddress);
    } else {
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
