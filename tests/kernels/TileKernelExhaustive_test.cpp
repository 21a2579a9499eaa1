// Exhaustive sweeps where the input space is small: every 8-bit operand pair, every value of a
// single 8-bit or 16-bit operand, every 8-bit and 16-bit scalar. Both paths of each member are
// compared with the reference model. Inputs are laid out 4096 to a tile and passed as one row of
// 4096 elements, as the operations do for rectangles that span whole tile rows.

#include "kernels/TileKernelIndex.h"

#include "kernels/reference/KernelReference.h"
#include "kernels/reference/MemberReference.h"
#include "kernels/reference/TilePlanes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace Vemar::DataStorage {
namespace {

using namespace KernelReference;

constexpr int TileElements = TileSide * TileSide;

const TileKernelMemberInfo& lookUp(const std::string& name)
{
    for (const TileKernelFamilyInfo& f : tileKernelFamilies())
        for (int32_t i = 0; i < f.count; ++i)
            if (tileKernelMemberName(f.members[i]) == name)
                return f.members[i];
    ADD_FAILURE() << name << " is not in the index";
    return tileKernelFamilies().front().members[0];
}

// Operand op of input number index.
using Inputs = std::function<uint32_t(int op, int index)>;

// Runs the member on count inputs (integer operands only), with scalar k, on both paths, and
// compares every element with the reference. Returns the number of mismatches.
int sweep(const TileKernelMemberInfo& m, uint32_t k, int count, const Inputs& inputs)
{
    const Family family = familyOf(m);
    const Fmt scalarFmt = m.hasScalar ? fmtOf(m.formats[0]) : Fmt::U8;
    const Fmt dstFmt = fmtOf(m.formats[m.hasScalar ? 1 : 0]);
    // Planes are kept between calls: the scalar sweeps make tens of thousands of small calls.
    static std::vector<Plane> planes = [] {
        std::vector<Plane> p;
        for (int slot = 0; slot < 6; ++slot)
            for (Fmt f : {Fmt::U8, Fmt::U16, Fmt::F32})
                p.emplace_back(f);
        return p;
    }();
    auto plane = [](int slot, Fmt f) -> Plane& { return planes[slot * 3 + static_cast<int>(f)]; };
    Plane* operandPlanes[4] = {};
    for (int32_t op = 0; op < m.operandCount; ++op)
        operandPlanes[op] = &plane(op, fmtOf(m.formats[m.formatCount - m.operandCount + op]));
    auto operand = [&](int32_t op) -> Plane& { return *operandPlanes[op]; };
    Plane& expected = plane(5, dstFmt);
    const size_t elementBytes = static_cast<size_t>(KernelReference::elementSize(dstFmt));
    int mismatches = 0;
    for (int start = 0; start < count; start += TileElements) {
        const int n = std::min(TileElements, count - start);
        const int width = (n + 15) / 16 * 16;
        for (int32_t op = 0; op < m.operandCount; ++op)
            for (int i = 0; i < width; ++i) {
                const uint32_t x = inputs(op, start + std::min(i, n - 1));
                operand(op).set(i % TileSide, i / TileSide, operand(op).fmt() == Fmt::U8 ? Val::u8(x) : Val::u16(x));
            }
        // The model runs once per input; both paths are compared with its results.
        for (int i = 0; i < n; ++i) {
            Val ops[4];
            for (int32_t op = 0; op < m.operandCount; ++op)
                ops[op] = operand(op).get(i % TileSide, i / TileSide);
            expected.set(i % TileSide, i / TileSide, referenceElement(family, dstFmt, scalarValue(scalarFmt, k), ops));
        }
        const void* pointers[4] = {};
        for (int32_t op = 0; op < m.operandCount; ++op)
            pointers[op] = operand(op).bytes();
        const KernelSize size{width, 1};
        for (bool sse2 : {true, false}) {
            Plane& dst = plane(4, dstFmt);
            std::memset(dst.bytes(), 0xA5, dst.byteSize()); // nothing left over from the other path
            (sse2 ? m.sse2 : m.scalar)(&size, k, dst.bytes(), pointers);
            if (std::memcmp(dst.bytes(), expected.bytes(), size_t(n) * elementBytes) == 0)
                continue;
            for (int i = 0; i < n && mismatches < 5; ++i) {
                const Val want = expected.get(i % TileSide, i / TileSide);
                const Val got = dst.get(i % TileSide, i / TileSide);
                if (!sameElement(got, want)) {
                    ++mismatches;
                    ADD_FAILURE() << tileKernelMemberName(m) << (sse2 ? " (SSE2)" : " (scalar)") << " k " << k
                                  << " input " << start + i << ": got " << describe(got) << ", expected "
                                  << describe(want);
                }
            }
        }
    }
    return mismatches;
}

int sweep(const std::string& name, uint32_t k, int count, const Inputs& inputs)
{
    return sweep(lookUp(name), k, count, inputs);
}

// Every pair (x, y) of 8-bit values for operands px and py, the others fixed at rest.
Inputs allPairs(int px, int py, uint32_t rest)
{
    return [=](int op, int index) -> uint32_t {
        if (op == px)
            return index & 0xFF;
        if (op == py)
            return (index >> 8) & 0xFF;
        return rest;
    };
}

TEST(TileKernelExhaustive, InvertOfEverySourceValue)
{
    for (const char* name : {"TileKernel_invert<u8,u8>", "TileKernel_invert<u16,u8>", "TileKernel_invert<f32,u8>"})
        sweep(name, 0, 256, [](int, int i) { return uint32_t(i); });
    for (const char* name : {"TileKernel_invert<u8,u16>", "TileKernel_invert<u16,u16>", "TileKernel_invert<f32,u16>"})
        sweep(name, 0, 65536, [](int, int i) { return uint32_t(i); });
}

TEST(TileKernelExhaustive, EraseOfEvery8BitPair)
{
    for (const char* name :
        {"TileKernel_erase<u8,u8,u8>", "TileKernel_erase<u16,u8,u8>", "TileKernel_erase<f32,u8,u8>"})
        EXPECT_EQ(sweep(name, 0, 65536, allPairs(0, 1, 0)), 0);
}

TEST(TileKernelExhaustive, WeightPlaneInterpolationOfEvery8BitPair)
{
    // The blend itself over every pair; the wider targets convert the same 8-bit results, so
    // they get fewer fixed third operands.
    for (const char* name :
        {"TileKernel_ipol3<u8,u8,u8,u8>", "TileKernel_ipol3<u16,u8,u8,u8>", "TileKernel_ipol3<f32,u8,u8,u8>"}) {
        const bool narrow = std::string(name) == "TileKernel_ipol3<u8,u8,u8,u8>";
        for (uint32_t w : {0u, 1u, 127u, 128u, 254u, 255u})
            sweep(name, 0, 65536, allPairs(0, 1, w));
        for (uint32_t rest : {0u, 100u, 255u}) {
            if (!narrow && rest != 100u)
                continue;
            sweep(name, 0, 65536, allPairs(0, 2, rest)); // a and w, b fixed
            sweep(name, 0, 65536, allPairs(1, 2, rest)); // b and w, a fixed
        }
    }
}

TEST(TileKernelExhaustive, EveryWeightNarrowedInto8Bits)
{
    // A u16 weight over u8 sources acts as (w + 127) / 257.
    for (uint32_t ends : {0x00FFu, 0xFF00u, 0xC80Au}) {
        sweep("TileKernel_ipol3<u8,u8,u8,u16>", 0, 65536, [ends](int op, int i) -> uint32_t {
            return op == 2 ? uint32_t(i) : op == 0 ? (ends & 0xFF) : (ends >> 8);
        });
    }
}

TEST(TileKernelExhaustive, ConstantWeightOfEvery8BitWeight)
{
    const TileKernelMemberInfo& m = lookUp("TileKernel_ipol3_k<u8,u8,u8,u8>");
    for (uint32_t k = 0; k < 256; ++k) {
        EXPECT_EQ(
            sweep(m, k, 65536 / 16, [](int op, int i) -> uint32_t { return op == 0 ? (i & 0xFF) : (i >> 8) * 17; }), 0);
        if (HasFailure())
            break;
    }
    for (uint32_t k : {0u, 1u, 127u, 128u, 254u, 255u})
        sweep("TileKernel_ipol3_k<u8,u8,u8,u8>", k, 65536, allPairs(0, 1, 0));
    // Wider targets take the 8-bit results from the lanes they were computed in.
    for (uint32_t k : {1u, 128u, 254u}) {
        sweep("TileKernel_ipol3_k<u8,u16,u8,u8>", k, 65536, allPairs(0, 1, 0));
        sweep("TileKernel_ipol3_k<u8,f32,u8,u8>", k, 65536, allPairs(0, 1, 0));
    }
}

TEST(TileKernelExhaustive, ConstantWeightOfEvery16BitWeight)
{
    // 16-bit weights over 8-bit sources are narrowed first; over 16-bit sources used as they are.
    const TileKernelMemberInfo& narrowed = lookUp("TileKernel_ipol3_k<u16,u8,u8,u8>");
    for (uint32_t k = 0; k < 65536; ++k) {
        sweep(narrowed, k, 16,
            [](int op, int i) -> uint32_t { return op == 0 ? uint32_t(i * 17) : uint32_t(255 - i * 3); });
        if (HasFailure())
            break;
    }
    const TileKernelMemberInfo& wide = lookUp("TileKernel_ipol3_k<u16,u16,u16,u16>");
    for (uint32_t k = 0; k < 65536; k += 251)
        sweep(wide, k, 4096,
            [](int op, int i) -> uint32_t { return op == 0 ? uint32_t(i * 16) : uint32_t(65535 - i * 13); });
}

TEST(TileKernelExhaustive, OpacityTimesEvery8BitWeight)
{
    // For every opacity, every weight against a spread of source pairs.
    const TileKernelMemberInfo& m = lookUp("TileKernel_ipol3_wk<u8,u8,u8,u8,u8>");
    for (uint32_t k = 0; k < 256; ++k) {
        sweep(m, k, 4096, [](int op, int i) -> uint32_t {
            const uint32_t pair = uint32_t(i) >> 8;
            return op == 2 ? uint32_t(i & 0xFF) : op == 0 ? pair * 17 : 255 - pair * 16;
        });
        if (HasFailure())
            break;
    }
    sweep("TileKernel_ipol3_wk<u8,u8,u8,u8,u8>", 173, 65536, allPairs(0, 1, 200));
    // At full opacity the effective weight is the plane's own. The two halves of a block compute
    // apart, so each case comes once in an even and once in an odd position: every weight against
    // every difference of either sign, from both ends of the range, then every pair at a few
    // weights.
    for (uint32_t w = 0; w < 256 && !HasFailure(); ++w)
        sweep(m, 255, 2048, [w](int op, int i) -> uint32_t {
            const uint32_t d = uint32_t(i >> 3) & 0xFF;
            const bool rising = (i >> 2) & 1;
            const uint32_t low = (i >> 1) & 1 ? 255 - d : 0;
            const uint32_t a = rising ? low : low + d;
            return op == 0 ? a : op == 1 ? (rising ? low + d : low) : w;
        });
    for (uint32_t w : {1u, 128u, 254u})
        for (int flip : {0, 1})
            sweep(m, 255, 65536, [w, flip](int op, int i) -> uint32_t {
                const int pair = i ^ flip;
                return op == 0 ? uint32_t(pair & 0xFF) : op == 1 ? uint32_t((pair >> 8) & 0xFF) : w;
            });
    sweep("TileKernel_ipol3_wk<u8,u16,u8,u8,u8>", 255, 65536, allPairs(0, 1, 128));
    sweep("TileKernel_ipol3_wk<u8,f32,u8,u8,u8>", 200, 65536, allPairs(0, 2, 50));
}

TEST(TileKernelExhaustive, Every16BitOpacityNarrowedInto8Bits)
{
    const TileKernelMemberInfo& m = lookUp("TileKernel_ipol3_wk<u16,u8,u8,u8,u8>");
    for (uint32_t k = 0; k < 65536; ++k) {
        sweep(m, k, 16, [](int op, int i) -> uint32_t {
            return op == 0 ? uint32_t(i) : op == 1 ? uint32_t(255 - i) : uint32_t(255 - 2 * i);
        });
        if (HasFailure())
            break;
    }
}

TEST(TileKernelExhaustive, TwoOperandFamiliesOfEvery8BitPair)
{
    // Every member whose operands are both 8-bit, into each destination format.
    for (const char* family : {"add", "add_sat", "union", "max", "min", "mul", "sub", "sub_clamp"})
        for (const char* dst : {"u8", "u16", "f32"})
            EXPECT_EQ(
                sweep(std::string("TileKernel_") + family + "<" + dst + ",u8,u8>", 0, 65536, allPairs(0, 1, 0)), 0);
}

// The float evaluation of the union, plain or with the scale at full, gives the integer union
// a + b - (a * b + 127) / 255 for every pair of 8-bit values: the model that the kernels match
// above agrees with the closed form.
TEST(TileKernelExhaustive, EightBitUnionIsTheRoundedIntegerUnion)
{
    int mismatches = 0;
    for (uint32_t a = 0; a < 256; ++a) {
        for (uint32_t b = 0; b < 256; ++b) {
            const uint32_t want = a + b - (a * b + 127) / 255;
            const Val plain = alphaUnion(Fmt::U8, Val::u8(a), Val::u8(b));
            const Val scaled = unionK(Fmt::U8, Val::u8(255), Val::u8(a), Val::u8(b));
            if ((plain.i != want || scaled.i != want) && ++mismatches <= 5)
                ADD_FAILURE() << a << " and " << b << ": " << plain.i << " and " << scaled.i << ", expected " << want;
        }
    }
}

TEST(TileKernelExhaustive, ScaledFamiliesOfEvery8BitScalar)
{
    const TileKernelMemberInfo& add = lookUp("TileKernel_add_k<u8,u8,u8,u8>");
    const TileKernelMemberInfo& alphaUnion = lookUp("TileKernel_union_k<u8,u8,u8,u8>");
    const TileKernelMemberInfo& scale = lookUp("TileKernel_scale_k<u8,u8,u8>");
    const Inputs spread = [](int op, int i) -> uint32_t { return op == 0 ? (i & 0xFF) : (i >> 8) * 17; };
    for (uint32_t k = 0; k < 256; ++k) {
        EXPECT_EQ(sweep(add, k, 4096, spread), 0);
        EXPECT_EQ(sweep(alphaUnion, k, 4096, spread), 0);
        EXPECT_EQ(sweep(scale, k, 256, [](int, int i) { return uint32_t(i); }), 0);
        if (HasFailure())
            break;
    }
    for (uint32_t k : {1u, 64u, 128u, 255u}) {
        sweep(add, k, 65536, allPairs(0, 1, 0));
        sweep(alphaUnion, k, 65536, allPairs(0, 1, 0));
        sweep("TileKernel_add_k<u8,u16,u8,u8>", k, 65536, allPairs(0, 1, 0));
        sweep("TileKernel_add_k<u8,f32,u8,u8>", k, 65536, allPairs(0, 1, 0));
    }
}

TEST(TileKernelExhaustive, Every16BitScalarOver8BitOperands)
{
    // A u16 scale over u8 operands is narrowed to 8 bits by the scaled add and widened to float
    // by the scaled union; a u16 factor widens a u8 plane to 16 bits.
    const TileKernelMemberInfo& add = lookUp("TileKernel_add_k<u16,u8,u8,u8>");
    const TileKernelMemberInfo& alphaUnion = lookUp("TileKernel_union_k<u16,u8,u8,u8>");
    const TileKernelMemberInfo& scale = lookUp("TileKernel_scale_k<u16,u8,u8>");
    const Inputs pairs = [](int op, int i) -> uint32_t { return op == 0 ? uint32_t(i * 17) : uint32_t(255 - i * 3); };
    for (uint32_t k = 0; k < 65536; ++k) {
        sweep(add, k, 16, pairs);
        sweep(alphaUnion, k, 16, pairs);
        sweep(scale, k, 16, [](int, int i) { return uint32_t(i * 17); });
        if (HasFailure())
            break;
    }
}

TEST(TileKernelExhaustive, CopyOfEverySourceValue)
{
    for (const char* name : {"TileKernel_copy<u8,u8>", "TileKernel_copy<u16,u8>", "TileKernel_copy<f32,u8>"})
        EXPECT_EQ(sweep(name, 0, 256, [](int, int i) { return uint32_t(i); }), 0);
    for (const char* name : {"TileKernel_copy<u8,u16>", "TileKernel_copy<u16,u16>", "TileKernel_copy<f32,u16>"})
        EXPECT_EQ(sweep(name, 0, 65536, [](int, int i) { return uint32_t(i); }), 0);
}

} // namespace
} // namespace Vemar::DataStorage
