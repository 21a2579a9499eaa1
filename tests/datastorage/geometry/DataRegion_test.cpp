#include "datastorage/geometry/DataRegion.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <ostream>
#include <random>
#include <string>
#include <utility>
#include <vector>

namespace Vemar::DataStorage {
void PrintTo(const DataRect& r, std::ostream* os)
{
    *os << "{" << r.left << ", " << r.top << ", " << r.right << ", " << r.bottom << "}";
}
} // namespace Vemar::DataStorage

namespace {

using Vemar::DataStorage::DataRect;
using Vemar::DataStorage::DataRegion;
using Rects = std::vector<DataRect>;

constexpr int32_t kMax = std::numeric_limits<int32_t>::max();
constexpr int32_t kMin = std::numeric_limits<int32_t>::min();

DataRegion regionFrom(const Rects& rects)
{
    DataRegion region;
    for (const DataRect& r : rects)
        region.add(r);
    return region;
}

// ---------------------------------------------------------------------------------------------
// DataRect

TEST(DataRectTest, EmptinessComparesEdgesOnly)
{
    const struct
    {
        DataRect rect;
        bool empty;
    } cases[] = {
        {{0, 0, 0, 0}, true},
        {{0, 0, 1, 1}, false},
        {{0, 0, 1, 0}, true},
        {{0, 0, 0, 1}, true},
        {{5, 5, 4, 10}, true},
        {{kMin, kMin, kMax, kMax}, false},
        {{kMax, 0, kMin, 1}, true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.rect.isEmpty(), c.empty) << ::testing::PrintToString(c.rect);
    // The full int32 span does not overflow the extent.
    EXPECT_EQ(DataRect(kMin, 0, kMax, 1).width(), int64_t(kMax) - kMin);
}

TEST(DataRectTest, Intersected)
{
    const struct
    {
        DataRect a, b, expected;
    } cases[] = {
        // An empty first rectangle comes back unchanged, inverted edges included.
        {{5, 5, 5, 9}, {0, 0, 10, 10}, {5, 5, 5, 9}},
        {{9, 9, 1, 1}, {0, 0, 10, 10}, {9, 9, 1, 1}},
        // Disjoint: the raw max/min result, which is empty.
        {{0, 0, 10, 10}, {20, 20, 30, 30}, {20, 20, 10, 10}},
        {{0, 0, 10, 10}, {5, 5, 15, 15}, {5, 5, 10, 10}},
        {{0, 0, 10, 10}, {2, 3, 4, 5}, {2, 3, 4, 5}},
        // The other rectangle's emptiness is not looked at.
        {{0, 0, 10, 10}, {3, 3, 3, 3}, {3, 3, 3, 3}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.a.intersected(c.b), c.expected)
            << ::testing::PrintToString(c.a) << " & " << ::testing::PrintToString(c.b);
        DataRect inPlace = c.a;
        EXPECT_EQ(&inPlace.intersect(c.b), &inPlace);
        EXPECT_EQ(inPlace, c.expected);
    }
}

TEST(DataRectTest, Unite)
{
    const struct
    {
        DataRect a, b, expected;
    } cases[] = {
        {{0, 0, 0, 0}, {2, 3, 4, 5}, {2, 3, 4, 5}},
        {{2, 3, 4, 5}, {0, 0, 0, 0}, {2, 3, 4, 5}},
        {{2, 3, 4, 5}, {9, 9, 1, 1}, {2, 3, 4, 5}},
        {{9, 9, 1, 1}, {9, 9, 1, 1}, {9, 9, 1, 1}},
        {{0, 0, 10, 10}, {20, -5, 30, 5}, {0, -5, 30, 10}},
        {{0, 0, 10, 10}, {2, 2, 3, 3}, {0, 0, 10, 10}},
    };
    for (const auto& c : cases) {
        DataRect r = c.a;
        EXPECT_EQ(&r.unite(c.b), &r);
        EXPECT_EQ(r, c.expected) << ::testing::PrintToString(c.a) << " | " << ::testing::PrintToString(c.b);
        EXPECT_EQ(c.a.united(c.b), c.expected);
    }
}

// ---------------------------------------------------------------------------------------------
// DataRegion: each case builds a region by adding `initial` in order, applies one operation and
// checks the result, the rectangles in their exact order, and the bounds.

enum class Op
{
    Add,
    Subtract,
    Intersect,
    Adjust,
};

struct RegionCase
{
    const char* name;
    Rects initial;
    Op op;
    DataRect rect; // Add, Subtract, Intersect
    int32_t deltas[4]; // Adjust
    bool result; // Add, Subtract
    Rects expected;
};

void PrintTo(const RegionCase& c, std::ostream* os)
{
    *os << c.name;
}

class RegionAlgebraTest : public ::testing::TestWithParam<RegionCase>
{
};

TEST_P(RegionAlgebraTest, GivesExactRectangles)
{
    const RegionCase& c = GetParam();
    DataRegion region = regionFrom(c.initial);
    switch (c.op) {
    case Op::Add:
        EXPECT_EQ(region.add(c.rect), c.result);
        break;
    case Op::Subtract:
        EXPECT_EQ(region.subtract(c.rect), c.result);
        break;
    case Op::Intersect:
        region.intersect(c.rect);
        break;
    case Op::Adjust:
        EXPECT_EQ(&region.adjust(c.deltas[0], c.deltas[1], c.deltas[2], c.deltas[3]), &region);
        break;
    }
    EXPECT_EQ(region.rects(), c.expected);
    DataRect expectedBounds;
    if (!c.expected.empty()) {
        expectedBounds = c.expected.front();
        for (const DataRect& r : c.expected)
            expectedBounds.unite(r);
    }
    EXPECT_EQ(region.bounds(), expectedBounds);
}

const RegionCase regionCases[] = {
    // add
    {"AddEmptyToEmpty", {}, Op::Add, {3, 3, 3, 9}, {}, false, {}},
    {"AddInvertedIsEmpty", {{0, 0, 10, 10}}, Op::Add, {10, 10, 0, 0}, {}, false, {{0, 0, 10, 10}}},
    {"AddFirst", {}, Op::Add, {0, 0, 10, 10}, {}, true, {{0, 0, 10, 10}}},
    {"AddInsideOne", {{0, 0, 10, 10}}, Op::Add, {2, 2, 5, 5}, {}, false, {{0, 0, 10, 10}}},
    {"AddSame", {{0, 0, 10, 10}}, Op::Add, {0, 0, 10, 10}, {}, false, {{0, 0, 10, 10}}},
    {"AddMergesSideBySide", {{0, 0, 64, 64}}, Op::Add, {64, 0, 128, 64}, {}, true, {{0, 0, 128, 64}}},
    {"AddMergesBelowAfterSideMerge", {{0, 0, 64, 64}, {64, 0, 128, 64}}, Op::Add, {0, 64, 128, 128}, {}, true,
        {{0, 0, 128, 128}}},
    {"AddMergesOnLeftSide", {{10, 0, 20, 10}}, Op::Add, {0, 0, 10, 10}, {}, true, {{0, 0, 20, 10}}},
    {"AddMergesAbove", {{0, 10, 10, 20}}, Op::Add, {0, 0, 10, 10}, {}, true, {{0, 0, 10, 20}}},
    {"AddMergeRestartsScan", {{0, 0, 10, 10}, {20, 0, 30, 10}}, Op::Add, {10, 0, 20, 10}, {}, true, {{0, 0, 30, 10}}},
    {"AddTouchingWithoutCommonEdge", {{0, 0, 10, 10}}, Op::Add, {10, 5, 20, 15}, {}, true,
        {{0, 0, 10, 10}, {10, 5, 20, 15}}},
    {"AddPartialOverlapSplitsIntoBands", {{0, 0, 10, 10}}, Op::Add, {5, 5, 15, 15}, {}, true,
        {{0, 0, 10, 10}, {10, 5, 15, 10}, {5, 10, 15, 15}}},
    {"AddCoveringOneReplacesIt", {{3, 3, 6, 6}}, Op::Add, {0, 0, 10, 10}, {}, true, {{0, 0, 10, 10}}},
    {"AddOverlappingFromTopLeft", {{5, 5, 15, 15}}, Op::Add, {0, 0, 10, 10}, {}, true,
        {{5, 5, 15, 15}, {0, 0, 10, 5}, {0, 5, 5, 10}}},
    {"AddCoveringTwoReplacesBoth", {{0, 0, 10, 10}, {20, 0, 30, 10}}, Op::Add, {-5, -5, 35, 15}, {}, true,
        {{-5, -5, 35, 15}}},
    {"AddCoveredByTwoRectanglesAddsNothing", {{0, 0, 10, 5}, {0, 5, 5, 10}}, Op::Add, {0, 0, 5, 10}, {}, false,
        {{0, 0, 10, 5}, {0, 5, 5, 10}}},
    // subtract
    {"SubtractFromEmpty", {}, Op::Subtract, {0, 0, 10, 10}, {}, false, {}},
    {"SubtractEmpty", {{0, 0, 10, 10}}, Op::Subtract, {5, 5, 5, 20}, {}, false, {{0, 0, 10, 10}}},
    {"SubtractDisjoint", {{0, 0, 10, 10}}, Op::Subtract, {10, 0, 20, 10}, {}, false, {{0, 0, 10, 10}}},
    {"SubtractCorner", {{0, 0, 10, 10}}, Op::Subtract, {5, 5, 15, 15}, {}, true, {{0, 0, 10, 5}, {0, 5, 5, 10}}},
    {"SubtractAll", {{0, 0, 10, 10}}, Op::Subtract, {-1, -1, 11, 11}, {}, true, {}},
    {"SubtractHole", {{0, 0, 10, 10}}, Op::Subtract, {3, 3, 6, 6}, {}, true,
        {{0, 0, 10, 3}, {0, 3, 3, 6}, {6, 3, 10, 6}, {0, 6, 10, 10}}},
    {"SubtractAcrossTwo", {{0, 0, 10, 10}, {20, 0, 30, 10}}, Op::Subtract, {5, 0, 25, 10}, {}, true,
        {{0, 0, 5, 10}, {25, 0, 30, 10}}},
    {"SubtractVisitsLastFirstAndAppendsBands", {{0, 0, 10, 10}, {20, 0, 30, 10}, {40, 0, 50, 10}}, Op::Subtract,
        {15, 2, 55, 8}, {}, true, {{0, 0, 10, 10}, {20, 0, 30, 2}, {40, 0, 50, 2}, {40, 8, 50, 10}, {20, 8, 30, 10}}},
    {"SubtractRemovesMiddleRectangle", {{0, 0, 10, 10}, {20, 0, 30, 10}, {40, 0, 50, 10}}, Op::Subtract,
        {15, -5, 35, 15}, {}, true, {{0, 0, 10, 10}, {40, 0, 50, 10}}},
    // intersect
    {"IntersectEmptyRegion", {}, Op::Intersect, {0, 0, 10, 10}, {}, false, {}},
    {"IntersectWithEmptyClears", {{0, 0, 10, 10}}, Op::Intersect, {5, 5, 5, 5}, {}, false, {}},
    {"IntersectReversesOrder", {{0, 0, 10, 10}, {20, 0, 30, 10}}, Op::Intersect, {5, 2, 25, 8}, {}, false,
        {{20, 2, 25, 8}, {5, 2, 10, 8}}},
    {"IntersectMergesClippedRectangles", {{0, 0, 10, 10}, {10, 5, 20, 15}}, Op::Intersect, {0, 5, 20, 10}, {}, false,
        {{0, 5, 20, 10}}},
    {"IntersectDisjointClears", {{0, 0, 10, 10}}, Op::Intersect, {20, 20, 30, 30}, {}, false, {}},
    // adjust
    {"AdjustEmptyRegion", {}, Op::Adjust, {}, {-1, -1, 1, 1}, false, {}},
    {"AdjustOneRectangle", {{0, 0, 10, 10}}, Op::Adjust, {}, {2, 3, -4, -5}, false, {{2, 3, 6, 5}}},
    {"AdjustOneRectangleMovesEveryEdge", {{0, 0, 10, 10}}, Op::Adjust, {}, {-2, 3, 4, -5}, false, {{-2, 3, 14, 5}}},
    {"AdjustOutward", {{0, 0, 10, 10}, {20, 0, 30, 10}}, Op::Adjust, {}, {-1, -1, 1, 1}, false,
        {{-1, -1, 11, 11}, {19, -1, 31, 11}}},
    {"AdjustInwardMovesOuterEdgesOnly", {{0, 0, 10, 10}, {20, 0, 30, 10}}, Op::Adjust, {}, {1, 1, -1, -1}, false,
        {{20, 1, 29, 9}, {1, 1, 10, 9}}},
    {"AdjustOutwardMergesNeighbours", {{0, 0, 10, 10}, {12, 0, 20, 10}}, Op::Adjust, {}, {-1, 0, 1, 0}, false,
        {{-1, 0, 21, 10}}},
    {"AdjustMixedClipsThenGrows", {{0, 0, 10, 10}, {20, 0, 30, 10}}, Op::Adjust, {}, {-2, 1, 0, 0}, false,
        {{18, 1, 30, 10}, {-2, 1, 10, 10}}},
    {"AdjustInwardPastEverything", {{0, 0, 10, 10}, {20, 0, 30, 10}}, Op::Adjust, {}, {0, 6, 0, -6}, false, {}},
    // A single rectangle moved inward past itself leaves nothing, not an empty rectangle.
    {"AdjustOneRectangleToEmpty", {{0, 0, 10, 10}}, Op::Adjust, {}, {5, 0, -5, 0}, false, {}},
    // Edges pin at the ends of the coordinate range instead of wrapping.
    {"AdjustSaturates", {{0, 0, 10, kMax - 1}}, Op::Adjust, {}, {kMin, 0, 0, 10}, false, {{kMin, 0, 10, kMax}}},
};

INSTANTIATE_TEST_SUITE_P(Cases, RegionAlgebraTest, ::testing::ValuesIn(regionCases),
    [](const ::testing::TestParamInfo<RegionCase>& info) { return std::string(info.param.name); });

TEST(DataRegionTest, NewRegionIsEmptyWithZeroBounds)
{
    DataRegion region;
    EXPECT_TRUE(region.isEmpty());
    EXPECT_EQ(region.bounds(), DataRect());
    EXPECT_FALSE(region.boundsStale());
    EXPECT_TRUE(DataRegion(DataRect{4, 4, 2, 9}).isEmpty());
}

TEST(DataRegionTest, BoundsFollowChangesLazily)
{
    DataRegion region(DataRect{0, 0, 10, 10});
    EXPECT_FALSE(region.boundsStale());
    EXPECT_EQ(region.bounds(), DataRect(0, 0, 10, 10));

    region.add({20, 5, 30, 25});
    EXPECT_TRUE(region.boundsStale());
    EXPECT_EQ(region.bounds(), DataRect(0, 0, 30, 25));
    EXPECT_FALSE(region.boundsStale());

    region.subtract({0, 0, 10, 10});
    EXPECT_EQ(region.bounds(), DataRect(20, 5, 30, 25));
    region.subtract({20, 5, 30, 25});
    EXPECT_EQ(region.bounds(), DataRect());
}

TEST(DataRegionTest, FailedSubtractLeavesStaleFlagAlone)
{
    DataRegion region = regionFrom({{0, 0, 10, 10}, {20, 0, 30, 10}});
    EXPECT_TRUE(region.boundsStale());
    EXPECT_FALSE(region.subtract({50, 50, 60, 60}));
    EXPECT_TRUE(region.boundsStale());
    region.bounds();
    EXPECT_FALSE(region.subtract({50, 50, 60, 60}));
    EXPECT_FALSE(region.boundsStale());
}

TEST(DataRegionTest, AddInsideExistingChangesNoRectangle)
{
    DataRegion region = regionFrom({{0, 0, 10, 10}, {20, 0, 30, 10}});
    const Rects before = region.rects();
    EXPECT_FALSE(region.add({22, 2, 28, 8}));
    EXPECT_EQ(region.rects(), before);
}

TEST(DataRegionTest, SettingToOneRectangleReplacesEverything)
{
    DataRegion region = regionFrom({{0, 0, 10, 10}, {20, 0, 30, 10}});
    region = DataRect{1, 2, 3, 4};
    EXPECT_EQ(region.rects(), Rects({{1, 2, 3, 4}}));
    EXPECT_EQ(region.bounds(), DataRect(1, 2, 3, 4));
    region = DataRect{3, 3, 3, 3};
    EXPECT_TRUE(region.isEmpty());
    EXPECT_EQ(region.bounds(), DataRect());
}

TEST(DataRegionTest, SubtractRegion)
{
    DataRegion region = regionFrom({{0, 0, 10, 10}, {20, 0, 30, 10}});
    DataRegion other = regionFrom({{5, 0, 25, 10}, {0, 0, 2, 2}});
    EXPECT_EQ(&region.subtract(other), &region);
    EXPECT_EQ(region.rects(), Rects({{2, 0, 5, 2}, {25, 0, 30, 10}, {0, 2, 5, 10}}));

    // Empty on either side: nothing happens.
    DataRegion empty;
    EXPECT_FALSE(region.subtractRegion(empty));
    EXPECT_FALSE(empty.subtractRegion(region));
    EXPECT_EQ(region.count(), 3);

    // A region minus itself is empty, bounds and flag reset.
    EXPECT_TRUE(region.subtractRegion(region));
    EXPECT_TRUE(region.isEmpty());
    EXPECT_FALSE(region.boundsStale());
    EXPECT_EQ(region.bounds(), DataRect());

    DataRegion again = regionFrom({{0, 0, 10, 10}, {20, 0, 30, 10}});
    again.subtract(again);
    EXPECT_TRUE(again.isEmpty());
}

TEST(DataRegionTest, AddRegion)
{
    DataRegion source = regionFrom({{0, 0, 10, 10}, {20, 0, 30, 10}});

    // Into an empty region: rectangles, bounds and flag are taken as they are.
    DataRegion target;
    EXPECT_TRUE(target.addRegion(source));
    EXPECT_EQ(target.rects(), source.rects());
    EXPECT_EQ(target.boundsStale(), source.boundsStale());

    EXPECT_FALSE(target.addRegion(source));
    EXPECT_FALSE(target.addRegion(target));
    EXPECT_FALSE(target.addRegion(DataRegion()));

    DataRegion bridge(DataRect{10, 0, 20, 10});
    EXPECT_TRUE(target.addRegion(bridge));
    EXPECT_EQ(target.rects(), Rects({{0, 0, 30, 10}}));
}

TEST(DataRegionTest, Snap)
{
    const struct
    {
        Rects initial;
        bool clip;
        Rects expected;
    } cases[] = {
        {{{10, 10, 20, 20}}, false, {{0, 0, 64, 64}}},
        {{{10, 10, 20, 20}}, true, {{10, 10, 20, 20}}},
        {{{-10, -10, -1, -1}}, false, {{-64, -64, 0, 0}}},
        {{{0, 0, 64, 64}}, false, {{0, 0, 64, 64}}},
        // Snapped neighbours merge into one rectangle.
        {{{10, 10, 20, 20}, {100, 10, 110, 20}}, false, {{0, 0, 128, 64}}},
        // With clip every snapped rectangle stays inside the old bounds.
        {{{10, 10, 20, 20}, {100, 30, 110, 40}}, true, {{10, 10, 110, 40}}},
        {{}, false, {}},
    };
    for (const auto& c : cases) {
        DataRegion region = regionFrom(c.initial);
        region.snap(64, c.clip);
        EXPECT_EQ(region.rects(), c.expected) << ::testing::PrintToString(c.initial) << " clip " << c.clip;
    }
}

TEST(DataRegionTest, SwapExchangesEverything)
{
    DataRegion a = regionFrom({{0, 0, 10, 10}, {20, 0, 30, 10}});
    DataRegion b(DataRect{1, 1, 2, 2});
    a.swap(b);
    EXPECT_EQ(a.rects(), Rects({{1, 1, 2, 2}}));
    EXPECT_FALSE(a.boundsStale());
    EXPECT_EQ(b.count(), 2);
    EXPECT_TRUE(b.boundsStale());
    EXPECT_EQ(b.bounds(), DataRect(0, 0, 30, 10));
}

// ---------------------------------------------------------------------------------------------
// Random sequences of operations against a pixel model on a small grid: the rectangles must stay
// disjoint and non-empty, cover exactly the modelled pixels, and the cached bounds must match.

// One byte per pixel of a fixed window. Random rectangles lie in [Lo, Hi]; each adjust moves an
// edge by at most 3, and a sequence is at most Steps long, so nothing ever leaves the window.
class PixelModel
{
public:
    static constexpr int32_t Lo = -8;
    static constexpr int32_t Hi = 40;
    static constexpr int32_t Steps = 40;
    static constexpr int32_t Min = Lo - 3 * Steps;
    static constexpr int32_t Max = Hi + 3 * Steps;
    static constexpr int32_t Side = Max - Min;

    PixelModel()
        : pixels_(size_t(Side) * Side, 0)
    { }

    void add(const DataRect& r) { set(r, 1); }
    void subtract(const DataRect& r) { set(r, 0); }
    void intersect(const DataRect& r)
    {
        for (int32_t y = touched_.top; y < touched_.bottom; ++y) {
            for (int32_t x = touched_.left; x < touched_.right; ++x) {
                if (!(x >= r.left && x < r.right && y >= r.top && y < r.bottom))
                    assign(x, y, 0);
            }
        }
    }
    // Empties the model; only the area that was ever set needs clearing.
    void clear()
    {
        for (int32_t y = touched_.top; y < touched_.bottom; ++y)
            std::fill_n(pixels_.begin() + std::ptrdiff_t(index(touched_.left, y)), touched_.width(), uint8_t(0));
        count_ = 0;
        touched_ = DataRect();
    }
    size_t size() const { return count_; }
    bool contains(int32_t x, int32_t y) const { return pixels_[index(x, y)] != 0; }
    static bool inWindow(const DataRect& r)
    {
        return r.left >= Min && r.top >= Min && r.right <= Max && r.bottom <= Max;
    }

private:
    static size_t index(int32_t x, int32_t y) { return size_t(y - Min) * Side + size_t(x - Min); }
    void assign(int32_t x, int32_t y, uint8_t value)
    {
        uint8_t& pixel = pixels_[index(x, y)];
        count_ += size_t(value) - size_t(pixel);
        pixel = value;
    }
    void set(const DataRect& r, uint8_t value)
    {
        if (value != 0)
            touched_.unite(r);
        for (int32_t y = r.top; y < r.bottom; ++y)
            for (int32_t x = r.left; x < r.right; ++x)
                assign(x, y, value);
    }

    std::vector<uint8_t> pixels_;
    size_t count_ = 0;
    DataRect touched_; // every pixel ever set lies inside
};

// Disjoint non-empty rectangles whose total area equals the model's pixel count and whose every
// pixel is in the model cover exactly the model.
template <typename Where> void expectWellFormed(const DataRegion& region, const PixelModel& model, Where where)
{
    size_t area = 0;
    DataRect bounds;
    for (int i = 0; i < region.count(); ++i) {
        const DataRect& a = region.rect(i);
        ASSERT_FALSE(a.isEmpty()) << where() << " rectangle " << i;
        ASSERT_TRUE(PixelModel::inWindow(a)) << where() << " rectangle " << i;
        area += size_t(a.width() * a.height());
        bounds.unite(a);
        for (int j = i + 1; j < region.count(); ++j)
            ASSERT_TRUE(a.intersected(region.rect(j)).isEmpty()) << where() << " rectangles " << i << ", " << j;
        for (int32_t y = a.top; y < a.bottom; ++y) {
            for (int32_t x = a.left; x < a.right; ++x) {
                if (!model.contains(x, y))
                    FAIL() << where() << " pixel " << x << ", " << y << " is not in the model";
            }
        }
    }
    ASSERT_EQ(area, model.size()) << where();
    ASSERT_EQ(region.bounds(), bounds) << where();
}

TEST(DataRegionTest, RandomSequencesMatchPixelModel)
{
    const uint32_t seed = 20261213;
    std::mt19937 rng(seed);
    std::uniform_int_distribution<int32_t> coord(PixelModel::Lo, PixelModel::Hi);
    std::uniform_int_distribution<int32_t> op(0, 9);
    std::uniform_int_distribution<int32_t> delta(-3, 3);

    // Two models reused for every sequence: allocating and zeroing them per step costs more
    // than all the region operations together.
    PixelModel model, expected;
    for (int sequence = 0; sequence < 200; ++sequence) {
        DataRegion region;
        model.clear();
        size_t pixels = 0;
        for (int step = 0; step < PixelModel::Steps; ++step) {
            // Built only for a failure message: every case replays alone from seed, sequence and step.
            const auto where = [&] {
                return "seed " + std::to_string(seed) + " sequence " + std::to_string(sequence) + " step "
                    + std::to_string(step);
            };
            const DataRect r{coord(rng), coord(rng), coord(rng), coord(rng)};
            const int kind = op(rng);
            if (kind < 5) {
                const size_t before = pixels;
                const bool grew = region.add(r);
                model.add(r);
                pixels = model.size();
                // add may report growth that adds no pixel, but never misses real growth.
                if (pixels > before) {
                    ASSERT_TRUE(grew) << where();
                }
                if (!grew) {
                    ASSERT_EQ(pixels, before) << where();
                }
            } else if (kind < 8) {
                const size_t before = pixels;
                const bool removed = region.subtract(r);
                model.subtract(r);
                pixels = model.size();
                ASSERT_EQ(removed, pixels < before) << where();
            } else if (kind == 8) {
                region.intersect(r);
                if (r.isEmpty())
                    model.clear();
                else
                    model.intersect(r);
            } else {
                const int32_t d[4] = {delta(rng), delta(rng), delta(rng), delta(rng)};
                // Expected pixels from the rectangles before the move.
                expected.clear();
                if (region.count() == 1) {
                    const DataRect& a = region.rect(0);
                    expected.add({a.left + d[0], a.top + d[1], a.right + d[2], a.bottom + d[3]});
                } else if (region.count() > 1) {
                    DataRegion work = region;
                    int32_t rest[4] = {d[0], d[1], d[2], d[3]};
                    if (d[0] > 0 || d[1] > 0 || d[2] < 0 || d[3] < 0) {
                        const DataRect b = region.bounds();
                        work.intersect({b.left + d[0], b.top + d[1], b.right + d[2], b.bottom + d[3]});
                        rest[0] = std::min(d[0], 0);
                        rest[1] = std::min(d[1], 0);
                        rest[2] = std::max(d[2], 0);
                        rest[3] = std::max(d[3], 0);
                    }
                    for (const DataRect& a : work)
                        expected.add({a.left + rest[0], a.top + rest[1], a.right + rest[2], a.bottom + rest[3]});
                }
                region.adjust(d[0], d[1], d[2], d[3]);
                std::swap(model, expected);
            }
            pixels = model.size();
            expectWellFormed(region, model, where);
            if (::testing::Test::HasFatalFailure())
                return;
        }
    }
}

} // namespace
