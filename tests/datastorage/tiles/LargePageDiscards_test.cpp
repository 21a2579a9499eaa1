#include "datastorage/tiles/LargePageDiscards.h"
#include "platform/PageMemory.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

using namespace Vemar::DataStorage;

namespace {

constexpr std::size_t Piece = std::size_t(1) << 20;
constexpr std::size_t Page = 2 * Piece;

// Addresses only: the bookkeeping never touches a piece's memory.
uint8_t* at(std::size_t offset)
{
    return reinterpret_cast<uint8_t*>(uintptr_t(64) * Page + offset);
}

struct Given
{
    std::vector<LargePageDiscards::Range> ranges;
    std::vector<uint8_t*> discarded;
};

Given give(LargePageDiscards& discards, uint8_t* piece)
{
    Given g;
    discards.give(piece, g.ranges, g.discarded);
    return g;
}

// The large page goes back whole with its last piece, in either order; until then its first
// piece waits with its memory.
TEST(LargePageDiscards, APageGoesBackWholeWithItsLastPiece)
{
    for (const bool upperFirst : {false, true}) {
        LargePageDiscards discards(Piece, Piece, Page, 4);
        uint8_t* first = at(upperFirst ? Piece : 0);
        uint8_t* second = at(upperFirst ? 0 : Piece);
        Given g = give(discards, first);
        EXPECT_TRUE(g.ranges.empty() && g.discarded.empty()) << "upper first: " << upperFirst;
        EXPECT_EQ(discards.waitingCount(), 1u);
        g = give(discards, second);
        ASSERT_EQ(g.ranges.size(), 1u);
        EXPECT_EQ(g.ranges[0].start, at(0));
        EXPECT_EQ(g.ranges[0].bytes, Page);
        std::sort(g.discarded.begin(), g.discarded.end());
        EXPECT_EQ(g.discarded, (std::vector<uint8_t*>{at(0), at(Piece)}));
        EXPECT_EQ(discards.waitingCount(), 0u);
    }
}

// Past its capacity the piece waiting longest goes back alone; a waiting piece is handed out
// again (last given first) before any memory goes back.
TEST(LargePageDiscards, WaitingIsBoundedAndTakenLastFirst)
{
    LargePageDiscards discards(Piece, Piece, Page, 2);
    EXPECT_TRUE(give(discards, at(0)).ranges.empty());
    EXPECT_TRUE(give(discards, at(Page)).ranges.empty());
    const Given g = give(discards, at(2 * Page));
    ASSERT_EQ(g.ranges.size(), 1u);
    EXPECT_EQ(g.ranges[0].start, at(0));
    EXPECT_EQ(g.ranges[0].bytes, Piece);
    EXPECT_EQ(g.discarded, std::vector<uint8_t*>{at(0)});
    EXPECT_EQ(discards.takeWaiting(), at(2 * Page));
    EXPECT_EQ(discards.takeWaiting(), at(Page));
    EXPECT_EQ(discards.takeWaiting(), nullptr);
}

// Without large pages, or with guards between pieces (which then straddle large pages), every
// piece goes back alone at once.
TEST(LargePageDiscards, PiecesGoBackAloneWherePagesHoldNoWholePieces)
{
    struct Case
    {
        std::size_t stride, page;
    };
    for (const Case c : {Case{Piece, 0}, Case{Piece + 4096, Page}, Case{Piece, Piece}, Case{Piece, 3 * Piece / 2}}) {
        LargePageDiscards discards(c.stride, Piece, c.page, 4);
        const Given g = give(discards, at(0));
        ASSERT_EQ(g.ranges.size(), 1u) << "stride " << c.stride << ", page " << c.page;
        EXPECT_EQ(g.ranges[0].bytes, Piece);
        EXPECT_EQ(discards.waitingCount(), 0u);
    }
}

// AnonHugePages of the mapping that holds p, in bytes; -1 when not found.
int64_t largePageBytesAt(const void* p)
{
    std::ifstream smaps("/proc/self/smaps");
    const auto address = reinterpret_cast<uintptr_t>(p);
    bool inside = false;
    for (std::string line; std::getline(smaps, line);) {
        uintptr_t from = 0, to = 0;
        char dash = 0;
        std::istringstream head(line);
        if (line.find('-') != std::string::npos && (head >> std::hex >> from >> dash >> to) && dash == '-') {
            inside = from <= address && address < to;
            continue;
        }
        if (inside && line.rfind("AnonHugePages:", 0) == 0)
            return std::stoll(line.substr(14)) * 1024;
    }
    return -1;
}

// What the bookkeeping is for: a page given back whole comes again as a large page, where given
// back piece by piece it would come again on small pages.
TEST(LargePageDiscards, APageGivenBackWholeRefillsAsALargePage)
{
    const std::size_t page = Vemar::Platform::largePageBytes();
    if (page == 0 || page % Piece != 0 || page == Piece)
        GTEST_SKIP() << "this system offers no large pages of several pieces";
    Vemar::Platform::PageRegion region(page);
    std::memset(region.data(), 1, page);
    const int64_t filled = largePageBytesAt(region.data());
    if (filled < int64_t(page))
        GTEST_SKIP() << "the system gave no large page now";
    LargePageDiscards discards(Piece, Piece, page, 64);
    std::vector<LargePageDiscards::Range> ranges;
    std::vector<uint8_t*> discarded;
    for (std::size_t offset = 0; offset < page; offset += Piece)
        discards.give(region.data() + offset, ranges, discarded);
    for (const LargePageDiscards::Range& range : ranges)
        Vemar::Platform::discardPages(range.start, range.bytes);
    EXPECT_EQ(discarded.size(), page / Piece);
    EXPECT_EQ(region.data()[0], 0) << "the memory did not go back";
    std::memset(region.data(), 2, page);
    EXPECT_EQ(largePageBytesAt(region.data()), filled) << "refilled on small pages";
}

} // namespace
