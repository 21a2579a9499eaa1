/*
 * Checks planes that group several DataChannels under channel ids, with one size and an optional
 * palette and profile. Small helpers build formats and profiles and fill or read one-byte pixels,
 * and the tests then compare channel pointers, tiles and values. Sharing has two levels: a copied
 * plane first refers to the same channel objects, and a request for writing gives it a channel of
 * its own that may still share tiles. The plane's type is the common type of its channels, or 0
 * when they differ or none are left.
 */
#include "datastorage/channels/PixelPlane.h"

#include "cmm/Profile.h"
#include "cmm/Signatures.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

using namespace Vemar::DataStorage;
using Vemar::CMM::cProfile;

namespace {

const ChannelSet RGB(3, ChannelId_Red, ChannelId_Green, ChannelId_Blue);

// Assign receives a bare pointer without a count, so an empty entry is added to mark the end of
// the list.
PixelFormat formatOf(std::initializer_list<ChannelEntry> list)
{
    std::vector<ChannelEntry> entries(list);
    entries.push_back(ChannelEntry{});
    PixelFormat format;
    format.clear();
    format.assign(entries.data());
    return format;
}

// The starting value 0xEE is returned if the read fails, because the expectation reports the
// failure without stopping the test.
uint8_t pixel8(const DataChannel* channel, int x, int y)
{
    uint8_t value = 0xEE;
    EXPECT_TRUE(channel->readRect(DataRect(x, y, x + 1, y + 1), &value, 1));
    return value;
}

// The fill takes one element through the pointer, so this helper suits one-byte channels only.
void fill8(DataChannel* channel, uint8_t value)
{
    channel->fill(channel->bounds(), &value);
}

// The array reference accepts just four characters and the terminator, so shorter names are padded
// with a space, as in "RGB ".
cProfile::ptr_t profileOf(const char (&space)[5])
{
    cProfile::ptr_t profile(new cProfile);
    profile->SetColorSpace(Vemar::CMM::MakeSignature(space));
    return profile;
}

} // namespace

// ---- construction and types ----

TEST(PixelPlaneConstruction, FromFormats)
{
    struct Case
    {
        PixelFormat format;
        int32_t count;
        // One type shared by all channels, or 0 for a mix: three channels of -1 with one of -3
        // give 0.
        ChannelType type;
    } cases[] = {
        {formatOf({{2, -1}, {3, -1}, {4, -1}, {13, -3}}), 4, 0}, {formatOf({{1, -2}}), 1, -2},
        {formatOf({{0, -1}, {2, -1}, {0, 4}}), 1, -1}, // id 0 makes no channel
        {formatOf({{2, -1}, {2, -2}}), 1, -2}, // a repeated id ends with its last type
    };
    for (const Case& c : cases) {
        PixelPlane plane(c.format, QSize(70, 10), nullptr);
        EXPECT_EQ(plane.channelCount(), c.count);
        EXPECT_EQ(plane.type(), c.type);
        EXPECT_FALSE(plane.palette());
        EXPECT_FALSE(plane.hasChannel(ChannelId_None));
        EXPECT_TRUE(plane.isConsistent());
    }
}

TEST(PixelPlaneConstruction, Geometry)
{
    struct Case
    {
        QSize size;
        int32_t across;
        int32_t down;
    } cases[] = {{QSize(65, 1), 2, 1}, {QSize(0, 0), 0, 0}, {QSize(64, 128), 1, 2}, {QSize(129, 200), 3, 4}};
    // Part tiles count as whole ones: 129 x 200 needs 3 across and 4 down. The channel itself
    // keeps the exact pixel size.
    for (const Case& c : cases) {
        PixelPlane plane(RGB, ChannelType_u8, c.size, nullptr);
        EXPECT_EQ(plane.tilesAcross(), c.across);
        EXPECT_EQ(plane.tilesDown(), c.down);
        EXPECT_EQ(plane.channel(ChannelId_Red)->size(), c.size);
    }
}

