/*
 * Checks the numbering of element types, where the sign of the value carries meaning: -1 to -4 are
 * the numeric types, 1 to 127 are raw elements whose value is their size in bytes, and the rest is
 * invalid. The compile-time part ties the numeric constants to C++ types in both directions. The
 * table then runs the queries on each value, so a change to one of them that breaks its agreement
 * with the others shows up.
 */
#include "datastorage/vocabulary/ChannelType.h"

#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <type_traits>

using namespace Vemar::DataStorage;

namespace {

static_assert(std::is_same_v<ChannelTypeElement<ChannelType_u8>::type, uint8_t>);
static_assert(std::is_same_v<ChannelTypeElement<ChannelType_u16>::type, uint16_t>);
static_assert(std::is_same_v<ChannelTypeElement<ChannelType_f32>::type, float>);
static_assert(std::is_same_v<ChannelTypeElement<ChannelType_f64>::type, double>);
// A C++ type with no channel type maps to 0, which is itself an invalid type.
static_assert(channelTypeOf<uint16_t> == -2 && channelTypeOf<double> == -4 && channelTypeOf<int> == 0);

struct TypeCase
{
    ChannelType type;
    bool valid;
    bool numeric;
    int32_t size;
    int32_t depth;
    const char* name;
};

// Values from outside (documents, messages) reach size computations and table indices, so
// everything that is not an element type must come out invalid with size 0.
TEST(ChannelType, SizesDepthsAndValidity)
{
    // Rows sit on both sides of each limit: -4 and -5, 127 and 128. For raw type 3 the size is 3
    // bytes and the depth 3 * 8 = 24 bits.
    const TypeCase cases[] = {
        {-1, true, true, 1, 8, "8-bit unsigned integer"},
        {-2, true, true, 2, 16, "16-bit unsigned integer"},
        {-3, true, true, 4, 32, "32-bit IEEE float"},
        {-4, true, true, 8, 64, "64-bit IEEE float"},
        {1, true, false, 1, 8, "raw element"},
        {3, true, false, 3, 24, "raw element"},
        {127, true, false, 127, 1016, "raw element"},
        {0, false, false, 0, 0, "invalid element type"},
        {-5, false, false, 0, 0, "invalid element type"},
        {-32, false, false, 0, 0, "invalid element type"},
        {-33, false, false, 0, 0, "invalid element type"},
        {INT_MIN, false, false, 0, 0, "invalid element type"},
        {128, false, false, 0, 0, "invalid element type"},
        {256, false, false, 0, 0, "invalid element type"},
        {INT_MAX, false, false, 0, 0, "invalid element type"},
    };
    for (const TypeCase& c : cases) {
        SCOPED_TRACE(c.type);
        EXPECT_EQ(isChannelType(c.type), c.valid);
        EXPECT_EQ(isNumericChannelType(c.type), c.numeric);
        EXPECT_EQ(isRawChannelType(c.type), c.valid && !c.numeric);
        EXPECT_EQ(channelTypeElementSize(c.type), c.size);
        EXPECT_EQ(channelTypeDepth(c.type), c.depth);
        EXPECT_EQ(std::string(channelTypeName(c.type)), c.name);
    }
}

TEST(ChannelType, FullScale)
{
    EXPECT_EQ(channelTypeFullScale(ChannelType_u8), 255.0);
    EXPECT_EQ(channelTypeFullScale(ChannelType_u16), 65535.0);
    EXPECT_EQ(channelTypeFullScale(ChannelType_f32), 1.0);
    EXPECT_EQ(channelTypeFullScale(ChannelType_f64), 1.0);
    // Raw elements have no numeric scale and report 0, so check the type before dividing by the
    // result.
    EXPECT_EQ(channelTypeFullScale(3), 0.0);
}

} // namespace
