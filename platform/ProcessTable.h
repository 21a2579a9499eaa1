#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <sys/types.h>

// Queries of the system's process table. A process is named by its id as this process knows it (in
// its own process-id namespace), and asked about through calls that take such ids or through a
// handle on it; never through a /proc path built from such an id, since /proc may belong to another
// namespace (a sandbox started in a namespace of its own beside the host's /proc), where the same
// number names another process or none: another process's /proc entry is found through a handle on
// it. Only ids in 1..INT_MAX are asked about; any other names no process.

namespace Vemar::Platform {

// A process watched for its end (Tessaly, by Tendril) through a handle on it taken when the watch
// begins (a pidfd): the handle names that process and no other, so an id the system gives another
// process once this one is reaped never makes it look alive, and a look needs no new descriptor
// (plug-in code that fills the descriptor table cannot make a live process look gone). Where the
// system gives no such handles (a kernel before 5.3, a sandbox whose list of calls refuses it), the
// watch is by the id: the process's /proc stat file is opened by its id and held, its start time
// noted, and a look reads it again; a file that can no longer be read (the process was reaped), a
// zombie, or another start time is the process gone, so a process that has its id later is not
// taken for it either. That needs /proc to number processes as this process does. Any thread; a
// watch and the looks of other threads take turns.
class ProcessWatch
{
public:
    enum class State
    {
        Running,
        // It ended: a zombie that has not been reaped yet counts as ended, as does an id that named
        // no process when the watch began.
        Gone,
        // Nothing could be held when the watch began (the descriptor table was full and no place
        // was held, or the system gives no process handles and /proc numbers processes of another
        // namespace): nothing is known of the process, and nothing asked by its id alone could tell
        // it from another that has its id by then.
        Unwatched,
    };

    // Watches nothing yet, and holds a descriptor from now on whose place a watch takes when the
    // table is full by then; from then on what the watch holds keeps the place for a later watch.
    ProcessWatch();
    // Watches that process from now on, with no place held before.
    explicit ProcessWatch(int64_t processId);
    ~ProcessWatch();
    ProcessWatch(const ProcessWatch&) = delete;
    ProcessWatch& operator=(const ProcessWatch&) = delete;

    // Watches the process of that id from now on, in place of any before; how it stands.
    State watch(int64_t processId);
    // Running, gone, or unwatched as the watch began.
    State look() const;
    // Why the watch is unwatched (an errno value); 0 otherwise.
    int failure() const;
    // Why the system gave no handle on the process (an errno value) when the watch is by its id;
    // 0 when it holds a handle, or holds nothing.
    int handleRefusal() const;

private:
    // The state, under the mutex.
    State stateLocked() const;

    enum class Held
    {
        Nothing, // fd_ is -1, or only the place held for a watch
        Handle, // fd_ is a handle on the process
        StatFile, // fd_ is its /proc stat file, opened by its id
    };

    mutable std::mutex mutex_;
    // What the watch holds of the watched process, or the place held for it; -1 for neither.
    int fd_ = -1;
    Held held_ = Held::Nothing;
    // The process's start time, for a watch by its id.
    unsigned long long startTime_ = 0;
    // What a watch that holds nothing says.
    State without_ = State::Gone;
    int failure_ = 0;
    int handleRefusal_ = 0;
};

// How the process of that id stands now, through a watch taken for the question and let go after.
ProcessWatch::State processState(int64_t processId);

int64_t currentProcessId();

// When the process of that id started, in the kernel's clock ticks since boot (the field of its /proc
// stat file): with the id, it names one process of this boot for good, since no two processes of an
// id start in the same tick. Nothing when it cannot be read (no such process, or one /proc does not
// show).
std::optional<unsigned long long> processStartTime(int64_t processId);
// Whether the process that had that id and start time has ended: no process has the id now (a
// zombie counts as ended), or another one, started at another time, has it. False when that cannot
// be told (the process cannot be watched, or its start time cannot be read while it runs).
bool processEndedSince(int64_t processId, unsigned long long startTime);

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
// Nothing for an id that names no process (outside 1..INT_MAX, ended and reaped) or one that /proc
// does not show (it belongs to another namespace).
std::optional<PageFaultCounts> processPageFaults(int64_t processId);

// Processor time a process has spent so far, all its threads together, in milliseconds (to the
// kernel's clock tick): in its own code, and in the system on its behalf (its page faults among
// it, which clear every new page, and on a virtual machine wait while the host brings the page).
struct ProcessorTimes
{
    double userMs = 0;
    double systemMs = 0;
};
// Nothing for an id that names no process (outside 1..INT_MAX, ended and reaped) or one that /proc
// does not show.
std::optional<ProcessorTimes> processProcessorTimes(int64_t processId);

// Whether a thread of a process runs or stands ready to run, waiting only for a processor (the
// kernel's state R), at the moment each of its threads is looked at: a process that computes,
// however slowly a busy machine lets it, is seen so at nearly every look; one whose threads all
// wait (for a lock, an answer, a timer) or stand stopped, only in the instants a thread wakes.
// Nothing when it cannot be told: an id that names no process, or one that /proc does not show.
std::optional<bool> processHasRunnableThread(int64_t processId);

// The largest resident size a running process has had since it started its program, in bytes
// (the kernel's high-water mark, which only grows). Nothing for an id that names no running
// process: a zombie has given its memory back and keeps no such figure. Unlike the peak a reaped
// child's resource usage reports, it never includes the memory of the parent the child was started
// from, which the kernel counts for the child until the new program replaces it.
std::optional<int64_t> processPeakResidentBytes(int64_t processId);

// Whether a thread of this process with that kernel id still exists (asked of the kernel with this
// process's own id beside it). A thread that has finished its work may still be running its own end
// (per-thread memory is freed last); once this is false that end is over.
bool isOwnThreadRunning(int64_t threadId);

} // namespace Vemar::Platform
