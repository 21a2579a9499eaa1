/*
 * Wraps a shared mapping so that its name is removed only by the side that created it. Create()
 * records the name in ownedName_, while Open() leaves that string empty, and Close() and
 * holdsName() both test it. Once closed, the object answers with a null view and size 0.
 */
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
    auto region = Platform::SharedMemoryRegion::createHeld(
        name, size, "Error creating file mapping object", "Error mapping view (create)");
    // A taken name arrives here as an empty region and is passed on as null, so callers must test
    // the result as well as catch exceptions.
    if (!region)
        return nullptr;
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

bool SharedMemory::holdsName() const
{
    return region_ && !ownedName_.empty() && region_->holdsName();
}

void SharedMemory::Close()
{
    // The name goes while the mapping still holds it, and only when it is still this mapping's.
    if (region_ && !ownedName_.empty())
        region_->removeHeldName();
    // With both members cleared, the destructor's Close() after an explicit one finds nothing left
    // to remove.
    ownedName_.clear();
    region_.reset();
}

} // namespace Vemar::AdobeIFace
