#include "adobeiface/exchange/SharedMemory.h"

#include "platform/SharedMemoryRegion.h"

namespace Vemar::AdobeIFace {

SharedMemory::SharedMemory(std::unique_ptr<Platform::SharedMemoryRegion> region, std::string ownedName)
    : region_(std::move(region))
    , ownedName_(std::move(ownedName))
{ }

SharedMemory::~SharedMemory()
{
    Close();
}

std::unique_ptr<SharedMemory> SharedMemory::Open(const std::string& name)
{
    auto region
        = Platform::SharedMemoryRegion::open(name, "Error opening file mapping object", "Error mapping view (open)");
    return std::unique_ptr<SharedMemory>(new SharedMemory(std::move(region), std::string()));
}

std::unique_ptr<SharedMemory> SharedMemory::Create(const std::string& name, std::size_t size)
{
    auto region = Platform::SharedMemoryRegion::create(
        name, size, "Error creating file mapping object", "Error mapping view (create)");
    return std::unique_ptr<SharedMemory>(new SharedMemory(std::move(region), name));
}

char* SharedMemory::view() const
{
    return region_ ? static_cast<char*>(region_->address()) : nullptr;
}

std::size_t SharedMemory::size() const
{
    return region_ ? region_->size() : 0;
}

void SharedMemory::Close()
{
    region_.reset();
    if (!ownedName_.empty()) {
        Platform::SharedMemoryRegion::remove(ownedName_);
        ownedName_.clear();
    }
}

} // namespace Vemar::AdobeIFace
