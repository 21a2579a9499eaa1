#include "platform/CrashReport.h"

#include "platform/DynamicModule.h"
#include "platform/OwnFiles.h"

#include <atomic>
#include <cerrno>
#include <csetjmp>
#include <csignal>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <elf.h>
#include <exception>
#include <execinfo.h>
#include <fcntl.h>
#include <link.h>
#include <pthread.h>
#include <stdexcept>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <typeinfo>
#include <ucontext.h>
#include <unistd.h>

namespace Vemar::Platform {
namespace {

// SIGABRT too: a plug-in that fails an assertion or whose allocator finds a double free aborts, and a
// fatal log message aborts after its line.
constexpr int kSignals[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGTRAP, SIGSYS, SIGABRT};
constexpr int kSignalCount = sizeof kSignals / sizeof kSignals[0];
constexpr std::size_t kPathMax = 4096;
constexpr std::size_t kTextMax = 512;

// Fixed buffers: the handler must not allocate.
struct PreparedReport
{
    char reportPath[kPathMax] = {};
    char logPath[kPathMax] = {};
    char logPrefix[kTextMax] = {};
    char banner[kTextMax] = {};
    char supportAddress[kTextMax] = {};
    uint32_t dumpType = 0;
    long utcOffsetSeconds = 0;
};

// A file or folder the handler removes (the swap file, Qt's runtime folder), and the identity it
// had when it was registered, so that whatever takes its name later is left alone; and the process
// that registered it, so that a child forked from it leaves the parent's alone.
struct PreparedRemoval
{
    char path[kPathMax] = {};
    dev_t device = 0;
    ino_t inode = 0;
    pid_t owner = 0;
    std::atomic<bool> set{false};
};

PreparedReport g_report;
PreparedRemoval g_removal;
PreparedRemoval g_folderRemoval;
std::atomic<bool> g_armed{false};
struct sigaction g_kept[kSignalCount];
bool g_keptValid = false;
std::terminate_handler g_keptTerminate = nullptr;

// Who ends the process, taken once and in one step, so that no moment lies between two flags:
// 0 while nobody does, else the kernel id of the thread that does, times four, plus what it does.
// A crash on another thread then waits for that end: its report would be cut short, or cut the
// report under way short.
enum EndKind : uint64_t
{
    kReportingCrash = 1,
    kEndingProcess = 2,
};
std::atomic<uint64_t> g_end{0};

// The reporting thread's guard against a fault of its own while it reports (an unreadable address
// the backtrace meets): the fault jumps back here instead of ending the process. Only the thread
// that took the end uses it.
sigjmp_buf g_guard;
std::atomic<bool> g_guardArmed{false};

thread_local void* t_stackMemory = nullptr;
thread_local std::size_t t_stackSize = 0;
thread_local stack_t t_previousStack;

void copyText(char* target, std::size_t capacity, const std::string& text)
{
    const std::size_t n = text.size() < capacity - 1 ? text.size() : capacity - 1;
    std::memcpy(target, text.data(), n);
    target[n] = '\0';
}

// A small append-only buffer for building lines without the heap.
class Line
{
public:
    void text(const char* s)
    {
        while (*s != '\0' && size_ < sizeof data_ - 1)
            data_[size_++] = *s++;
    }
    void hex(uint64_t value, int minDigits = 1)
    {
        char digits[16];
        int n = 0;
        do {
            digits[n++] = "0123456789abcdef"[value & 0xF];
            value >>= 4;
        } while (value != 0 && n < 16);
        while (n < minDigits && n < 16)
            digits[n++] = '0';
        text("0x");
        while (n > 0 && size_ < sizeof data_ - 1)
            data_[size_++] = digits[--n];
    }
    void dec(int64_t value, int minDigits = 1)
    {
        char digits[24];
        int n = 0;
        const bool negative = value < 0;
        uint64_t magnitude = negative ? 0 - static_cast<uint64_t>(value) : static_cast<uint64_t>(value);
        do {
            digits[n++] = static_cast<char>('0' + magnitude % 10);
            magnitude /= 10;
        } while (magnitude != 0);
        while (n < minDigits)
            digits[n++] = '0';
        if (negative)
            text("-");
        while (n > 0 && size_ < sizeof data_ - 1)
            data_[size_++] = digits[--n];
    }
    const char* data() const { return data_; }
    const char* c_str()
    {
        data_[size_] = '\0';
        return data_;
    }
    std::size_t size() const { return size_; }
    void clear() { size_ = 0; }

private:
    char data_[kPathMax + kTextMax];
    std::size_t size_ = 0;
};

void writeAll(int fd, const char* data, std::size_t size)
{
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return;
        data += n;
        size -= static_cast<std::size_t>(n);
    }
}

void writeLine(int fd, const Line& line)
{
    writeAll(fd, line.data(), line.size());
}

const char* signalName(int signal)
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

// Civil date from days since 1970-01-01 (proleptic Gregorian), pure arithmetic.
void civilFromDays(int64_t days, int64_t& year, int& month, int& day)
{
    days += 719468;
    const int64_t era = (days >= 0 ? days : days - 146096) / 146097;
    const int64_t dayOfEra = days - era * 146097;
    const int64_t yearOfEra = (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
    const int64_t dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
    const int64_t mp = (5 * dayOfYear + 2) / 153;
    day = static_cast<int>(dayOfYear - (153 * mp + 2) / 5 + 1);
    month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
    year = yearOfEra + era * 400 + (month <= 2 ? 1 : 0);
}

// The local time as Qt writes it for Qt::ISODate: 2026-12-13T14:09:32.
void appendLocalTime(Line& line)
{
    const int64_t local = static_cast<int64_t>(::time(nullptr)) + g_report.utcOffsetSeconds;
    int64_t days = local / 86400;
    int64_t seconds = local % 86400;
    if (seconds < 0) {
        seconds += 86400;
        --days;
    }
    int64_t year = 0;
    int month = 0;
    int day = 0;
    civilFromDays(days, year, month, day);
    line.dec(year, 4);
    line.text("-");
    line.dec(month, 2);
    line.text("-");
    line.dec(day, 2);
    line.text("T");
    line.dec(seconds / 3600, 2);
    line.text(":");
    line.dec(seconds / 60 % 60, 2);
    line.text(":");
    line.dec(seconds % 60, 2);
}

} // namespace

int openLogForAppend(const char* path)
{
    // A link planted at the log's name must not lead our lines into another file: no link is
    // followed, only a regular file with one name is written, and a planted FIFO cannot block us.
    const int fd = ::open(path, O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0644);
    if (fd < 0)
        return -1;
    struct stat info;
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || info.st_nlink != 1) {
        ::close(fd);
        return -1;
    }
    return fd;
}

