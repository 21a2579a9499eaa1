/*
 * Checks a pyramid that stores a whole pixel plane per level and is brought up to date by explicit
 * calls. The path is to write into the plane of level 0, report the area and channels with
 * markChanged, and then call ensureValid on a coarser level, which rebuilds what is stale there
 * through the levels below it. Each level has its own stale record, in which colour channels share
 * one region and Alpha has a separate one. The last tests exchange channels with DataPyramid and
 * cover copies and swaps.
 */
#include "datastorage/pyramids/DataPyramid.h"
#include "datastorage/channels/PixelPlane.h"
#include "datastorage/pyramids/PlanePyramid.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

using namespace Vemar::DataStorage;

namespace {

const ChannelSet RGB(3, ChannelId_Red, ChannelId_Green, ChannelId_Blue);
// The smallest colour set, used to show what happens to Green and Blue when they are not named.
const ChannelSet RED(1, ChannelId_Red);

// The preset 0xEE is returned when the channel is null, so the calling test fails on the value too
// and does not crash.
uint8_t pixel8(const DataChannel* channel, int x, int y)
{
    uint8_t value = 0xEE;
    EXPECT_NE(channel, nullptr);
    if (channel != nullptr) {
        EXPECT_TRUE(channel->readRect(DataRect(x, y, x + 1, y + 1), &value, 1));
    }
    return value;
}

// Changes the pixels of level 0 and records nothing. A caller has to follow with markChanged,
// unless the coarser levels are stale already; otherwise ensureValid would see no reason to
// rebuild them.
void write8(PlanePyramid& pyramid, ChannelId id, const DataRect& rect, uint8_t value)
{
    pyramid.level(0).plane().channelForWrite(id)->fill(rect, &value);
}

// A 256 x 256 RGB plane pyramid (levels of 256, 128 and 64) with every level up to date.
PlanePyramid validPyramid()
{
    PixelPlane plane(RGB, ChannelType_u8, QSize(256, 256), nullptr);
    PlanePyramid pyramid(plane);
    // Level 2 is built through level 1, and the call after it makes sure that level 1 is valid
    // over its full 128 x 128 as well. The tests rely on starting with empty stale records.
    pyramid.level(2).ensureValid(DataRect(0, 0, 64, 64), RGB);
    pyramid.level(1).ensureValid(DataRect(0, 0, 128, 128), RGB);
    return pyramid;
}

} // namespace

TEST(PlanePyramidGeometry, CoarsestSizeLimitsTheLevels)
{
    // Levels are added until the longer side is no larger than coarsest: 4096 with a limit of 256
    // gives 4096, 2048, 1024, 512, 256, so 5. A limit of 0 or -1 acts like 64 here, and 65 with a
    // limit of 65 needs no second level.
    struct Case
    {
        QSize size;
        int32_t coarsest;
        int32_t levels;
    } cases[] = {{QSize(4096, 4096), 256, 5}, {QSize(4096, 4096), 64, 7}, {QSize(4096, 4096), -1, 7},
        {QSize(4096, 4096), 0, 7}, {QSize(100, 100), 1024, 1}, {QSize(0, 50), -1, 1}, {QSize(65, 1), 65, 1}};
    for (const Case& c : cases) {
        PlanePyramid pyramid(ChannelSet(1, ChannelId_Gray), ChannelType_u8, c.size, nullptr, c.coarsest);
        EXPECT_EQ(pyramid.levelCount(), c.levels) << c.size.width() << " / " << c.coarsest;
        // The limit is reported as it was given, including -1 and 0.
        EXPECT_EQ(pyramid.coarsest(), c.coarsest);
        EXPECT_EQ(pyramid.level(pyramid.levelCount() - 1).owner(), &pyramid);
    }
    PlanePyramid limited(ChannelSet(1, ChannelId_Gray), ChannelType_u8, QSize(4096, 4096), nullptr, 256);
    EXPECT_EQ(limited.level(4).plane().size(), QSize(256, 256));
    // Built from a format, every level (level 0 too) starts wholly stale.
    EXPECT_EQ(limited.level(0).stale().colorRegion().bounds(), DataRect(0, 0, 4096, 4096));
    EXPECT_EQ(limited.level(4).stale().colorRegion().bounds(), DataRect(0, 0, 256, 256));
}

