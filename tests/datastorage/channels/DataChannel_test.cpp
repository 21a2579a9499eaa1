#include "datastorage/channels/DataChannel.h"
#include "datastorage/channels/TileAccess.h"
#include "datastorage/tiles/TileDescriptor.h"
#include "datastorage/tiles/UniformTileRegistry.h"

#include "datastorage/ScratchTempFolder.h"
#include "support/MessageCapture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <stdexcept>
#include <vector>

using namespace Vemar::DataStorage;

namespace {

// Reads the whole channel into a plain array of elements (elementSize bytes each).
std::vector<uint8_t> readAll(const DataChannel& channel)
{
    const size_t e = size_t(channel.elementSize());
    std::vector<uint8_t> pixels(size_t(channel.width()) * size_t(channel.height()) * e);
    if (!pixels.empty()) {
        EXPECT_TRUE(channel.readRect(channel.bounds(), pixels.data(), int64_t(channel.width()) * int64_t(e)));
    }
    return pixels;
}

uint8_t at8(const DataChannel& channel, int x, int y)
{
    uint8_t value = 0xEE;
    channel.readRect(DataRect(x, y, x + 1, y + 1), &value, 1);
    return value;
}

void set8(DataChannel& channel, int x, int y, uint8_t value)
{
    ASSERT_TRUE(channel.writeRect(DataRect(x, y, x + 1, y + 1), &value, 1));
}

// A deterministic, non-uniform 8-bit image written through writeRect.
void paint8(DataChannel& channel, uint32_t seed)
{
    std::vector<uint8_t> pixels(size_t(channel.width()) * size_t(channel.height()));
    std::mt19937 random(seed);
    for (auto& p : pixels)
        p = uint8_t(random());
    ASSERT_TRUE(channel.writeRect(channel.bounds(), pixels.data(), channel.width()));
}

const TileDescriptor* registryTile(int32_t elementSize, const void* value)
{
    // A scratch channel filled with the value holds the registry's tile of it.
    static std::vector<DataChannel::ptr_t> keep;
    const ChannelType type = elementSize == 1 ? -1 : elementSize == 2 ? -2 : elementSize == 4 ? -3 : -4;
    DataChannel::ptr_t channel(new DataChannel(QSize(64, 64), type));
    channel->fill(channel->bounds(), value);
    keep.push_back(channel);
    return channel->tileDescriptor(0);
}

} // namespace

TEST(DataChannelConstruction, NewChannelSharesOneZeroTile)
{
    DataChannel channel(QSize(100, 70), -1);
    EXPECT_EQ(channel.tileCounts(), QSize(2, 2));
    const TileDescriptor* zero = channel.tileDescriptor(0);
    for (int i = 1; i < 4; ++i)
        EXPECT_EQ(channel.tileDescriptor(i), zero);
    EXPECT_EQ(zero->state(), TileDescriptor::StateUniform);
    EXPECT_TRUE(UniformTileRegistry::get().contains(zero));
    EXPECT_GE(zero->holders(), 5); // four slots and the registry
    for (uint8_t p : readAll(channel))
        ASSERT_EQ(p, 0);
}

TEST(DataChannelConstruction, InvalidTypesAndSizesAreRefused)
{
    for (ChannelType type : {0, -5, -32, 128, 1000}) {
        try {
            DataChannel channel(QSize(10, 10), type);
            ADD_FAILURE() << "type " << type << " accepted";
        } catch (const std::runtime_error& error) {
            EXPECT_STREQ(error.what(), "DataChannel with element size = 0") << type;
        }
    }
    EXPECT_THROW(DataChannel(QSize(-1, 10), -1), std::runtime_error);
    EXPECT_THROW(DataChannel(QSize(2000000000, 2000000000), -1), std::runtime_error);
    EXPECT_NO_THROW(DataChannel(QSize(0, 0), -2));
    EXPECT_NO_THROW(DataChannel(QSize(64, 64), 127));
}

