// The member index (counts, numbering, names, wiring to the right template), the traits every
// member carries, the entry's forwarding to its loop, and the gate that picks the SSE2 member or
// its scalar twin.

#include "kernels/RowConverters.h"
#include "kernels/SimdSwitch.h"
#include "kernels/TileKernelAddK.h"
#include "kernels/TileKernelCopy.h"
#include "kernels/TileKernelErase.h"
#include "kernels/TileKernelIndex.h"
#include "kernels/TileKernelInvert.h"
#include "kernels/TileKernelIpol3.h"
#include "kernels/TileKernelIpol3K.h"
#include "kernels/TileKernelIpol3Wk.h"
#include "kernels/TileKernelMax.h"
#include "kernels/TileKernelScaleK.h"
#include "kernels/TileKernelSub.h"
#include "kernels/TileKernelUnionK.h"

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace Vemar::DataStorage {
namespace {

// Checks the kernel index as data first, recomputing each member's number from its formats and
// comparing names with fixed lists, and then runs kernels and compares their output buffers. The
// families are looked up by name through this map, in which a family listed twice keeps only its
// later entry. The kernel tests fill small planes with fixed formulas and run the same work by two
// routes, such as apply and run, the index and a direct call, or the SSE2 member and its scalar
// twin. The gate test also changes the process-wide SSE2 switch, which a guard object sets back.
std::map<std::string, TileKernelFamilyInfo> familiesByName()
{
    std::map<std::string, TileKernelFamilyInfo> map;
    for (const TileKernelFamilyInfo& f : tileKernelFamilies())
        map[f.family] = f;
    return map;
}

TEST(TileKernelIndex, EveryFamilyHasOneMemberPerFormatCombination)
{
    // A count is 3 to the power of the number of formats: one per operand, one for the destination
    // and one more for a listed scalar. For ipol3_wk that is 3 + 1 + 1 = 5 formats, so 243
    // members; scale_k has 1 + 1 + 1 = 3, so 27.
    const struct
    {
        const char* family;
        int32_t count;
        bool hasScalar;
        int32_t operands;
    } expected[] = {
        {"invert", 9, false, 1},
        {"erase", 27, false, 2},
        {"ipol3", 81, false, 3},
        {"ipol3_k", 81, true, 2},
        {"ipol3_wk", 243, true, 3},
        {"add", 27, false, 2},
        {"add_sat", 27, false, 2},
        {"union", 27, false, 2},
        {"max", 27, false, 2},
        {"min", 27, false, 2},
        {"copy", 9, false, 1},
        {"mul3", 81, false, 3},
        {"mul", 27, false, 2},
        {"sub", 27, false, 2},
        {"sub_clamp", 27, false, 2},
        {"add_k", 81, true, 2},
        {"union_k", 81, true, 2},
        {"scale_k", 27, true, 1},
        {"over", 243, false, 4},
        {"over_k", 243, false, 4},
        {"over_wk", 243, false, 4},
    };
    const auto families = familiesByName();
    // Because the map merges equal names, a duplicated family shows up here as a size that is too
    // small, and so does a missing one.
    ASSERT_EQ(families.size(), std::size(expected));
    std::set<std::string> names;
    size_t memberCount = 0;
    for (const auto& e : expected) {
        memberCount += size_t(e.count);
        SCOPED_TRACE(e.family);
        const TileKernelFamilyInfo& f = families.at(e.family);
        // This has to stop the test on a mismatch, since the loop below uses the count as the
        // bound for reading members.
        ASSERT_EQ(f.count, e.count);
        for (int32_t i = 0; i < f.count; ++i) {
            const TileKernelMemberInfo& m = f.members[i];
            EXPECT_EQ(m.index, i);
            EXPECT_EQ(m.hasScalar, e.hasScalar);
            // Only the over families with an opacity take a float that their names do not list.
            EXPECT_EQ(m.floatScalar, std::string(e.family) == "over_k" || std::string(e.family) == "over_wk");
            EXPECT_EQ(m.operandCount, e.operands);
            EXPECT_EQ(m.formatCount, e.operands + 1 + (e.hasScalar ? 1 : 0));
            EXPECT_NE(m.sse2, nullptr);
            EXPECT_NE(m.scalar, nullptr);
            EXPECT_NE(m.sse2, m.scalar);
            // Formats are base-3 digits of the index, the first most significant.
            int32_t number = 0;
            // Format codes run -1, -2, -3 for u8, u16, f32, so -1 - code gives the digits 0, 1, 2.
            // For invert<u16,f32> the digits are 1 and 2, and 1 * 3 + 2 = 5 is its index.
            for (int32_t j = 0; j < m.formatCount; ++j)
                number = number * 3 + (-1 - m.formats[j]);
            EXPECT_EQ(number, i);
            names.insert(tileKernelMemberName(m));
        }
    }
    // The set drops repeats, so its size equals the 1665 members counted only if no two of them,
    // in any families, share a name.
    EXPECT_EQ(names.size(), memberCount);
}

TEST(TileKernelIndex, MembersAreNumberedFirstFormatSlowest)
{
    // The names list the scalar's format first if there is one, then the destination, then the
    // operands. Index 94 of ipol3_wk is 1*81 + 0*27 + 1*9 + 1*3 + 1, which reads as
    // u16,u8,u16,u16,u16.
    const struct
    {
        const char* family;
        int32_t index;
        const char* name;
    } cases[] = {
        {"invert", 0, "TileKernel_invert<u8,u8>"},
        {"invert", 5, "TileKernel_invert<u16,f32>"},
        {"erase", 1, "TileKernel_erase<u8,u8,u16>"},
        {"erase", 26, "TileKernel_erase<f32,f32,f32>"},
        {"ipol3", 29, "TileKernel_ipol3<u16,u8,u8,f32>"},
        {"ipol3", 80, "TileKernel_ipol3<f32,f32,f32,f32>"},
        {"ipol3_k", 31, "TileKernel_ipol3_k<u16,u8,u16,u16>"},
        {"ipol3_k", 54, "TileKernel_ipol3_k<f32,u8,u8,u8>"},
        {"ipol3_wk", 27, "TileKernel_ipol3_wk<u8,u16,u8,u8,u8>"},
        {"ipol3_wk", 94, "TileKernel_ipol3_wk<u16,u8,u16,u16,u16>"},
        {"ipol3_wk", 189, "TileKernel_ipol3_wk<f32,u16,u8,u8,u8>"},
        {"ipol3_wk", 242, "TileKernel_ipol3_wk<f32,f32,f32,f32,f32>"},
        {"add", 11, "TileKernel_add<u16,u8,f32>"},
        {"max", 14, "TileKernel_max<u16,u16,f32>"},
        {"copy", 5, "TileKernel_copy<u16,f32>"},
        {"mul", 5, "TileKernel_mul<u8,u16,f32>"},
        {"sub_clamp", 26, "TileKernel_sub_clamp<f32,f32,f32>"},
        {"add_k", 13, "TileKernel_add_k<u8,u16,u16,u16>"},
        {"add_k", 27, "TileKernel_add_k<u16,u8,u8,u8>"},
        {"union_k", 54, "TileKernel_union_k<f32,u8,u8,u8>"},
        {"scale_k", 15, "TileKernel_scale_k<u16,f32,u8>"},
        {"over", 0, "TileKernel_over<u8,u8,u8,u8,u8>"},
        {"over", 107, "TileKernel_over<u16,u8,f32,f32,f32>"},
        {"over", 242, "TileKernel_over<f32,f32,f32,f32,f32>"},
        {"over_k", 40, "TileKernel_over_k<u8,u16,u16,u16,u16>"},
        {"over_k", 94, "TileKernel_over_k<u16,u8,u16,u16,u16>"},
        {"over_wk", 108, "TileKernel_over_wk<u16,u16,u8,u8,u8>"},
        {"over_wk", 162, "TileKernel_over_wk<f32,u8,u8,u8,u8>"},
    };
    const auto families = familiesByName();
    for (const auto& c : cases)
        EXPECT_EQ(tileKernelMemberName(families.at(c.family).members[c.index]), c.name);
}

// An index record runs exactly the template its name says: same output as calling the member
// directly, on data where neighbouring format choices would differ.
TEST(TileKernelIndex, RecordsCallTheNamedMember)
{
    const auto families = familiesByName();
    alignas(16) uint8_t a[64];
    alignas(16) uint8_t b[64];
    alignas(16) float w[64];
    // One source rises, the other falls and the weight climbs from 0 to exactly 1 at element 63,
    // so swapped operands would change the result. The byte values stay in range without wrapping:
    // a ends at 252 and b at 66.
    for (int i = 0; i < 64; ++i) {
        a[i] = static_cast<uint8_t>(i * 4);
        b[i] = static_cast<uint8_t>(255 - i * 3);
        w[i] = static_cast<float>(i) / 63.0f;
    }
    const KernelSize size{64, 1};
    alignas(16) uint16_t direct[64];
    alignas(16) uint16_t viaIndex[64];
    TileKernel_ipol3<u16, u8, u8, f32>::apply(&size, direct, a, b, w);
    // The index entry takes its sources as an array of untyped pointers, in the order in which the
    // direct call lists them.
    const void* operands[] = {a, b, w};
    // Index 29 is 1*27 + 0*9 + 0*3 + 2, that is u16,u8,u8,f32. This family takes no scalar, so the
    // scalar argument is just 0.
    families.at("ipol3").members[29].sse2(&size, 0, viaIndex, operands);
    EXPECT_EQ(std::memcmp(direct, viaIndex, sizeof direct), 0);

    alignas(16) float directF[64];
    alignas(16) float viaIndexF[64];
    Scalar::TileKernel_ipol3_wk<u16, f32, u8, u8, f32>::apply(&size, 40000, directF, a, b, w);
    // 81 + 54 + 2 = 137 spells the digits 1, 2, 0, 0, 2: a u16 opacity, an f32 destination, two u8
    // sources and an f32 weight.
    const TileKernelMemberInfo& m = families.at("ipol3_wk").members[81 + 54 + 2];
    // The pointers carry no types, so a member with other formats would misread these buffers. The
    // name is therefore confirmed before the call.
    ASSERT_EQ(tileKernelMemberName(m), "TileKernel_ipol3_wk<u16,f32,u8,u8,f32>");
    m.scalar(&size, 40000, viaIndexF, operands);
    // Comparing bytes demands bit-identical floats, stricter than ==, which would let 0.0 and -0.0
    // pass as equal.
    EXPECT_EQ(std::memcmp(directF, viaIndexF, sizeof directF), 0);
}

// Checks the width rule and the step of one member type; the step is checked at compile time, so a
// different value breaks the build instead of failing a test.
template <typename Member> void expectTraits()
{
    // Zero and negative sizes count as acceptable as long as the width is a multiple of 16:
    // accepts judges divisibility, not whether there is anything to do.
    for (int32_t width : {0, 16, 48, 64, 4096, -16})
        for (int32_t rows : {1, 0, -3, 64}) {
            const KernelSize size{width, rows};
            EXPECT_TRUE(Member::accepts(&size)) << width << " x " << rows;
        }
    // 4104 is 256 * 16 + 8, so a large width with half a group left over is refused just like 8
    // itself.
    for (int32_t width : {1, 8, 17, 63, 4104, -5})
        for (int32_t rows : {1, 0, 64}) {
            const KernelSize size{width, rows};
            EXPECT_FALSE(Member::accepts(&size)) << width << " x " << rows;
        }
    static_assert(Member::step() == 16);
}

TEST(TileKernelTraits, AcceptWidthsThatAreMultiplesOf16WhateverTheRows)
{
    // The list mixes families, formats and two scalar twins, which must report the same width rule
    // as the SSE2 members.
    expectTraits<TileKernel_invert<u8, u8>>();
    expectTraits<TileKernel_erase<f32, u16, u8>>();
    expectTraits<TileKernel_ipol3<u8, u16, u16, f32>>();
    expectTraits<TileKernel_ipol3_k<u16, u8, u8, u8>>();
    expectTraits<TileKernel_ipol3_wk<f32, f32, f32, f32, f32>>();
    expectTraits<Scalar::TileKernel_ipol3_wk<u8, u8, u8, u8, u8>>();
    expectTraits<TileKernel_copy<u16, u8>>();
    expectTraits<TileKernel_sub<u8, u8, u8>>();
    expectTraits<TileKernel_add_k<f32, u8, u16, f32>>();
    expectTraits<Scalar::TileKernel_scale_k<u16, u8, f32>>();
}

TEST(TileKernelTraits, RowConvertersAcceptAnyCount)
{
    // Unlike the tile kernels, a row converter must take counts such as 17 or -20. The extra
    // parentheses below keep the comma in the template arguments from splitting the macro's
    // argument.
    for (int32_t count : {0, 1, 15, 16, 17, 40, -20})
        EXPECT_TRUE((RowKernel_convert<u8, f32>::accepts(count))) << count;
    static_assert(RowKernel_convert<u16, u8>::step() == 16);
    static_assert(RowKernel_convert<f32, f32>::step() == 16);
}

// An 8-bit or 16-bit weight arrives in a wider argument from some callers; only its low 8 or
// 16 bits count.
TEST(TileKernelEntry, IntegerScalarsKeepOnlyTheirOwnBits)
{
    alignas(16) uint8_t a[16];
    alignas(16) uint8_t b[16];
    for (int i = 0; i < 16; ++i) {
        a[i] = static_cast<uint8_t>(i * 16);
        b[i] = static_cast<uint8_t>(255 - i * 9);
    }
    const KernelSize size{16, 1};
    alignas(16) uint8_t plain[16];
    alignas(16) uint8_t wide[16];
    TileKernel_ipol3_k<u8, u8, u8, u8>::apply(&size, 0x80, plain, a, b);
    // volatile hides the value from the optimiser, so the cut to 8 bits happens at run time.
    // 0x12380 keeps 0x80, the weight of the plain call.
    volatile int32_t withUpperBits = 0x12380;
    TileKernel_ipol3_k<u8, u8, u8, u8>::apply(&size, withUpperBits, wide, a, b);
    EXPECT_EQ(std::memcmp(plain, wide, sizeof plain), 0);

    TileKernel_ipol3_k<u16, u8, u8, u8>::apply(&size, 0x8123, plain, a, b);
    // Now the weight is u16: the low 16 bits of 0x7FFF8123 are 0x8123, so a cut to 8 bits or no
    // cut at all would both be wrong. The 16 elements fill both buffers, so nothing from the
    // earlier calls remains.
    withUpperBits = 0x7FFF8123;
    TileKernel_ipol3_k<u16, u8, u8, u8>::apply(&size, withUpperBits, wide, a, b);
    EXPECT_EQ(std::memcmp(plain, wide, sizeof plain), 0);

    // The same through the index, which passes every scalar as 32 bits.
    const auto families = familiesByName();
    for (const char* family : {"add_k", "union_k"}) {
        const void* operands[] = {a, b};
        // The first digit is the scalar's format and is worth 27 here, so index 27 differs from
        // index 0 only in taking a u16 scalar.
        for (int32_t index : {0, 27}) { // <u8,u8,u8,u8> and <u16,u8,u8,u8>
            const TileKernelMemberInfo& m = families.at(family).members[index];
            // Each entry has to drop the upper bits itself: 0x5A5A5AC8 must act as 0xC8 for u8 and
            // 0x5A5A9C40 as 0x9C40 for u16.
            for (bool sse2 : {true, false}) {
                (sse2 ? m.sse2 : m.scalar)(&size, index == 0 ? 0xC8u : 0x9C40u, plain, operands);
                (sse2 ? m.sse2 : m.scalar)(&size, index == 0 ? 0x5A5A5AC8u : 0x5A5A9C40u, wide, operands);
                EXPECT_EQ(std::memcmp(plain, wide, sizeof plain), 0) << tileKernelMemberName(m);
            }
        }
    }
}

// apply is run with the step 16; a larger step leaves the groups between untouched.
TEST(TileKernelEntry, ForwardsToItsLoopWithStep16)
{
    alignas(16) uint8_t src[64];
    for (int i = 0; i < 64; ++i)
        src[i] = static_cast<uint8_t>(i * 3);
    const KernelSize size{64, 1};
    alignas(16) uint8_t viaApply[64];
    alignas(16) uint8_t viaRun[64];
    // Equal filler in both buffers gives the byte comparison defined contents even where a kernel
    // writes nothing.
    std::memset(viaApply, 0xAA, sizeof viaApply);
    std::memset(viaRun, 0xAA, sizeof viaRun);
    TileKernel_invert<u8, u8>::apply(&size, viaApply, src);
    TileKernel_invert<u8, u8>::run(&size, 16, viaRun, src);
    EXPECT_EQ(std::memcmp(viaApply, viaRun, sizeof viaRun), 0);

    alignas(16) float a[64];
    alignas(16) float b[64];
    alignas(16) float w[64];
    // b falls below zero from element 51 on, so the float path also sees values outside 0..1,
    // while the weight cycles through seven steps from 0 to 1.
    for (int i = 0; i < 64; ++i) {
        a[i] = static_cast<float>(i) / 64.0f;
        b[i] = 1.0f - static_cast<float>(i) / 50.0f;
        w[i] = static_cast<float>(i % 7) / 6.0f;
    }
    alignas(16) float floatViaApply[64];
    alignas(16) float floatViaRun[64];
    TileKernel_ipol3_wk<f32, f32, f32, f32, f32>::apply(&size, 0.5f, floatViaApply, a, b, w);
    // run takes the step right after the size and before the scalar; the remaining arguments keep
    // the order they have in apply.
    TileKernel_ipol3_wk<f32, f32, f32, f32, f32>::run(&size, 16, 0.5f, floatViaRun, a, b, w);
    EXPECT_EQ(std::memcmp(floatViaApply, floatViaRun, sizeof floatViaRun), 0);

    for (bool sse2 : {true, false}) {
        alignas(16) uint8_t strided[64];
        // 0xAA would be the inverse of 85, which is not a multiple of 3 and so never occurs in
        // src. An untouched element cannot be mistaken for an inverted one.
        std::memset(strided, 0xAA, sizeof strided);
        if (sse2)
            TileKernel_invert<u8, u8>::run(&size, 32, strided, src);
        else
            Scalar::TileKernel_invert<u8, u8>::run(&size, 32, strided, src);
        for (int i = 0; i < 64; ++i) {
            // Element 20 lies in group 1 and keeps 0xAA; element 40 lies in group 2 and becomes
            // 255 - 120 = 135.
            const bool written = (i / 16) % 2 == 0;
            EXPECT_EQ(strided[i], written ? 255 - src[i] : 0xAA) << "element " << i << (sse2 ? " (SSE2)" : " (scalar)");
        }
    }
}

// The same with an opacity-weighted member over two rows: a step of 32 writes elements 0..15 and
// 32..47 of each row, exactly as the step 16 does, and leaves the groups between alone.
template <typename Member, typename ScalarMember, typename D> void expectStep32Pattern(D poison)
{
    alignas(16) uint16_t a[64 * 2];
    alignas(16) uint16_t b[64 * 2];
    alignas(16) uint16_t w[64 * 2];
    for (int i = 0; i < 64 * 2; ++i) {
        a[i] = static_cast<uint16_t>(i * 499 + 7);
        b[i] = static_cast<uint16_t>(65535 - i * 311);
        // The product passes 65535 from element 65 on, where 66365 wraps to 829, so the second row
        // starts its weights again near zero.
        w[i] = static_cast<uint16_t>(i * 1021);
    }
    const KernelSize size{64, 2};
    const u16 k = 40000;
    alignas(16) D whole[64 * 2];
    // The SSE2 member's full output serves as the expected values for both strided runs, so the
    // scalar twin is held to the SSE2 results too.
    Member::apply(&size, k, whole, a, b, w);
    for (bool sse2 : {true, false}) {
        alignas(16) D strided[64 * 2];
        for (D& x : strided)
            x = poison;
        if (sse2)
            Member::run(&size, 32, k, strided, a, b, w);
        else
            ScalarMember::run(&size, 32, k, strided, a, b, w);
        for (int i = 0; i < 64 * 2; ++i) {
            // The group is counted from the start of its row: element 80 is column 16 of row 1,
            // group 1, and keeps the poison, while element 96 is column 32, group 2, and is
            // written.
            const bool written = (i % 64 / 16) % 2 == 0;
            EXPECT_EQ(strided[i], written ? whole[i] : poison) << "element " << i << (sse2 ? " (SSE2)" : " (scalar)");
        }
    }
}

// The element-wise loops, with and without a scalar: apply equals run with the step 16, and a
// step of 32 writes only every other group of 16.
template <typename Member, typename ScalarMember, typename D, typename... Scalar>
void expectElementwiseStep(D poison, Scalar... k)
{
    // The sources are fixed as u16 and u8, so a member passed in must have these as its two
    // operand formats, in this order.
    alignas(16) uint16_t a[64 * 2];
    alignas(16) uint8_t b[64 * 2];
    for (int i = 0; i < 64 * 2; ++i) {
        a[i] = static_cast<uint16_t>(i * 499 + 7);
        b[i] = static_cast<uint8_t>(255 - i * 3);
    }
    const KernelSize size{64, 2};
    alignas(16) D whole[64 * 2];
    alignas(16) D viaRun[64 * 2];
    // With an empty pack k... vanishes and the call has no scalar argument; otherwise the scalar
    // stands between size and destination. One body thus serves both kinds of family.
    Member::apply(&size, k..., whole, a, b);
    Member::run(&size, 16, k..., viaRun, a, b);
    EXPECT_EQ(std::memcmp(whole, viaRun, sizeof whole), 0);
    for (bool sse2 : {true, false}) {
        alignas(16) D strided[64 * 2];
        for (D& x : strided)
            x = poison;
        // Inside this template the name Scalar means the pack of scalar types and hides the
        // namespace, so the twin is reached through its own parameter, ScalarMember.
        if (sse2)
            Member::run(&size, 32, k..., strided, a, b);
        else
            ScalarMember::run(&size, 32, k..., strided, a, b);
        for (int i = 0; i < 64 * 2; ++i) {
            const bool written = (i % 64 / 16) % 2 == 0;
            EXPECT_EQ(strided[i], written ? whole[i] : poison) << "element " << i << (sse2 ? " (SSE2)" : " (scalar)");
        }
    }
}

TEST(TileKernelEntry, ElementwiseLoopsAdvanceByTheirStep)
{
    // The poison also sets the destination element type, so it must match the destination format:
    // the first in the list here, the second for the _k members below, whose list starts with the
    // scalar.
    expectElementwiseStep<TileKernel_sub<u8, u16, u8>, Scalar::TileKernel_sub<u8, u16, u8>>(u8(0xA5));
    expectElementwiseStep<TileKernel_max<u16, u16, u8>, Scalar::TileKernel_max<u16, u16, u8>>(u16(0xA5A5));
    expectElementwiseStep<TileKernel_add_k<f32, u16, u16, u8>, Scalar::TileKernel_add_k<f32, u16, u16, u8>>(
        u16(0xA5A5), 0.75f);
    expectElementwiseStep<TileKernel_union_k<u8, f32, u16, u8>, Scalar::TileKernel_union_k<u8, f32, u16, u8>>(
        -1.0f, u8(200));
}

TEST(TileKernelEntry, OpacityWeightedLoopsAdvanceByTheirStep)
{
    // The helper supplies u16 sources and a u16 opacity, so only the destination format varies
    // between the two calls.
    expectStep32Pattern<TileKernel_ipol3_wk<u16, u8, u16, u16, u16>,
        Scalar::TileKernel_ipol3_wk<u16, u8, u16, u16, u16>>(u8(0xA5));
    expectStep32Pattern<TileKernel_ipol3_wk<u16, u16, u16, u16, u16>,
        Scalar::TileKernel_ipol3_wk<u16, u16, u16, u16, u16>>(u16(0xA5A5));
}

// Inverting twice in place restores the plane, on both paths.
TEST(TileKernelEntry, InvertInPlaceTwiceRestoresThePlane)
{
    alignas(16) uint16_t plane[64 * 4];
    for (int i = 0; i < 64 * 4; ++i)
        plane[i] = static_cast<uint16_t>(i * 257 + 11);
    const std::vector<uint16_t> original(plane, plane + 64 * 4);
    // The rectangle is 48 wide and starts at column 16 of rows 64 elements apart, so it covers
    // columns 16 to 63 and its last element, 16 + 3 * 64 + 47 = 255, is the last of the plane.
    const KernelSize size{48, 4};
    TileKernel_invert<u16, u16>::apply(&size, plane + 16, plane + 16);
    // Without this check two passes that did nothing would also restore the plane. Here 4123 must
    // have become 61412.
    EXPECT_EQ(plane[16], 65535 - original[16]);
    EXPECT_EQ(plane[0], original[0]);
    // The second pass uses the scalar twin on the SSE2 output, so the plane comes back only if
    // both compute exactly 65535 - x.
    Scalar::TileKernel_invert<u16, u16>::apply(&size, plane + 16, plane + 16);
    EXPECT_EQ(std::vector<uint16_t>(plane, plane + 64 * 4), original);
}

// Undoes a forced SSE2 setting when the scope ends, however it ends, so that later tests in the
// same process run with the detected value.
class SimdSwitchRestorer
{
public:
    ~SimdSwitchRestorer() { redetectSse2(); }
};

// The gate runs whole rectangles of any width, with the switch on or off, and gives the values
// of the scalar twin throughout.
TEST(TileKernelGate, RunsAnyWidthWithTheSwitchOnOrOff)
{
    // The guard needs a name, because an unnamed temporary would be destroyed at the end of this
    // statement, before the switch is changed.
    const SimdSwitchRestorer restore;
    alignas(16) uint8_t a[64 * 3];
    alignas(16) uint16_t b[64 * 3];
    for (int i = 0; i < 64 * 3; ++i) {
        a[i] = static_cast<uint8_t>(i * 7);
        b[i] = static_cast<uint16_t>(i * 911);
    }
    for (int flag : {1, 0}) {
        setSse2Available(flag);
        // 16 and 64 are widths the SSE2 member accepts; 1, 5 and 37 are not multiples of 16, so
        // the gate must cope with them even when the switch is on.
        for (int32_t width : {1, 5, 16, 37, 64}) {
            const KernelSize size{width, 3};
            alignas(16) uint8_t gated[64 * 3];
            alignas(16) uint8_t twin[64 * 3];
            // Both buffers get the same filler and are compared whole, so a write beyond the width
            // or between the rows by just one side shows up as a difference.
            std::memset(gated, 0x5A, sizeof gated);
            std::memset(twin, 0x5A, sizeof twin);
            TileKernelGate_ipol3_k<u16, u8, u8, u16>::apply(&size, u16(30000), gated, a, b);
            Scalar::TileKernel_ipol3_k<u16, u8, u8, u16>::apply(&size, 30000, twin, a, b);
            EXPECT_EQ(std::memcmp(gated, twin, sizeof twin), 0) << "switch " << flag << ", width " << width;
        }
    }
}

} // namespace
} // namespace Vemar::DataStorage
