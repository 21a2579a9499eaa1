// The AVX2 members over float planes (the three-operand product, the blend through a weight plane
// and the blend through a weight plane times an opacity): on every shape the walk takes and every
// alignment of a 32-byte vector they give the bits of the scalar twin and of the SSE2 step (any
// two NaNs alike, as everywhere in the kernel tests), write nothing outside the shape, and do the
// same in place. Special values (signed zeros, infinities, NaN, subnormals, values past 1) meet
// each other often, so a fused or reordered step shows.

#include "kernels/TileKernelIpol3.h"
#include "kernels/TileKernelIpol3Wk.h"
#include "kernels/TileKernelMul3.h"

#include "KernelWalkFixtures.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <limits>
#include <random>
#include <vector>

using namespace Vemar::DataStorage;
using namespace Vemar::DataStorage::KernelWalkFixtures;

namespace {

constexpr float Sentinel = -1234.5f;

using Member = std::function<void(const KernelSize*, f32*, const f32*, const f32*, const f32*)>;

float randomFloat(std::mt19937& rng)
{
    static const float specials[] = {0.0f, -0.0f, 1.0f, 0.5f, 1.0f / 3.0f, 1.5f, -0.25f, 3.0e38f, 1.0e-40f,
        std::numeric_limits<float>::min(), std::numeric_limits<float>::infinity(),
        -std::numeric_limits<float>::infinity(), std::numeric_limits<float>::quiet_NaN()};
    const uint32_t pick = rng() % 8;
    if (pick == 0)
        return specials[rng() % (sizeof specials / sizeof specials[0])];
    if (pick == 1)
        return std::uniform_real_distribution<float>(-4.0f, 4.0f)(rng);
    return std::uniform_real_distribution<float>(0.0f, 1.0f)(rng);
}

bool sameFloat(float x, float y)
{
    if (std::isnan(x) && std::isnan(y))
        return true;
    return std::memcmp(&x, &y, sizeof x) == 0;
}

// The first element where two buffers differ, or -1.
int64_t firstDifference(const std::vector<f32>& x, const std::vector<f32>& y)
{
    for (size_t i = 0; i < x.size(); ++i)
        if (!sameFloat(x[i], y[i]))
            return int64_t(i);
    return -1;
}

// Float planes, offsets from at (0..7 elements: every place in a 32-byte vector), a different one
// for each.
struct Planes : OperandPlanes<f32>
{
    Planes(int32_t span, int32_t at, std::mt19937& rng)
        : OperandPlanes<f32>(
            span, Sentinel, {at, (3 * at + 1) % 8, (5 * at + 2) % 8, (7 * at + 3) % 8},
            [&rng] { return randomFloat(rng); }, [&rng] { return rng() % 8 == 0; })
    { }
};

// avx2 against twin and sse2 on every shape and alignment, then in place on the second operand.
void ExpectTwinBits(const Member& avx2, const Member& twin, const Member& sse2)
{
    std::mt19937 rng(5732u);
    for (const Shape& shape : Shapes()) {
        const int32_t span = (shape.rows - 1) * TileRowElements + shape.width;
        for (int32_t at = 0; at < 8; ++at) {
            SCOPED_TRACE(testing::Message() << shape.width << " x " << shape.rows << " at " << at);
            Planes p(span, at, rng);
            const KernelSize size{shape.width, shape.rows};
            const f32 *pa = p.a.data() + p.oa, *pb = p.b.data() + p.ob, *pc = p.c.data() + p.oc;
            std::vector<f32> byTwin = p.d, bySse2 = p.d, wide = p.d;
            twin(&size, byTwin.data() + p.od, pa, pb, pc);
            sse2(&size, bySse2.data() + p.od, pa, pb, pc);
            avx2(&size, wide.data() + p.od, pa, pb, pc);
            // Whole buffers: the sentinels around the shape and between its rows stay too.
            ASSERT_EQ(firstDifference(bySse2, byTwin), -1);
            ASSERT_EQ(firstDifference(wide, byTwin), -1);
            std::vector<f32> inPlace = p.b;
            avx2(&size, inPlace.data() + p.ob, pa, inPlace.data() + p.ob, pc);
            for (int32_t r = 0; r < shape.rows; ++r)
                for (int32_t x = 0; x < shape.width; ++x) {
                    const int32_t i = r * TileRowElements + x;
                    ASSERT_TRUE(sameFloat(inPlace[size_t(p.ob + i)], byTwin[size_t(p.od + i)])) << r << " " << x;
                }
        }
    }
}

template <typename Kernel> Member runOf()
{
    return [](const KernelSize* size, f32* d, const f32* a, const f32* b, const f32* c) {
        Kernel::run(size, KernelStep, d, a, b, c);
    };
}

template <typename Kernel> Member applyOf()
{
    return [](const KernelSize* size, f32* d, const f32* a, const f32* b, const f32* c) {
        Kernel::apply(size, d, a, b, c);
    };
}

// The opacity member's forms at opacity k of format K.
template <typename K> struct WithOpacity
{
    using Sse2 = TileKernel_ipol3_wk<K, f32, f32, f32, f32>;
    using Twin = Scalar::TileKernel_ipol3_wk<K, f32, f32, f32, f32>;
    K k;

    Member avx2() const
    {
        const f32 opacity = convertFormat<f32>(k);
        return [opacity](const KernelSize* size, f32* d, const f32* a, const f32* b, const f32* w) {
            TileKernelIpol3WkF32Avx2(size, opacity, d, a, b, w);
        };
    }
    Member apply() const
    {
        return [k = k](const KernelSize* size, f32* d, const f32* a, const f32* b, const f32* w) {
            Sse2::apply(size, k, d, a, b, w);
        };
    }
    Member twin() const
    {
        return [k = k](const KernelSize* size, f32* d, const f32* a, const f32* b, const f32* w) {
            Twin::apply(size, k, d, a, b, w);
        };
    }
    Member sse2() const
    {
        return [k = k](const KernelSize* size, f32* d, const f32* a, const f32* b, const f32* w) {
            Sse2::run(size, KernelStep, k, d, a, b, w);
        };
    }
};

} // namespace

