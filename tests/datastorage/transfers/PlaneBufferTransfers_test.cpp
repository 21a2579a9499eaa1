/*
 * Checks the functions that move pixels between a plane's channels and an interleaved caller
 * buffer, or fill channels from one pixel. Planes start with model values computed from position,
 * channel id and a seed, so a test can recompute what a pixel should hold after a read, write or
 * fill. Seed 1 marks the plane's original content and seed 2 the data being written, which tells
 * changed pixels from kept ones. Buffers for reads start out full of a sentinel byte, so an
 * element the read must leave alone can be recognised afterwards.
 */
#include "datastorage/transfers/PlaneBufferTransfers.h"

#include "datastorage/channels/PixelPlane.h"
#include "datastorage/transfers/TransferTesting.h"
#include "support/MessageCapture.h"

#include <gtest/gtest.h>

using namespace Vemar::DataStorage;
using namespace Vemar::DataStorage::Testing;
using Vemar::Testing::MessageCapture;

namespace {

// The first argument is the number of channel ids that follow, so it has to change together with
// the list.
const ChannelSet Gray(1, ChannelId_Gray);
const ChannelSet RGB(3, ChannelId_Red, ChannelId_Green, ChannelId_Blue);

// The format puts Gray at byte 0, Red at 1, two bytes of filler at 2, a float Blue at 4 and a
// 16-bit Alpha at 8. The literal offsets in the assertions depend on this order and these sizes.
TEST(ReadPlaneRect, EveryRectangleCaseMatchesTheModel)
{
    const PixelPlane plane = modelPlane(RGB, ChannelType_u16, 1);
    // Red on a plane without Red would be left alone; Gray is absent here and stays untouched.
    const PixelFormat format = formatOf(
        {{ChannelId_Gray, -1}, {ChannelId_Red, -1}, {ChannelId_None, -2}, {ChannelId_Blue, -3}, {ChannelId_Alpha, -2}});
    for (const RectCase& c : rectCases()) {
        TestBuffer buffer(c.rect, format.pixelSize());
        ReadPlaneRect(plane, c.rect, buffer.bytes.data(), buffer.pitch, format);
        // A rectangle that is empty or lies wholly outside the plane must leave the entire buffer
        // alone, including Alpha, which is otherwise filled in although the plane has none.
        if (c.rect.isEmpty() || c.rect.intersected(plane.bounds()).isEmpty()) {
            EXPECT_TRUE(buffer.untouched()) << c.name;
            continue;
        }
        for (int32_t y = c.rect.top; y < c.rect.bottom; ++y) {
            for (int32_t x = c.rect.left; x < c.rect.right; ++x) {
                const uint8_t* p = buffer.at(x, y);
                const bool in = inside(plane.bounds(), x, y);
                ASSERT_EQ(p[0], TestBuffer::Sentinel) << c.name;
                // The model's arguments are destination type first, then source type: here 16-bit
                // plane data converted to 8 bits.
                ASSERT_EQ(p[1], in ? convertedModel(-1, -2, x, y, ChannelId_Red, 1)[0] : TestBuffer::Sentinel);
                ASSERT_TRUE(p[2] == TestBuffer::Sentinel && p[3] == TestBuffer::Sentinel);
                float blue = 0;
                // Entries of 1, 2 and 4 bytes share one pixel, so a float need not fall on its
                // natural alignment; copying the bytes avoids a misaligned read.
                std::memcpy(&blue, p + 4, 4);
                uint16_t alpha = 0;
                std::memcpy(&alpha, p + 8, 2);
                if (in) {
                    float want = 0;
                    // The model returns a temporary, which lives until the end of this statement,
                    // so its bytes must be copied out here and no pointer to them kept.
                    std::memcpy(&want, convertedModel(-3, -2, x, y, ChannelId_Blue, 1).data(), 4);
                    ASSERT_EQ(blue, want);
                    // The plane has no Alpha, so the read supplies full opacity, but just for
                    // pixels inside the plane. Outside it both bytes keep the sentinel, which
                    // reads back as 0xA5A5.
                    ASSERT_EQ(alpha, 65535);
                } else {
                    ASSERT_EQ(alpha, 0xA5A5);
                }
            }
        }
    }
}

TEST(ReadPlaneRect, MissingAlphaIsOpaqueInEveryType)
{
    const PixelPlane plane = modelPlane(Gray, ChannelType_u8, 1);
    // Opaque means full scale for the 8-bit and 16-bit integer types and 1.0 for the float and
    // double types.
    const struct
    {
        ChannelType type;
        double opaque;
    } cases[] = {{-1, 255}, {-2, 65535}, {-3, 1.0}, {-4, 1.0}};
    for (const auto& c : cases) {
        const PixelFormat format = formatOf({{ChannelId_Gray, -1}, {ChannelId_Alpha, c.type}});
        const DataRect r(0, 0, 3, 2);
        TestBuffer buffer(r, format.pixelSize());
        ReadPlaneRect(plane, r, buffer.bytes.data(), buffer.pitch, format);
        double got = 0;
        // Checks the last pixel of the 3 by 2 rectangle. Gray takes one byte, so Alpha begins at
        // offset 1 whatever its type.
        const uint8_t* a = buffer.at(2, 1) + 1;
        switch (c.type) {
        case -1:
            got = a[0];
            break;
        case -2: {
            uint16_t v;
            std::memcpy(&v, a, 2);
            got = v;
            break;
        }
        case -3: {
            float v;
            std::memcpy(&v, a, 4);
            got = v;
            break;
        }
        default: {
            double v;
            std::memcpy(&v, a, 8);
            got = v;
            break;
        }
        }
        EXPECT_EQ(got, c.opaque) << c.type;
    }
}

TEST(ReadPlaneRect, UniformSixteenBitTileReadsAsRoundedEightBit)
{
    PixelPlane plane(Gray, ChannelType_u16, QSize(100, 100), nullptr);
    // 32896 is 128 * 257, and 65535 is 255 * 257, so the value scales to exactly 128 in 8 bits.
    const uint16_t value = 32896;
    // The filled rectangle covers exactly the first 64 by 64 tile, which makes that tile uniform;
    // the read below asks for the same area.
    plane.channel(ChannelId_Gray)->fill(DataRect(0, 0, 64, 64), &value);
    const PixelFormat format = formatOf({{ChannelId_Gray, -1}});
    const DataRect r(0, 0, 64, 64);
    TestBuffer buffer(r, 1);
    ReadPlaneRect(plane, r, buffer.bytes.data(), buffer.pitch, format);
    for (int32_t y = 0; y < 64; ++y)
        for (int32_t x = 0; x < 64; ++x)
            ASSERT_EQ(*buffer.at(x, y), 128);
}

TEST(WritePlaneRect, EveryRectangleCaseMatchesTheModelAndCreatesNoChannel)
{
    // Blue arrives as 16 bits and must be converted, Red already matches the plane, Alpha has no
    // channel to go to, and Green is not supplied at all.
    const PixelFormat format = formatOf({{ChannelId_Blue, -2}, {ChannelId_Alpha, -1}, {ChannelId_Red, -1}});
    for (const RectCase& c : rectCases()) {
        PixelPlane plane = modelPlane(RGB, ChannelType_u8, 1);
        TestBuffer buffer(c.rect, format.pixelSize());
        // Source pixels are generated only for non-empty rectangles up to 4096 wide, which bounds
        // the work. The comparison below still expects seed 2 values wherever the rectangle meets
        // the plane, so a wider case must not overlap it.
        for (int32_t y = c.rect.top; !c.rect.isEmpty() && c.rect.width() <= 4096 && y < c.rect.bottom; ++y)
            for (int32_t x = c.rect.left; x < c.rect.right; ++x)
                for (int32_t i = 0; i < format.count(); ++i)
                    modelElement(format.entry(i).type, x, y, format.entry(i).id, 2, buffer.at(x, y) + format.offset(i));
        WritePlaneRect(plane, c.rect, buffer.bytes.data(), buffer.pitch, format);
        EXPECT_FALSE(plane.hasChannel(ChannelId_Alpha)) << c.name;
        const DataRect v = c.rect.intersected(plane.bounds());
        for (ChannelId id : RGB) {
            std::vector<uint8_t> all(size_t(ModelWidth) * ModelHeight);
            ASSERT_TRUE(plane.channel(id)->readRect(plane.bounds(), all.data(), ModelWidth));
            const ChannelType from = id == ChannelId_Blue ? -2 : -1;
            for (int32_t y = 0; y < ModelHeight; ++y) {
                for (int32_t x = 0; x < ModelWidth; ++x) {
                    // Green is missing from the format, so it must keep its seed 1 values even
                    // inside the written area.
                    const bool written = id != ChannelId_Green && !v.isEmpty() && inside(v, x, y);
                    const uint8_t want
                        = written ? convertedModel(-1, from, x, y, id, 2)[0] : convertedModel(-1, -1, x, y, id, 1)[0];
                    ASSERT_EQ(all[size_t(y) * ModelWidth + size_t(x)], want) << c.name << " channel " << id;
                }
            }
        }
    }
}

TEST(WritePlaneRect, AWholeTileOfOneValueIsLeftUniformAndSharedChannelsStayIntact)
{
    PixelPlane plane = modelPlane(Gray, ChannelType_u8, 1);
    // The copy shares its channels with the plane until the write, so it serves both as a record
    // of the old content and as proof that writing detaches the channel.
    const PixelPlane before(plane);
    const PixelFormat format = formatOf({{ChannelId_Gray, -1}});
    // This is tile 1, the second in the top row. Covering it completely with one value is what
    // lets it end up uniform.
    const DataRect r(64, 0, 128, 64);
    TestBuffer buffer(r, 1);
    std::fill(buffer.bytes.begin(), buffer.bytes.end(), uint8_t(42));
    WritePlaneRect(plane, r, buffer.bytes.data(), buffer.pitch, format);
    const DataChannel& gray = *plane.channel(ChannelId_Gray);
    EXPECT_TRUE(gray.isTileUniform(1));
    // Compares channel addresses: the written plane must own a different channel object from the
    // copy.
    EXPECT_NE(plane.channel(ChannelId_Gray), before.channel(ChannelId_Gray));
    EXPECT_EQ(elementAt(*before.channel(ChannelId_Gray), 70, 5), convertedModel(-1, -1, 70, 5, ChannelId_Gray, 1));
    // Untouched tiles are still the very tiles of the copy.
    EXPECT_EQ(gray.tileDescriptor(0), before.channel(ChannelId_Gray)->tileDescriptor(0));
}

TEST(FillPlaneRect, NullPixelFillsZeroAndOtherTypesAreConverted)
{
    PixelPlane plane = modelPlane(RGB, ChannelType_u8, 1);
    // The rectangle overhangs the plane at the top left and still covers all of tile 0. Its right
    // and bottom edges are exclusive, so (69, 69) is the last pixel filled and (70, 70) keeps its
    // model value.
    FillPlaneRect(plane, DataRect(-10, -10, 70, 70), nullptr,
        formatOf({{ChannelId_Red, -1}, {ChannelId_Alpha, -1}, {ChannelId_Green, -1}}));
    EXPECT_EQ(elementAt(*plane.channel(ChannelId_Red), 0, 0)[0], 0);
    EXPECT_EQ(elementAt(*plane.channel(ChannelId_Green), 69, 69)[0], 0);
    EXPECT_EQ(elementAt(*plane.channel(ChannelId_Green), 70, 70), convertedModel(-1, -1, 70, 70, ChannelId_Green, 1));
    EXPECT_FALSE(plane.hasChannel(ChannelId_Alpha));
    // The whole first tile is now the registry's zero tile.
    EXPECT_TRUE(plane.channel(ChannelId_Red)->isTileUniform(0));

    // Multiples of 257 convert to 8 bits without rounding: 2313 becomes 9 and 51400 becomes 200.
    // The order follows the format, Blue before Red.
    const uint16_t pixel[2] = {257 * 9, 257 * 200};
    FillPlaneRegion(
        plane, DataRegion(DataRect(100, 100, 200, 200)), pixel, formatOf({{ChannelId_Blue, -2}, {ChannelId_Red, -2}}));
    EXPECT_EQ(elementAt(*plane.channel(ChannelId_Blue), 149, 129)[0], 9);
    EXPECT_EQ(elementAt(*plane.channel(ChannelId_Red), 100, 100)[0], 200);
    // One pixel left of the region, so it must be unchanged.
    EXPECT_EQ(elementAt(*plane.channel(ChannelId_Red), 99, 100), convertedModel(-1, -1, 99, 100, ChannelId_Red, 1));
}

TEST(FillPlaneChannelRegions, EachChannelOverItsOwnRegion)
{
    const ChannelSet set(4, ChannelId_Red, ChannelId_Green, ChannelId_Blue, ChannelId_Alpha);
    PixelPlane plane(set, ChannelType_u8, QSize(100, 100), nullptr);
    ChannelRegions regions;
    regions.reset(RGB, DataRect(0, 0, 10, 10));
    // Alpha gets a region disjoint from the colour channels' one, so each of the two sample points
    // lies in just one region and must read 0 in the channel not filled there.
    regions.add(ChannelSet(1, ChannelId_Alpha), DataRect(50, 50, 60, 60));
    const uint8_t pixel[4] = {1, 2, 3, 4};
    FillPlaneChannelRegions(plane, regions, pixel,
        formatOf({{ChannelId_Red, -1}, {ChannelId_Green, -1}, {ChannelId_Blue, -1}, {ChannelId_Alpha, -1}}));
    EXPECT_EQ(elementAt(*plane.channel(ChannelId_Green), 9, 9)[0], 2);
    EXPECT_EQ(elementAt(*plane.channel(ChannelId_Green), 55, 55)[0], 0);
    EXPECT_EQ(elementAt(*plane.channel(ChannelId_Alpha), 55, 55)[0], 4);
    EXPECT_EQ(elementAt(*plane.channel(ChannelId_Alpha), 5, 5)[0], 0);
}

TEST(FillPlaneRect, UnconvertibleEntryFillsNothing)
{
    PixelPlane plane = modelPlane(Gray, ChannelType_u8, 1);
    const uint8_t pixel[3] = {1, 2, 3};
    // The capture has to exist before the fill so that the message is caught.
    MessageCapture capture;
    // Type 3 cannot be converted, unlike the negative types used elsewhere. The fill must report
    // this exactly once and leave the channel as it was.
    FillPlaneRect(plane, plane.bounds(), pixel, formatOf({{ChannelId_Gray, 3}}));
    EXPECT_EQ(MessageCapture::messages().size(), 1u);
    EXPECT_EQ(elementAt(*plane.channel(ChannelId_Gray), 3, 4), convertedModel(-1, -1, 3, 4, ChannelId_Gray, 1));
}

TEST(ReadPlaneIndexedColors, PaletteEntriesOfTheIndexes)
{
    DataPalette::ptr_t palette(new DataPalette);
    palette->setEntryCount(256);
    for (int32_t i = 0; i < 256; ++i)
        palette->entries()[i] = 0xFF000000u | uint32_t(i) * 0x010101u;
    PixelPlane plane(palette, QSize(80, 70), nullptr);
    fillModel(*plane.channel(ChannelId_Indexed), ChannelId_Indexed, 1);
    // Reaches 10 columns past the right edge of the 80 by 70 plane and 5 rows past the bottom, so
    // both looked-up and untouched pixels occur.
    const DataRect r(60, 60, 90, 75);
    TestBuffer buffer(r, 4);
    ReadPlaneIndexedColors(plane, r, buffer.bytes.data(), buffer.pitch, *palette);
    for (int32_t y = r.top; y < r.bottom; ++y) {
        for (int32_t x = r.left; x < r.right; ++x) {
            uint32_t got = 0;
            std::memcpy(&got, buffer.at(x, y), 4);
            const uint32_t want = inside(plane.bounds(), x, y)
                ? palette->entries()[convertedModel(-1, -1, x, y, ChannelId_Indexed, 1)[0]]
                : 0xA5A5A5A5u;
            ASSERT_EQ(got, want);
        }
    }
}

} // namespace
