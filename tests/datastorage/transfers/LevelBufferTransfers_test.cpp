/*
 * Checks transfers between the tiled, per-channel storage of a pyramid level and a caller's
 * interleaved buffer. The model tests fill the level with values of seed 1 and the buffers to be
 * written with seed 2, then recompute each expected element from position, channel and seed, so a
 * written element can be told from one left alone. Sentinel bytes show what a read must not touch.
 * Large transfers use byte patterns of their own, and further tests cover changed areas, tiles
 * shared between pyramids, palettes and refused formats.
 */
#include "datastorage/transfers/LevelBufferTransfers.h"

#include "datastorage/pyramids/DataPyramid.h"
#include "datastorage/pyramids/PyramidLevel.h"
#include "datastorage/tiles/TileDescriptor.h"
#include "datastorage/transfers/TransferTesting.h"
#include "support/MessageCapture.h"

#include <gtest/gtest.h>

#include <algorithm>

using namespace Vemar::DataStorage;
using namespace Vemar::DataStorage::Testing;
using Vemar::Testing::MessageCapture;

namespace {

const ChannelSet RGB(3, ChannelId_Red, ChannelId_Green, ChannelId_Blue);
constexpr ChannelId Ids[] = {ChannelId_Red, ChannelId_Green, ChannelId_Blue};

// Blue, spacing, Red, Alpha (absent from the level), Green: every kind of entry.
PixelFormat mixedFormat(ChannelType type)
{
    // The None entry must keep its bytes and the Alpha entry must read as opaque from a level
    // without that channel. Green comes after both, so a wrong offset for either would show in it.
    return formatOf({{ChannelId_Blue, type}, {ChannelId_None, type}, {ChannelId_Red, type}, {ChannelId_Alpha, type},
        {ChannelId_Green, type}});
}

// What a read of r must leave in the buffer, pixel by pixel, against the model.
void expectRead(TestBuffer& buffer, const PixelFormat& format, const DataRect& bounds, ChannelType levelType,
    int32_t seed, const std::string& what, bool alphaHeld = false)
{
    const DataRect& r = buffer.rect;
    // With no pixel in common with the level, the read must leave the whole buffer alone, which is
    // tested at once instead of pixel by pixel.
    if (r.isEmpty() || r.intersected(bounds).isEmpty()) {
        EXPECT_TRUE(buffer.untouched()) << what;
        return;
    }
    const uint8_t opaque = 255;
    for (int32_t y = r.top; y < r.bottom; ++y) {
        for (int32_t x = r.left; x < r.right; ++x) {
            for (int32_t i = 0; i < format.count(); ++i) {
                const ChannelEntry& entry = format.entry(i);
                const int32_t size = channelTypeElementSize(entry.type);
                const uint8_t* got = buffer.at(x, y) + format.offset(i);
                // Starting from the sentinel covers two cases without a branch: pixels outside the
                // level, and the None entry, whose bytes a read must skip.
                std::vector<uint8_t> want(size_t(size), TestBuffer::Sentinel);
                // Alpha that the level lacks is expected as 255 in u8 converted to the entry's
                // type. With alphaHeld set, Alpha is compared with the model like any other
                // channel.
                if (inside(bounds, x, y) && entry.id == ChannelId_Alpha && !alphaHeld)
                    ConvertMemoryContiguous(want.data(), &opaque, entry.type, ChannelType_u8, 1);
                else if (inside(bounds, x, y) && entry.id != ChannelId_None)
                    want = convertedModel(entry.type, levelType, x, y, entry.id, seed);
                ASSERT_EQ(0, std::memcmp(got, want.data(), size_t(size)))
                    << what << " at (" << x << ", " << y << ") entry " << i;
            }
        }
    }
}

// After a write of r from a buffer holding the model with seed 2: inside the level the written
// elements, elsewhere the level's own seed 1.
void expectWritten(DataPyramid& pyramid, const DataRect& r, ChannelType bufferType, const std::string& what)
{
    PyramidLevel& level = pyramid.level(0);
    // For a rectangle that misses the level, or an empty one, v is empty and the level is expected
    // to hold seed 1 throughout. The test of a refused write relies on this.
    const DataRect v = r.intersected(level.bounds());
    // The walk goes over the channels the level holds, not over a format, and expects each to be
    // written. The caller's format must therefore name every one of them.
    for (ChannelId id : level.channelSet(ChannelKind_Color | ChannelKind_Special)) {
        const DataChannel& channel = *level.channel(id);
        const size_t e = size_t(channel.elementSize());
        std::vector<uint8_t> all(size_t(level.width()) * size_t(level.height()) * e);
        ASSERT_TRUE(channel.readRect(channel.bounds(), all.data(), int64_t(level.width()) * int64_t(e)));
        for (int32_t y = 0; y < level.height(); ++y) {
            for (int32_t x = 0; x < level.width(); ++x) {
                // Written elements went from the buffer's type to the channel's type, so the
                // expectation makes the same conversion. Untouched elements are in the channel's
                // own type and need none.
                const std::vector<uint8_t> want = !v.isEmpty() && inside(v, x, y)
                    ? convertedModel(channel.channelType(), bufferType, x, y, id, 2)
                    : convertedModel(channel.channelType(), channel.channelType(), x, y, id, 1);
                ASSERT_EQ(0, std::memcmp(want.data(), &all[(size_t(y) * size_t(level.width()) + size_t(x)) * e], e))
                    << what << " channel " << id << " at (" << x << ", " << y << ")";
            }
        }
    }
}

// A buffer of rectangle r holding the model (seed 2) in the format's entries.
TestBuffer modelBuffer(const DataRect& r, const PixelFormat& format)
{
    TestBuffer buffer(r, format.pixelSize());
    // Rectangles of more than 4096 pixels on a side are not walked, and their buffer comes back
    // without model values. A caller must not expect seed 2 from such a buffer.
    if (r.isEmpty() || r.width() > 4096 || r.height() > 4096)
        return buffer;
    // Every entry is filled, None and Alpha included, so a write that took its bytes from the
    // wrong entry would store a value that differs from the expected channel's model.
    for (int32_t y = r.top; y < r.bottom; ++y)
        for (int32_t x = r.left; x < r.right; ++x)
            for (int32_t i = 0; i < format.count(); ++i)
                modelElement(format.entry(i).type, x, y, format.entry(i).id, 2, buffer.at(x, y) + format.offset(i));
    return buffer;
}

TEST(ReadLevelRect, EveryRectangleCaseMatchesTheModel)
{
    // Level and buffer share one element type here, so the rectangle is what varies; differing
    // types are left to the test of type pairs.
    for (ChannelType type : {ChannelType_u8, ChannelType_f32}) {
        auto pyramid = modelPyramid(RGB, type, 1);
        const PixelFormat format = mixedFormat(type);
        for (const RectCase& c : rectCases()) {
            TestBuffer buffer(c.rect, format.pixelSize());
            ReadLevelRect(pyramid->level(0), c.rect, buffer.bytes.data(), buffer.pitch, format);
            expectRead(buffer, format, pyramid->bounds(), type, 1, caseName(c.name, type, type));
        }
    }
}

TEST(ReadLevelRect, EveryElementTypePairConverts)
{
    // The rectangle starts left of the level and crosses the tile borders at x = 64, x = 128 and y
    // = 64, so each type pair is tried on runs that begin and end inside tiles.
    const DataRect r(-3, 60, 140, 70);
    for (ChannelType levelType : NumericTypes) {
        // One pyramid serves every buffer type, because a read leaves the level's values as they
        // are; the matching write test needs a new pyramid for each pair.
        auto pyramid = modelPyramid(RGB, levelType, 1);
        for (ChannelType bufferType : NumericTypes) {
            const PixelFormat format = mixedFormat(bufferType);
            TestBuffer buffer(r, format.pixelSize());
            ReadLevelRect(*pyramid, r, buffer.bytes.data(), buffer.pitch, format);
            expectRead(buffer, format, pyramid->bounds(), levelType, 1, caseName("pair", bufferType, levelType));
        }
    }
}

TEST(ReadLevelRect, InterleavedRgbOfUniformAndDataTiles)
{
    // The plug-in's own layout: three 8-bit entries, one tile uniform in one channel only.
    auto pyramid = modelPyramid(RGB, ChannelType_u8, 1);
    const uint8_t value = 77;
    // Exactly one tile of Green gets a single value, while Red and Blue keep varied bytes in the
    // same place. The read has to combine a uniform source with two data sources within one pixel.
    pyramid->level(0).channel(ChannelId_Green)->fill(DataRect(64, 0, 128, 64), &value);
    const PixelFormat format = formatOf({{ChannelId_Red, -1}, {ChannelId_Green, -1}, {ChannelId_Blue, -1}});
    const DataRect r(0, 0, ModelWidth, ModelHeight);
    TestBuffer buffer(r, 3);
    ReadLevelRect(*pyramid, r, buffer.bytes.data(), buffer.pitch, format);
    for (int32_t y = 0; y < ModelHeight; ++y) {
        for (int32_t x = 0; x < ModelWidth; ++x) {
            const uint8_t* p = buffer.at(x, y);
            const bool filled = x >= 64 && x < 128 && y < 64;
            ASSERT_EQ(p[0], convertedModel(-1, -1, x, y, ChannelId_Red, 1)[0]);
            // Inside the filled tile Green must be 77 while its neighbours in the same pixel still
            // follow the model.
            ASSERT_EQ(p[1], filled ? value : convertedModel(-1, -1, x, y, ChannelId_Green, 1)[0]);
            ASSERT_EQ(p[2], convertedModel(-1, -1, x, y, ChannelId_Blue, 1)[0]);
        }
    }
}

// A tile uniform in every channel of a packed layout is read as whole pixels: each entry takes its
// own channel's value, in any entry order, in whole and edge tiles and in parts of them.
TEST(ReadLevelRect, PackedPixelsOfTilesUniformInEveryChannel)
{
    const ChannelSet rgba(4, ChannelId_Red, ChannelId_Green, ChannelId_Blue, ChannelId_Alpha);
    const PixelFormat layouts[] = {
        formatOf({{ChannelId_Red, -1}, {ChannelId_Green, -1}, {ChannelId_Blue, -1}}),
        formatOf({{ChannelId_Blue, -1}, {ChannelId_Green, -1}, {ChannelId_Red, -1}}),
        formatOf({{ChannelId_Alpha, -1}, {ChannelId_Blue, -1}, {ChannelId_Green, -1}, {ChannelId_Red, -1}}),
    };
    // A whole tile and an edge tile, each channel of its own value.
    const DataRect uniformTiles[] = {DataRect(64, 0, 128, 64), DataRect(128, 64, 150, 128)};
    // The values differ by channel and by tile, so a swapped entry or a value taken from the wrong
    // tile shows. A channel of id 2, for example, gets 90 in the first tile and 91 in the second.
    auto valueOf = [](ChannelId id, int32_t tile) { return uint8_t(10 + 40 * int32_t(id) + tile); };
    for (const PixelFormat& format : layouts) {
        DataPyramid pyramid(rgba, ChannelType_u8, QSize(ModelWidth, ModelHeight), nullptr);
        for (ChannelId id : rgba) {
            // The model goes in first and the two tiles are filled over it, so the tiles around
            // them stay varied.
            fillModel(*pyramid.level(0).channel(id), id, 1);
            for (int32_t t = 0; t < 2; ++t) {
                const uint8_t value = valueOf(id, t);
                pyramid.level(0).channel(id)->fill(uniformTiles[t], &value);
            }
        }
        // The second rectangle takes only parts of both uniform tiles: columns 70 to 127 of rows 5
        // to 63 in the first, and columns 128 to 139 of rows 64 to 99 in the second.
        for (const DataRect& r : {DataRect(0, 0, ModelWidth, ModelHeight), DataRect(70, 5, 140, 100)}) {
            TestBuffer read(r, format.pixelSize());
            ReadLevelRect(pyramid, r, read.bytes.data(), read.pitch, format);
            for (int32_t y = r.top; y < r.bottom; ++y) {
                for (int32_t x = r.left; x < r.right; ++x) {
                    for (int32_t i = 0; i < format.count(); ++i) {
                        const ChannelId id = format.entry(i).id;
                        // -1 stands for a pixel outside both uniform tiles, where the model value
                        // is expected.
                        int32_t tile = -1;
                        for (int32_t t = 0; t < 2; ++t)
                            if (inside(uniformTiles[t], x, y))
                                tile = t;
                        const uint8_t want = tile >= 0 ? valueOf(id, tile) : convertedModel(-1, -1, x, y, id, 1)[0];
                        ASSERT_EQ(read.at(x, y)[format.offset(i)], want)
                            << "layout of " << format.count() << " at " << x << ", " << y << " entry " << i;
                    }
                }
            }
        }
    }
}

// Three or four 8-bit entries filling the pixel take the row interleavers, in any entry order.
TEST(LevelRect, PackedByteLayoutsReadAndWriteEveryRectangleCase)
{
    const ChannelSet rgba(4, ChannelId_Red, ChannelId_Green, ChannelId_Blue, ChannelId_Alpha);
    const PixelFormat layouts[] = {
        formatOf({{ChannelId_Red, -1}, {ChannelId_Green, -1}, {ChannelId_Blue, -1}}),
        formatOf({{ChannelId_Blue, -1}, {ChannelId_Green, -1}, {ChannelId_Red, -1}}),
        formatOf({{ChannelId_Alpha, -1}, {ChannelId_Blue, -1}, {ChannelId_Green, -1}, {ChannelId_Red, -1}}),
    };
    for (const PixelFormat& format : layouts) {
        for (const RectCase& c : rectCases()) {
            // Each rectangle gets a pyramid of its own, because the write in the second half of
            // the loop body changes it.
            DataPyramid pyramid(rgba, ChannelType_u8, QSize(ModelWidth, ModelHeight), nullptr);
            for (ChannelId id : rgba)
                fillModel(*pyramid.level(0).channel(id), id, 1);
            const uint8_t value = 200;
            // This tile is uniform in Green alone, while the tile filled next is uniform in all
            // four channels, so a read meets both kinds beside plain data tiles.
            pyramid.level(0).channel(ChannelId_Green)->fill(DataRect(0, 64, 64, 128), &value);
            for (ChannelId id : rgba)
                pyramid.level(0).channel(id)->fill(DataRect(128, 0, 150, 64), &value);
            TestBuffer read(c.rect, format.pixelSize());
            ReadLevelRect(pyramid, c.rect, read.bytes.data(), read.pitch, format);
            // The loop condition skips empty rectangles and those wider than 4096 pixels. Reads
            // that miss the level are checked as a whole after the loops.
            for (int32_t y = c.rect.top; !c.rect.isEmpty() && c.rect.width() <= 4096 && y < c.rect.bottom; ++y) {
                for (int32_t x = c.rect.left; x < c.rect.right; ++x) {
                    for (int32_t i = 0; i < format.count(); ++i) {
                        const ChannelId id = format.entry(i).id;
                        const bool filled
                            = (id == ChannelId_Green && x < 64 && y >= 64 && y < 128) || (x >= 128 && y < 64);
                        // The test against the level's bounds has to come first: the condition for
                        // filled also holds for pixels right of the level or above it, where the
                        // sentinel must remain.
                        const uint8_t want = !inside(pyramid.bounds(), x, y) ? TestBuffer::Sentinel
                            : filled                                         ? value
                                                                             : convertedModel(-1, -1, x, y, id, 1)[0];
                        ASSERT_EQ(read.at(x, y)[format.offset(i)], want) << c.name << " at " << x << ", " << y;
                    }
                }
            }
            if (c.rect.isEmpty() || c.rect.intersected(pyramid.bounds()).isEmpty()) {
                EXPECT_TRUE(read.untouched()) << c.name;
            }

            TestBuffer written = modelBuffer(c.rect, format);
            WriteLevelRect(pyramid, c.rect, written.bytes.data(), written.pitch, format);
            // Filling an empty rectangle, here without any value to read, must change nothing; the
            // comparison below would show it if it did.
            for (ChannelId id : rgba)
                pyramid.level(0).channel(id)->fill(DataRect(), nullptr);
            const DataRect v = c.rect.intersected(pyramid.bounds());
            for (ChannelId id : rgba) {
                const DataChannel& channel = *pyramid.level(0).channel(id);
                std::vector<uint8_t> all(size_t(ModelWidth) * ModelHeight);
                ASSERT_TRUE(channel.readRect(channel.bounds(), all.data(), ModelWidth));
                for (int32_t y = 0; y < ModelHeight; ++y) {
                    for (int32_t x = 0; x < ModelWidth; ++x) {
                        const bool filled
                            = (id == ChannelId_Green && x < 64 && y >= 64 && y < 128) || (x >= 128 && y < 64);
                        // A layout of three entries does not name Alpha, so Alpha must keep its
                        // old content even inside the written rectangle; hasChannel makes that
                        // distinction.
                        const uint8_t want = !v.isEmpty() && inside(v, x, y) && format.hasChannel(id)
                            ? convertedModel(-1, -1, x, y, id, 2)[0]
                            : filled ? value
                                     : convertedModel(-1, -1, x, y, id, 1)[0];
                        ASSERT_EQ(all[size_t(y) * ModelWidth + size_t(x)], want)
                            << c.name << " channel " << id << " at " << x << ", " << y << " layout " << format.count();
                    }
                }
            }
        }
    }
}

TEST(WriteLevelRect, ALargePackedWriteStoresEveryByteAndKeepsUniformTiles)
{
    // Over 4 MiB of buffer the tile rows are streamed past the cache; from 256 KiB they go through
    // a tile row in bands of rows, the tiles' rows of a band in one call once they have shown two
    // values. Partial edge
    // tiles, a uniform tile and an offset rectangle take the same path as the rest.
    for (const QSize size : {QSize(1500, 1100), QSize(600, 460)}) {
        SCOPED_TRACE(size.width());
        const ChannelSet rgb(3, ChannelId_Red, ChannelId_Green, ChannelId_Blue);
        // The rectangle starts seven columns left of the level and three rows below its top. With
        // three bytes a pixel it takes 4,959,537 bytes for the larger size and 832,197 for the
        // smaller, one on each side of 4 MiB.
        const DataRect r(-7, 3, size.width(), size.height());
        const PixelFormat format = formatOf({{ChannelId_Blue, -1}, {ChannelId_Green, -1}, {ChannelId_Red, -1}});
        DataPyramid pyramid(rgb, ChannelType_u8, size, nullptr);
        std::vector<uint8_t> buffer(size_t(r.width()) * size_t(r.height()) * 3);
        for (size_t i = 0; i < buffer.size(); ++i)
            buffer[i] = uint8_t(i * 13 + (i >> 11));
        // Takes level coordinates and finds the pixel in the buffer, whose first byte belongs to
        // (-7, 3); level pixel (0, 3) is therefore the eighth pixel of the first row.
        auto pixel = [&](int32_t x, int32_t y) {
            return &buffer[(size_t(y - r.top) * size_t(r.width()) + size_t(x - r.left)) * 3];
        };
        // Tile (2, 1) of one colour; tile (4, 2) with one entry (the first) of one value; tile (5, 3)
        // of one colour in its first rows only.
        for (int32_t y = 64; y < 128; ++y)
            for (int32_t x = 128; x < 192; ++x)
                std::memcpy(pixel(x, y), "\x10\x20\x30", 3);
        // Just the first byte of each pixel is set, so after the write Blue has a uniform tile
        // here while Green and Red do not. The check i == 0 below rests on this.
        for (int32_t y = 128; y < 192; ++y)
            for (int32_t x = 256; x < 320; ++x)
                pixel(x, y)[0] = 0x55;
        // Eight rows of one colour followed by varied rows: a write that judged the tile by its
        // first rows would wrongly store it as uniform.
        for (int32_t y = 192; y < 200; ++y)
            for (int32_t x = 320; x < 384; ++x)
                std::memcpy(pixel(x, y), "\x01\x02\x03", 3);
        WriteLevelRect(pyramid, r, buffer.data(), int32_t(r.width()) * 3, format);
        PyramidLevel& level = pyramid.level(0);
        // Tiles are numbered row by row, so tile (4, 2) has index 2 * across + 4: 24 with the 10
        // tiles across of the 600 pixel level, 52 with the 24 of the 1500 pixel one.
        const int32_t across = level.tilesPerRow();
        for (int32_t i = 0; i < 3; ++i) {
            DataChannel& channel = *level.channel(format.entry(i).id);
            EXPECT_EQ(channel.isTileUniform(2 * across + 4), i == 0) << "entry " << i;
            EXPECT_FALSE(channel.isTileUniform(3 * across + 5)) << "entry " << i;
            // A tile whose rows showed two values was not tested (nor left for a later test).
            EXPECT_EQ(channel.tileDescriptor(6 * across + 7)->state(), TileDescriptor::StateData) << "entry " << i;
        }
        for (int32_t i = 0; i < 3; ++i) {
            const DataChannel& channel = *level.channel(format.entry(i).id);
            std::vector<uint8_t> all(size_t(size.width()) * size_t(size.height()));
            ASSERT_TRUE(channel.readRect(channel.bounds(), all.data(), size.width()));
            for (int32_t y = 0; y < size.height(); ++y)
                for (int32_t x = 0; x < size.width(); ++x) {
                    // Rows 0 to 2 lie above the rectangle and must keep the 0 of a new channel.
                    // Columns start at 0, so the buffer's seven columns outside the level are
                    // never expected anywhere.
                    const uint8_t want = y < r.top
                        ? 0
                        : buffer[(size_t(y - r.top) * size_t(r.width()) + size_t(x - r.left)) * 3 + size_t(i)];
                    ASSERT_EQ(all[size_t(y) * size_t(size.width()) + size_t(x)], want)
                        << "entry " << i << " at " << x << ", " << y;
                }
            // Tile (2, 1) got the same three bytes in each pixel, so each channel sees one value
            // of its own there and must keep the tile uniform even in a large write.
            EXPECT_TRUE(channel.isTileUniform(1 * level.tilesPerRow() + 2)) << "entry " << i;
        }
    }
}

TEST(LevelRect, ALevelWiderThanOneBatchOfTilesRoundTripsThroughLargeTransfers)
{
    // 35 tile columns: more than the tiles a read pins at a time, with a short last batch; 260
    // columns, more than a large write pins at a time (two whole batches, then four tiles), in
    // tile rows of 61, 64 and 7 rows, none a whole number of the write's bands of rows; over
    // 4 MiB, so the write streams its rows; and over 16 MiB, so that helper threads take bands of
    // tile rows, from a top that is not on a tile border. The buffer has spare bytes at each row's
    // end and starts at an odd address; a whole tile of one colour sits in the read's second batch.
    const struct
    {
        QSize size;
        DataRect r;
    } cases[] = {
        {QSize(2200, 720), DataRect(5, 0, 2200, 720)},
        {QSize(2200, 2700), DataRect(5, 37, 2200, 2699)},
        {QSize(16600, 200), DataRect(5, 3, 16600, 199)},
    };
    // The pixels of the three cases take 4,741,200, 17,529,270 and 9,757,860 bytes, so all are
    // above 4 MiB and the second is above 16 MiB as well.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.size.height());
        const ChannelSet rgb(3, ChannelId_Red, ChannelId_Green, ChannelId_Blue);
        const DataRect r = c.r;
        const PixelFormat format = formatOf({{ChannelId_Red, -1}, {ChannelId_Green, -1}, {ChannelId_Blue, -1}});
        // The 11 spare bytes make the pitch differ from the width of the pixels, so code that took
        // one for the other would drift by 11 bytes with each row.
        const int32_t pitch = int32_t(r.width()) * 3 + 11;
        std::vector<uint8_t> source(size_t(pitch) * size_t(r.height()) + 1);
        for (size_t i = 0; i < source.size(); ++i)
            source[i] = uint8_t(i * 29 + (i >> 9));
        uint8_t* in = source.data() + 1;
        // Column 33 and row 2 of the tile grid. The tile covers x from 2112 to 2175, which lies
        // wholly inside even the 2200 pixel levels, so it can become uniform.
        for (int32_t y = 128; y < 192; ++y)
            for (int32_t x = 33 * 64; x < 34 * 64; ++x)
                std::memcpy(in + int64_t(y - r.top) * pitch + (x - r.left) * 3, "\x07\x08\x09", 3);
        DataPyramid pyramid(rgb, ChannelType_u8, c.size, nullptr);
        WriteLevelRect(pyramid, r, in, pitch, format);
        const int32_t uniformTile = 2 * pyramid.level(0).tilesPerRow() + 33;
        for (ChannelId id : rgb)
            EXPECT_TRUE(pyramid.level(0).channel(id)->isTileUniform(uniformTile)) << "channel " << id;

        // The buffer read into has the same size and the same odd start as the source, so both can
        // be compared at equal offsets.
        std::vector<uint8_t> back(source.size(), TestBuffer::Sentinel);
        ReadLevelRect(pyramid, r, back.data() + 1, pitch, format);
        for (int32_t y = 0; y < r.height(); ++y) {
            const size_t row = size_t(y) * size_t(pitch) + 1;
            for (int32_t i = 0; i < pitch; ++i) {
                // Pixel bytes must come back as they were written, and the spare bytes at the end
                // of each row must still hold the sentinel.
                const uint8_t want = i < r.width() * 3 ? source[row + size_t(i)] : TestBuffer::Sentinel;
                ASSERT_EQ(back[row + size_t(i)], want) << "row " << y << " byte " << i;
            }
        }
        // The byte in front of the first row belongs to no pixel; a read that started one byte
        // early would change it.
        EXPECT_EQ(back[0], TestBuffer::Sentinel);
        // Nothing outside the rectangle was written.
        std::vector<uint8_t> above(size_t(c.size.width()) * 3, TestBuffer::Sentinel);
        // Only the cases that start at row 37 or row 3 have a row above the rectangle. Row 0 of a
        // new level must still read as zero over its whole width.
        if (r.top > 0) {
            ReadLevelRect(pyramid, DataRect(0, 0, c.size.width(), 1), above.data(), c.size.width() * 3, format);
            EXPECT_TRUE(std::all_of(above.begin(), above.end(), [](uint8_t b) { return b == 0; }));
        }
    }
}

