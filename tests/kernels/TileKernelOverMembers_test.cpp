// Every member of the three over-compositing families through the kernel index: the SSE2 entry
// against its scalar twin bit for bit over the whole target tile, and the scalar twin against the
// element model, on tiles that hold the fragile inputs of the division: zero alphas in whole steps
// and in single lanes, -0.0, denormal and NaN alphas, alphas outside 0..1, NaN and infinite
// colours, and opacities k that are 0, 1, negative, denormal, NaN or infinite.

#include "kernels/FloatingPointState.h"
#include "kernels/SimdSwitch.h"
#include "kernels/TileKernelIndex.h"
#include "kernels/TileKernelOver.h"
#include "kernels/TileKernelOverK.h"
#include "kernels/TileKernelOverWk.h"

#include "kernels/reference/OverReference.h"
#include "kernels/reference/TilePlanes.h"

#include <gtest/gtest.h>

#include <xmmintrin.h>

#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

namespace Vemar::DataStorage {
namespace {

using namespace KernelReference;

const float NaN = std::numeric_limits<float>::quiet_NaN();
const float Inf = std::numeric_limits<float>::infinity();
const float Denormal = floatFromBits(0x00000007u); // about 1e-44

// Float values worth mixing into float planes, beside random ones in 0..1.
const float FloatAlphaEdges[] = {0.0f, -0.0f, 1.0f, 0.5f, -1.0f, 2.0f, NaN, Inf, -Inf, Denormal, 0x1p-100f, 1e8f};
const float FloatColourEdges[]
    = {0.0f, -0.0f, 1.0f, 0.5f, 1.002f, -0.002f, 1.5f, -0.5f, 200.0f, 70000.0f, 1e10f, NaN, Inf, -Inf, Denormal};

// Opacities, one per check in turn.
const float Opacities[] = {0.6784f, 0.0f, 1.0f, 0.5f, -1.0f, NaN, Inf, -0.0f, 2.0f, floatFromBits(0x00000100u)};

enum class Role
{
    Colour,
    Alpha
};

// One tile per role and format. Alpha tiles are zero in whole rows 0, 4, 8, ... (so a1 and a2 are
// both zero in every step there), zero in every other element of rows 1, 5, ..., and random
// with the format's edges elsewhere; colour tiles are random with edges throughout.
const Plane& operandTile(Role role, Fmt fmt, int variant)
{
    static const std::vector<Plane> tiles = [] {
        std::vector<Plane> made;
        std::mt19937 rng(0x0FE2u);
        for (Role r : {Role::Colour, Role::Alpha}) {
            for (Fmt f : {Fmt::U8, Fmt::U16, Fmt::F32}) {
                for (int v = 0; v < 2; ++v) {
                    Plane p(f);
                    for (int row = 0; row < TileSide; ++row) {
                        for (int x = 0; x < TileSide; ++x) {
                            const uint32_t pick = rng();
                            const bool zero = r == Role::Alpha && (row % 4 == 0 || (row % 4 == 1 && x % 2 == 0));
                            Val value;
                            if (f == Fmt::F32) {
                                float x32 = std::uniform_real_distribution<float>(0.0f, 1.0f)(rng);
                                if (pick % 4 == 0) {
                                    if (r == Role::Alpha)
                                        x32 = FloatAlphaEdges[pick / 4 % std::size(FloatAlphaEdges)];
                                    else
                                        x32 = FloatColourEdges[pick / 4 % std::size(FloatColourEdges)];
                                }
                                value = Val::f32(zero ? 0.0f : x32);
                            } else {
                                const uint32_t max = f == Fmt::U8 ? 255u : 65535u;
                                uint32_t i = pick % (max + 1);
                                if (pick % 8 == 0)
                                    i = (pick / 8 % 2) ? max : 0;
                                value = f == Fmt::U8 ? Val::u8(zero ? 0 : i) : Val::u16(zero ? 0 : i);
                            }
                            p.set(x, row, value);
                        }
                    }
                    made.push_back(p);
                }
            }
        }
        return made;
    }();
    return tiles[(static_cast<size_t>(role) * 3 + static_cast<size_t>(fmt)) * 2 + size_t(variant % 2)];
}

struct Shape
{
    const char* name;
    int width;
    int rows;
    int column;
    int row;
    int shiftedPlane; // -1 none, 0 the target, 1..4 an operand: one element right, off its boundary
    int inPlace; // 0 none, 1..4 the operand whose plane the target shares (same format only)
};

const Shape Shapes[] = {
    {"64 x 8, whole rows", 64, 8, 0, 0, -1, 0},
    {"32 x 4 at column 16, target off by one", 32, 4, 16, 3, 0, 0},
    {"16 x 5 at column 48, second alpha off by one", 16, 5, 48, 57, 4, 0},
    {"32 x 3 in place over the second colour", 32, 3, 0, 20, -1, 3},
    {"48 x 2 in place over the first alpha", 48, 2, 16, 9, -1, 2},
    {"no rows", 16, 0, 0, 0, -1, 0},
    {"negative width", -16, 3, 0, 0, -1, 0},
};

// Tiles shared by every check; each check overwrites them.
struct Work
{
    Plane operands[4] = {Plane(Fmt::U8), Plane(Fmt::U8), Plane(Fmt::U8), Plane(Fmt::U8)};
    Plane target{Fmt::U8};
    Plane sse2{Fmt::U8};
    Plane before{Fmt::U8};
};

Work& work()
{
    static Work w;
    return w;
}

class OverMember
{
public:
    explicit OverMember(const TileKernelMemberInfo& m)
        : m_member(m)
        , m_family(overFamilyOf(m.family))
    {
        for (int j = 0; j < 5; ++j)
            m_fmts[j] = static_cast<Fmt>(-1 - m.formats[j]);
    }

