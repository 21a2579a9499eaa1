/*
 * Checks how the process chooses between vector and scalar kernels, and the table of four-lane
 * constants that goes with the vector code. The decision rule is tested as a pure function over a
 * list of cases. The tests of the stored flag share one process-wide value, so whichever overrides
 * it has to put it back for those that run later. The constants are compared as raw 32-bit words,
 * and the two reciprocals also by their arithmetic.
 */
#include "kernels/SimdConstants.h"
#include "kernels/SimdSwitch.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <ostream>
#include <thread>
#include <vector>

using namespace Vemar::DataStorage;

namespace {

struct FlagCase
{
    int hardware;
    // Null stands for an unset variable, which is how getenv reports one.
    const char* scalarOnly;
    int expected;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// FlagCase; without it a failing case is printed as raw bytes. Null is replaced because streaming
// a null char pointer is undefined.
void PrintTo(const FlagCase& c, std::ostream* os)
{
    *os << "hardware " << c.hardware << ", VEMAR_SCALAR_ONLY " << (c.scalarOnly ? c.scalarOnly : "(unset)");
}

class SimdFlagFor : public ::testing::TestWithParam<FlagCase>
{
};

TEST_P(SimdFlagFor, HonoursHardwareAndScalarOnlyVariable)
{
    const FlagCase& c = GetParam();
    EXPECT_EQ(simdFlagFor(c.hardware, c.scalarOnly), c.expected);
}

// Of the values listed, only "1" switches the vector paths off: hardware 1 gives 0 with "1" but
// stays 1 with "0" or "yes". Hardware 0 gives 0 with or without the variable.
INSTANTIATE_TEST_SUITE_P(Cases, SimdFlagFor,
    ::testing::Values(FlagCase{1, nullptr, 1}, FlagCase{0, nullptr, 0}, FlagCase{1, "1", 0}, FlagCase{0, "1", 0},
        FlagCase{1, "0", 1}, FlagCase{1, "", 1}, FlagCase{1, "yes", 1}));

// Every x86-64 processor has SSE2 and its prerequisites.
TEST(SimdSwitch, DetectsSse2OnThisProcessor)
{
#if defined(__x86_64__)
    EXPECT_EQ(detectSse2(), 1);
#endif
}

// The flag is the hardware answer unless the scalar-only variable is set, so a test run with
// VEMAR_SCALAR_ONLY=1 really exercises the scalar paths.
TEST(SimdSwitch, FlagFollowsEnvironment)
{
    // The expected value is rebuilt from the same two inputs, so this holds whether or not the run
    // sets the variable, provided no earlier override is still in force.
    EXPECT_EQ(sse2Available(), simdFlagFor(detectSse2(), std::getenv("VEMAR_SCALAR_ONLY")));
}

TEST(SimdSwitch, FirstUseFromManyThreadsAgrees)
{
    // Starts at -1 so that a slot no thread wrote differs from the written ones. Each thread
    // writes its own element and the vector is never resized, so the writes need no lock.
    std::vector<int> seen(8, -1);
    std::vector<std::thread> threads;
    // The index is captured by value because the loop goes on changing it while the threads run.
    for (size_t i = 0; i < seen.size(); ++i)
        threads.emplace_back([&seen, i] { seen[i] = sse2Available(); });
    // Joining makes the writes visible to the comparison below, and destroying a joinable
    // std::thread would end the process.
    for (std::thread& t : threads)
        t.join();
    for (int value : seen)
        EXPECT_EQ(value, seen[0]);
}

TEST(SimdSwitch, OverrideAndRedetect)
{
    const int original = sse2Available();
    setSse2Available(0);
    EXPECT_EQ(sse2Available(), 0);
    // A value other than 0 or 1 shows that the setter stores what it is given without normalising
    // it.
    setSse2Available(3);
    EXPECT_EQ(sse2Available(), 3);
    // Redetection both returns the fresh answer and stores it, which also undoes the overrides for
    // later tests.
    EXPECT_EQ(redetectSse2(), original);
    EXPECT_EQ(sse2Available(), original);
}

// ---------------------------------------------------------------------------------------------

uint32_t floatBits(float f)
{
    // Copying the bytes avoids the undefined behaviour of reading a float through an integer
    // pointer; 1.0f gives 0x3F800000.
    uint32_t bits;
    std::memcpy(&bits, &f, sizeof bits);
    return bits;
}

struct ConstCase
{
    const char* name;
    // Points into the table itself, not at a copy, so the alignment check sees the address of the
    // real entry.
    const SimdConst* entry;
    // Lanes are in memory order, so a double has its low word first: 2^52 is 0x4330000000000000
    // and is listed as 0, 0x43300000.
    uint32_t lanes[4];
};

TEST(SimdConstants, EntriesHoldTheirLaneValues)
{
    const SimdConstantTable& t = SimdConstants;
    // clang-format off
    const ConstCase cases[] = {
        {"u16_00ff_a", &t.SimdConst_u16_00ff_a, {0x00FF00FF, 0x00FF00FF, 0x00FF00FF, 0x00FF00FF}},
        {"u16_0101", &t.SimdConst_u16_0101, {0x01010101, 0x01010101, 0x01010101, 0x01010101}},
        {"u16_8000", &t.SimdConst_u16_8000, {0x80008000, 0x80008000, 0x80008000, 0x80008000}},
        {"u16_8081", &t.SimdConst_u16_8081, {0x80818081, 0x80818081, 0x80818081, 0x80818081}},
        {"u16_ff01", &t.SimdConst_u16_ff01, {0xFF01FF01, 0xFF01FF01, 0xFF01FF01, 0xFF01FF01}},
        {"ones_b", &t.SimdConst_ones_b, {0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF}},
        {"u16_007f", &t.SimdConst_u16_007f, {0x007F007F, 0x007F007F, 0x007F007F, 0x007F007F}},
        {"u32_000000ff", &t.SimdConst_u32_000000ff, {0xFF, 0xFF, 0xFF, 0xFF}},
        {"u32_0000ff00", &t.SimdConst_u32_0000ff00, {0xFF00, 0xFF00, 0xFF00, 0xFF00}},
        {"u32_0000ffff_a", &t.SimdConst_u32_0000ffff_a, {0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF}},
        {"u32_ffff0000", &t.SimdConst_u32_ffff0000, {0xFFFF0000, 0xFFFF0000, 0xFFFF0000, 0xFFFF0000}},
        {"u32_00007fff", &t.SimdConst_u32_00007fff, {0x7FFF, 0x7FFF, 0x7FFF, 0x7FFF}},
        {"f64_2p52_a", &t.SimdConst_f64_2p52_a, {0, 0x43300000, 0, 0x43300000}},
        {"f64_65535", &t.SimdConst_f64_65535, {0, 0x40EFFFE0, 0, 0x40EFFFE0}},
        {"u8_80", &t.SimdConst_u8_80, {0x80808080, 0x80808080, 0x80808080, 0x80808080}},
        {"ones_c", &t.SimdConst_ones_c, {0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF}},
        {"f32_1", &t.SimdConst_f32_1, {floatBits(1.0f), floatBits(1.0f), floatBits(1.0f), floatBits(1.0f)}},
        {"f32_inv255", &t.SimdConst_f32_inv255, {0x3B808081, 0x3B808081, 0x3B808081, 0x3B808081}},
        {"f32_inv65535", &t.SimdConst_f32_inv65535, {0x37800080, 0x37800080, 0x37800080, 0x37800080}},
        {"f32_255", &t.SimdConst_f32_255, {floatBits(255.0f), floatBits(255.0f), floatBits(255.0f), floatBits(255.0f)}},
        {"f32_65535", &t.SimdConst_f32_65535, {floatBits(65535.0f), floatBits(65535.0f), floatBits(65535.0f), floatBits(65535.0f)}},
        {"f32_256_5", &t.SimdConst_f32_256_5, {floatBits(256.5f), floatBits(256.5f), floatBits(256.5f), floatBits(256.5f)}},
        {"f32_65536", &t.SimdConst_f32_65536, {floatBits(65536.0f), floatBits(65536.0f), floatBits(65536.0f), floatBits(65536.0f)}},
        {"zero_a", &t.SimdConst_zero_a, {0, 0, 0, 0}},
        {"zero_b", &t.SimdConst_zero_b, {0, 0, 0, 0}},
        // Entries of equal value kept apart by suffix, and those no kernel reads.
        {"ones_a", &t.SimdConst_ones_a, {0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF}},
        {"u16_00ff_b", &t.SimdConst_u16_00ff_b, {0x00FF00FF, 0x00FF00FF, 0x00FF00FF, 0x00FF00FF}},
        {"u32_7fffffff", &t.SimdConst_u32_7fffffff, {0x7FFFFFFF, 0x7FFFFFFF, 0x7FFFFFFF, 0x7FFFFFFF}},
        {"u32_80000000", &t.SimdConst_u32_80000000, {0x80000000, 0x80000000, 0x80000000, 0x80000000}},
        {"u32_80008001", &t.SimdConst_u32_80008001, {0x80008001, 0x80008001, 0x80008001, 0x80008001}},
        {"u32_fffe0001", &t.SimdConst_u32_fffe0001, {0xFFFE0001, 0xFFFE0001, 0xFFFE0001, 0xFFFE0001}},
        {"u32_0000ffff_b", &t.SimdConst_u32_0000ffff_b, {0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF}},
        {"u64_ffff_a", &t.SimdConst_u64_ffff_a, {0xFFFF, 0, 0xFFFF, 0}},
        {"u64_ffffffff", &t.SimdConst_u64_ffffffff, {0xFFFFFFFF, 0, 0xFFFFFFFF, 0}},
        {"u64_ffff_b", &t.SimdConst_u64_ffff_b, {0xFFFF, 0, 0xFFFF, 0}},
        {"u64_7fff", &t.SimdConst_u64_7fff, {0x7FFF, 0, 0x7FFF, 0}},
        {"f64_2p20", &t.SimdConst_f64_2p20, {0, 0x41300000, 0, 0x41300000}},
        {"f64_2p52_b", &t.SimdConst_f64_2p52_b, {0, 0x43300000, 0, 0x43300000}},
        {"f32_half", &t.SimdConst_f32_half, {floatBits(0.5f), floatBits(0.5f), floatBits(0.5f), floatBits(0.5f)}},
        {"f32_2", &t.SimdConst_f32_2, {floatBits(2.0f), floatBits(2.0f), floatBits(2.0f), floatBits(2.0f)}},
        {"ones_d", &t.SimdConst_ones_d, {0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF}},
    };
    // A new table entry stops compilation here until the count is raised, and the check below then
    // fails until the entry has its own row above.
    static_assert(sizeof(SimdConstantTable) / sizeof(SimdConst) == 41);
    EXPECT_EQ(sizeof(cases) / sizeof(cases[0]), 41u) << "every entry of the table is checked";
    // clang-format on
    for (const ConstCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Aligned SSE loads fault on an address that is not a multiple of 16.
        EXPECT_EQ(reinterpret_cast<uintptr_t>(c.entry) % 16, 0u);
        for (int i = 0; i < 4; ++i)
            EXPECT_EQ(c.entry->lanes[i], c.lanes[i]) << "lane " << i;
    }
}

// The nearest floats to 1/255 and 1/65535 are what integer-to-float conversions multiply by.
TEST(SimdConstants, ReciprocalsAreTheNearestFloats)
{
    float inv255, inv65535;
    // Reads lane 0 only; the test above holds the other three lanes to the same bits.
    std::memcpy(&inv255, SimdConstants.SimdConst_f32_inv255.lanes, 4);
    std::memcpy(&inv65535, SimdConstants.SimdConst_f32_inv65535.lanes, 4);
    EXPECT_EQ(double(inv255), double(float(1.0 / 255.0)));
    EXPECT_EQ(double(inv65535), double(float(1.0 / 65535.0)));
    // Full scale must convert to exactly 1. The stored value is 8421505 / 2^31, and 255 times that
    // numerator is 2^31 + 127; floats there are 256 apart, so the product rounds down to exactly
    // 1.
    EXPECT_EQ(255.0f * inv255, 1.0f);
    EXPECT_EQ(65535.0f * inv65535, 1.0f);
}

} // namespace
