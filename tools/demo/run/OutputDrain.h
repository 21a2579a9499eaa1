#pragma once

#include "platform/OutputPipe.h"
#include "tools/demo/run/HeadAndTail.h"

#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>

// A child's output kept in bounded memory: the child writes into a pipe that a thread of this
// object reads as fast as it comes, keeping the first and the last lines of it (HeadAndTail) and
// counting the rest. The pipe holds no more than its buffer: a child that writes faster than the
// thread reads waits, and whatever still writes once the output was taken (a child's own fork) gets
// EPIPE. Nothing of it lands on disk or stays behind however the demo ends.

namespace Vemar::Demo {

class OutputDrain
{
public:
    // How long take() goes on reading once the child has ended, for what it wrote last.
    static constexpr int EndBoundMs = 500;

    struct Kept : HeadAndTail::Kept
    {
        // Something still held the pipe open EndBoundMs after the child had ended: what it wrote
        // later is neither kept nor counted.
        bool cutShort = false;
    };

    // Makes the pipe and starts the thread.
    OutputDrain();
    // Stops the thread at once and closes the pipe.
    ~OutputDrain();
    OutputDrain(const OutputDrain&) = delete;
    OutputDrain& operator=(const OutputDrain&) = delete;

    // The descriptor a child's standard error is made of (ChildOptions::stderrDescriptor); -1 when no
    // pipe or no thread could be had: the child then writes where the demo's own goes.
    int descriptorForChild() const;
    // Once the child has ended: reads on until every writer has closed the pipe, or EndBoundMs at
    // most, then closes the pipe; what was kept. Later calls give the same.
    Kept take();

private:
    void drain();

    Platform::OutputPipe pipe_;
    HeadAndTail read_; // the thread's until it is joined
    // The thread says under it that it has read the pipe's end, for take() to wait on.
    std::mutex mutex_;
    std::condition_variable ended_;
    bool atEnd_ = false;
    std::optional<Kept> taken_;
    std::thread thread_;
};

} // namespace Vemar::Demo
