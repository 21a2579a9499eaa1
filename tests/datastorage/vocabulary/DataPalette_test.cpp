/*
 * Checks a palette made of a fixed table of entries, a count of the valid ones and a smoothing
 * flag. The table is writable in full whatever the count is, so several tests plant values beyond
 * the count to see which operations touch or ignore them. The last test covers copy-on-write
 * through the reference-counted ptr_t.
 */
#include "datastorage/vocabulary/DataPalette.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace {

using Vemar::DataStorage::DataPalette;

TEST(DataPaletteTest, NewPaletteIsEmpty)
{
    DataPalette::ptr_t palette(new DataPalette);
    EXPECT_EQ(palette->entryCount(), 0);
    EXPECT_FALSE(palette->smoothing());
    for (int i = 0; i < DataPalette::MaxEntries; ++i)
        ASSERT_EQ(palette->entries()[i], 0u);
}

TEST(DataPaletteTest, GrowingClearsNewEntries)
{
    DataPalette palette;
    // Fills the table while the count is still 0, so that the clearing done by setEntryCount can
    // be seen.
    for (int i = 0; i < DataPalette::MaxEntries; ++i)
        palette.entries()[i] = 0xDEADBEEF;
    ASSERT_TRUE(palette.setEntryCount(4));
    EXPECT_EQ(palette.entries()[0], 0u);
    EXPECT_EQ(palette.entries()[3], 0u);
    // Only entries 0 to 3 became valid, so entry 4 keeps its filler.
    EXPECT_EQ(palette.entries()[4], 0xDEADBEEF);
    palette.entries()[1] = 7;
    // Shrinking keeps the entries; growing again clears only beyond the old count.
    ASSERT_TRUE(palette.setEntryCount(2));
    EXPECT_EQ(palette.entries()[1], 7u);
    EXPECT_EQ(palette.entries()[3], 0u);
    ASSERT_TRUE(palette.setEntryCount(256));
    EXPECT_EQ(palette.entries()[1], 7u);
    EXPECT_EQ(palette.entries()[255], 0u);
}

TEST(DataPaletteTest, CountOutsideTableIsRefused)
{
    DataPalette palette;
    ASSERT_TRUE(palette.setEntryCount(10));
    for (int32_t bad : {257, -1, INT32_MAX, INT32_MIN}) {
        EXPECT_FALSE(palette.setEntryCount(bad)) << bad;
        // A refused count leaves the old one in place.
        EXPECT_EQ(palette.entryCount(), 10);
    }
}

TEST(DataPaletteTest, SetEntriesCopiesWholeTable)
{
    uint32_t source[DataPalette::MaxEntries];
    // Repeats the index in all four bytes, which makes each entry distinct; entry 255 is
    // 0xFFFFFFFF.
    for (int i = 0; i < DataPalette::MaxEntries; ++i)
        source[i] = uint32_t(i) * 0x01010101u;
    DataPalette palette;
    palette.setEntries(source);
    EXPECT_EQ(palette.entries()[255], 255u * 0x01010101u);
    // Copying the table does not make entries valid: the count stays 0 until setEntryCount is
    // called, and growing it then clears the entries it adds.
    EXPECT_EQ(palette.entryCount(), 0);
}

TEST(DataPaletteTest, EqualityLooksAtCountFlagAndValidEntries)
{
    DataPalette a;
    DataPalette b;
    a.setEntryCount(2);
    b.setEntryCount(2);
    a.entries()[1] = 5;
    b.entries()[1] = 5;
    a.entries()[2] = 1; // beyond the count: ignored
    EXPECT_TRUE(a == b);
    b.setSmoothing(true);
    EXPECT_FALSE(a == b);
    b.setSmoothing(false);
    b.entries()[1] = 6;
    EXPECT_FALSE(a == b);
    b.entries()[1] = 5;
    b.setEntryCount(3);
    EXPECT_FALSE(a == b);
}

TEST(DataPaletteTest, DetachCopiesOnlyWhenShared)
{
    DataPalette::ptr_t none;
    EXPECT_EQ(DataPalette::detach(none), nullptr);

    DataPalette::ptr_t mine(new DataPalette);
    DataPalette* original = mine.get();
    // A sole owner gets its own object back without a copy.
    EXPECT_EQ(DataPalette::detach(mine), original);

    original->setEntryCount(3);
    original->entries()[2] = 42;
    original->entries()[3] = 99; // beyond the count: not carried over
    original->setSmoothing(true);
    DataPalette::ptr_t other = mine;
    // detach changes the pointer it is given: mine now owns the copy, other keeps the original,
    // and each object is left with one reference. Pointers taken from mine before the call still
    // refer to the original.
    DataPalette* copy = DataPalette::detach(mine);
    ASSERT_NE(copy, original);
    EXPECT_EQ(mine.get(), copy);
    EXPECT_EQ(other.get(), original);
    EXPECT_EQ(original->refCount(), 1);
    EXPECT_EQ(copy->refCount(), 1);
    EXPECT_TRUE(*copy == *original);
    EXPECT_EQ(copy->entries()[3], 0u);
    copy->entries()[2] = 1;
    EXPECT_EQ(original->entries()[2], 42u);
}

} // namespace
