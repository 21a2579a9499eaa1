#pragma once

#include "adobeiface/descriptors/ActionDescriptor.h"
#include "adobeiface/ground/NewPortId.h"

#include <cstdint>
#include <map>

// The process-wide tables that name live descriptor objects to the plug-in: ids from NewPortId
// (never 0, never given twice), keyed as the widened 32-bit value the plug-in passes back. They
// live as long as the process; the callers hold ApiLock, since any thread of the plug-in's may call
// the procedures that use them.

namespace Vemar::AdobeIFace {

template <typename Object> class DescriptorTable
{
public:
    // Stores a copy (sharing the body) and gives the new id.
    int64_t add(const Object& object);
    // The stored object, or null.
    Object* find(int64_t id);
    // An id that is not there is ignored.
    void erase(int64_t id) { objects_.erase(id); }
    std::size_t size() const { return objects_.size(); }

private:
    std::map<int64_t, Object> objects_;
};

struct DescriptorRegistry
{
    DescriptorTable<TActionDescriptor> actions;
    DescriptorTable<TReadDescriptor> readers;
    DescriptorTable<TWriteDescriptor> writers;
};

DescriptorRegistry& Descriptors();

// The key of an id the plug-in passes (its low 32 bits, widened with the sign).
inline int64_t DescriptorKey(intptr_t id)
{
    return WidenPortId(static_cast<int32_t>(id));
}

} // namespace Vemar::AdobeIFace
