/*
 * Checks how a channel keeps its samples in 64 x 64 tiles and how an image gathers channels by id.
 * Samples pass through writeRow and readRow, which split a row over the tiles it crosses. A tile
 * is made on demand, shared between channels, or decoded by a loader after deferTiles has handed
 * over the stored indices. In that last case rows are read first and loadRemainingTiles follows,
 * so that damage in skipped tiles still surfaces. CountingLoader keeps a pointer to each tile it
 * decodes, and the use counts show what the channel still holds.
 */
#include "thumbnail/image/DataChannel.h"
#include "thumbnail/image/ThumbnailImage.h"
#include "thumbnail/stream/ReaderErrors.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <numeric>
#include <stdexcept>
#include <vector>

namespace {

using namespace Vemar::Glimmet;
using DataStorage::DataChannel;
using DataStorage::TileDescriptor;

TEST(DataChannelTest, TileGridAndSlots)
{
    const struct
    {
        int width, height;
        // Tiles per side, rounded up: 64 fits in one, 65 takes two, 130 takes three, and a side of
        // 0 has none.
        std::size_t across, down;
    } cases[] = {{0, 0, 0, 0}, {1, 1, 1, 1}, {64, 64, 1, 1}, {65, 64, 2, 1}, {130, 129, 3, 3}};
    for (const auto& c : cases) {
        DataChannel channel(c.width, c.height, ElementU16);
        EXPECT_EQ(channel.tileCount(), c.across * c.down) << c.width << "x" << c.height;
        EXPECT_EQ(channel.tilesAcross(), static_cast<int>(c.across));
    }
    // Sides near 2^31 round up without overflowing.
    const DataChannel wide(0x7FFFFFFF, 0, ElementU8);
    // 0x7FFFFFFF / 64 rounded up is 2^25. Adding 63 to the width in a 32-bit int first would
    // overflow.
    EXPECT_EQ(wide.tilesAcross(), 1 << 25);
    EXPECT_EQ(wide.tileCount(), 0u);

    DataChannel channel(100, 10, ElementF64);
    ASSERT_EQ(channel.tileCount(), 2u);
    // tileAt only looks and gives null for an empty slot, while tile() fills the slot and returns
    // the same tile from then on.
    EXPECT_FALSE(channel.tileAt(1));
    const auto& tile = channel.tile(1);
    ASSERT_TRUE(tile);
    EXPECT_EQ(tile->elementType(), ElementF64);
    // A tile has its full 4096 samples even at the edge, although the channel uses only 36 x 10 of
    // this one.
    EXPECT_EQ(tile->byteSize(), 8u * 4096);
    EXPECT_EQ(channel.tile(1).get(), tile.get());
    try {
        channel.tile(2);
        FAIL() << "tile 2 of 2";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), DamagedFileText);
    }
    EXPECT_THROW(channel.shareTile(2, tile), std::runtime_error);
}

TEST(DataChannelTest, RowsRoundTripAcrossTiles)
{
    DataChannel channel(150, 70, ElementF32);
    std::vector<float> row(150);
    for (int y = 0; y < 70; ++y) {
        // Each sample gets a value of its own, at most 69149, which a float holds exactly, so a
        // swapped row or tile would show.
        for (int x = 0; x < 150; ++x)
            row[x] = static_cast<float>(y * 1000 + x);
        ASSERT_TRUE(channel.writeRow(y, row.data()));
    }
    // The extra element is a guard: readRow must fill 150 values and leave the -1 behind them
    // alone.
    std::vector<float> out(150 + 1, -1.0f);
    // The first and last rows of both tile rows.
    for (int y : {0, 63, 64, 69}) {
        ASSERT_TRUE(channel.readRow(y, out.data()));
        for (int x = 0; x < 150; ++x)
            ASSERT_EQ(out[x], static_cast<float>(y * 1000 + x));
        EXPECT_EQ(out[150], -1.0f) << "wrote past the row";
    }
    EXPECT_FALSE(channel.readRow(70, out.data()));
    EXPECT_FALSE(channel.readRow(-1, out.data()));
    EXPECT_FALSE(channel.writeRow(70, row.data()));
}

