// The AVX2 members of the three-operand product (8- and 16-bit) and of the 16-bit blend through a
// weight plane: on every shape the walk takes and every alignment of a 32-byte step, they give the
// scalar twin's and the SSE2 step's values and write nothing outside the shape, also in place; the
// 8-bit product over every input.

#include "kernels/TileKernelIpol3.h"
#include "kernels/TileKernelMul3.h"

#include "KernelWalkFixtures.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

using namespace Vemar::DataStorage;
using namespace Vemar::DataStorage::KernelWalkFixtures;

namespace {

// avx2(size, d, a, b, c) against Twin::apply and Member::run (the SSE2 step) on every shape and
// alignment, then in place on the second operand.
template <typename T, typename Member, typename Twin, typename Avx2> void ExpectTwinValues(Avx2 avx2)
{
    std::mt19937 rng(57u);
    for (const Shape& shape : Shapes()) {
        const int32_t span = (shape.rows - 1) * TileRowElements + shape.width;
        for (int32_t at = 0; at < 32; ++at) {
            SCOPED_TRACE(testing::Message() << shape.width << " x " << shape.rows << " at " << at);
            Planes<T> p(span, at, rng);
            const KernelSize size{shape.width, shape.rows};
            const T *pa = p.a.data() + p.oa, *pb = p.b.data() + p.ob, *pc = p.c.data() + p.oc;
            std::vector<T> twin = p.d, sse2 = p.d, wide = p.d;
            Twin::apply(&size, twin.data() + p.od, pa, pb, pc);
            Member::run(&size, KernelStep, sse2.data() + p.od, pa, pb, pc);
            avx2(&size, wide.data() + p.od, pa, pb, pc);
            // Whole buffers: the sentinels around the shape and between its rows stay too.
            ASSERT_EQ(sse2, twin);
            ASSERT_EQ(wide, twin);
            std::vector<T> inPlace = p.b;
            avx2(&size, inPlace.data() + p.ob, pa, inPlace.data() + p.ob, pc);
            for (int32_t r = 0; r < shape.rows; ++r)
                for (int32_t x = 0; x < shape.width; ++x) {
                    const int32_t i = r * TileRowElements + x;
                    ASSERT_EQ(inPlace[size_t(p.ob + i)], twin[size_t(p.od + i)]) << r << " " << x;
                }
        }
    }
}

} // namespace

TEST(TileKernelAvx2Members, Product8BitMatchesTheScalarTwinOnEveryShape)
{
    if (!avx2Available())
        GTEST_SKIP() << "no AVX2 here";
    ExpectTwinValues<u8, TileKernel_mul3<u8, u8, u8, u8>, Scalar::TileKernel_mul3<u8, u8, u8, u8>>(
        &TileKernelMul3U8Avx2);
}

TEST(TileKernelAvx2Members, Product16BitMatchesTheScalarTwinOnEveryShape)
{
    if (!avx2Available())
        GTEST_SKIP() << "no AVX2 here";
    ExpectTwinValues<u16, TileKernel_mul3<u16, u16, u16, u16>, Scalar::TileKernel_mul3<u16, u16, u16, u16>>(
        &TileKernelMul3U16Avx2);
}

TEST(TileKernelAvx2Members, Blend16BitMatchesTheScalarTwinOnEveryShape)
{
    if (!avx2Available())
        GTEST_SKIP() << "no AVX2 here";
    ExpectTwinValues<u16, TileKernel_ipol3<u16, u16, u16, u16>, Scalar::TileKernel_ipol3<u16, u16, u16, u16>>(
        &TileKernelIpol3U16Avx2);
}

// Every a, b and c: a row of 256 c values for each pair (a, b), as one flat run.
TEST(TileKernelAvx2Members, Product8BitOverEveryInput)
{
    if (!avx2Available())
        GTEST_SKIP() << "no AVX2 here";
    std::vector<u8> a(256), b(256), c(256), got(256);
    for (int k = 0; k < 256; ++k)
        c[size_t(k)] = u8(k);
    const KernelSize size{256, 1};
    int wrong = 0;
    for (int x = 0; x < 256; ++x)
        for (int y = 0; y < 256; ++y) {
            std::memset(a.data(), x, a.size());
            std::memset(b.data(), y, b.size());
            TileKernelMul3U8Avx2(&size, got.data(), a.data(), b.data(), c.data());
            for (int z = 0; z < 256; ++z)
                wrong += got[size_t(z)] != product3(u8(x), u8(y), u8(z));
        }
    EXPECT_EQ(wrong, 0);
}

// Shapes without elements write nothing.
TEST(TileKernelAvx2Members, EmptyShapesWriteNothing)
{
    if (!avx2Available())
        GTEST_SKIP() << "no AVX2 here";
    std::vector<u8> a(256, 1), d8(256, 0xA5);
    std::vector<u16> w(256, 3), d16(256, 0xA5A5);
    for (const KernelSize size : {KernelSize{0, 4}, KernelSize{64, 0}, KernelSize{-32, 2}, KernelSize{32, -1}}) {
        TileKernelMul3U8Avx2(&size, d8.data(), a.data(), a.data(), a.data());
        TileKernelMul3U16Avx2(&size, d16.data(), w.data(), w.data(), w.data());
        TileKernelIpol3U16Avx2(&size, d16.data(), w.data(), w.data(), w.data());
        EXPECT_EQ(d8, std::vector<u8>(256, 0xA5));
        EXPECT_EQ(d16, std::vector<u16>(256, 0xA5A5));
    }
}
