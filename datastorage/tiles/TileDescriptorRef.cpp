#include "datastorage/tiles/TileDescriptorRef.h"

#include "datastorage/tiles/TileDescriptor.h"

namespace Vemar::DataStorage {

TileDescriptorRef::TileDescriptorRef(TileDescriptor* descriptor)
    : descriptor_(descriptor)
{
    if (descriptor_ != nullptr)
        descriptor_->addHolder();
}

void TileDescriptorRef::reset()
{
    if (TileDescriptor* old = std::exchange(descriptor_, nullptr))
        old->releaseHolder();
}

void TileDescriptorRef::assign(TileDescriptor* descriptor)
{
    // A slot given the descriptor it holds (a copy over tiles shared already) keeps its one count:
    // taking another and giving it back would be four atomic steps for nothing.
    if (descriptor == descriptor_)
        return;
    if (descriptor != nullptr)
        descriptor->addHolder();
    if (TileDescriptor* old = std::exchange(descriptor_, descriptor))
        old->releaseHolder();
}

} // namespace Vemar::DataStorage