TEST(PlanePyramidChanges, OnePixelMarksItsTileOnEveryLevel)
{
    PlanePyramid pyramid = validPyramid();
    for (int i = 0; i < 3; ++i)
        ASSERT_TRUE(pyramid.level(i).stale().channels().isEmpty()) << i;
    // Pixel (100, 100) lies in level-0 tile (1, 1), so 64 to 128 is marked in both directions.
    // Coarser levels get that tile's footprint, halved per level to 32 to 64 and 16 to 32, and not
    // a whole tile of their own.
    pyramid.markChanged(DataRect(100, 100, 101, 101), RED, false);
    EXPECT_EQ(pyramid.level(0).stale().colorRegion().bounds(), DataRect(64, 64, 128, 128));
    EXPECT_EQ(pyramid.level(1).stale().colorRegion().bounds(), DataRect(32, 32, 64, 64));
    EXPECT_EQ(pyramid.level(2).stale().colorRegion().bounds(), DataRect(16, 16, 32, 32));
    EXPECT_EQ(pyramid.level(2).stale().channels(), RED);

    PlanePyramid clean = validPyramid();
    // With true as last argument level 0 keeps its record unchanged and the marking starts at
    // level 1.
    clean.markChanged(DataRect(100, 100, 101, 101), RED, true);
    EXPECT_TRUE(clean.level(0).stale().channels().isEmpty());
    EXPECT_EQ(clean.level(1).stale().colorRegion().bounds(), DataRect(32, 32, 64, 64));

    // Level 0 builds nothing and consumes the area it is asked for.
    pyramid.level(0).ensureValid(DataRect(64, 64, 128, 128), RED);
    EXPECT_TRUE(pyramid.level(0).stale().channels().isEmpty());
    // Clearing the record of level 0 must not touch level 1, which still has to be rebuilt.
    EXPECT_FALSE(pyramid.level(1).stale().channels().isEmpty());
}

TEST(PlanePyramidChanges, RegionAndRecordFormsMarkTheSameTiles)
{
    // Two small rectangles in different tiles: the first marks tile (0, 0), the second tile (3,
    // 2), which spans 192 to 256 across and 128 to 192 down.
    DataRegion region;
    region.add(DataRect(1, 1, 2, 2));
    region.add(DataRect(200, 130, 210, 140));
    PlanePyramid byRegion = validPyramid();
    byRegion.markChanged(region, ChannelSet(1, ChannelId_Green), false);
    ChannelRegions record;
    record.add(ChannelSet(1, ChannelId_Green), DataRect(1, 1, 2, 2));
    record.add(ChannelSet(1, ChannelId_Green), DataRect(200, 130, 210, 140));
    PlanePyramid byRecord = validPyramid();
    byRecord.markChanged(record, false);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(byRegion.level(i).stale().colorRegion().bounds(), byRecord.level(i).stale().colorRegion().bounds())
            << i;
        EXPECT_EQ(byRegion.level(i).stale().channels(), byRecord.level(i).stale().channels()) << i;
    }
    // The second tile shrinks to 96 to 128 across and 64 to 96 down, so together with the first
    // the bounds are 128 x 96.
    EXPECT_EQ(byRegion.level(1).stale().colorRegion().bounds(), DataRect(0, 0, 128, 96));
    // The tiles between the two stay out of the region; bounds alone would not show that.
    EXPECT_EQ(byRegion.level(0).stale().colorRegion().count(), 2);
}

TEST(PlanePyramidPropagation, EveryStaleColourChannelIsRebuilt)
{
    PlanePyramid pyramid = validPyramid();
    for (ChannelId id : RGB)
        write8(pyramid, id, DataRect(0, 0, 64, 64), uint8_t(40 * id));
    pyramid.markChanged(DataRect(0, 0, 64, 64), RGB, true);

    // Asking for Red alone rebuilds Red and leaves Green and Blue recorded as stale.
    PixelPlane& level1 = pyramid.level(1).ensureValid(DataRect(0, 0, 32, 32), RED);
    EXPECT_EQ(pixel8(level1.channel(ChannelId_Red), 5, 5), 80);
    // The colour region is shared, so it can be dropped when the last stale colour channel in it
    // is done, and not when Red is.
    EXPECT_FALSE(pyramid.level(1).stale().colorRegion().isEmpty());
    // Green is rebuilt when asked for later, and with Blue done too the area is clean.
    pyramid.level(1).ensureValid(DataRect(0, 0, 32, 32), ChannelSet(1, ChannelId_Green));
    EXPECT_EQ(pixel8(level1.channel(ChannelId_Green), 5, 5), 120);
    EXPECT_FALSE(pyramid.level(1).stale().colorRegion().isEmpty());
    pyramid.level(1).ensureValid(DataRect(0, 0, 32, 32), ChannelSet(1, ChannelId_Blue));
    EXPECT_EQ(pixel8(level1.channel(ChannelId_Blue), 5, 5), 160);
    EXPECT_TRUE(pyramid.level(1).stale().colorRegion().isEmpty());
    EXPECT_TRUE(pyramid.level(1).stale().channels().isEmpty());

    // Level 2 is rebuilt through level 1, which is already done.
    PixelPlane& level2 = pyramid.level(2).ensureValid(DataRect(0, 0, 64, 64), RGB);
    // Level-2 pixel (10, 10) stands for (40, 40) at level 0, inside the written 64 x 64 area; (20,
    // 20) stands for (80, 80), outside it.
    EXPECT_EQ(pixel8(level2.channel(ChannelId_Blue), 10, 10), 160);
    EXPECT_EQ(pixel8(level2.channel(ChannelId_Blue), 20, 20), 0);
}

