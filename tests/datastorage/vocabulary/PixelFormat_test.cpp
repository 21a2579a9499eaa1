/*
 * Pins down how a pixel format lays its channel entries out in memory: the order of the entries,
 * the byte offset of each, the pixel size, the common element type and the index from channel id
 * to entry. Most cases build or edit a format and pass it to expectLayout, which recomputes the
 * expected index from the expected entries. Literal types in the tables are -1 for u8, -2 for u16,
 * -3 for f32 and -4 for f64, while a positive type is a raw size in bytes. A common type of 0
 * means that the entries differ in type or that there are none.
 */
#include "datastorage/vocabulary/PixelFormat.h"

#include <gtest/gtest.h>

#include <climits>
#include <vector>

namespace {

using namespace Vemar::DataStorage;

// entries and offsets run in parallel, one offset per entry, since expectLayout reads both with
// the same i.
struct Layout
{
    std::vector<ChannelEntry> entries;
    std::vector<int32_t> offsets;
    int32_t pixelSize;
    ChannelType commonType;
};

// Checks entries, offsets, pixel size, common type, and that every id's index names its first
// entry (or -1).
void expectLayout(const PixelFormat& f, const Layout& expected, const char* what)
{
    SCOPED_TRACE(what);
    // Stops here on a wrong count, because the loop below indexes the expected vectors by f's
    // count. An ASSERT leaves only this helper; the calling test goes on.
    ASSERT_EQ(f.count(), int32_t(expected.entries.size()));
    for (int32_t i = 0; i < f.count(); ++i) {
        EXPECT_EQ(f.entry(i).id, expected.entries[size_t(i)].id) << "entry " << i;
        EXPECT_EQ(f.entry(i).type, expected.entries[size_t(i)].type) << "entry " << i;
        EXPECT_EQ(f.offset(i), expected.offsets[size_t(i)]) << "entry " << i;
    }
    EXPECT_EQ(f.pixelSize(), expected.pixelSize);
    EXPECT_EQ(f.commonType(), expected.commonType);
    // Absent ids are checked too and must give -1. A format with an appended duplicate passes only
    // after reindex(), as append() points the index at the newest entry.
    for (ChannelId id = 0; id < ChannelIdCount; ++id) {
        int32_t first = -1;
        for (size_t i = 0; i < expected.entries.size(); ++i) {
            if (expected.entries[i].id == id) {
                first = int32_t(i);
                break;
            }
        }
        EXPECT_EQ(f.indexOf(id), first) << "id " << id;
    }
}

const Layout bgra8 = {{{4, -1}, {3, -1}, {2, -1}, {13, -1}}, {0, 1, 2, 3}, 4, -1};

TEST(PixelFormatTest, DefaultIsBgra8)
{
    expectLayout(PixelFormat(), bgra8, "default");
}

TEST(PixelFormatTest, FromSetInAscendingOrder)
{
    // The first argument of ChannelSet is the number of ids that follow. A set keeps no order, so
    // 13, 4, 3, 2 come out as 2, 3, 4, 13, at two bytes each.
    expectLayout(PixelFormat(ChannelSet(4, 13, 4, 3, 2), ChannelType_u16),
        {{{2, -2}, {3, -2}, {4, -2}, {13, -2}}, {0, 2, 4, 6}, 8, -2}, "RGBA 16-bit");
    expectLayout(PixelFormat(ChannelSet(1, 1), ChannelType_f64), {{{1, -4}}, {0}, 8, -4}, "gray double");
    // With no entries the common type is 0, even though u8 was passed.
    expectLayout(PixelFormat(ChannelSet(), ChannelType_u8), {{}, {}, 0, 0}, "empty");
    // A raw element type is its own size.
    expectLayout(PixelFormat(ChannelSet(2, 17, 18), 3), {{{17, 3}, {18, 3}}, {0, 3}, 6, 3}, "raw");

    ChannelSet all;
    for (ChannelId id = 0; id < ChannelIdCount; ++id)
        all.insert(id);
    // The set holds more ids than a format has room for: the lowest sixteen, 0 to 15, are kept and
    // id 16 gets no index.
    const PixelFormat first16(all, ChannelType_u8);
    ASSERT_EQ(first16.count(), PixelFormat::MaxEntries);
    EXPECT_EQ(first16.entry(15).id, 15);
    EXPECT_EQ(first16.indexOf(16), -1);
    EXPECT_EQ(first16.pixelSize(), 16);
}

TEST(PixelFormatTest, FromIdList)
{
    // Unlike a set, a list keeps the order given and runs until ChannelId_End.
    const ChannelId bgr[] = {4, 3, 2, ChannelId_End};
    expectLayout(PixelFormat(bgr, ChannelType_f32), {{{4, -3}, {3, -3}, {2, -3}}, {0, 4, 8}, 12, -3}, "BGR float");
    expectLayout(PixelFormat(static_cast<const ChannelId*>(nullptr), ChannelType_u8), {{}, {}, 0, 0}, "null list");

    // Duplicates stay in pixel order; the first one wins the index.
    const ChannelId twice[] = {2, 2, ChannelId_End};
    const PixelFormat dup(twice, ChannelType_u8);
    EXPECT_EQ(dup.count(), 2);
    EXPECT_EQ(dup.indexOf(2), 0);

    std::vector<ChannelId> many(20, 1);
    many.push_back(ChannelId_End);
    EXPECT_EQ(PixelFormat(many.data(), ChannelType_u8).count(), PixelFormat::MaxEntries);
}

TEST(PixelFormatTest, AppendMixedTypesClearsCommonType)
{
    PixelFormat f(ChannelSet(3, 2, 3, 4), ChannelType_u16);
    EXPECT_TRUE(f.append(ChannelId_Alpha, ChannelType_u8));
    // Three u16 channels fill bytes 0 to 5, so the u8 Alpha lands at offset 6 and the pixel takes
    // 7 bytes.
    expectLayout(f, {{{2, -2}, {3, -2}, {4, -2}, {13, -1}}, {0, 2, 4, 6}, 7, 0}, "RGB16 + A8");

    PixelFormat fresh;
    fresh.clear();
    EXPECT_EQ(fresh.count(), 0);
    // Blue was entry 0 of the default format, so clear() must reset the index along with the
    // count.
    EXPECT_EQ(fresh.indexOf(ChannelId_Blue), -1);
    EXPECT_TRUE(fresh.append(ChannelId_Gray, ChannelType_f32));
    expectLayout(fresh, {{{1, -3}}, {0}, 4, -3}, "first append sets common type");
}

TEST(PixelFormatTest, AppendIndexesLastUntilReindexed)
{
    PixelFormat f(ChannelSet(), ChannelType_u8);
    f.append(ChannelId_Red, ChannelType_u8);
    f.append(ChannelId_Red, ChannelType_u8);
    EXPECT_EQ(f.indexOf(ChannelId_Red), 1);
    f.reindex();
    EXPECT_EQ(f.indexOf(ChannelId_Red), 0);
}

TEST(PixelFormatTest, AppendRefusesSeventeenthEntryAndBadIds)
{
    PixelFormat f(ChannelSet(), ChannelType_u8);
    for (int i = 0; i < PixelFormat::MaxEntries; ++i)
        ASSERT_TRUE(f.append(ChannelId(i), ChannelType_u8));
    // The copy shows that a refused append leaves the entries alone. Equality ignores the index,
    // hence the separate indexOf check below.
    const PixelFormat full = f;
    EXPECT_FALSE(f.append(ChannelId_Extra, ChannelType_u8));
    EXPECT_EQ(f.count(), PixelFormat::MaxEntries);
    EXPECT_EQ(f, full);
    EXPECT_EQ(f.indexOf(ChannelId_Extra), -1);

    PixelFormat g(ChannelSet(), ChannelType_u8);
    // 24 is the highest id, so 25 is the first one past the end. indexOf must bound its argument
    // as append does.
    for (ChannelId bad : {-1, 25, 1000, INT_MIN}) {
        EXPECT_FALSE(g.append(bad, ChannelType_u8)) << bad;
        EXPECT_EQ(g.count(), 0);
        EXPECT_EQ(g.indexOf(bad), -1);
    }
}

TEST(PixelFormatTest, AssignAppendsUpToSixteenThenReindexes)
{
    PixelFormat f(ChannelSet(1, ChannelId_Gray), ChannelType_u8);
    // assign adds to what is there: Gray stays at 0, the u16 Alpha goes to 1 and the second Gray
    // to 3, making 4 bytes. The entry after ChannelId_End is not read. Gray's index is 0 again
    // only because assign reindexes.
    const ChannelEntry more[] = {{13, -2}, {1, -1}, {ChannelId_End, 0}, {14, -1}};
    f.assign(more);
    expectLayout(f, {{{1, -1}, {13, -2}, {1, -1}}, {0, 1, 3}, 4, 0}, "assign after existing");

    PixelFormat unchanged = f;
    f.assign(nullptr);
    EXPECT_EQ(f, unchanged);

    std::vector<ChannelEntry> long_(20, ChannelEntry{ChannelId_Extra, ChannelType_u8});
    long_.push_back({ChannelId_End, 0});
    f.assign(long_.data());
    EXPECT_EQ(f.count(), PixelFormat::MaxEntries);
    // Three entries of 4 bytes in all were there, so 13 of the 20 offered u8 entries fit.
    EXPECT_EQ(f.pixelSize(), 4 + 13);

    // Entries with ids that are not ids are skipped, not written into the index.
    PixelFormat g(ChannelSet(), ChannelType_u8);
    const ChannelEntry bad[] = {{2, -1}, {77, -1}, {-5, -1}, {3, -1}, {ChannelId_End, 0}};
    g.assign(bad);
    expectLayout(g, {{{2, -1}, {3, -1}}, {0, 1}, 2, -1}, "bad ids skipped");
}

TEST(PixelFormatTest, Equality)
{
    EXPECT_EQ(PixelFormat(), PixelFormat());
    const ChannelId bgra[] = {4, 3, 2, 13, ChannelId_End};
    EXPECT_EQ(PixelFormat(bgra, ChannelType_u8), PixelFormat());
    EXPECT_NE(PixelFormat(bgra, ChannelType_u16), PixelFormat());
    // Same channels and type, but in ascending order rather than Blue first: order counts in
    // equality.
    EXPECT_NE(PixelFormat(ChannelSet(4, 2, 3, 4, 13), ChannelType_u8), PixelFormat());
    // Same entries, one not yet reindexed: the index is derived and not compared.
    PixelFormat a(ChannelSet(), ChannelType_u8);
    a.append(2, -1);
    a.append(2, -1);
    PixelFormat b = a;
    b.reindex();
    EXPECT_EQ(a, b);
}

TEST(PixelFormatTest, Removal)
{
    PixelFormat f;
    // Removal closes the gap: Red moves from offset 2 to 1 and Alpha from 3 to 2.
    f.remove(ChannelId_Green);
    expectLayout(f, {{{4, -1}, {2, -1}, {13, -1}}, {0, 1, 2}, 3, -1}, "remove Green");

    PixelFormat g;
    g.remove(ChannelSet(2, ChannelId_Red, ChannelId_Blue));
    expectLayout(g, {{{3, -1}, {13, -1}}, {0, 1}, 2, -1}, "remove {Red, Blue}");

    PixelFormat h;
    h.remove(ChannelId_Cyan);
    h.remove(-1);
    h.remove(99);
    h.removeAt(-1);
    // remove takes an id and removeAt a position; 4 is one past the last entry.
    h.removeAt(4);
    expectLayout(h, bgra8, "nothing to remove");

    h.removeAt(0);
    expectLayout(h, {{{3, -1}, {2, -1}, {13, -1}}, {0, 1, 2}, 3, -1}, "removeAt 0");

    PixelFormat mixed(ChannelSet(2, 1, 13), ChannelType_u16);
    mixed.append(14, ChannelType_u8);
    mixed.reindex();
    EXPECT_EQ(mixed.commonType(), 0);
    // The common type is worked out again from what remains, so dropping the only u8 entry brings
    // u16 back.
    mixed.remove(14);
    EXPECT_EQ(mixed.commonType(), ChannelType_u16);
}

TEST(PixelFormatTest, SpacingForms)
{
    const PixelFormat bgra;
    // The removed channel's entry stays as id 0 with its type, so the other channels keep their
    // offsets and the pixel its size. compacted() then drops those id 0 entries and moves the rest
    // up.
    const PixelFormat noAlpha = bgra.withoutChannels(ChannelSet(1, ChannelId_Alpha));
    expectLayout(noAlpha, {{{4, -1}, {3, -1}, {2, -1}, {0, -1}}, {0, 1, 2, 3}, 4, -1}, "without Alpha");

    const PixelFormat onlyRed = bgra.onlyChannels(ChannelSet(1, ChannelId_Red));
    expectLayout(onlyRed, {{{0, -1}, {0, -1}, {2, -1}, {0, -1}}, {0, 1, 2, 3}, 4, -1}, "only Red");

    expectLayout(onlyRed.compacted(), {{{2, -1}}, {0}, 1, -1}, "only Red compacted");
    expectLayout(noAlpha.compacted(), {{{4, -1}, {3, -1}, {2, -1}}, {0, 1, 2}, 3, -1}, "without Alpha compacted");
    expectLayout(bgra.withoutChannels(bgra.channelSet()).compacted(), {{}, {}, 0, 0}, "nothing left");
}

TEST(PixelFormatTest, ChannelSetAndLookups)
{
    const PixelFormat bgra;
    EXPECT_EQ(bgra.channelSet(), ChannelSet(4, 2, 3, 4, 13));
    EXPECT_TRUE(bgra.hasChannel(ChannelId_Alpha));
    EXPECT_FALSE(bgra.hasChannel(ChannelId_Gray));
    // The offset follows the pixel's order, Blue, Green, Red, not the ascending order of the set.
    EXPECT_EQ(bgra.offsetOf(ChannelId_Red), 2);
    EXPECT_EQ(bgra.offsetOf(ChannelId_Gray), -1);
    EXPECT_EQ(bgra.offsetOf(-7), -1);
}

TEST(ChannelEntryTest, Validity)
{
    // The verdict depends on id and type together: f64 passes for id 17 but not for id 1. The
    // constructors and append do not apply this rule, as the cases above build a Gray f64 format
    // and append id 12 as u8.
    const struct
    {
        ChannelEntry entry;
        bool valid;
    } cases[] = {
        {{ChannelId_End, 0}, true},
        {{ChannelId_End, 99}, true},
        {{0, -1}, true},
        {{0, 5}, true},
        {{0, 0}, false},
        {{0, -9}, false},
        {{17, -4}, true},
        {{24, 127}, true},
        {{24, 0}, false},
        {{1, -1}, true},
        {{1, -2}, true},
        {{1, -3}, true},
        {{1, -4}, false},
        {{1, 1}, false},
        {{11, -3}, true},
        {{13, -2}, true},
        {{14, -1}, true},
        {{12, -1}, false},
        {{15, -1}, false},
        {{16, -1}, false},
        {{25, -1}, false},
        {{-2, -1}, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.entry.isValid(), c.valid) << "id " << c.entry.id << " type " << c.entry.type;
}

} // namespace
