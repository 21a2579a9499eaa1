#pragma once

#include <cstddef>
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
    // The names of the mappings the system holds now, any owner's.
    static std::vector<std::string> existingNames();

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

// The names the system's shared-memory folder holds: those of the semaphores (named semaphores
// live there too) or those of the mappings.
std::vector<std::string> namesInSharedMemoryFolder(bool semaphores);

} // namespace Vemar::Platform