TEST(PlanePyramidPropagation, ChannelsThatAreNotStaleAreLeftAlone)
{
    PlanePyramid pyramid = validPyramid();
    write8(pyramid, ChannelId_Red, DataRect(0, 0, 256, 256), 90);
    pyramid.markChanged(DataRect(0, 0, 256, 256), RED, true);
    // The address is kept to compare: Green is asked for together with Red but is not stale, so
    // its channel object has to remain.
    const DataChannel* green = pyramid.level(1).plane().channel(ChannelId_Green);
    pyramid.level(1).ensureValid(DataRect(0, 0, 128, 128), ChannelSet(2, ChannelId_Red, ChannelId_Green));
    EXPECT_EQ(pyramid.level(1).plane().channel(ChannelId_Green), green);
    EXPECT_EQ(pixel8(pyramid.level(1).plane().channel(ChannelId_Red), 127, 127), 90);
    EXPECT_TRUE(pyramid.level(1).stale().channels().isEmpty());
}

TEST(PlanePyramidPropagation, ARewrittenChannelIsRebuiltAgain)
{
    // Red and Green change; a reader takes Red on level 1, which leaves the shared colour region
    // recorded on level 0 and level 1 for Green. Red is then written again: level 0's shared
    // region does not grow, yet Red is stale again and level 1 must rebuild it.
    struct Case
    {
        const char* form;
        int kind;
    } forms[] = {{"rectangle", 0}, {"region", 1}, {"record", 2}};
    // Both channels are asked for at the end, though the second mark names Red alone.
    const ChannelSet redGreen(2, ChannelId_Red, ChannelId_Green);
    for (const Case& c : forms) {
        PlanePyramid pyramid = validPyramid();
        // Reports the same rectangle through one of the three markChanged overloads. The false
        // also records it on level 0, which is the situation the test needs.
        auto mark = [&](const ChannelSet& set) {
            const DataRect rect(0, 0, 64, 64);
            if (c.kind == 0) {
                pyramid.markChanged(rect, set, false);
            } else if (c.kind == 1) {
                pyramid.markChanged(DataRegion(rect), set, false);
            } else {
                ChannelRegions record;
                record.add(set, rect);
                pyramid.markChanged(record, false);
            }
        };
        write8(pyramid, ChannelId_Red, DataRect(0, 0, 64, 64), 10);
        write8(pyramid, ChannelId_Green, DataRect(0, 0, 64, 64), 30);
        mark(redGreen);
        // Consumes Red's part of the record on the way to level 1. Pixel (3, 3) averages (6, 6) to
        // (7, 7), all 10.
        EXPECT_EQ(pixel8(pyramid.level(1).ensureValid(DataRect(0, 0, 32, 32), RED).channel(ChannelId_Red), 3, 3), 10)
            << c.form;
        write8(pyramid, ChannelId_Red, DataRect(0, 0, 64, 64), 20);
        mark(RED);
        PixelPlane& level1 = pyramid.level(1).ensureValid(DataRect(0, 0, 32, 32), redGreen);
        // A 10 here would mean that the second mark was lost because the shared region already
        // covered the area.
        EXPECT_EQ(pixel8(level1.channel(ChannelId_Red), 3, 3), 20) << c.form;
        EXPECT_EQ(pixel8(level1.channel(ChannelId_Green), 3, 3), 30) << c.form;
        // The 16 x 16 area is the footprint of the same level-0 tile, so level 2 must receive the
        // new Red through the rebuilt level 1.
        PixelPlane& level2 = pyramid.level(2).ensureValid(DataRect(0, 0, 16, 16), redGreen);
        EXPECT_EQ(pixel8(level2.channel(ChannelId_Red), 1, 1), 20) << c.form;
        EXPECT_EQ(pixel8(level2.channel(ChannelId_Green), 1, 1), 30) << c.form;
        EXPECT_TRUE(pyramid.level(1).stale().channels().isEmpty()) << c.form;
    }
}

