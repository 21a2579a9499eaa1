/*
 * Carries a child's output through a pipe, with an eventfd beside it that breaks a wait. The
 * constructor keeps all three descriptors or none, and read() polls the eventfd and the read end
 * together. This process must close its own write end too, or End never comes.
 */
#include "platform/OutputPipe.h"

#include <cerrno>
#include <cstdint>
#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

namespace Vemar::Platform {

OutputPipe::OutputPipe()
{
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0)
        return;
    stop_ = ::eventfd(0, EFD_CLOEXEC);
    // The members are still -1 here, so isOpen() stays false and read() returns Failed.
    if (stop_ < 0) {
        ::close(ends[0]);
        ::close(ends[1]);
        return;
    }
    read_ = ends[0];
    write_ = ends[1];
}

OutputPipe::~OutputPipe()
{
    closeWriteEnd();
    closeReadEnd();
    if (stop_ >= 0)
        ::close(stop_);
}

void OutputPipe::closeWriteEnd()
{
    if (write_ >= 0)
        ::close(write_);
    write_ = -1;
}

void OutputPipe::closeReadEnd()
{
    if (read_ >= 0)
        ::close(read_);
    read_ = -1;
}

OutputPipe::Read OutputPipe::read(char* buffer, std::size_t size, int timeoutMs)
{
    if (read_ < 0)
        return {};
    pollfd looks[2] = {{stop_, POLLIN, 0}, {read_, POLLIN, 0}};
    for (;;) {
        const int ready = ::poll(looks, 2, timeoutMs);
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready < 0)
            return {};
        // Looked at before the data, so a stop wins even while output is waiting.
        if (looks[0].revents != 0)
            return {Status::Stopped, 0};
        if (ready == 0)
            return {Status::Waited, 0};
        // POLLIN with data, POLLHUP at the end: the read tells which.
        const ssize_t n = ::read(read_, buffer, size);
        if (n > 0)
            return {Status::Data, std::size_t(n)};
        if (n == 0)
            return {Status::End, 0};
        if (errno != EINTR && errno != EAGAIN)
            return {};
    }
}

void OutputPipe::stop()
{
    // Nothing reads the eventfd back: its count stays above zero, so later polls see it too.
    const uint64_t one = 1;
    while (::write(stop_, &one, sizeof one) < 0 && errno == EINTR) { }
}

} // namespace Vemar::Platform
