#include "platform/DescriptorReserve.h"

#include "platform/StandardDescriptors.h"

#include <atomic>
#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace Vemar::Platform {
namespace {

constexpr int kProcFileCount = 4;

struct HeldFile
{
    const char* path;
    int flags;
    std::atomic<int> fd{-1};
    std::atomic<int> error{0};
};

HeldFile g_files[kProcFileCount] = {
    {"/proc/self/maps", O_RDONLY | O_CLOEXEC},
    {"/proc/self/status", O_RDONLY | O_CLOEXEC},
    {"/proc/self/fd", O_RDONLY | O_DIRECTORY | O_CLOEXEC},
    {"/proc/self/task", O_RDONLY | O_DIRECTORY | O_CLOEXEC},
};
// The process that holds them: /proc/self is resolved at the open, so a forked child's copies show
// the parent.
std::atomic<pid_t> g_holder{0};
std::atomic<bool> g_held{false};
std::atomic<bool> g_tableWasFull{false};
std::atomic<bool> g_fullTableTold{false};

HeldFile& fileOf(ProcFile file)
{
    return g_files[static_cast<int>(file)];
}

} // namespace

void holdProcFiles()
{
    if (g_held.exchange(true))
        return;
    for (HeldFile& file : g_files) {
        const int fd = aboveStandardDescriptors(::open(file.path, file.flags));
        if (fd < 0) {
            file.error.store(errno);
            noteFailedOpen(errno);
        }
        file.fd.store(fd);
    }
    g_holder.store(::getpid(), std::memory_order_release);
}

int heldProcFile(ProcFile file, int* error)
{
    const HeldFile& held = fileOf(file);
    const pid_t holder = g_holder.load(std::memory_order_acquire);
    const int fd = holder != 0 && holder == ::getpid() ? held.fd.load() : -1;
    if (error != nullptr)
        *error = fd >= 0 ? 0 : held.error.load();
    return fd;
}

const char* procFilePath(ProcFile file)
{
    return fileOf(file).path;
}

int descriptorRoom(int most)
{
    int copies[256];
    if (most > int(sizeof copies / sizeof copies[0]))
        most = int(sizeof copies / sizeof copies[0]);
    int room = 0;
    const int first = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (first >= 0) {
        room = 1;
        while (room < most && (copies[room] = ::fcntl(first, F_DUPFD_CLOEXEC, 0)) >= 0)
            ++room;
        for (int i = 1; i < room; ++i)
            ::close(copies[i]);
        ::close(first);
    }
    return room;
}

int startingDescriptorRoom()
{
    // The first ask, from main before any thread is started, measures; later asks read it.
    static const int room = descriptorRoom(kStartingRoomCounted);
    return room;
}

void noteFailedOpen(int error)
{
    if (error == EMFILE)
        g_tableWasFull.store(true);
}

bool descriptorTableWasFull()
{
    return g_tableWasFull.load();
}

bool fullTableToTell()
{
    return g_tableWasFull.load() && !g_fullTableTold.exchange(true);
}

} // namespace Vemar::Platform
