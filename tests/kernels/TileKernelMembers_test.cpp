// Every member of every kernel family, SSE2 entry and scalar twin, against the reference model
// of tests/kernels/reference on seeded random tiles, over a table of rectangle shapes:
// aligned and misaligned pointers, rectangles away from the tile origin, a run of whole tile rows
// passed as one row, sizes that must write nothing, and the destination shared with an operand.

#include "kernels/TileKernelIndex.h"

#include "kernels/reference/KernelReference.h"
#include "kernels/reference/MemberReference.h"
#include "kernels/reference/TilePlanes.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace Vemar::DataStorage {
namespace {

using namespace KernelReference;

// Random tiles are made once per format and handed out by seed: filling fresh ones for every
// one of thousands of checks would cost most of the suite's time.
const Plane& pooledTile(Fmt fmt, uint32_t pick)
{
    constexpr int PoolSize = 7;
    static const std::vector<Plane> pool = [] {
        std::vector<Plane> tiles;
        std::mt19937 rng(0x7113u);
        for (Fmt f : {Fmt::U8, Fmt::U16, Fmt::F32})
            for (int i = 0; i < PoolSize; ++i) {
                tiles.emplace_back(f);
                fillRandom(tiles.back(), rng);
            }
        return tiles;
    }();
    return pool[static_cast<size_t>(fmt) * PoolSize + pick % PoolSize];
}

// The tiles one check works on, kept for the whole run and overwritten by each check: fresh
// allocations for each of thousands of checks would cost most of the suite's time under the
// address sanitizer, which hands out new pages for every one.
struct CheckTiles
{
    std::vector<Plane> operands;
    Plane dst{Fmt::U8};
    Plane before{Fmt::U8};
    Plane expected{Fmt::U8};
};

CheckTiles& checkTiles()
{
    static CheckTiles tiles = [] {
        CheckTiles t;
        for (int i = 0; i < 4; ++i)
            t.operands.emplace_back(Fmt::U8);
        return t;
    }();
    return tiles;
}

// A rectangle inside the tiles. Every plane holds it at (column, row), except that the plane
// numbered shiftedPlane (0 the destination, 1.. the operands) holds it one element further
// right, which takes that pointer off its 16-byte boundary.
struct Shape
{
    const char* name;
    int width;
    int rows;
    int column;
    int row;
    int shiftedPlane; // -1: none; 9: the last operand
};

const Shape SimdShapes[] = {
    {"16 x 1 at the origin", 16, 1, 0, 0, -1},
    {"32 x 7 at the origin", 32, 7, 0, 0, -1},
    {"64 x 64, the whole tile", 64, 64, 0, 0, -1},
    {"48 x 5 at column 16", 48, 5, 16, 3, -1},
    {"32 x 9 at column 8", 32, 9, 8, 50, -1},
    {"16 x 3 at column 48, last rows", 16, 3, 48, 61, -1},
    {"destination off by one element", 32, 4, 0, 2, 0},
    {"first operand off by one element", 32, 4, 16, 2, 1},
    {"last operand off by one element", 48, 3, 0, 9, 9},
    {"eight tile rows as one row of 512", 512, 1, 0, 8, -1},
};

const Shape EmptyShapes[] = {
    {"no rows", 16, 0, 0, 0, -1},
    {"negative rows", 16, -1, 0, 0, -1},
    {"width 0", 0, 4, 0, 0, -1},
    {"negative width", -16, 4, 0, 0, -1},
};

// Widths the scalar twin must also handle: its callers use it exactly where SSE2 may not run.
const Shape ScalarOnlyShapes[] = {
    {"width 1", 1, 3, 0, 0, -1},
    {"width 5 at column 7", 5, 4, 7, 1, -1},
    {"width 37", 37, 2, 3, 5, 0},
    {"width 63", 63, 6, 1, 0, -1},
};

// Scalars worth trying per format, ordinary values first.
std::vector<uint32_t> scalarCandidates(Fmt fmt)
{
    switch (fmt) {
    case Fmt::U8:
        return {173, 0, 255, 1, 128, 127};
    case Fmt::U16:
        return {44461, 0, 65535, 129, 130, 32768, 257};
    case Fmt::F32:
        return {bitsOfFloat(0.3f), bitsOfFloat(0.0f), bitsOfFloat(1.0f), bitsOfFloat(0.5f), bitsOfFloat(1.5f),
            bitsOfFloat(-0.25f), bitsOfFloat(1.00001f), bitsOfFloat(2.0f), 0x7FC00000u /* NaN */};
    }
    return {};
}

enum class Path
{
    Sse2,
    Scalar
};

struct Harness
{
    const TileKernelMemberInfo& member;
    Family family;
    Fmt dstFmt;
    std::vector<Fmt> operandFmts;
    Fmt scalarFmt = Fmt::U8;

