#pragma once

#include <cstdint>
#include <utility>

// One holder reference to a TileDescriptor: what a channel's tile slot and a registry entry
// hold. Assignment takes the new reference before it releases the old one, so assigning a slot
// from an alias of itself is safe.

namespace Vemar::DataStorage {

class TileDescriptor;

class TileDescriptorRef
{
public:
    TileDescriptorRef() noexcept = default;
    explicit TileDescriptorRef(TileDescriptor* descriptor);
    TileDescriptorRef(const TileDescriptorRef& other)
        : TileDescriptorRef(other.descriptor_)
    { }
    TileDescriptorRef(TileDescriptorRef&& other) noexcept
        : descriptor_(std::exchange(other.descriptor_, nullptr))
    { }
    ~TileDescriptorRef() { reset(); }

    TileDescriptorRef& operator=(const TileDescriptorRef& other)
    {
        assign(other.descriptor_);
        return *this;
    }
    TileDescriptorRef& operator=(TileDescriptorRef&& other) noexcept
    {
        if (this != &other) {
            TileDescriptorRef old(std::move(*this));
            descriptor_ = std::exchange(other.descriptor_, nullptr);
        }
        return *this;
    }

    void reset();
    void assign(TileDescriptor* descriptor);

    TileDescriptor* get() const noexcept { return descriptor_; }
    TileDescriptor* operator->() const noexcept { return descriptor_; }
    TileDescriptor& operator*() const noexcept { return *descriptor_; }
    explicit operator bool() const noexcept { return descriptor_ != nullptr; }

    // Takes over a reference that was counted already (a newly created descriptor's first).
    static TileDescriptorRef adopt(TileDescriptor* descriptor)
    {
        TileDescriptorRef ref;
        ref.descriptor_ = descriptor;
        return ref;
    }

private:
    TileDescriptor* descriptor_ = nullptr;
};

} // namespace Vemar::DataStorage
