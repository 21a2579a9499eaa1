/*
 * Checks an image store with several levels, where a level has half the size of the one before it
 * until a single 64-pixel tile holds the picture. Pixels are written on the current level, other
 * levels are brought up to date when they are read, and validity words record per tile which
 * channels are built. Writes also grow a pending region, which notifyUpdated turns into a signal
 * with a transaction number. Several tests call notifyUpdated before the change they examine,
 * because a new pyramid starts with everything pending and that would mix with the change itself.
 */
#include "datastorage/channels/PixelPlane.h"
#include "datastorage/pyramids/DataPyramid.h"
#include "datastorage/pyramids/PyramidLevel.h"

#include "cmm/Profile.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <vector>

using namespace Vemar::DataStorage;

namespace {

// The ids are 2, 3 and 4, so a tile valid in all three channels has the validity word 1 << 2 | 1
// << 3 | 1 << 4 = 0x1C, the number many tests below compare with.
const ChannelSet RGB(3, ChannelId_Red, ChannelId_Green, ChannelId_Blue);

// Reads one pixel through a half-open rectangle of 1 x 1. The value is preset to 0xEE, so a null
// channel fails the expectation and still returns something defined instead of crashing the test.
uint8_t pixel8(DataChannel* channel, int x, int y)
{
    uint8_t value = 0xEE;
    EXPECT_NE(channel, nullptr);
    if (channel != nullptr) {
        // The last argument is the distance between rows of the target buffer. It is 1 here for
        // one 8-bit pixel, 2 for one 16-bit pixel and the picture width for whole 8-bit images.
        EXPECT_TRUE(channel->readRect(DataRect(x, y, x + 1, y + 1), &value, 1));
    }
    return value;
}

// A failed ASSERT leaves this helper alone, not the test that called it, so the caller goes on
// with its next line after a null channel.
void fill8(DataChannel* channel, const DataRect& rect, uint8_t value)
{
    ASSERT_NE(channel, nullptr);
    channel->fill(rect, &value);
}

// Records the signals of a pyramid in order.
struct SignalLog
{
    std::vector<std::pair<std::string, int>> events;

    // The lambdas capture this and the connections have no context object, so they last as long as
    // the pyramid. The log must therefore stay at its address and be alive whenever the pyramid
    // emits.
    explicit SignalLog(DataPyramid& pyramid)
    {
        QObject::connect(&pyramid, &DataPyramid::Recreated, [this](int t) { events.emplace_back("Recreated", t); });
        QObject::connect(&pyramid, &DataPyramid::Updated, [this](int t) { events.emplace_back("Updated", t); });
        QObject::connect(
            &pyramid, &DataPyramid::PaletteChanged, [this](int t) { events.emplace_back("PaletteChanged", t); });
        QObject::connect(
            &pyramid, &DataPyramid::ProfileChanged, [this](int t) { events.emplace_back("ProfileChanged", t); });
    }
    // Drops the transaction numbers, which come from a shared counter and depend on what ran
    // before, so that a test can compare the order of signals with a fixed list.
    std::vector<std::string> names() const
    {
        std::vector<std::string> result;
        for (const auto& e : events)
            result.push_back(e.first);
        return result;
    }
};

// The first entry is written without a check, so count must be at least 1. Giving another
// firstEntry makes a palette that differs in content from one with the same count.
DataPalette::ptr_t makePalette(int32_t count, bool smoothing, uint32_t firstEntry)
{
    DataPalette::ptr_t palette(new DataPalette);
    palette->setEntryCount(count);
    palette->setSmoothing(smoothing);
    palette->entries()[0] = firstEntry;
    return palette;
}

} // namespace

// ---- geometry ----

struct GeometryCase
{
    QSize size;
    // Expected sizes from level 0, the finest, to the coarsest; the length of the list is also the
    // expected level count.
    std::vector<QSize> levels;
};

class PyramidGeometry : public ::testing::TestWithParam<GeometryCase>
{
};

TEST_P(PyramidGeometry, LevelSizesHalveDownToOneTile)
{
    const GeometryCase& c = GetParam();
    DataPyramid pyramid(RGB, ChannelType_u8, c.size, nullptr);
    // This has to be an ASSERT: with a wrong count the loop below would index past the end of the
    // expected sizes.
    ASSERT_EQ(pyramid.levelCount(), int32_t(c.levels.size()));
    for (int32_t i = 0; i < pyramid.levelCount(); ++i) {
        EXPECT_EQ(pyramid.level(i).size(), c.levels[size_t(i)]) << "level " << i;
        EXPECT_EQ(pyramid.level(i).index(), i);
        EXPECT_EQ(pyramid.level(i).owner(), &pyramid);
        // Every level starts wholly changed.
        EXPECT_EQ(pyramid.level(i).changedRegion().bounds(), pyramid.level(i).bounds());
        EXPECT_EQ(pyramid.level(i).channel(ChannelId_Green)->size(), c.levels[size_t(i)]);
    }
    // A new pyramid has its whole area pending, so its first notifyUpdated sends a signal even
    // when nothing was written.
    EXPECT_EQ(pyramid.pendingRegion().bounds(), pyramid.bounds());
}

// An empty or negative size is replaced by 64 x 64. Sides are halved rounding up and stay at least
// 1: 65 x 64 needs two tiles across, so it gets a second level of 33 x 32. For 1 x 257 the height
// goes 257, 129, 65, 33, and the level of 65 still needs two tiles, which is why a fourth one
// follows.
INSTANTIATE_TEST_SUITE_P(Sizes, PyramidGeometry,
    ::testing::Values(GeometryCase{QSize(0, 0), {QSize(64, 64)}}, GeometryCase{QSize(-5, 100), {QSize(64, 64)}},
        GeometryCase{QSize(1, 1), {QSize(1, 1)}}, GeometryCase{QSize(64, 64), {QSize(64, 64)}},
        GeometryCase{QSize(65, 64), {QSize(65, 64), QSize(33, 32)}},
        GeometryCase{QSize(200, 100), {QSize(200, 100), QSize(100, 50), QSize(50, 25)}},
        GeometryCase{QSize(1, 257), {QSize(1, 257), QSize(1, 129), QSize(1, 65), QSize(1, 33)}},
        GeometryCase{QSize(129, 3), {QSize(129, 3), QSize(65, 2), QSize(33, 1)}}));

