#include "adobeiface/filterrun/FilterRecordBlock.h"
#include "adobeiface/filterrun/FilterRecordGeometry.h"
#include "adobeiface/filterrun/RequestGeometry.h"
#include "cmm/BuiltinProfiles.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

using namespace Vemar::AdobeIFace;
using namespace Vemar::AdobeIFace::Stub;
using Vemar::DataStorage::DataRect;

namespace {

TEST(RequestGeometry, ScaledRoundsHalfAwayFromZeroAndRefusesOverflow)
{
    EXPECT_EQ(*ScaledRect(DataRect(1, 3, 5, 7), 0.5), DataRect(1, 2, 3, 4));
    EXPECT_EQ(*ScaledRect(DataRect(-1, -3, 5, 7), 0.5), DataRect(-1, -2, 3, 4));
    EXPECT_EQ(*ScaledRect(DataRect(0, 0, 3, 3), 1.5), DataRect(0, 0, 5, 5));
    EXPECT_FALSE(ScaledRect(DataRect(0, 0, 0x40000000, 1), 4.0).has_value());
}

TEST(RequestGeometry, SubtractedGivesTheBandsAroundTheCommonPart)
{
    DataRect out[4];
    EXPECT_EQ(SubtractedRects(DataRect(0, 0, 10, 10), DataRect(0, 0, 10, 10), out), 0);
    EXPECT_EQ(SubtractedRects(DataRect(0, 0, 10, 10), DataRect(), out), 0);
    ASSERT_EQ(SubtractedRects(DataRect(0, 0, 10, 10), DataRect(20, 20, 30, 30), out), 1);
    EXPECT_EQ(out[0], DataRect(0, 0, 10, 10));
    ASSERT_EQ(SubtractedRects(DataRect(-1, -1, 11, 11), DataRect(0, 0, 10, 10), out), 4);
    EXPECT_EQ(out[0], DataRect(-1, -1, 11, 0));
    EXPECT_EQ(out[1], DataRect(-1, 0, 0, 10));
    EXPECT_EQ(out[2], DataRect(10, 0, 11, 10));
    EXPECT_EQ(out[3], DataRect(-1, 10, 11, 11));
}

// A 4 x 3 request whose valid part is the 2 x 2 block at (1, 1), two bytes a pixel.
std::vector<uint8_t> padded(int16_t padding)
{
    const DataRect r(0, 0, 4, 3);
    const DataRect v(1, 1, 3, 3);
    std::vector<uint8_t> buffer(4 * 3 * 2, 0);
    for (int y = 1; y < 3; ++y)
        for (int x = 1; x < 3; ++x) {
            buffer[(y * 4 + x) * 2] = uint8_t(10 * y + x);
            buffer[(y * 4 + x) * 2 + 1] = uint8_t(100 + 10 * y + x);
        }
    FillPadding(buffer.data(), r, v, padding, 2, 8);
    return buffer;
}

TEST(RequestGeometry, PaddingReplicatesEdgesOrSetsEveryByte)
{
    const std::vector<uint8_t> replicated = padded(-1);
    const uint8_t firstRow[] = {11, 111, 11, 111, 12, 112, 12, 112};
    EXPECT_TRUE(std::equal(std::begin(firstRow), std::end(firstRow), replicated.begin()));
    EXPECT_EQ(replicated[(2 * 4 + 0) * 2], 21);
    EXPECT_EQ(replicated[(2 * 4 + 3) * 2 + 1], 122);

    const std::vector<uint8_t> fixed = padded(7);
    EXPECT_EQ(fixed[0], 7);
    EXPECT_EQ(fixed[(1 * 4 + 3) * 2 + 1], 7);
    EXPECT_EQ(fixed[(1 * 4 + 1) * 2], 11);

    const std::vector<uint8_t> none = padded(kPaddingNone);
    EXPECT_EQ(none[0], 0);
    EXPECT_EQ(none[(1 * 4 + 1) * 2], 11);
}

TEST(FilterRecordGeometry, WritersKeepBothFormsAndRaiseTheFlagForLargeValues)
{
    FilterRecordBlock block;
    FilterRecord& record = block.record();
    FilterRecordGeometry::setWholeSize(record, {100, 200});
    EXPECT_EQ(record.wholeSize.v, 100);
    EXPECT_EQ(block.bigDocument().PluginUsing32BitCoordinates, 0);

    FilterRecordGeometry::setWholeSize(record, {100, 40000});
    EXPECT_EQ(block.bigDocument().PluginUsing32BitCoordinates, 1);
    EXPECT_EQ(record.wholeSize.h, 200); // the 16-bit form keeps what it had
    EXPECT_EQ(FilterRecordGeometry::wholeSize(record).h, 40000);

    FilterRecordBlock negative;
    FilterRecordGeometry::setFilterRect(negative.record(), {0, -40000, 10, 10});
    EXPECT_EQ(negative.bigDocument().PluginUsing32BitCoordinates, 1);
    EXPECT_EQ(negative.record().filterRect.left, 0);

    FilterRecordBlock small;
    FilterRecordGeometry::setFilterRect(small.record(), {1, -2, 3, 4});
    const VRect read = FilterRecordGeometry::filterRect(small.record());
    EXPECT_EQ(read.left, -2);
    EXPECT_EQ(read.bottom, 3);
}

TEST(FilterRecordBlock, MonitorFromTheScreenProfileAndFromNone)
{
    const PlugInMonitor none = MonitorFromProfile(nullptr);
    EXPECT_EQ(none.redX, 0);
    EXPECT_EQ(none.whiteY, 0);
    EXPECT_EQ(none.gamma, 0x23333);
    EXPECT_EQ(none.ambient, 0x10000);

    const auto srgb = Vemar::CMM::MakeSRGBProfile();
    const PlugInMonitor m = MonitorFromProfile(srgb.get());
    EXPECT_NEAR(m.redX / 65536.0, 0.64, 0.02);
    EXPECT_NEAR(m.greenY / 65536.0, 0.60, 0.03);
    EXPECT_NEAR(m.blueX / 65536.0, 0.15, 0.02);
    EXPECT_GT(m.whiteX, 0);
}

// The description made ahead on its own thread is the one made at once; a block that made one
// ahead and never took it joins its thread when it goes.
TEST(FilterRecordBlock, MonitorDescribedAheadIsTheOneDescribedAtOnce)
{
    FilterRecordBlock atOnce;
    atOnce.describeMonitor();
    FilterRecordBlock ahead;
    ahead.describeMonitorAhead();
    ahead.describeMonitorAhead();
    ahead.describeMonitor();
    EXPECT_EQ(std::memcmp(&ahead.record().monitor, &atOnce.record().monitor, sizeof(PlugInMonitor)), 0);
    EXPECT_GT(ahead.record().monitor.whiteX, 0);

    FilterRecordBlock untaken;
    untaken.describeMonitorAhead();
}

TEST(FilterRecordBlock, PoolRecordsStayWhereTheyWereHandedOut)
{
    FilterRecordBlock block;
    ReadChannelDesc* first = block.nextChannelDescription();
    first->depth = 8;
    std::vector<ReadChannelDesc*> more;
    for (int i = 0; i < 100; ++i)
        more.push_back(block.nextChannelDescription());
    EXPECT_EQ(first->depth, 8);
    EXPECT_EQ(more.back()->depth, 0);
    EXPECT_NE(more.back(), first);
}

} // namespace