    // Runs the SSE2 member and the scalar twin on the shape and compares: the two tiles bit for
    // bit, the twin's rectangle with the model, everything outside it untouched.
    void check(const Shape& s, float k, int variant) const
    {
        if (s.inPlace && m_fmts[s.inPlace] != m_fmts[0])
            return;
        Work& w = work();
        for (int j = 0; j < 4; ++j)
            w.operands[j] = operandTile(j % 2 ? Role::Alpha : Role::Colour, m_fmts[1 + j], variant + j);
        w.target = operandTile(Role::Colour, m_fmts[0], variant + 1);
        if (s.inPlace)
            w.target = w.operands[s.inPlace - 1];
        w.before = w.target;

        auto column = [&](int plane) { return s.column + (s.shiftedPlane == plane ? 1 : 0); };
        const void* pointers[4];
        for (int j = 0; j < 4; ++j)
            pointers[j] = s.inPlace == j + 1 ? w.target.at(column(0), s.row) : w.operands[j].at(column(j + 1), s.row);
        const KernelSize size{s.width, s.rows};
        uint32_t kBits;
        std::memcpy(&kBits, &k, sizeof kBits);

        m_member.sse2(&size, kBits, w.target.at(column(0), s.row), pointers);
        w.sse2 = w.target;
        w.target = w.before;
        m_member.scalar(&size, kBits, w.target.at(column(0), s.row), pointers);

        const std::string where = tileKernelMemberName(m_member) + ", " + s.name + ", k " + describe(Val::f32(k));
        ASSERT_EQ(std::memcmp(w.sse2.bytes(), w.target.bytes(), w.target.byteSize()), 0)
            << where << ": SSE2 and scalar differ" << firstDifference(w.sse2, w.target);
        int reported = 0;
        for (int r = 0; r < TileSide; ++r) {
            for (int x = 0; x < TileSide; ++x) {
                const int dx = x - column(0);
                const bool inside = r >= s.row && r < s.row + s.rows && dx >= 0 && dx < s.width;
                Val want = w.before.get(x, r);
                if (inside) {
                    Val in[4];
                    for (int j = 0; j < 4; ++j)
                        in[j] = s.inPlace == j + 1 ? w.before.get(x, r) : w.operands[j].get(column(j + 1) + dx, r);
                    want = overElement(m_fmts[0], m_family, k, in[0], in[1], in[2], in[3]);
                }
                const Val got = w.target.get(x, r);
                if (!sameBits(got, want) && reported++ < 5)
                    ADD_FAILURE() << where << ": element (" << x << ", " << r << ") is " << describe(got)
                                  << ", expected " << describe(want);
            }
        }
    }

private:
    static std::string firstDifference(const Plane& a, const Plane& b)
    {
        for (int r = 0; r < TileSide; ++r)
            for (int x = 0; x < TileSide; ++x)
                if (!sameBits(a.get(x, r), b.get(x, r)))
                    return " at (" + std::to_string(x) + ", " + std::to_string(r) + "): " + describe(a.get(x, r))
                        + " against " + describe(b.get(x, r));
        return {};
    }