TEST(ReadLevelRect, NegativePitchAddressesBottomUpBuffers)
{
    auto pyramid = modelPyramid(RGB, ChannelType_u16, 1);
    const PixelFormat format = formatOf({{ChannelId_Green, -2}});
    const DataRect r(30, 20, 100, 90);
    const int32_t row = int32_t(r.width()) * 2;
    std::vector<uint8_t> bytes(size_t(row) * size_t(r.height()), 0);
    // The base address is that of the last row in memory, and the negative pitch leads back from
    // it. With 70 rows of 140 bytes the base is at byte 9660, and the lowest row of the rectangle
    // ends up at byte 0.
    uint8_t* base = bytes.data() + size_t(row) * size_t(r.height() - 1);
    ReadLevelRect(*pyramid, r, base, -row, format);
    for (int32_t y = r.top; y < r.bottom; ++y)
        for (int32_t x = r.left; x < r.right; ++x)
            ASSERT_EQ(0,
                std::memcmp(base - int64_t(y - r.top) * row + (x - r.left) * 2,
                    convertedModel(-2, -2, x, y, ChannelId_Green, 1).data(), 2));
}

TEST(ReadLevelRect, CurrentLevelOtherThanTheFirstUsesItsOwnTileGrid)
{
    // 300 x 260: level 1 is 150 x 130, three tiles across where level 0 has five.
    auto pyramid = modelPyramid(RGB, ChannelType_u8, 1, QSize(300, 260));
    // The overload that takes a pyramid reads its current level, so this call decides which
    // level's tiles and bounds the read uses.
    pyramid->setCurrentLevel(1, true);
    PyramidLevel& level = pyramid->level(1);
    const PixelFormat format = formatOf({{ChannelId_Red, -1}, {ChannelId_Blue, -1}});
    // Level 1 ends at 150 x 130, so the rectangle goes two columns past its left edge, one past
    // the right and one row past the bottom; those pixels must keep the sentinel.
    const DataRect r(-2, 60, 151, 131);
    TestBuffer buffer(r, 2);
    ReadLevelRect(*pyramid, r, buffer.bytes.data(), buffer.pitch, format);
    for (int32_t y = r.top; y < r.bottom; ++y) {
        for (int32_t x = r.left; x < r.right; ++x) {
            // The contents of level 1 are reduced from level 0 and do not follow the model, so the
            // expected values are taken element by element from the level's own channels.
            const bool in = inside(level.bounds(), x, y);
            ASSERT_EQ(
                buffer.at(x, y)[0], in ? elementAt(*level.channel(ChannelId_Red), x, y)[0] : TestBuffer::Sentinel);
            ASSERT_EQ(
                buffer.at(x, y)[1], in ? elementAt(*level.channel(ChannelId_Blue), x, y)[0] : TestBuffer::Sentinel);
        }
    }
}