TEST(DataChannelTest, RowsOnlyInTheChannelsOwnElementType)
{
    DataChannel channel(10, 1, ElementU8);
    std::vector<double> wide(10);
    std::vector<std::uint16_t> mid(10);
    std::vector<float> single(10);
    std::vector<std::uint8_t> bytes(10);
    // The pointer's type selects the element type. A mismatch is answered with false, and nothing
    // is converted.
    EXPECT_FALSE(channel.readRow(0, wide.data()));
    EXPECT_FALSE(channel.readRow(0, mid.data()));
    EXPECT_FALSE(channel.readRow(0, single.data()));
    EXPECT_FALSE(channel.writeRow(0, single.data()));
    EXPECT_TRUE(channel.readRow(0, bytes.data()));
    // Tiles never filled read as zero.
    EXPECT_EQ(bytes, std::vector<std::uint8_t>(10, 0));
    DataChannel raw(10, 1, 3);
    // A raw type has no readable samples, so even a byte pointer is refused.
    EXPECT_FALSE(raw.readRow(0, bytes.data()));
}

TEST(DataChannelTest, WritingASharedTileCopiesItFirst)
{
    DataChannel a(64, 64, ElementU8);
    DataChannel b(64, 64, ElementU8);
    auto shared = std::make_shared<TileDescriptor>(ElementU8);
    std::fill_n(shared->samples<std::uint8_t>(), 4096, 7);
    a.shareTile(0, shared);
    b.shareTile(0, shared);

    std::vector<std::uint8_t> row(64, 200);
    ASSERT_TRUE(a.writeRow(5, row.data()));
    // The write gave this channel a tile of its own, while the other one still points at the
    // shared tile.
    EXPECT_NE(a.tileAt(0).get(), shared.get());
    EXPECT_EQ(b.tileAt(0).get(), shared.get());

    std::vector<std::uint8_t> out(64);
    b.readRow(5, out.data());
    EXPECT_EQ(out, std::vector<std::uint8_t>(64, 7));
    a.readRow(5, out.data());
    EXPECT_EQ(out, row);
    // Row 6 was not written, so its 7s show that the whole tile was copied before row 5 changed.
    a.readRow(6, out.data());
    EXPECT_EQ(out, std::vector<std::uint8_t>(64, 7));

    // A tile held by this channel alone is written in place.
    const TileDescriptor* own = a.tileAt(0).get();
    // The address is kept as a raw pointer on purpose: a shared one would be a second holder, and
    // the write would copy again.
    ASSERT_TRUE(a.writeRow(6, row.data()));
    EXPECT_EQ(a.tileAt(0).get(), own);
}

DataChannel::ptr_t makeChannel(int width, int height, int type)
{
    return std::make_shared<DataChannel>(width, height, type);
}

TEST(ThumbnailImageTest, SetChannelKeepsTheFirstAndTakesTheFirstSize)
{
    ThumbnailImage image;
    EXPECT_EQ(image.firstType(), 0);
    auto first = makeChannel(30, 20, ElementU16);
    image.setChannel(4, first);
    // Ignored, because id 4 is taken. Ids 25 and -1 below are ignored as out of range, which
    // leaves two channels.
    image.setChannel(4, makeChannel(5, 5, ElementU16));
    image.setChannel(2, makeChannel(7, 7, ElementF32));
    image.setChannel(25, makeChannel(7, 7, ElementF32));
    image.setChannel(-1, makeChannel(7, 7, ElementF32));
    EXPECT_EQ(image.channelCount(), 2);
    EXPECT_EQ(image.channel(4), first);
    // The size comes from the channel set first, not from the lowest id, and the later 7 x 7
    // channel does not change it.
    EXPECT_EQ(image.width(), 30);
    EXPECT_EQ(image.height(), 20);
    EXPECT_EQ(image.firstType(), ElementF32); // channel 2 is the lowest present
}

TEST(ThumbnailImageTest, StoredAlphaOrOpaque)
{
    ThumbnailImage image;
    image.setChannel(1, makeChannel(70, 3, ElementU8));
    // Starts at 0 so that the 255s can only come from the opaque fill used when no alpha channel
    // is stored.
    std::vector<std::uint8_t> row(70, 0);
    ASSERT_TRUE(image.readAlphaRow(2, row.data()));
    EXPECT_EQ(row, std::vector<std::uint8_t>(70, 255));

    auto alpha = makeChannel(70, 3, ElementU8);
    std::vector<std::uint8_t> values(70);
    std::iota(values.begin(), values.end(), 10);
    alpha->writeRow(2, values.data());
    image.setChannel(ThumbnailImage::Alpha, alpha);
    ASSERT_TRUE(image.readAlphaRow(2, row.data()));
    EXPECT_EQ(row, values);
    EXPECT_FALSE(image.readAlphaRow(3, row.data()));
}

