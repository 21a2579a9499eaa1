#pragma once

#include "datastorage/channels/DataChannel.h"
#include "datastorage/channels/TileAccess.h"
#include "datastorage/tiles/TileDataAllocator.h"

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <vector>

// For the tests of what a store does when the tile memory is full: the block limit at its least,
// and the tiles of a channel of its own (of hogType, so that they share no block with other
// element sizes) write-pinned until no block can be made or evicted. release() lets them go; the
// limit goes back to the largest when the object ends.

namespace Vemar::Testing {

class TileMemoryFilled
{
public:
    explicit TileMemoryFilled(DataStorage::ChannelType hogType)
        : hog_(QSize(64 * 128, 64 * 66), hogType)
    {
        DataStorage::TileDataAllocator::setBlockLimit(DataStorage::TileDataAllocator::MinBlockLimit);
        pins_.reserve(tiles());
        try {
            for (int32_t t = 0; t < hog_.tileCount(); ++t)
                pins_.emplace_back(&hog_, uint32_t(t), 0);
        } catch (const std::logic_error&) { }
    }
    ~TileMemoryFilled()
    {
        release();
        DataStorage::TileDataAllocator::setBlockLimit(DataStorage::TileDataAllocator::MaxBlockLimit);
    }
    TileMemoryFilled(const TileMemoryFilled&) = delete;
    TileMemoryFilled& operator=(const TileMemoryFilled&) = delete;

    // Tiles pinned, of the channel's tiles: fewer when the memory ran out.
    std::size_t pinned() const { return pins_.size(); }
    std::size_t tiles() const { return std::size_t(hog_.tileCount()); }
    void release() { pins_.clear(); }

private:
    DataStorage::DataChannel hog_;
    std::vector<DataStorage::TileWriteAccess> pins_;
};

} // namespace Vemar::Testing
