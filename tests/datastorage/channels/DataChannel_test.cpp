// The channel's slots and its tile accesses: construction, sharing and copy-on-write, the uniform
// tests that end a write, tile indices, comparisons and the accesses' pins.

#include "datastorage/channels/DataChannel.h"
#include "datastorage/channels/TileAccess.h"
#include "datastorage/tiles/SwapFile.h"
#include "datastorage/tiles/TileDataAllocator.h"
#include "datastorage/tiles/TileDescriptor.h"
#include "datastorage/tiles/UniformTileRegistry.h"

#include "datastorage/ScratchTempFolder.h"
#include "datastorage/channels/ChannelContents.h"
#include "support/MessageCapture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <stdexcept>
#include <vector>

using namespace Vemar::DataStorage;
using namespace Vemar::DataStorage::Testing;

namespace {

// Writes a single one-byte element through writeRect, so the write takes the ordinary
// copy-on-write path. The assertion ends only this helper, and the calling test runs on after a
// failure.
void set8(DataChannel& channel, int x, int y, uint8_t value)
{
    ASSERT_TRUE(channel.writeRect(DataRect(x, y, x + 1, y + 1), &value, 1));
}

} // namespace

TEST(DataChannelConstruction, NewChannelSharesOneZeroTile)
{
    DataChannel channel(QSize(100, 70), -1);
    // Tile counts round up: with tiles of 64 x 64, 100 columns need two tiles across and 70 rows
    // need two down.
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
    // Positive types are raw element sizes in bytes and stop at 127, so 128 and 1000 fail. Zero
    // gives no element size, and -5 and -32 are not numeric types.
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
    // An empty channel is legal, unlike a negative side, and 127 is the largest raw element size
    // accepted.
    EXPECT_NO_THROW(DataChannel(QSize(0, 0), -2));
    EXPECT_NO_THROW(DataChannel(QSize(64, 64), 127));
}

// Sides within a tile of the int range made tile rectangles overflow, and the writes then went
// past the tile table. Sides beyond 2^30 and more than 2^24 tiles are refused up front.
TEST(DataChannelConstruction, SizesPastTheLimitAreRefusedWithAClearMessage)
{
    // The first three sizes break the side limit alone. MaxSide squared passes the side check but
    // needs 2^48 tiles, a count that does not fit 32 bits. The last has modest sides, yet 4097 x
    // 4096 tiles is 16781312, which is 4096 more than 2^24.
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
    // A single row of 2^30 pixels makes 2^30 / 64 = 2^24 tiles, so this channel sits exactly on
    // both limits at once.
    DataChannel channel(QSize(DataChannel::MaxSide, 1), -1);
    EXPECT_EQ(channel.tilesAcross(), int32_t(DataChannel::MaxTiles));
    const uint8_t pixels[5] = {1, 2, 3, 4, 5};
    const DataRect edge(DataChannel::MaxSide - 5, 0, DataChannel::MaxSide, 1);
    ASSERT_TRUE(channel.writeRect(edge, pixels, 5));
    uint8_t back[6] = {};
    // Reading starts one pixel before the written edge. The leading 0 expected there shows that
    // the write did not spill to the left.
    ASSERT_TRUE(channel.readRect(DataRect(DataChannel::MaxSide - 6, 0, DataChannel::MaxSide, 1), back, 6));
    EXPECT_EQ(std::vector<uint8_t>(back, back + 6), (std::vector<uint8_t>{0, 1, 2, 3, 4, 5}));
}