TEST(PixelPlaneConstruction, IndexedAndSingleChannelPlanes)
{
    DataPalette::ptr_t palette(new DataPalette);
    PixelPlane indexed(palette, QSize(10, 10), nullptr);
    // The mask 7 selects every group of channels, so the single indexed channel is also shown to
    // be the only one.
    EXPECT_EQ(indexed.channelSet(7), ChannelSet(1, ChannelId_Indexed));
    EXPECT_EQ(indexed.type(), ChannelType_u8);
    EXPECT_EQ(indexed.palette(), palette);

    DataChannel channel(QSize(30, 20), ChannelType_f32);
    PixelPlane single(channel, ChannelId_Mask);
    EXPECT_EQ(single.size(), QSize(30, 20));
    EXPECT_EQ(single.type(), ChannelType_f32);
    // The plane makes a channel object of its own, yet no pixels are duplicated because both
    // objects hold the same tiles.
    EXPECT_NE(single.channel(ChannelId_Mask), &channel);
    EXPECT_TRUE(single.channel(ChannelId_Mask)->sameTiles(channel));
}

TEST(PixelPlaneTypes, RemovingChannelsRecomputesTheType)
{
    PixelPlane rgba(RGB, ChannelType_u8, QSize(8, 8), nullptr);
    rgba.addChannel(ChannelId_Alpha, ChannelType_f32);
    EXPECT_EQ(rgba.type(), 0);
    rgba.removeChannel(ChannelId_Alpha);
    EXPECT_EQ(rgba.type(), ChannelType_u8);
    EXPECT_EQ(rgba.channelCount(), 3);

    PixelPlane mixed(ChannelSet(2, ChannelId_Red, ChannelId_Green), ChannelType_u8, QSize(8, 8), nullptr);
    mixed.addChannel(ChannelId_Blue, ChannelType_u16);
    // Taking red away still leaves u8 green and u16 blue, so the type has to stay 0. Merely
    // dropping a channel from a mixed plane does not make it uniform.
    mixed.removeChannel(ChannelId_Red);
    EXPECT_EQ(mixed.type(), 0);

    PixelPlane one(ChannelSet(1, ChannelId_Gray), ChannelType_u16, QSize(8, 8), nullptr);
    one.removeChannel(ChannelId_Gray);
    EXPECT_EQ(one.type(), 0);
    EXPECT_EQ(one.channelCount(), 0);
}

TEST(PixelPlaneTypes, AddingAChannelOfItsOwnTypeChangesNothing)
{
    PixelPlane mixed(ChannelSet(1, ChannelId_Red), ChannelType_u8, QSize(8, 8), nullptr);
    mixed.addChannel(ChannelId_Green, ChannelType_u16);
    const DataChannel* red = mixed.channel(ChannelId_Red);
    // Asking for the type the channel already has must keep the object, or pointers handed out
    // earlier would go stale.
    mixed.addChannel(ChannelId_Red, ChannelType_u8);
    EXPECT_EQ(mixed.channel(ChannelId_Red), red);
    EXPECT_EQ(mixed.type(), 0);
    // Another type converts the channel in place of the old one.
    fill8(mixed.channelForWrite(ChannelId_Red), 255);
    // Values are rescaled to the range of the new type: full u8, 255, becomes full u16, 65535. The
    // id is reused, so the count stays at 2.
    mixed.addChannel(ChannelId_Red, ChannelType_u16);
    uint16_t v = 0;
    mixed.channel(ChannelId_Red)->readRect(DataRect(0, 0, 1, 1), &v, 2);
    EXPECT_EQ(v, 65535);
    EXPECT_EQ(mixed.channelCount(), 2);
}

