#include "adobeiface/descriptors/DescriptorRegistry.h"

#include "adobeiface/ground/NewPortId.h"

namespace Vemar::AdobeIFace {

template <typename Object> int64_t DescriptorTable<Object>::add(const Object& object)
{
    const int64_t id = NewPortId();
    objects_.emplace(id, object);
    return id;
}

template <typename Object> Object* DescriptorTable<Object>::find(int64_t id)
{
    const auto found = objects_.find(id);
    return found != objects_.end() ? &found->second : nullptr;
}

template class DescriptorTable<TActionDescriptor>;
template class DescriptorTable<TReadDescriptor>;
template class DescriptorTable<TWriteDescriptor>;

DescriptorRegistry& Descriptors()
{
    static DescriptorRegistry registry;
    return registry;
}

} // namespace Vemar::AdobeIFace