TEST(DataChannelCopyOnWrite, CopySharesEveryTileUntilOneSideWrites)
{
    // 200 x 130 pixels make 4 x 3 tiles, with partly filled ones in the last column and the last
    // row.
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
        // A rise of exactly one relies on paint8 leaving each slot with a tile of its own. A tile
        // held by two slots would gain two holders from the copy.
        EXPECT_EQ(before[size_t(i)]->holders(), holders[size_t(i)] + 1) << "tile " << i;
    }

    // One element written through the copy gives only that tile a new descriptor.
    const int32_t target = copy.tileIndex(1, 1);
    {
        // The inner scope ends the write: the access gives up its pin when destroyed, before the
        // descriptors are compared.
        TileWriteAccess writer(&copy, uint32_t(target), 0);
        ASSERT_TRUE(writer.isValid());
        // Byte 5 of tile (1, 1) is pixel x = 64 + 5 = 69, y = 64, found at 64 * 200 + 69 = 12869
        // in the packed copy. Adding one makes the new value differ whatever paint8 put there.
        static_cast<uint8_t*>(writer.data())[5] = uint8_t(original[size_t(64 * 200 + 69)] + 1);
    }
    for (int i = 0; i < source.tileCount(); ++i) {
        if (i == target)
            EXPECT_NE(copy.tileDescriptor(i), before[size_t(i)]);
        else
            EXPECT_EQ(copy.tileDescriptor(i), before[size_t(i)]) << "tile " << i;
        // The source must keep its descriptor even for the written tile, since the writer is the
        // side that moves to a new one.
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
    // Taken while both channels still hold the tile, so the write below has to lower it by exactly
    // one.
    const int32_t holders = shared->holders();
    std::vector<uint8_t> whole(64 * 64);
    // The factor 5 is odd, so the bytes run through all 256 values. The tile is therefore not
    // uniform and stays a tile of the copy's own instead of becoming a registry tile.
    for (size_t i = 0; i < whole.size(); ++i)
        whole[i] = uint8_t(i * 5 + 9);
    ASSERT_TRUE(copy.writeRect(DataRect(64, 64, 128, 128), whole.data(), 64));
    const TileDescriptor* made = copy.tileDescriptor(target);
    ASSERT_NE(made, shared);
    EXPECT_EQ(shared->holders(), holders - 1);
    // Pins are counted on the old tile as well as the new one, because a pin left on the replaced
    // tile would keep it alive after its last holder let go.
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
    // Converting to the type the source already has needs no new pixels, so the result holds the
    // source's tiles just as plain assignment does.
    DataChannel converted(source, -2);
    EXPECT_TRUE(assigned.sameTiles(source));
    EXPECT_TRUE(converted.sameTiles(source));
}

TEST(DataChannelUniform, WriteOfEqualElementsCollapsesToTheRegistryTile)
{
    DataChannel channel(QSize(128, 128), -1);
    std::vector<uint8_t> nines(64 * 64, 9);
    // The rectangle covers tile 1 exactly, columns 64 to 127 of the first tile row, so every
    // element of the tile is known to the write.
    ASSERT_TRUE(channel.writeRect(DataRect(64, 0, 128, 64), nines.data(), 64));
    const uint8_t nine = 9;
    // The slot is compared by address: a private tile full of nines would read the same but would
    // not be the shared one.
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
    // The answer must agree with the state already decided by the write.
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
        // Bytes inside an element differ while the elements are equal: with four-byte elements the
        // tile repeats 40 41 42 43 in hex. A test comparing neighbouring bytes instead of whole
        // elements would wrongly call it varied.
        for (size_t i = 0; i < tile.size(); ++i)
            tile[i] = uint8_t(0x40 + i % e);
        ASSERT_TRUE(channel.writeRect(DataRect(0, 0, 64, 64), tile.data(), int64_t(64 * e)));
        // Flipping one bit of the final byte leaves elements 0 to 4094 equal and changes the last
        // one only in its last byte, so a comparison that stops early misses it.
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
    // Five tiles in one row: 0 stays the zero tile, 1 becomes uniform nines, 2 and 4 are varied,
    // and 3 is filled with fives through a write access. The stride of 128 bytes below is 64
    // elements of two bytes.
    DataChannel channel(QSize(64 * 5, 64), -2);
    std::vector<uint16_t> nines(64 * 64, 9);
    ASSERT_TRUE(channel.writeRect(DataRect(64, 0, 128, 64), nines.data(), 128));
    std::vector<uint16_t> varied = nines;
    varied[100] = 10;
    ASSERT_TRUE(channel.writeRect(DataRect(128, 0, 192, 64), varied.data(), 128));
    {
        // Test flag 0 asks for the quick test only, so tile 3 is still undecided when the run is
        // examined.
        TileWriteAccess writer(&channel, 3, 0);
        std::fill_n(static_cast<uint16_t*>(writer.data()), 4096, uint16_t(5));
    }
    ASSERT_TRUE(channel.writeRect(DataRect(256, 0, 320, 64), varied.data(), 128));

    // The filler differs from every tile value, so an entry that was never filled in cannot pass
    // for a result.
    uint16_t values[5] = {0xAAAA, 0xAAAA, 0xAAAA, 0xAAAA, 0xAAAA};
    // Bit i stands for tile i of the run: 0b01011 has bits 0, 1 and 3 set, the zero, nine and five
    // tiles. Values are checked for those entries only.
    EXPECT_EQ(channel.uniformTiles(0, 5, reinterpret_cast<uint8_t*>(values)), uint64_t(0b01011));
    EXPECT_EQ(values[0], 0);
    EXPECT_EQ(values[1], 9);
    EXPECT_EQ(values[3], 5);
    for (int32_t index = 0; index < 5; ++index)
        EXPECT_EQ(channel.isTileUniform(index), index != 2 && index != 4) << index;
    // Bits count from the start of the run and not from tile 0: here bit 0 is the varied tile 2
    // and bit 1 is the uniform tile 3.
    EXPECT_EQ(channel.uniformTiles(2, 2, reinterpret_cast<uint8_t*>(values)), uint64_t(0b10));

    // A run reaching past the tile table is refused whole.
    const MessageCapture capture;
    // Tiles 3 to 5 are asked for and the table ends at 4. Although tile 3 is uniform, its bit is
    // not set, and the whole call logs a single message.
    EXPECT_EQ(channel.uniformTiles(3, 3, reinterpret_cast<uint8_t*>(values)), uint64_t(0));
    EXPECT_EQ(MessageCapture::count(), 1);
}