TEST(ReadLevelRect, ALevelThatIsNotCurrentIsBuiltFirst)
{
    auto pyramid = modelPyramid(RGB, ChannelType_u8, 1);
    PyramidLevel& level = pyramid->level(1);
    // A validity word of 0 means that no channel of the tile has been built yet. Without this
    // check the test could pass on a level that was already there.
    EXPECT_EQ(level.validityWord(0), 0);
    const PixelFormat format = formatOf({{ChannelId_Red, -1}});
    TestBuffer buffer(level.bounds(), 1);
    ReadLevelRect(level, level.bounds(), buffer.bytes.data(), buffer.pitch, format);
    // The word carries one bit per channel id, and the read must have set the one for Red.
    EXPECT_NE(level.validityWord(0) & (1 << ChannelId_Red), 0);
    // Reduced from level 0: the 2 x 2 box of the first pixel.
    uint32_t sum = 0;
    for (int32_t y = 0; y < 2; ++y)
        for (int32_t x = 0; x < 2; ++x)
            sum += convertedModel(-1, -1, x, y, ChannelId_Red, 1)[0];
    // The average is rounded down: four values that add up to 1023 give 255, not 256.
    EXPECT_EQ(*buffer.at(0, 0), uint8_t(sum / 4));
}

TEST(ReadLevelRect, UnconvertibleEntryIsRefusedOnceAndLeftAlone)
{
    auto pyramid = modelPyramid(RGB, ChannelType_u8, 1);
    // The Red entry of type 3 takes the first three bytes of the pixel, which puts Green at byte
    // 3. The refused entry must not keep Green from being read.
    const PixelFormat format = formatOf({{ChannelId_Red, 3}, {ChannelId_Green, -1}});
    // The rectangle touches three tile columns and two tile rows, so a message given per tile
    // would come six times instead of once.
    const DataRect r(0, 0, 130, 70);
    TestBuffer buffer(r, format.pixelSize());
    MessageCapture capture;
    ReadLevelRect(*pyramid, r, buffer.bytes.data(), buffer.pitch, format);
    ASSERT_EQ(MessageCapture::messages().size(), 1u);
    EXPECT_EQ(MessageCapture::messages()[0], "can't convert memory for src type: -1, dst type: 3\n");
    for (int32_t y = r.top; y < r.bottom; ++y) {
        for (int32_t x = r.left; x < r.right; ++x) {
            const uint8_t* p = buffer.at(x, y);
            ASSERT_TRUE(p[0] == TestBuffer::Sentinel && p[1] == TestBuffer::Sentinel && p[2] == TestBuffer::Sentinel);
            ASSERT_EQ(p[3], convertedModel(-1, -1, x, y, ChannelId_Green, 1)[0]);
        }
    }
}

