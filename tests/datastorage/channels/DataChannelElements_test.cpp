// DataChannel's work on elements: the converting copy, rectangle copies (shared, converted,
// shifted, overlapping), fills, reads and writes through a buffer, resizing and the uniformity of
// rectangles and regions.

#include "datastorage/channels/DataChannel.h"
#include "datastorage/channels/TileAccess.h"
#include "datastorage/tiles/TileDescriptor.h"

#include "datastorage/ScratchTempFolder.h"
#include "datastorage/channels/ChannelContents.h"
#include "kernels/RowConverters.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <stdexcept>
#include <vector>

using namespace Vemar::DataStorage;
using namespace Vemar::DataStorage::Testing;

// Offsets whose sums pass the int range copy nothing and never wrap around into the channel.
TEST(DataChannelCopyRect, OffsetsNearTheIntLimitsCopyNothing)
{
    DataChannel source(QSize(100, 100), -1);
    const uint8_t seven = 7;
    source.fill(source.bounds(), &seven);
    DataChannel target(QSize(100, 100), -1);
    target.copyRect(source, DataRect(10, 10, 90, 90), QPoint(INT32_MAX - 20, INT32_MAX - 20));
    target.copyRect(source, DataRect(10, 10, 90, 90), QPoint(INT32_MIN, INT32_MIN));
    target.copyRect(source, DataRect(INT32_MIN, INT32_MIN, INT32_MAX, INT32_MAX), QPoint(INT32_MAX, 0));
    DataRegion region;
    region.add(DataRect(0, 0, 50, 50));
    target.copyRegion(region, source, QPoint(INT32_MIN, INT32_MAX));
    target.copyRegion(source, region, QPoint(INT32_MAX, INT32_MIN));
    EXPECT_TRUE(target.isRectUniform(target.bounds(), nullptr));
    uint8_t v = 1;
    ASSERT_TRUE(target.readRect(DataRect(0, 0, 1, 1), &v, 1));
    EXPECT_EQ(v, 0);
    // A huge source rectangle with a matching offset still copies the part that exists.
    target.copyRect(source, DataRect(INT32_MIN, INT32_MIN, INT32_MAX, INT32_MAX), QPoint(INT32_MIN, INT32_MIN));
    ASSERT_TRUE(target.readRect(DataRect(99, 99, 100, 100), &v, 1));
    EXPECT_EQ(v, 7);
}

TEST(DataChannelConversion, ConvertingCopyConvertsEveryElement)
{
    DataChannel source(QSize(100, 70), -1);
    paint8(source, 2);
    source.fill(DataRect(64, 0, 100, 64), nullptr); // one uniform tile on the way
    const uint8_t seven = 7;
    source.fill(DataRect(0, 64, 64, 70), &seven);
    DataChannel wide(source, -2);
    EXPECT_EQ(wide.channelType(), -2);
    EXPECT_EQ(wide.size(), source.size());
    const auto narrow = readAll(source);
    const auto widened = readAll(wide);
    for (size_t i = 0; i < narrow.size(); ++i) {
        uint16_t v;
        std::memcpy(&v, &widened[2 * i], 2);
        ASSERT_EQ(v, narrow[i] * 257) << i;
    }
    EXPECT_THROW(DataChannel(source, 0), std::runtime_error);
}

