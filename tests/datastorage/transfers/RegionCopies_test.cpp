/*
 * Checks copies among planes, pyramid levels and single channels against a model whose value at a
 * pixel can be computed without reading the store. Sources are filled with seed 2 and most
 * destinations with seed 1, so a missing or surplus write normally shows as a value of the wrong
 * seed. A predicate tells expectCopied which destination pixels must have come from the source.
 * Comparing channel pointers and tile descriptors then separates a shared channel object from a
 * shared tile and from copied or converted elements. Argument order matters: a region right after
 * the destination is in destination positions, one after the source is in source positions.
 */
#include "datastorage/transfers/LevelRegionCopies.h"
#include "datastorage/transfers/PlaneChannelCopies.h"
#include "datastorage/transfers/PlaneCopiesFromLevels.h"
#include "datastorage/transfers/PyramidChannelCopies.h"

#include "datastorage/channels/PixelPlane.h"
#include "datastorage/pyramids/DataPyramid.h"
#include "datastorage/pyramids/PyramidLevel.h"
#include "datastorage/transfers/TransferTesting.h"

#include <gtest/gtest.h>

#include <functional>

using namespace Vemar::DataStorage;
using namespace Vemar::DataStorage::Testing;

namespace {

// The leading number counts the ids that follow it, so adding or removing an id means changing it
// too.
const ChannelSet RGB(3, ChannelId_Red, ChannelId_Green, ChannelId_Blue);
const ChannelSet RGBA(4, ChannelId_Red, ChannelId_Green, ChannelId_Blue, ChannelId_Alpha);

// Every element of the channel: the source model (seed 2, moved by offset) where copied(x, y),
// else its own model (seed 1).
void expectCopied(const DataChannel& channel, ChannelId id, ChannelType sourceType, QPoint offset,
    const std::function<bool(int32_t, int32_t)>& copied, const std::string& what)
{
    // The channel is read once into a tightly packed buffer, so element (x, y) starts at byte (y *
    // width + x) * e. The ASSERT macros leave only this helper on failure; the calling test goes
    // on with its next check.
    const size_t e = size_t(channel.elementSize());
    std::vector<uint8_t> all(size_t(channel.width()) * size_t(channel.height()) * e);
    ASSERT_TRUE(channel.readRect(channel.bounds(), all.data(), int64_t(channel.width()) * int64_t(e)));
    for (int32_t y = 0; y < channel.height(); ++y) {
        for (int32_t x = 0; x < channel.width(); ++x) {
            // The offset is subtracted because the walk is over destination pixels: with offset
            // (5, -3), destination (10, 10) must hold the source's (5, 13). An untouched pixel is
            // modelled in the channel's own type, so no conversion takes part in its expected
            // value.
            const std::vector<uint8_t> want = copied(x, y)
                ? convertedModel(channel.channelType(), sourceType, x - offset.x(), y - offset.y(), id, 2)
                : convertedModel(channel.channelType(), channel.channelType(), x, y, id, 1);
            ASSERT_EQ(0, std::memcmp(want.data(), &all[(size_t(y) * size_t(channel.width()) + size_t(x)) * e], e))
                << what << " channel " << id << " at (" << x << ", " << y << ")";
        }
    }
}

// The destination area of a rectangle moved by offset, clipped to both sides.
std::function<bool(int32_t, int32_t)> movedArea(
    const DataRect& r, QPoint offset, const DataRect& source, const DataRect& destination)
{
    // Captures by value, since the predicate outlives the arguments it was made from. The
    // subtraction is done in 64 bits because offsets near the int32 limits would overflow.
    // Example: r = (-5, 10, 20, 30) moved by (5, -3) gives columns 5 to 24 and rows 7 to 26, as
    // source columns below 0 have nothing to give.
    return [=](int32_t x, int32_t y) {
        const int64_t sx = int64_t(x) - offset.x();
        const int64_t sy = int64_t(y) - offset.y();
        return !r.isEmpty() && inside(destination, x, y) && sx >= r.left && sx < r.right && sy >= r.top && sy < r.bottom
            && sx >= source.left && sx < source.right && sy >= source.top && sy < source.bottom;
    };
}

TEST(CopyPlaneChannels, EveryRectangleCaseAtAnOffsetMatchesTheModel)
{
    // A u16 source and u8 targets force a conversion of each copied element, so tile sharing
    // cannot hide an error in the rectangle arithmetic.
    const PixelPlane source = modelPlane(RGB, ChannelType_u16, 2);
    // No move, a small move with mixed signs, and a move of exactly one tile down but not a whole
    // number of tiles across.
    for (const QPoint shift : {QPoint(0, 0), QPoint(5, -3), QPoint(-70, 64)}) {
        for (const RectCase& c : rectCases()) {
            PixelPlane target = modelPlane(RGB, ChannelType_u8, 1);
            // The rectangle form takes the place of the rectangle's top left corner in the
            // destination, not an offset. For the corner (60, 50) and shift (5, -3) that is (65,
            // 47).
            const QPoint position(int32_t(int64_t(c.rect.left) + shift.x()), int32_t(int64_t(c.rect.top) + shift.y()));
            // A position that does not fit int32 cannot be passed, so the case is skipped. "far
            // outside" starts at INT32_MAX - 8: adding 5 still fits, adding 64 does not.
            if (int64_t(c.rect.left) + shift.x() > INT32_MAX || int64_t(c.rect.top) + shift.y() > INT32_MAX)
                continue;
            // Green is left out of the set on purpose: the check below expects it to keep its seed
            // 1 content while its neighbours change.
            CopyPlaneChannels(target, source, ChannelSet(2, ChannelId_Red, ChannelId_Blue), c.rect, position);
            for (ChannelId id : RGB)
                expectCopied(*target.channel(id), id, ChannelType_u16, shift,
                    id == ChannelId_Green
                        ? std::function<bool(int32_t, int32_t)>([](int32_t, int32_t) { return false; })
                        : movedArea(c.rect, shift, source.bounds(), target.bounds()),
                    c.name);
        }
    }
}

TEST(CopyPlaneChannels, RegionFormsInSourceAndDestinationPositions)
{
    const PixelPlane source = modelPlane(RGB, ChannelType_u8, 2);
    DataRegion region;
    region.add(DataRect(-10, 0, 30, 20));
    region.add(DataRect(100, 100, 200, 140));
    const QPoint offset(7, 9);
    // Builds the expectation for both forms. movedArea wants source rectangles, so destination
    // rectangles are first moved back by (7, 9). The first one, (-10, 0, 30, 20), then becomes
    // (-17, -9, 23, 11) and fills columns 7 to 29 and rows 9 to 19; read as source positions it
    // fills columns 7 to 36 and rows 9 to 28.
    auto copied = [&](bool sourcePositions) {
        // The region is held by reference and must outlive the predicate; the flag is copied
        // because it is a parameter of the outer lambda, gone once that returns.
        return [=, &region](int32_t x, int32_t y) {
            for (const DataRect& r : region) {
                const DataRect s = sourcePositions ? r : DataRect(r.left - 7, r.top - 9, r.right - 7, r.bottom - 9);
                if (movedArea(s, offset, source.bounds(), DataRect(0, 0, ModelWidth, ModelHeight))(x, y))
                    return true;
            }
            return false;
        };
    };
    PixelPlane bySource = modelPlane(RGB, ChannelType_u8, 1);
    // With the region after the source, its rectangles say what to read, and the offset is added
    // to find where to write.
    CopyPlaneChannels(bySource, source, RGB, region, offset);
    PixelPlane byDestination = modelPlane(RGB, ChannelType_u8, 1);
    // With the region right after the destination, its rectangles say where to write, and the
    // offset is subtracted to find what to read.
    CopyPlaneChannels(byDestination, region, source, RGB, offset);
    for (ChannelId id : RGB) {
        expectCopied(*bySource.channel(id), id, -1, offset, copied(true), "source positions");
        expectCopied(*byDestination.channel(id), id, -1, offset, copied(false), "destination positions");
    }
}

TEST(CopyPlaneChannels, ChannelRegionsCopyEachChannelOverItsOwnRegion)
{
    const PixelPlane source = modelPlane(RGBA, ChannelType_u8, 2);
    PixelPlane target = modelPlane(RGBA, ChannelType_u8, 1);
    ChannelRegions regions;
    // Gives the four channels the same rectangle first; Alpha's is then replaced by one that does
    // not overlap it, so a copy using one region for all channels would fail.
    regions.reset(RGBA, DataRect(0, 0, 20, 20));
    regions.mutableRegion(ChannelId_Alpha)->operator=(DataRect(100, 100, 120, 110));
    CopyPlaneChannels(target, source, regions, QPoint(0, 0));
    for (ChannelId id : RGBA) {
        const DataRect area = id == ChannelId_Alpha ? DataRect(100, 100, 120, 110) : DataRect(0, 0, 20, 20);
        expectCopied(
            *target.channel(id), id, -1, QPoint(), [&](int32_t x, int32_t y) { return inside(area, x, y); }, "regions");
    }
}

TEST(CopyPlaneChannels, AWholeTileCopyBetweenChannelsOfOneTypeSharesTheTile)
{
    const PixelPlane source = modelPlane(RGB, ChannelType_u8, 2);
    PixelPlane target = modelPlane(RGB, ChannelType_u8, 1);
    // Source tile (1, 1) goes to destination tile (0, 1). The move is (-64, 0), a whole number of
    // tiles, and the rectangle covers the tile completely, which is what lets the tile be shared
    // instead of copied.
    CopyPlaneChannels(target, source, RGB, DataRect(64, 64, 128, 128), QPoint(0, 64));
    for (ChannelId id : RGB) {
        const DataChannel& from = *source.channel(id);
        const DataChannel& to = *target.channel(id);
        EXPECT_EQ(to.tileDescriptor(to.tileIndex(0, 1)), from.tileDescriptor(from.tileIndex(1, 1)));
        // The destination's own tile (1, 1) lies outside the written area, so it must not have
        // become the source's tile.
        EXPECT_NE(to.tileDescriptor(to.tileIndex(1, 1)), from.tileDescriptor(from.tileIndex(1, 1)));
    }
    // Another element type cannot share: the tile is converted.
    PixelPlane wide = modelPlane(RGB, ChannelType_u16, 1);
    CopyPlaneChannels(wide, source, RGB, DataRect(64, 64, 128, 128), QPoint(0, 64));
    // Tiles are numbered row by row with three to a row, so 3 is tile (0, 1) and 4 is tile (1, 1).
    EXPECT_NE(wide.channel(ChannelId_Red)->tileDescriptor(3), source.channel(ChannelId_Red)->tileDescriptor(4));
    expectCopied(
        *wide.channel(ChannelId_Red), ChannelId_Red, -1, QPoint(-64, 0),
        [](int32_t x, int32_t y) { return x < 64 && y >= 64 && y < 128; }, "converted");
}

TEST(ShareWholePlane, SharesChannelObjectsOnlyForTheWholeMatchingArea)
{
    const PixelPlane source = modelPlane(RGB, ChannelType_u8, 2);
    PixelPlane target = modelPlane(RGB, ChannelType_u8, 1);
    // Same channel set, type and size, the whole area and no move: under these conditions the
    // target takes the source's channel objects themselves.
    CopyPlaneChannels(target, source, RGB, source.bounds(), QPoint(0, 0));
    for (ChannelId id : RGB)
        EXPECT_EQ(target.channel(id), source.channel(id));

    PixelPlane piecewise = modelPlane(RGB, ChannelType_u8, 1);
    // One column short of the whole plane is enough to rule out sharing the channel objects. Tile
    // 0 is still fully covered and shared, while column 149 keeps the target's old values.
    CopyPlaneChannels(piecewise, source, RGB, DataRect(0, 0, ModelWidth - 1, ModelHeight), QPoint(0, 0));
    EXPECT_NE(piecewise.channel(ChannelId_Red), source.channel(ChannelId_Red));
    EXPECT_EQ(piecewise.channel(ChannelId_Red)->tileDescriptor(0), source.channel(ChannelId_Red)->tileDescriptor(0));
    expectCopied(
        *piecewise.channel(ChannelId_Red), ChannelId_Red, -1, QPoint(),
        [](int32_t x, int32_t) { return x < ModelWidth - 1; }, "piecewise");

    // A set other than the planes' own, or another type, never shares.
    PixelPlane partial = modelPlane(RGB, ChannelType_u8, 1);
    // Called directly because its result tells whether the planes were shared; CopyPlaneChannels
    // would simply go on to copy piece by piece.
    EXPECT_FALSE(ShareWholePlane(partial, source, ChannelSet(1, ChannelId_Red), source.bounds(), QPoint()));
    PixelPlane wide = modelPlane(RGB, ChannelType_u16, 1);
    EXPECT_FALSE(ShareWholePlane(wide, source, RGB, source.bounds(), QPoint()));
}

TEST(CopyPlaneChannels, WithinOnePlaneOverlappingAreasCopyFromTheOldContent)
{
    PixelPlane plane = modelPlane(RGB, ChannelType_u8, 2);
    // Source and destination overlap, so reading pixels already written would give wrong results.
    // Pixel (6, 4) must receive the old (3, 2), but (3, 2) is itself overwritten with the old (0,
    // 0); the two differ by 3 * 7 + 2 * 13 = 47 in the model.
    CopyPlaneChannels(plane, plane, RGB, DataRect(0, 0, 100, 100), QPoint(3, 2));
    // Samples the written area, columns 3 to 102 and rows 2 to 101, rather than comparing each
    // element.
    for (int32_t y = 2; y < 102; y += 7)
        for (int32_t x = 3; x < 103; x += 5)
            ASSERT_EQ(elementAt(*plane.channel(ChannelId_Green), x, y),
                convertedModel(-1, -1, x - 3, y - 2, ChannelId_Green, 2));
}

TEST(CopyChannelToPlane, HugeOffsetsCopyNothing)
{
    const PixelPlane source = modelPlane(RGB, ChannelType_u8, 2);
    PixelPlane target = modelPlane(RGB, ChannelType_u8, 1);
    const DataChannel& red = *source.channel(ChannelId_Red);
    // The moved rectangle would end at INT32_MAX + 90. If that sum wrapped round, the area could
    // seem to reach the plane.
    CopyChannelToPlane(target, red, ChannelId_Red, DataRect(0, 0, 100, 100), QPoint(INT32_MAX - 10, INT32_MAX - 10));
    CopyChannelToPlane(target, red, ChannelId_Red, DataRegion(DataRect(0, 0, 100, 100)), QPoint(INT32_MIN, 5));
    // The offset is subtracted in this form, and 0 - INT32_MIN is 2^31, one more than int32 can
    // hold.
    CopyChannelToPlane(target, DataRegion(DataRect(0, 0, 100, 100)), red, ChannelId_Red, QPoint(INT32_MAX, INT32_MIN));
    DataChannel single(QSize(ModelWidth, ModelHeight), ChannelType_u8);
    fillModel(single, ChannelId_Red, 1);
    // The rectangle's corner INT32_MIN goes to INT32_MAX, a move of 2^32 - 1. Source pixel 0
    // therefore lands far beyond the channel, although both the rectangle and the position are
    // valid int32 values.
    CopyChannelFromPlane(single, source, ChannelId_Red, DataRect(INT32_MIN, INT32_MIN, INT32_MAX, INT32_MAX),
        QPoint(INT32_MAX, INT32_MAX));
    expectCopied(
        *target.channel(ChannelId_Red), ChannelId_Red, -1, QPoint(), [](int32_t, int32_t) { return false; },
        "huge offsets");
    expectCopied(
        single, ChannelId_Red, -1, QPoint(), [](int32_t, int32_t) { return false; }, "huge rectangle");
    // The whole plane moved by (-1, -1) from a rectangle that spans the int32 plane.
    CopyChannelFromPlane(single, source, ChannelId_Red, DataRect(INT32_MIN, INT32_MIN, INT32_MAX, INT32_MAX),
        QPoint(INT32_MIN - 0, INT32_MIN));
    // The position equals the rectangle's own corner, so the move is zero. Clipping the huge
    // rectangle to both sides must leave the whole channel, not an empty or wrapped area.
    expectCopied(
        single, ChannelId_Red, -1, QPoint(0, 0), [](int32_t, int32_t) { return true; }, "spanning");
}

TEST(CopyLevelRegion, WholeChannelPathSharesChannelObjectsAndAnnounces)
{
    auto source = modelPyramid(RGB, ChannelType_u8, 2);
    auto target = modelPyramid(RGB, ChannelType_u8, 1);
    int updates = 0;
    // Counts announcements: replacing three channels in one call must give one signal, not one for
    // each channel.
    QObject::connect(target.get(), &DataPyramid::Updated, [&](int) { ++updates; });
    copyLevelRegion(*target, *source, RGB, source->bounds(), QPoint(0, 0));
    for (ChannelId id : RGB)
        EXPECT_EQ(target->level(0).channelRef(id), source->level(0).channelRef(id));
    EXPECT_EQ(updates, 1);

    // A region of two rectangles never takes the whole-channel path: other channel objects, the
    // same tiles where whole tiles are copied.
    auto tiled = modelPyramid(RGB, ChannelType_u8, 1);
    // The two rectangles touch only at the corner (64, 64). The count is asserted because a region
    // merged into one rectangle would no longer test the piecewise path.
    DataRegion two;
    two.add(DataRect(0, 0, 64, 64));
    two.add(DataRect(64, 64, ModelWidth, ModelHeight));
    ASSERT_EQ(two.count(), 2);
    copyLevelRegion(*tiled, *source, RGB, two, QPoint(0, 0));
    const DataChannel::ptr_t red = tiled->level(0).channelRef(ChannelId_Red);
    EXPECT_NE(red, source->level(0).channelRef(ChannelId_Red));
    // The first rectangle is exactly tile 0, so that tile is shared although the channel object is
    // not.
    EXPECT_EQ(red->tileDescriptor(0), source->level(0).channelRef(ChannelId_Red)->tileDescriptor(0));
    expectCopied(
        *red, ChannelId_Red, -1, QPoint(),
        [](int32_t x, int32_t y) { return (x < 64 && y < 64) || (x >= 64 && y >= 64); }, "two rectangles");

    // A different profile object, a smaller set or another type: tile by tile as well.
    auto wide = modelPyramid(RGB, ChannelType_u16, 1);
    // The whole area without a move would qualify for sharing, but u8 content has to be converted
    // for u16 channels.
    copyLevelRegion(*wide, *source, RGB, source->bounds(), QPoint(0, 0));
    expectCopied(
        *wide->level(0).channelRef(ChannelId_Blue), ChannelId_Blue, -1, QPoint(), [](int32_t, int32_t) { return true; },
        "converted");
}

TEST(CopyLevelRegion, RectangleCasesBetweenLevelsMarkTheDestinationChanged)
{
    auto source = modelPyramid(RGB, ChannelType_f32, 2);
    for (const RectCase& c : rectCases()) {
        auto target = modelPyramid(RGB, ChannelType_u8, 1);
        // Drains changes still pending from setting up the pyramid; otherwise the final check
        // could see those instead of the mark made by the copy.
        while (!target->pendingRegion().isEmpty())
            target->notifyUpdated();
        const QPoint shift(-9, 4);
        // Checked in 64 bits before the int32 sums in the call below, which would overflow for a
        // rectangle at the limits. "far outside" still passes, as its top becomes INT32_MAX - 4.
        if (int64_t(c.rect.left) + shift.x() < INT32_MIN || int64_t(c.rect.top) + shift.y() > INT32_MAX)
            continue;
        copyLevelRegion(
            target->level(0), source->level(0), RGB, c.rect, QPoint(c.rect.left + shift.x(), c.rect.top + shift.y()));
        // Content comes only from where source and destination both have pixels, whereas the
        // change mark depends on the destination alone. "outside right" shows the difference:
        // moved by (-9, 4) it covers columns 141 to 148 and rows 4 to 11 of the destination, yet
        // reads source columns from 150 on, which do not exist. Nothing is copied there, but the
        // area is still pending.
        const auto area = movedArea(c.rect, shift, source->bounds(), target->bounds());
        for (ChannelId id : RGB)
            expectCopied(*target->level(0).channelRef(id), id, -3, shift, area, c.name);
        // The destination part is marked changed even where the source has nothing to give.
        const auto marked
            = movedArea(c.rect, shift, DataRect(INT32_MIN, INT32_MIN, INT32_MAX, INT32_MAX), target->bounds());
        // The search stops at the first marked pixel; only whether the area is empty matters, not
        // its extent.
        bool any = false;
        for (int32_t y = 0; y < ModelHeight && !any; ++y)
            for (int32_t x = 0; x < ModelWidth && !any; ++x)
                any = marked(x, y);
        EXPECT_EQ(!target->pendingRegion().isEmpty(), any) << c.name;
    }
}

TEST(CopyLevelChanges, EachChannelOverItsOwnRegionFromAPlane)
{
    const PixelPlane source = modelPlane(RGBA, ChannelType_u8, 2);
    auto target = modelPyramid(RGBA, ChannelType_u8, 1);
    ChannelRegions regions;
    regions.reset(RGBA, DataRect(0, 0, 20, 20));
    *regions.mutableRegion(ChannelId_Alpha) = DataRect(100, 100, 120, 110);
    // The source is a plane and the destination a pyramid, so this covers the per-channel regions
    // when writing into level 0.
    copyLevelChanges(*target, source, regions, QPoint(0, 0));
    for (ChannelId id : RGBA) {
        const DataRect area = id == ChannelId_Alpha ? DataRect(100, 100, 120, 110) : DataRect(0, 0, 20, 20);
        expectCopied(
            *target->level(0).channelRef(id), id, -1, QPoint(),
            [&](int32_t x, int32_t y) { return inside(area, x, y); }, "changes");
    }
}

// The forms that take destination positions read each rectangle minus the offset; the forms that
// take source positions write each rectangle plus the offset.
TEST(LevelCopies, IntoAndSourcePositionFormsAgreeOnTheOffsetSign)
{
    DataRegion region;
    region.add(DataRect(-4, 10, 40, 30));
    region.add(DataRect(90, 100, 160, 140));
    // Different sizes and signs on the two axes, so a swapped axis or a wrong sign changes the
    // result. For the first rectangle, destination positions give columns 0 to 39 and rows 11 to
    // 29, while source positions give columns 0 to 33 and rows 21 to 40.
    const QPoint offset(-6, 11);
    const DataRect everything(INT32_MIN, INT32_MIN, INT32_MAX, INT32_MAX);
    // Tests the destination pixel itself against the region; the source position is used only for
    // clipping.
    auto byDestination = [&](const DataRect& source, const DataRect& destination) {
        return [=, &region](int32_t x, int32_t y) {
            if (!inside(destination, x, y) || !inside(source, x - offset.x(), y - offset.y()))
                return false;
            for (const DataRect& r : region)
                if (inside(r, x, y))
                    return true;
            return false;
        };
    };
    // Tests the pixel minus the offset against the region, which is the single difference from the
    // predicate above.
    auto bySource = [&](const DataRect& source, const DataRect& destination) {
        return [=, &region](int32_t x, int32_t y) {
            if (!inside(destination, x, y) || !inside(source, x - offset.x(), y - offset.y()))
                return false;
            for (const DataRect& r : region)
                if (inside(r, x - offset.x(), y - offset.y()))
                    return true;
            return false;
        };
    };
    auto source = modelPyramid(RGB, ChannelType_u8, 2);
    const DataRect bounds = source->bounds();
    {
        auto target = modelPyramid(RGB, ChannelType_u8, 1);
        copyLevelRegionInto(target->level(0), region, source->level(0), RGB, offset);
        for (ChannelId id : RGB)
            expectCopied(*target->level(0).channelRef(id), id, -1, offset, byDestination(bounds, bounds), "level into");
    }
    {
        auto target = modelPyramid(RGB, ChannelType_u8, 1);
        copyLevelRegion(*target, source->level(0), RGB, region, offset);
        for (ChannelId id : RGB)
            expectCopied(*target->level(0).channelRef(id), id, -1, offset, bySource(bounds, bounds), "pyramid region");
    }
    {
        const PixelPlane plane = modelPlane(RGBA, ChannelType_u8, 2);
        auto target = modelPyramid(RGBA, ChannelType_u8, 1);
        ChannelRegions regions;
        // Resets for RGB alone, so Alpha has to be put into the channel set as well as being given
        // its region.
        regions.reset(RGB, DataRect(0, 0, 1, 1));
        *regions.mutableRegion(ChannelId_Alpha) = region;
        regions.channels().insert(ChannelId_Alpha);
        copyLevelChangesInto(*target, regions, plane, offset);
        expectCopied(*target->level(0).channelRef(ChannelId_Alpha), ChannelId_Alpha, -1, offset,
            byDestination(bounds, bounds), "changes into");
        // Expects no change at all: the colour region is just pixel (0, 0), which would read from
        // (6, -11), above the source.
        expectCopied(*target->level(0).channelRef(ChannelId_Red), ChannelId_Red, -1, offset,
            byDestination(bounds, DataRect(0, 0, 1, 1)), "changes into, colour");
    }
    {
        DataChannel single(QSize(ModelWidth, ModelHeight), ChannelType_u8);
        fillModel(single, ChannelId_Blue, 1);
        // Reads from the pyramid in destination positions; the call on the second channel below
        // reads from its level 0 in source positions.
        copyLevelChannelInto(single, region, *source, ChannelId_Blue, offset);
        expectCopied(single, ChannelId_Blue, -1, offset, byDestination(bounds, bounds), "channel into");
        DataChannel other(QSize(ModelWidth, ModelHeight), ChannelType_u8);
        fillModel(other, ChannelId_Blue, 1);
        copyLevelChannel(other, source->level(0), ChannelId_Blue, region, offset);
        expectCopied(other, ChannelId_Blue, -1, offset, bySource(bounds, bounds), "channel");
    }
    {
        DataChannel channel(QSize(ModelWidth, ModelHeight), ChannelType_u8);
        fillModel(channel, ChannelId_Green, 2);
        auto a = modelPyramid(RGB, ChannelType_u8, 1);
        CopyChannelToLevel(a->level(0), region, channel, ChannelId_Green, offset);
        expectCopied(*a->level(0).channelRef(ChannelId_Green), ChannelId_Green, -1, offset,
            byDestination(bounds, bounds), "to level into");
        auto b = modelPyramid(RGB, ChannelType_u8, 1);
        CopyChannelToLevel(b->level(0), channel, ChannelId_Green, region, offset);
        expectCopied(*b->level(0).channelRef(ChannelId_Green), ChannelId_Green, -1, offset, bySource(bounds, bounds),
            "to level");
        auto c = modelPyramid(RGB, ChannelType_u8, 1);
        // Same move as the offset, given as a position: the corner (-4, 10) plus (-6, 11) is (-10,
        // 21). Source columns -4 to -1 do not exist, which leaves columns 0 to 33 and rows 21 to
        // 40.
        CopyChannelToLevel(c->level(0), channel, ChannelId_Green, DataRect(-4, 10, 40, 30), QPoint(-10, 21));
        expectCopied(
            *c->level(0).channelRef(ChannelId_Green), ChannelId_Green, -1, offset,
            [&](int32_t x, int32_t y) {
                return inside(DataRect(0, 21, 34, 41), x, y) && inside(bounds, x - offset.x(), y - offset.y());
            },
            "to level, rectangle");
        // A level lacking the id is left alone.
        CopyChannelToLevel(c->level(0), channel, ChannelId_Alpha, DataRect(0, 0, 10, 10), QPoint(0, 0));
        EXPECT_FALSE(c->level(0).hasChannel(ChannelId_Alpha));
    }
}

TEST(PutLevelChannel, ReplacesOnlyAWholeChannelAndCopiesAPartTileByTile)
{
    auto target = modelPyramid(RGB, ChannelType_u8, 1);
    DataChannel channel(QSize(ModelWidth, ModelHeight), ChannelType_u8);
    fillModel(channel, ChannelId_Green, 2);
    // Part of the channel at its own place: the pixels outside R keep their values.
    const DataRect part(10, 10, 80, 90);
    // The position equals the corner of the part, so nothing moves. Being only a part is what must
    // keep the pyramid from replacing the channel.
    putLevelChannel(*target, channel, ChannelId_Green, part, QPoint(10, 10));
    expectCopied(
        *target->level(0).channelRef(ChannelId_Green), ChannelId_Green, -1, QPoint(),
        [&](int32_t x, int32_t y) { return inside(part, x, y); }, "part");
    // The whole channel: the pyramid takes it over, sharing every tile.
    putLevelChannel(*target, channel, ChannelId_Green, channel.bounds(), QPoint(0, 0));
    // Fetched after the call, since the pyramid may now hold another channel object. Tiles are
    // compared rather than pointers because the test's channel is a local object.
    const DataChannel::ptr_t green = target->level(0).channelRef(ChannelId_Green);
    for (int32_t i = 0; i < green->tileCount(); ++i)
        EXPECT_EQ(green->tileDescriptor(i), channel.tileDescriptor(i));
}

TEST(CopyChannelToPyramid, WholeChannelReplacesAndAnOffsetCopiesRegionByRegion)
{
    auto target = modelPyramid(RGB, ChannelType_u8, 1);
    DataChannel channel(QSize(ModelWidth, ModelHeight), ChannelType_u8);
    fillModel(channel, ChannelId_Red, 2);
    // The region covers the whole channel without a move, so even the middle tile, number 4, is
    // the channel's own afterwards.
    CopyChannelToPyramid(*target, DataRegion(channel.bounds()), channel, ChannelId_Red, QPoint(0, 0));
    EXPECT_EQ(target->level(0).channelRef(ChannelId_Red)->tileDescriptor(4), channel.tileDescriptor(4));

    auto shifted = modelPyramid(RGB, ChannelType_u8, 1);
    // A move by one column no longer lines up with the tiles, so none can be shared. Column 0
    // would read from column -1 and keeps its old value.
    CopyChannelToPyramid(*shifted, DataRegion(channel.bounds()), channel, ChannelId_Red, QPoint(1, 0));
    EXPECT_NE(shifted->level(0).channelRef(ChannelId_Red)->tileDescriptor(4), channel.tileDescriptor(4));
    expectCopied(
        *shifted->level(0).channelRef(ChannelId_Red), ChannelId_Red, -1, QPoint(1, 0),
        [](int32_t x, int32_t) { return x >= 1; }, "shifted");
}

TEST(CopyChannelFromPyramid, ReadsTheCurrentLevel)
{
    // Twice the usual size in each direction, so that level 1 still fills the 150 x 130 target.
    auto source = modelPyramid(RGB, ChannelType_u8, 2, QSize(300, 260));
    source->setCurrentLevel(1, true);
    DataChannel target(QSize(ModelWidth, ModelHeight), ChannelType_u8);
    CopyChannelFromPyramid(target, *source, ChannelId_Blue, DataRect(0, 0, 150, 130), QPoint(0, 0));
    // Expected values come from the stored level 1, as the model describes level 0 only.
    const DataChannel& level1 = *source->level(1).channelRef(ChannelId_Blue);
    for (int32_t y = 0; y < 130; y += 9)
        for (int32_t x = 0; x < 150; x += 7)
            ASSERT_EQ(elementAt(target, x, y), elementAt(level1, x, y));
    // An id the pyramid lacks copies nothing.
    CopyChannelFromPyramid(target, *source, ChannelId_Alpha, DataRect(0, 0, 150, 130), QPoint(0, 0));
}

TEST(PlaneCopiesFromLevels, ChannelRegionsFromALevelThatIsNotCurrentBuildItFirst)
{
    auto source = modelPyramid(RGBA, ChannelType_u8, 2, QSize(300, 260));
    PyramidLevel& level = source->level(1);
    // Not filled with the model: pixels outside the copied regions are expected to read as 0
    // below.
    PixelPlane target(RGBA, ChannelType_u8, level.size(), nullptr);
    ChannelRegions regions;
    regions.reset(RGBA, DataRect(0, 0, 70, 70));
    *regions.mutableRegion(ChannelId_Alpha) = DataRect(100, 100, 110, 110);
    // The word holds one bit per channel id for a tile. It must be 0 here, or the test would not
    // prove that the copy itself builds the level.
    EXPECT_EQ(level.validityWord(0), 0);
    CopyPlaneChannels(target, regions, level, QPoint(0, 0));
    EXPECT_NE(level.validityWord(0) & (1 << ChannelId_Red), 0);
    // Column 2 of the second tile row starts at (128, 64), outside both regions, so it must stay
    // unbuilt: the copy builds only what it needs.
    EXPECT_EQ(level.validityWord(level.tilesPerRow() + 2) & (1 << ChannelId_Red), 0);
    for (ChannelId id : RGBA) {
        const DataRect area = id == ChannelId_Alpha ? DataRect(100, 100, 110, 110) : DataRect(0, 0, 70, 70);
        const DataChannel& built = *level.channelRef(id);
        for (int32_t y = 0; y < target.height(); y += 3)
            for (int32_t x = 0; x < target.width(); x += 3)
                ASSERT_EQ(elementAt(*target.channel(id), x, y)[0], inside(area, x, y) ? elementAt(built, x, y)[0] : 0)
                    << id << " at " << x << ", " << y;
    }
}

TEST(PlaneCopiesFromLevels, WholeLevelAndWholePyramidShortcuts)
{
    auto source = modelPyramid(RGB, ChannelType_u8, 2, QSize(300, 260));
    PixelPlane target(RGB, ChannelType_u8, QSize(300, 260), nullptr);
    CopyPlaneChannels(target, source->level(0), RGB, DataRect(0, 0, 300, 260), QPoint(0, 0));
    EXPECT_EQ(target.channel(ChannelId_Red), source->level(0).channelRef(ChannelId_Red).get());

    // A plane lacking one of the level's channels: piece by piece.
    PixelPlane partial(ChannelSet(2, ChannelId_Red, ChannelId_Green), ChannelType_u8, QSize(300, 260), nullptr);
    // The plane has no Blue, so taking over the level's three channels is refused and the call
    // reports false.
    EXPECT_FALSE(ShareWholeLevel(partial, source->level(0), RGB, DataRect(0, 0, 300, 260), QPoint()));
    CopyPlaneChannels(partial, source->level(0), RGB, DataRect(0, 0, 300, 260), QPoint(0, 0));
    EXPECT_NE(partial.channel(ChannelId_Red), source->level(0).channelRef(ChannelId_Red).get());
    // The last pixel proves the piecewise copy reaches the partial edge tiles. Its model value is
    // 299 * 7 + 259 * 13 + 3 * 31 + 2 * 101 = 5755, which is 123 as a byte.
    EXPECT_EQ(elementAt(*partial.channel(ChannelId_Green), 299, 259), convertedModel(-1, -1, 299, 259, 3, 2));

    // Current level 1: the region form reads it and shares it whole.
    source->setCurrentLevel(1, true);
    // Sized like level 1, because sharing needs equal sizes; the plane for the rectangle form
    // below is sized like level 0 for the same reason.
    PixelPlane small(RGB, ChannelType_u8, source->level(1).size(), nullptr);
    CopyPlaneChannels(small, DataRegion(source->level(1).bounds()), *source, RGB, QPoint(0, 0));
    EXPECT_EQ(small.channel(ChannelId_Blue), source->level(1).channelRef(ChannelId_Blue).get());
    // ... while the rectangle form hands over level 0.
    PixelPlane full(RGB, ChannelType_u8, QSize(300, 260), nullptr);
    CopyPlaneChannels(full, *source, RGB, DataRect(0, 0, 300, 260), QPoint(0, 0));
    EXPECT_EQ(full.channel(ChannelId_Blue), source->level(0).channelRef(ChannelId_Blue).get());
}

} // namespace