TEST(DataChannelUniform, QuickTestLeavesUncheckedUntilTheNextRead)
{
    DataChannel channel(QSize(128, 128), -1);
    {
        // With flag 0, finishing the write does not settle a full tile of equal bytes, it only
        // leaves it open.
        TileWriteAccess writer(&channel, 0, 0);
        std::memset(writer.data(), 5, 4096);
    }
    // Looking up the descriptor does not run the test, which is why the undecided state can be
    // observed here.
    const TileDescriptor* written = channel.tileDescriptor(0);
    EXPECT_EQ(written->state(), TileDescriptor::StateUnchecked);
    const uint8_t five = 5;
    // This question forces the full test. On success the slot moves to the registry tile, so the
    // earlier pointer no longer describes the slot and is not used again.
    EXPECT_TRUE(channel.isTileUniform(0));
    EXPECT_EQ(channel.tileDescriptor(0), registryTile(1, &five));
}

TEST(DataChannelUniform, QuickTestSeesOnlyTheEndsOfA16BitTile)
{
    DataChannel channel(QSize(128, 128), -2);
    {
        TileWriteAccess writer(&channel, 0, 0);
        auto* data = static_cast<uint16_t*>(writer.data());
        // The first and last 32 elements are 300 and the middle ones hold their own index.
        // Elements 0 and 4095 agree, so a look at the ends cannot rule out a uniform tile.
        for (int i = 0; i < 4096; ++i)
            data[i] = i < 32 || i >= 4096 - 32 ? 300 : uint16_t(i);
    }
    const TileDescriptor* written = channel.tileDescriptor(0);
    EXPECT_EQ(written->state(), TileDescriptor::StateUnchecked);
    // The full test meets element 32, whose value 32 differs from 300, and decides for data. The
    // tile then stays in its slot and only its state changes.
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
        // Column 1 starts at pixel 64 of 100, which leaves 36 valid columns. Columns 36 to 63 get
        // their own index, so a test over the stored 64 x 64 elements would find the tile varied.
        auto* data = static_cast<uint8_t*>(writer.data());
        for (int y = 0; y < 64; ++y)
            for (int x = 0; x < 64; ++x)
                data[y * 64 + x] = x < 36 ? 3 : uint8_t(x);
    }
    const uint8_t three = 3;
    // No read comes first: unlike the full-size tiles written with flag 0 above, this edge tile is
    // settled when the write ends.
    EXPECT_EQ(channel.tileDescriptor(1), registryTile(1, &three));
}

