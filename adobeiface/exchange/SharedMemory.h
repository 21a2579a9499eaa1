#pragma once

#include <cstddef>
#include <memory>
#include <string>

namespace Vemar::Platform {
class SharedMemoryRegion;
}

// The exchange mapping: Tessaly creates it, Tendril opens it by the name on its command line.

namespace Vemar::AdobeIFace {

class SharedMemory
{
public:
    // Throws std::runtime_error "Error opening file mapping object" or "Error mapping view (open)".
    static std::unique_ptr<SharedMemory> Open(const std::string& name);
    // Throws "Error creating file mapping object" or "Error mapping view (create)". The creator
    // holds the name for its whole life (Platform::SharedMemoryRegion::createHeld), so that a clean-up
    // in any process tells it from an abandoned one, and removes it again when it is destroyed.
    // Empty when the name is taken: a name in use is never replaced.
    static std::unique_ptr<SharedMemory> Create(const std::string& name, std::size_t size);

    ~SharedMemory();
    SharedMemory(const SharedMemory&) = delete;
    SharedMemory& operator=(const SharedMemory&) = delete;

    char* view() const;
    // The mapping's real size, as the system reports it.
    std::size_t size() const;
    // For the creator: whether the name is still its own (nobody removed it meanwhile, and this is
    // the process that created it).
    bool holdsName() const;
    void Close();

private:
    SharedMemory(std::unique_ptr<Platform::SharedMemoryRegion> region, std::string ownedName);
    std::unique_ptr<Platform::SharedMemoryRegion> region_;
    std::string ownedName_;
};

} // namespace Vemar::AdobeIFace
