#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <sys/types.h>

// Queries of the system's process table.

namespace Vemar::Platform {

// True only for a running process: an id outside 1..INT_MAX, a process that does not exist and a
// zombie that has ended but not been reaped all count as gone.
bool isProcessRunning(int64_t processId);

// A process watched for its end (Tessaly, by Tendril): its entry in the process table is opened once,
// when the watch begins, so that a look needs no new descriptor (plug-in code that fills the
// descriptor table cannot make a live process look gone) and an id the system gives to another
// process once this one is reaped does not make it look alive. Any thread; the looks of two threads
// take turns for the moment of a read.
class ProcessWatch
{
public:
    enum class State
    {
        Running,
        Gone,
        // The entry could not be opened when the watch began, and a look would need a descriptor
        // the full table does not give (EMFILE): the id still names a process, which may have
        // ended without being reaped.
        RunningWhileTableFull,
    };
    ProcessWatch() = default;
    ~ProcessWatch();
    ProcessWatch(const ProcessWatch&) = delete;
    ProcessWatch& operator=(const ProcessWatch&) = delete;

    // Watches the process of that id from now on (an id outside 1..INT_MAX names none).
    void watch(int64_t processId);
    // Running, gone (as isProcessRunning says), or whether the table kept the look from being made.
    State look() const;

private:
    mutable std::mutex mutex_;
    int64_t id_ = 0;
    // The process's stat file, or -1 when it could not be opened.
    mutable int fd_ = -1;
    // The process was gone when its entry was opened.
    mutable bool gone_ = true;
};

int64_t currentProcessId();

// A name of the range in which this process's ids name processes: this boot of this machine (the
// kernel's boot id) and this process's process-id namespace, as 16 hexadecimal digits. Processes
// that share it see one another under the same ids; a file that names a process by its id names
// it only for them (a folder that two machines or two containers share holds names of both).
// Empty when the boot id cannot be read: the ids' range is then unknown.
std::string processIdScope();

// The process's file-creation mask (umask), read without changing it: setting it to read it would
// change it for every thread of the process meanwhile.
mode_t fileCreationMask();

// Page faults a process has taken so far, all its threads together: minor ones were served from
// memory (a first touch, a page another process holds), major ones waited for a read.
struct PageFaultCounts
{
    int64_t minor = 0;
    int64_t major = 0;
};
// Nothing for an id that names no process (outside 1..INT_MAX, ended and reaped).
std::optional<PageFaultCounts> processPageFaults(int64_t processId);

// Processor time a process has spent so far, all its threads together, in milliseconds (to the
// kernel's clock tick): in its own code, and in the system on its behalf (its page faults among
// it, which clear every new page, and on a virtual machine wait while the host brings the page).
struct ProcessorTimes
{
    double userMs = 0;
    double systemMs = 0;
};
// Nothing for an id that names no process (outside 1..INT_MAX, ended and reaped).
std::optional<ProcessorTimes> processProcessorTimes(int64_t processId);

// The largest resident size a running process has had since it started its program, in bytes
// (the kernel's high-water mark, which only grows). Nothing for an id that names no running
// process: a zombie has given its memory back and keeps no such figure. Unlike the peak a reaped
// child's resource usage reports, it never includes the memory of the parent the child was started
// from, which the kernel counts for the child until the new program replaces it.
std::optional<int64_t> processPeakResidentBytes(int64_t processId);

// Whether a thread of this process with that kernel id still exists. A thread that has finished
// its work may still be running its own end (per-thread memory is freed last); once this is false
// that end is over.
bool isOwnThreadRunning(int64_t threadId);

} // namespace Vemar::Platform
