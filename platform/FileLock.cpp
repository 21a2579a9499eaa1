#include "platform/FileLock.h"

#include <atomic>
#include <cerrno>
#include <sys/file.h>

namespace Vemar::Platform {
namespace {

std::atomic<int> g_refusal{0};

} // namespace

LockTaken lockExclusive(int fd)
{
    int result = 0;
    while ((result = ::flock(fd, LOCK_EX | LOCK_NB)) != 0 && errno == EINTR) { }
    if (result == 0)
        return LockTaken::Locked;
    if (errno == EWOULDBLOCK)
        return LockTaken::HeldElsewhere;
    int none = 0;
    g_refusal.compare_exchange_strong(none, errno);
    return LockTaken::Refused;
}

int fileLocksRefused()
{
    return g_refusal.load();
}

} // namespace Vemar::Platform
