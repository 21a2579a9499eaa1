#include "kernels/TileKernelIpol3Wk.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

using namespace Vemar::DataStorage;

namespace {

constexpr int32_t Guard = 64;
constexpr uint8_t Sentinel = 0xA5;

using Member = TileKernel_ipol3_wk<u8, u8, u8, u8, u8>;
using Twin = Scalar::TileKernel_ipol3_wk<u8, u8, u8, u8, u8>;

// The operand and destination planes (row pitch: the tile's), each starting at its own offset
// into its buffer, with sentinel bytes before and after what a shape may touch.
struct Planes
{
    std::vector<uint8_t> a, b, w, d;
    int32_t oa, ob, ow, od;

    // Offsets from at (0..31), a different one for each plane.
    Planes(int32_t span, int32_t at, std::mt19937& rng)
        : a(size_t(span + 3 * Guard), Sentinel)
        , b(a.size(), Sentinel)
        , w(a.size(), Sentinel)
        , d(a.size(), Sentinel)
        , oa(Guard + at)
        , ob(Guard + (7 * at + 3) % 32)
        , ow(Guard + (13 * at + 9) % 32)
        , od(Guard + (5 * at + 1) % 32)
    {
        // Extremes often, so that equal operands, zero and full weights all occur.
        std::uniform_int_distribution<int> pick(0, 9), any(0, 255);
        auto value = [&] {
            const int p = pick(rng);
            return uint8_t(p == 0 ? 0 : p == 1 ? 255 : any(rng));
        };
        for (int32_t i = 0; i < span; ++i) {
            a[size_t(oa + i)] = value();
            b[size_t(ob + i)] = pick(rng) == 2 ? a[size_t(oa + i)] : value();
            w[size_t(ow + i)] = value();
        }
    }
};

} // namespace

// Every row length the walk takes (multiples of 16) at every alignment of a 32-byte step, each
// plane its own, in several rows and as one flat tile, at opacities that round both ways: the
// AVX2 member gives the scalar twin's and the SSE2 step's bytes and writes nothing outside the
// shape, also in place.
TEST(TileKernelIpol3WkAvx2, MatchesTheScalarTwinAndTheSse2StepOnEveryShape)
{
    if (!avx2Available())
        GTEST_SKIP() << "no AVX2 here";
    std::mt19937 rng(45u);
    struct Shape
    {
        int32_t width, rows;
    };
    std::vector<Shape> shapes;
    for (int32_t width = KernelStep; width <= TileRowElements; width += KernelStep)
        for (int32_t rows = 1; rows <= 3; ++rows)
            shapes.push_back({width, rows});
    for (int32_t width = TileRowElements + KernelStep; width <= 512; width += KernelStep)
        shapes.push_back({width, 1});
    shapes.push_back({TileRowElements * TileRowElements, 1});
    const uint8_t opacities[] = {0, 1, 127, 128, 200, 254, 255};
    for (const Shape& shape : shapes) {
        const int32_t span = (shape.rows - 1) * TileRowElements + shape.width;
        for (int32_t at = 0; at < 32; ++at) {
            const uint8_t k = opacities[size_t(at) % (sizeof opacities)];
            SCOPED_TRACE(
                testing::Message() << shape.width << " x " << shape.rows << " at " << at << ", opacity " << int(k));
            Planes p(span, at, rng);
            const KernelSize size{shape.width, shape.rows};
            const u8 *pa = p.a.data() + p.oa, *pb = p.b.data() + p.ob, *pw = p.w.data() + p.ow;
            std::vector<uint8_t> twin = p.d, sse2 = p.d, avx2 = p.d;
            Twin::apply(&size, k, twin.data() + p.od, pa, pb, pw);
            Member::run(&size, KernelStep, k, sse2.data() + p.od, pa, pb, pw);
            TileKernelIpol3WkU8Avx2(&size, k, avx2.data() + p.od, pa, pb, pw);
            // Whole buffers: the sentinels around the shape and between its rows stay too.
            ASSERT_EQ(sse2, twin);
            ASSERT_EQ(avx2, twin);
            // In place on the second operand, as the plug-in host blends.
            std::vector<uint8_t> inPlace = p.b;
            TileKernelIpol3WkU8Avx2(&size, k, inPlace.data() + p.ob, pa, inPlace.data() + p.ob, pw);
            for (int32_t r = 0; r < shape.rows; ++r)
                for (int32_t x = 0; x < shape.width; ++x) {
                    const int32_t i = r * TileRowElements + x;
                    ASSERT_EQ(inPlace[size_t(p.ob + i)], twin[size_t(p.od + i)]) << r << " " << x;
                }
        }
    }
}

// Shapes without elements write nothing.
TEST(TileKernelIpol3WkAvx2, EmptyShapesWriteNothing)
{
    if (!avx2Available())
        GTEST_SKIP() << "no AVX2 here";
    std::vector<uint8_t> a(256, 1), b(256, 2), w(256, 3), d(256, Sentinel);
    for (const KernelSize size : {KernelSize{0, 4}, KernelSize{64, 0}, KernelSize{-32, 2}, KernelSize{32, -1}}) {
        TileKernelIpol3WkU8Avx2(&size, 128, d.data(), a.data(), b.data(), w.data());
        EXPECT_EQ(d, std::vector<uint8_t>(256, Sentinel));
    }
}