TEST(PlanePyramidPropagation, AJoiningChannelIsStaleOnlyWhereItChanged)
{
    // Green joins a record whose shared colour region already holds Red's change elsewhere: only
    // Green's own area is rebuilt for it.
    PlanePyramid pyramid = validPyramid();
    write8(pyramid, ChannelId_Red, DataRect(0, 0, 64, 64), 10);
    pyramid.markChanged(DataRect(0, 0, 64, 64), RED, true);
    write8(pyramid, ChannelId_Green, DataRect(128, 128, 192, 192), 30);
    pyramid.markChanged(DataRect(128, 128, 192, 192), ChannelSet(1, ChannelId_Green), true);
    const DataChannel* green = pyramid.level(1).plane().channel(ChannelId_Green);
    // Green is now stale, but not in this area, where the shared region exists because of Red.
    pyramid.level(1).ensureValid(DataRect(0, 0, 32, 32), ChannelSet(1, ChannelId_Green));
    EXPECT_EQ(pyramid.level(1).plane().channel(ChannelId_Green), green) << "Green rebuilt where it did not change";
    PixelPlane& level1 = pyramid.level(1).ensureValid(DataRect(0, 0, 128, 128), RGB);
    EXPECT_EQ(pixel8(level1.channel(ChannelId_Red), 3, 3), 10);
    // Green's change at 128 to 192 shrinks to 64 to 96 on level 1, so pixel (70, 70) lies inside
    // it.
    EXPECT_EQ(pixel8(level1.channel(ChannelId_Green), 70, 70), 30);
    EXPECT_TRUE(pyramid.level(1).stale().channels().isEmpty());
}

TEST(PlanePyramidPropagation, SpecialChannelsHaveTheirOwnRegions)
{
    PixelPlane plane(ChannelSet(2, ChannelId_Gray, ChannelId_Alpha), ChannelType_u16, QSize(128, 128), nullptr);
    PlanePyramid pyramid(plane);
    pyramid.level(1).ensureValid(DataRect(0, 0, 64, 64), ChannelSet(2, ChannelId_Gray, ChannelId_Alpha));
    ASSERT_TRUE(pyramid.level(1).stale().channels().isEmpty());
    const uint16_t v = 1000;
    // Alpha is not part of the colour region; marking it must leave Gray valid, which the set of
    // stale channels shows.
    pyramid.level(0).plane().channelForWrite(ChannelId_Alpha)->fill(DataRect(0, 0, 128, 128), &v);
    pyramid.markChanged(DataRect(0, 0, 128, 128), ChannelSet(1, ChannelId_Alpha), false);
    EXPECT_EQ(pyramid.level(1).stale().channels(), ChannelSet(1, ChannelId_Alpha));
    PixelPlane& coarse = pyramid.level(1).ensureValid(DataRect(0, 0, 64, 64), ChannelSet(1, ChannelId_Alpha));
    uint16_t out = 0;
    // Reads the last pixel of the level, so the rebuild must have reached the far corner. The row
    // distance is 2 bytes for one 16-bit pixel.
    coarse.channel(ChannelId_Alpha)->readRect(DataRect(63, 63, 64, 64), &out, 2);
    EXPECT_EQ(out, 1000);
    EXPECT_TRUE(pyramid.level(1).stale().channels().isEmpty());
    // The build consumed the area on level 0 on its way.
    EXPECT_TRUE(pyramid.level(0).stale().channels().isEmpty());
}

