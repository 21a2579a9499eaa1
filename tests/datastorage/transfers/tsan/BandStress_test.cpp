#include "datastorage/channels/DataChannel.h"
#include "datastorage/tiles/SwapFile.h"
#include "datastorage/tiles/TileDataAllocator.h"
#include "datastorage/transfers/ChannelByteStream.h"

#include "datastorage/ScratchTempFolder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

// A stream stored by helper threads into a channel larger than the tile memory at its smallest
// limit, so that the helpers' stores evict and restore blocks while they run. Built and run under
// ThreadSanitizer; the read-back catches a band stored twice, lost, or into the wrong rows.

using namespace Vemar::DataStorage;

namespace {

constexpr ChannelType Type = ChannelType_f32;
constexpr int32_t Width = 2048;
constexpr int32_t Height = 4352; // 34 MiB of 32-bit elements against 32 MiB of blocks
constexpr std::size_t Piece = 100000;

TEST(BandStress, HelpersStoreEveryBandOnceWhileBlocksAreEvicted)
{
    TileDataAllocator::setBlockLimit(TileDataAllocator::MinBlockLimit);
    ASSERT_TRUE(SwapFile::instance() != nullptr && SwapFile::instance()->isOpen());
    ASSERT_EQ(channelTypeElementSize(Type), 4);
    const std::size_t pitch = std::size_t(Width) * 4;
    std::vector<uint8_t> bytes(pitch * Height);
    for (std::size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = uint8_t((i * 2654435761u) >> 11);

    DataChannel channel(QSize(Width, Height), Type);
    {
        ChannelStreamWriter writer(channel, channel.bounds(), 4);
        std::vector<uint8_t> piece(Piece);
        for (std::size_t at = 0; at < bytes.size(); at += Piece) {
            const std::size_t n = std::min(Piece, bytes.size() - at);
            std::memcpy(piece.data(), bytes.data() + at, n);
            ASSERT_TRUE(writer.write(piece.data(), n));
            std::memset(piece.data(), 0xCD, n);
        }
        writer.finish();
    }
    EXPECT_GT(TileDataAllocator::evictionCount(), 0);
    std::vector<uint8_t> back(bytes.size());
    ASSERT_TRUE(channel.readRect(channel.bounds(), back.data(), int64_t(pitch)));
    EXPECT_TRUE(back == bytes);
}

} // namespace
