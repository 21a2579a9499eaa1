#include "kernels/TileKernelIpol3Wk.h"

#include "KernelWalkFixtures.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

using namespace Vemar::DataStorage;
using namespace Vemar::DataStorage::KernelWalkFixtures;

namespace {

// avx2(size, k, d, a, b, w) against the scalar twin and the SSE2 step (Member::run) on every shape
// and alignment, at the given opacities in turn, then in place on the second operand.
template <typename T, typename Avx2> void ExpectTwinValues(Avx2 avx2, const std::vector<T>& opacities)
{
    using Member = TileKernel_ipol3_wk<T, T, T, T, T>;
    using Twin = Scalar::TileKernel_ipol3_wk<T, T, T, T, T>;
    std::mt19937 rng(45u);
    for (const Shape& shape : Shapes()) {
        const int32_t span = (shape.rows - 1) * TileRowElements + shape.width;
        for (int32_t at = 0; at < 32; ++at) {
            const T k = opacities[size_t(at) % opacities.size()];
            SCOPED_TRACE(
                testing::Message() << shape.width << " x " << shape.rows << " at " << at << ", opacity " << int(k));
            Planes<T> p(span, at, rng);
            const KernelSize size{shape.width, shape.rows};
            const T *pa = p.a.data() + p.oa, *pb = p.b.data() + p.ob, *pw = p.c.data() + p.oc;
            std::vector<T> twin = p.d, sse2 = p.d, wide = p.d;
            Twin::apply(&size, k, twin.data() + p.od, pa, pb, pw);
            Member::run(&size, KernelStep, k, sse2.data() + p.od, pa, pb, pw);
            avx2(&size, k, wide.data() + p.od, pa, pb, pw);
            // Whole buffers: the sentinels around the shape and between its rows stay too.
            ASSERT_EQ(sse2, twin);
            ASSERT_EQ(wide, twin);
            // In place on the second operand, as the plug-in host blends.
            std::vector<T> inPlace = p.b;
            avx2(&size, k, inPlace.data() + p.ob, pa, inPlace.data() + p.ob, pw);
            for (int32_t r = 0; r < shape.rows; ++r)
                for (int32_t x = 0; x < shape.width; ++x) {
                    const int32_t i = r * TileRowElements + x;
                    ASSERT_EQ(inPlace[size_t(p.ob + i)], twin[size_t(p.od + i)]) << r << " " << x;
                }
        }
    }
}

} // namespace

// Opacities that round both ways: the AVX2 members give the scalar twin's and the SSE2 step's
// values and write nothing outside the shape, also in place.
TEST(TileKernelIpol3WkAvx2, MatchesTheScalarTwinAndTheSse2StepOnEveryShape)
{
    if (!avx2Available())
        GTEST_SKIP() << "no AVX2 here";
    ExpectTwinValues<u8>(&TileKernelIpol3WkU8Avx2, {0, 1, 127, 128, 200, 254, 255});
}

TEST(TileKernelIpol3WkAvx2, SixteenBitMatchesTheScalarTwinAndTheSse2StepOnEveryShape)
{
    if (!avx2Available())
        GTEST_SKIP() << "no AVX2 here";
    ExpectTwinValues<u16>(&TileKernelIpol3WkU16Avx2, {0, 1, 255, 32767, 32768, 51200, 65534, 65535});
}

// Shapes without elements write nothing.
TEST(TileKernelIpol3WkAvx2, EmptyShapesWriteNothing)
{
    if (!avx2Available())
        GTEST_SKIP() << "no AVX2 here";
    std::vector<uint8_t> a(256, 1), b(256, 2), w(256, 3), d(256, 0xA5);
    std::vector<uint16_t> a16(256, 1), b16(256, 2), w16(256, 3), d16(256, 0xA5A5);
    for (const KernelSize size : {KernelSize{0, 4}, KernelSize{64, 0}, KernelSize{-32, 2}, KernelSize{32, -1}}) {
        TileKernelIpol3WkU8Avx2(&size, 128, d.data(), a.data(), b.data(), w.data());
        TileKernelIpol3WkU16Avx2(&size, 32768, d16.data(), a16.data(), b16.data(), w16.data());
        EXPECT_EQ(d, std::vector<uint8_t>(256, 0xA5));
        EXPECT_EQ(d16, std::vector<uint16_t>(256, 0xA5A5));
    }
}