// Sides within a tile of the int range made tile rectangles overflow, and the writes then went
// past the tile table. Sides beyond 2^30 and more than 2^24 tiles are refused up front.
TEST(DataChannelConstruction, SizesPastTheLimitAreRefusedWithAClearMessage)
{
    const QSize tooLarge[] = {QSize(INT32_MAX, 1), QSize(1, INT32_MAX - 10), QSize(DataChannel::MaxSide + 1, 1),
        QSize(DataChannel::MaxSide, DataChannel::MaxSide), QSize(64 * 4097, 64 * 4096)};
    for (QSize size : tooLarge) {
        try {
            DataChannel channel(size, -1);
            ADD_FAILURE() << size.width() << " x " << size.height() << " accepted";
        } catch (const std::runtime_error& error) {
            EXPECT_STREQ(error.what(), "DataChannel larger than the limit") << size.width() << " x " << size.height();
        }
    }
}

// The widest channel allowed: its last pixels are written and read back where they belong.
TEST(DataChannelConstruction, TheFarEdgeOfTheWidestChannelIsReachable)
{
    DataChannel channel(QSize(DataChannel::MaxSide, 1), -1);
    EXPECT_EQ(channel.tilesAcross(), int32_t(DataChannel::MaxTiles));
    const uint8_t pixels[5] = {1, 2, 3, 4, 5};
    const DataRect edge(DataChannel::MaxSide - 5, 0, DataChannel::MaxSide, 1);
    ASSERT_TRUE(channel.writeRect(edge, pixels, 5));
    uint8_t back[6] = {};
    ASSERT_TRUE(channel.readRect(DataRect(DataChannel::MaxSide - 6, 0, DataChannel::MaxSide, 1), back, 6));
    EXPECT_EQ(std::vector<uint8_t>(back, back + 6), (std::vector<uint8_t>{0, 1, 2, 3, 4, 5}));
}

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

TEST(DataChannelCopyOnWrite, CopySharesEveryTileUntilOneSideWrites)
{
    DataChannel source(QSize(200, 130), -1);
    paint8(source, 1);
    std::vector<const TileDescriptor*> before;
    std::vector<int32_t> holders;
    for (int i = 0; i < source.tileCount(); ++i) {
        before.push_back(source.tileDescriptor(i));
        holders.push_back(before.back()->holders());
    }
    const auto original = readAll(source);

    DataChannel copy(source);
    for (int i = 0; i < source.tileCount(); ++i) {
        EXPECT_EQ(copy.tileDescriptor(i), before[size_t(i)]) << "tile " << i;
        EXPECT_EQ(before[size_t(i)]->holders(), holders[size_t(i)] + 1) << "tile " << i;
    }

    // One element written through the copy gives only that tile a new descriptor.
    const int32_t target = copy.tileIndex(1, 1);
    {
        TileWriteAccess writer(&copy, uint32_t(target), 0);
        ASSERT_TRUE(writer.isValid());
        static_cast<uint8_t*>(writer.data())[5] = uint8_t(original[size_t(64 * 200 + 69)] + 1);
    }
    for (int i = 0; i < source.tileCount(); ++i) {
        if (i == target)
            EXPECT_NE(copy.tileDescriptor(i), before[size_t(i)]);
        else
            EXPECT_EQ(copy.tileDescriptor(i), before[size_t(i)]) << "tile " << i;
        EXPECT_EQ(source.tileDescriptor(i), before[size_t(i)]);
    }
    EXPECT_EQ(readAll(source), original);
    EXPECT_EQ(at8(copy, 69, 64), uint8_t(original[size_t(64 * 200 + 69)] + 1));
}