TEST(TileKernelFloatAvx2Members, ProductMatchesTheScalarTwinOnEveryShape)
{
    if (!avx2Available())
        GTEST_SKIP() << "no AVX2 here";
    using Sse2 = TileKernel_mul3<f32, f32, f32, f32>;
    using Twin = Scalar::TileKernel_mul3<f32, f32, f32, f32>;
    ExpectTwinBits(&TileKernelMul3F32Avx2, applyOf<Twin>(), runOf<Sse2>());
    // The family's entry hands its rectangles to the AVX2 member.
    ExpectTwinBits(applyOf<Sse2>(), applyOf<Twin>(), runOf<Sse2>());
}

TEST(TileKernelFloatAvx2Members, BlendMatchesTheScalarTwinOnEveryShape)
{
    if (!avx2Available())
        GTEST_SKIP() << "no AVX2 here";
    using Sse2 = TileKernel_ipol3<f32, f32, f32, f32>;
    using Twin = Scalar::TileKernel_ipol3<f32, f32, f32, f32>;
    ExpectTwinBits(&TileKernelIpol3F32Avx2, applyOf<Twin>(), runOf<Sse2>());
    ExpectTwinBits(applyOf<Sse2>(), applyOf<Twin>(), runOf<Sse2>());
}

TEST(TileKernelFloatAvx2Members, BlendWithOpacityMatchesTheScalarTwinOnEveryShape)
{
    if (!avx2Available())
        GTEST_SKIP() << "no AVX2 here";
    for (const f32 k : {0.5f, 0.3f, 1.0f, 0.0f, -0.0f, 1.25f}) {
        SCOPED_TRACE(testing::Message() << "float opacity " << k);
        const WithOpacity<f32> op{k};
        ExpectTwinBits(op.avx2(), op.twin(), op.sse2());
        ExpectTwinBits(op.apply(), op.twin(), op.sse2());
    }
    // An integer opacity is brought to float before the planes are blended.
    for (const u8 k : {u8(0), u8(77), u8(128), u8(255)}) {
        SCOPED_TRACE(testing::Message() << "8-bit opacity " << int(k));
        const WithOpacity<u8> op{k};
        ExpectTwinBits(op.apply(), op.twin(), op.sse2());
    }
    for (const u16 k : {u16(1), u16(32768), u16(65535)}) {
        SCOPED_TRACE(testing::Message() << "16-bit opacity " << k);
        const WithOpacity<u16> op{k};
        ExpectTwinBits(op.apply(), op.twin(), op.sse2());
    }
}

// Shapes without elements write nothing.
TEST(TileKernelFloatAvx2Members, EmptyShapesWriteNothing)
{
    if (!avx2Available())
        GTEST_SKIP() << "no AVX2 here";
    const std::vector<f32> a(256, 0.25f);
    std::vector<f32> d(256, Sentinel);
    for (const KernelSize size : {KernelSize{0, 4}, KernelSize{64, 0}, KernelSize{-32, 2}, KernelSize{32, -1}}) {
        TileKernelMul3F32Avx2(&size, d.data(), a.data(), a.data(), a.data());
        TileKernelIpol3F32Avx2(&size, d.data(), a.data(), a.data(), a.data());
        TileKernelIpol3WkF32Avx2(&size, 0.5f, d.data(), a.data(), a.data(), a.data());
        EXPECT_EQ(d, std::vector<f32>(256, Sentinel));
    }
}
