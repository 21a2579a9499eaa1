/*
 * Allocates and copies the sample block of a tile.
 */
#include "thumbnail/image/TileDescriptor.h"

#include <cstring>

namespace Vemar::Glimmet::DataStorage {

// byteSize() reads elementSize_, so that member must stay declared before data_. The trailing
// parentheses zero the block.
TileDescriptor::TileDescriptor(int elementType)
    : elementType_(elementType)
    , elementSize_(BytesPerSample(elementType))
    , data_(new std::uint8_t[byteSize()]())
{ }

// Gives the copy a block of its own, left unzeroed because memcpy fills it whole.
TileDescriptor::TileDescriptor(const TileDescriptor& other)
    : elementType_(other.elementType_)
    , elementSize_(other.elementSize_)
    , data_(new std::uint8_t[other.byteSize()])
{
    std::memcpy(data_.get(), other.data_.get(), byteSize());
}

} // namespace Vemar::Glimmet::DataStorage