TEST(WriteLevelRect, EveryRectangleCaseMatchesTheModel)
{
    for (const RectCase& c : rectCases()) {
        // A new pyramid for each rectangle, since expectWritten takes everything outside the
        // written area to be seed 1 still.
        auto pyramid = modelPyramid(RGB, ChannelType_u8, 1);
        const PixelFormat format = mixedFormat(ChannelType_u8);
        TestBuffer buffer = modelBuffer(c.rect, format);
        WriteLevelRect(pyramid->level(0), c.rect, buffer.bytes.data(), buffer.pitch, format);
        expectWritten(*pyramid, c.rect, ChannelType_u8, c.name);
        // The buffer does carry values for Alpha, but a write must ignore entries the level has no
        // channel for and not create the channel.
        EXPECT_FALSE(pyramid->level(0).hasChannel(ChannelId_Alpha)) << c.name;
    }
}

TEST(WriteLevelRect, EveryElementTypePairConverts)
{
    const DataRect r(100, -4, 152, 70);
    for (ChannelType levelType : NumericTypes) {
        for (ChannelType bufferType : NumericTypes) {
            // The write changes the level, so the pyramid is made anew for each pair instead of
            // once for each level type.
            auto pyramid = modelPyramid(RGB, levelType, 1);
            const PixelFormat format = mixedFormat(bufferType);
            TestBuffer buffer = modelBuffer(r, format);
            WriteLevelRect(*pyramid, r, buffer.bytes.data(), buffer.pitch, format);
            // The level's type comes first in the case name because it is the destination here; in
            // the read test the buffer's type has that place.
            expectWritten(*pyramid, r, bufferType, caseName("pair", levelType, bufferType));
        }
    }
}

