#include "datastorage/tiles/TileBlockMemory.h"
#include "platform/PageMemory.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

using namespace Vemar::DataStorage;

namespace {

// More pieces than one region holds, so that a second region is cut too.
constexpr int32_t ManyPieces = 70;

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
    while (TileBlockMemory::residentSpareCount() + TileBlockMemory::discardedSpareCount() > 0)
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

// The ranges lined up for the next pieces hold exactly the pieces take() cuts next, in order,
// from the rest of the current region on into regions mapped ahead.
TEST(TileBlockMemory, LinedUpSpansHoldTheNextPiecesInOrder)
{
    std::vector<uint8_t*> held;
    while (TileBlockMemory::residentSpareCount() + TileBlockMemory::discardedSpareCount() > 0)
        held.push_back(TileBlockMemory::take());
    for (int32_t i = 0; i < 5; ++i)
        held.push_back(TileBlockMemory::take());
    const std::vector<TileBlockMemory::Span> spans = TileBlockMemory::lineUp(ManyPieces);
    ASSERT_GE(spans.size(), 2u) << "the pieces reach into a region mapped ahead";
    std::size_t span = 0;
    for (int32_t i = 0; i < ManyPieces; ++i) {
        uint8_t* piece = TileBlockMemory::take();
        held.push_back(piece);
        auto inside = [piece](const TileBlockMemory::Span& s) {
            return piece >= s.start && piece + TileBlockMemory::PieceBytes <= s.start + s.bytes;
        };
        while (span < spans.size() && !inside(spans[span]))
            ++span;
        ASSERT_LT(span, spans.size()) << "piece " << i << " lies outside the spans, or out of order";
        if (i > 0) {
            EXPECT_TRUE(piece > held[held.size() - 2] || piece == spans[span].start) << "piece " << i;
        }
    }
    EXPECT_EQ(span, spans.size() - 1) << "spans left over";
    for (uint8_t* piece : held)
        TileBlockMemory::give(piece);
}

} // namespace
