#include "datastorage/resampling/PickHash.h"

#include "datastorage/channels/DataChannel.h"
#include "datastorage/resampling/LevelReduction.h"
#include "kernels/SimdSwitch.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

using namespace Vemar::DataStorage;

namespace {

// The hash bits as first written, with a branch for each special case: the reference the
// branch-free form must match bit for bit, since pyramids already built depend on which sample
// each block picked.
std::uint32_t referenceBits(double v)
{
    if (std::isnan(v))
        return 0;
    if (v <= -9.2e18)
        return 0;
    if (v >= 9.2e18)
        return 0xFFFFFFFFu;
    return std::uint32_t(std::uint64_t(std::int64_t(v)));
}

std::vector<double> edgeValues()
{
    const double inf = std::numeric_limits<double>::infinity();
    std::vector<double> values = {0.0, -0.0, 0.5, -0.5, 1.0, -1.0, 0.999999, 65535.5, -65536.75, 2147483647.0,
        2147483648.0, -2147483649.0, 4294967295.0, 4294967296.0, 4294967296.5, 1e12 + 0.25, -1e12, 9.2e18, -9.2e18,
        std::nextafter(9.2e18, 0.0), std::nextafter(-9.2e18, 0.0), std::nextafter(9.2e18, inf),
        std::nextafter(-9.2e18, -inf), 9223372036854775807.0, -9223372036854775808.0, 1.8e19, -1.8e19, 1e300, -1e300,
        inf, -inf, std::numeric_limits<double>::quiet_NaN(), -std::numeric_limits<double>::quiet_NaN(),
        std::numeric_limits<double>::denorm_min(), -std::numeric_limits<double>::denorm_min(),
        std::numeric_limits<double>::min(), std::numeric_limits<double>::max(), std::numeric_limits<double>::lowest()};
    for (int e = 0; e < 64; ++e) {
        const double p = std::ldexp(1.0, e);
        for (double v : {p, -p, p + 0.5, -p - 0.5, std::nextafter(p, 0.0), std::nextafter(-p, 0.0)})
            values.push_back(v);
    }
    return values;
}

TEST(PickHash, FloatBitsMatchTheBranchingFormula)
{
    std::vector<float> floats;
    for (double v : edgeValues())
        floats.push_back(static_cast<float>(v));
    std::mt19937 rng(11);
    for (int i = 0; i < 2000000; ++i) {
        const std::uint32_t bits = rng();
        float f;
        std::memcpy(&f, &bits, sizeof f);
        floats.push_back(f); // every exponent, NaN payloads and infinities among them
        floats.push_back(std::uniform_real_distribution<float>(-2.0f, 2.0f)(rng));
    }
    for (float f : floats) {
        const std::uint32_t expected = referenceBits(double(f));
        ASSERT_EQ(PickHashBits(f), expected) << "float " << f;
    }
}

TEST(PickHash, DoubleBitsMatchTheBranchingFormula)
{
    std::vector<double> doubles = edgeValues();
    std::mt19937_64 rng(12);
    for (int i = 0; i < 2000000; ++i) {
        const std::uint64_t bits = rng();
        double d;
        std::memcpy(&d, &bits, sizeof d);
        doubles.push_back(d);
        doubles.push_back(std::uniform_real_distribution<double>(-1e19, 1e19)(rng));
        doubles.push_back(std::uniform_real_distribution<double>(-1.5, 1.5)(rng));
    }
    for (double d : doubles) {
        const std::uint32_t expected = referenceBits(d);
        ASSERT_EQ(PickHashBits(d), expected) << "double " << d;
    }
}

// The pick of a whole 2 x 2 block as the hash decides it, from the reference bits.
template <typename T> T referencePick(T tl, T tr, T bl, T br)
{
    const std::uint32_t h = 0x29E2C0u ^ referenceBits(double(tl)) ^ referenceBits(double(tr))
        ^ referenceBits(double(bl)) ^ referenceBits(double(br));
    const T samples[4] = {tl, tr, bl, br};
    return samples[(h >> 16) & 3];
}

template <typename T> class PickReduction : public ::testing::Test
{
};
using FloatTypes = ::testing::Types<float, double>;
TYPED_TEST_SUITE(PickReduction, FloatTypes);

// Blocks of samples in the range where the seed alone chooses, mixed with blocks holding one sample
// outside it (negative, large, infinite, NaN), on the vector paths (AVX2 where the processor has
// it, SSE2 past its runs and on partial tiles) and the scalar one: every block picks what the hash
// picks. Two mixes: samples over the whole range with many outside, and samples in [0, 1) (the
// quick test of the bits) with a few outside, so that runs of blocks pass the quick test together
// and runs with one sample outside fall back.
TYPED_TEST(PickReduction, EveryBlockPicksWhatTheHashPicks)
{
    using T = TypeParam;
    const int side = 128;
    const std::vector<double> odd = {-1.0, -0.999, -70000.5, 65536.0, 65535.999, 1e10, -1e10, 3e38, -3e38,
        std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity(),
        std::numeric_limits<double>::quiet_NaN(), -0.0, 131072.5, 196608.0, -65536.0, 2.0, 1.5};
    struct Mix
    {
        uint32_t outsideOneIn;
        double low;
        double high;
    };
    for (const Mix& mix : {Mix{13, -0.99, 65535.9}, Mix{400, 0.0, 1.0}})
        for (int simd : {1, 0}) {
            SCOPED_TRACE(
                ::testing::Message() << "simd " << simd << ", one sample in " << mix.outsideOneIn << " outside");
            std::vector<T> in(size_t(side) * side);
            std::mt19937 rng(5);
            for (size_t k = 0; k < in.size(); ++k) {
                const bool outside = rng() % mix.outsideOneIn == 0;
                in[k] = outside ? T(odd[rng() % odd.size()])
                                : T(std::uniform_real_distribution<double>(mix.low, mix.high)(rng));
            }
            DataChannel source(QSize(side, side), channelTypeOf<T>);
            ASSERT_TRUE(source.writeRect(source.bounds(), in.data(), int64_t(side) * int64_t(sizeof(T))));
            setSse2Available(simd);
            // Whole source tiles, and parts of them (the rows of partial tiles).
            for (const DataRect& s : {source.bounds(), DataRect(2, 6, side, side)}) {
                const DataRect d = HalvedRect(s);
                DataChannel target(QSize(side / 2, side / 2), channelTypeOf<T>);
                ASSERT_TRUE(scaleChannelHalfPick(target, source, d, s));
                std::vector<T> out(size_t(side / 2) * (side / 2));
                ASSERT_TRUE(target.readRect(target.bounds(), out.data(), int64_t(side / 2) * int64_t(sizeof(T))));
                for (int y = d.top; y < d.bottom; ++y) {
                    for (int x = d.left; x < d.right; ++x) {
                        const T* upper = &in[size_t(2 * y) * side + 2 * x];
                        const T expected = referencePick(upper[0], upper[1], upper[side], upper[side + 1]);
                        const T got = out[size_t(y) * (side / 2) + x];
                        ASSERT_EQ(std::memcmp(&got, &expected, sizeof(T)), 0) << x << "," << y;
                    }
                }
            }
        }
    redetectSse2();
}

TEST(PickHash, IntegerSamplesGiveThemselves)
{
    EXPECT_EQ(PickHashBits<std::uint8_t>(200), 200u);
    EXPECT_EQ(PickHashBits<std::uint16_t>(65535), 65535u);
}

} // namespace