TEST(DataChannelUniform, AnotherWriterStillAtWorkDefersTheDecision)
{
    DataChannel channel(QSize(128, 128), -1);
    // Flag 1 asks for the full test at the end of the write, so without a second writer this tile
    // would be decided at once.
    TileWriteAccess first(&channel, 0, 1);
    std::memset(first.data(), 4, 4096);
    {
        // Copying a write access adds a pin of its own. When the copy ends, the first pin remains,
        // and the tile may still change under a test run at that moment.
        TileWriteAccess second(first);
        EXPECT_EQ(second.descriptor()->writePins(), 2);
    }
    EXPECT_EQ(channel.tileDescriptor(0), first.descriptor()) << "the first writer has not finished";
    // The last writer to leave runs the test, and only then does the slot move to the registry
    // tile.
    first.finish();
    const uint8_t four = 4;
    EXPECT_EQ(channel.tileDescriptor(0), registryTile(1, &four));
}

TEST(DataChannelUniform, ReplacedTileIsNotRegisteredByAFinishingWriter)
{
    DataChannel channel(QSize(128, 128), -1);
    TileWriteAccess writer(&channel, 0, 1);
    std::memset(writer.data(), 6, 4096);
    // The read pin keeps the descriptor alive once the slot lets go of it, so the address asked
    // about below still belongs to this tile.
    const TileReadAccess keepAlive(&channel, 0);
    TileDescriptor* written = writer.descriptor();
    ASSERT_EQ(keepAlive.descriptor(), written);
    const uint8_t eight = 8;
    channel.setTileUniform(0, &eight); // the slot moves on while the writer still works
    // The tile is full of sixes and would pass the full test. Finishing must notice that the slot
    // now holds another tile, and must neither register the old one nor put it back over the
    // eights.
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
    // The writer declares that it has seen two different values, so finishing can set the state to
    // data without reading the tile.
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
    // Moving on ends the write of tile 0 and begins that of tile 1. A mark carried along would
    // leave the sevens below as plain data.
    writer.moveTo(1);
    std::memset(writer.data(), 7, 4096);
    writer.finish();
    const uint8_t seven = 7;
    EXPECT_EQ(channel.tileDescriptor(1), registryTile(1, &seven));
    TileWriteAccess moved(&channel, 0, 1);
    // The mark is deliberately untrue here, since the tile is then filled with one value. Had the
    // move dropped it, the full test would replace the descriptor with the registry tile.
    moved.markMixed();
    TileWriteAccess target = std::move(moved);
    EXPECT_EQ(moved.descriptor(), nullptr);
    std::memset(target.data(), 3, 4096);
    TileDescriptor* written = target.descriptor();
    target.finish();
    EXPECT_EQ(channel.tileDescriptor(0), written) << "the mark moves with the access";
}

