#include "datastorage/tiles/TileBlockMemory.h"
#include "platform/PageMemory.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

using namespace Vemar::DataStorage;

namespace {

// More pieces than one region holds, so that a second region is cut too.
constexpr int32_t ManyPieces = 70;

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

int32_t spareCount()
{
    return TileBlockMemory::residentSpareCount() + TileBlockMemory::waitingSpareCount()
        + TileBlockMemory::discardedSpareCount();
}

bool allBytes(const uint8_t* piece, uint8_t value)
{
    return std::all_of(piece, piece + TileBlockMemory::PieceBytes, [value](uint8_t b) { return b == value; });
}

TEST(TileBlockMemory, PiecesAreAlignedApartAndWritableWhole)
{
    std::vector<uint8_t*> pieces;
    for (int32_t i = 0; i < ManyPieces; ++i) {
        uint8_t* piece = TileBlockMemory::take();
        ASSERT_NE(piece, nullptr);
        EXPECT_EQ(reinterpret_cast<uintptr_t>(piece) % 4096, 0u);
        std::memset(piece, i + 1, TileBlockMemory::PieceBytes);
        pieces.push_back(piece);
    }
    // The second region starts with a piece on a large page (pieces of one region follow each
    // other closely; another region lies elsewhere).
    if (Vemar::Platform::largePageBytes() != 0) {
        EXPECT_TRUE(std::any_of(pieces.begin(), pieces.end(), [](uint8_t* p) {
            return reinterpret_cast<uintptr_t>(p) % Vemar::Platform::largePageBytes() == 0;
        })) << "no region starts on a large page";
    }
    std::vector<uint8_t*> sorted = pieces;
    std::sort(sorted.begin(), sorted.end());
    for (size_t i = 1; i < sorted.size(); ++i)
        EXPECT_GE(sorted[i] - sorted[i - 1], std::ptrdiff_t(TileBlockMemory::PieceBytes)) << "pieces overlap";
    // No piece's writes reached another one.
    for (int32_t i = 0; i < ManyPieces; ++i)
        EXPECT_TRUE(allBytes(pieces[size_t(i)], uint8_t(i + 1))) << "piece " << i;
    for (uint8_t* piece : pieces)
        TileBlockMemory::give(piece);
}

// A few pieces given back keep their memory for the next blocks; the others give it back to the
// system and come back as zeros. Either way a piece is handed out again before new address
// space is cut.
TEST(TileBlockMemory, SparePiecesAreReusedAndOnlyAFewKeepTheirMemory)
{
    // Spares left by earlier tests are taken first, so the ones below are the only ones.
    std::vector<uint8_t*> held;
    while (spareCount() > 0)
        held.push_back(TileBlockMemory::take());
    std::vector<uint8_t*> pieces;
    const int32_t count = TileBlockMemory::ResidentSpares + 8;
    for (int32_t i = 0; i < count; ++i) {
        pieces.push_back(TileBlockMemory::take());
        std::memset(pieces.back(), 0xA5, TileBlockMemory::PieceBytes);
    }
    for (uint8_t* piece : pieces)
        TileBlockMemory::give(piece);
    EXPECT_EQ(TileBlockMemory::residentSpareCount(), TileBlockMemory::ResidentSpares);
    EXPECT_EQ(TileBlockMemory::discardedSpareCount(), count - TileBlockMemory::ResidentSpares);

    std::vector<uint8_t*> again;
    int32_t zeroed = 0;
    for (int32_t i = 0; i < count; ++i) {
        again.push_back(TileBlockMemory::take());
        EXPECT_NE(std::find(pieces.begin(), pieces.end(), again.back()), pieces.end()) << "new address space cut";
        if (allBytes(again.back(), 0))
            ++zeroed;
        else
            EXPECT_TRUE(allBytes(again.back(), 0xA5)) << "a kept piece lost its bytes";
    }
    EXPECT_EQ(zeroed, count - TileBlockMemory::ResidentSpares);
    for (uint8_t* piece : again)
        TileBlockMemory::give(piece);
    for (uint8_t* piece : held)
        TileBlockMemory::give(piece);
}

// The pieces named ahead by their sequence numbers are exactly the pieces take() cuts next, in
// order, from the rest of the current region on into regions mapped ahead; pieces already cut are
// not named.
TEST(TileBlockMemory, PiecesAheadAreThePiecesCutNextInOrder)
{
    std::vector<uint8_t*> held;
    while (spareCount() > 0)
        held.push_back(TileBlockMemory::take());
    for (int32_t i = 0; i < 5; ++i)
        held.push_back(TileBlockMemory::take());
    const uint64_t next = TileBlockMemory::cutCount();
    EXPECT_EQ(TileBlockMemory::pieceAhead(next - 1), nullptr) << "a piece already cut";
    std::vector<uint8_t*> ahead;
    for (int32_t i = 0; i < ManyPieces; ++i)
        ahead.push_back(TileBlockMemory::pieceAhead(next + uint64_t(i)));
    EXPECT_EQ(TileBlockMemory::cutCount(), next) << "naming pieces cut one";
    for (int32_t i = 0; i < ManyPieces; ++i) {
        held.push_back(TileBlockMemory::take());
        ASSERT_EQ(held.back(), ahead[size_t(i)]) << "piece " << i;
    }
    EXPECT_EQ(TileBlockMemory::cutCount(), next + ManyPieces);
    for (uint8_t* piece : held)
        TileBlockMemory::give(piece);
}

// Pieces not cut yet give their memory back; a piece cut meanwhile keeps what was written to it.
TEST(TileBlockMemory, DiscardingAheadLeavesCutPiecesAlone)
{
    constexpr int32_t Count = 8;
    std::vector<uint8_t*> held;
    while (spareCount() > 0)
        held.push_back(TileBlockMemory::take());
    const uint64_t first = TileBlockMemory::cutCount();
    for (int32_t i = 0; i < Count; ++i) {
        uint8_t* piece = TileBlockMemory::pieceAhead(first + uint64_t(i));
        ASSERT_NE(piece, nullptr);
        if (!Vemar::Platform::populatePages(piece, TileBlockMemory::PieceBytes))
            GTEST_SKIP() << "this system cannot populate pages";
    }
    uint8_t* cut = TileBlockMemory::take();
    held.push_back(cut);
    std::memset(cut, 0x5A, TileBlockMemory::PieceBytes);
    const int64_t before = residentBytes();
    TileBlockMemory::discardAhead(first, first + Count);
    EXPECT_TRUE(allBytes(cut, 0x5A)) << "a piece already cut was discarded";
    EXPECT_GE(before - residentBytes(), int64_t(Count - 2) * int64_t(TileBlockMemory::PieceBytes))
        << "the pieces not cut kept their memory";
    for (int32_t i = 1; i < Count; ++i) {
        held.push_back(TileBlockMemory::take());
        EXPECT_TRUE(allBytes(held.back(), 0)) << "piece " << i;
    }
    for (uint8_t* piece : held)
        TileBlockMemory::give(piece);
}

} // namespace
