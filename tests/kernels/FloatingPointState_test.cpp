#include "kernels/FloatingPointState.h"
#include "kernels/KernelCall.h"
#include "kernels/RowConverters.h"

#include <gtest/gtest.h>

#include <xmmintrin.h>

#include <cfenv>
#include <cstdint>

using namespace Vemar::DataStorage;

namespace {

struct BrokenState
{
    const char* name;
    uint32_t mxcsr;
};

// States foreign code may leave behind. None of them raises anything by itself; only the
// conversions afterwards would come out differently.
const BrokenState brokenStates[] = {
    {"round toward zero", 0x7F80},
    {"round down", 0x3F80},
    {"round up", 0x5F80},
    {"flush to zero", 0x9F80},
    {"denormals are zero", 0x1FC0},
    {"invalid operation unmasked", 0x1F00},
    {"division by zero unmasked", 0x1D80},
    {"everything unmasked, flags set", 0x003F},
};

TEST(FloatingPointState, GuardRestoresTheDefaultAfterEveryBrokenState)
{
    ASSERT_TRUE(hasDefaultFloatingPointState());
    for (const BrokenState& s : brokenStates) {
        SCOPED_TRACE(s.name);
        {
            DefaultFloatingPointGuard guard;
            _mm_setcsr(s.mxcsr);
        }
        EXPECT_EQ(_mm_getcsr(), DefaultMxcsr);
        EXPECT_TRUE(hasDefaultFloatingPointState());
    }
}

TEST(FloatingPointState, StickyFlagsDoNotCountAsADifferentState)
{
    DefaultFloatingPointGuard guard;
    _mm_setcsr(DefaultMxcsr | 0x21); // invalid and precision flags raised
    EXPECT_TRUE(hasDefaultFloatingPointState());
    _mm_setcsr(0x7F80);
    EXPECT_FALSE(hasDefaultFloatingPointState());
}

// The fault this guards against: under round-toward-zero the float 0.5 becomes 127 in the scalar
// rule and in the row converter alike; after the reset it is 128 again, in both.
TEST(FloatingPointState, ConversionsRoundToNearestEvenAgainAfterTheReset)
{
    // Read through a volatile so the compiler cannot fold the conversion under its own rounding.
    volatile f32 half = 0.5f;
    alignas(16) f32 source[16];
    alignas(16) u8 target[16];
    for (f32& x : source)
        x = 0.5f;
    u8 scalarBroken = 0, scalarRestored = 0;
    {
        DefaultFloatingPointGuard guard;
        _mm_setcsr(0x7F80);
        scalarBroken = convertFormat<u8>(f32(half));
        RowKernel_convert<u8, f32>::process(16, target, source);
    }
    EXPECT_EQ(scalarBroken, 127);
    EXPECT_EQ(target[0], 127);

    scalarRestored = convertFormat<u8>(f32(half));
    RowKernel_convert<u8, f32>::process(16, target, source);
    EXPECT_EQ(scalarRestored, 128);
    EXPECT_EQ(target[15], 128);
}

// The standard rounding mode (which also drives the x87 unit) comes back with the rest.
TEST(FloatingPointState, StandardRoundingModeIsRestored)
{
    ASSERT_EQ(std::fesetround(FE_UPWARD), 0);
    restoreDefaultFloatingPointState();
    EXPECT_EQ(std::fegetround(), FE_TONEAREST);
    EXPECT_EQ(_mm_getcsr(), DefaultMxcsr);
}

} // namespace
