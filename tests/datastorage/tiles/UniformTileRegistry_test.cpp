/*
 * Checks that tiles whose 4096 elements all hold one value come to share a single descriptor
 * through a registry, and that the test for such tiles compares exact bytes. A tile is either
 * filled by hand, settled by checkUniform() and then offered to share(), or requested by value
 * through tileForValue(). The registry is one object for the whole process and holds its entries
 * itself, so values registered by one test can still be there in the next. Tests that count
 * entries therefore purge first, and the teardown test runs in a process of its own.
 */
#include "datastorage/channels/DataChannel.h"
#include "datastorage/channels/TileAccess.h"
#include "datastorage/tiles/TileDescriptor.h"
#include "datastorage/tiles/UniformTileRegistry.h"

#include "datastorage/ScratchTempFolder.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <stdexcept>
#include <unistd.h>
#include <vector>

using namespace Vemar::DataStorage;
using Vemar::DataStorage::Testing::scratchFolder;

namespace {

UniformTileRegistry& registry()
{
    return UniformTileRegistry::get();
}

// A descriptor of elementSize whose 4096 elements are written by fill, in state 2 (unchecked).
TileDescriptorRef uncheckedTile(int32_t elementSize, const std::function<void(uint8_t*)>& fill)
{
    TileDescriptorRef tile = TileDescriptor::create(elementSize);
    // The guard keeps only a raw pointer. It is destroyed after the return value is formed, so the
    // descriptor still has a holder when the pin is dropped.
    TilePinGuard pin(tile.get(), TileWrite);
    fill(static_cast<uint8_t*>(tile->data()));
    tile->setState(TileDescriptor::StateUnchecked);
    return tile;
}

// The tile is left unchecked although its elements are equal, so callers run checkUniform() before
// share(). The value must have elementSize readable bytes.
TileDescriptorRef uniformTile(int32_t elementSize, const void* value)
{
    return uncheckedTile(elementSize, [&](uint8_t* data) {
        for (int i = 0; i < 4096; ++i)
            std::memcpy(data + size_t(i) * size_t(elementSize), value, size_t(elementSize));
    });
}

} // namespace

TEST(UniformTileRegistry, TwoTilesOfOneValueShareOneDescriptor)
{
    DataChannel a(QSize(64, 64), -1);
    DataChannel b(QSize(64, 64), -1);
    // The registry is not called here: by the time each pass has destroyed its writer, the written
    // tile must have been recognised as uniform and shared.
    for (DataChannel* channel : {&a, &b}) {
        TileWriteAccess writer(channel, 0, 1);
        std::memset(writer.data(), 7, 4096);
    }
    const TileDescriptor* shared = a.tileDescriptor(0);
    EXPECT_EQ(b.tileDescriptor(0), shared);
    EXPECT_EQ(shared->holders(), 3); // two slots and the registry
    EXPECT_TRUE(registry().contains(shared));
}

TEST(UniformTileRegistry, ShareRegistersAFirstValueAndReplacesLaterOnes)
{
    const uint16_t value = 0x1234;
    TileDescriptorRef first = uniformTile(2, &value);
    ASSERT_EQ(first->checkUniform(), TileDescriptor::CheckFoundUniform);
    // The value must be new to the registry, or share() would replace first with an older tile.
    // The raw pointer records which descriptor went in, since share() may change the reference it
    // is given.
    TileDescriptor* registered = first.get();
    registry().share(&first, 2);
    EXPECT_EQ(first.get(), registered);
    EXPECT_TRUE(registry().contains(registered));

    TileDescriptorRef second = uniformTile(2, &value);
    ASSERT_EQ(second->checkUniform(), TileDescriptor::CheckFoundUniform);
    registry().share(&second, 2);
    EXPECT_EQ(second.get(), registered);
}

TEST(UniformTileRegistry, FourByteValuesWithOneKeyAreToldApartByTheFullValue)
{
    const uint32_t low = 0x01ABCDEF;
    const uint32_t high = 0x02ABCDEF;
    // The two values agree in their low 24 bits, 0xABCDEF, and differ only in the top byte, 0x01
    // against 0x02, which the key leaves out.
    ASSERT_EQ(UniformTileRegistry::keyFor(4, &low), UniformTileRegistry::keyFor(4, &high));
    TileDescriptorRef a;
    TileDescriptorRef b;
    registry().tileForValue(&a, 4, &low);
    registry().tileForValue(&b, 4, &high);
    ASSERT_NE(a.get(), b.get());
    TileDescriptorRef again;
    // With two entries under one key, a lookup that trusted the key alone could return the tile of
    // low.
    registry().tileForValue(&again, 4, &high);
    EXPECT_EQ(again.get(), b.get());
    uint32_t value = 0;
    again->value(&value);
    EXPECT_EQ(value, high);
}