// Every operation that takes a tile index refuses one outside the tile table with a critical
// message and leaves the channel (and the caller's buffer) as it was.
TEST(DataChannelTileIndex, IndicesOutsideTheTileTableAreRefused)
{
    using Vemar::Testing::MessageCapture;
    DataChannel channel(QSize(100, 70), -2); // 2 x 2 tiles
    DataChannel other(QSize(100, 70), -2);
    const uint16_t seven = 7;
    // Tile 0 of the other channel differs from the zero tiles, so a share that went through by
    // mistake would show in the final comparison.
    other.setTileUniform(0, &seven);
    const std::vector<uint8_t> before = readAll(channel);
    // Covers both sides of the valid range 0 to 3 and both int extremes. The lowest int is written
    // as a subtraction because 2147483648 does not fit an int.
    for (int32_t index : {-1, 4, 5, -2147483647 - 1, 2147483647}) {
        const MessageCapture capture;
        EXPECT_FALSE(channel.isTileUniform(index)) << index;
        EXPECT_EQ(channel.tileDescriptor(index), nullptr) << index;
        channel.setTileUniform(index, &seven);
        // A recognisable value that must survive, because a refused read may not write to the
        // caller's buffer.
        uint16_t value = 0x5A5A;
        channel.tileValue(index, &value);
        EXPECT_EQ(value, 0x5A5A) << index;
        channel.shareTile(index, other, 0);
        channel.shareTile(0, other, index);
        // One message per refused call: isTileUniform, tileDescriptor, setTileUniform, tileValue
        // and the two shareTile calls, which test the target and the source index in turn.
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

TEST(DataChannelCompare, DiffTilesAndSameTiles)
{
    DataChannel a(QSize(200, 130), -1);
    paint8(a, 11);
    DataChannel b(a);
    EXPECT_TRUE(a.sameTiles(b));
    DataRegion region;
    a.diffTiles(b, region);
    EXPECT_TRUE(region.isEmpty());
    // Pixel (130, 70) lies in tile column 130 / 64 = 2 and row 70 / 64 = 1, so the difference is
    // reported as that whole tile, from (128, 64) to (192, 128).
    set8(b, 130, 70, uint8_t(at8(a, 130, 70) + 1));
    EXPECT_FALSE(a.sameTiles(b));
    a.diffTiles(b, region);
    ASSERT_EQ(region.count(), 1);
    EXPECT_EQ(region.rect(0), DataRect(128, 64, 192, 128));

    // Channels of different sizes cannot be matched tile by tile, so everything counts as
    // different. The region is the pixel bounds and is not rounded up to whole tiles.
    DataChannel other(QSize(10, 10), -1);
    DataRegion whole;
    a.diffTiles(other, whole);
    ASSERT_EQ(whole.count(), 1);
    EXPECT_EQ(whole.rect(0), a.bounds());
}

TEST(TileAccess, OutOfRangeIndexIsNotValid)
{
    DataChannel channel(QSize(100, 70), -1);
    TileReadAccess none(&channel, TileReadAccess::NoTile);
    EXPECT_FALSE(none.isValid());
    EXPECT_EQ(none.data(), nullptr);
    // The table has 2 x 2 tiles, so 4 is the first index past it.
    TileReadAccess past(&channel, 4);
    EXPECT_FALSE(past.isValid());
    EXPECT_EQ(past.data(), nullptr);
    TileWriteAccess writePast(&channel, 4, 0);
    EXPECT_FALSE(writePast.isValid());
    EXPECT_EQ(writePast.data(), nullptr);
    TileReadAccess valid(&channel, 3);
    EXPECT_TRUE(valid.isValid());
    // A failed move does not fall back to tile 3: the access ends up empty and its index reads
    // NoTile.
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
    // Holders count slots and the registry, while pins are counted apart, so the reader does not
    // show up here.
    EXPECT_EQ(pinned->holders(), 1);
    channel.setTileUniform(0, nullptr);
    // No slot holds the tile any more and the read pin alone keeps its descriptor and bytes, so
    // the reader's pointer stays usable.
    EXPECT_EQ(pinned->holders(), 0);
    EXPECT_EQ(pinned->readPins(), 1);
    EXPECT_EQ(std::memcmp(before.data(), reader.data(), 4096), 0);
}

// Write accesses started as one run, as large writes start a tile row, end as each started alone
// would: shared tiles are copied (their contents kept, or not read where overwritten whole), a
// paged-out tile comes back, accesses past the channel's end hold nothing, and finishing them
// together gives up every pin and still decides the uniform tiles.
TEST(TileAccess, WriteAccessesStartedAsARunActAsEachStartedAlone)
{
    // The swap file has to be ready before a block is evicted, as the paged-out bytes need
    // somewhere to go.
    ASSERT_TRUE(SwapFileInit());
    constexpr int32_t Tiles = 5;
    DataChannel source(QSize(64 * Tiles, 64), -1);
    paint8(source, 21);
    const std::vector<uint8_t> painted = readAll(source);
    DataChannel channel(source); // every tile shared
    {
        // Tile 3 first gets a descriptor of its own, so evicting its block leaves the source's
        // tile alone. The varied bytes keep it from turning into a registry tile.
        TileWriteAccess own(&channel, 3, 0);
        for (int i = 0; i < 4096; ++i)
            static_cast<uint8_t*>(own.data())[i] = uint8_t(i * 5);
    }
    // Eviction takes away the block while the descriptor stays in the slot, which is the state
    // startRun has to recover from.
    ASSERT_TRUE(TileDataAllocator::evictBlock(channel.tileDescriptor(3)->block()));
    ASSERT_EQ(channel.tileDescriptor(3)->block(), nullptr);

    // Every other access of the array, two past the end.
    constexpr int32_t Count = Tiles + 2;
    // True promises that the whole tile will be overwritten, so its old bytes need not be read.
    // Tiles 1, 3 and 4 must arrive with their contents, and the last two entries lie past the
    // channel's end.
    const bool whole[Count] = {true, false, true, false, false, true, false};
    TileWriteAccess writers[2 * Count];
    for (TileWriteAccess& writer : writers)
        writer.setTestFlag(1);
    // The step of 2 puts tile t in writers[2 * t]. The accesses at odd places, and those at 10 and
    // 12 for tiles 5 and 6, must stay empty.
    TileWriteAccess::startRun(&channel, 0, whole, Count, writers, 2);
    for (int32_t i = 0; i < 2 * Count; ++i) {
        const TileWriteAccess& writer = writers[i];
        const bool started = i % 2 == 0 && i / 2 < Tiles;
        ASSERT_EQ(writer.isValid(), started) << "access " << i;
        if (!started)
            continue;
        const int32_t t = i / 2;
        EXPECT_EQ(writer.index(), uint32_t(t));
        EXPECT_EQ(writer.descriptor(), channel.tileDescriptor(t));
        EXPECT_NE(writer.descriptor(), source.tileDescriptor(t)) << "tile " << t << " still shared";
        EXPECT_EQ(writer.descriptor()->writePins(), 1);
    }
    auto tileOf = [&](int32_t t) { return static_cast<uint8_t*>(writers[2 * t].data()); };
    for (int i = 0; i < 4096; ++i) {
        // Converts a tile offset to the packed 320-wide image: i = 65 is row 1, column 1 of tile
        // 1, so it is read at 1 * 320 + 64 + 1 = 385.
        ASSERT_EQ(tileOf(1)[i], painted[size_t(i / 64) * 64 * Tiles + 64 + size_t(i % 64)]) << "kept tile 1";
        ASSERT_EQ(tileOf(3)[i], uint8_t(i * 5)) << "restored tile 3";
    }
    std::memset(tileOf(0), 7, 4096); // one value, left to the uniform test
    // Only the first row of tile 1 is replaced. Its other rows must still hold the painted bytes
    // at the end.
    std::memset(tileOf(1), 200, 64);
    // Tile 2 was started as overwritten whole, so its contents are not checked on arrival and
    // every element is written here.
    for (int i = 0; i < 4096; ++i)
        tileOf(2)[i] = uint8_t(i);
    std::memset(tileOf(4), 9, 4096);
    // Tiles 0 and 4 stay unmarked, which leaves them as the ones the uniform test has to settle.
    for (int32_t t : {1, 2, 3})
        writers[2 * t].markMixed();
    std::vector<const TileDescriptor*> written;
    for (int32_t t = 0; t < Tiles; ++t)
        written.push_back(channel.tileDescriptor(t));
    // A step of 1 over the whole array also passes the empty accesses, which finishRun has to
    // skip.
    TileWriteAccess::finishRun(writers, 1, 2 * Count);

    for (const TileWriteAccess& writer : writers)
        EXPECT_FALSE(writer.isValid());
    EXPECT_EQ(readAll(source), painted);
    const uint8_t seven = 7;
    const uint8_t nine = 9;
    EXPECT_EQ(channel.tileDescriptor(0), registryTile(1, &seven));
    EXPECT_EQ(channel.tileDescriptor(4), registryTile(1, &nine));
    for (int32_t t : {1, 2, 3}) {
        EXPECT_EQ(channel.tileDescriptor(t), written[size_t(t)]);
        EXPECT_EQ(written[size_t(t)]->readPins() + written[size_t(t)]->writePins(), 0) << "tile " << t;
    }
    for (int x = 0; x < 64; ++x) {
        EXPECT_EQ(at8(channel, 64 + x, 0), 200);
        // Row 1 of tile 1 begins at 320 + 64 in the packed image. It was never written, so it
        // shows that the copied contents lasted through the finish.
        EXPECT_EQ(at8(channel, 64 + x, 1), painted[size_t(64 * Tiles) + 64 + size_t(x)]);
        EXPECT_EQ(at8(channel, 128 + x, 1), uint8_t(64 + x));
    }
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
        // The original, the constructed copy and the assigned copy each own one pin. The two
        // copies give theirs up when the scope ends.
        EXPECT_EQ(reader.descriptor()->readPins(), 3);
    }
    EXPECT_EQ(reader.descriptor()->readPins(), 1);
    // Moving hands over the existing pin, so the count stays at 1 and the source is left empty.
    TileReadAccess moved(std::move(reader));
    EXPECT_FALSE(reader.isValid());
    EXPECT_EQ(moved.descriptor()->readPins(), 1);
}
