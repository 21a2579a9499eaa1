#include "datastorage/tiles/TileMemoryPrefault.h"

#include "datastorage/tiles/TileBlockMemory.h"
#include "datastorage/tiles/TileDataAllocator.h"
#include "platform/PageMemory.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

// Each case runs in a process of its own: the resident size below is the process's.

using namespace Vemar::DataStorage;

namespace {

// The process's resident memory in bytes ("VmRSS" of /proc/self/status).
int64_t residentBytes()
{
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);) {
        if (line.rfind("VmRSS:", 0) == 0)
            return std::stoll(line.substr(6)) * 1024;
    }
    return -1;
}

bool populatingWorks()
{
    Vemar::Platform::PageRegion probe(4096);
    return Vemar::Platform::populatePages(probe.data(), 4096);
}

TEST(TileMemoryPrefault, PiecesCoverTheTilesOfARectangle)
{
    const struct
    {
        DataRect rect;
        int32_t elementSize;
        std::size_t pieces;
    } cases[] = {
        {DataRect(0, 0, 8192, 8192), 1, 64}, // 16384 tiles, 256 a piece
        {DataRect(0, 0, 8192, 8192), 2, 128},
        {DataRect(0, 0, 8192, 8192), 3, 193}, // 85 tiles a piece
        {DataRect(0, 0, 8192, 8192), 4, 256},
        {DataRect(0, 0, 8192, 8192), 8, 512},
        {DataRect(0, 0, 1, 1), 1, 1},
        {DataRect(63, 63, 65, 65), 1, 1}, // four tiles
        {DataRect(-64, -1, 64, 64), 1, 1}, // four tiles, across the origin
        {DataRect(0, 0, 64 * 257, 64), 1, 2},
        {DataRect(0, 0, 0, 64), 1, 0},
        {DataRect(10, 10, 5, 20), 1, 0},
        {DataRect(0, 0, 64, 64), 0, 0},
        {DataRect(0, 0, 64, 64), 257, 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(TileMemoryPrefault::piecesFor(c.rect, c.elementSize), c.pieces)
            << c.rect.left << "," << c.rect.top << "," << c.rect.right << "," << c.rect.bottom << " size "
            << c.elementSize;
}

// Pieces made present beforehand are handed out as new ones are: zeros, writable whole.
TEST(TileMemoryPrefault, PreparedPiecesComeOutZeroAndWritable)
{
    constexpr std::size_t Pieces = 40;
    {
        TileMemoryPrefault prefault(Pieces, 3);
        prefault.finish();
    }
    for (std::size_t i = 0; i < Pieces; ++i) {
        uint8_t* piece = TileBlockMemory::take();
        ASSERT_TRUE(std::all_of(piece, piece + TileBlockMemory::PieceBytes, [](uint8_t b) { return b == 0; }))
            << "piece " << i;
        std::memset(piece, 0x77, TileBlockMemory::PieceBytes);
        EXPECT_EQ(piece[TileBlockMemory::PieceBytes - 1], 0x77);
    }
}

// The helpers make the pieces resident, but never more than the tile memory may still hold: a
// document that only claims to be huge takes no memory before its pixels come.
TEST(TileMemoryPrefault, NoMoreThanTheBlockLimitBecomesResident)
{
    if (!populatingWorks())
        GTEST_SKIP() << "this system cannot populate pages";
    constexpr int64_t MiB = int64_t(1) << 20;
    TileDataAllocator::setBlockLimit(TileDataAllocator::MinBlockLimit);
    const int64_t before = residentBytes();
    {
        TileMemoryPrefault prefault(1000, 2);
        prefault.finish();
    }
    const int64_t grown = residentBytes() - before;
    EXPECT_GE(grown, (TileDataAllocator::MinBlockLimit - 4) * MiB) << "the pieces allowed were made resident";
    // (Address sanitizer shadow of the region mapped ahead comes on top.)
    EXPECT_LE(grown, 2 * TileDataAllocator::MinBlockLimit * MiB) << "more than the limit became resident";
    TileDataAllocator::setBlockLimit(TileDataAllocator::MaxBlockLimit);
}

// Stopped before its helpers are through (a document that ends early, or fails), it waits for
// them and leaves the pieces usable.
TEST(TileMemoryPrefault, StoppingEarlyLeavesThePiecesUsable)
{
    {
        TileMemoryPrefault prefault(300, 2);
    }
    uint8_t* piece = TileBlockMemory::take();
    std::memset(piece, 0x11, TileBlockMemory::PieceBytes);
    TileBlockMemory::give(piece);
    // No helpers: nothing happens at all.
    TileMemoryPrefault none(10, 0);
    none.finish();
}

} // namespace