namespace {

void appendToLog(const Line& message);

// Appends a critical line in the log's format (CR LF ends) and repeats it on standard error: the
// log first, as standard error may be a pipe nobody empties, where the write waits.
void announce(const Line& message)
{
    appendToLog(message);
    writeAll(STDERR_FILENO, message.data(), message.size());
    writeAll(STDERR_FILENO, "\n", 1);
}

void appendToLog(const Line& message)
{
    // The settings a guard wrote on another thread are read after its arming: that thread may have
    // ended since by the system call alone, which orders nothing with this one.
    (void)g_armed.load(std::memory_order_acquire);
    if (g_report.logPath[0] == '\0')
        return;
    const int fd = openLogForAppend(g_report.logPath);
    if (fd < 0)
        return;
    Line line;
    line.text(g_report.logPrefix);
    line.text(" ");
    appendLocalTime(line);
    line.text(" C: ");
    writeLine(fd, line);
    // The message's own line ends become CR LF, as the log handler writes them.
    const char* data = message.data();
    std::size_t start = 0;
    for (std::size_t i = 0; i < message.size(); ++i) {
        if (data[i] == '\n') {
            writeAll(fd, data + start, i - start);
            writeAll(fd, "\r\n", 2);
            start = i + 1;
        }
    }
    writeAll(fd, data + start, message.size() - start);
    writeAll(fd, "\r\n", 2);
    ::close(fd);
}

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
    Line line;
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

// Reads what lies at address, or says that it cannot be read: a fault there jumps back (the
// handler sees the guard armed). Neither the address checker nor the race checker may look at the
// read, which may go anywhere.
template <typename Value>
__attribute__((no_sanitize("address", "thread", "undefined"))) bool readAt(uintptr_t address, Value* value)
{
    if (sigsetjmp(g_guard, 1) != 0)
        return false;
    g_guardArmed.store(true);
    *value = *reinterpret_cast<const volatile Value*>(address);
    g_guardArmed.store(false);
    return true;
}

void* g_frames[64];
int g_frameCount = 0;

// The frames of this thread's stack through the signal's frame into the code that faulted; false,
// with no frames, when the walk itself faulted (a corrupted stack).
bool walkStack()
{
    g_frameCount = 0;
    if (sigsetjmp(g_guard, 1) != 0)
        return false;
    g_guardArmed.store(true);
    g_frameCount = ::backtrace(g_frames, 64);
    g_guardArmed.store(false);
    return true;
}

// The symbol whose code holds offset, relative to the module's base; false when none does or its
// table cannot be read (a module unloaded since it was noted).
__attribute__((noinline)) bool findSymbol(const ModuleAt& module, uintptr_t offset, const char** name, uintptr_t* into)
{
    if (module.symbolCount == 0)
        return false;
    if (sigsetjmp(g_guard, 1) != 0)
        return false;
    g_guardArmed.store(true);
    bool found = false;
    for (std::size_t i = 0; i < module.symbolCount && !found; ++i) {
        const ElfW(Sym)& symbol = static_cast<const ElfW(Sym)*>(module.symbols)[i];
        const int type = ELF64_ST_TYPE(symbol.st_info); // the same bits in either class
        if ((type != STT_FUNC && type != STT_GNU_IFUNC) || symbol.st_shndx == SHN_UNDEF)
            continue;
        if (offset >= symbol.st_value && offset - symbol.st_value < (symbol.st_size > 0 ? symbol.st_size : 1)) {
            *name = module.names + symbol.st_name;
            *into = offset - symbol.st_value;
            found = true;
        }
    }
    g_guardArmed.store(false);
    return found;
}

// Reads the process's memory map a line at a time, for a module loaded since the last note (the
// one whose load is under way among them): only the kernel's own lock is taken.
template <typename EachLine> void readMemoryMap(EachLine each)
{
    const int fd = ::open("/proc/self/maps", O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return;
    char buffer[2048];
    char line[kPathMax + 128];
    std::size_t length = 0;
    bool done = false;
    while (!done) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        for (ssize_t i = 0; i < n && !done; ++i) {
            if (buffer[i] != '\n') {
                if (length < sizeof line - 1)
                    line[length++] = buffer[i];
                continue;
            }
            line[length] = '\0';
            done = each(line);
            length = 0;
        }
    }
    ::close(fd);
}

const char* readHex(const char* text, uintptr_t* value)
{
    *value = 0;
    for (;; ++text) {
        const char c = *text;
        if (c >= '0' && c <= '9')
            *value = *value * 16 + static_cast<uintptr_t>(c - '0');
        else if (c >= 'a' && c <= 'f')
            *value = *value * 16 + static_cast<uintptr_t>(c - 'a' + 10);
        else
            return text;
    }
}

// Skips the blanks before a field and the field; returns where the blanks before the next begin.
const char* skipField(const char* text)
{
    while (*text == ' ')
        ++text;
    while (*text != ' ' && *text != '\0')
        ++text;
    while (*text == ' ')
        ++text;
    return text;
}

// From the memory map: the file mapped at address and the address's offset in it, which in the
// usual layout of a module is its offset from the module's base too.
bool findMapping(uintptr_t address, Line& name, uintptr_t* offset)
{
    bool found = false;
    readMemoryMap([&](const char* line) {
        uintptr_t start = 0;
        uintptr_t end = 0;
        uintptr_t fileOffset = 0;
        const char* at = readHex(line, &start);
        if (*at != '-')
            return false;
        at = readHex(at + 1, &end);
        if (address < start || address >= end)
            return false;
        // "start-end perms offset device inode path"
        at = skipField(at);
        readHex(at, &fileOffset);
        at = skipField(skipField(skipField(at)));
        if (*at != '\0') {
            name.text(at);
            *offset = address - start + fileOffset;
            found = true;
        }
        return true;
    });
    return found;
}

// One frame as the C library's backtrace writes it: "module(symbol+0x12) [0xaddress]", or
// "module(+0x1234) [0xaddress]" without a symbol, or "[0xaddress]" outside every module. Named from
// the noted modules, never through the loader's lookup (dladdr), which waits for the lock a thread
// inside a module's load holds while the module's constructors run, for as long as they run.
void writeFrame(int fd, uintptr_t address)
{
    Line line;
    const ModuleAt module = moduleAt(reinterpret_cast<const void*>(address));
    uintptr_t offset = 0;
    if (module.origin != ModuleOrigin::Unknown) {
        line.text(module.file);
        const char* symbol = nullptr;
        uintptr_t into = 0;
        if (findSymbol(module, address - module.base, &symbol, &into)) {
            line.text("(");
            line.text(symbol);
            line.text("+");
            line.hex(into);
            line.text(") ");
        } else {
            line.text("(+");
            line.hex(address - module.base);
            line.text(") ");
        }
    } else if (findMapping(address, line, &offset)) {
        line.text("(+");
        line.hex(offset);
        line.text(") ");
    }
    line.text("[");
    line.hex(address);
    line.text("]\n");
    writeLine(fd, line);
}

// The backtrace. The unwinder reads the code at each frame's address; at an address that holds
// none (a call through a bad function pointer) it would fault, so the walk then starts where that
// call returns to, which a call leaves on top of the stack: the signal's saved registers point
// there for the walk and are put back afterwards, for whatever handles the fault next.
void writeBacktrace(int fd, void* context)
{
    Line line;
    line.text("backtrace:\n");
#if defined(__x86_64__)
    auto* uc = static_cast<ucontext_t*>(context);
    uint8_t code = 0;
    const auto pc = uc != nullptr ? static_cast<uintptr_t>(uc->uc_mcontext.gregs[REG_RIP]) : 0;
    const auto sp = uc != nullptr ? static_cast<uintptr_t>(uc->uc_mcontext.gregs[REG_RSP]) : 0;
    uintptr_t caller = 0;
    if (uc != nullptr && !readAt(pc, &code) && readAt(sp, &caller) && readAt(caller, &code)) {
        line.text("  no code at ");
        line.hex(pc);
        line.text("; the walk goes on from the return address on the stack\n");
        uc->uc_mcontext.gregs[REG_RIP] = static_cast<greg_t>(caller);
        uc->uc_mcontext.gregs[REG_RSP] = static_cast<greg_t>(sp + sizeof(uintptr_t));
    }
    writeLine(fd, line);
    const bool whole = walkStack();
    if (uc != nullptr) {
        uc->uc_mcontext.gregs[REG_RIP] = static_cast<greg_t>(pc);
        uc->uc_mcontext.gregs[REG_RSP] = static_cast<greg_t>(sp);
    }
#else
    writeLine(fd, line);
    const bool whole = walkStack();
#endif
    for (int i = 0; i < g_frameCount; ++i)
        writeFrame(fd, reinterpret_cast<uintptr_t>(g_frames[i]));
    if (!whole) {
        line.clear();
        line.text("  (the walk through the stack faulted)\n");
        writeLine(fd, line);
    }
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
    const int fd = ::open(g_report.reportPath, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
        return false;
    Line line;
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
        line.text(signalName(signal));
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
            Line path;
            path.text("/proc/self/fd/");
            path.text(name);
            char target[kPathMax];
            const ssize_t n = ::readlink(path.c_str(), target, sizeof target - 1);
            Line entry;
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
            Line entry;
            entry.text("  ");
            entry.text(name);
            entry.text("\n");
            writeLine(fd, entry);
        });
    }
    ::close(fd);
    return true;
}

