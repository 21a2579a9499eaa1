#include "platform/CrashReport.h"

#include "platform/CrashReportFile.h"
#include "platform/CriticalLine.h"
#include "platform/DescriptorReserve.h"
#include "platform/SignalSafeLine.h"
#include "platform/StackWalk.h"

#include <atomic>
#include <cerrno>
#include <cstring>
#include <dirent.h>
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

// The report's file, made when the report is prepared and named at the crash.
CrashReportFile g_file;
// What the report's writes did not take; only the reporting thread touches it.
WriteTally g_tally;
// The line each part of the report is made in, in turn, kept off the stack: the report is written
// on the crashing thread's alternate signal stack, which may be small (a sanitizer gives each
// thread one of 32 KiB). Only the reporting thread touches it, and each part writes its line out
// before the next part makes its own.
SignalSafeLine g_line;

// The report's writes, counted in g_tally.
void put(int fd, const SignalSafeLine& line)
{
    writeLine(fd, line, &g_tally);
}

// Under a section's heading, why it cannot be read: what could not be opened at start-up, or what
// failed when it was read.
void writeUnreadable(int fd, ProcFile file, bool held, int error)
{
    SignalSafeLine& line = g_line;
    line.clear();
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
    // One folder is listed at a time, by the reporting thread alone: off the stack, as g_line is.
    alignas(8) static char buffer[4096];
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
    SignalSafeLine& line = g_line;
    line.clear();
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
    SignalSafeLine& line = g_line;
    line.clear();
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
    SignalSafeLine& line = g_line;
    line.clear();
    if ((g_report.dumpType & 0x4u) != 0) {
        line.text("open descriptors:\n");
        put(fd, line);
        listHeldFolder(fd, ProcFile::Descriptors, [fd](int folder, const char* name) {
            static char target[kPathMax];
            const ssize_t n = ::readlinkat(folder, name, target, sizeof target - 1);
            SignalSafeLine& entry = g_line;
            entry.clear();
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
            SignalSafeLine& entry = g_line;
            entry.clear();
            entry.text("  ");
            entry.text(name);
            entry.text("\n");
            put(fd, entry);
        });
    }
}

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
    const int fd = g_file.claimed();
    if (fd < 0)
        return Outcome::NoFile;
    g_tally = WriteTally();
    writeHeader(fd, signal, origin, exceptionText);
    writeRegisters(fd, context);
    writeBacktrace(fd, context, &g_tally);
    writeSections(fd);
    // The file made at start-up stays held, as every descriptor held for the ends does.
    if (!g_file.claimedHeld())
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
        g_file.prepare(g_report.reportPath);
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
    if (!g_armed.load() || g_report.reportPath[0] == '\0')
        return;
    g_file.claim(g_report.reportPath);
}

void discardReportFile()
{
    g_file.discard();
}

void reportCrash(int signal, const siginfo_t* info, void* context, const char* exceptionText)
{
    const SignalOrigin origin = originOf(info);
    const Outcome outcome = g_armed.load() ? writeReport(signal, origin, context, exceptionText) : Outcome::NoFile;
    SignalSafeLine& message = g_line;
    message.clear();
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
