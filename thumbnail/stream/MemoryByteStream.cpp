/*
 * Serves a block of bytes, borrowed or owned, as a seekable stream whose reads copy from the
 * current position and advance it.
 */
#include "thumbnail/stream/MemoryByteStream.h"

#include <algorithm>
#include <cstring>
#include <utility>

namespace Vemar::Glimmet {

// The bytes are not copied, so the caller must keep them alive.
MemoryByteStream::MemoryByteStream(const std::uint8_t* data, std::size_t size)
    : data_(data)
    , size_(size)
{ }

// data_ and size_ are taken from owned_, which must therefore be declared before them.
MemoryByteStream::MemoryByteStream(std::vector<std::uint8_t> bytes)
    : owned_(std::move(bytes))
    , data_(owned_.data())
    , size_(owned_.size())
{ }

bool MemoryByteStream::size(std::uint64_t& bytes)
{
    bytes = size_;
    return true;
}

bool MemoryByteStream::position(std::uint64_t& offset)
{
    offset = position_;
    return true;
}

bool MemoryByteStream::seek(std::uint64_t offset)
{
    // Like a file, a memory stream may be positioned past its end; reads there deliver nothing.
    position_ = offset;
    return true;
}

bool MemoryByteStream::read(void* destination, std::size_t count, std::size_t& delivered)
{
    delivered = 0;
    // Also keeps the subtraction below from wrapping.
    if (position_ >= size_)
        return true;
    const std::size_t left = static_cast<std::size_t>(size_ - position_);
    // With 10 bytes, a read of 4 at position 8 delivers 2.
    delivered = std::min(count, left);
    if (delivered != 0)
        std::memcpy(destination, data_ + position_, delivered);
    position_ += delivered;
    return true;
}

} // namespace Vemar::Glimmet