// A write that covers a shared tile whole gives the writer a new tile holding just the written
// bytes; the other holder keeps its tile, bytes and count, and no pin is left behind.
TEST(DataChannelCopyOnWrite, WholeTileWriteReplacesASharedTileWithoutTouchingIt)
{
    DataChannel source(QSize(200, 130), -1);
    paint8(source, 3);
    const auto original = readAll(source);
    DataChannel copy(source);
    const int32_t target = copy.tileIndex(1, 1);
    const TileDescriptor* shared = source.tileDescriptor(target);
    const int32_t holders = shared->holders();
    std::vector<uint8_t> whole(64 * 64);
    for (size_t i = 0; i < whole.size(); ++i)
        whole[i] = uint8_t(i * 5 + 9);
    ASSERT_TRUE(copy.writeRect(DataRect(64, 64, 128, 128), whole.data(), 64));
    const TileDescriptor* made = copy.tileDescriptor(target);
    ASSERT_NE(made, shared);
    EXPECT_EQ(shared->holders(), holders - 1);
    EXPECT_EQ(shared->readPins() + shared->writePins(), 0);
    EXPECT_EQ(made->readPins() + made->writePins(), 0);
    std::vector<uint8_t> back(whole.size());
    ASSERT_TRUE(copy.readRect(DataRect(64, 64, 128, 128), back.data(), 64));
    EXPECT_EQ(back, whole);
    EXPECT_EQ(readAll(source), original);
}

