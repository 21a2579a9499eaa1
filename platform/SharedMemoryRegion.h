#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <vector>

// A named shared-memory mapping, mapped whole for reading and writing. The size is whatever the
// creator made it; `size` reports the real extent so that callers never reach past it.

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
    // Removes the name from the system; mappings already open stay valid. False when there was
    // no such name or it may not be removed.
    static bool remove(const std::string& name);
    // Removes the mappings that chosen selects by name and that are this user's own (removeOwnFiles:
    // never a link or another user's); the names removed, sorted.
    static std::vector<std::string> removeOwnNames(const std::function<bool(const std::string& name)>& chosen);

    ~SharedMemoryRegion();
    SharedMemoryRegion(const SharedMemoryRegion&) = delete;
    SharedMemoryRegion& operator=(const SharedMemoryRegion&) = delete;

    void* address() const;
    std::size_t size() const;

private:
    struct Impl;
    explicit SharedMemoryRegion(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

// removeOwnNames of the semaphores (named semaphores live in the mappings' folder too) or of the
// mappings.
std::vector<std::string> removeOwnInSharedMemoryFolder(
    bool semaphores, const std::function<bool(const std::string& name)>& chosen);

} // namespace Vemar::Platform