TEST(PixelPlaneTypes, SetTypeCannotConvertRawChannels)
{
    PixelPlane plane(ChannelSet(1, ChannelId_Red), ChannelType_u8, QSize(8, 8), nullptr);
    // Type 3 is a raw channel with three-byte elements. It has no numeric meaning, so there is
    // nothing to convert it to.
    plane.setChannel(ChannelId_UserType0, DataChannel(QSize(8, 8), 3));
    const DataChannel* raw = plane.channel(ChannelId_UserType0);
    // A false result does not mean that nothing happened: the raw channel keeps its object and
    // type while red has already become u16.
    EXPECT_FALSE(plane.setType(ChannelType_u16, true));
    EXPECT_EQ(plane.type(), 0);
    EXPECT_EQ(plane.channel(ChannelId_UserType0), raw);
    EXPECT_EQ(plane.channelType(ChannelId_Red), ChannelType_u16); // numeric channels still change
    // Without the request to convert contents the call succeeds, but the raw channel still keeps
    // its type. The plane therefore stays mixed and its type is 0.
    EXPECT_TRUE(plane.setType(ChannelType_f32, false));
    EXPECT_EQ(plane.type(), 0);
    EXPECT_EQ(plane.channelType(ChannelId_UserType0), 3);

    PixelPlane numeric(RGB, ChannelType_u8, QSize(8, 8), nullptr);
    fill8(numeric.channelForWrite(ChannelId_Green), 255);
    EXPECT_TRUE(numeric.setType(ChannelType_f32, true));
    EXPECT_EQ(numeric.type(), ChannelType_f32);
    float g = 0;
    numeric.channel(ChannelId_Green)->readRect(DataRect(0, 0, 1, 1), &g, 4);
    // Full u8, 255, maps to 1.0 in f32.
    EXPECT_EQ(g, 1.0f);
}

// ---- copy on write ----

TEST(PixelPlaneSharing, WritersTakeChannelsOfTheirOwn)
{
    PixelPlane source(RGB, ChannelType_u8, QSize(100, 100), nullptr);
    fill8(source.channelForWrite(ChannelId_Red), 17);
    DataChannel* sourceRed = source.channel(ChannelId_Red);

    PixelPlane copy(source);
    EXPECT_EQ(copy.channel(ChannelId_Red), sourceRed);
    EXPECT_TRUE(copy.isSameAs(source));
    // The writer gets a new channel object whose tiles are still the source's. Tiles split later,
    // when something is actually written.
    DataChannel* own = copy.channelForWrite(ChannelId_Red);
    EXPECT_NE(own, sourceRed);
    EXPECT_TRUE(own->sameTiles(*sourceRed));
    EXPECT_EQ(source.channel(ChannelId_Red), sourceRed);
    // A second request keeps the now private channel.
    EXPECT_EQ(copy.channelForWrite(ChannelId_Red), own);

    // The three ways to ask for a writable channel: by rectangle, by region, or declaring that
    // everything will be overwritten.
    enum class Ask
    {
        Rect,
        Region,
        Overwrite
    };
    struct Case
    {
        const char* what;
        DataRect rect;
        Ask ask;
        // Pixel value right after the request, before any write: 17 where the content was carried
        // over, 0 where the request covers every pixel and a fresh channel is enough.
        uint8_t expected;
    } cases[] = {
        {"whole rectangle", DataRect(0, 0, 100, 100), Ask::Rect, 0},
        {"smaller rectangle", DataRect(0, 0, 99, 100), Ask::Rect, 17},
        // A region never means "every element": even the whole plane keeps the content.
        {"whole region", DataRect(0, 0, 100, 100), Ask::Region, 17},
        {"overwrite", DataRect(), Ask::Overwrite, 0},
    };
    for (const Case& c : cases) {
        // Every case needs a new copy, because after the first request the channel is private and
        // the choice between copying and starting fresh no longer arises.
        PixelPlane shared(source);
        DataChannel* channel = c.ask == Ask::Overwrite ? shared.channelForOverwrite(ChannelId_Red)
            : c.ask == Ask::Region                     ? shared.channelForWrite(DataRegion(c.rect), ChannelId_Red)
                                                       : shared.channelForWrite(c.rect, ChannelId_Red);
        EXPECT_NE(channel, sourceRed) << c.what;
        EXPECT_EQ(pixel8(channel, 50, 50), c.expected) << c.what;
        EXPECT_EQ(pixel8(sourceRed, 50, 50), 17) << c.what;
    }
    // A channel only this plane references is returned with its content.
    PixelPlane alone(source);
    // This first request makes green private to the plane, which sets up the case below.
    alone.channelForWrite(ChannelId_Green);
    DataChannel* green = alone.channel(ChannelId_Green);
    fill8(green, 5);
    // Overwrite only promises that the old content need not be kept, and does not clear it. The
    // fives are still there, so callers may not count on zeros.
    EXPECT_EQ(alone.channelForOverwrite(ChannelId_Green), green);
    EXPECT_EQ(pixel8(green, 0, 0), 5);
}

