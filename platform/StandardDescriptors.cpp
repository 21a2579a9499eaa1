#include "platform/StandardDescriptors.h"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace Vemar::Platform {

bool openStandardDescriptors()
{
    bool open = true;
    for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
        if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF)
            continue;
        // The lowest free number is this one: every lower one is open by now. Inherited by the
        // programs this one starts, as a standard descriptor is.
        int opened = ::open("/dev/null", O_RDWR | O_NOCTTY);
        if (opened < 0)
            opened = ::open("/", O_RDONLY | O_DIRECTORY);
        if (opened != fd) {
            if (opened >= 0)
                ::close(opened);
            open = false;
        }
    }
    return open;
}

int aboveStandardDescriptors(int fd)
{
    if (fd < 0 || fd > STDERR_FILENO)
        return fd;
    const int above = ::fcntl(fd, F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
    ::close(fd);
    return above;
}

} // namespace Vemar::Platform