void reportCrash(int signal, const SignalOrigin& origin, void* context, const char* exceptionText)
{
    Line message;
    if (g_armed.load() && writeReport(signal, origin, context, exceptionText)) {
        message.text("Unhandled exception! Crash dump saved.\nPlease send us the file ");
        message.text(g_report.reportPath);
        message.text(" at ");
        message.text(g_report.supportAddress);
    } else {
        message.text("Unable to write dump: unhandled exception at ");
        message.hex(reinterpret_cast<uintptr_t>(origin.address));
    }
    announce(message);
}

int indexOfSignal(int signal)
{
    for (int i = 0; i < kSignalCount; ++i) {
        if (kSignals[i] == signal)
            return i;
    }
    return -1;
}

bool stillNamed(const PreparedRemoval& removal)
{
    struct stat info;
    return removal.set.load() && removal.owner == ::getpid() && ::lstat(removal.path, &info) == 0
        && info.st_dev == removal.device
        && info.st_ino == removal.inode;
}

// Removes the registered folder with what it holds, when its name still names what was registered;
// its entries are reached through the folder opened without following a link.
void removePreparedFolder()
{
    if (!g_folderRemoval.set.load() || g_folderRemoval.owner != ::getpid())
        return;
    const int fd = ::open(g_folderRemoval.path, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return;
    struct stat info;
    if (::fstat(fd, &info) == 0 && info.st_dev == g_folderRemoval.device && info.st_ino == g_folderRemoval.inode
        && removeFolderContents(fd) && stillNamed(g_folderRemoval))
        ::rmdir(g_folderRemoval.path);
    ::close(fd);
}

// Removes the registered file and folder when their names still name what was registered.
void removePrepared()
{
    if (stillNamed(g_removal))
        ::unlink(g_removal.path);
    removePreparedFolder();
}

bool prepareRemoval(PreparedRemoval& removal, const std::string& path)
{
    removal.set.store(false);
    if (path.empty() || path.size() >= sizeof removal.path)
        return false;
    struct stat info;
    if (::lstat(path.c_str(), &info) != 0)
        return false;
    copyText(removal.path, sizeof removal.path, path);
    removal.device = info.st_dev;
    removal.inode = info.st_ino;
    removal.owner = ::getpid();
    removal.set.store(true);
    return true;
}

uint64_t thisThread()
{
    return static_cast<uint64_t>(::syscall(SYS_gettid));
}

// Takes the process's end for this thread: 0 when it did, else what it found.
uint64_t takeEnd(EndKind kind)
{
    uint64_t found = 0;
    if (g_end.compare_exchange_strong(found, thisThread() * 4 + kind))
        return 0;
    return found;
}

bool takenByThisThread(uint64_t end)
{
    return end != 0 && end / 4 == thisThread();
}

// The signal of the crash being reported, for an end that cannot wait for the report any longer.
std::atomic<int> g_crashSignal{0};

// How long an end waits for a crash report under way, in slices of 10 ms: a report takes a fraction
// of this, but one that meets what nobody foresaw must not keep the process for ever.
constexpr int kReportWaitSlices = 500;

void sleepSlice()
{
    struct timespec slice = {0, 10 * 1000 * 1000};
    while (::nanosleep(&slice, &slice) != 0 && errno == EINTR) { }
}

// The report took too long: the process ends by the crash's signal, as the report would have ended
// it, with the report as far as it got.
[[noreturn]] void endByCrashSignal()
{
    const int signal = g_crashSignal.load() != 0 ? g_crashSignal.load() : SIGABRT;
    removePrepared();
    Line message;
    message.text("The crash report did not end within ");
    message.dec(kReportWaitSlices / 100);
    message.text(" s; the process ends by ");
    message.text(signalName(signal));
    // The report may be waiting for standard error; this line does not wait for it, and nothing
    // after it will write there.
    const int flags = ::fcntl(STDERR_FILENO, F_GETFL);
    if (flags >= 0)
        ::fcntl(STDERR_FILENO, F_SETFL, flags | O_NONBLOCK);
    announce(message);
    struct sigaction fallback;
    std::memset(&fallback, 0, sizeof fallback);
    fallback.sa_handler = SIG_DFL;
    ::sigaction(signal, &fallback, nullptr);
    sigset_t only;
    sigemptyset(&only);
    sigaddset(&only, signal);
    ::pthread_sigmask(SIG_UNBLOCK, &only, nullptr);
    ::raise(signal);
    ::_exit(128 + signal);
}

// Another thread ends the process. An end it began is a matter of moments (exitProcessNow follows
// at once); a crash report, which that end may still turn into, gets a bound.
[[noreturn]] void waitForTheEnd()
{
    for (int waited = 0;;) {
        sleepSlice();
        if (g_end.load() % 4 == kReportingCrash && ++waited >= kReportWaitSlices)
            endByCrashSignal();
    }
}

// The faults a report of this thread could meet reach the handler again rather than ending the
// process at once (the handled signal is blocked while it runs).
void letNestedFaultsIn()
{
    sigset_t faults;
    sigemptyset(&faults);
    for (const int signal : {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGTRAP, SIGSYS})
        sigaddset(&faults, signal);
    ::pthread_sigmask(SIG_UNBLOCK, &faults, nullptr);
}

// The crash's own steps: the files first, as nothing there can fault, then the report and the line.
void reportAndRemove(int signal, const siginfo_t* info, void* context, const char* exceptionText)
{
    g_crashSignal.store(signal != 0 ? signal : SIGABRT);
    letNestedFaultsIn();
    removePrepared();
    reportCrash(signal, originOf(info), context, exceptionText);
}

void handOver(int signal, const siginfo_t* info)
{
    const int index = indexOfSignal(signal);
    struct sigaction fallback;
    std::memset(&fallback, 0, sizeof fallback);
    fallback.sa_handler = SIG_DFL;
    ::sigaction(signal, (g_keptValid && index >= 0) ? &g_kept[index] : &fallback, nullptr);
    // A fault raised by the instruction repeats on return and reaches the earlier handler; a sent
    // signal is raised again.
    if (info == nullptr || info->si_code <= 0)
        ::raise(signal);
}

void onFatalSignal(int signal, siginfo_t* info, void* context)
{
    const int savedErrno = errno;
    const uint64_t found = takeEnd(kReportingCrash);
    if (takenByThisThread(found)) {
        // A fault inside this thread's own report goes back to the guard that expected it; one
        // in the process's end that this thread began is reported; any other (after a report)
        // goes to the earlier handler.
        if (g_guardArmed.exchange(false))
            ::siglongjmp(g_guard, 1);
        if (found % 4 == kEndingProcess) {
            g_end.store(thisThread() * 4 + kReportingCrash);
            reportAndRemove(signal, info, context, nullptr);
        }
    } else if (found != 0) {
        // A crash reported or an end under way on another thread ends the process.
        waitForTheEnd();
    } else {
        reportAndRemove(signal, info, context, nullptr);
    }
    handOver(signal, info);
    errno = savedErrno;
}

void onTerminate()
{
    const char* text = "(not a standard exception)";
    std::string what;
    if (auto current = std::current_exception()) {
        try {
            std::rethrow_exception(current);
        } catch (const std::exception& e) {
            what = std::string(typeid(e).name()) + ": " + e.what();
            text = what.c_str();
        } catch (...) { }
    } else {
        text = "(terminate without an exception)";
    }
    const uint64_t found = takeEnd(kReportingCrash);
    if (found == 0)
        reportAndRemove(0, nullptr, nullptr, text);
    else if (!takenByThisThread(found))
        waitForTheEnd();
    std::terminate_handler next = g_keptTerminate;
    if (next == nullptr || next == onTerminate)
        std::abort();
    next();
    std::abort();
}

} // namespace