TEST(PixelPlaneSharing, DifferenceRegion)
{
    PixelPlane a(RGB, ChannelType_u8, QSize(100, 70), nullptr);
    PixelPlane b(a);
    DataRegion region;
    a.differenceRegion(b, region);
    EXPECT_TRUE(region.isEmpty());

    const uint8_t v = 3;
    // Pixel (70, 10) lies in the second tile column and the first row, so the region starts at x =
    // 64 and spans y from 0 to 64.
    b.channelForWrite(ChannelId_Blue)->fill(DataRect(70, 10, 71, 11), &v);
    b.differenceRegion(a, region);
    // Only the tile of the changed pixel differs.
    EXPECT_EQ(region.bounds().left, 64);
    EXPECT_EQ(region.bounds().top, 0);
    EXPECT_GE(region.bounds().right, 71);
    EXPECT_EQ(region.bounds().bottom, 64);
    EXPECT_FALSE(b.isSameAs(a));

    PixelPlane c(a);
    c.setProfile(profileOf("RGB "));
    c.differenceRegion(a, region);
    // A different profile makes every pixel count as different. The region covers whole tiles, 2 x
    // 2 of them or 128 x 128, and not the 100 x 70 pixels.
    EXPECT_EQ(region.bounds(), DataRect(0, 0, 128, 128));
    EXPECT_FALSE(c.isSameAs(a));

    PixelPlane d(a);
    // Planes with different sets of channels cannot be compared channel by channel, so the whole
    // tile area is reported again.
    d.removeChannel(ChannelId_Red);
    d.differenceRegion(a, region);
    EXPECT_EQ(region.bounds(), DataRect(0, 0, 128, 128));
}

TEST(PixelPlaneSharing, SwapsExchangeHandlesOnly)
{
    PixelPlane a(RGB, ChannelType_u8, QSize(16, 16), nullptr);
    PixelPlane b(RGB, ChannelType_u8, QSize(16, 16), nullptr);
    DataChannel* aRed = a.channel(ChannelId_Red);
    DataChannel* bBlue = b.channel(ChannelId_Blue);
    a.swapChannels(ChannelId_Red, b, ChannelId_Blue);
    EXPECT_EQ(a.channel(ChannelId_Red), bBlue);
    EXPECT_EQ(b.channel(ChannelId_Blue), aRed);
    // Both sides may be the same plane. Red holds the channel that came from b, so after this swap
    // it is found under green.
    a.swapChannels(ChannelId_Red, a, ChannelId_Green);
    EXPECT_EQ(a.channel(ChannelId_Green), bBlue);

    PixelPlane small(ChannelSet(1, ChannelId_Gray), ChannelType_u16, QSize(3, 3), nullptr);
    a.swap(small);
    EXPECT_EQ(a.size(), QSize(3, 3));
    EXPECT_EQ(a.type(), ChannelType_u16);
    EXPECT_EQ(small.channelCount(), 3);
}

// ---- whole-plane changes ----

TEST(PixelPlaneResize, KeepsTheTopLeftTilesOrStartsFromZero)
{
    for (bool keep : {true, false}) {
        PixelPlane plane(RGB, ChannelType_u8, QSize(100, 100), nullptr);
        fill8(plane.channelForWrite(ChannelId_Red), 9);
        plane.resize(QSize(50, 50), keep);
        EXPECT_EQ(plane.size(), QSize(50, 50));
        EXPECT_EQ(plane.channel(ChannelId_Red)->size(), QSize(50, 50));
        EXPECT_EQ(plane.channelCount(), 3);
        // Pixel (49, 49) is the last one of the new size. It lies in the first tile, which is kept
        // with its nines or replaced by zeros.
        EXPECT_EQ(pixel8(plane.channel(ChannelId_Red), 49, 49), keep ? 9 : 0);
    }
}

