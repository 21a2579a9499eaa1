#include "platform/RunQueueClock.h"

#include "platform/StandardDescriptors.h"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <unistd.h>

namespace Vemar::Platform {

RunQueueClock::RunQueueClock()
{
    // The thread's schedstat: the time it has run, the time it has waited on a run queue (both in
    // nanoseconds), and the number of its turns on a processor.
    const int fd = ::open("/proc/thread-self/schedstat", O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        openError_ = errno;
        return;
    }
    // Plug-in code may have closed a standard descriptor: what it prints then must not come here.
    fd_ = aboveStandardDescriptors(fd);
    if (fd_ < 0)
        openError_ = EMFILE;
}

RunQueueClock::~RunQueueClock()
{
    if (fd_ >= 0)
        ::close(fd_);
}

std::optional<std::chrono::nanoseconds> RunQueueClock::queued() const noexcept
{
    if (fd_ < 0)
        return std::nullopt;
    // Read again from the start each time; the file is made afresh for each read.
    char text[96];
    const ssize_t count = ::pread(fd_, text, sizeof text - 1, 0);
    if (count <= 0)
        return std::nullopt;
    text[count] = '\0';
    char* end = nullptr;
    (void)std::strtoull(text, &end, 10);
    if (end == text)
        return std::nullopt;
    const char* second = end;
    const unsigned long long waited = std::strtoull(second, &end, 10);
    if (end == second)
        return std::nullopt;
    return std::chrono::nanoseconds(static_cast<std::chrono::nanoseconds::rep>(waited));
}

} // namespace Vemar::Platform
