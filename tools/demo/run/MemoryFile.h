#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>

// Text that a stream writes, kept in memory instead of on the terminal or in a file: a memory file
// (memfd) that a child process writes its output into (pathForChild). Nothing of it lands on disk, so
// nothing is left behind however the demo ends, and the child's writes never wait nor fail (a pipe
// would stop a child that writes faster than it is read, and end one that writes after the demo is
// gone).
// Only the first HeadBytes and the last TailBytes of it are kept. The file's memory counts against
// the demo's control group, so a thread of its own, woken by the writes (inotify; without it, it
// looks every few milliseconds), punches out what lies between the two as the file grows, having
// counted its line ends: a child that prints in a loop costs about HeadBytes + TailBytes + Granule,
// and what it wrote since the thread last looked, not all it printed. Any thread.

namespace Vemar::Demo {

class MemoryFile
{
public:
    static constexpr std::size_t HeadBytes = std::size_t(16) << 10;
    static constexpr std::size_t TailBytes = std::size_t(16) << 10;
    // Memory is given back in steps of this: past the tail, the file holds less than one.
    static constexpr std::size_t Granule = std::size_t(64) << 10;

    // What was written: everything in head when it fits in HeadBytes + TailBytes; else the first
    // and the last whole lines within them (a part without a line end stays as it is), and what
    // lies between them counted.
    struct Kept
    {
        std::string head;
        std::string tail;
        uint64_t leftOutBytes = 0;
        uint64_t leftOutLines = 0; // the line ends among them
    };

    MemoryFile();
    // Stops the thread.
    ~MemoryFile();
    MemoryFile(const MemoryFile&) = delete;
    MemoryFile& operator=(const MemoryFile&) = delete;

    bool isOpen() const { return descriptor_ >= 0; }
    int descriptor() const { return descriptor_; }
    // A path under which a child started by this process opens the file: the child inherits the
    // descriptor up to its exec, and opens it through its own descriptor table. Empty when closed.
    std::string pathForChild() const;
    // What is kept of everything written so far; no more than HeadBytes + TailBytes is read.
    Kept kept() const;

    // The bytes the file holds in memory now (tests).
    uint64_t heldBytes() const;
    // Waits until the thread has looked at everything written before the call; false when it has
    // not within a few seconds (tests).
    bool settle() const;

private:
    void watch();
    // With the lock held: punches out what lies between the head and the last TailBytes, rounded
    // to Granule, when that is at least least bytes more than is out already, its line ends
    // counted first. The file's size.
    uint64_t trimLocked(uint64_t least) const;
    // Line ends in [from, to) of the file.
    uint64_t lineEnds(uint64_t from, uint64_t to) const;

    int descriptor_ = -1;
    int changes_ = -1; // inotify's, for the file's writes; -1 without
    int stop_ = -1; // an eventfd that ends the thread
    // The punched part and the thread's last look change under kept(), which leaves what is kept
    // as it was: they are what the lock guards.
    mutable std::mutex mutex_;
    mutable std::condition_variable looked_;
    mutable uint64_t cut_ = HeadBytes; // [HeadBytes, cut_) is punched out
    mutable uint64_t cutLines_ = 0; // the line ends it held
    mutable uint64_t lookedAt_ = 0; // the size the thread saw last
    std::thread thread_;
};

} // namespace Vemar::Demo