// The count follows from the longer side in tiles, halved rounding up until one is left. 192
// pixels are 3 tiles, then 2, then 1, which makes 3 levels; 16384 pixels are 256 tiles and make 9.
// An empty size gives 0 here, while the constructor replaces such a size before it builds levels.
TEST(PyramidGeometryRules, LevelCountForSize)
{
    // INT32_MAX pixels round up to 33554432 tiles, which is 2 to the power 25, hence 26 levels.
    // Adding 63 to the side for that rounding would overflow 32 bits.
    struct Case
    {
        QSize size;
        int32_t count;
    } cases[] = {{QSize(0, 0), 0}, {QSize(1, 1), 1}, {QSize(64, 64), 1}, {QSize(65, 1), 2}, {QSize(192, 64), 3},
        {QSize(256, 1), 3}, {QSize(4096, 4096), 7}, {QSize(16384, 10), 9},
        // The tile count is formed in 64 bits.
        {QSize(INT32_MAX, 1), 26}};
    for (const Case& c : cases)
        EXPECT_EQ(LevelCountForSize(c.size), c.count) << c.size.width() << " x " << c.size.height();
}

TEST(PyramidGeometryRules, NextLevelSizeHalvesUpWithoutOverflow)
{
    // Adding 1 to INT32_MAX before the division would overflow a 32-bit int; the rounded half is
    // exactly 1 << 30.
    EXPECT_EQ(NextLevelSize(QSize(INT32_MAX, INT32_MAX)), QSize(1 << 30, 1 << 30));
    // The even side 2147483646 halves exactly to 1073741823, and the odd side 3 rounds up to 2.
    EXPECT_EQ(NextLevelSize(QSize(INT32_MAX - 1, 3)), QSize((1 << 30) - 1, 2));
    // A side of 0 also becomes 1, so a next level has no empty side.
    EXPECT_EQ(NextLevelSize(QSize(1, 0)), QSize(1, 1));
}

