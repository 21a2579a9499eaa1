/*
 * Checks mirrored copies between channels, and the moving of pixels between tiles and an
 * interleaved buffer in both directions. The first test compares against small literal tables. The
 * others fill channels from a model whose value depends on position, channel number and seed, then
 * recompute the expected element with convertedModel, which takes the wanted type, the source
 * type, x, y, channel number and seed. Calls that must be refused are checked through the data
 * they leave unchanged.
 */
#include "datastorage/transfers/MirroredCopy.h"
#include "datastorage/transfers/PixelGathering.h"

#include "datastorage/channels/DataChannel.h"
#include "datastorage/transfers/TransferTesting.h"
#include "support/MessageCapture.h"

#include <gtest/gtest.h>

using namespace Vemar::DataStorage;
using namespace Vemar::DataStorage::Testing;
using Vemar::Testing::MessageCapture;

namespace {

DataChannel modelChannel(QSize size, ChannelType type, int32_t seed)
{
    // The channel number is fixed at 1, so two channels made here differ by seed alone;
    // comparisons have to pass the same 1 to convertedModel.
    DataChannel channel(size, type);
    fillModel(channel, 1, seed);
    return channel;
}

TEST(CopyChannelRectMirrored, MirrorsRowsAndColumns)
{
    DataChannel source(QSize(3, 2), ChannelType_u8);
    const uint8_t rows[] = {1, 2, 3, 4, 5, 6};
    ASSERT_TRUE(source.writeRect(source.bounds(), rows, 3));
    // Bit 0 of the flags mirrors columns and bit 1 mirrors rows: row 1 2 3 becomes 3 2 1 with flag
    // 1, the two rows change places with flag 2, and flag 3 reverses all six values.
    const struct
    {
        int32_t flags;
        uint8_t want[6];
    } cases[] = {{0, {1, 2, 3, 4, 5, 6}}, {1, {3, 2, 1, 6, 5, 4}}, {2, {4, 5, 6, 1, 2, 3}}, {3, {6, 5, 4, 3, 2, 1}}};
    for (const auto& c : cases) {
        DataChannel target(QSize(3, 2), ChannelType_u8);
        CopyChannelRectMirrored(target, source, 0, 0, 3, 2, 0, 0, c.flags);
        uint8_t got[6] = {};
        ASSERT_TRUE(target.readRect(target.bounds(), got, 3));
        EXPECT_EQ(0, std::memcmp(got, c.want, 6)) << "flags " << c.flags;
    }
}

// Against a per-element model of the mapping, over tile borders, cut on every side, converting.
TEST(CopyChannelRectMirrored, CutsOnOneSideRemoveTheMatchingPartOfTheOther)
{
    const DataChannel source = modelChannel(QSize(ModelWidth, ModelHeight), ChannelType_u16, 2);
    const DataRect src(-20, 30, 170, 100);
    // Without mirroring, source column -20 would land on target column -7, so the first column
    // that exists, 0, lands on 13. The 70 rows land on target rows 50 to 119, ending at the last
    // one.
    const QPoint at(-7, 50);
    for (int32_t flags = 0; flags < 4; ++flags) {
        DataChannel target = modelChannel(QSize(140, 120), ChannelType_u8, 1);
        CopyChannelRectMirrored(target, source, src.left, src.top, src.right, src.bottom, at.x(), at.y(), flags);
        std::vector<uint8_t> all(140 * 120);
        ASSERT_TRUE(target.readRect(target.bounds(), all.data(), 140));
        for (int32_t y = 0; y < 120; ++y) {
            for (int32_t x = 0; x < 140; ++x) {
                // The source element that lands here, if any.
                const int32_t sx = (flags & 1) ? src.right - 1 - (x - at.x()) : src.left + (x - at.x());
                // With rows mirrored, target row 50 takes source row 99 and row 119 takes row 30.
                const int32_t sy = (flags & 2) ? src.bottom - 1 - (y - at.y()) : src.top + (y - at.y());
                // The loops stay inside the target, so only the limits of the requested rectangle
                // and of the source itself remain to be tested.
                const bool copied = sx >= std::max(src.left, 0) && sx < std::min(src.right, ModelWidth)
                    && sy >= std::max(src.top, 0) && sy < std::min(src.bottom, ModelHeight);
                // A copied element is the u16 source value of seed 2 converted to u8; an element
                // the copy did not reach must still hold the target's own value of seed 1.
                const uint8_t want
                    = copied ? convertedModel(-1, -2, sx, sy, 1, 2)[0] : convertedModel(-1, -1, x, y, 1, 1)[0];
                ASSERT_EQ(all[size_t(y) * 140 + size_t(x)], want) << "flags " << flags << " at " << x << ", " << y;
            }
        }
    }
}

TEST(CopyChannelRectMirrored, UniformTilesFillAndRawPairsAreRefused)
{
    DataChannel source(QSize(128, 64), ChannelType_u8);
    const uint8_t seven = 7;
    source.fill(DataRect(0, 0, 64, 64), &seven);
    DataChannel target(QSize(128, 64), ChannelType_f32);
    CopyChannelRectMirrored(target, source, 0, 0, 128, 64, 0, 0, 1);
    float got = 0;
    ASSERT_TRUE(target.readRect(DataRect(100, 10, 101, 11), &got, 4));
    float want = 0;
    // The expected float comes from the library's own conversion of one element, so the test does
    // not depend on how u8 values are scaled.
    ConvertMemoryContiguous(&want, &seven, ChannelType_f32, ChannelType_u8, 1);
    EXPECT_EQ(got, want);
    // Column 100 came from source column 27, inside the uniform tile; column 10 from column 117.
    ASSERT_TRUE(target.readRect(DataRect(10, 10, 11, 11), &got, 4));
    EXPECT_EQ(got, 0.0f);

    DataChannel raw(QSize(16, 16), 3);
    MessageCapture capture;
    // The refusal must give one message for the whole call and leave the new channel's tile
    // uniform.
    CopyChannelRectMirrored(raw, source, 0, 0, 16, 16, 0, 0, 0);
    EXPECT_EQ(MessageCapture::messages().size(), 1u);
    EXPECT_TRUE(raw.isTileUniform(0));
}

TEST(GatherPixels, MovesOneCommonTypeAndNothingElse)
{
    DataChannel red(QSize(64, 64), ChannelType_u16);
    DataChannel blue(QSize(64, 64), ChannelType_u16);
    fillModel(red, 2, 1);
    fillModel(blue, 4, 1);
    const PixelFormat format = formatOf({{ChannelId_Blue, -2}, {ChannelId_None, -2}, {ChannelId_Red, -2}});
    // Readers follow the order of the entries that name a channel. The None entry has no reader,
    // so three entries go with two readers.
    TileReadAccess readers[2] = {TileReadAccess(&blue, 0), TileReadAccess(&red, 0)};
    std::vector<uint16_t> pixels(3 * 10, 0xEEEE);
    // The start is an element index inside the tile: 64 * 3 + 5 is row 3, column 5.
    GatherPixels(pixels.data(), readers, format, 64 * 3 + 5, 10);
    for (int32_t i = 0; i < 10; ++i) {
        uint16_t b = 0;
        uint16_t r = 0;
        std::memcpy(&b, convertedModel(-2, -2, 5 + i, 3, 4, 1).data(), 2);
        std::memcpy(&r, convertedModel(-2, -2, 5 + i, 3, 2, 1).data(), 2);
        EXPECT_EQ(pixels[size_t(3 * i)], b);
        EXPECT_EQ(pixels[size_t(3 * i + 1)], 0xEEEE);
        EXPECT_EQ(pixels[size_t(3 * i + 2)], r);
    }

    // Scatter writes them back elsewhere in another pair of tiles.
    DataChannel red2(QSize(64, 64), ChannelType_u16);
    DataChannel blue2(QSize(64, 64), ChannelType_u16);
    {
        TileWriteAccess writers[2] = {TileWriteAccess(&blue2, 0, 0), TileWriteAccess(&red2, 0, 0)};
        // Index 100 is row 1, column 36, so pixel 0, gathered at (5, 3), lands at (36, 1) and
        // pixel 9, gathered at (14, 3), at (45, 1).
        ScatterPixels(writers, pixels.data(), format, 100, 10);
    }
    EXPECT_EQ(elementAt(red2, 36, 1), convertedModel(-2, -2, 5, 3, 2, 1));
    EXPECT_EQ(elementAt(blue2, 45, 1), convertedModel(-2, -2, 14, 3, 4, 1));

    // Doubles, mixed types and runs leaving the tile move nothing.
    std::vector<uint16_t> untouched(3 * 10, 0xEEEE);
    const PixelFormat doubles = formatOf({{ChannelId_Blue, -4}, {ChannelId_Red, -4}});
    GatherPixels(untouched.data(), readers, doubles, 0, 2);
    const PixelFormat mixed = formatOf({{ChannelId_Blue, -2}, {ChannelId_Red, -1}});
    GatherPixels(untouched.data(), readers, mixed, 0, 2);
    // 4090 + 10 is 4100, past the 4096 elements of a 64 x 64 tile, so the run is refused as a
    // whole instead of being cut.
    GatherPixels(untouched.data(), readers, format, 4090, 10);
    for (uint16_t v : untouched)
        EXPECT_EQ(v, 0xEEEE);
}

} // namespace