void prepareCrashReport(const CrashReportSetup& setup)
{
    copyText(g_report.reportPath, sizeof g_report.reportPath, setup.reportPath);
    copyText(g_report.logPath, sizeof g_report.logPath, setup.logPath);
    copyText(g_report.logPrefix, sizeof g_report.logPrefix, setup.logPrefix);
    copyText(g_report.banner, sizeof g_report.banner, setup.banner);
    copyText(g_report.supportAddress, sizeof g_report.supportAddress, setup.supportAddress);
    g_report.dumpType = setup.dumpType;
    const time_t now = ::time(nullptr);
    struct tm local;
    g_report.utcOffsetSeconds = ::localtime_r(&now, &local) != nullptr ? local.tm_gmtoff : 0;
    // The first backtrace loads the unwinder; do it here rather than inside a signal.
    void* frames[2];
    ::backtrace(frames, 2);
    noteModules();
    g_armed.store(true);
}

bool removeFileOnCrash(const std::string& path)
{
    return prepareRemoval(g_removal, path);
}

bool removeFolderOnCrash(const std::string& path)
{
    return prepareRemoval(g_folderRemoval, path);
}

void removeRegisteredFileAndFolder()
{
    removePrepared();
}

void beginProcessEnd()
{
    const uint64_t found = takeEnd(kEndingProcess);
    if (found != 0 && !takenByThisThread(found))
        waitForTheEnd();
}