TEST(WriteLevelRect, MarksTheAreaChangedAndWritesThroughCopyOnWrite)
{
    auto pyramid = modelPyramid(RGB, ChannelType_u8, 1);
    // Build level 1 and share level 0 with a second pyramid.
    for (ChannelId id : Ids)
        pyramid->level(1).channel(id);
    // Asking level 1 for its channels has built them. The nonzero word proves it, so that the 0
    // found after the write can only mean the tile was invalidated.
    const int32_t built = pyramid->level(1).validityWord(0);
    ASSERT_NE(built, 0);
    DataPyramid copy(*pyramid);
    // The descriptor is remembered before the write so that the test can show the copy still holds
    // the very same tile, not just equal pixels.
    const TileDescriptor* before = copy.level(0).channel(ChannelId_Red)->tileDescriptor(0);
    // Changes pending from the setup are used up first; otherwise the region compared below would
    // include them and not just the write.
    while (!pyramid->pendingRegion().isEmpty())
        pyramid->notifyUpdated();

    const DataRect r(10, 10, 20, 20);
    const PixelFormat format = formatOf({{ChannelId_Red, -1}});
    TestBuffer buffer = modelBuffer(r, format);
    WriteLevelRect(*pyramid, r, buffer.bytes.data(), buffer.pitch, format);

    // The write covers 10 x 10 pixels, yet the pending area is the whole tile that contains them.
    EXPECT_EQ(pyramid->pendingRegion().bounds(), DataRect(0, 0, 64, 64));
    // The tile of level 1 was reduced from pixels that have just changed, so it must no longer
    // count as valid.
    EXPECT_EQ(pyramid->level(1).validityWord(0), 0);
    // The other pyramid keeps its tile and its pixels.
    EXPECT_EQ(copy.level(0).channel(ChannelId_Red)->tileDescriptor(0), before);
    // Pixel (15, 15) lies inside the written rectangle: the copy must still show seed 1 there, and
    // the written pyramid seed 2.
    EXPECT_EQ(elementAt(*copy.level(0).channel(ChannelId_Red), 15, 15), convertedModel(-1, -1, 15, 15, 2, 1));
    EXPECT_EQ(elementAt(*pyramid->level(0).channel(ChannelId_Red), 15, 15), convertedModel(-1, -1, 15, 15, 2, 2));
}

