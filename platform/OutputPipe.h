#pragma once

#include <cstddef>

// A pipe that a child process writes its output into and this process reads. What it holds is
// bounded by the pipe's buffer: a child that writes faster than it is read waits, and one that
// writes after the read end is closed gets EPIPE (SIGPIPE), instead of growing something this
// process pays for. Both ends are close-on-exec, so only the child it is given to holds the write
// end (a child's own forks may hold it on: the read end's close is what ends them).
// One thread reads; stop() and the end's descriptor may be had from any thread.

namespace Vemar::Platform {

class OutputPipe
{
public:
    // isOpen() is false when the system gives no pipe.
    OutputPipe();
    ~OutputPipe();
    OutputPipe(const OutputPipe&) = delete;
    OutputPipe& operator=(const OutputPipe&) = delete;

    bool isOpen() const { return read_ >= 0; }
    // The write end, for ChildOptions::stderrDescriptor; -1 once closed here.
    int writeDescriptor() const { return write_; }
    // Closes this process's write end: the read end then sees the end once every child that holds
    // it has closed it.
    void closeWriteEnd();
    // Closes the read end: a child that writes after it gets EPIPE. Not while read() runs.
    void closeReadEnd();

    enum class Status
    {
        Data, // bytes were read
        End, // every write end is closed and nothing is left
        Waited, // nothing came within the time
        Stopped, // stop() was called
        Failed, // the pipe is closed, or the system refused the read
    };
    struct Read
    {
        Status status = Status::Failed;
        std::size_t bytes = 0;
    };
    // Reads what the pipe holds, up to size bytes, waiting at most timeoutMs for some (-1: until
    // some comes, the end, or stop()).
    Read read(char* buffer, std::size_t size, int timeoutMs);
    // Makes a read that waits return Stopped at once, and every later one. Any thread.
    void stop();

private:
    int read_ = -1;
    int write_ = -1;
    int stop_ = -1; // an eventfd that wakes a read
};

} // namespace Vemar::Platform