TEST(DataChannelCopyOnWrite, AssignmentAndSameTypeConversionShare)
{
    DataChannel source(QSize(130, 64), -2);
    std::vector<uint16_t> pixels(130 * 64);
    for (size_t i = 0; i < pixels.size(); ++i)
        pixels[i] = uint16_t(i * 13);
    ASSERT_TRUE(source.writeRect(source.bounds(), pixels.data(), 130 * 2));
    DataChannel assigned;
    assigned = source;
    DataChannel converted(source, -2);
    EXPECT_TRUE(assigned.sameTiles(source));
    EXPECT_TRUE(converted.sameTiles(source));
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

TEST(DataChannelUniform, WriteOfEqualElementsCollapsesToTheRegistryTile)
{
    DataChannel channel(QSize(128, 128), -1);
    std::vector<uint8_t> nines(64 * 64, 9);
    ASSERT_TRUE(channel.writeRect(DataRect(64, 0, 128, 64), nines.data(), 64));
    const uint8_t nine = 9;
    EXPECT_EQ(channel.tileDescriptor(1), registryTile(1, &nine));
    EXPECT_EQ(channel.tileDescriptor(1)->state(), TileDescriptor::StateUniform);
}

// The full test at the end of writeRect decides both ways: a varied tile is known as data, so its
// first reader does not pin it to test it again.
TEST(DataChannelUniform, WriteOfVariedElementsLeavesDataDecided)
{
    DataChannel channel(QSize(128, 128), -1);
    std::vector<uint8_t> varied(64 * 64, 9);
    varied[4095] = 10; // only the last element differs
    ASSERT_TRUE(channel.writeRect(DataRect(64, 0, 128, 64), varied.data(), 64));
    EXPECT_EQ(channel.tileDescriptor(1)->state(), TileDescriptor::StateData);
    EXPECT_FALSE(channel.isTileUniform(1));
}

// The full test compares whole elements of every size: a tile equal everywhere but in the last
// byte of its last element is data, and one equal everywhere is uniform.
TEST(DataChannelUniform, FullTestSeesTheLastByteOfEveryElementSize)
{
    for (const ChannelType type : {ChannelType(-1), ChannelType(-2), ChannelType(-3), ChannelType(-4)}) {
        DataChannel channel(QSize(128, 64), type);
        const auto e = size_t(channel.elementSize());
        std::vector<uint8_t> tile(64 * 64 * e);
        for (size_t i = 0; i < tile.size(); ++i)
            tile[i] = uint8_t(0x40 + i % e);
        ASSERT_TRUE(channel.writeRect(DataRect(0, 0, 64, 64), tile.data(), int64_t(64 * e)));
        tile.back() ^= 1;
        ASSERT_TRUE(channel.writeRect(DataRect(64, 0, 128, 64), tile.data(), int64_t(64 * e)));
        EXPECT_EQ(channel.tileDescriptor(0)->state(), TileDescriptor::StateUniform) << "element size " << e;
        EXPECT_EQ(channel.tileDescriptor(1)->state(), TileDescriptor::StateData) << "element size " << e;
    }
}

// A reader of a run of tiles learns which are uniform, and their values, in one look: tiles
// decided either way, and one a quick test left for the next reader to decide.
TEST(DataChannelUniform, UniformTilesOfARunAnswerAsTileByTile)
{
    using Vemar::Testing::MessageCapture;
    DataChannel channel(QSize(64 * 5, 64), -2);
    std::vector<uint16_t> nines(64 * 64, 9);
    ASSERT_TRUE(channel.writeRect(DataRect(64, 0, 128, 64), nines.data(), 128));
    std::vector<uint16_t> varied = nines;
    varied[100] = 10;
    ASSERT_TRUE(channel.writeRect(DataRect(128, 0, 192, 64), varied.data(), 128));
    {
        TileWriteAccess writer(&channel, 3, 0);
        std::fill_n(static_cast<uint16_t*>(writer.data()), 4096, uint16_t(5));
    }
    ASSERT_TRUE(channel.writeRect(DataRect(256, 0, 320, 64), varied.data(), 128));

    uint16_t values[5] = {0xAAAA, 0xAAAA, 0xAAAA, 0xAAAA, 0xAAAA};
    EXPECT_EQ(channel.uniformTiles(0, 5, reinterpret_cast<uint8_t*>(values)), uint64_t(0b01011));
    EXPECT_EQ(values[0], 0);
    EXPECT_EQ(values[1], 9);
    EXPECT_EQ(values[3], 5);
    for (int32_t index = 0; index < 5; ++index)
        EXPECT_EQ(channel.isTileUniform(index), index != 2 && index != 4) << index;
    EXPECT_EQ(channel.uniformTiles(2, 2, reinterpret_cast<uint8_t*>(values)), uint64_t(0b10));

    // A run reaching past the tile table is refused whole.
    const MessageCapture capture;
    EXPECT_EQ(channel.uniformTiles(3, 3, reinterpret_cast<uint8_t*>(values)), uint64_t(0));
    EXPECT_EQ(MessageCapture::count(), 1);
}

TEST(DataChannelUniform, QuickTestLeavesUncheckedUntilTheNextRead)
{
    DataChannel channel(QSize(128, 128), -1);
    {
        TileWriteAccess writer(&channel, 0, 0);
        std::memset(writer.data(), 5, 4096);
    }
    const TileDescriptor* written = channel.tileDescriptor(0);
    EXPECT_EQ(written->state(), TileDescriptor::StateUnchecked);
    const uint8_t five = 5;
    EXPECT_TRUE(channel.isTileUniform(0));
    EXPECT_EQ(channel.tileDescriptor(0), registryTile(1, &five));
}

TEST(DataChannelUniform, QuickTestSeesOnlyTheEndsOfA16BitTile)
{
    DataChannel channel(QSize(128, 128), -2);
    {
        TileWriteAccess writer(&channel, 0, 0);
        auto* data = static_cast<uint16_t*>(writer.data());
        for (int i = 0; i < 4096; ++i)
            data[i] = i < 32 || i >= 4096 - 32 ? 300 : uint16_t(i);
    }
    const TileDescriptor* written = channel.tileDescriptor(0);
    EXPECT_EQ(written->state(), TileDescriptor::StateUnchecked);
    EXPECT_FALSE(channel.isTileUniform(0));
    EXPECT_EQ(channel.tileDescriptor(0), written);
    EXPECT_EQ(written->state(), TileDescriptor::StateData);
}

TEST(DataChannelUniform, EdgeTileWithUniformValidPartBecomesTheRegistryTile)
{
    DataChannel channel(QSize(100, 70), -1);
    {
        // The stored elements beyond the image differ; only the valid 36 x 64 part counts.
        TileWriteAccess writer(&channel, 1, 0);
        auto* data = static_cast<uint8_t*>(writer.data());
        for (int y = 0; y < 64; ++y)
            for (int x = 0; x < 64; ++x)
                data[y * 64 + x] = x < 36 ? 3 : uint8_t(x);
    }
    const uint8_t three = 3;
    EXPECT_EQ(channel.tileDescriptor(1), registryTile(1, &three));
}

TEST(DataChannelUniform, AnotherWriterStillAtWorkDefersTheDecision)
{
    DataChannel channel(QSize(128, 128), -1);
    TileWriteAccess first(&channel, 0, 1);
    std::memset(first.data(), 4, 4096);
    {
        TileWriteAccess second(first);
        EXPECT_EQ(second.descriptor()->writePins(), 2);
    }
    EXPECT_EQ(channel.tileDescriptor(0), first.descriptor()) << "the first writer has not finished";
    first.finish();
    const uint8_t four = 4;
    EXPECT_EQ(channel.tileDescriptor(0), registryTile(1, &four));
}

TEST(DataChannelUniform, ReplacedTileIsNotRegisteredByAFinishingWriter)
{
    DataChannel channel(QSize(128, 128), -1);
    TileWriteAccess writer(&channel, 0, 1);
    std::memset(writer.data(), 6, 4096);
    const TileReadAccess keepAlive(&channel, 0);
    TileDescriptor* written = writer.descriptor();
    ASSERT_EQ(keepAlive.descriptor(), written);
    const uint8_t eight = 8;
    channel.setTileUniform(0, &eight); // the slot moves on while the writer still works
    writer.finish();
    EXPECT_FALSE(UniformTileRegistry::get().contains(written)) << "a tile no slot holds was registered";
    EXPECT_EQ(at8(channel, 0, 0), 8);
}

TEST(DataChannelUniform, WriterThatSawTwoValuesSkipsTheTest)
{
    DataChannel channel(QSize(128, 128), -1);
    TileWriteAccess writer(&channel, 0, 1);
    auto* data = static_cast<uint8_t*>(writer.data());
    for (int i = 0; i < 4096; ++i)
        data[i] = uint8_t(i);
    TileDescriptor* written = writer.descriptor();
    writer.markMixed();
    writer.finish();
    EXPECT_EQ(channel.tileDescriptor(0), written);
    EXPECT_EQ(written->state(), TileDescriptor::StateData);
    EXPECT_FALSE(channel.isTileUniform(0));
}

TEST(DataChannelUniform, TheMixedMarkEndsWithItsTile)
{
    // Marked on tile 0, then moved on: tile 1 of one value is still found uniform.
    DataChannel channel(QSize(128, 128), -1);
    TileWriteAccess writer(&channel, 0, 1);
    static_cast<uint8_t*>(writer.data())[1] = 1;
    writer.markMixed();
    writer.moveTo(1);
    std::memset(writer.data(), 7, 4096);
    writer.finish();
    const uint8_t seven = 7;
    EXPECT_EQ(channel.tileDescriptor(1), registryTile(1, &seven));
    TileWriteAccess moved(&channel, 0, 1);
    moved.markMixed();
    TileWriteAccess target = std::move(moved);
    EXPECT_EQ(moved.descriptor(), nullptr);
    std::memset(target.data(), 3, 4096);
    TileDescriptor* written = target.descriptor();
    target.finish();
    EXPECT_EQ(channel.tileDescriptor(0), written) << "the mark moves with the access";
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

// Every operation that takes a tile index refuses one outside the tile table with a critical
// message and leaves the channel (and the caller's buffer) as it was.
TEST(DataChannelTileIndex, IndicesOutsideTheTileTableAreRefused)
{
    using Vemar::Testing::MessageCapture;
    DataChannel channel(QSize(100, 70), -2); // 2 x 2 tiles
    DataChannel other(QSize(100, 70), -2);
    const uint16_t seven = 7;
    other.setTileUniform(0, &seven);
    const std::vector<uint8_t> before = readAll(channel);
    for (int32_t index : {-1, 4, 5, -2147483647 - 1, 2147483647}) {
        const MessageCapture capture;
        EXPECT_FALSE(channel.isTileUniform(index)) << index;
        EXPECT_EQ(channel.tileDescriptor(index), nullptr) << index;
        channel.setTileUniform(index, &seven);
        uint16_t value = 0x5A5A;
        channel.tileValue(index, &value);
        EXPECT_EQ(value, 0x5A5A) << index;
        channel.shareTile(index, other, 0);
        channel.shareTile(0, other, index);
        EXPECT_EQ(MessageCapture::count(), 6) << index;
        for (const std::string& text : MessageCapture::messages())
            EXPECT_NE(text.find("is not one of the 4 tiles"), std::string::npos) << text;
    }
    EXPECT_EQ(readAll(channel), before);
    for (int32_t index = 0; index < channel.tileCount(); ++index)
        EXPECT_EQ(channel.tileDescriptor(index), channel.tileDescriptor(0)) << index; // still the zero tile

    // The last index is still one of them.
    const MessageCapture capture;
    channel.setTileUniform(3, &seven);
    EXPECT_TRUE(channel.isTileUniform(3));
    uint16_t value = 0;
    channel.tileValue(3, &value);
    EXPECT_EQ(value, 7);
    EXPECT_EQ(MessageCapture::count(), 0);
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

TEST(DataChannelCompare, DiffTilesAndSameTiles)
{
    DataChannel a(QSize(200, 130), -1);
    paint8(a, 11);
    DataChannel b(a);
    EXPECT_TRUE(a.sameTiles(b));
    DataRegion region;
    a.diffTiles(b, region);
    EXPECT_TRUE(region.isEmpty());
    set8(b, 130, 70, uint8_t(at8(a, 130, 70) + 1));
    EXPECT_FALSE(a.sameTiles(b));
    a.diffTiles(b, region);
    ASSERT_EQ(region.count(), 1);
    EXPECT_EQ(region.rect(0), DataRect(128, 64, 192, 128));

    DataChannel other(QSize(10, 10), -1);
    DataRegion whole;
    a.diffTiles(other, whole);
    ASSERT_EQ(whole.count(), 1);
    EXPECT_EQ(whole.rect(0), a.bounds());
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

TEST(TileAccess, OutOfRangeIndexIsNotValid)
{
    DataChannel channel(QSize(100, 70), -1);
    TileReadAccess none(&channel, TileReadAccess::NoTile);
    EXPECT_FALSE(none.isValid());
    EXPECT_EQ(none.data(), nullptr);
    TileReadAccess past(&channel, 4);
    EXPECT_FALSE(past.isValid());
    EXPECT_EQ(past.data(), nullptr);
    TileWriteAccess writePast(&channel, 4, 0);
    EXPECT_FALSE(writePast.isValid());
    EXPECT_EQ(writePast.data(), nullptr);
    TileReadAccess valid(&channel, 3);
    EXPECT_TRUE(valid.isValid());
    valid.moveTo(9);
    EXPECT_FALSE(valid.isValid());
    EXPECT_EQ(valid.index(), TileReadAccess::NoTile);
}

TEST(TileAccess, ReadPinKeepsAReplacedTileAlive)
{
    DataChannel channel(QSize(64, 64), -1);
    paint8(channel, 12);
    std::vector<uint8_t> before(4096);
    TileReadAccess reader(&channel, 0);
    std::memcpy(before.data(), reader.data(), 4096);
    TileDescriptor* pinned = reader.descriptor();
    EXPECT_EQ(pinned->holders(), 1);
    channel.setTileUniform(0, nullptr);
    EXPECT_EQ(pinned->holders(), 0);
    EXPECT_EQ(pinned->readPins(), 1);
    EXPECT_EQ(std::memcmp(before.data(), reader.data(), 4096), 0);
}

TEST(TileAccess, CopiesCountTheirOwnPins)
{
    DataChannel channel(QSize(64, 64), -1);
    paint8(channel, 13);
    TileReadAccess reader(&channel, 0);
    {
        TileReadAccess copy(reader);
        TileReadAccess assigned;
        assigned = reader;
        EXPECT_EQ(reader.descriptor()->readPins(), 3);
    }
    EXPECT_EQ(reader.descriptor()->readPins(), 1);
    TileReadAccess moved(std::move(reader));
    EXPECT_FALSE(reader.isValid());
    EXPECT_EQ(moved.descriptor()->readPins(), 1);
}