// Pieces one after the other, each with rows of its own width, land where they belong: pieces of
// one and several tiles, one partly and one wholly outside the level, over a rectangle that starts
// above it; the area is marked changed as one.
TEST(WriteLevelPieces, EachPieceLandsInItsColumns)
{
    auto pyramid = modelPyramid(RGB, ChannelType_u8, 1, QSize(300, 130));
    while (!pyramid->pendingRegion().isEmpty())
        pyramid->notifyUpdated();
    const int32_t right = pyramid->level(0).width();
    const DataRect r(64, -8, right + 64, 64);
    // Each number is the right end, exclusive, of a piece that starts where the one before it
    // ended. With a width of 300 the pieces cover 64-128, 128-256, 256-297, 297-310 and 310-364:
    // the fourth crosses the level's edge and the fifth lies beyond it.
    const std::vector<int32_t> ends{128, 256, right - 3, right + 10, right + 64};
    const PixelFormat format = mixedFormat(ChannelType_u8);
    std::vector<uint8_t> pieces;
    int32_t left = r.left;
    for (int32_t end : ends) {
        const DataRect p(left, r.top, end, r.bottom);
        TestBuffer model = modelBuffer(p, format);
        const auto rowBytes = std::size_t(p.width()) * std::size_t(format.pixelSize());
        // Rows are appended without any padding, so a piece's own width is the only row pitch
        // there is: 64 pixels in the first piece, 128 in the second, 41 in the third. The rows
        // above the level are included and have to be skipped by the write.
        for (int32_t y = p.top; y < p.bottom; ++y)
            pieces.insert(pieces.end(), model.at(p.left, y), model.at(p.left, y) + rowBytes);
        left = end;
    }
    WriteLevelPieces(pyramid->level(0), r, ends, pieces.data(), format);
    expectWritten(*pyramid, r, ChannelType_u8, "pieces");
    // The five pieces must leave one changed area, the rectangle cut to the level: columns 64 to
    // 299 and rows 0 to 63.
    EXPECT_EQ(pyramid->pendingRegion().bounds(), r.intersected(pyramid->bounds()));
}

