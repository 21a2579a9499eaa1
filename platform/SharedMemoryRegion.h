#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <vector>

// A named shared-memory mapping, mapped whole for reading and writing. The size is whatever the
// creator made it; `size` reports the real extent so that callers never reach past it. An object
// belongs to one thread at a time; the static functions may run on any.

namespace Vemar::Platform {

class SharedMemoryRegion
{
public:
    // Opens an existing mapping; throws std::runtime_error with openError when there is none and
    // with mapError when it cannot be mapped.
    static std::unique_ptr<SharedMemoryRegion> open(
        const std::string& name, const char* openError, const char* mapError);
    // Creates a new mapping of size bytes, readable and writable by its owner only (a stale one of
    // the same name is replaced).
    static std::unique_ptr<SharedMemoryRegion> create(
        const std::string& name, std::size_t size, const char* createError, const char* mapError);
    // Creates a new mapping under a name that nothing has, as create does, and holds the name for
    // as long as the object lives: a lock on the mapping, which the kernel lets go when the process
    // ends however it ends, tells every process that shares the folder that the name is in use
    // (removeIfUnheld), whatever process ids it can see. A name in use is never replaced: empty when
    // the name is taken, or taken away by a removal in the moment before the lock (try another);
    // throws std::runtime_error with createError or mapError when the system refuses.
    static std::unique_ptr<SharedMemoryRegion> createHeld(
        const std::string& name, std::size_t size, const char* createError, const char* mapError);
    // Removes the name from the system; mappings already open stay valid. False when there was
    // no such name or it may not be removed.
    static bool remove(const std::string& name);

    // What removeIfUnheld did with a name.
    enum class Unheld
    {
        Kept, // held, or not to be removed (another user's, a link, not a file): nothing done
        Removed, // a mapping nobody held: alongside ran, then the mapping went
        Vacant, // no mapping: alongside ran while the removal held the name itself
    };
    // Removes the mapping called name when nobody holds it (no createHeld object of any process)
    // and it is this user's own file, never a link. alongside removes what belongs to the name, and
    // runs while the removal holds the name, so that no new holder takes it meanwhile. When no
    // mapping has the name, the removal holds it under an empty one of its own, removed again
    // afterwards: a holder that creates its mapping before what belongs to it is never in the
    // middle of its creation then. Any thread.
    static Unheld removeIfUnheld(const std::string& name, const std::function<void()>& alongside);

    ~SharedMemoryRegion();
    SharedMemoryRegion(const SharedMemoryRegion&) = delete;
    SharedMemoryRegion& operator=(const SharedMemoryRegion&) = delete;

    void* address() const;
    std::size_t size() const;
    // For a mapping of createHeld: whether its name still names it, in the process that created it
    // (a child forked from that process shares the lock, but the name is not its to remove).
    bool holdsName() const;
    // For a mapping of createHeld: removes its name while the lock is still held, when holdsName;
    // whether it did.
    bool removeHeldName();

private:
    struct Impl;
    explicit SharedMemoryRegion(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

// The names in the system's folder of the mappings, or of the named semaphores (which live there
// too), of any owner and kind; unsorted.
std::vector<std::string> namesInSharedMemoryFolder(bool semaphores);

} // namespace Vemar::Platform
