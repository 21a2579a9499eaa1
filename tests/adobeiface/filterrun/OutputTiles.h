#pragma once

#include "datastorage/channels/DataChannel.h"
#include "datastorage/channels/TileAccess.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <cstring>

// For the tests of the memory made present ahead of the stores: the output's tiles written whole,
// as the write-back stores them, each taking a new slot (so that the tile memory cuts new pieces).

namespace Vemar::AdobeIFace::Testing {

class OutputTiles
{
public:
    // One-byte tiles: this many fill a piece of tile memory.
    static constexpr std::size_t TilesPerPiece = 256;

    void write(std::size_t count)
    {
        for (std::size_t i = 0; i < count; ++i, ++next_) {
            DataStorage::TileWriteAccess tile(&channel_, uint32_t(next_), 0);
            ASSERT_NE(tile.data(), nullptr);
            std::memset(tile.data(), int(next_ & 0xFF), 4096);
        }
    }

private:
    DataStorage::DataChannel channel_{QSize(64 * 256, 64 * 64), DataStorage::ChannelType_u8};
    std::size_t next_ = 0;
};

} // namespace Vemar::AdobeIFace::Testing
