#include "platform/StandardError.h"

#include "platform/StandardDescriptors.h"

#include <atomic>
#include <cerrno>
#include <climits>
#include <ctime>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace Vemar::Platform {
namespace {

// Written once, before the state says ready; read only after.
int g_twin = -1;
dev_t g_device = 0;
ino_t g_inode = 0;
enum PrepareState
{
    kUnprepared,
    kPreparing,
    kReady,
};
std::atomic<int> g_state{kUnprepared};
// A write gave up, and none has gone out whole since.
std::atomic<bool> g_stuck{false};

// Standard error a socket: no second open can be made of one, and the flags of its open file are
// shared, so an end puts /dev/null in its place for whatever else writes there, and keeps a
// descriptor of the socket itself for the lines written here. Both are opened when standard error is
// prepared (the socket and its copy noted then), so that the end needs no new descriptor; they are
// put to use once, by the first end.
int g_socketCopy = -1;
int g_preparedNull = -1;
dev_t g_socketDevice = 0;
ino_t g_socketInode = 0;
std::atomic<int> g_keptSocket{-1};
std::atomic<bool> g_nullInPlace{false};
dev_t g_nullDevice = 0;
ino_t g_nullInode = 0;

// A pipe, a FIFO or a terminal can keep a write waiting; opened anew through /proc, it gives an open
// file of its own, whose flags are this process's alone.
bool mayWait(const struct stat& info)
{
    return S_ISFIFO(info.st_mode) || S_ISCHR(info.st_mode);
}

// Written to, so never as a standard descriptor that plug-in code closed meanwhile.
int openTwin(int fd = STDERR_FILENO)
{
    return aboveStandardDescriptors(::open(
        fd == STDOUT_FILENO ? "/proc/self/fd/1" : "/proc/self/fd/2", O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
}

int openNull()
{
    return aboveStandardDescriptors(::open("/dev/null", O_WRONLY | O_CLOEXEC));
}

int64_t nowMs()
{
    struct timespec now;
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

// Waits until fd takes more, up to the deadline; false when it will not (the deadline passed, or
// nobody reads it any more, where a write would raise SIGPIPE).
bool awaitRoom(int fd, int64_t deadline)
{
    for (;;) {
        const int64_t left = deadline - nowMs();
        struct pollfd wanted = {fd, POLLOUT, 0};
        const int n = ::poll(&wanted, 1, left > 0 ? static_cast<int>(left) : 0);
        if (n < 0 && errno == EINTR)
            continue;
        return n == 1 && (wanted.revents & (POLLERR | POLLHUP | POLLNVAL)) == 0;
    }
}

// How the bytes go: through a descriptor that never waits, send's own flag on a socket, or pieces
// no larger than a pipe takes at once after a wait for room (a pipe no second open could be made
// of: a write of up to PIPE_BUF bytes then finds its room, unless another writer took it first).
enum class Way
{
    NonWaiting,
    Socket,
    Pieces,
};

bool writeBounded(int fd, Way way, const char* data, std::size_t size, int waitMs)
{
    const int64_t deadline = nowMs() + waitMs;
    while (size > 0) {
        if (!awaitRoom(fd, deadline))
            return false;
        ssize_t n = 0;
        if (way == Way::Socket)
            n = ::send(fd, data, size, MSG_DONTWAIT | MSG_NOSIGNAL);
        else
            n = ::write(fd, data, way == Way::Pieces && size > PIPE_BUF ? PIPE_BUF : size);
        if (n > 0) {
            data += n;
            size -= static_cast<std::size_t>(n);
        } else if (n == 0 || (errno != EINTR && errno != EAGAIN && errno != EWOULDBLOCK)) {
            return false;
        }
    }
    return true;
}

// Writes to fd (standard output or error) as it is now, through a non-waiting open of its own of a
// pipe or a terminal.
bool writeAsItIs(int fd, const struct stat& info, const char* data, std::size_t size, int waitMs)
{
    if (S_ISSOCK(info.st_mode))
        return writeBounded(fd, Way::Socket, data, size, waitMs);
    if (!mayWait(info))
        return writeBounded(fd, Way::NonWaiting, data, size, waitMs);
    const int twin = openTwin(fd);
    if (twin < 0)
        return writeBounded(fd, Way::Pieces, data, size, waitMs);
    const bool whole = writeBounded(twin, Way::NonWaiting, data, size, waitMs);
    ::close(twin);
    return whole;
}

// Whether standard error is the /dev/null an end put in place of a socket.
bool nullInPlace(const struct stat& info)
{
    return g_nullInPlace.load(std::memory_order_acquire) && S_ISCHR(info.st_mode) && info.st_dev == g_nullDevice
        && info.st_ino == g_nullInode;
}

// Puts /dev/null in the socket's place, keeping the socket for the lines written here: the ones
// prepared when standard error is the socket noted then, else new ones, where the table gives them.
// Once only.
void putNullInPlaceOfSocket(const struct stat& socketInfo)
{
    static std::atomic<bool> taken{false};
    if (taken.exchange(true))
        return;
    const bool prepared = g_state.load(std::memory_order_acquire) == kReady && g_socketCopy >= 0 && g_preparedNull >= 0
        && socketInfo.st_dev == g_socketDevice && socketInfo.st_ino == g_socketInode;
    const int socket = prepared ? g_socketCopy : ::fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
    const int null = prepared ? g_preparedNull : openNull();
    struct stat info;
    if (socket < 0 || null < 0 || ::fstat(null, &info) != 0) {
        if (!prepared && socket >= 0)
            ::close(socket);
        if (!prepared && null >= 0)
            ::close(null);
        return;
    }
    g_nullDevice = info.st_dev;
    g_nullInode = info.st_ino;
    g_keptSocket.store(socket);
    g_nullInPlace.store(true, std::memory_order_release);
    // From here a write here finds /dev/null and goes to the kept socket instead.
    ::dup2(null, STDERR_FILENO);
    if (!prepared)
        ::close(null);
}

} // namespace

void prepareStandardError()
{
    int expected = kUnprepared;
    if (!g_state.compare_exchange_strong(expected, kPreparing))
        return;
    struct stat info;
    const bool known = ::fstat(STDERR_FILENO, &info) == 0;
    if (known && mayWait(info)) {
        g_device = info.st_dev;
        g_inode = info.st_ino;
        g_twin = openTwin();
    } else if (known && S_ISSOCK(info.st_mode)) {
        g_socketDevice = info.st_dev;
        g_socketInode = info.st_ino;
        g_socketCopy = ::fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
        g_preparedNull = openNull();
    }
    g_state.store(kReady, std::memory_order_release);
}

bool writeStandardError(const char* data, std::size_t size, StandardErrorWait wait)
{
    struct stat info;
    if (::fstat(STDERR_FILENO, &info) != 0)
        return false;
    const int waitMs = wait == StandardErrorWait::UnlessStuck && g_stuck.load() ? 0 : kStandardErrorWaitMs;
    bool whole = false;
    if (nullInPlace(info)) {
        whole = writeBounded(g_keptSocket.load(), Way::Socket, data, size, waitMs);
    } else if (mayWait(info) && g_state.load(std::memory_order_acquire) == kReady && g_twin >= 0
        && info.st_dev == g_device && info.st_ino == g_inode) {
        whole = writeBounded(g_twin, Way::NonWaiting, data, size, waitMs);
    } else {
        // Not prepared, or standard error is another file than when it was noted.
        whole = writeAsItIs(STDERR_FILENO, info, data, size, waitMs);
    }
    g_stuck.store(!whole);
    return whole;
}

bool writeStandardOutput(const char* data, std::size_t size)
{
    struct stat info;
    return ::fstat(STDOUT_FILENO, &info) == 0 && writeAsItIs(STDOUT_FILENO, info, data, size, kStandardErrorWaitMs);
}

void stopWaitingForStandardError()
{
    struct stat info;
    if (::fstat(STDERR_FILENO, &info) != 0)
        return;
    if (S_ISSOCK(info.st_mode)) {
        putNullInPlaceOfSocket(info);
        return;
    }
    if (!mayWait(info) || nullInPlace(info))
        return;
    if (g_state.load(std::memory_order_acquire) == kReady && g_twin >= 0 && info.st_dev == g_device
        && info.st_ino == g_inode) {
        ::dup2(g_twin, STDERR_FILENO);
    } else if (const int twin = openTwin(); twin >= 0) {
        ::dup2(twin, STDERR_FILENO);
        ::close(twin);
    }
}

} // namespace Vemar::Platform