bool takeOverForeignEnd(const char* lead, const char* call, int status, int code)
{
    const uint64_t found = takeEnd(kEndingProcess);
    if (takenByThisThread(found))
        return false;
    if (found != 0)
        waitForTheEnd();
    removePrepared();
    Line message;
    message.text(lead);
    message.text(call);
    message.text("(");
    message.dec(status);
    message.text("); exit code ");
    message.dec(code);
    announce(message);
    return true;
}

void announceCritical(const char* message)
{
    Line line;
    line.text(message);
    announce(line);
}

void awaitCrashReport()
{
    const uint64_t end = g_end.load();
    if (end % 4 == kReportingCrash && !takenByThisThread(end))
        waitForTheEnd();
}

void disarmCrashReport()
{
    g_armed.store(false);
}

bool installCrashHandlers()
{
    bool previousKept = true;
    for (int i = 0; i < kSignalCount; ++i) {
        struct sigaction action;
        std::memset(&action, 0, sizeof action);
        action.sa_sigaction = onFatalSignal;
        action.sa_flags = SA_SIGINFO | SA_ONSTACK;
        // A termination signal goes to another thread while this one reports, and waits for the
        // report there (awaitCrashReport) instead of cutting it short.
        sigemptyset(&action.sa_mask);
        for (const int termination : {SIGTERM, SIGINT, SIGHUP})
            sigaddset(&action.sa_mask, termination);
        struct sigaction replaced;
        ::sigaction(kSignals[i], &action, &replaced);
        if (!g_keptValid) {
            g_kept[i] = replaced;
            if ((replaced.sa_flags & SA_SIGINFO) != 0 && replaced.sa_sigaction == onFatalSignal)
                previousKept = false;
        }
    }
    std::terminate_handler replacedTerminate = std::set_terminate(onTerminate);
    if (!g_keptValid)
        g_keptTerminate = replacedTerminate == onTerminate ? nullptr : replacedTerminate;
    g_keptValid = true;
    return previousKept;
}