TEST(DataChannelConversion, UnconvertiblePairGivesZerosNotStaleMemory)
{
    // A slot freed with content in it, next in line for the converted tile.
    DataChannel keeper(QSize(64, 64), -1);
    paint8(keeper, 20);
    {
        DataChannel dropped(QSize(64, 64), -1);
        paint8(dropped, 21);
    }
    DataChannel raw(QSize(64, 64), 3);
    std::vector<uint8_t> bytes(3 * 64 * 64);
    for (size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = uint8_t(i % 251 + 1);
    ASSERT_TRUE(raw.writeRect(raw.bounds(), bytes.data(), 3 * 64));
    const DataChannel converted(raw, -1); // raw elements cannot become 8-bit values
    for (uint8_t p : readAll(converted))
        ASSERT_EQ(p, 0);
}

TEST(DataChannelFill, WholeTilesBecomeSharedUniformTiles)
{
    DataChannel channel(QSize(100, 70), -1);
    const uint8_t value = 77;
    channel.fill(DataRect(0, 0, 100, 70), &value);
    const TileDescriptor* shared = registryTile(1, &value);
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(channel.tileDescriptor(i), shared) << i;
}

TEST(DataChannelFill, PartialFillWritesAPrivateCopyOfOneTile)
{
    DataChannel channel(QSize(100, 70), -1);
    const TileDescriptor* zero = channel.tileDescriptor(0);
    const uint8_t value = 12;
    channel.fill(DataRect(0, 0, 10, 10), &value);
    EXPECT_NE(channel.tileDescriptor(0), zero);
    for (int i = 1; i < 4; ++i)
        EXPECT_EQ(channel.tileDescriptor(i), zero);
    const auto pixels = readAll(channel);
    for (int y = 0; y < 70; ++y)
        for (int x = 0; x < 100; ++x)
            ASSERT_EQ(pixels[size_t(y * 100 + x)], x < 10 && y < 10 ? 12 : 0) << x << "," << y;
}

TEST(DataChannelFill, ValueATileAlreadyHoldsLeavesItUntouched)
{
    DataChannel channel(QSize(128, 64), -1);
    paint8(channel, 3);
    const uint8_t value = 40;
    channel.fill(DataRect(0, 0, 64, 64), &value);
    const TileDescriptor* filled = channel.tileDescriptor(0);
    const int32_t holders = filled->holders();
    channel.fill(DataRect(3, 3, 20, 20), &value);
    EXPECT_EQ(channel.tileDescriptor(0), filled);
    EXPECT_EQ(filled->holders(), holders);
}

TEST(DataChannelCopyRect, WholeAlignedTileIsSharedNotCopied)
{
    DataChannel source(QSize(256, 256), -1);
    paint8(source, 4);
    DataChannel target(QSize(256, 256), -1);
    target.copyRect(source, DataRect(64, 0, 128, 64), QPoint(128, 64));
    EXPECT_EQ(target.tileDescriptor(target.tileIndex(2, 1)), source.tileDescriptor(source.tileIndex(1, 0)));
}

TEST(DataChannelCopyRect, DifferentTypesConvertEveryElement)
{
    DataChannel source(QSize(256, 256), -1);
    paint8(source, 5);
    DataChannel target(QSize(256, 256), -2);
    target.copyRect(source, DataRect(64, 0, 128, 64), QPoint(128, 64));
    EXPECT_NE(target.tileDescriptor(target.tileIndex(2, 1)), source.tileDescriptor(source.tileIndex(1, 0)));
    std::vector<uint8_t> narrow(64 * 64);
    std::vector<uint16_t> wide(64 * 64);
    ASSERT_TRUE(source.readRect(DataRect(64, 0, 128, 64), narrow.data(), 64));
    ASSERT_TRUE(target.readRect(DataRect(128, 64, 192, 128), wide.data(), 128));
    for (size_t i = 0; i < narrow.size(); ++i)
        ASSERT_EQ(wide[i], narrow[i] * 257) << i;
}

namespace {

struct CopyCase
{
    const char* name;
    DataRect rect;
    QPoint dst;
};

void PrintTo(const CopyCase& c, std::ostream* os)
{
    *os << c.name;
}

// Reference copy on plain arrays: clipped to both channels, shifted with the clipping.
std::vector<uint8_t> referenceCopy(std::vector<uint8_t> dst, int dw, int dh, const std::vector<uint8_t>& src, int sw,
    int sh, const DataRect& rect, QPoint at)
{
    const std::vector<uint8_t> from = src; // a snapshot: source and destination may be one array
    for (int y = rect.top; y < rect.bottom; ++y) {
        for (int x = rect.left; x < rect.right; ++x) {
            const int tx = at.x() + (x - rect.left);
            const int ty = at.y() + (y - rect.top);
            if (x < 0 || y < 0 || x >= sw || y >= sh || tx < 0 || ty < 0 || tx >= dw || ty >= dh)
                continue;
            dst[size_t(ty * dw + tx)] = from[size_t(y * sw + x)];
        }
    }
    return dst;
}

} // namespace

class DataChannelCopyRectCases : public ::testing::TestWithParam<CopyCase>
{
};

TEST_P(DataChannelCopyRectCases, BetweenTwoChannelsMatchesThePlainCopy)
{
    const CopyCase& c = GetParam();
    DataChannel source(QSize(190, 150), -1);
    DataChannel target(QSize(170, 200), -1);
    paint8(source, 6);
    paint8(target, 7);
    const auto expected = referenceCopy(readAll(target), 170, 200, readAll(source), 190, 150, c.rect, c.dst);
    target.copyRect(source, c.rect, c.dst);
    EXPECT_EQ(readAll(target), expected);
}

TEST_P(DataChannelCopyRectCases, WithinOneChannelMatchesThePlainCopyEvenWhenOverlapping)
{
    const CopyCase& c = GetParam();
    DataChannel channel(QSize(190, 150), -1);
    paint8(channel, 8);
    const auto expected = referenceCopy(readAll(channel), 190, 150, readAll(channel), 190, 150, c.rect, c.dst);
    channel.copyRect(channel, c.rect, c.dst);
    EXPECT_EQ(readAll(channel), expected);
}

INSTANTIATE_TEST_SUITE_P(Cases, DataChannelCopyRectCases,
    ::testing::Values(CopyCase{"ShiftRightDown", {0, 0, 150, 120}, {3, 5}},
        CopyCase{"ShiftLeftUp", {3, 5, 153, 125}, {0, 0}}, CopyCase{"WholeTilesShifted", {0, 0, 128, 128}, {64, 0}},
        CopyCase{"SourcePartlyOutside", {-20, -10, 50, 40}, {100, 100}},
        CopyCase{"DestinationPartlyOutside", {10, 10, 90, 90}, {130, 140}},
        CopyCase{"DestinationNegative", {10, 10, 90, 90}, {-30, -5}},
        CopyCase{"NothingOverlaps", {500, 500, 600, 600}, {0, 0}}),
    [](const ::testing::TestParamInfo<CopyCase>& info) { return std::string(info.param.name); });

TEST(DataChannelCopyRect, UniformSourceTileFillsTheConvertedValue)
{
    DataChannel source(QSize(128, 128), -1);
    const uint8_t value = 200;
    source.fill(source.bounds(), &value);
    DataChannel target(QSize(128, 128), -3);
    target.copyRect(source, DataRect(10, 10, 50, 50), QPoint(20, 20));
    float element = -1.0f;
    ASSERT_TRUE(target.readRect(DataRect(20, 20, 21, 21), &element, 4));
    EXPECT_FLOAT_EQ(element, 200.0f / 255.0f);
    ASSERT_TRUE(target.readRect(DataRect(19, 19, 20, 20), &element, 4));
    EXPECT_EQ(element, 0.0f);
}

// A shifted copy three whole tiles wide and two high, from uniform source tiles each of its own
// value: the second row of destination tiles reads source tiles that the first row already looked
// at beside new ones, and every one of them must keep its own value.
TEST(DataChannelCopyRect, ShiftedWholeTilesFromUniformSourceTilesKeepEachTilesValue)
{
    constexpr int32_t T = DataChannel::TileSide;
    DataChannel source(QSize(4 * T, 4 * T), -1);
    for (int32_t ty = 0; ty < 4; ++ty)
        for (int32_t tx = 0; tx < 4; ++tx) {
            const uint8_t value = uint8_t(10 + 16 * ty + tx);
            source.fill(DataRect(tx * T, ty * T, (tx + 1) * T, (ty + 1) * T), &value);
        }
    DataChannel target(QSize(3 * T, 2 * T), -1);
    const DataRect rect(T / 2, T / 2, T / 2 + 3 * T, T / 2 + 2 * T);
    const auto expected = referenceCopy(readAll(target), 3 * T, 2 * T, readAll(source), 4 * T, 4 * T, rect, {0, 0});
    target.copyRect(source, rect, QPoint(0, 0));
    EXPECT_EQ(readAll(target), expected);
}

class DataChannelRectTransfer : public ::testing::TestWithParam<ChannelType>
{
};

TEST_P(DataChannelRectTransfer, WriteThenReadRoundTripsAcrossTileEdges)
{
    const ChannelType type = GetParam();
    // Wide enough that a row of tiles is read in several groups, partial tiles at both ends.
    DataChannel channel(QSize(700, 140), type);
    const int32_t e = channel.elementSize();
    const DataRect rect(37, 21, 681, 139);
    const int64_t pitch = rect.width() * e + 16; // padded rows
    std::vector<uint8_t> in(size_t(pitch * rect.height()));
    for (size_t i = 0; i < in.size(); ++i)
        in[i] = uint8_t(i * 31 + 7);
    ASSERT_TRUE(channel.writeRect(rect, in.data(), pitch));
    std::vector<uint8_t> out(in.size(), 0);
    ASSERT_TRUE(channel.readRect(rect, out.data(), pitch));
    for (int64_t y = 0; y < rect.height(); ++y) {
        ASSERT_EQ(std::memcmp(&in[size_t(y * pitch)], &out[size_t(y * pitch)], size_t(rect.width() * e)), 0) << y;
        const auto padding = out.begin() + std::ptrdiff_t(y * pitch + rect.width() * e);
        ASSERT_TRUE(std::all_of(padding, padding + 16, [](uint8_t b) { return b == 0; })) << "padding of row " << y;
    }
    // Outside the rectangle the channel is still zero.
    std::vector<uint8_t> corner(size_t(e), 0xAA);
    ASSERT_TRUE(channel.readRect(DataRect(0, 0, 1, 1), corner.data(), e));
    EXPECT_EQ(corner, std::vector<uint8_t>(size_t(e), 0));
}

// Rectangles of at least a core's own cache move their tiles past the caches: the same elements
// as any other, over rows of a buffer off 16-byte boundaries, tiles written in part and whole and
// tiles that held other elements before; a whole tile written with one value is still found
// uniform, a tile with one different element is not.
TEST_P(DataChannelRectTransfer, RectanglesPastACoresCacheRoundTripAndFindUniformTiles)
{
    const ChannelType type = GetParam();
    const int32_t e = channelTypeElementSize(type);
    const int32_t width = 1000;
    const int64_t rowBytes = int64_t(width - 37 - 11) * e;
    const int32_t height = int32_t(rowCoreCacheBytes(RowReportedLevel2Bytes) / rowBytes) + 100;
    DataChannel channel(QSize(width, height), type);
    // Elements there before, a tile row at a time.
    std::vector<uint8_t> old(size_t(width) * 64 * size_t(e), 0x3C);
    for (int32_t top = 0; top + 64 <= height; top += 64)
        ASSERT_TRUE(channel.writeRect(DataRect(0, top, width, top + 64), old.data(), int64_t(width) * e));
    const DataRect rect(37, 21, width - 11, height - 5);
    ASSERT_EQ(rect.width() * e, rowBytes);
    const int64_t pitch = rowBytes + 3;
    std::vector<uint8_t> in(size_t(pitch * rect.height()) + 1);
    for (size_t i = 0; i < in.size(); ++i)
        in[i] = uint8_t(i * 31 + 7);
    // The tile at (128, 64) all one value, the one at (192, 64) one value but for its last element.
    for (int32_t y = 64; y < 128; ++y) {
        for (int32_t x = 128; x < 256; ++x)
            std::memset(&in[size_t((y - rect.top) * pitch + (x - rect.left) * e) + 1], 0x5A, size_t(e));
    }
    in[size_t((127 - rect.top) * pitch + (255 - rect.left) * e) + 1] = 0x5B;
    ASSERT_TRUE(channel.writeRect(rect, in.data() + 1, pitch));
    EXPECT_TRUE(channel.isTileUniform(channel.tileIndex(2, 1)));
    EXPECT_FALSE(channel.isTileUniform(channel.tileIndex(3, 1)));
    std::vector<uint8_t> out(in.size(), 0);
    ASSERT_TRUE(channel.readRect(rect, out.data() + 1, pitch));
    for (int64_t y = 0; y < rect.height(); ++y) {
        const size_t at = size_t(y * pitch) + 1;
        ASSERT_EQ(std::memcmp(&in[at], &out[at], size_t(rowBytes)), 0) << y;
        ASSERT_TRUE(
            std::all_of(&out[at + size_t(rowBytes)], &out[at + size_t(pitch)], [](uint8_t b) { return b == 0; }))
            << "padding of row " << y;
    }
    // Outside the rectangle the elements written before are still there.
    std::vector<uint8_t> corner(size_t(e), 0);
    ASSERT_TRUE(channel.readRect(DataRect(36, 20, 37, 21), corner.data(), e));
    EXPECT_EQ(corner, std::vector<uint8_t>(size_t(e), 0x3C));
}

INSTANTIATE_TEST_SUITE_P(ElementTypes, DataChannelRectTransfer, ::testing::Values(-1, -2, -3, -4, 3));

class DataChannelShiftedCopy : public ::testing::TestWithParam<ChannelType>
{
};

// Copies of one type shifted off the tile grid by odd amounts, one axis or both, in whole tiles
// and at the edges, from data and from uniform source tiles: element for element the plain copy.
TEST_P(DataChannelShiftedCopy, MatchesThePlainCopyForEveryShift)
{
    const ChannelType type = GetParam();
    const QPoint shifts[] = {{1, 1}, {0, 37}, {63, 0}, {17, 63}, {-5, -1}, {-64, 65}};
    for (const QPoint shift : shifts) {
        SCOPED_TRACE(testing::Message() << "shift " << shift.x() << ", " << shift.y());
        DataChannel source(QSize(261, 200), type);
        DataChannel target(QSize(230, 211), type);
        const int32_t e = source.elementSize();
        std::mt19937 random(uint32_t(shift.x() * 1000 + shift.y()));
        for (DataChannel* channel : {&source, &target}) {
            std::vector<uint8_t> bytes(size_t(channel->width()) * size_t(channel->height()) * size_t(e));
            for (auto& b : bytes)
                b = uint8_t(random());
            ASSERT_TRUE(channel->writeRect(channel->bounds(), bytes.data(), int64_t(channel->width()) * e));
        }
        std::vector<uint8_t> value(size_t(e), 0x5A);
        source.fill(DataRect(64, 64, 128, 128), value.data());
        value.assign(size_t(e), 0xC3);
        source.fill(DataRect(128, 64, 192, 128), value.data());
        const DataRect rect(2, 3, 250, 190);
        const QPoint at(rect.left + shift.x(), rect.top + shift.y());
        const auto from = readAll(source);
        auto expected = readAll(target);
        for (int y = rect.top; y < rect.bottom; ++y) {
            for (int x = rect.left; x < rect.right; ++x) {
                const int tx = x + shift.x();
                const int ty = y + shift.y();
                if (tx < 0 || ty < 0 || tx >= target.width() || ty >= target.height())
                    continue;
                std::memcpy(&expected[size_t(ty * target.width() + tx) * size_t(e)],
                    &from[size_t(y * source.width() + x) * size_t(e)], size_t(e));
            }
        }
        target.copyRect(source, rect, at);
        EXPECT_EQ(readAll(target), expected);
    }
}

INSTANTIATE_TEST_SUITE_P(ElementTypes, DataChannelShiftedCopy, ::testing::Values(-1, -2, -3, -4, 3));

TEST(DataChannelRectTransfer, EmptyOrOutsideRectanglesAreRefused)
{
    DataChannel channel(QSize(100, 70), -1);
    std::vector<uint8_t> buffer(200 * 200, 0x5A);
    for (const DataRect& rect : {DataRect(0, 0, 0, 10), DataRect(5, 5, 4, 9), DataRect(-1, 0, 10, 10),
             DataRect(90, 60, 101, 70), DataRect(0, 0, 100, 71)}) {
        EXPECT_FALSE(channel.readRect(rect, buffer.data(), 200));
        EXPECT_FALSE(channel.writeRect(rect, buffer.data(), 200));
    }
    EXPECT_EQ(buffer, std::vector<uint8_t>(200 * 200, 0x5A));
    for (uint8_t p : readAll(channel))
        ASSERT_EQ(p, 0);
}

TEST(DataChannelResize, KeepSharesOldTilesAndShowsZeroBeyondTheOldImage)
{
    DataChannel channel(QSize(100, 70), -1);
    paint8(channel, 9);
    {
        // Stored elements beyond the image in the edge tiles.
        TileWriteAccess writer(&channel, 3, 0);
        std::memset(writer.data(), 0xCC, 4096);
    }
    const auto old = readAll(channel);
    const TileDescriptor* interior = channel.tileDescriptor(0);
    const TileDescriptor* edge = channel.tileDescriptor(1);
    channel.resize(QSize(200, 200), true);
    EXPECT_EQ(channel.size(), QSize(200, 200));
    EXPECT_EQ(channel.tileCounts(), QSize(4, 4));
    EXPECT_EQ(channel.tileDescriptor(0), interior);
    // Nobody else holds the right edge tile: its border is cleared in place, not in a copy.
    EXPECT_EQ(channel.tileDescriptor(channel.tileIndex(1, 0)), edge);
    const auto grown = readAll(channel);
    for (int y = 0; y < 200; ++y)
        for (int x = 0; x < 200; ++x)
            ASSERT_EQ(grown[size_t(y * 200 + x)], x < 100 && y < 70 ? old[size_t(y * 100 + x)] : 0) << x << "," << y;
}

TEST(DataChannelResize, KeepSharesEveryTileOfTheOverlap)
{
    DataChannel channel(QSize(128, 128), -1);
    paint8(channel, 10);
    std::vector<const TileDescriptor*> tiles;
    for (int i = 0; i < 4; ++i)
        tiles.push_back(channel.tileDescriptor(i));
    channel.resize(QSize(256, 256), true);
    EXPECT_EQ(channel.tileDescriptor(channel.tileIndex(0, 0)), tiles[0]);
    EXPECT_EQ(channel.tileDescriptor(channel.tileIndex(1, 0)), tiles[1]);
    EXPECT_EQ(channel.tileDescriptor(channel.tileIndex(0, 1)), tiles[2]);
    EXPECT_EQ(channel.tileDescriptor(channel.tileIndex(1, 1)), tiles[3]);
    channel.resize(QSize(64, 64), false);
    EXPECT_EQ(channel.tileCount(), 1);
    EXPECT_EQ(at8(channel, 5, 5), 0);
}

TEST(DataChannelUniformQueries, RectAndRegion)
{
    DataChannel channel(QSize(200, 200), -1);
    const uint8_t value = 9;
    channel.fill(DataRect(0, 0, 150, 100), &value);
    uint8_t out = 0;
    EXPECT_TRUE(channel.isRectUniform(DataRect(10, 10, 140, 90), &out));
    EXPECT_EQ(out, 9);
    EXPECT_FALSE(channel.isRectUniform(DataRect(10, 10, 160, 90), nullptr));
    EXPECT_TRUE(channel.isRectUniform(DataRect(150, 100, 400, 400), &out));
    EXPECT_EQ(out, 0);
    EXPECT_FALSE(channel.isRectUniform(DataRect(300, 300, 400, 400), nullptr));
    DataRegion region;
    region.add(DataRect(0, 0, 10, 10));
    region.add(DataRect(100, 50, 120, 60));
    EXPECT_TRUE(channel.isRegionUniform(region, &out));
    EXPECT_EQ(out, 9);
    region.add(DataRect(190, 190, 200, 200));
    EXPECT_FALSE(channel.isRegionUniform(region, nullptr));
    EXPECT_FALSE(channel.isUniform(nullptr));
    DataChannel zero(QSize(70, 70), -4);
    double d = 1.0;
    EXPECT_TRUE(zero.isUniform(&d));
    EXPECT_EQ(d, 0.0);
}
