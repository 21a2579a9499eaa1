#include "datastorage/channels/ChannelRegions.h"

#include <gtest/gtest.h>

#include <climits>
#include <thread>
#include <vector>

namespace Vemar::DataStorage {
void PrintTo(const DataRect& r, std::ostream* os)
{
    *os << "{" << r.left << ", " << r.top << ", " << r.right << ", " << r.bottom << "}";
}
} // namespace Vemar::DataStorage

namespace {

using namespace Vemar::DataStorage;
using Rects = std::vector<DataRect>;

const ChannelSet kRed(1, ChannelId_Red);
const ChannelSet kRgb(3, ChannelId_Red, ChannelId_Green, ChannelId_Blue);
const ChannelSet kAlpha(1, ChannelId_Alpha);
const ChannelSet kRedAlpha(2, ChannelId_Red, ChannelId_Alpha);
const DataRect kTile{0, 0, 64, 64};
const DataRect kNext{64, 0, 128, 64};

TEST(ChannelRegionsTest, NewRecordIsEmpty)
{
    ChannelRegions record;
    EXPECT_TRUE(record.channels().isEmpty());
    for (ChannelId id = -1; id <= ChannelIdCount; ++id)
        EXPECT_TRUE(record.region(id).isEmpty()) << id;
}

TEST(ChannelRegionsTest, AddNothingChangesNothing)
{
    ChannelRegions record;
    record.add(kRed, kTile);
    EXPECT_FALSE(record.add(kRedAlpha, DataRect{5, 5, 5, 50}));
    EXPECT_FALSE(record.add(ChannelSet(), kNext));
    EXPECT_EQ(record.channels(), kRed);
    EXPECT_EQ(record.region(ChannelId_Red).rects(), Rects({kTile}));
    EXPECT_TRUE(record.region(ChannelId_Alpha).isEmpty());
}

TEST(ChannelRegionsTest, AddSameTwiceGrowsOnce)
{
    ChannelRegions record;
    EXPECT_TRUE(record.add(kRedAlpha, kTile));
    EXPECT_FALSE(record.add(kRedAlpha, kTile));
    // Alpha alone grows when only its region is missing the area.
    EXPECT_TRUE(record.add(kAlpha, kNext));
    EXPECT_TRUE(record.add(kRedAlpha, kNext));
    EXPECT_FALSE(record.add(kRedAlpha, kNext));
    EXPECT_EQ(record.colorRegion().rects(), Rects({{0, 0, 128, 64}}));
}

TEST(ChannelRegionsTest, ColourIdsShareOneRegion)
{
    ChannelRegions record;
    EXPECT_TRUE(record.add(kRed, kTile));
    // Green has its change recorded in the shared colour region although only Red was named.
    EXPECT_EQ(&record.region(ChannelId_Green), &record.region(ChannelId_Red));
    EXPECT_EQ(&record.region(ChannelId_Indexed), &record.colorRegion());
    EXPECT_FALSE(record.add(ChannelSet(1, ChannelId_Green), kTile));
    EXPECT_EQ(record.channels(), ChannelSet(2, ChannelId_Red, ChannelId_Green));
    EXPECT_TRUE(record.add(kRgb, kNext));
    EXPECT_EQ(record.region(ChannelId_Blue).rects(), Rects({{0, 0, 128, 64}}));
}

TEST(ChannelRegionsTest, SpecialIdsHaveOwnRegions)
{
    ChannelRegions record;
    const ChannelSet specials(4, ChannelId_Alpha, ChannelId_Mask, ChannelId_Selection, ChannelId_Extra);
    EXPECT_TRUE(record.add(ChannelSet(1, ChannelId_Mask), kTile));
    EXPECT_TRUE(record.add(specials, kNext));
    EXPECT_EQ(record.region(ChannelId_Mask).rects(), Rects({{0, 0, 128, 64}}));
    for (ChannelId id : {ChannelId_Alpha, ChannelId_Selection, ChannelId_Extra})
        EXPECT_EQ(record.region(id).rects(), Rects({kNext})) << id;
    EXPECT_TRUE(record.colorRegion().isEmpty());
    for (ChannelId a = ChannelId_Alpha; a <= ChannelId_Extra; ++a) {
        for (ChannelId b = a + 1; b <= ChannelId_Extra; ++b)
            EXPECT_NE(&record.region(a), &record.region(b));
        EXPECT_NE(&record.region(a), &record.colorRegion());
        EXPECT_EQ(record.mutableRegion(a), &record.region(a));
    }
}

TEST(ChannelRegionsTest, OtherIdsReadAsSharedEmptyRegion)
{
    ChannelRegions record;
    const ChannelSet others(3, ChannelId_None, ChannelId_UserType0, ChannelId_UserType7);
    // Ids without a region join the set but no region grows.
    EXPECT_FALSE(record.add(others, kTile));
    EXPECT_EQ(record.channels(), others);
    ChannelRegions second;
    for (ChannelId id : {0, 17, 20, 24, -1, 25, INT_MAX}) {
        EXPECT_TRUE(record.region(id).isEmpty()) << id;
        EXPECT_EQ(record.region(id).bounds(), DataRect()) << id;
        EXPECT_EQ(&record.region(id), &second.region(id)) << id;
        EXPECT_EQ(record.mutableRegion(id), nullptr) << id;
    }
}

TEST(ChannelRegionsTest, ResetWithRectangleReplaces)
{
    ChannelRegions record;
    record.add(kRgb, kTile);
    record.add(kAlpha, kTile);
    record.reset(kRedAlpha, kNext);
    EXPECT_EQ(record.channels(), kRedAlpha);
    EXPECT_EQ(record.colorRegion().rects(), Rects({kNext}));
    EXPECT_EQ(record.region(ChannelId_Alpha).rects(), Rects({kNext}));
    EXPECT_EQ(record.colorRegion().bounds(), kNext);
}

TEST(ChannelRegionsTest, ResetToAlphaKeepsEarlierColourRegion)
{
    ChannelRegions record;
    record.add(kRed, kTile);
    record.reset(kAlpha, kNext);
    EXPECT_EQ(record.channels(), kAlpha);
    EXPECT_EQ(record.colorRegion().rects(), Rects({kTile}));
    EXPECT_EQ(record.region(ChannelId_Alpha).rects(), Rects({kNext}));
}

TEST(ChannelRegionsTest, ResetWithEmptyRectangleForgets)
{
    ChannelRegions record;
    record.add(kRedAlpha, kTile);
    record.reset(kRed, DataRect());
    EXPECT_EQ(record.channels(), kAlpha);
    EXPECT_TRUE(record.colorRegion().isEmpty());
    EXPECT_EQ(record.region(ChannelId_Alpha).rects(), Rects({kTile}));

    // Nothing in common: nothing happens.
    record.reset(ChannelSet(1, ChannelId_Mask), DataRect());
    EXPECT_EQ(record.channels(), kAlpha);

    // The shared colour region goes with any colour id in common; only the named ids leave.
    ChannelRegions rgb;
    rgb.add(kRgb, kTile);
    rgb.reset(ChannelSet(1, ChannelId_Blue), DataRect{3, 3, 1, 1});
    EXPECT_EQ(rgb.channels(), ChannelSet(2, ChannelId_Red, ChannelId_Green));
    EXPECT_TRUE(rgb.colorRegion().isEmpty());
}

TEST(ChannelRegionsTest, ClearAndCopy)
{
    ChannelRegions record;
    record.add(kRgb, kTile);
    record.add(ChannelSet(2, ChannelId_Alpha, ChannelId_Extra), kNext);
    ChannelRegions copy = record;
    record.clear();
    EXPECT_TRUE(record.channels().isEmpty());
    for (ChannelId id = 0; id < ChannelIdCount; ++id) {
        EXPECT_TRUE(record.region(id).isEmpty()) << id;
        EXPECT_EQ(record.region(id).bounds(), DataRect()) << id;
    }
    EXPECT_EQ(copy.channels(), kRgb | ChannelSet(2, ChannelId_Alpha, ChannelId_Extra));
    EXPECT_EQ(copy.region(ChannelId_Green).rects(), Rects({kTile}));
    EXPECT_EQ(copy.region(ChannelId_Extra).rects(), Rects({kNext}));
}

// The shared empty region is made once, whichever thread asks first.
TEST(ChannelRegionsTest, EmptyRegionIsSharedAcrossThreads)
{
    std::vector<const DataRegion*> seen(4, nullptr);
    std::vector<std::thread> threads;
    for (size_t t = 0; t < seen.size(); ++t)
        threads.emplace_back([&seen, t] { seen[t] = &ChannelRegions().region(ChannelId_UserType0 + int(t)); });
    for (std::thread& th : threads)
        th.join();
    for (const DataRegion* r : seen)
        EXPECT_EQ(r, seen.front());
}

} // namespace
