#pragma once

#include <cstddef>
#include <memory>
#include <string>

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
    // Creates a new mapping of size zero bytes (a stale one of the same name is replaced).
    static std::unique_ptr<SharedMemoryRegion> create(
        const std::string& name, std::size_t size, const char* createError, const char* mapError);
    // Removes the name from the system; mappings already open stay valid.
    static void remove(const std::string& name);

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

} // namespace Vemar::Platform
