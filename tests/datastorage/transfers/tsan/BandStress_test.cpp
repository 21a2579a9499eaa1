#include "datastorage/channels/DataChannel.h"
#include "datastorage/tiles/SwapFile.h"
#include "datastorage/tiles/TileDataAllocator.h"
#include "datastorage/pyramids/DataPyramid.h"
#include "datastorage/pyramids/PyramidLevel.h"
#include "datastorage/transfers/ChannelByteStream.h"
#include "datastorage/transfers/LevelBufferTransfers.h"

#include "datastorage/ScratchTempFolder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

// Bands of rows: a stream stored into a channel larger than the tile memory at its smallest
// limit, so that the stores evict and restore blocks, and large interleaved transfers split into
// bands of tile rows moved by helper threads. Built and run under
// ThreadSanitizer; the read-back catches a band stored twice, lost, or into the wrong rows.

using namespace Vemar::DataStorage;

namespace {

constexpr ChannelType Type = ChannelType_f32;
constexpr int32_t Width = 2048;
constexpr int32_t Height = 4352; // 34 MiB of 32-bit elements against 32 MiB of blocks
constexpr std::size_t Piece = 100000;

TEST(BandStress, StreamedBandsAreStoredWhileBlocksAreEvicted)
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
        ChannelStreamWriter writer(channel, channel.bounds());
        std::vector<uint8_t> piece(Piece);
        for (std::size_t at = 0; at < bytes.size(); at += Piece) {
            const std::size_t n = std::min(Piece, bytes.size() - at);
            std::memcpy(piece.data(), bytes.data() + at, n);
            ASSERT_TRUE(writer.write(piece.data(), n));
            std::memset(piece.data(), 0xCD, n);
        }
    }
    EXPECT_GT(TileDataAllocator::evictionCount(), 0);
    std::vector<uint8_t> back(bytes.size());
    ASSERT_TRUE(channel.readRect(channel.bounds(), back.data(), int64_t(pitch)));
    EXPECT_TRUE(back == bytes);
}

TEST(BandStress, LargeInterleavedTransfersSplitIntoBandsRoundTrip)
{
    const ChannelSet rgb(3, ChannelId_Red, ChannelId_Green, ChannelId_Blue);
    const QSize size(2304, 2500);
    const DataRect r(3, 30, 2304, 2490); // over 16 MiB of pixels
    PixelFormat format;
    format.clear();
    for (ChannelId id : rgb)
        format.append(id, ChannelType_u8);
    format.reindex();
    const int32_t pitch = int32_t(r.width()) * 3;
    std::vector<uint8_t> bytes(std::size_t(pitch) * std::size_t(r.height()));
    for (std::size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = uint8_t((i * 2654435761u) >> 13);

    DataPyramid pyramid(rgb, ChannelType_u8, size, nullptr);
    WriteLevelRect(pyramid.level(0), r, bytes.data(), pitch, format);
    std::vector<uint8_t> back(bytes.size());
    ReadLevelRect(pyramid.level(0), r, back.data(), pitch, format);
    EXPECT_TRUE(back == bytes);
}

} // namespace
