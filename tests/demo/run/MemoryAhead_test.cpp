// The memory the demo makes present while it reads an image: as much as the tiles cut call for,
// within Tendril's share of the room, nothing for tiles of one value, and all of it given back at
// release (what Tendril is to find, and what the read did not take).

#include "tools/demo/run/MemoryAhead.h"

#include "datastorage/channels/DataChannel.h"
#include "datastorage/tiles/TileBlockMemory.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdint>
#include <fstream>
#include <vector>

using Vemar::Demo::MemoryAhead;
using namespace Vemar::DataStorage;

namespace {

constexpr int64_t MiB = int64_t(1) << 20;
constexpr int64_t kRoom = int64_t(8) << 30;

int64_t residentBytes()
{
    std::ifstream statm("/proc/self/statm");
    int64_t size = 0, resident = 0;
    statm >> size >> resident;
    return resident * int64_t(::sysconf(_SC_PAGESIZE));
}

// A channel of 4096 x rows 8-bit noise, its tiles cut from new pieces.
DataChannel::ptr_t noiseChannel(int32_t rows)
{
    DataChannel::ptr_t channel(new DataChannel(QSize(4096, rows), ChannelType_u8));
    std::vector<uint8_t> samples(std::size_t(4096) * std::size_t(rows));
    uint32_t state = 12345;
    for (uint8_t& s : samples) {
        state = state * 1664525u + 1013904223u;
        s = uint8_t(state >> 24);
    }
    channel->writeRect(channel->bounds(), samples.data(), 4096);
    return channel;
}

TEST(MemoryAhead, TendrilsShareIsTwiceTheTilesCutWithinHalfTheRoomLeft)
{
    struct Case
    {
        int64_t cut, room, target;
    };
    const Case cases[] = {
        {0, kRoom, 0}, // tiles of one value
        {192 * MiB, kRoom, 384 * MiB}, // input and output
        {192 * MiB, 1024 * MiB, (1024 - 128 - 192) / 2 * MiB}, // bound by the room
        {192 * MiB, 300 * MiB, 0}, // the kept part and the tiles fill it
        {192 * MiB, 0, 0}, // the room is not known
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.cut >> 20) + " MiB cut, room " + std::to_string(c.room >> 20) + " MiB");
        EXPECT_EQ(MemoryAhead::tendrilTarget(c.cut, c.room), c.target);
    }
}

TEST(MemoryAhead, TilesOfOneValueCostNothing)
{
    const uint64_t cutBefore = TileBlockMemory::cutCount();
    MemoryAhead ahead(2, kRoom);
    ASSERT_GT(ahead.helperCount(), 0);
    // Tiles of one value are one shared tile: the store cuts a piece or two at most.
    DataChannel::ptr_t flat(new DataChannel(QSize(8192, 8192), ChannelType_u8));
    std::vector<uint8_t> zeros(std::size_t(8192) * 8192, 0);
    flat->writeRect(flat->bounds(), zeros.data(), 8192);
    ahead.settle();
    const uint64_t cut = TileBlockMemory::cutCount() - cutBefore;
    ASSERT_LT(cut, 4u);
    EXPECT_EQ(ahead.heldBytes(), 0u);
    EXPECT_LE(ahead.piecesMade(), cut);
}

TEST(MemoryAhead, WhatTheCutTilesCallForIsHeldUntilReleasedAndThenGivenBack)
{
    MemoryAhead ahead(MemoryAhead::MaxHelpers, kRoom);
    ASSERT_GT(ahead.helperCount(), 0);
    const uint64_t cutBefore = TileBlockMemory::cutCount();
    const DataChannel::ptr_t image = noiseChannel(8192); // 32 MiB of tiles
    const auto cutBytes = int64_t((TileBlockMemory::cutCount() - cutBefore) * TileBlockMemory::PieceBytes);
    ASSERT_GE(cutBytes, 32 * MiB);
    ahead.settle();

    // Whole regions up to the target, and the read's pieces no further than the window past its cut.
    const int64_t target = MemoryAhead::tendrilTarget(cutBytes, kRoom);
    EXPECT_LE(int64_t(ahead.heldBytes()), target);
    EXPECT_GT(int64_t(ahead.heldBytes() + MemoryAhead::RegionBytes), target);
    EXPECT_LE(ahead.piecesMade(), TileBlockMemory::cutCount() - cutBefore + MemoryAhead::Window);

    const int64_t held = residentBytes();
    const std::size_t heldForTendril = ahead.heldBytes();
    ahead.release();
    EXPECT_EQ(ahead.heldBytes(), 0u);
    // Tendril's regions went back whole, and so did the pieces the tiles did not take.
    EXPECT_LE(residentBytes(), held - int64_t(heldForTendril) + 4 * MiB);

    // The image's tiles are untouched.
    std::vector<uint8_t> row(4096);
    const DataChannel::ptr_t again = noiseChannel(1);
    std::vector<uint8_t> expected(4096);
    again->readRect(again->bounds(), expected.data(), 4096);
    image->readRect(DataRect(0, 0, 4096, 1), row.data(), 4096);
    EXPECT_EQ(row, expected);
}

TEST(MemoryAhead, WithoutHelpersNothingIsMade)
{
    MemoryAhead ahead(0, kRoom);
    EXPECT_EQ(ahead.helperCount(), 0);
    const DataChannel::ptr_t image = noiseChannel(2048);
    ahead.settle();
    EXPECT_EQ(ahead.heldBytes(), 0u);
    EXPECT_EQ(ahead.piecesMade(), 0u);
}

} // namespace
