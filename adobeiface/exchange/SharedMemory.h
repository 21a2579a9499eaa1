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
    // removes the name again when it is destroyed.
    static std::unique_ptr<SharedMemory> Create(const std::string& name, std::size_t size);

    ~SharedMemory();
    SharedMemory(const SharedMemory&) = delete;
    SharedMemory& operator=(const SharedMemory&) = delete;

    char* view() const;
    // The mapping's real size, as the system reports it.
    std::size_t size() const;
    void Close();

private:
    SharedMemory(std::unique_ptr<Platform::SharedMemoryRegion> region, std::string ownedName);
    std::unique_ptr<Platform::SharedMemoryRegion> region_;
    std::string ownedName_;
};

} // namespace Vemar::AdobeIFace
