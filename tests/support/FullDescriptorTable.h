#pragma once

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

// A descriptor table filled as plug-in code may fill it, for a test's child process (the limit and
// the descriptors go with it).

namespace Vemar::Testing {

// Lowers the limit of open descriptors to limit and opens /dev/null until no number is left; the
// last descriptor opened, -1 when none.
inline int fillDescriptorTable(rlim_t limit)
{
    rlimit few;
    few.rlim_cur = few.rlim_max = limit;
    ::setrlimit(RLIMIT_NOFILE, &few);
    int last = -1;
    for (int fd; (fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC)) >= 0;)
        last = fd;
    return last;
}

} // namespace Vemar::Testing