TEST(WriteLevelRect, AWholeTileOfOneValueStaysUniform)
{
    auto pyramid = modelPyramid(RGB, ChannelType_u16, 1);
    const PixelFormat format = formatOf({{ChannelId_Blue, -1}});
    // The rectangle is exactly tile (1, 1), so the write replaces all of its varied content and
    // can store the tile as a single value.
    const DataRect r(64, 64, 128, 128);
    TestBuffer buffer(r, 1);
    std::fill(buffer.bytes.begin(), buffer.bytes.end(), uint8_t(9));
    WriteLevelRect(*pyramid, r, buffer.bytes.data(), buffer.pitch, format);
    const DataChannel& blue = *pyramid->level(0).channel(ChannelId_Blue);
    const int32_t index = blue.tileIndex(1, 1);
    ASSERT_TRUE(blue.isTileUniform(index));
    uint16_t value = 0;
    blue.tileValue(index, &value);
    // Converting u8 to u16 multiplies by 257, which takes 255 to 65535; 9 therefore becomes 2313.
    // The uniform tile must hold the converted value, not the buffer's byte.
    EXPECT_EQ(value, 9 * 257);
}

TEST(WriteLevelRect, UnconvertibleEntryChangesNothing)
{
    auto pyramid = modelPyramid(RGB, ChannelType_u8, 1);
    // The pending region has to be empty beforehand, or the check that the refused write added
    // nothing to it would prove nothing.
    while (!pyramid->pendingRegion().isEmpty())
        pyramid->notifyUpdated();
    const DataRegion changedBefore = pyramid->level(0).changedRegion();
    const PixelFormat format = formatOf({{ChannelId_Red, 2}});
    const DataRect r(0, 0, 10, 10);
    TestBuffer buffer(r, 2);
    MessageCapture capture;
    WriteLevelRect(*pyramid, r, buffer.bytes.data(), buffer.pitch, format);
    EXPECT_EQ(MessageCapture::messages().size(), 1u);
    EXPECT_TRUE(pyramid->pendingRegion().isEmpty());
    // The format has to be refused before the level is marked changed, so both the pending and the
    // changed region must be as they were.
    EXPECT_EQ(pyramid->level(0).changedRegion(), changedBefore);
    // The empty rectangle makes expectWritten demand seed 1 in each element of the level.
    expectWritten(*pyramid, DataRect(), ChannelType_u8, "refused");
}