void restoreCrashHandlers()
{
    if (!g_keptValid)
        return;
    for (int i = 0; i < kSignalCount; ++i)
        ::sigaction(kSignals[i], &g_kept[i], nullptr);
    std::set_terminate(g_keptTerminate);
}

void installThreadCrashStack()
{
    if (t_stackMemory != nullptr)
        return;
    const std::size_t size = 64 * 1024 + static_cast<std::size_t>(SIGSTKSZ);
    void* memory = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (memory == MAP_FAILED)
        return;
    stack_t stack;
    stack.ss_sp = memory;
    stack.ss_size = size;
    stack.ss_flags = 0;
    if (::sigaltstack(&stack, &t_previousStack) != 0) {
        ::munmap(memory, size);
        return;
    }
    t_stackMemory = memory;
    t_stackSize = size;
}

void removeThreadCrashStack()
{
    if (t_stackMemory == nullptr)
        return;
    if ((t_previousStack.ss_flags & SS_DISABLE) != 0 || t_previousStack.ss_sp == nullptr) {
        stack_t disable;
        std::memset(&disable, 0, sizeof disable);
        disable.ss_flags = SS_DISABLE;
        ::sigaltstack(&disable, nullptr);
    } else {
        ::sigaltstack(&t_previousStack, nullptr);
    }
    ::munmap(t_stackMemory, t_stackSize);
    t_stackMemory = nullptr;
    t_stackSize = 0;
}

} // namespace Vemar::Platform
