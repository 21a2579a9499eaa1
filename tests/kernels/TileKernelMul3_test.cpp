// The three-operand multiplication family: every member, SSE2 entry and scalar twin, against a
// plain model of the product on seeded random tiles (rectangles at the origin and away from it,
// each pointer off its 16-byte boundary in turn, whole tile rows as one run, the destination
// shared with an operand), sentinels around the rectangle, the 8-bit product over every input,
// and hand-worked values of the roundings.

#include "kernels/TileKernelIndex.h"
#include "kernels/TileKernelMul3.h"

#include "kernels/reference/KernelReference.h"
#include "kernels/reference/Mul3Reference.h"
#include "kernels/reference/TilePlanes.h"

#include <gtest/gtest.h>

#include <cstring>
#include <limits>
#include <random>
#include <string>

namespace Vemar::DataStorage {
namespace {

using namespace KernelReference;

// Finds the family in the kernel index on the first call and keeps a copy for the whole run, so
// every later call returns the same object. The tests and memberNamed all reach the members
// through it.
const TileKernelFamilyInfo& mul3Family()
{
    static const TileKernelFamilyInfo family = [] {
        for (const TileKernelFamilyInfo& f : tileKernelFamilies())
            if (std::string(f.family) == "mul3")
                return f;
        // A family absent from the index comes back with a count of 0, which the 81-member
        // assertion reports. Loops bounded by the count then run zero times and never touch the
        // null member pointer.
        return TileKernelFamilyInfo{"mul3", nullptr, 0};
    }();
    return family;
}

// A rectangle within one tile, in elements. Column plus width, plus one for a shifted plane, has
// to fit the row, except where a shape runs over whole rows on purpose.
struct Shape
{
    const char* name;
    int width;
    int rows;
    int column;
    int row;
    // The chosen plane starts one element further right, which is 1, 2 or 4 bytes depending on its
    // format, so its pointer leaves the 16-byte boundary while the other planes keep theirs.
    int shiftedPlane; // 0 destination, 1..3 operands, -1 none
    // Counted from 1 so that 0 can mean no sharing; the operand's index in the arrays is therefore
    // inPlace - 1.
    int inPlace; // operand (1..3) that the destination shares when formats agree, 0 none
};

// Every width here is a multiple of 16, zero included, and these shapes go to both entries. The
// 512 x 1 run starts at row 8 and, at 64 elements a row, ends with row 15.
const Shape SimdShapes[] = {
    {"16 x 1 at the origin", 16, 1, 0, 0, -1, 0},
    {"64 x 64, the whole tile", 64, 64, 0, 0, -1, 0},
    {"48 x 3 at column 16", 48, 3, 16, 7, -1, 0},
    {"32 x 5, destination off by one", 32, 5, 0, 9, 0, 0},
    {"32 x 5, a off by one", 32, 5, 16, 9, 1, 0},
    {"16 x 4, b off by one", 16, 4, 32, 60, 2, 0},
    {"32 x 2, c off by one", 32, 2, 0, 30, 3, 0},
    {"eight tile rows as one run", 512, 1, 0, 8, -1, 0},
    {"32 x 6 in place over a", 32, 6, 16, 3, -1, 1},
    {"48 x 2 in place over c", 48, 2, 0, 40, -1, 3},
    {"no rows", 16, 0, 0, 0, -1, 0},
    {"width 0", 0, 3, 0, 0, -1, 0},
};

// Widths 1, 17 and 63 are not multiples of 16, so these shapes go to the scalar twin alone.
const Shape ScalarOnlyShapes[] = {
    {"width 1", 1, 3, 5, 5, -1, 0},
    {"width 17", 17, 4, 3, 1, -1, 0},
    {"width 63, b off by one", 63, 2, 0, 10, 2, 0},
};

// Runs one member on fresh random tiles and compares every element of the destination tile:
// the rectangle with the model, everything around it (the sentinels) with what was there.
void check(const TileKernelMemberInfo& m, const Shape& s, bool sse2, uint32_t seed)
{
    // formats[0] belongs to the destination and formats[1] to formats[3] to a, b and c, hence the
    // i + 1 below.
    const Fmt dstFmt = fmtOf(m.formats[0]);
    Fmt fmts[3];
    for (int i = 0; i < 3; ++i)
        fmts[i] = fmtOf(m.formats[i + 1]);
    // Sharing a plane only makes sense when both sides have the same element format. For other
    // members the shape is passed over without a failure.
    if (s.inPlace && fmts[s.inPlace - 1] != dstFmt)
        return;
    // The tiles depend on the seed alone: operands a, b, c are filled first, then the destination.
    // Changing that order changes the data behind every seed printed in a failure message.
    std::mt19937 rng(seed);
    std::vector<Plane> operands;
    for (Fmt f : fmts) {
        operands.emplace_back(f);
        fillRandom(operands.back(), rng);
    }
    Plane dst(dstFmt);
    fillRandom(dst, rng);
    // For an in-place shape the destination starts as a copy of the operand, and the kernel later
    // gets a pointer into dst for both roles. The plane left in operands is then unused.
    if (s.inPlace)
        dst = operands[size_t(s.inPlace - 1)];
    // Must be taken after the in-place copy and before the kernel runs. It supplies the sentinels
    // and, in place, the operand values that the kernel overwrites.
    const Plane before = dst;
    // Plane 0 is the destination and 1 to 3 the operands. With "32 x 5, a off by one", a is read
    // from column 17 while the destination, b and c start at column 16.
    auto columnOf = [&](int plane) { return s.column + (s.shiftedPlane == plane ? 1 : 0); };

    const void* pointers[3];
    for (int i = 0; i < 3; ++i)
        pointers[i] = s.inPlace == i + 1 ? static_cast<const void*>(dst.at(columnOf(0), s.row))
                                         : static_cast<const void*>(operands[size_t(i)].at(columnOf(i + 1), s.row));
    // The argument after the size carries the bits of the opacity for the over families; a plain
    // product has none, so 0 is passed.
    const KernelSize size{s.width, s.rows};
    (sse2 ? m.sse2 : m.scalar)(&size, 0, dst.at(columnOf(0), s.row), pointers);

    // Starting from the old contents makes each element outside the rectangle its own sentinel.
    // With no rows or width 0 the loops add nothing, so the kernel must leave the tile exactly as
    // it was.
    Plane expected = before;
    for (int r = 0; r < s.rows; ++r)
        for (int x = 0; x < s.width; ++x) {
            // Each operand is read at its own shifted column, matching the pointers given to the
            // kernel. A shared operand comes from before, since dst already holds results by now.
            Val ops[3];
            for (int i = 0; i < 3; ++i)
                ops[i] = s.inPlace == i + 1 ? before.get(columnOf(0) + x, s.row + r)
                                            : operands[size_t(i)].get(columnOf(i + 1) + x, s.row + r);
            expected.set(columnOf(0) + x, s.row + r, mul3(dstFmt, ops[0], ops[1], ops[2]));
        }
    // Both loops stop at three reports, so a member that is wrong everywhere doesn't flood the
    // log.
    int reported = 0;
    for (int r = 0; r < TileSide && reported < 3; ++r)
        for (int x = 0; x < TileSide && reported < 3; ++x)
            if (!sameElement(dst.get(x, r), expected.get(x, r))) {
                ++reported;
                ADD_FAILURE() << tileKernelMemberName(m) << (sse2 ? " (SSE2)" : " (scalar)") << ", " << s.name
                              << ", seed " << seed << ": element (" << x << ", " << r << ") is "
                              << describe(dst.get(x, r)) << ", expected " << describe(expected.get(x, r));
            }
}

TEST(TileKernelMul3, EveryMemberMatchesTheModelOnEveryShape)
{
    const TileKernelFamilyInfo& f = mul3Family();
    // Three formats (u8, u16, f32) for the destination and each of three operands: 3 * 3 * 3 * 3 =
    // 81.
    ASSERT_EQ(f.count, 81);
    for (int32_t i = 0; i < f.count; ++i) {
        // Runs on through both shape lists, 0 to 14, and stays below the stride of 64, so no two
        // members share a seed. Member 2 with the first scalar-only shape gets the base plus 2 *
        // 64 + 12 = 140.
        uint32_t n = 0;
        for (const Shape& s : SimdShapes) {
            const uint32_t seed = 0x3a110000u + uint32_t(i) * 64u + n++;
            // The same seed for both calls gives the SSE2 entry and the scalar twin identical
            // tiles.
            check(f.members[i], s, true, seed);
            check(f.members[i], s, false, seed);
        }
        for (const Shape& s : ScalarOnlyShapes)
            check(f.members[i], s, false, 0x3a110000u + uint32_t(i) * 64u + n++);
    }
}

// The SSE2 member and its scalar twin on the same whole tiles: the edge values of every format
// in every lane position, bit for bit.
TEST(TileKernelMul3, Sse2EqualsScalarTwinBitForBit)
{
    const TileKernelFamilyInfo& f = mul3Family();
    for (int32_t i = 0; i < f.count; ++i) {
        const TileKernelMemberInfo& m = f.members[i];
        std::mt19937 rng(0x7e57u + uint32_t(i));
        std::vector<Plane> operands;
        for (int op = 0; op < 3; ++op) {
            operands.emplace_back(fmtOf(m.formats[op + 1]));
            fillRandom(operands.back(), rng);
        }
        Plane viaSse2(fmtOf(m.formats[0]));
        // Copied, so both destinations start with equal contents and a difference can only come
        // from the two entries.
        Plane viaScalar = viaSse2;
        const void* pointers[3] = {operands[0].bytes(), operands[1].bytes(), operands[2].bytes()};
        // The whole tile as one row of 4096 elements. The comparison turns an index back into a
        // position: element 130 is column 130 % 64 = 2, row 130 / 64 = 2.
        const KernelSize size{64 * 64, 1};
        m.sse2(&size, 0, viaSse2.bytes(), pointers);
        m.scalar(&size, 0, viaScalar.bytes(), pointers);
        for (int e = 0; e < 64 * 64; ++e)
            if (!sameElement(viaSse2.get(e % 64, e / 64), viaScalar.get(e % 64, e / 64))) {
                ADD_FAILURE() << tileKernelMemberName(m) << " element " << e << ": SSE2 "
                              << describe(viaSse2.get(e % 64, e / 64)) << ", scalar "
                              << describe(viaScalar.get(e % 64, e / 64));
                break;
            }
    }
}

// The 8-bit product stays in 16-bit lanes by splitting a * b; every input, against the one
// division of the whole product.
TEST(TileKernelMul3, EightBitProductIsExactForEveryInput)
{
    // The aligned load and store intrinsics below fault on addresses off a 16-byte boundary, so
    // alignas is required here.
    alignas(16) uint16_t as[8], bs[8], cs[8], got[8];
    for (uint32_t a = 0; a < 256; ++a)
        for (uint32_t b = 0; b < 256; ++b)
            for (uint32_t c0 = 0; c0 < 256; c0 += 8) {
                // a and b are the same in all eight lanes while c takes eight consecutive values,
                // so 256 * 256 * 32 calls cover all 16,777,216 inputs.
                for (uint32_t j = 0; j < 8; ++j) {
                    as[j] = uint16_t(a);
                    bs[j] = uint16_t(b);
                    cs[j] = uint16_t(c0 + j);
                }
                const __m128i q
                    = KernelMul3Detail::product3U8Lanes(_mm_load_si128(reinterpret_cast<const __m128i*>(as)),
                        _mm_load_si128(reinterpret_cast<const __m128i*>(bs)),
                        _mm_load_si128(reinterpret_cast<const __m128i*>(cs)));
                _mm_store_si128(reinterpret_cast<__m128i*>(got), q);
                // 65025 is 255 * 255. Adding 32258 makes a remainder of 32767 the first to round
                // up: 32767 + 32258 = 65025 gives 1, while 32640 + 32258 = 64898 gives 0. The
                // largest sum, 255 * 255 * 255 + 32258, fits in 32 bits.
                for (uint32_t j = 0; j < 8; ++j)
                    if (got[j] != (a * b * (c0 + j) + 32258u) / 65025u)
                        FAIL() << a << " * " << b << " * " << c0 + j << " gives " << got[j];
            }
}

// Doubles hold the inputs of all three formats. The u16 rows pin a rounding after a * b: 2 * 16384
// / 65535 rounds to 1, and 1 * 49151 / 65535 to 1 again, whereas 16384 * 49151 / 65535 rounds to
// 12288, and 12288 * 2 / 65535 to 0.
struct Worked
{
    const char* member;
    double a, b, c;
    double expected; // NaN: a NaN result
};

// clang-format off
const Worked WorkedValues[] = {
    {"TileKernel_mul3<u8,u8,u8,u8>", 255, 255, 255, 255},
    {"TileKernel_mul3<u8,u8,u8,u8>", 255, 255, 128, 128},
    {"TileKernel_mul3<u8,u8,u8,u8>", 128, 128, 128, 32},
    {"TileKernel_mul3<u8,u8,u8,u8>", 255, 255, 1, 1},
    {"TileKernel_mul3<u8,u8,u8,u8>", 255, 128, 1, 0},      // 32640: just above one half, rounds down
    {"TileKernel_mul3<u8,u8,u8,u8>", 151, 31, 7, 1},       // 32767: the first product that rounds up
    {"TileKernel_mul3<u8,u8,u8,u8>", 8, 16, 255, 0},
    {"TileKernel_mul3<u8,u8,u8,u8>", 22, 29, 255, 2},
    {"TileKernel_mul3<u8,u8,u8,u8>", 0, 255, 255, 0},
    {"TileKernel_mul3<u16,u8,u8,u8>", 255, 255, 255, 65535},
    {"TileKernel_mul3<u16,u8,u8,u8>", 151, 31, 7, 257},
    {"TileKernel_mul3<u16,u16,u16,u16>", 65535, 65535, 65535, 65535},
    {"TileKernel_mul3<u16,u16,u16,u16>", 65535, 32768, 65535, 32768},
    {"TileKernel_mul3<u16,u16,u16,u16>", 32768, 32768, 32768, 8192},
    {"TileKernel_mul3<u16,u16,u16,u16>", 32768, 32768, 65535, 16384},
    {"TileKernel_mul3<u16,u16,u16,u16>", 2, 16384, 49151, 1},
    {"TileKernel_mul3<u16,u16,u16,u16>", 16384, 49151, 2, 0},
    {"TileKernel_mul3<u16,u16,u16,u16>", 50021, 20827, 43425, 10534}, // one rounding would give 10533
    {"TileKernel_mul3<u8,u16,u16,u16>", 65535, 32768, 65535, 127},
    {"TileKernel_mul3<u8,u8,u8,u16>", 255, 255, 32768, 127},
    {"TileKernel_mul3<u16,u8,u8,u16>", 255, 255, 32768, 32768},
    {"TileKernel_mul3<u8,u8,u8,u16>", 255, 255, 65535, 255},
    {"TileKernel_mul3<u8,f32,f32,f32>", 0.5, 0.5, 0.5, 32},
    {"TileKernel_mul3<u8,f32,f32,f32>", 2.0, 2.0, 0.25, 255},
    {"TileKernel_mul3<u8,f32,f32,f32>", 1.5, 1.0, 1.0, 255},  // clamped (wrapping gave 126)
    {"TileKernel_mul3<u8,f32,f32,f32>", -0.5, 1.0, 1.0, 0},   // clamped (wrapping gave 128)
    {"TileKernel_mul3<u8,f32,f32,f32>", NAN, 1.0, 1.0, 0},
    {"TileKernel_mul3<u16,f32,f32,f32>", 0.5, 0.5, 0.5, 8192},
    {"TileKernel_mul3<u16,f32,f32,f32>", 1.5, 1.0, 1.0, 65535}, // clamped (wrapping gave 32766)
    {"TileKernel_mul3<u16,f32,f32,f32>", -0.5, 1.0, 1.0, 0},    // clamped (wrapping gave 32768)
    {"TileKernel_mul3<u8,u8,u8,f32>", 255, 255, 0.5, 128},      // 127.5 rounds to even
    {"TileKernel_mul3<u8,u8,u8,f32>", 255, 255, 2.0, 255},      // clamped (wrapping gave 254)
    {"TileKernel_mul3<u16,u16,u16,f32>", 65535, 65535, 0.5, 32768},
    {"TileKernel_mul3<f32,u8,u8,u8>", 255, 255, 255, 1.0},
    {"TileKernel_mul3<f32,u8,u8,u8>", 1, 1, 1, 0.0},
    {"TileKernel_mul3<f32,u8,u8,u8>", 16, 16, 127, 0.0},
    {"TileKernel_mul3<f32,u8,u8,u8>", 6, 43, 127, 0.0},
    {"TileKernel_mul3<f32,u16,u16,u16>", 65535, 65535, 65535, 1.0},
    {"TileKernel_mul3<f32,u16,u16,u16>", 1, 1, 65535, 0.0},
    {"TileKernel_mul3<f32,u8,u8,u16>", 255, 255, 65535, 1.0},
    {"TileKernel_mul3<f32,f32,u8,u8>", 2.0, 255, 255, 2.0},
    {"TileKernel_mul3<f32,f32,f32,f32>", NAN, 1.0, 1.0, NAN},
};

// Results given by their bits.
const struct { const char* member; double a, b, c; uint32_t bits; } WorkedBits[] = {
    {"TileKernel_mul3<f32,u8,u8,u8>", 255, 255, 1, 0x3B808081u},
    {"TileKernel_mul3<f32,u8,u8,u8>", 255, 255, 128, 0x3F008081u},
    {"TileKernel_mul3<f32,u8,u8,u8>", 128, 128, 128, 0x3E008081u},
    {"TileKernel_mul3<f32,u8,u8,u8>", 7, 31, 151, 0x3B808081u},
    {"TileKernel_mul3<f32,u16,u16,u16>", 32768, 32768, 65535, 0x3E800080u},
    {"TileKernel_mul3<f32,u8,u8,u16>", 1, 1, 65535, 0x37800080u},
    {"TileKernel_mul3<f32,f32,f32,f32>", 0.1, 0.1, 0.9, 0x3C1374BDu}, // (a * b) * c, not a * (b * c)
    // A zero keeps the sign of the IEEE product, whatever the operands' formats.
    {"TileKernel_mul3<f32,f32,f32,f32>", -0.0, 1.0, 1.0, 0x80000000u},
    {"TileKernel_mul3<f32,f32,f32,f32>", 0.939, 0.402, -0.0, 0x80000000u},
    {"TileKernel_mul3<f32,f32,f32,f32>", -0.0, -1.0, 1.0, 0x00000000u},
    {"TileKernel_mul3<f32,f32,f32,f32>", 0.0, 0.5, 0.5, 0x00000000u},
    {"TileKernel_mul3<f32,u8,u8,f32>", 0, 255, -0.0, 0x80000000u},
    {"TileKernel_mul3<f32,u16,f32,u8>", 65535, -0.0, 255, 0x80000000u},
    {"TileKernel_mul3<f32,f32,u16,u16>", -0.0, 0, 65535, 0x80000000u},
    {"TileKernel_mul3<f32,f32,f32,u8>", -1e-30, 1e-30, 255, 0x80000000u}, // underflows to -0.0
};
// clang-format on

const TileKernelMemberInfo* memberNamed(const std::string& name)
{
    // Compares the generated name with the text in the tables, so spelling and spacing must match
    // exactly. A name not found gives null, which runWorked reports as a failure.
    const TileKernelFamilyInfo& f = mul3Family();
    for (int32_t i = 0; i < f.count; ++i)
        if (tileKernelMemberName(f.members[i]) == name)
            return &f.members[i];
    return nullptr;
}

// Writes one element in the given format. The integer branch truncates and needs a value within
// the format's range, so the tables keep negative numbers, fractions and NaN to f32 operands.
void putValue(Fmt f, double value, unsigned char* p)
{
    if (f == Fmt::F32)
        store(Val::f32(static_cast<float>(value)), p);
    else
        store(f == Fmt::U8 ? Val::u8(uint32_t(value)) : Val::u16(uint32_t(value)), p);
}

// Sixteen lanes of the same inputs through both paths; every lane must give the result.
template <typename Check> void runWorked(const char* name, double a, double b, double c, Check&& check)
{
    const TileKernelMemberInfo* m = memberNamed(name);
    // Ends only this call of runWorked; the calling loop goes on to the next row of the table.
    ASSERT_NE(m, nullptr) << name;
    // Sixteen lanes of the widest format, f32, take 64 of these 256 bytes.
    alignas(16) unsigned char planes[3][64 * 4];
    const double in[3] = {a, b, c};
    const void* pointers[3];
    for (int op = 0; op < 3; ++op) {
        const Fmt f = fmtOf(m->formats[op + 1]);
        for (int lane = 0; lane < 16; ++lane)
            putValue(f, in[op], planes[op] + lane * elementSize(f));
        pointers[op] = planes[op];
    }
    const Fmt dstFmt = fmtOf(m->formats[0]);
    for (bool sse2 : {true, false}) {
        // A fresh zeroed buffer for each path, so the scalar run can't pass on results left by the
        // SSE2 run.
        alignas(16) unsigned char dst[64 * 4] = {};
        const KernelSize size{16, 1};
        (sse2 ? m->sse2 : m->scalar)(&size, 0, dst, pointers);
        for (int lane = 0; lane < 16; ++lane)
            if (!check(load(dstFmt, dst + lane * elementSize(dstFmt)))) {
                ADD_FAILURE() << name << " (" << a << ", " << b << ", " << c << ")" << (sse2 ? " SSE2" : " scalar")
                              << " lane " << lane << " gave "
                              << describe(load(dstFmt, dst + lane * elementSize(dstFmt)));
                break;
            }
    }
}

TEST(TileKernelMul3, WorkedValues)
{
    for (const Worked& w : WorkedValues)
        runWorked(w.member, w.a, w.b, w.c, [&](Val got) {
            // Floats are compared by their bits, so an expected 0.0 rejects -0.0. A NaN result is
            // accepted whatever its payload, because no single bit pattern is expected for it.
            if (got.fmt == Fmt::F32)
                return std::isnan(w.expected) ? std::isnan(got.x)
                                              : bitsOfFloat(got.x) == bitsOfFloat(static_cast<float>(w.expected));
            return got.i == static_cast<uint32_t>(w.expected);
        });
    // Every member in this table has an f32 destination, so the check can read got.x without
    // looking at the format.
    for (const auto& w : WorkedBits)
        runWorked(w.member, w.a, w.b, w.c, [&](Val got) { return bitsOfFloat(got.x) == w.bits; });
}

} // namespace
} // namespace Vemar::DataStorage