TEST(UniformTileRegistry, ThreeByteElementsAreKeyedAndMatchedByTheirOwnBytes)
{
    // Exactly three bytes: reading a fourth would be caught by the address sanitizer.
    std::unique_ptr<uint8_t[]> first(new uint8_t[3]{1, 2, 3});
    std::unique_ptr<uint8_t[]> second(new uint8_t[3]{1, 2, 4});
    // The first byte is the lowest: 1, 2, 3 give 0x030201, and the element size fills the low
    // eight bits, making 0x03020103.
    EXPECT_EQ(UniformTileRegistry::keyFor(3, first.get()), (0x030201u << 8) | 3u);
    TileDescriptorRef a;
    TileDescriptorRef b;
    TileDescriptorRef c;
    registry().tileForValue(&a, 3, first.get());
    registry().tileForValue(&b, 3, second.get());
    registry().tileForValue(&c, 3, first.get());
    EXPECT_NE(a.get(), b.get());
    EXPECT_EQ(a.get(), c.get());
    uint8_t value[3] = {};
    b->value(value);
    EXPECT_EQ(std::memcmp(value, second.get(), 3), 0);
}

TEST(UniformTileRegistry, LargeRawElementsAreComparedByteForByte)
{
    uint8_t first[16];
    uint8_t second[16];
    for (int i = 0; i < 16; ++i)
        first[i] = second[i] = uint8_t(i + 1);
    second[15] = 99; // the key sees only the first bytes
    TileDescriptorRef a;
    TileDescriptorRef b;
    // Size and leading bytes agree, so the two values get the same key, and only comparing as far
    // as the last byte, 16 against 99, separates them.
    registry().tileForValue(&a, 16, first);
    registry().tileForValue(&b, 16, second);
    EXPECT_NE(a.get(), b.get());
    uint8_t value[16];
    b->value(value);
    EXPECT_EQ(std::memcmp(value, second, 16), 0);
}

TEST(UniformTileRegistry, ElementSizesOutsideTheTileMemoryAreRefused)
{
    const uint8_t value[200] = {};
    // 128 is the first size above the largest accepted one, 127. The array has 200 bytes, so even
    // the largest size tried here stays within it.
    for (int32_t size : {0, -1, 128, 200}) {
        TileDescriptorRef slot;
        EXPECT_THROW(registry().tileForValue(&slot, size, value), std::logic_error) << size;
        EXPECT_FALSE(slot) << size;
    }
    // Only the low byte of the size enters the key, so -1 gives 0xFF, with zeros where the value's
    // bytes would be.
    EXPECT_EQ(UniformTileRegistry::keyFor(-1, value), 0xFFu) << "no byte of the value is read";
}

TEST(UniformTileRegistry, NullValueGivesTheZeroTile)
{
    TileDescriptorRef zero;
    registry().tileForValue(&zero, 8, nullptr);
    EXPECT_EQ(zero->state(), TileDescriptor::StateUniform);
    EXPECT_EQ(zero->elementSize(), 8);
    TilePinGuard pin(zero.get(), TileRead);
    // The elements are compared as bytes because a comparison as doubles would also accept
    // negative zero.
    const auto* elements = static_cast<const double*>(zero->data());
    for (int i = 0; i < 4096; ++i)
        ASSERT_EQ(std::memcmp(&elements[i], "\0\0\0\0\0\0\0\0", 8), 0) << i;
}

TEST(UniformTileRegistry, PurgeBeforeANewEntryOnlyAboveTheThreshold)
{
    registry().purge(); // start from a registry without idle entries
    std::vector<TileDescriptorRef> held;
    // 100 entries: 50 still used by their tiles, 50 held by the registry alone.
    for (uint16_t v = 1; registry().entryCount() < 100; ++v) {
        // This reference ends with each pass, so an odd value leaves the registry as the only
        // holder, while an even one gains a second holder in held.
        TileDescriptorRef tile;
        registry().tileForValue(&tile, 2, &v);
        if (v % 2 == 0)
            held.push_back(tile);
    }
    const uint16_t next = 5000;
    // 5000 lies beyond the values used by the loop, so this is a new entry. The reference lives to
    // the end of the test, which keeps its entry through the later purge.
    TileDescriptorRef hundredFirst = uniformTile(2, &next);
    ASSERT_EQ(hundredFirst->checkUniform(), TileDescriptor::CheckFoundUniform);
    registry().share(&hundredFirst, 2);
    EXPECT_EQ(registry().entryCount(), 101) << "100 entries must not purge";

    const uint16_t another = 5001;
    TileDescriptorRef hundredSecond = uniformTile(2, &another);
    ASSERT_EQ(hundredSecond->checkUniform(), TileDescriptor::CheckFoundUniform);
    // Now 101 entries exist, so the purge runs before the insertion: 101 less 50 idle ones leaves
    // 51, and the new entry makes 52.
    registry().share(&hundredSecond, 2);
    // The idle half went; the used half, the first shared tile's entry and the new one stayed.
    EXPECT_EQ(registry().entryCount(), int32_t(held.size()) + 1 + 1);
    for (const auto& tile : held)
        EXPECT_TRUE(registry().contains(tile.get()));
}

