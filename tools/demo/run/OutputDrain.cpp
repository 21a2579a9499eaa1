#include "tools/demo/run/OutputDrain.h"

#include <chrono>
#include <memory>
#include <system_error>

namespace Vemar::Demo {

namespace {

// What one read takes from the pipe: its whole buffer, as the system gives it by default.
constexpr std::size_t kReadBytes = std::size_t(64) << 10;

} // namespace

OutputDrain::OutputDrain()
{
    if (!pipe_.isOpen())
        return;
    try {
        thread_ = std::thread([this] { drain(); });
    } catch (const std::system_error&) {
        // Without the thread nothing would read the pipe and the child would wait on its first full
        // buffer: it is not given the pipe (descriptorForChild).
    }
}

OutputDrain::~OutputDrain()
{
    if (thread_.joinable()) {
        pipe_.stop();
        thread_.join();
    }
}

int OutputDrain::descriptorForChild() const
{
    return thread_.joinable() ? pipe_.writeDescriptor() : -1;
}

void OutputDrain::drain()
{
    const std::unique_ptr<char[]> buffer(new char[kReadBytes]);
    for (;;) {
        const Platform::OutputPipe::Read read = pipe_.read(buffer.get(), kReadBytes, -1);
        if (read.status == Platform::OutputPipe::Status::Data) {
            read_.add(buffer.get(), read.bytes);
            continue;
        }
        // The end, a stop, or a pipe that cannot be read any more.
        break;
    }
    const std::lock_guard<std::mutex> lock(mutex_);
    atEnd_ = true;
    ended_.notify_all();
}

OutputDrain::Kept OutputDrain::take()
{
    if (taken_)
        return *taken_;
    Kept kept;
    if (thread_.joinable()) {
        // The child has ended: this process's write end is the last one unless a fork of the child's
        // still holds one, which is given the bound.
        pipe_.closeWriteEnd();
        {
            std::unique_lock<std::mutex> lock(mutex_);
            kept.cutShort = !ended_.wait_for(lock, std::chrono::milliseconds(EndBoundMs), [this] { return atEnd_; });
        }
        pipe_.stop();
        thread_.join();
        static_cast<HeadAndTail::Kept&>(kept) = read_.kept();
    }
    pipe_.closeReadEnd();
    taken_ = kept;
    return kept;
}

} // namespace Vemar::Demo