TEST(ReadIndexedLevelRect, LooksEveryIndexUpInThePaletteGiven)
{
    DataPalette::ptr_t palette(new DataPalette);
    palette->setEntryCount(256);
    // The index goes into the top byte, so each entry is different and a wrong lookup can be
    // recognised: entry 7 is 0x07010203.
    for (int32_t i = 0; i < 256; ++i)
        palette->entries()[i] = 0x01000000u * uint32_t(i) + 0x00010203u;
    DataPyramid pyramid(palette, QSize(ModelWidth, ModelHeight), nullptr);
    DataChannel& indexes = *pyramid.level(0).channel(ChannelId_Indexed);
    fillModel(indexes, ChannelId_Indexed, 1);
    const uint8_t seven = 7;
    // One tile of indexes is uniform, so the lookup is tested for a tile with a single index as
    // well as for varied ones.
    indexes.fill(DataRect(0, 64, 64, 128), &seven);
    const DataRect r(-1, 30, 100, 100);
    TestBuffer buffer(r, 4);
    ReadIndexedLevelRect(pyramid, r, buffer.bytes.data(), buffer.pitch, *palette);
    for (int32_t y = r.top; y < r.bottom; ++y) {
        for (int32_t x = r.left; x < r.right; ++x) {
            uint32_t got = 0;
            std::memcpy(&got, buffer.at(x, y), 4);
            // Column -1 is the part of the rectangle outside the level, and its four bytes must
            // keep the sentinel.
            if (x < 0) {
                ASSERT_EQ(got, 0xA5A5A5A5u);
                continue;
            }
            const uint8_t index = x < 64 && y >= 64 ? seven : convertedModel(-1, -1, x, y, ChannelId_Indexed, 1)[0];
            ASSERT_EQ(got, palette->entries()[index]) << x << ", " << y;
        }
    }
}

TEST(InterleavedBufferBytes, SpansRowsInSixtyFourBits)
{
    // The last row counts with its pixels alone, not with the full pitch: two pitches of 40 and
    // then 10 pixels of 4 bytes make 120. The sign of the pitch makes no difference.
    EXPECT_EQ(InterleavedBufferBytes(DataRect(0, 0, 10, 3), 40, 4), 2 * 40 + 40);
    EXPECT_EQ(InterleavedBufferBytes(DataRect(0, 0, 10, 3), -40, 4), 2 * 40 + 40);
    // Left and right are both 5, so the rectangle is empty despite its four rows and needs no
    // bytes.
    EXPECT_EQ(InterleavedBufferBytes(DataRect(5, 5, 5, 9), 40, 4), 0);
    // The result is 65536 * 65536 * 16, or 68,719,476,736 bytes, which no 32-bit product could
    // hold.
    EXPECT_EQ(
        InterleavedBufferBytes(DataRect(0, 0, 65536, 65536), 65536 * 16, 16), 65535LL * 65536 * 16 + 65536LL * 16);
}

} // namespace
