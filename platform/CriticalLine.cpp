#include "platform/CriticalLine.h"

#include "platform/DescriptorReserve.h"
#include "platform/StandardDescriptors.h"
#include "platform/StandardError.h"

#include <atomic>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace Vemar::Platform {
namespace {

constexpr std::size_t kPathMax = 4096;
constexpr std::size_t kTextMax = 512;
// A link planted at the log's name must not lead our lines into another file: no link is followed,
// and a planted FIFO cannot block us.
constexpr int kLogFlags = O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC;

// Fixed buffers: the lines must not allocate.
char g_logPath[kPathMax] = {};
char g_logPrefix[kTextMax] = {};
long g_utcOffsetSeconds = 0;
std::atomic<bool> g_prepared{false};

// The log held for the prepared path: its descriptor (-1 while none is), the file it holds (so
// that a name that has come to name another file is noticed), and whether it is the prepared
// path's log at all (a path prepared anew is not, until its own is opened).
std::atomic<int> g_logFd{-1};
std::atomic<uint64_t> g_logDevice{0};
std::atomic<uint64_t> g_logInode{0};
std::atomic<bool> g_logForPath{false};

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
void appendLocalTime(SignalSafeLine& line)
{
    const int64_t local = static_cast<int64_t>(::time(nullptr)) + g_utcOffsetSeconds;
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

// Opens the log at path for appending, never as a standard descriptor, which another thread may
// print to meanwhile; only a regular file with one name is kept. -1 when it cannot be opened.
int openLog(const char* path, struct stat* info)
{
    const int fd = aboveStandardDescriptors(::open(path, kLogFlags, 0644));
    if (fd < 0) {
        noteFailedOpen(errno);
        return -1;
    }
    if (::fstat(fd, info) != 0 || !S_ISREG(info->st_mode) || info->st_nlink != 1) {
        ::close(fd);
        return -1;
    }
    return fd;
}

bool namesHeldLog()
{
    struct stat named;
    return g_logForPath.load() && ::lstat(g_logPath, &named) == 0 && named.st_dev == g_logDevice.load()
        && named.st_ino == g_logInode.load();
}

// The held log; opened again in its place when its name names another file now, or none, and a
// descriptor can be had for it: its number stays the log's (dup3 over it), so no other thread's
// open takes it meanwhile. -1 when there is none for the prepared path.
int heldLog()
{
    int fd = g_logFd.load();
    if (fd >= 0 && namesHeldLog())
        return fd;
    struct stat info;
    const int fresh = openLog(g_logPath, &info);
    if (fresh < 0)
        return g_logForPath.load() ? fd : -1;
    g_logDevice.store(info.st_dev);
    g_logInode.store(info.st_ino);
    if (fd < 0 && g_logFd.compare_exchange_strong(fd, fresh)) {
        g_logForPath.store(true);
        return fresh;
    }
    if (::dup3(fresh, fd, O_CLOEXEC) == fd)
        g_logForPath.store(true);
    ::close(fresh);
    return g_logForPath.load() ? fd : -1;
}

bool writeWhole(int fd, const char* data, std::size_t size)
{
    for (;;) {
        const ssize_t n = ::write(fd, data, size);
        if (n < 0 && errno == EINTR)
            continue;
        return n >= 0 && static_cast<std::size_t>(n) == size;
    }
}

void appendCritical(const SignalSafeLine& message, SignalSafeLine& line)
{
    // What a preparation wrote on another thread is read after it said so: that thread may have
    // ended since by the system call alone, which orders nothing with this one.
    if (!g_prepared.load(std::memory_order_acquire) || g_logPath[0] == '\0')
        return;
    line.clear();
    // The cause of what failed for want of a descriptor, first (DescriptorReserve.h).
    if (fullTableToTell()) {
        line.text(g_logPrefix);
        line.text(" ");
        appendLocalTime(line);
        line.text(" C: ");
        line.text(kFullTableLine);
        line.text("\r\n");
    }
    line.text(g_logPrefix);
    line.text(" ");
    appendLocalTime(line);
    line.text(" C: ");
    // The message's own line ends become CR LF, as the log handler writes them.
    const char* data = message.data();
    for (std::size_t i = 0; i < message.size(); ++i) {
        if (data[i] == '\n') {
            line.text("\r\n");
        } else {
            line.bytes(data + i, 1);
        }
    }
    line.text("\r\n");
    appendToLog(g_logPath, line.data(), line.size());
}

} // namespace

void prepareCriticalLines(const std::string& logPath, const std::string& logPrefix)
{
    if (logPath != g_logPath) {
        g_logForPath.store(false);
        copyText(g_logPath, sizeof g_logPath, logPath);
    }
    copyText(g_logPrefix, sizeof g_logPrefix, logPrefix);
    const time_t now = ::time(nullptr);
    struct tm local;
    g_utcOffsetSeconds = ::localtime_r(&now, &local) != nullptr ? local.tm_gmtoff : 0;
    prepareStandardError();
    g_prepared.store(true, std::memory_order_release);
    if (g_logPath[0] != '\0')
        heldLog();
}

bool appendToLog(const char* path, const char* data, std::size_t size)
{
    if (g_prepared.load(std::memory_order_acquire) && g_logPath[0] != '\0' && std::strcmp(path, g_logPath) == 0) {
        const int fd = heldLog();
        return fd >= 0 && writeWhole(fd, data, size);
    }
    struct stat info;
    const int fd = openLog(path, &info);
    if (fd < 0)
        return false;
    const bool whole = writeWhole(fd, data, size);
    ::close(fd);
    return whole;
}

void announceCritical(const SignalSafeLine& message, SignalSafeLine& scratch)
{
    appendCritical(message, scratch);
    scratch.clear();
    scratch.bytes(message.data(), message.size());
    scratch.text("\n");
    writeStandardError(scratch.data(), scratch.size());
}

void announceCritical(const SignalSafeLine& message)
{
    SignalSafeLine scratch;
    announceCritical(message, scratch);
}

void announceCritical(const char* message)
{
    SignalSafeLine line;
    line.text(message);
    announceCritical(line);
}

} // namespace Vemar::Platform
