// The memory the demo makes present while it reads an image: as much as the tiles cut call for,
// up to an amount decided before the read, which shares one room with the decoder, the demo's tiles
// and the swap files and is no more than Tendril keeps in memory; nothing for tiles of one value;
// the same however fast the read goes; all of it given back at release (what Tendril is to find,
// and what the read did not take).

#include "tools/demo/run/MemoryAhead.h"

#include "tools/demo/image/DecoderMemory.h"

#include "datastorage/channels/DataChannel.h"
#include "datastorage/tiles/TileBlockMemory.h"
#include "platform/PageMemory.h"
#include "support/PageFaults.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <fstream>
#include <string>
#include <thread>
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

// An ample room, the demo's tiles limited to the store's own 1536 MiB.
MemoryAhead::Room ampleRoom(int64_t claimed)
{
    return {kRoom, 1536 * MiB, claimed, 0};
}

TEST(MemoryAhead, WhatIsMadeForTendrilSharesTheRoomAndIsNoMoreThanTendrilKeepsInMemory)
{
    struct Case
    {
        const char* what;
        MemoryAhead::Room room;
        int64_t decoder;
        int64_t made;
    };
    const Case cases[] = {
        {"no claim", ampleRoom(0), 0, 0},
        {"the room is not known", {0, 1536 * MiB, 192 * MiB, 0}, 0, 0},
        {"input and output", ampleRoom(192 * MiB), 0, 384 * MiB},
        // 1.5 GiB of tiles: Tendril holds 3 GiB but keeps 1536 MiB of it in memory, the rest in its
        // swap file.
        {"Tendril's 1536 blocks", ampleRoom(1536 * MiB), 0, 1536 * MiB},
        {"Tendril's 1536 blocks, tiles past the demo's", {kRoom, 1536 * MiB, 4096 * MiB, 0}, 0, 1536 * MiB},
        // 1024 MiB: the demo keeps its 192 MiB; Tendril half of the 1024 - 192 - 128 left to it.
        {"Tendril's share of the room", {1024 * MiB, 298 * MiB, 192 * MiB, 0}, 0, 352 * MiB},
        // 1024 - 128 kept - 192 tiles - 32 window - the decoder's 400.
        {"a decoder beside it", {1024 * MiB, 298 * MiB, 192 * MiB, 0}, 400 * MiB, 272 * MiB},
        {"swap files in the same memory", {1024 * MiB, 298 * MiB, 192 * MiB, 500 * MiB}, 0, 172 * MiB},
        // A 12000 x 9000 progressive JPEG in a 512 MiB group: the decoder's 309 MiB and the demo's
        // 117 MiB of tiles leave nothing.
        {"a progressive JPEG in 512 MiB", {480 * MiB, 117 * MiB, 309 * MiB, 0}, 309 * MiB, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(MemoryAhead::tendrilBytes(c.room, c.decoder), c.made);
    }
}

// A read that cuts 32 MiB of tile memory, at once or a few pieces at a time with pauses: the same
// is made for Tendril, decided before the read, though a fast read leaves the helpers no time.
TEST(MemoryAhead, WhatIsMadeForTendrilIsTheSameHoweverFastTheReadGoes)
{
    // Kept to the end: pieces given back would be taken again, not cut.
    std::vector<uint8_t*> pieces;
    for (const bool slow : {false, true}) {
        SCOPED_TRACE(slow ? "slowly" : "at once");
        MemoryAhead ahead(MemoryAhead::MaxHelpers, ampleRoom(32 * MiB));
        ASSERT_GT(ahead.helperCount(), 0);
        const uint64_t cutBefore = TileBlockMemory::cutCount();
        while (TileBlockMemory::cutCount() - cutBefore < 32) {
            pieces.push_back(TileBlockMemory::take());
            if (slow && pieces.size() % 4 == 0)
                std::this_thread::sleep_for(MemoryAhead::CuttingPause);
        }
        ahead.handOver();
        EXPECT_EQ(int64_t(ahead.madeBytes()), 64 * MiB);
        EXPECT_EQ(ahead.heldBytes(), 0u);
    }
    for (uint8_t* piece : pieces)
        TileBlockMemory::give(piece);
}

// A decoder that sets 300 MiB aside once the read has begun takes them out of the room first:
// of the 320 MiB the 512 MiB room left beside the tiles, what is made for Tendril keeps to the
// whole regions that fit in the rest.
TEST(MemoryAhead, WhatIsMadeForTendrilGivesWayToTheDecoder)
{
    const MemoryAhead::Room room{512 * MiB, 128 * MiB, 32 * MiB, 0};
    ASSERT_EQ(MemoryAhead::tendrilBytes(room, 0), 64 * MiB);
    MemoryAhead ahead(MemoryAhead::MaxHelpers, room);
    ASSERT_GT(ahead.helperCount(), 0);
    ASSERT_EQ(Vemar::Demo::DecoderMemoryProblem(300 * MiB, "a test's decoder"), "");
    const DataChannel::ptr_t image = noiseChannel(8192);
    ahead.handOver();
    EXPECT_EQ(int64_t(ahead.madeBytes()), MemoryAhead::RegionBytes);
    EXPECT_EQ(MemoryAhead::tendrilBytes(room, 300 * MiB), 20 * MiB);
}

TEST(MemoryAhead, TilesOfOneValueCostNothing)
{
    const uint64_t cutBefore = TileBlockMemory::cutCount();
    MemoryAhead ahead(2, ampleRoom(64 * MiB));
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
    MemoryAhead ahead(MemoryAhead::MaxHelpers, ampleRoom(32 * MiB));
    ASSERT_GT(ahead.helperCount(), 0);
    const uint64_t cutBefore = TileBlockMemory::cutCount();
    const DataChannel::ptr_t image = noiseChannel(8192); // 32 MiB of tiles
    const auto cutBytes = int64_t((TileBlockMemory::cutCount() - cutBefore) * TileBlockMemory::PieceBytes);
    ASSERT_GE(cutBytes, 32 * MiB);
    ahead.settle();

    // Whole regions up to the target, and the read's pieces no further than the window past its cut.
    const int64_t target = std::min(2 * cutBytes, MemoryAhead::tendrilBytes(ampleRoom(32 * MiB), 0));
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

// The read's next pieces are made present a large page at a time, each by one helper: two helpers
// that touch one large page at once each clear a large page for it, and the system throws one of
// them away (two faults where one does).
TEST(MemoryAhead, EachLargePageOfTheReadsIsTouchedByOneHelper)
{
    const std::size_t large = Vemar::Platform::largePageBytes();
    if (TileBlockMemory::largePageEnd(0) == 1 || large == 0)
        GTEST_SKIP() << "tile pieces share no large pages here";
    // Nothing for Tendril: the read's own pieces alone.
    MemoryAhead ahead(MemoryAhead::MaxHelpers, {kRoom, 1536 * MiB, 0, 0});
    ASSERT_GT(ahead.helperCount(), 0);
    std::vector<uint8_t*> pieces;
    pieces.reserve(48);
    // A first few cuts, so that the helpers' own first steps are behind them.
    for (int i = 0; i < 8; ++i)
        pieces.push_back(TileBlockMemory::take());
    ahead.settle();
    const uint64_t madeBefore = ahead.piecesMade();
    const int64_t hugeBefore = Vemar::Testing::rollupKiB("AnonHugePages");
    const long before = Vemar::Testing::minorFaultsBesideThisThread();
    for (std::size_t i = 0; i < 40; ++i)
        pieces.push_back(TileBlockMemory::take());
    ahead.settle();
    const long faults = Vemar::Testing::minorFaultsBesideThisThread() - before;
    const auto made = int64_t(ahead.piecesMade() - madeBefore);
    const int64_t largeKiB = int64_t(large / 1024);
    const int64_t whole = (Vemar::Testing::rollupKiB("AnonHugePages") - hugeBefore) / largeKiB;
    ahead.release();
    for (uint8_t* piece : pieces)
        TileBlockMemory::give(piece);
    // Whole large pages from where the first cuts' ended.
    const auto perLargePage = int64_t(TileBlockMemory::largePageEnd(0));
    const int64_t largePages = (made + perLargePage - 1) / perLargePage;
    if (made == 0 || whole <= 0)
        GTEST_SKIP() << "nothing was made present, or the system had no large page free";
    // A large page the system had none free for came as small pages, a fault each.
    const int64_t expected = largePages + std::max<int64_t>(0, largePages - whole) * (largeKiB / 4 - 1);
    EXPECT_LE(faults, expected) << made << " pieces made present, " << whole << " large pages whole";
}

TEST(MemoryAhead, WithoutHelpersNothingIsMade)
{
    MemoryAhead ahead(0, ampleRoom(8 * MiB));
    EXPECT_EQ(ahead.helperCount(), 0);
    const DataChannel::ptr_t image = noiseChannel(2048);
    ahead.settle();
    EXPECT_EQ(ahead.heldBytes(), 0u);
    EXPECT_EQ(ahead.piecesMade(), 0u);
}

} // namespace