    explicit Harness(const TileKernelMemberInfo& m)
        : member(m)
        , family(familyOf(m))
    {
        int j = 0;
        if (m.hasScalar)
            scalarFmt = fmtOf(m.formats[j++]);
        dstFmt = fmtOf(m.formats[j++]);
        for (; j < m.formatCount; ++j)
            operandFmts.push_back(fmtOf(m.formats[j]));
    }

    int columnOf(const Shape& s, int plane) const
    {
        const int last = static_cast<int>(operandFmts.size());
        const bool shifted = s.shiftedPlane == plane || (s.shiftedPlane == 9 && plane == last);
        return s.column + (shifted ? 1 : 0);
    }

    // Runs the member on fresh random tiles and checks the whole destination tile: the
    // rectangle against the reference, everything else unchanged. inPlace names the operand
    // (1-based) that the destination shares, 0 for none.
    void check(const Shape& s, Path path, uint32_t scalarBits, uint32_t seed, int inPlace = 0) const
    {
        std::mt19937 rng(seed);
        CheckTiles& tiles = checkTiles();
        std::vector<Plane>& operands = tiles.operands;
        for (size_t i = 0; i < operandFmts.size(); ++i)
            operands[i] = pooledTile(operandFmts[i], rng());
        Plane& dst = tiles.dst;
        dst = pooledTile(dstFmt, rng());
        if (inPlace)
            dst = operands[inPlace - 1];
        Plane& before = tiles.before;
        before = dst;
        const std::vector<Plane>& original = operands;
        const size_t operandCount = operandFmts.size();

        std::vector<const void*> pointers;
        for (size_t i = 0; i < operandCount; ++i) {
            const int plane = static_cast<int>(i) + 1;
            if (inPlace == plane)
                pointers.push_back(dst.at(columnOf(s, 0), s.row));
            else
                pointers.push_back(operands[i].at(columnOf(s, plane), s.row));
        }
        const KernelSize size{s.width, s.rows};
        const TileKernelErasedEntry entry = path == Path::Sse2 ? member.sse2 : member.scalar;
        entry(&size, scalarBits, dst.at(columnOf(s, 0), s.row), pointers.data());

        Plane& expected = tiles.expected;
        expected = before;
        const Val k = scalarValue(scalarFmt, scalarBits);
        for (int r = 0; r < s.rows; ++r) {
            for (int x = 0; x < s.width; ++x) {
                Val ops[4];
                for (size_t i = 0; i < operandCount; ++i) {
                    const int plane = static_cast<int>(i) + 1;
                    ops[i] = inPlace == plane ? before.get(columnOf(s, 0) + x, s.row + r)
                                              : original[i].get(columnOf(s, plane) + x, s.row + r);
                }
                expected.set(columnOf(s, 0) + x, s.row + r, referenceElement(family, dstFmt, k, ops));
            }
        }
        if (std::memcmp(dst.bytes(), expected.bytes(), dst.byteSize()) == 0)
            return;
        int reported = 0;
        for (int r = 0; r < TileSide && reported < 5; ++r) {
            for (int x = 0; x < TileSide && reported < 5; ++x) {
                const Val got = dst.get(x, r);
                const Val want = expected.get(x, r);
                if (!sameElement(got, want)) {
                    ++reported;
                    ADD_FAILURE() << tileKernelMemberName(member) << (path == Path::Sse2 ? " (SSE2)" : " (scalar)")
                                  << ", " << s.name << ", seed " << seed << ", k " << describe(k) << ": element (" << x
                                  << ", " << r << ") is " << describe(got) << ", expected " << describe(want);
                }
            }
        }
    }
};

uint32_t seedFor(const TileKernelMemberInfo& m, int shape)
{
    return 0x5eed0000u + static_cast<uint32_t>(m.index) * 64u + static_cast<uint32_t>(shape);
}

class TileKernelFamily : public ::testing::TestWithParam<const char*>
{
protected:
    TileKernelFamilyInfo family() const
    {
        for (const TileKernelFamilyInfo& f : tileKernelFamilies())
            if (std::string(f.family) == GetParam())
                return f;
        ADD_FAILURE() << "family " << GetParam() << " missing from the index";
        return {GetParam(), nullptr, 0};
    }