TEST(ThumbnailImageTest, ReplacingChannelsKeepsTheProfile)
{
    ThumbnailImage image;
    image.setChannel(1, makeChannel(70, 3, ElementU8));
    image.setProfile(std::make_shared<CMM::ProfileData>(std::vector<std::uint8_t>{1}));
    ThumbnailImage::Channels channels;
    channels[9] = makeChannel(8, 4, ElementF32);
    channels[10] = makeChannel(8, 4, ElementF32);
    channels[11] = makeChannel(8, 4, ElementF32);
    image.replaceChannels(channels, 8, 4);
    // Three, not four: the old channel 1 is gone. Ids 9 to 11 are what make the colour model Lab.
    EXPECT_EQ(image.channelCount(), 3);
    EXPECT_EQ(image.width(), 8);
    EXPECT_EQ(image.colorModel(), ColorModel::Lab);
    EXPECT_TRUE(image.profile());
}

} // namespace

// Stored tile i holds the value i + 1 in every sample; counts decodes and fails on one index.
class CountingLoader : public DataStorage::TileLoader
{
public:
    TileDescriptor::ptr_t loadTile(int elementType, std::uint32_t index) override
    {
        // Thrown before the count goes up, so loads covers successful decodes only.
        if (index == damaged)
            throwDamagedFile();
        ++loads;
        auto tile = std::make_shared<TileDescriptor>(elementType);
        // Fills 4096 single bytes, so the channel must be ElementU8. The value wraps at index 255;
        // the tests stay far below that.
        std::fill_n(tile->samples<std::uint8_t>(), TileSamples, static_cast<std::uint8_t>(index + 1));
        live.push_back(tile);
        return tile;
    }

    // Tiles decoded and still held by someone besides this loader.
    int held() const
    {
        int count = 0;
        // The entry in live is one use by itself, so a second one means that a channel still holds
        // the tile.
        for (const auto& tile : live)
            count += tile.use_count() > 1 ? 1 : 0;
        return count;
    }

    int loads = 0;
    // The default matches no index the tests use, so nothing fails unless a test sets it.
    std::uint32_t damaged = 0xFFFFFFFFu;
    std::vector<TileDescriptor::ptr_t> live;
};

TEST(DataChannelTest, DeferredTilesAreDecodedAsRowsAreReadAndLetGoBehind)
{
    // 3 x 4 tiles; slot n holds stored tile 10 + n.
    DataChannel channel(130, 200, ElementU8);
    CountingLoader loader;
    std::vector<std::uint32_t> indices(channel.tileCount());
    std::iota(indices.begin(), indices.end(), 10u);
    channel.deferTiles(indices, loader);
    // Deferring only records the indices; decoding waits for the first row that needs a tile.
    EXPECT_EQ(loader.loads, 0);

    std::vector<std::uint8_t> row(130);
    for (int y = 0; y < 200; ++y) {
        ASSERT_TRUE(channel.readRow(y, row.data()));
        // At y = 70 and x = 126 this gives tile row 1 and column 1: slot 4, stored tile 14, value
        // 15.
        const int ty = y / 64;
        for (int x = 0; x < 130; x += 63)
            ASSERT_EQ(row[x], 10 + ty * 3 + x / 64 + 1) << x << "," << y;
        // The tile row read and the one above it, no more.
        EXPECT_LE(loader.held(), 6) << y;
    }
    // 3 x 4 tiles decoded once each, although 64 rows pass through a full tile row.
    EXPECT_EQ(loader.loads, 12);

    // Going back decodes again, with the same samples.
    ASSERT_TRUE(channel.readRow(0, row.data()));
    EXPECT_EQ(row[0], 11);
    channel.loadRemainingTiles();
    // The channel lets go of its tiles here, so samples wanted later have to be read before this
    // call.
    EXPECT_EQ(loader.held(), 0);
}

TEST(DataChannelTest, RemainingDeferredTilesAreDecodedSoDamageStillFails)
{
    DataChannel channel(64, 64 * 5, ElementU8);
    CountingLoader loader;
    loader.damaged = 13; // tile row 3, which the reads below skip
    channel.deferTiles({10, 11, 12, 13, 14}, loader);
    std::vector<std::uint8_t> row(64);
    ASSERT_TRUE(channel.readRow(0, row.data()));
    // Row 69 lies in tile row 1, so tile rows 2 to 4 are left for loadRemainingTiles, which meets
    // the damaged one.
    ASSERT_TRUE(channel.readRow(64 + 5, row.data()));
    try {
        channel.loadRemainingTiles();
        FAIL() << "the damaged tile was not decoded";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), DamagedFileText);
    }
    // A read that reaches it fails alike.
    EXPECT_THROW(channel.readRow(64 * 3, row.data()), std::runtime_error);
}
