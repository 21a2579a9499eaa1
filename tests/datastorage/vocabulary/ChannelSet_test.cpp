/*
 * Checks the lookups on channel ids, the set of ids, its iterator and its flat list form against
 * literal expected values. Set contents are compared through members(), which walks a set with
 * range-for into a vector, so those checks depend on the iterator as much as on the set. PrintTo
 * uses the same walk to show a set in a failure message. Ids are plain integers here, and the
 * tables lean on that to feed in values outside 0 to 24. Each test builds its own sets, so no
 * order between tests is needed.
 */
#include "datastorage/vocabulary/ChannelId.h"
#include "datastorage/vocabulary/ChannelSet.h"

#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <vector>

namespace Vemar::DataStorage {
// Gtest finds this overload by argument-dependent lookup, so it has to stay in the namespace of
// ChannelSet; in the unnamed namespace below it would not be picked up. A set of 2 and 13 prints
// as {2, 13}.
void PrintTo(const ChannelSet& set, std::ostream* os)
{
    *os << "{";
    // Empty until the first id is out, so an empty set prints as {} and no comma leads or trails.
    const char* separator = "";
    for (ChannelId id : set) {
        *os << separator << id;
        separator = ", ";
    }
    *os << "}";
}
} // namespace Vemar::DataStorage