    // Every member of the family on the SIMD shapes, then (scalar path only) on the shapes only
    // the scalar loops take; each check with its own scalar candidate and seed.
    void checkEveryMember(Path path) const
    {
        const TileKernelFamilyInfo f = family();
        for (int32_t i = 0; i < f.count; ++i) {
            const Harness h(f.members[i]);
            const std::vector<uint32_t> scalars = scalarCandidates(h.scalarFmt);
            int n = 0;
            const auto check = [&](const Shape& s) {
                h.check(s, path, scalars[n % scalars.size()], seedFor(f.members[i], n));
                ++n;
            };
            for (const Shape& s : SimdShapes)
                check(s);
            if (path == Path::Scalar)
                for (const Shape& s : ScalarOnlyShapes)
                    check(s);
        }
    }
};

TEST_P(TileKernelFamily, Sse2MembersMatchReferenceOnEveryShape)
{
    checkEveryMember(Path::Sse2);
}

TEST_P(TileKernelFamily, ScalarTwinsMatchReferenceOnEveryShape)
{
    checkEveryMember(Path::Scalar);
}

// The families that take a scalar, over the whole list of scalars worth trying.
class TileKernelScalarFamily : public TileKernelFamily
{
};

TEST_P(TileKernelScalarFamily, EveryScalarValueMatchesReference)
{
    const TileKernelFamilyInfo f = family();
    ASSERT_TRUE(f.count > 0 && f.members[0].hasScalar);
    const Shape s = {"32 x 2", 32, 2, 0, 0, -1};
    for (int32_t i = 0; i < f.count; ++i) {
        const Harness h(f.members[i]);
        int n = 20;
        for (uint32_t k : scalarCandidates(h.scalarFmt)) {
            h.check(s, Path::Sse2, k, seedFor(f.members[i], n));
            h.check(s, Path::Scalar, k, seedFor(f.members[i], n));
            ++n;
        }
    }
}

TEST_P(TileKernelFamily, SizesWithoutElementsWriteNothing)
{
    const TileKernelFamilyInfo f = family();
    for (int32_t i = 0; i < f.count; ++i) {
        const Harness h(f.members[i]);
        int n = 40;
        for (const Shape& s : EmptyShapes) {
            h.check(s, Path::Sse2, 0, seedFor(f.members[i], n));
            h.check(s, Path::Scalar, 0, seedFor(f.members[i], n));
            ++n;
        }
    }
}

// The destination shares its memory with each operand of its own format in turn; the mask
// blend relies on this with the output channel as both destination and second source.
TEST_P(TileKernelFamily, DestinationMayBeAnOperandOfItsFormat)
{
    const TileKernelFamilyInfo f = family();
    const Shape shapes[] = {{"32 x 7 in place", 32, 7, 16, 1, -1}, {"48 x 2 in place, off by one", 48, 2, 0, 0, 0}};
    int checked = 0;
    for (int32_t i = 0; i < f.count; ++i) {
        const Harness h(f.members[i]);
        for (size_t op = 0; op < h.operandFmts.size(); ++op) {
            if (h.operandFmts[op] != h.dstFmt)
                continue;
            int n = 50;
            for (const Shape& s : shapes) {
                h.check(s, Path::Sse2, scalarCandidates(h.scalarFmt)[0], seedFor(f.members[i], n), int(op) + 1);
                h.check(s, Path::Scalar, scalarCandidates(h.scalarFmt)[0], seedFor(f.members[i], n), int(op) + 1);
                ++n;
            }
            ++checked;
        }
    }
    EXPECT_GT(checked, 0);
}

INSTANTIATE_TEST_SUITE_P(AllFamilies, TileKernelFamily,
    ::testing::Values("invert", "erase", "ipol3", "ipol3_k", "ipol3_wk", "add", "add_sat", "union", "max", "min",
        "copy", "mul", "sub", "sub_clamp", "add_k", "union_k", "scale_k"),
    [](const ::testing::TestParamInfo<const char*>& info) { return std::string(info.param); });
INSTANTIATE_TEST_SUITE_P(ScalarFamilies, TileKernelScalarFamily,
    ::testing::Values("ipol3_k", "ipol3_wk", "add_k", "union_k", "scale_k"),
    [](const ::testing::TestParamInfo<const char*>& info) { return std::string(info.param); });

} // namespace
} // namespace Vemar::DataStorage