TEST(UniformTileRegistry, PurgeKeepsEntriesThatChannelsStillUse)
{
    DataChannel channel(QSize(64, 64), -2);
    const uint16_t used = 321;
    channel.fill(channel.bounds(), &used);
    TileDescriptorRef idle;
    const uint16_t unused = 322;
    registry().tileForValue(&idle, 2, &unused);
    // The raw pointer adds no holder, so after reset() the registry alone keeps the descriptor.
    // After the purge it serves only as an address to look up and must not be followed.
    TileDescriptor* idleTile = idle.get();
    idle.reset();
    EXPECT_TRUE(registry().contains(idleTile));
    // At least one rather than exactly one, because earlier tests in the process may have left
    // idle entries too.
    EXPECT_GE(registry().purge(), 1);
    EXPECT_FALSE(registry().contains(idleTile));
    EXPECT_TRUE(registry().contains(channel.tileDescriptor(0)));
}

TEST(TileDescriptorUniform, CheckOfAUniformTileDoesNotPin)
{
    const uint8_t value = 3;
    TileDescriptorRef tile;
    registry().tileForValue(&tile, 1, &value);
    // A tile already in the uniform state answers CheckUniform, while CheckFoundUniform is the
    // answer for an unchecked tile just found to be uniform.
    EXPECT_EQ(tile->checkUniform(), TileDescriptor::CheckUniform);
    EXPECT_EQ(tile->readPins(), 0);
}

TEST(TileDescriptorUniform, UncheckedTileWithADifferentLastElementBecomesData)
{
    TileDescriptorRef tile = uncheckedTile(1, [](uint8_t* data) {
        std::memset(data, 4, 4096);
        // Only the very last element differs, so a scan that stopped early would wrongly report a
        // uniform tile.
        data[4095] = 5;
    });
    EXPECT_EQ(tile->checkUniform(), TileDescriptor::CheckData);
    EXPECT_EQ(tile->state(), TileDescriptor::StateData);
    EXPECT_EQ(tile->readPins(), 0);
}

TEST(TileDescriptorUniform, NegativeZeroAmongZerosIsNotUniform)
{
    TileDescriptorRef tile = uncheckedTile(8, [](uint8_t* data) {
        std::memset(data, 0, 8 * 4096);
        // Negative zero equals zero as a double but has its sign bit set, so sharing the zero tile
        // would lose that bit. The check must compare bits, not numbers.
        const double negativeZero = -0.0;
        std::memcpy(data + 8 * 1000, &negativeZero, 8);
    });
    EXPECT_EQ(tile->checkUniform(), TileDescriptor::CheckData);
}