namespace {

using namespace Vemar::DataStorage;
using Ids = std::vector<ChannelId>;

// Keeps the order of the walk, so comparing the result with a literal list checks ascending order
// and the absence of duplicates along with membership.
Ids members(const ChannelSet& set)
{
    Ids ids;
    for (ChannelId id : set)
        ids.push_back(id);
    return ids;
}

// ---------------------------------------------------------------------------------------------
// Identifiers and names

TEST(ChannelNameTest, EveryIdAndOutsiders)
{
    // The position in this array is the id, so the entries can't be reordered. The static_assert
    // below stops the build if an id is added without a name.
    const char* const expected[] = {"(None)", "Gray", "Red", "Green", "Blue", "Cyan", "Magenta", "Yellow", "Black", "L",
        "A", "B", "Indexed", "Alpha", "Mask", "Selection", "Extra", "(UserType0)", "(UserType1)", "(UserType2)",
        "(UserType3)", "(UserType4)", "(UserType5)", "(UserType6)", "(UserType7)"};
    static_assert(sizeof(expected) / sizeof(expected[0]) == ChannelIdCount);
    for (ChannelId id = 0; id < ChannelIdCount; ++id)
        EXPECT_STREQ(ChannelName(id), expected[id]) << id;
    // 25 and -1 are the nearest values outside the range; the int limits show that extreme values
    // are refused as well.
    for (ChannelId id : {25, -1, 26, 1000, INT_MIN, INT_MAX})
        EXPECT_STREQ(ChannelName(id), "(wrong channel id)") << id;
}

TEST(ChannelIdFromNameTest, Table)
{
    // The lookup goes by a few deciding characters, not by the whole name, and these rows pin that
    // down. "Grey" gives Green's 3, "Bx" gives Blue's 4 while "B" alone is 11, and "(xxxxxxxx5"
    // gives 17 + 5 = 22 from the digit at index 9. Case matters: "gray" gives 0.
    const struct
    {
        const char* name;
        ChannelId id;
    } cases[] = {
        {"Alpha", 13},
        {"A", 10},
        {"Ax", 13},
        {"Black", 8},
        {"Blue", 4},
        {"B", 11},
        {"Bx", 4},
        {"Gray", 1},
        {"Green", 3},
        {"Grey", 3},
        {"Magenta", 6},
        {"Mask", 14},
        {"Cyan", 5},
        {"Extra", 16},
        {"Indexed", 12},
        {"L", 9},
        {"Red", 2},
        {"Selection", 15},
        {"Yellow", 7},
        {"(UserType0)", 17},
        {"(UserType2)", 19},
        {"(UserType7)", 24},
        {"(xxxxxxxx5", 22},
        {"(UserType8)", 0},
        {"(None)", 0},
        {"(wrong channel id)", 0},
        {"", 0},
        {"gray", 0},
        {"Z", 0},
        // One-character names whose rule looks further in: the missing characters match nothing.
        {"G", 3},
        {"M", 14},
        {"(", 0},
        {"(UserType", 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ChannelIdFromName(c.name), c.id) << '"' << c.name << '"';
    EXPECT_EQ(ChannelIdFromName(nullptr), 0);
}

TEST(ChannelIdFromNameTest, EveryNameMapsBack)
{
    // Id 0 passes too, since "(None)" gives 0. That is also the answer for an unknown name, so a
    // result of 0 can't tell the two apart.
    for (ChannelId id = 0; id < ChannelIdCount; ++id)
        EXPECT_EQ(ChannelIdFromName(ChannelName(id)), id) << ChannelName(id);
}

// A name that ends right after its first character is read only up to its terminator; ASan
// catches a read of the byte after it.
TEST(ChannelIdFromNameTest, ShortNamesAreNotReadPastTheirEnd)
{
    for (const char* text : {"G", "M", "B", "(", "(U"}) {
        const std::string name(text);
        // A heap block that ends exactly at the terminator puts the next byte out of bounds, where
        // ASan sees it. The string's own buffer could have spare room that hides such a read.
        std::vector<char> exact(name.begin(), name.end());
        exact.push_back('\0');
        EXPECT_NO_FATAL_FAILURE(ChannelIdFromName(exact.data())) << text;
    }
}

TEST(ChannelIdTest, Classification)
{
    for (int32_t id = -3; id <= 27; ++id) {
        EXPECT_EQ(IsValidChannelId(id), id >= 0 && id <= 24) << id;
        EXPECT_EQ(IsColorChannelId(id), id >= 1 && id <= 12) << id;
        // Kinds are single bits (1, 2 and 4) so that they can be combined into the masks of
        // subsetOfKinds. Id 0 and ids outside the range have kind 0.
        const int32_t kind = id >= 1 && id <= 12 ? 1 : id >= 13 && id <= 16 ? 2 : id >= 17 && id <= 24 ? 4 : 0;
        EXPECT_EQ(ChannelKindOf(id), kind) << id;
    }
    for (int32_t model = -2; model <= 7; ++model)
        EXPECT_EQ(IsValidColorModel(model), model >= 0 && model <= 5) << model;
}

// ---------------------------------------------------------------------------------------------
// Sets

TEST(ChannelSetTest, ConstructionForms)
{
    EXPECT_EQ(members(ChannelSet()), Ids());
    EXPECT_EQ(members(ChannelSet(3, ChannelId_Blue, ChannelId_Red, ChannelId_Green)), Ids({2, 3, 4}));
    // The count decides how many of the ids are taken.
    EXPECT_EQ(members(ChannelSet(2, 9, 10, 11)), Ids({9, 10}));
    EXPECT_EQ(members(ChannelSet(0)), Ids());
    // A vector may hold duplicates in any order; the set keeps 13 once and yields 1 first.
    EXPECT_EQ(members(ChannelSet(Ids{13, 1, 13})), Ids({1, 13}));
    // A plain array carries no length, so reading stops at ChannelId_End and the 9 behind it must
    // not show up. A null list gives an empty set.
    const ChannelId list[] = {5, 6, 7, 8, ChannelId_End, 9};
    EXPECT_EQ(members(ChannelSet(list)), Ids({5, 6, 7, 8}));
    EXPECT_EQ(members(ChannelSet(static_cast<const ChannelId*>(nullptr))), Ids());
}

TEST(ChannelSetTest, InsertTwiceCountsOnce)
{
    ChannelSet set;
    EXPECT_TRUE(set.insert(ChannelId_Red));
    // True means the id is a member after the call, not that it was new. erase differs: it returns
    // false for an id that is not there.
    EXPECT_TRUE(set.insert(ChannelId_Red));
    EXPECT_EQ(set.count(), 1);
    EXPECT_EQ(set.lowest(), ChannelId_Red);
    EXPECT_EQ(set.highest(), ChannelId_Red);
}

TEST(ChannelSetTest, EraseOnlyMemberLeavesAllZero)
{
    ChannelSet set(1, ChannelId_Alpha);
    EXPECT_TRUE(set.erase(ChannelId_Alpha));
    EXPECT_FALSE(set.erase(ChannelId_Alpha));
    EXPECT_EQ(set.count(), 0);
    // An empty set reports 0 for both ends, and so does a set holding only id 0. Use isEmpty() or
    // count() to tell them apart.
    EXPECT_EQ(set.lowest(), 0);
    EXPECT_EQ(set.highest(), 0);
    EXPECT_TRUE(set.isEmpty());
}

TEST(ChannelSetTest, LowestAndHighestTreatZeroAsUnsetOnInsert)
{
    ChannelSet set;
    set.insert(0);
    EXPECT_EQ(set.lowest(), 0);
    set.insert(7);
    set.insert(3);
    // Id 0 is a member but insertion never makes it the lowest while other ids are present.
    EXPECT_EQ(set.lowest(), 3);
    EXPECT_EQ(set.highest(), 7);
    // Recomputation after a removal counts it.
    set.erase(3);
    EXPECT_EQ(set.lowest(), 0);
    EXPECT_EQ(set.highest(), 7);
    set.erase(7);
    EXPECT_EQ(set.highest(), 0);
    // Only id 0 is left, and the count is what shows it, as both ends read 0.
    EXPECT_EQ(set.count(), 1);

    ChannelSet wide(3, 24, 1, 12);
    EXPECT_EQ(wide.updateLowest(), 1);
    EXPECT_EQ(wide.updateHighest(), 24);
    // Erasing an end member makes the set search inwards for the next one: {1, 12, 24} loses 24
    // and the highest becomes 12, then loses 1 and the lowest becomes 12.
    wide.erase(24);
    EXPECT_EQ(wide.highest(), 12);
    wide.erase(1);
    EXPECT_EQ(wide.lowest(), 12);
}

TEST(ChannelSetTest, IdsOutsideRangeAreRefused)
{
    ChannelSet set(2, 1, 24);
    for (ChannelId bad : {25, -1, -2, 100, INT_MIN, INT_MAX}) {
        EXPECT_FALSE(set.insert(bad)) << bad;
        EXPECT_FALSE(set.erase(bad)) << bad;
        EXPECT_FALSE(set.contains(bad)) << bad;
    }
    // The refused calls must leave no trace, neither in the members nor in the count.
    EXPECT_EQ(set, ChannelSet(2, 1, 24));
    EXPECT_EQ(set.count(), 2);
    // Building from a vector drops the ids out of range and keeps the rest, with no error.
    EXPECT_EQ(members(ChannelSet(Ids{3, 40, -5, 4})), Ids({3, 4}));
}

TEST(ChannelSetTest, SetOperators)
{
    const ChannelSet rgba(4, 2, 3, 4, 13);
    // Id 14 is not in rgba, so the subtraction must leave it out; toggling bits instead of
    // clearing them would switch it on.
    const ChannelSet redMask(2, 2, 14);

    ChannelSet minus = rgba;
    minus -= redMask;
    EXPECT_EQ(members(minus), Ids({3, 4, 13}));
    EXPECT_EQ(minus.lowest(), 3);
    EXPECT_EQ(minus.highest(), 13);

    ChannelSet both = rgba;
    both &= ChannelSet(2, 3, 4);
    EXPECT_EQ(members(both), Ids({3, 4}));
    // An intersection can move both ends and the count: lowest goes from 2 to 3, highest from 13
    // to 4, count from 4 to 2.
    EXPECT_EQ(both.lowest(), 3);
    EXPECT_EQ(both.highest(), 4);
    EXPECT_EQ(both.count(), 2);

    ChannelSet any = rgba;
    any |= redMask;
    EXPECT_EQ(members(any), Ids({2, 3, 4, 13, 14}));
    EXPECT_EQ(any.highest(), 14);

    // The binary forms must agree with the compound ones. Equality compares members only, so these
    // lines say nothing about lowest and highest.
    EXPECT_EQ(rgba | redMask, any);
    EXPECT_EQ(rgba & ChannelSet(2, 3, 4), both);
    EXPECT_EQ(rgba - redMask, minus);
}

TEST(ChannelSetTest, EqualityIgnoresLowestAndHighest)
{
    // Insertion order decides lowest: 0 then 5 gives 5 (0 counts as unset), 5 then 0 gives 0.
    const ChannelSet a(2, 0, 5);
    const ChannelSet b(2, 5, 0);
    EXPECT_EQ(a.lowest(), 5);
    EXPECT_EQ(b.lowest(), 0);
    EXPECT_EQ(a, b);
    // Id 0 is a real member for equality, even though insertion treats it as unset when it tracks
    // the lowest.
    EXPECT_NE(a, ChannelSet(1, 5));
}

TEST(ChannelSetTest, ContainsAll)
{
    const ChannelSet rgba(4, 2, 3, 4, 13);
    EXPECT_TRUE(rgba.containsAll(ChannelSet(2, 2, 13)));
    EXPECT_TRUE(rgba.containsAll(ChannelSet()));
    EXPECT_TRUE(rgba.containsAll(rgba));
    EXPECT_FALSE(rgba.containsAll(ChannelSet(2, 2, 14)));
    EXPECT_FALSE(ChannelSet().containsAll(rgba));
    EXPECT_TRUE(rgba.containsAll(Ids{4, 2}));
    EXPECT_TRUE(rgba.containsAll(Ids{}));
    EXPECT_FALSE(rgba.containsAll(Ids{4, 5}));
    // An id out of range can't be a member, so a list with one is never contained.
    EXPECT_FALSE(rgba.containsAll(Ids{4, 99}));
}

TEST(ChannelSetTest, SubsetOfKinds)
{
    // Id 0 has kind 0, so no mask selects it, not even 7 with the three kind bits set.
    const ChannelSet set(4, 0, 2, 13, 17);
    const struct
    {
        int32_t mask;
        Ids expected;
    } cases[] = {
        {0, {}},
        {1, {2}},
        {2, {13}},
        {4, {17}},
        {3, {2, 13}},
        {7, {2, 13, 17}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(members(set.subsetOfKinds(c.mask)), c.expected) << "mask " << c.mask;
}

TEST(ChannelSetTest, ColorModels)
{
    // colorModel() wants the complete set of a model's color ids, partialColorModel() accepts a
    // part: {2, 3} gives 0 and 2. Ids that are not colors are ignored by both, and colors of two
    // models, such as {1, 2}, give 0 for both.
    const struct
    {
        Ids ids;
        ColorModel model;
        ColorModel partial;
    } cases[] = {
        {{}, 0, 0},
        {{2, 3, 4}, 2, 2},
        {{2, 3, 4, 13}, 2, 2},
        {{2, 3}, 0, 2},
        {{1, 2}, 0, 0},
        {{12}, 5, 5},
        {{1}, 1, 1},
        {{1, 13, 14, 15, 16, 17, 24, 0}, 1, 1},
        {{5, 6, 7, 8}, 3, 3},
        {{5, 6, 7}, 0, 3},
        {{8}, 0, 3},
        {{9, 10, 11}, 4, 4},
        {{10}, 0, 4},
        {{2, 3, 4, 5, 6, 7, 8}, 0, 0},
        {{9, 10, 11, 4}, 0, 0},
        {{12, 1}, 0, 0},
        {{13, 14}, 0, 0},
        {{0}, 0, 0},
    };
    for (const auto& c : cases) {
        const ChannelSet set(c.ids);
        EXPECT_EQ(set.colorModel(), c.model) << ::testing::PrintToString(set);
        EXPECT_EQ(set.partialColorModel(), c.partial) << ::testing::PrintToString(set);
    }
}

TEST(ChannelSetTest, SetForModel)
{
    // Indexed by color model. Model 5 stays {12} and model 0 stays empty even when alpha is asked
    // for.
    const Ids plain[] = {{}, {1}, {2, 3, 4}, {5, 6, 7, 8}, {9, 10, 11}, {12}};
    const Ids withAlpha[] = {{}, {1, 13}, {2, 3, 4, 13}, {5, 6, 7, 8, 13}, {9, 10, 11, 13}, {12}};
    for (ColorModel model = 0; model < ColorModelCount; ++model) {
        EXPECT_EQ(members(ChannelSetForModel(model, false)), plain[model]) << model;
        EXPECT_EQ(members(ChannelSetForModel(model, true)), withAlpha[model]) << model;
        if (model != ColorModel_None) {
            EXPECT_EQ(ChannelSetForModel(model, false).colorModel(), model);
        }
    }
    for (ColorModel bad : {-1, 6, 12, INT_MIN, INT_MAX})
        EXPECT_TRUE(ChannelSetForModel(bad, true).isEmpty()) << bad;
}

TEST(ChannelSetIteratorTest, WalksMembersInOrder)
{
    const ChannelSet set(5, 24, 0, 13, 2, 9);
    EXPECT_EQ(members(set), Ids({0, 2, 9, 13, 24}));

    // A start that is not a member moves up to the next one, so 10 lands on 13. Starts below the
    // range act as 0, and starts above it land on the end position, 25.
    const struct
    {
        ChannelId start;
        ChannelId first;
    } cases[] = {{0, 0}, {1, 2}, {2, 2}, {10, 13}, {14, 24}, {24, 24}, {25, 25}, {-4, 0}, {99, 25}};
    for (const auto& c : cases) {
        ChannelSetIterator it(set, c.start);
        EXPECT_EQ(it.id(), c.first) << "start " << c.start;
    }

    ChannelSetIterator it(set, 3);
    EXPECT_EQ(it.id(), 9);
    ++it;
    EXPECT_EQ(it.id(), 13);
    ++it;
    ++it;
    EXPECT_TRUE(it.atEnd());
    EXPECT_EQ(it.id(), ChannelSetIterator::EndPosition);
    EXPECT_EQ(it, set.end());

    // With begin equal to end, a range-for over an empty set runs no step.
    EXPECT_EQ(ChannelSet().begin(), ChannelSet().end());
}

TEST(ChannelIdListTest, RoundTrip)
{
    const ChannelSet set(4, 16, 3, 0, 21);
    const ChannelIdList list(set);
    ASSERT_EQ(list.count, 4);
    EXPECT_EQ(Ids(list.ids, list.ids + list.count), Ids({0, 3, 16, 21}));
    EXPECT_EQ(list.channelSet(), set);

    // Holding all 25 ids takes the list to its largest count, and the trip back must lose none.
    ChannelSet all;
    for (ChannelId id = 0; id < ChannelIdCount; ++id)
        all.insert(id);
    const ChannelIdList full(all);
    EXPECT_EQ(full.count, 25);
    EXPECT_EQ(full.channelSet(), all);

    EXPECT_EQ(ChannelIdList().count, 0);
    EXPECT_TRUE(ChannelIdList().channelSet().isEmpty());
}

} // namespace