TEST(PixelPlaneAttributes, PalettesAndProfiles)
{
    DataPalette::ptr_t first(new DataPalette);
    first->setEntryCount(2);
    first->entries()[1] = 0xABCDEF;
    DataPalette::ptr_t equal(new DataPalette);
    equal->setEntryCount(2);
    equal->entries()[1] = 0xABCDEF;
    PixelPlane plane(first, QSize(4, 4), nullptr);
    // A palette with equal content does not replace the one in place, so the plane keeps its first
    // pointer.
    plane.setPalette(equal);
    EXPECT_EQ(plane.palette(), first);
    // The plane never took this object, so changing it leaves the plane alone. The smoothing
    // setting is part of the comparison and now makes the two differ.
    equal->setSmoothing(true);
    plane.setPalette(equal);
    EXPECT_EQ(plane.palette(), equal);

    const auto rgb = profileOf("RGB ");
    struct Case
    {
        const char* what;
        PixelPlane plane;
        cProfile::ptr_t profile;
        // The colour channels must match the profile's colour space, and an indexed plane counts
        // as RGB. A plane without pixels fits, and so does the absence of a profile.
        bool fits;
    } cases[] = {
        {"indexed, RGB", PixelPlane(first, QSize(4, 4), nullptr), rgb, true},
        {"RGB, RGB", PixelPlane(RGB, -1, QSize(4, 4), nullptr), rgb, true},
        {"gray, RGB", PixelPlane(ChannelSet(1, ChannelId_Gray), -1, QSize(4, 4), nullptr), rgb, false},
        {"gray, GRAY", PixelPlane(ChannelSet(1, ChannelId_Gray), -1, QSize(4, 4), nullptr), profileOf("GRAY"), true},
        {"alpha only", PixelPlane(ChannelSet(1, ChannelId_Alpha), -1, QSize(4, 4), nullptr), rgb, false},
        {"empty plane", PixelPlane(ChannelSet(1, ChannelId_Alpha), -1, QSize(0, 0), nullptr), rgb, true},
        {"no profile", PixelPlane(ChannelSet(1, ChannelId_Alpha), -1, QSize(4, 4), nullptr), nullptr, true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ProfileFitsChannels(c.plane, c.profile), c.fits) << c.what;
}

TEST(PixelPlaneQueries, FormatsAndSets)
{
    PixelPlane plane(RGB, ChannelType_u16, QSize(4, 4), nullptr);
    plane.addChannel(ChannelId_Alpha, ChannelType_f32);
    plane.addChannel(ChannelId_UserType0, ChannelType_u8);
    // The argument is a bit mask of channel groups: 1 selects the colour channels, 2 alpha, and 7
    // all of them with the user channel.
    EXPECT_EQ(plane.channelSet(1), RGB);
    EXPECT_EQ(plane.channelSet(2), ChannelSet(1, ChannelId_Alpha));
    EXPECT_EQ(plane.channelSet(7).count(), 5);
    const PixelFormat colour = plane.pixelFormat(1);
    EXPECT_EQ(colour.count(), 3);
    // Three u16 channels take 3 * 2 = 6 bytes. In the full format alpha follows at offset 6, and
    // its four f32 bytes put the user channel at 10.
    EXPECT_EQ(colour.pixelSize(), 6);
    const PixelFormat all = plane.pixelFormat(7);
    EXPECT_EQ(all.count(), 5);
    EXPECT_EQ(all.offsetOf(ChannelId_Alpha), 6);
    EXPECT_EQ(all.offsetOf(ChannelId_UserType0), 10);
    EXPECT_EQ(plane.channelType(ChannelId_Alpha), ChannelType_f32);
    // An id the plane does not have gives type 0 rather than an error.
    EXPECT_EQ(plane.channelType(ChannelId_Mask), 0);
    // Only colour channels count here, so the f32 alpha and the u8 user channel do not turn the
    // answer into 0.
    EXPECT_EQ(plane.colorChannelType(), ChannelType_u16);
}