// One tile content for the full test. The differing byte is an offset into the whole tile, from 0
// to 4096 * elementSize - 1, not an element number. The name becomes part of the test name, so it
// must be unique and alphanumeric.
struct UniformCase
{
    const char* name;
    int32_t elementSize;
    int32_t differingByte; // -1: all equal
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// UniformCase.
void PrintTo(const UniformCase& c, std::ostream* os)
{
    *os << c.name;
}

class TileDescriptorFullTest : public ::testing::TestWithParam<UniformCase>
{
};

TEST_P(TileDescriptorFullTest, FindsEveryDifferingByte)
{
    const UniformCase& c = GetParam();
    TileDescriptorRef tile = uncheckedTile(c.elementSize, [&](uint8_t* data) {
        // Bytes within an element differ from each other, so size 3 repeats 0x40, 0x41, 0x42:
        // uniform by element, though not by byte.
        for (int i = 0; i < 4096 * c.elementSize; ++i)
            data[i] = uint8_t(0x40 + i % c.elementSize);
        // Flipping one bit is the smallest possible difference. For ThreeMiddle, offset 6001 is
        // the middle byte of element 2000, which turns from 0x41 into 0x40.
        if (c.differingByte >= 0)
            data[c.differingByte] ^= 1;
    });
    TilePinGuard pin(tile.get(), TileRead);
    EXPECT_EQ(tile->testUniform(c.elementSize), c.differingByte < 0);
    // The buffer holds four bytes, so the 8-byte cases must not read their value into it.
    if (c.differingByte < 0 && c.elementSize <= 4) {
        uint8_t value[4] = {};
        tile->value(value);
        for (int i = 0; i < c.elementSize; ++i)
            EXPECT_EQ(value[i], 0x40 + i);
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, TileDescriptorFullTest,
    ::testing::Values(UniformCase{"Byte", 1, -1}, UniformCase{"ByteSecond", 1, 1}, UniformCase{"ByteLast", 1, 4095},
        UniformCase{"Short", 2, -1}, UniformCase{"ShortHigh", 2, 3}, UniformCase{"ShortLast", 2, 8191},
        UniformCase{"Int", 4, -1}, UniformCase{"IntTop", 4, 7}, UniformCase{"Three", 3, -1},
        UniformCase{"ThreeMiddle", 3, 3 * 2000 + 1}, UniformCase{"Double", 8, -1},
        UniformCase{"DoubleLast", 8, 8 * 4096 - 1}),
    [](const ::testing::TestParamInfo<UniformCase>& info) { return std::string(info.param.name); });

TEST(TileDescriptorUniform, RectangleTestLooksOnlyInsideTheRectangle)
{
    TileDescriptorRef tile = uncheckedTile(2, [](uint8_t* data) {
        auto* elements = reinterpret_cast<uint16_t*>(data);
        for (int y = 0; y < 64; ++y)
            for (int x = 0; x < 64; ++x)
                elements[y * 64 + x] = x >= 10 && x < 20 && y >= 5 && y < 30 ? 9 : uint16_t(x + y * 64);
    });
    TilePinGuard pin(tile.get(), TileRead);
    // The right and bottom edges are exclusive: columns 10 to 19 and rows 5 to 29 hold the 9s.
    EXPECT_TRUE(tile->isUniformIn(2, DataRect(10, 5, 20, 30)));
    // Coordinates count modulo the tile size of 64, so 74 becomes column 10 and 133 becomes row 5.
    EXPECT_TRUE(tile->isUniformIn(2, DataRect(64 + 10, 128 + 5, 64 + 20, 128 + 30))); // channel coordinates
    // One column or row more takes in other values, such as 9 + 5 * 64 = 329 at column 9, row 5.
    EXPECT_FALSE(tile->isUniformIn(2, DataRect(9, 5, 20, 30)));
    EXPECT_FALSE(tile->isUniformIn(2, DataRect(10, 5, 20, 31)));
    // A rectangle without width counts as uniform.
    EXPECT_TRUE(tile->isUniformIn(2, DataRect(3, 3, 3, 10)));
    // The answer covers only part of the tile, so it must not settle the state of the whole.
    EXPECT_EQ(tile->state(), TileDescriptor::StateUnchecked);
}

namespace {

// Registered before the registry exists, so it runs after the registry's exit-time teardown.
void checkRegistryAfterTeardown()
{
    const bool gone = UniformTileRegistry::instance() == nullptr && UniformTileRegistry::purgeInstance() == 0;
    // _Exit ends the process at once with a code that tells success, 3, from failure, 4. Calling
    // exit again from an exit handler would be undefined.
    std::_Exit(gone ? 3 : 4);
}

} // namespace

TEST(UniformTileRegistryDeathTest, AfterTheExitTimeTeardownPurgeReturnsZero)
{
    // A fresh process, so that the registry is created inside the statement.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // Exit handlers and static destructors run in reverse order of registration: what the inner
    // block creates goes first, then the folder, and the registry check last, whose code 3
    // replaces the 0 given to exit. The inner block is needed because exit does not destroy local
    // objects, and the channel must be gone before the teardown.
    EXPECT_EXIT(
        {
            std::atexit(checkRegistryAfterTeardown);
            // The fresh process's own scratch folder goes at exit, once the swap file made inside
            // the statement has gone before it.
            std::atexit([] { ::rmdir(scratchFolder().c_str()); });
            {
                DataChannel channel(QSize(64, 64), -1); // creates the registry with its zero tile
                const uint8_t value = 5;
                channel.fill(channel.bounds(), &value);
            }
            std::exit(0);
        },
        ::testing::ExitedWithCode(3), "");
}
