#include "platform/DescriptorReserve.h"

#include <atomic>
#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace Vemar::Platform {
namespace {

// Two: a log line and an end's removal walk may each need one at the same moment.
constexpr int kHeld = 2;

// Each slot is a descriptor number: held (positive), lent to an open (negative), or empty (0).
std::atomic<int> g_slots[kHeld] = {};
std::atomic<bool> g_reserved{false};
std::atomic<bool> g_tableWasFull{false};

} // namespace

void reserveDescriptors()
{
    if (g_reserved.exchange(true))
        return;
    for (std::atomic<int>& slot : g_slots) {
        const int fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
        if (fd < 0)
            continue;
        const int above = fd > STDERR_FILENO ? fd : ::fcntl(fd, F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
        if (above != fd)
            ::close(fd);
        if (above > 0)
            slot.store(above);
    }
}

int openAtWithReserve(int folder, const char* path, int flags, mode_t mode)
{
    const int fd = ::openat(folder, path, flags, mode);
    if (fd >= 0 || errno != EMFILE)
        return fd;
    g_tableWasFull.store(true);
    for (std::atomic<int>& slot : g_slots) {
        int held = slot.load();
        if (held <= 0 || !slot.compare_exchange_strong(held, -held))
            continue;
        // Another thread may take the number between the close and the open: the slot then holds
        // whatever number this open got. An open that fails for another reason gives the room
        // back to the reserve.
        ::close(held);
        const int opened = ::openat(folder, path, flags, mode);
        if (opened >= 0) {
            slot.store(-opened);
            return opened;
        }
        const int error = errno;
        const int again = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
        slot.store(again > STDERR_FILENO ? again : 0);
        if (again >= 0 && again <= STDERR_FILENO)
            ::close(again);
        errno = error;
        return -1;
    }
    errno = EMFILE;
    return -1;
}

void closeToReserve(int fd)
{
    if (fd < 0)
        return;
    for (std::atomic<int>& slot : g_slots) {
        int lent = -fd;
        if (slot.load() != lent)
            continue;
        // Any held descriptor, else standard input, is copied over it: its number stays taken.
        int source = STDIN_FILENO;
        for (std::atomic<int>& other : g_slots) {
            if (const int held = other.load(); held > 0)
                source = held;
        }
        if (::dup3(source, fd, O_CLOEXEC) == fd) {
            slot.store(fd);
        } else {
            ::close(fd);
            slot.store(0);
        }
        return;
    }
    ::close(fd);
}

bool descriptorTableWasFull()
{
    return g_tableWasFull.load();
}

bool fullTableToTell()
{
    static std::atomic<bool> told{false};
    return g_tableWasFull.load() && !told.exchange(true);
}

} // namespace Vemar::Platform