TEST(PyramidGeometryRules, FormatProblemsNameTheRuleBroken)
{
    // Builds a format from a short list. PixelFormat::assign gets a pointer without a count, so
    // the default entry added at the end has to mark where the list stops.
    auto format = [](std::initializer_list<ChannelEntry> list) {
        std::vector<ChannelEntry> entries(list);
        entries.push_back(ChannelEntry{});
        PixelFormat f;
        f.clear();
        f.assign(entries.data());
        return f;
    };
    // An empty problem means that the format is accepted. The first colour entry fixes the type
    // the others must have: {2, -1} followed by {13, -3} is refused with the expected type -1. An
    // entry with id 0 raises no problem and fixes no type, as the pair {0, 5} and {13, -3} shows.
    // Type -1 is the 8-bit type, the one a palette can go with.
    struct Case
    {
        PixelFormat format;
        bool palette;
        QString problem;
    } cases[] = {
        {format({{2, -1}, {3, -1}, {4, -1}}), false, QString()},
        {format({{0, 5}, {13, -3}}), false, QString()},
        {format({{12, -1}}), true, QString()},
        {format({{12, -1}}), false, "For indexed mode, palette must be defined\n"},
        {format({{2, -1}}), true, "Unsupported ChannelId: 2 with palette\n"},
        {format({{12, -2}}), true, "Palette supported only 8bit channel type\n"},
        {format({{2, -1}, {13, -3}}), false, "Expected ChannelType: -1\n"},
        {format({{17, -1}}), false, "Unsupported ChannelId: 17\n"},
        {format({{2, 3}}), false, "Unsupported ChannelType: 3\n"},
        // Values below -4 are no element type at all.
        {format({{2, -5}}), false, "Unsupported ChannelType: -5\n"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(DataPyramid::formatProblem(c.format, c.palette), c.problem) << c.problem.toStdString();
}

TEST(PyramidGeometryRulesDeathTest, ConstructorsEndOnABrokenFormatContract)
{
    // Outside input is checked with formatProblem first; reaching the constructor with a broken
    // format is a bug of the caller.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // An indexed channel set with a null palette breaks the first palette rule of the table above.
    // The pattern is searched for in the error output of the dying process, so it can leave out
    // the line break that ends the message.
    EXPECT_DEATH(DataPyramid(ChannelSet(1, ChannelId_Indexed), ChannelType_u8, QSize(8, 8), nullptr),
        "For indexed mode, palette must be defined");
}

// Picks the coarsest level that still has to be shrunk or shown as it is, and leaves in the
// argument the scale that remains. For 0.3 level 1 remains at 0.6, while level 2 would have to be
// enlarged by 1.2. The last level is the limit: 0.01 with four levels stops at level 3 with 0.01 *
// 8 = 0.08.
TEST(PyramidGeometryRules, LevelForScale)
{
    DataPyramid four(RGB, ChannelType_u8, QSize(512, 512), nullptr); // 4 levels
    DataPyramid two(RGB, ChannelType_u8, QSize(128, 128), nullptr); // 2 levels
    struct Case
    {
        DataPyramid* pyramid;
        double scale;
        int32_t level;
        double rest;
    } cases[] = {
        {&four, 1.0, 0, 1.0},
        {&four, 2.5, 0, 2.5},
        {&four, 0.5, 1, 1.0},
        {&four, 0.3, 1, 0.6},
        {&four, 0.25, 2, 1.0},
        {&four, 0.2, 2, 0.8},
        {&four, 0.01, 3, 0.08},
        {&two, 0.25, 1, 0.5},
        {&four, 0.5 - 1e-8, 1, (0.5 - 1e-8) * 2},
    };
    for (const Case& c : cases) {
        // The scale is passed by reference and overwritten, so each case works on a copy and keeps
        // its own value for the failure messages.
        double scale = c.scale;
        EXPECT_EQ(c.pyramid->levelForScale(scale), c.level) << c.scale;
        EXPECT_NEAR(scale, c.rest, 1e-12) << c.scale;
    }
    // Without levels there is nothing to choose: the result is 0 and the scale stays as it was.
    DataPyramid none;
    double scale = 0.5;
    EXPECT_EQ(none.levelForScale(scale), 0);
    EXPECT_EQ(scale, 0.5);
}

TEST(PyramidGeometryRules, CoarsestLevelAtLeast)
{
    DataPyramid pyramid(RGB, ChannelType_u8, QSize(512, 300), nullptr); // 512, 256, 128, 64 wide
    // The width decides this one: level 3 measures 64 x 38 and qualifies, although its height is
    // below 64.
    EXPECT_EQ(pyramid.coarsestLevelAtLeast(64), 3);
    // Level 3 is one pixel too narrow for 65, so the answer moves to level 2 with its 128.
    EXPECT_EQ(pyramid.coarsestLevelAtLeast(65), 2);
    EXPECT_EQ(pyramid.coarsestLevelAtLeast(256), 1);
    EXPECT_EQ(pyramid.coarsestLevelAtLeast(257), 0);
}

// ---- construction ----

TEST(PyramidConstruction, IndexedAndAlphaPyramids)
{
    // The palette asks for smoothing, yet a pyramid constructed from it starts with smoothing 0.
    // Passing a palette to setPalette does take its flag over, as PaletteAndProfileChanges shows.
    DataPyramid indexed(makePalette(2, true, 0x11223344), QSize(100, 100), nullptr);
    EXPECT_EQ(indexed.smoothing(), 0);
    EXPECT_EQ(indexed.channelSet(3), ChannelSet(1, ChannelId_Indexed));
    EXPECT_EQ(indexed.channelType(), ChannelType_u8);

    // Giving a type and a size without a channel set makes a single Alpha channel, and smoothing
    // is on.
    DataPyramid alpha(ChannelType_f32, QSize(10, 10));
    EXPECT_EQ(alpha.channelSet(3), ChannelSet(1, ChannelId_Alpha));
    EXPECT_EQ(alpha.channelType(), ChannelType_f32);
    EXPECT_EQ(alpha.smoothing(), 1);

    // A pyramid without levels answers queries with null, an empty set or 0, so callers can ask it
    // without testing levelCount first.
    DataPyramid empty;
    EXPECT_EQ(empty.levelCount(), 0);
    EXPECT_EQ(empty.channel(ChannelId_Red), nullptr);
    EXPECT_TRUE(empty.channelSet(3).isEmpty());
    EXPECT_EQ(empty.size(), QSize(0, 0));
    EXPECT_EQ(empty.channelType(), 0);
}

TEST(PyramidConstruction, FromChannelSharesItsTiles)
{
    DataChannel channel(QSize(130, 70), ChannelType_u16);
    const uint16_t v = 4242;
    channel.fill(DataRect(0, 0, 10, 10), &v);
    DataPyramid pyramid(channel, ChannelId_Gray);
    ASSERT_EQ(pyramid.levelCount(), 3);
    DataChannel* stored = pyramid.channel(ChannelId_Gray);
    ASSERT_NE(stored, nullptr);
    // The pyramid holds a channel object of its own, but that object refers to the same tiles, so
    // the pixels are not duplicated.
    EXPECT_NE(stored, &channel);
    EXPECT_TRUE(stored->sameTiles(channel));
    // Coarser levels were made as zero channels and get built from level 0.
    uint16_t coarse = 0;
    // Level-1 pixel (0, 0) comes from the four level-0 pixels (0, 0) to (1, 1). They all lie in
    // the filled 10 x 10 area, so their average is 4242 again.
    pyramid.level(1).channel(ChannelId_Gray)->readRect(DataRect(0, 0, 1, 1), &coarse, 2);
    EXPECT_EQ(coarse, 4242);
}

TEST(PyramidConstruction, CopySharesChannelsAndIsIndependentAfterWrites)
{
    DataPyramid original(RGB, ChannelType_u8, QSize(100, 100), nullptr);
    fill8(original.channelForWrite(ChannelId_Red), DataRect(0, 0, 100, 100), 90);
    DataPyramid copy(original);
    EXPECT_EQ(copy.levelCount(), 2);
    EXPECT_EQ(copy.level(1).owner(), &copy);
    EXPECT_TRUE(copy.channel(ChannelId_Red)->sameTiles(*original.channel(ChannelId_Red)));
    // The pending region is not inherited as a partial state: the copy counts as wholly pending,
    // like a newly made pyramid.
    EXPECT_EQ(copy.pendingRegion().bounds(), copy.bounds());
    // Taking the channel for writing has to part the copy from the shared data before the fill.
    // Otherwise the 7 would also show up in the original, which must keep 90.
    fill8(copy.channelForWrite(DataRect(0, 0, 1, 1), ChannelId_Red), DataRect(0, 0, 1, 1), 7);
    EXPECT_EQ(pixel8(copy.channel(ChannelId_Red), 0, 0), 7);
    EXPECT_EQ(pixel8(original.channel(ChannelId_Red), 0, 0), 90);
}

// ---- lazy building and invalidation ----

class PyramidBuilding : public ::testing::Test
{
protected:
    // 256 x 256 RGB: levels of 256, 128 and 64.
    DataPyramid pyramid{RGB, ChannelType_u8, QSize(256, 256), nullptr};
};

// A validity word belongs to one tile of a level and has one bit per channel id. Reading a
// rectangle builds the tiles it touches for the asked channel and sets their bit.
TEST_F(PyramidBuilding, CoarserLevelsAreBuiltOnDemandAndOnce)
{
    DataChannel* red = pyramid.channelForWrite(ChannelId_Red);
    fill8(red, DataRect(0, 0, 128, 128), 200);
    // Level 1 has 2 x 2 tiles, numbered row by row from 0 to 3.
    PyramidLevel& one = pyramid.level(1);
    EXPECT_EQ(one.validityWord(0), 0);

    // The rectangle lies within tile 0, so that tile is built whole while the three others keep a
    // word of 0.
    DataChannel* coarse = one.channel(DataRect(0, 0, 10, 10), ChannelId_Red);
    EXPECT_EQ(pixel8(coarse, 0, 0), 200);
    EXPECT_EQ(one.validityWord(0), 1 << ChannelId_Red);
    // Only the asked tile and channel were built.
    for (int t = 1; t < 4; ++t)
        EXPECT_EQ(one.validityWord(t), 0) << t;

    // The descriptor's address serves as a witness: if a second read built the tile again, a
    // different descriptor could appear, while a read of a valid tile leaves it in place.
    const auto* descriptor = coarse->tileDescriptor(0);
    one.channel(DataRect(0, 0, 64, 64), ChannelId_Red);
    EXPECT_EQ(one.channel(DataRect(0, 0, 64, 64), ChannelId_Red)->tileDescriptor(0), descriptor);

    // The whole-level read of level 2 builds level 1 on the way down.
    DataChannel* coarsest = pyramid.level(2).channel(ChannelId_Red);
    // The 128 x 128 area filled at level 0 shrinks to 32 x 32 here, so pixel (0, 0) is inside it
    // and (63, 63) outside.
    EXPECT_EQ(pixel8(coarsest, 0, 0), 200);
    EXPECT_EQ(pixel8(coarsest, 63, 63), 0);
    EXPECT_EQ(pyramid.level(2).validityWord(0), 1 << ChannelId_Red);
    for (int t = 0; t < 4; ++t)
        EXPECT_EQ(one.validityWord(t), 1 << ChannelId_Red) << t;
}

TEST_F(PyramidBuilding, WritesAtLevelZeroInvalidateExactlyTheTilesAbove)
{
    // Reading the coarsest level whole needs all four tiles of level 1, so this loop validates
    // both levels for the three channels.
    for (ChannelId id : RGB)
        pyramid.level(2).channel(id); // everything valid
    EXPECT_EQ(pyramid.level(1).validityWord(3), 0x1C);

    pyramid.notifyUpdated(); // clears the pending region
    ASSERT_TRUE(pyramid.pendingRegion().isEmpty());
    // One pixel in level-0 tile (2, 3) lies under level-1 tile (1, 1) and level-2 tile 0.
    fill8(pyramid.channelForWrite(DataRect(150, 200, 151, 201), ChannelId_Green), DataRect(150, 200, 151, 201), 255);
    // Pending areas are kept in whole tiles: pixel (150, 200) lies in tile (2, 3), which spans 128
    // to 192 across and 192 to 256 down.
    EXPECT_EQ(pyramid.pendingRegion().bounds(), DataRect(128, 192, 192, 256));
    // The write named Green alone, yet the word of the tile above goes to 0 completely, so Red and
    // Blue have to be built again there too.
    EXPECT_EQ(pyramid.level(1).validityWord(3), 0);
    // Tile 0 of level 1 does not lie above the written tile and keeps its three bits.
    EXPECT_EQ(pyramid.level(1).validityWord(0), 0x1C);
    EXPECT_EQ(pyramid.level(2).validityWord(0), 0);

    // The rebuilt tile shows the new pixel: (255 + 0 + 0 + 0) >> 2.
    EXPECT_EQ(pixel8(pyramid.level(1).channel(DataRect(75, 100, 76, 101), ChannelId_Green), 75, 100), 63);
    // Pixel (150, 200) moves to (75, 100) and then to (37, 50). The 63 from level 1 is averaged
    // there with three zeros, and 63 >> 2 = 15.
    EXPECT_EQ(pixel8(pyramid.level(2).channel(ChannelId_Green), 37, 50), 15);

    // An empty rectangle marks nothing.
    pyramid.level(0).markChanged(DataRect(5, 5, 5, 9), ChannelId_Green);
    // The word is nonzero because the Green read above built this tile again; the empty rectangle
    // must not clear it.
    EXPECT_NE(pyramid.level(1).validityWord(3), 0);
}

TEST_F(PyramidBuilding, PickOrBoxByPaletteAndSmoothing)
{
    // A checkerboard of two values: averages with smoothing, only the two values without.
    DataChannel* red = pyramid.channelForWrite(ChannelId_Red);
    std::vector<uint8_t> pixels(256 * 256);
    for (int y = 0; y < 256; ++y)
        for (int x = 0; x < 256; ++x)
            pixels[size_t(y * 256 + x)] = ((x + y) & 1) ? 10 : 250;
    // A 2 x 2 block of the pattern holds 250 twice and 10 twice, so the average is 520 >> 2 = 130,
    // a value that does not occur in the source.
    ASSERT_TRUE(red->writeRect(DataRect(0, 0, 256, 256), pixels.data(), 256));
    EXPECT_EQ(pixel8(pyramid.level(1).channel(ChannelId_Red), 3, 3), 130);

    DataPyramid picked(RGB, ChannelType_u8, QSize(256, 256), nullptr);
    // This has to come before level 1 is first read, since the reduction mode is applied when a
    // tile is built.
    picked.setSmoothing(0);
    ASSERT_TRUE(picked.channelForWrite(ChannelId_Red)->writeRect(DataRect(0, 0, 256, 256), pixels.data(), 256));
    DataChannel* coarse = picked.level(1).channel(ChannelId_Red);
    std::vector<uint8_t> out(128 * 128);
    ASSERT_TRUE(coarse->readRect(DataRect(0, 0, 128, 128), out.data(), 128));
    for (uint8_t v : out)
        ASSERT_TRUE(v == 10 || v == 250) << int(v);
}

TEST_F(PyramidBuilding, AFailedBuildLeavesTheTileInvalid)
{
    // A 16-bit channel in an 8-bit level cannot be reduced into the 8-bit level above.
    DataChannel wide(QSize(256, 256), ChannelType_u16);
    // The replacement changes level 0 alone, and the region covering the whole picture marks all
    // tiles above as stale.
    pyramid.replaceChannel(ChannelId_Red, wide, DataRegion(DataRect(0, 0, 256, 256)));
    // The returned channel is of no interest here. The call is made to start the build that cannot
    // succeed.
    pyramid.level(1).channel(ChannelId_Red);
    // The bit is set after a successful build and not before, so the tile does not pass for built
    // data.
    EXPECT_EQ(pyramid.level(1).validityWord(0), 0);
}

TEST_F(PyramidBuilding, FinerLevelsFromACoarserCurrentLevel)
{
    // Level 1 becomes the level that holds the data, and level 0 is now derived from it. The
    // notifyUpdated that follows empties the pending region, so the last check sees the next write
    // alone.
    pyramid.setCurrentLevel(1, false);
    pyramid.notifyUpdated();
    // The rectangle is in coordinates of the current level: 64 x 64 pixels here stand for 128 x
    // 128 at level 0.
    fill8(pyramid.channelForWrite(DataRect(0, 0, 64, 64), ChannelId_Blue), DataRect(0, 0, 64, 64), 77);
    DataChannel* fine = pyramid.level(0).channel(DataRect(0, 0, 128, 128), ChannelId_Blue);
    // Level-0 pixel (127, 127) maps to (63, 63), the last pixel of the filled area.
    EXPECT_EQ(pixel8(fine, 127, 127), 77);
    EXPECT_EQ(pixel8(fine, 0, 0), 77);
    // A change of the current level grows the pending region in level-0 coordinates.
    EXPECT_EQ(pyramid.pendingRegion().bounds(), DataRect(0, 0, 128, 128));
}

TEST_F(PyramidBuilding, SwitchingTheCurrentLevelKeepsOrDropsTheOldData)
{
    // One odd pixel at level 0 survives a switch that keeps the old level valid; without keeping,
    // level 0 is rebuilt from level 1 by nearest sampling and the detail is gone.
    struct Case
    {
        bool keepValid;
        uint8_t detail;
        // Expected validity word of a level-0 tile after the switch: all three channel bits when
        // the old level is kept, otherwise 0.
        int32_t oldWords;
    } cases[] = {{true, 9, 1 << ChannelId_Red | 1 << ChannelId_Green | 1 << ChannelId_Blue}, {false, 0, 0}};
    for (const Case& c : cases) {
        DataPyramid p(RGB, ChannelType_u8, QSize(256, 256), nullptr);
        fill8(p.channelForWrite(DataRect(1, 1, 2, 2), ChannelId_Red), DataRect(1, 1, 2, 2), 9);
        // Clears what the write left pending, so the whole area seen after the switch must come
        // from the switch.
        p.notifyUpdated();
        p.setCurrentLevel(1, c.keepValid);
        EXPECT_EQ(p.currentLevel(), 1);
        EXPECT_EQ(p.level(1).validityWord(0), 0) << "the current level keeps no validity words";
        EXPECT_EQ(p.level(0).validityWord(3), c.oldWords) << c.keepValid;
        EXPECT_EQ(p.pendingRegion().bounds(), DataRect(0, 0, 256, 256)) << c.keepValid;
        EXPECT_EQ(pixel8(p.level(0).channel(DataRect(0, 0, 2, 2), ChannelId_Red), 1, 1), c.detail) << c.keepValid;
        // Writes to the new current level reach level 0 when it is read.
        fill8(p.channelForWrite(DataRect(64, 64, 128, 128), ChannelId_Green), DataRect(64, 64, 128, 128), 50);
        // Tile (1, 1) of level 1 covers 128 to 256 at level 0, so pixel (255, 255) comes from
        // (127, 127) and must show the new 50 even where level 0 was kept valid.
        EXPECT_EQ(pixel8(p.level(0).channel(DataRect(128, 128, 256, 256), ChannelId_Green), 255, 255), 50)
            << c.keepValid;
        // This quarter lies outside the written tile and must still read 0.
        EXPECT_EQ(pixel8(p.level(0).channel(DataRect(0, 0, 128, 128), ChannelId_Green), 0, 0), 0) << c.keepValid;
    }
}

// The threads ask at once for a level that is not built yet, so they also meet in building level 1
// beneath it. Whichever thread does the work, all must see the same pixel.
TEST_F(PyramidBuilding, ConcurrentReadersOfACoarseLevelAgree)
{
    std::vector<uint8_t> pixels(256 * 256);
    for (size_t i = 0; i < pixels.size(); ++i)
        pixels[i] = uint8_t(i * 7);
    ASSERT_TRUE(pyramid.channelForWrite(ChannelId_Red)->writeRect(DataRect(0, 0, 256, 256), pixels.data(), 256));
    std::vector<std::thread> readers;
    // Sized before the threads start, so the elements do not move. Each thread writes its own
    // byte, which needs no lock.
    std::vector<uint8_t> seen(4);
    for (int i = 0; i < 4; ++i) {
        readers.emplace_back([&, i] {
            DataChannel* c = pyramid.level(2).channel(ChannelId_Red);
            c->readRect(DataRect(10, 10, 11, 11), &seen[size_t(i)], 1);
        });
    }
    // The results may be compared after all threads have been joined, and not earlier.
    for (auto& t : readers)
        t.join();
    for (uint8_t v : seen)
        EXPECT_EQ(v, seen[0]);
}

// Coarser levels are built a block of tiles at a time when a large area is asked for. The same
// pyramid built three ways holds the same pixels and validity on every level: whole at once,
// tile by tile in a scattered order, and whole after scattered tiles of every level were built
// (blocks partly valid). Level 0 mixes noise, uniform tiles and a ragged edge.
TEST(PyramidBlocks, WholeLevelBuildsEqualTileByTileBuilds)
{
    // 1000 x 700 gives 16 x 11 tiles with a last column 40 wide and a last row 60 high. The levels
    // above have 8 x 6, 4 x 3, 2 x 2 and 1 tile.
    const QSize size(1000, 700);
    std::vector<uint8_t> pixels(size_t(size.width()) * size_t(size.height()));
    // A fixed start value makes the noise the same in every run. The top byte is used because the
    // low bits of a generator of this kind repeat after a short period.
    uint32_t state = 12345;
    for (uint8_t& v : pixels) {
        state = state * 1664525u + 1013904223u;
        v = uint8_t(state >> 24);
    }
    auto make = [&] {
        auto p = std::make_unique<DataPyramid>(RGB, ChannelType_u8, size, nullptr);
        for (ChannelId id : RGB) {
            DataChannel* c = p->channelForWrite(id);
            EXPECT_TRUE(c->writeRect(DataRect(0, 0, size.width(), size.height()), pixels.data(), size.width()));
            // The rectangle falls on tile borders and covers 5 x 4 whole tiles, each of one value:
            // 80 in Red, 120 in Green and 160 in Blue.
            fill8(c, DataRect(128, 64, 448, 320), uint8_t(40 * id));
        }
        return p;
    };
    // Builds the tiles whose number is divisible by every, so 1 builds the whole level and 3 about
    // a third of it.
    auto scattered = [](DataPyramid& p, int32_t level, int32_t every) {
        PyramidLevel& l = p.level(level);
        const int32_t count = l.tilesPerRow() * l.tilesPerColumn();
        for (int32_t k = 0; k < count; ++k) {
            // Stepping by 7 reaches each tile once as long as the count is no multiple of 7, which
            // holds for 48, 12, 4 and 1. With 12 tiles the order is 0, 7, 2, 9, 4, 11, 6, 1, 8, 3,
            // 10, 5. Another picture size must keep this, or tiles would be left out.
            const int32_t t = (k * 7) % count;
            if (t % every != 0)
                continue;
            // One pixel inside the tile is enough to have the tile built. The offsets 3 and 5 also
            // stay inside the narrower tiles at the right and lower edge.
            const int32_t x = (t % l.tilesPerRow()) * 64;
            const int32_t y = (t / l.tilesPerRow()) * 64;
            for (ChannelId id : RGB)
                l.channel(DataRect(x + 3, y + 5, x + 4, y + 6), id);
        }
    };
    auto whole = make();
    auto single = make();
    auto mixed = make();
    const int32_t coarsest = whole->levelCount() - 1;
    ASSERT_GE(coarsest, 3);
    // Asking for the coarsest level alone is enough: all levels in between are built on the way,
    // in large areas at a time.
    for (ChannelId id : RGB)
        whole->level(coarsest).channel(id);
    // Going from fine to coarse means that the tiles a build needs are already there, so tiles are
    // built one at a time.
    for (int32_t level = 1; level <= coarsest; ++level)
        scattered(*single, level, 1);
    for (int32_t level = 1; level <= coarsest; ++level)
        scattered(*mixed, level, 3);
    for (ChannelId id : RGB)
        mixed->level(coarsest).channel(id);

    // The order matters: words are checked before the pixels of a level are read, since that read
    // would build missing tiles and hide the gap. Moving upwards, it also leaves the coarser words
    // as they were.
    for (int32_t level = 1; level <= coarsest; ++level) {
        PyramidLevel& reference = whole->level(level);
        const DataRect bounds = reference.bounds();
        for (int32_t t = 0; t < reference.tilesPerRow() * reference.tilesPerColumn(); ++t)
            ASSERT_EQ(reference.validityWord(t), 0x1C) << level << " tile " << t;
        for (DataPyramid* other : {single.get(), mixed.get()}) {
            for (int32_t t = 0; t < reference.tilesPerRow() * reference.tilesPerColumn(); ++t)
                ASSERT_EQ(other->level(level).validityWord(t), 0x1C) << level << " tile " << t;
            for (ChannelId id : RGB) {
                std::vector<uint8_t> expected(size_t(bounds.width()) * size_t(bounds.height()));
                std::vector<uint8_t> got(expected.size());
                ASSERT_TRUE(reference.channel(id)->readRect(bounds, expected.data(), bounds.width()));
                ASSERT_TRUE(other->level(level).channel(id)->readRect(bounds, got.data(), bounds.width()));
                ASSERT_EQ(got, expected) << "level " << level << " channel " << id;
            }
        }
    }
    // Spot checks against the block average: inside the uniform area and from the noise.
    EXPECT_EQ(pixel8(whole->level(1).channel(ChannelId_Green), 100, 50), 40 * ChannelId_Green);
    // Returns 32 bits, so the sum of four pixels, at most 1020, is not cut to a byte before the
    // shift.
    const auto at = [&](int x, int y) { return uint32_t(pixels[size_t(y) * size_t(size.width()) + size_t(x)]); };
    // Level-1 pixel (400, 300) covers (800, 600) to (801, 601), which lies outside the uniform
    // rectangle and so in the noise.
    EXPECT_EQ(pixel8(whole->level(1).channel(ChannelId_Red), 400, 300),
        (at(800, 600) + at(801, 600) + at(800, 601) + at(801, 601)) >> 2);
}

// ---- transactions and signals ----

TEST(PyramidTransactions, FollowingNumbersSkipZeroAndWrap)
{
    // Adding 1 to -1 would give 0, which is passed over, so 1 follows. After INT32_MAX the numbers
    // continue at INT32_MIN and climb through the negative range.
    struct Case
    {
        int32_t current;
        int32_t next;
    } cases[] = {{0, 1}, {1, 2}, {-1, 1}, {-2, -1}, {INT32_MAX, INT32_MIN}, {INT32_MIN, INT32_MIN + 1}};
    for (const Case& c : cases)
        EXPECT_EQ(DataPyramid::followingTransaction(c.current), c.next) << c.current;
}

TEST(PyramidTransactions, EverySignalTakesTheNextNumber)
{
    DataPyramid pyramid(RGB, ChannelType_u8, QSize(64, 64), nullptr);
    SignalLog log(pyramid);
    // The counter is shared by all pyramids, so its value is unknown here. Taking one number first
    // gives a base: the two signals must carry the two that follow it.
    const int32_t before = DataPyramid::nextTransaction();
    pyramid.notifyPaletteChanged();
    pyramid.notifyProfileChanged();
    pyramid.notifyUpdated(); // nothing pending after the two above
    ASSERT_EQ(log.names(), (std::vector<std::string>{"PaletteChanged", "ProfileChanged"}));
    EXPECT_EQ(log.events[0].second, DataPyramid::followingTransaction(before));
    EXPECT_EQ(log.events[1].second, DataPyramid::followingTransaction(log.events[0].second));
}

TEST(PyramidTransactions, CountersFromManyThreadsNeverRepeat)
{
    // One list per thread, so the lists need no lock. The outer vector keeps its size, which keeps
    // the captured references valid.
    std::vector<std::vector<int32_t>> taken(4);
    std::vector<std::thread> threads;
    for (auto& list : taken)
        threads.emplace_back([&list] {
            for (int i = 0; i < 1000; ++i)
                list.push_back(DataPyramid::nextTransaction());
        });
    for (auto& t : threads)
        t.join();
    std::vector<int32_t> all;
    for (const auto& list : taken)
        all.insert(all.end(), list.begin(), list.end());
    // After sorting, equal numbers stand side by side, so adjacent_find sees any number that was
    // handed out twice among the 4000.
    std::sort(all.begin(), all.end());
    EXPECT_EQ(std::adjacent_find(all.begin(), all.end()), all.end());
}

TEST(PyramidSignals, SwapRecreatesBothWithOneNumber)
{
    DataPyramid a(RGB, ChannelType_u8, QSize(100, 100), nullptr);
    DataPyramid b(ChannelType_u16, QSize(300, 20));
    SignalLog logA(a);
    SignalLog logB(b);
    // Two separate logs cannot tell which pyramid signalled first, so both receivers write into
    // this common list.
    std::vector<const DataPyramid*> order;
    QObject::connect(&a, &DataPyramid::Recreated, [&](int) { order.push_back(&a); });
    QObject::connect(&b, &DataPyramid::Recreated, [&](int) { order.push_back(&b); });
    // Contents change places while the signal connections stay with their objects, so each log
    // still hears its own pyramid. The owner pointers of the levels must be set anew, which the
    // checks on level(1) cover.
    a.swap(b);
    EXPECT_EQ(order, (std::vector<const DataPyramid*>{&a, &b}));
    ASSERT_EQ(logA.names(), std::vector<std::string>{"Recreated"});
    ASSERT_EQ(logB.names(), std::vector<std::string>{"Recreated"});
    EXPECT_EQ(logA.events[0].second, logB.events[0].second);
    EXPECT_EQ(a.size(), QSize(300, 20));
    EXPECT_EQ(a.level(1).owner(), &a);
    EXPECT_EQ(b.level(1).owner(), &b);
    // Recreated announces everything at once, so the area that was pending in the fresh pyramids
    // is dropped and no Updated has to follow.
    EXPECT_TRUE(a.pendingRegion().isEmpty());
}

TEST(PyramidSignals, ResizeMakesZeroChannelsOfTheSameSetOnlyWhenTheSizeChanges)
{
    DataPyramid pyramid(RGB, ChannelType_u16, QSize(100, 100), nullptr);
    SignalLog log(pyramid);
    // The same size is no change: channels stay and no signal is sent.
    pyramid.resize(QSize(100, 100));
    EXPECT_TRUE(log.events.empty());
    pyramid.resize(QSize(300, 10));
    EXPECT_EQ(log.names(), std::vector<std::string>{"Recreated"});
    EXPECT_EQ(pyramid.size(), QSize(300, 10));
    EXPECT_EQ(pyramid.channelSet(3), RGB);
    EXPECT_EQ(pyramid.channelType(), ChannelType_u16);
}

TEST(PyramidSignals, PaletteAndProfileChanges)
{
    DataPyramid pyramid(makePalette(4, false, 1), QSize(64, 64), nullptr);
    SignalLog log(pyramid);
    // A new palette object with equal content; the comparison looks at the content, whereas
    // setProfile below compares the object itself.
    pyramid.setPalette(makePalette(4, false, 1)); // equal content: nothing
    EXPECT_TRUE(log.events.empty());
    // Sends no signal of its own: the two PaletteChanged entries at the end belong to the removal
    // of the palette and to the new one. Removing the palette also sets smoothing back to 0.
    pyramid.setSmoothing(1);
    pyramid.setPalette(nullptr);
    EXPECT_EQ(pyramid.smoothing(), 0);
    pyramid.setPalette(makePalette(2, true, 5));
    EXPECT_EQ(pyramid.smoothing(), 1);
    Vemar::CMM::cProfile::ptr_t profile(new Vemar::CMM::cProfile);
    pyramid.setProfile(profile);
    pyramid.setProfile(profile); // same object: nothing
    EXPECT_EQ(log.names(), (std::vector<std::string>{"PaletteChanged", "PaletteChanged", "ProfileChanged"}));
}

TEST(PyramidSignals, DirectReceiversMayReadThePyramid)
{
    DataPyramid pyramid(RGB, ChannelType_u8, QSize(200, 200), nullptr);
    PixelPlane plane(RGB, ChannelType_u8, QSize(200, 200), nullptr);
    const uint8_t v = 123;
    plane.channelForWrite(ChannelId_Red)->fill(DataRect(0, 0, 200, 200), &v);
    std::vector<uint8_t> seen;
    // Done before the receiver is connected, so the initial pending area does not add entries to
    // seen.
    pyramid.notifyUpdated();
    // The receiver runs inside updateFrom, so the signal has to be sent after the locks are
    // released; otherwise the reads below could block.
    QObject::connect(&pyramid, &DataPyramid::Updated, [&](int) {
        // Reading every level and taking a snapshot take the level and plane locks again.
        seen.push_back(pixel8(pyramid.level(0).channel(ChannelId_Red), 5, 5));
        seen.push_back(pixel8(pyramid.level(1).channel(ChannelId_Red), 5, 5));
        PixelPlane snapshot(pyramid.level(1));
        seen.push_back(pixel8(snapshot.channel(ChannelId_Red), 99, 99));
    });
    pyramid.updateFrom(plane, DataRegion(DataRect(0, 0, 200, 200)));
    EXPECT_EQ(seen, (std::vector<uint8_t>{123, 123, 123}));
    // The level now refers to the plane's own channel object.
    EXPECT_EQ(pyramid.channel(ChannelId_Red), plane.channel(ChannelId_Red));

    DataPyramid other(RGB, ChannelType_u8, QSize(200, 200), nullptr);
    fill8(other.channelForWrite(ChannelId_Red), DataRect(0, 0, 200, 200), 124);
    seen.clear();
    // The region touches the first 2 x 2 tiles of level 0, which lie under tile 0 of level 1.
    // Pixel (5, 5) is rebuilt to 124 there, while (99, 99) in tile (1, 1) keeps 123.
    pyramid.updateFrom(other, DataRegion(DataRect(0, 0, 100, 100)));
    // Only the region is marked: level-1 tiles outside its footprint keep what they were built from.
    EXPECT_EQ(seen, (std::vector<uint8_t>{124, 124, 123}));
}

TEST(PyramidSignals, UpdateFromAnotherProfileAnnouncesTheProfile)
{
    DataPyramid pyramid(RGB, ChannelType_u8, QSize(64, 64), nullptr);
    Vemar::CMM::cProfile::ptr_t profile(new Vemar::CMM::cProfile);
    DataPyramid source(RGB, ChannelType_u8, QSize(64, 64), profile);
    SignalLog log(pyramid);
    pyramid.notifyUpdated();
    // The notifyUpdated above logged an Updated for the initial area, which has to go before the
    // signal of interest.
    log.events.clear();
    // One signal covers both changes: ProfileChanged takes the place of Updated and empties the
    // pending region as well.
    pyramid.updateFrom(source, DataRegion(DataRect(0, 0, 64, 64)));
    EXPECT_EQ(log.names(), std::vector<std::string>{"ProfileChanged"});
    EXPECT_EQ(pyramid.profile(), profile);
    EXPECT_TRUE(pyramid.pendingRegion().isEmpty());
}

TEST(PyramidContent, ReplaceChannelIfWholeNeedsTheWholeChannel)
{
    DataPyramid pyramid(RGB, ChannelType_u8, QSize(100, 100), nullptr);
    fill8(pyramid.channelForWrite(ChannelId_Red), DataRect(0, 0, 100, 100), 9);
    DataChannel replacement(QSize(100, 100), ChannelType_u8);
    const uint8_t v = 50;
    replacement.fill(DataRect(0, 0, 100, 100), &v);
    // Refused are a partial region, a shifted position and a channel the pyramid lacks. A region
    // that reaches beyond the picture still covers it whole and is accepted. The accepted case
    // stands last, because it changes the pixel the others expect to be 9.
    struct Case
    {
        DataRect region;
        QPoint offset;
        ChannelId id;
        bool replaced;
    } cases[] = {
        {DataRect(0, 0, 10, 10), QPoint(), ChannelId_Red, false},
        {DataRect(0, 0, 100, 100), QPoint(1, 0), ChannelId_Red, false},
        {DataRect(0, 0, 100, 100), QPoint(), ChannelId_Alpha, false},
        {DataRect(-5, -5, 200, 200), QPoint(), ChannelId_Red, true},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(pyramid.replaceChannelIfWhole(replacement, c.id, DataRegion(c.region), c.offset), c.replaced);
        EXPECT_EQ(pixel8(pyramid.channel(ChannelId_Red), 50, 50), c.replaced ? 50 : 9);
    }
}

// ---- planes from levels ----

TEST(PlanesFromLevels, SnapshotOfACoarserLevelIsBuiltOnTheSpot)
{
    DataPyramid pyramid(RGB, ChannelType_u8, QSize(200, 100), nullptr);
    fill8(pyramid.channelForWrite(ChannelId_Blue), DataRect(0, 0, 200, 100), 66);
    // Level 1 has not been read before, so the constructor has to build it; otherwise the plane
    // would show zeros instead of 66.
    PixelPlane plane(pyramid.level(1));
    EXPECT_EQ(plane.size(), QSize(100, 50));
    EXPECT_EQ(plane.channelCount(), 3);
    EXPECT_EQ(plane.type(), ChannelType_u8);
    // The snapshot refers to the level's channel object and does not copy pixels. The plane gets
    // its own channel when it is taken for writing below.
    EXPECT_EQ(plane.channel(ChannelId_Blue), pyramid.level(1).channelRef(ChannelId_Blue).get());
    EXPECT_EQ(pixel8(plane.channel(ChannelId_Blue), 99, 49), 66);

    // Writing through the plane leaves the level's channel alone.
    DataChannel* own = plane.channelForWrite(ChannelId_Blue);
    fill8(own, DataRect(0, 0, 1, 1), 1);
    EXPECT_EQ(pixel8(pyramid.level(1).channel(ChannelId_Blue), 0, 0), 66);
}

TEST(PlanesFromLevels, SnapshotTakesTheFirstChannelsTypeAndLevelZero)
{
    DataPyramid pyramid(ChannelSet(4, ChannelId_Red, ChannelId_Green, ChannelId_Blue, ChannelId_Alpha), ChannelType_u8,
        QSize(128, 128), nullptr);
    PixelPlane mixed(RGB, ChannelType_u8, QSize(128, 128), nullptr);
    mixed.addChannel(ChannelId_Alpha, ChannelType_f32);
    // The update brings in the channels with their types, so a pyramid made wholly of 8-bit
    // channels now has a float Alpha.
    pyramid.updateFrom(mixed, DataRegion(DataRect(0, 0, 128, 128)));
    // With level 1 as current level, the snapshot of the pyramid must still have the 128 x 128
    // size of level 0.
    pyramid.setCurrentLevel(1, true);
    PixelPlane snapshot(pyramid);
    EXPECT_EQ(snapshot.size(), QSize(128, 128));
    EXPECT_EQ(snapshot.type(), ChannelType_u8); // not 0, although Alpha is float
    EXPECT_EQ(snapshot.channelType(ChannelId_Alpha), ChannelType_f32);

    PixelPlane assigned;
    assigned = pyramid.level(1);
    EXPECT_EQ(assigned.size(), QSize(64, 64));
    DataPyramid none;
    // Assigning from a pyramid without levels empties the plane instead of keeping the old 64 x 64
    // channels.
    assigned = none;
    EXPECT_EQ(assigned.channelCount(), 0);
    EXPECT_EQ(assigned.size(), QSize(0, 0));
}

TEST(PlanesFromLevels, PyramidFromPlaneAndLevelShareChannelObjects)
{
    PixelPlane plane(RGB, ChannelType_u16, QSize(70, 70), nullptr);
    DataPyramid fromPlane(plane);
    EXPECT_EQ(fromPlane.channel(ChannelId_Green), plane.channel(ChannelId_Green));
    EXPECT_EQ(fromPlane.levelCount(), 2);
    // The new pyramid starts from level 1 of the other, so that level's 35 x 35 channels become
    // its level 0, again as the same objects.
    DataPyramid fromLevel(fromPlane.level(1));
    EXPECT_EQ(fromLevel.size(), QSize(35, 35));
    EXPECT_EQ(fromLevel.channel(ChannelId_Green), fromPlane.level(1).channelRef(ChannelId_Green).get());
}