    const TileKernelMemberInfo& m_member;
    OverFamily m_family;
    Fmt m_fmts[5];
};

TileKernelFamilyInfo family(const std::string& name)
{
    for (const TileKernelFamilyInfo& f : tileKernelFamilies())
        if (name == f.family)
            return f;
    ADD_FAILURE() << "family " << name << " missing from the index";
    return {nullptr, nullptr, 0};
}

class OverFamilyMembers : public ::testing::TestWithParam<const char*>
{
};

TEST_P(OverFamilyMembers, Sse2MatchesScalarTwinAndScalarTwinMatchesModel)
{
    const TileKernelFamilyInfo f = family(GetParam());
    ASSERT_EQ(f.count, 243);
    int n = 0;
    for (int32_t i = 0; i < f.count; ++i) {
        const OverMember member(f.members[i]);
        for (const Shape& s : Shapes) {
            member.check(s, Opacities[n % std::size(Opacities)], n);
            ++n;
        }
    }
}

// The families with an opacity, over every opacity of the list.
class OverOpacityFamilyMembers : public OverFamilyMembers
{
};

TEST_P(OverOpacityFamilyMembers, EveryOpacityOfTheList)
{
    const TileKernelFamilyInfo f = family(GetParam());
    const Shape s = {"64 x 2 over a zero row", 64, 2, 0, 3, -1, 0};
    for (int32_t i = 0; i < f.count; ++i) {
        const OverMember member(f.members[i]);
        int n = 0;
        for (float k : Opacities)
            member.check(s, k, n++);
    }
}

INSTANTIATE_TEST_SUITE_P(OverFamilies, OverFamilyMembers, ::testing::Values("over", "over_k", "over_wk"),
    [](const ::testing::TestParamInfo<const char*>& info) { return std::string(info.param); });
INSTANTIATE_TEST_SUITE_P(OverFamilies, OverOpacityFamilyMembers, ::testing::Values("over_k", "over_wk"),
    [](const ::testing::TestParamInfo<const char*>& info) { return std::string(info.param); });

// The gates run rectangles of any width, with the SIMD switch on or off, and give the scalar
// twin's values throughout.
TEST(OverKernelGate, RunsAnyWidthWithTheSwitchOnOrOff)
{
    struct Restore
    {
        ~Restore() { redetectSse2(); }
    } restore;
    const Plane& c1 = operandTile(Role::Colour, Fmt::U8, 0);
    const Plane& a1 = operandTile(Role::Alpha, Fmt::F32, 0);
    const Plane& c2 = operandTile(Role::Colour, Fmt::U16, 1);
    const Plane& a2 = operandTile(Role::Alpha, Fmt::U8, 1);
    auto p8 = [](const Plane& p) { return reinterpret_cast<const u8*>(p.bytes()); };
    auto p16 = [](const Plane& p) { return reinterpret_cast<const u16*>(p.bytes()); };
    auto p32 = [](const Plane& p) { return reinterpret_cast<const f32*>(p.bytes()); };
    for (int flag : {1, 0}) {
        setSse2Available(flag);
        for (int32_t width : {1, 5, 16, 37, 64}) {
            const KernelSize size{width, 6};
            Plane gated(Fmt::U16);
            Plane twin(Fmt::U16);
            auto out = [](Plane& p) { return reinterpret_cast<u16*>(p.bytes()); };
            TileKernelGate_over<u16, u8, f32, u16, u8>::apply(&size, out(gated), p8(c1), p32(a1), p16(c2), p8(a2));
            Scalar::TileKernel_over<u16, u8, f32, u16, u8>::apply(&size, out(twin), p8(c1), p32(a1), p16(c2), p8(a2));
            EXPECT_EQ(std::memcmp(gated.bytes(), twin.bytes(), twin.byteSize()), 0) << "over, width " << width;
            TileKernelGate_over_k<u16, u8, f32, u16, u8>::apply(
                &size, 0.25f, out(gated), p8(c1), p32(a1), p16(c2), p8(a2));
            Scalar::TileKernel_over_k<u16, u8, f32, u16, u8>::apply(
                &size, 0.25f, out(twin), p8(c1), p32(a1), p16(c2), p8(a2));
            EXPECT_EQ(std::memcmp(gated.bytes(), twin.bytes(), twin.byteSize()), 0) << "over_k, width " << width;
            TileKernelGate_over_wk<u16, u8, f32, u16, u8>::apply(
                &size, 0.25f, out(gated), p8(c1), p32(a1), p16(c2), p8(a2));
            Scalar::TileKernel_over_wk<u16, u8, f32, u16, u8>::apply(
                &size, 0.25f, out(twin), p8(c1), p32(a1), p16(c2), p8(a2));
            EXPECT_EQ(std::memcmp(gated.bytes(), twin.bytes(), twin.byteSize()), 0) << "over_wk, width " << width;
        }
    }
}

// Kernels run after plug-in code on the same thread, which may leave the floating-point state
// changed: divisions by zero unmasked (the dropped quotients of lanes whose union alpha is zero
// would trap), denormals flushed (the denormal alphas of the tiles would change results),
// another rounding. The host restores the default state after every such call; from there every
// family computes exactly what it computes in a state never touched.
TEST(OverKernelFloatingPointState, ResultsAfterForeignCodeEqualTheDefaultOnes)
{
    const uint32_t foreignStates[] = {0x1D80 /* division by zero unmasked */, 0x1F00 /* invalid unmasked */,
        0x9FC0 /* flush to zero, denormals are zero */, 0x7F80 /* toward zero */, 0x003F /* all unmasked */};
    const Shape s = {"64 x 8", 64, 8, 0, 0, -1, 0};
    const float k = 0.6784f;
    uint32_t kBits;
    std::memcpy(&kBits, &k, sizeof kBits);
    for (const char* name : {"over", "over_k", "over_wk"}) {
        const TileKernelFamilyInfo f = family(name);
        // One member for each format of the target, the first colour and the first alpha.
        for (int32_t i = 0; i < f.count; i += 9) {
            const TileKernelMemberInfo& m = f.members[i + 4];
            Plane operands[4] = {operandTile(Role::Colour, static_cast<Fmt>(-1 - m.formats[1]), 0),
                operandTile(Role::Alpha, static_cast<Fmt>(-1 - m.formats[2]), 1),
                operandTile(Role::Colour, static_cast<Fmt>(-1 - m.formats[3]), 1),
                operandTile(Role::Alpha, static_cast<Fmt>(-1 - m.formats[4]), 0)};
            const void* pointers[4]
                = {operands[0].bytes(), operands[1].bytes(), operands[2].bytes(), operands[3].bytes()};
            const KernelSize size{s.width, s.rows};
            for (bool sse2 : {true, false}) {
                const TileKernelErasedEntry entry = sse2 ? m.sse2 : m.scalar;
                Plane untouched(static_cast<Fmt>(-1 - m.formats[0]));
                entry(&size, kBits, untouched.bytes(), pointers);
                for (uint32_t state : foreignStates) {
                    {
                        const DefaultFloatingPointGuard afterPlugIn;
                        _mm_setcsr(state);
                    }
                    Plane after(static_cast<Fmt>(-1 - m.formats[0]));
                    entry(&size, kBits, after.bytes(), pointers);
                    EXPECT_EQ(std::memcmp(after.bytes(), untouched.bytes(), after.byteSize()), 0)
                        << tileKernelMemberName(m) << (sse2 ? " (SSE2)" : " (scalar)") << ", foreign state 0x"
                        << std::hex << state;
                }
            }
        }
    }
}

} // namespace
} // namespace Vemar::DataStorage