TEST(PlanePyramidPropagation, PalettesPickIndexes)
{
    DataPalette::ptr_t palette(new DataPalette);
    // With 256 entries every byte is a valid index, so the two used below are in range.
    palette->setEntryCount(256);
    PixelPlane plane(palette, QSize(128, 128), nullptr);
    std::vector<uint8_t> pixels(128 * 128);
    // Every 2 x 2 block holds at least one 7 and one 200. An average would give (7 + 7 + 200 +
    // 200) >> 2 = 103 or (7 + 3 * 200) >> 2 = 151, indexes that do not occur in the source, so
    // averaging could not pass the check.
    for (size_t i = 0; i < pixels.size(); ++i)
        pixels[i] = (i % 3) == 0 ? 7 : 200;
    ASSERT_TRUE(plane.channelForWrite(ChannelId_Indexed)->writeRect(DataRect(0, 0, 128, 128), pixels.data(), 128));
    PlanePyramid pyramid(plane);
    PixelPlane& coarse = pyramid.level(1).ensureValid(DataRect(0, 0, 64, 64), ChannelSet(1, ChannelId_Indexed));
    std::vector<uint8_t> out(64 * 64);
    ASSERT_TRUE(coarse.channel(ChannelId_Indexed)->readRect(DataRect(0, 0, 64, 64), out.data(), 64));
    for (uint8_t v : out)
        ASSERT_TRUE(v == 7 || v == 200) << int(v);
}

TEST(PlanePyramidConnections, DataPyramidFromAndUpdatedFromALevel)
{
    PlanePyramid planes(RGB, ChannelType_u8, QSize(200, 200), nullptr);
    // No markChanged is needed: a pyramid made from a format starts with all levels stale.
    write8(planes, ChannelId_Green, DataRect(0, 0, 200, 200), 33);
    // Without the second argument the level is taken as it stands, so the 33 has not arrived yet.
    // Passing true, as below, validates the level first.
    DataPyramid stale(planes.level(1));
    EXPECT_EQ(pixel8(stale.channel(ChannelId_Green), 50, 50), 0);
    DataPyramid fresh(planes.level(1), true);
    EXPECT_EQ(fresh.size(), QSize(100, 100));
    EXPECT_EQ(pixel8(fresh.channel(ChannelId_Green), 50, 50), 33);
    EXPECT_EQ(fresh.channel(ChannelId_Green), planes.level(1).plane().channel(ChannelId_Green));

    write8(planes, ChannelId_Green, DataRect(0, 0, 200, 200), 44);
    planes.markChanged(DataRect(0, 0, 200, 200), ChannelSet(1, ChannelId_Green), true);
    // The region is in coordinates of the level that serves as source, 100 x 100 here. With true
    // the stale Green is rebuilt before it is taken over, and the levels above are then derived
    // from the new pixels.
    fresh.updateFrom(planes.level(1), DataRegion(DataRect(0, 0, 100, 100)), true);
    EXPECT_EQ(pixel8(fresh.channel(ChannelId_Green), 99, 99), 44);
    EXPECT_EQ(pixel8(fresh.level(1).channel(ChannelId_Green), 10, 10), 44);
}

TEST(PlanePyramidConnections, BuiltFromADataPyramidAndCopied)
{
    DataPyramid pyramid(RGB, ChannelType_u16, QSize(300, 70), nullptr);
    PlanePyramid planes(pyramid);
    // 300 pixels are 5 tiles, then 3, 2 and 1, which makes 4 levels.
    EXPECT_EQ(planes.levelCount(), 4);
    EXPECT_EQ(planes.level(0).plane().channel(ChannelId_Red), pyramid.channel(ChannelId_Red));
    // Level 0 takes over the channel objects of the source and is valid at once; the coarser
    // planes are not taken over and begin as stale.
    EXPECT_TRUE(planes.level(0).stale().channels().isEmpty());
    EXPECT_EQ(planes.level(2).stale().channels(), RGB);
    EXPECT_EQ(planes.level(2).plane().type(), ChannelType_u16);

    PlanePyramid copy(planes);
    EXPECT_EQ(copy.level(1).owner(), &copy);
    EXPECT_EQ(copy.level(0).plane().channel(ChannelId_Red), pyramid.channel(ChannelId_Red));
    // The copy gets a new limit: 300 and 150 exceed 128 and 75 does not, so it ends after 3
    // levels.
    PlanePyramid limited(planes, 128);
    EXPECT_EQ(limited.levelCount(), 3);
    double scale = 0.5;
    EXPECT_EQ(planes.levelForScale(scale), 1);
    // The longer side of level 1 is 150 and that of level 2 is 75, so level 1 is the coarsest with
    // at least 100.
    EXPECT_EQ(planes.coarsestLevelAtLeast(100), 1);
    planes.swap(limited);
    EXPECT_EQ(planes.levelCount(), 3);
    // Level 3 came from the other pyramid, so its owner has to be set to the object that now holds
    // it.
    EXPECT_EQ(limited.level(3).owner(), &limited);
}
