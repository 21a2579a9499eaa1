#include "cmm/TableRuns.h"

#include <gtest/gtest.h>

#include <vector>

using namespace Vemar::CMM;

namespace {

// A table of exactly count entries (so that a read past either end is the sanitizer's to see):
// `leading` entries of value, then others, then `trailing` entries of value; where the two runs
// would meet the whole table holds value.
std::vector<uint16_t> tableWithRuns(int count, int leading, int trailing, uint16_t value)
{
    std::vector<uint16_t> table(static_cast<size_t>(count));
    for (int i = 0; i < count; ++i)
        table[size_t(i)] = i < leading || i >= count - trailing ? value : uint16_t(value ^ (1u << (i % 16)));
    return table;
}

} // namespace

// Every run length at every table length through three eight-entry steps, for both values a
// curve's reversal asks for, against the entry-by-entry twins.
TEST(TableRuns, CountTheRunsAtBothEndsAsTheScalarTwins)
{
    for (const uint16_t value : {uint16_t(0), uint16_t(0xFFFF)}) {
        for (int count = 0; count <= 27; ++count) {
            for (int leading = 0; leading <= count; ++leading) {
                for (int trailing = 0; leading + trailing <= count; ++trailing) {
                    const std::vector<uint16_t> table = tableWithRuns(count, leading, trailing, value);
                    const bool whole = leading + trailing == count;
                    SCOPED_TRACE(testing::Message()
                        << "value " << value << ", count " << count << ", runs " << leading << " and " << trailing);
                    EXPECT_EQ(LeadingRun(table.data(), count, value), whole ? count : leading);
                    EXPECT_EQ(TrailingRun(table.data(), count, value), whole ? count : trailing);
                    EXPECT_EQ(LeadingRun(table.data(), count, value), LeadingRunScalar(table.data(), count, value));
                    EXPECT_EQ(TrailingRun(table.data(), count, value), TrailingRunScalar(table.data(), count, value));
                }
            }
        }
    }
}

// An entry that differs in one bit only, or holds the other end's value, ends a run.
TEST(TableRuns, AnyOtherValueEndsARun)
{
    const std::vector<uint16_t> table = {0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0xFFFF, 0xFFFE, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF,
        0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF};
    const int count = int(table.size());
    EXPECT_EQ(LeadingRun(table.data(), count, 0), 9);
    EXPECT_EQ(TrailingRun(table.data(), count, 0xFFFF), 9);
    EXPECT_EQ(LeadingRun(table.data(), count, 0xFFFF), 0);
    EXPECT_EQ(TrailingRun(table.data(), count, 0), 0);
}
