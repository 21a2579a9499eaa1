// The 2:1 box reduction of two rows: the scalar twin against the one-line block formula, and the
// vector paths (SSE2, and AVX2 for 8-bit and double samples where the processor has it) against
// the scalar twin, bit for bit, for every length up to three of the widest steps, at odd offsets,
// with sentinels after the outputs; a whole tile from its four quads; and NaNs of other payloads
// and signs, which stay NaNs on every path though not always with the same bits.

#include "kernels/RowReduction.h"
#include "kernels/SimdSwitch.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <type_traits>
#include <vector>

using namespace Vemar::DataStorage;

namespace {

constexpr uint32_t Seed = 20261213;

template <typename T> std::vector<T> edgeValues()
{
    if constexpr (std::is_integral_v<T>) {
        const T top = std::numeric_limits<T>::max();
        return {T(0), T(1), T(2), T(3), T(top / 2), T(top / 2 + 1), T(top - 1), top};
    } else {
        const T inf = std::numeric_limits<T>::infinity();
        return {T(0), T(-0.0), T(1), T(0.5), T(1.0001), T(-0.25), std::numeric_limits<T>::quiet_NaN(), inf, -inf,
            std::numeric_limits<T>::denorm_min(), std::numeric_limits<T>::max(), T(1) / T(3)};
    }
}

template <typename T> std::vector<T> samples(size_t n, std::mt19937& rng)
{
    const std::vector<T> edges = edgeValues<T>();
    std::vector<T> v(n);
    for (T& x : v) {
        if (rng() % 4 == 0) {
            x = edges[rng() % edges.size()];
        } else if constexpr (std::is_integral_v<T>) {
            x = T(rng());
        } else {
            x = T(std::uniform_real_distribution<double>(-0.5, 1.5)(rng));
        }
    }
    return v;
}

template <typename T> bool sameBits(T a, T b)
{
    return std::memcmp(&a, &b, sizeof a) == 0;
}

// One vector path of T's box reduction.
template <typename T> struct VectorPath
{
    const char* name;
    int32_t (*process)(int32_t, T*, const T*, const T*);
    void (*processRows)(int32_t, int32_t, T*, int32_t, const T*, int32_t);
    void (*processTile)(T*, const T* const[4], const void* const[4], void*);
};

// SSE2, and the AVX2 twin of 8-bit and double samples where it may run here.
template <typename T> std::vector<VectorPath<T>> vectorPaths()
{
    std::vector<VectorPath<T>> paths{{"SSE2", &RowKernel_halfBox<T>::process, &RowKernel_halfBox<T>::processRows,
        &RowKernel_halfBox<T>::processTile}};
    if constexpr (std::is_same_v<T, uint8_t> || std::is_same_v<T, double>) {
        if (avx2Available()) {
            paths.push_back({"AVX2", &Avx2::RowKernel_halfBox<T>::process, &Avx2::RowKernel_halfBox<T>::processRows,
                &Avx2::RowKernel_halfBox<T>::processTile});
        }
    }
    return paths;
}

template <typename T> class RowReduction : public ::testing::Test
{
};
using SampleTypes = ::testing::Types<uint8_t, uint16_t, float, double>;
TYPED_TEST_SUITE(RowReduction, SampleTypes);

TYPED_TEST(RowReduction, ScalarTwinIsTheBlockFormula)
{
    using T = TypeParam;
    std::mt19937 rng(Seed);
    const int32_t count = 500;
    const std::vector<T> upper = samples<T>(2 * count, rng), lower = samples<T>(2 * count, rng);
    std::vector<T> out(count);
    ASSERT_EQ(Scalar::RowKernel_halfBox<T>::process(count, out.data(), upper.data(), lower.data()), count);
    for (int32_t i = 0; i < count; ++i) {
        const T a = upper[2 * i], b = upper[2 * i + 1], c = lower[2 * i], d = lower[2 * i + 1];
        T expected;
        if constexpr (std::is_integral_v<T>)
            expected = T((uint32_t(a) + b + c + d) / 4);
        else
            expected = (((a + b) + c) + d) * T(0.25);
        ASSERT_TRUE(sameBits(out[i], expected)) << "output " << i;
    }
}

// Lengths 1 to three steps of 32 at source and target offsets 0 to 3 elements (misaligned for
// every type), with sentinel bytes after the outputs; a vector path does every whole 16 bytes of
// output, so that none leaves the scalar twin more than the SSE2 path does, and the scalar twin
// the rest, and together they equal the scalar twin alone.
TYPED_TEST(RowReduction, VectorPathsEqualScalarTwinBitForBit)
{
    using T = TypeParam;
    std::mt19937 rng(Seed + sizeof(T));
    constexpr uint8_t Sentinel = 0xA5;
    constexpr int32_t Step = int32_t(16 / sizeof(T));
    for (const VectorPath<T>& path : vectorPaths<T>()) {
        for (int32_t count = 1; count <= 96; ++count) {
            for (int offset = 0; offset < 4; ++offset) {
                SCOPED_TRACE(::testing::Message() << path.name << " count " << count << " offset " << offset);
                std::vector<T> upper = samples<T>(2 * count + 4, rng), lower = samples<T>(2 * count + 4, rng);
                std::vector<uint8_t> fast((count + 8) * sizeof(T), Sentinel), slow(fast);
                T* fastOut = reinterpret_cast<T*>(fast.data() + offset);
                T* slowOut = reinterpret_cast<T*>(slow.data() + offset);
                const T* u = upper.data() + offset;
                const T* l = lower.data() + offset;
                const int32_t done = path.process(count, fastOut, u, l);
                ASSERT_EQ(done, count - count % Step);
                Scalar::RowKernel_halfBox<T>::process(count - done, fastOut + done, u + 2 * done, l + 2 * done);
                Scalar::RowKernel_halfBox<T>::process(count, slowOut, u, l);
                ASSERT_EQ(fast, slow);
                for (size_t k = offset + count * sizeof(T); k < fast.size(); ++k)
                    ASSERT_EQ(fast[k], Sentinel) << "byte " << k << " after the outputs";
            }
        }
    }
}

// Many rows in one call, as a pyramid level reduces a tile: row by row the same as single rows, and
// nothing outside the output rows' samples is written.
TYPED_TEST(RowReduction, RowsOfATileEqualSingleRows)
{
    using T = TypeParam;
    std::mt19937 rng(Seed + 7 * sizeof(T));
    const std::vector<T> tile = samples<T>(64 * 64, rng);
    for (const VectorPath<T>& path : vectorPaths<T>()) {
        for (int32_t count : {1, 3, 4, 7, 8, 12, 15, 16, 24, 28, 31, 32, 47, 48, 62}) {
            std::vector<T> fast(64 * 32, T(5)), slow(64 * 32, T(5)), expected(64 * 32, T(5));
            path.processRows(31, count, fast.data() + 1, 64, tile.data() + 2, 64);
            Scalar::RowKernel_halfBox<T>::processRows(31, count, slow.data() + 1, 64, tile.data() + 2, 64);
            for (int32_t r = 0; r < 31; ++r)
                Scalar::RowKernel_halfBox<T>::process(
                    count, expected.data() + 1 + 64 * r, tile.data() + 2 + 128 * r, tile.data() + 2 + 128 * r + 64);
            EXPECT_EQ(0, std::memcmp(fast.data(), expected.data(), fast.size() * sizeof(T))) << path.name << count;
            EXPECT_EQ(0, std::memcmp(slow.data(), expected.data(), slow.size() * sizeof(T))) << count;
        }
    }
}

// A whole tile from its four quads in one call: both paths equal the rows of each quad reduced
// one by one, whether they are given source tiles and an output tile to request meanwhile, only
// the output tile, or none; the tiles named ahead are only read.
TYPED_TEST(RowReduction, WholeTileEqualsItsQuadsRowByRow)
{
    using T = TypeParam;
    std::mt19937 rng(Seed + 11 * sizeof(T));
    std::vector<std::vector<T>> quads, next;
    for (int k = 0; k < 4; ++k) {
        quads.push_back(samples<T>(64 * 64, rng));
        next.push_back(samples<T>(64 * 64, rng));
    }
    const std::vector<std::vector<T>> nextBefore = next;
    std::vector<T> expected(64 * 64);
    for (int k = 0; k < 4; ++k) {
        T* corner = expected.data() + (k >= 2 ? 32 * 64 : 0) + (k & 1 ? 32 : 0);
        Scalar::RowKernel_halfBox<T>::processRows(32, 32, corner, 64, quads[size_t(k)].data(), 64);
    }
    const T* in[4] = {quads[0].data(), quads[1].data(), quads[2].data(), quads[3].data()};
    const void* none[4] = {nullptr, nullptr, nullptr, nullptr};
    const void* some[4] = {next[0].data(), nullptr, next[2].data(), next[3].data()};
    std::vector<T> nextOut(64 * 64, T(3));
    const struct
    {
        const void* const* ahead;
        void* aheadOut;
    } requests[] = {{none, nullptr}, {some, nextOut.data()}, {none, nextOut.data()}};
    for (const VectorPath<T>& path : vectorPaths<T>()) {
        for (const auto& r : requests) {
            std::vector<T> fast(64 * 64, T(5)), slow(64 * 64, T(5));
            path.processTile(fast.data(), in, r.ahead, r.aheadOut);
            Scalar::RowKernel_halfBox<T>::processTile(slow.data(), in, r.ahead, r.aheadOut);
            EXPECT_EQ(0, std::memcmp(fast.data(), expected.data(), fast.size() * sizeof(T))) << path.name;
            EXPECT_EQ(0, std::memcmp(slow.data(), expected.data(), slow.size() * sizeof(T)));
        }
    }
    for (size_t k = 0; k < 4; ++k)
        EXPECT_EQ(0, std::memcmp(next[k].data(), nextBefore[k].data(), next[k].size() * sizeof(T))) << k;
    EXPECT_EQ(nextOut, std::vector<T>(64 * 64, T(3)));
}

template <typename T> T nanOf(uint32_t payload, bool negative)
{
    using Bits = std::conditional_t<sizeof(T) == 8, uint64_t, uint32_t>;
    T v = std::numeric_limits<T>::quiet_NaN();
    Bits b;
    std::memcpy(&b, &v, sizeof b);
    b |= Bits(payload);
    if (negative)
        b |= Bits(1) << (8 * sizeof(T) - 1);
    std::memcpy(&v, &b, sizeof v);
    return v;
}

template <typename T> class RowReductionNaN : public ::testing::Test
{
};
using FloatTypes = ::testing::Types<float, double>;
TYPED_TEST_SUITE(RowReductionNaN, FloatTypes);

// Every block of four from numbers, infinities of both signs and NaNs of other payloads and
// signs (a signalling one too): where the scalar twin gives a number, each vector path gives the
// same bits; where it gives a NaN, a NaN, whose sign and payload may be another NaN's of the block.
TYPED_TEST(RowReductionNaN, NaNsStayNaNsOnEveryPath)
{
    using T = TypeParam;
    const T inf = std::numeric_limits<T>::infinity();
    const std::vector<T> values = {T(1), T(-2), T(-0.0), inf, -inf, std::numeric_limits<T>::quiet_NaN(),
        nanOf<T>(5, false), nanOf<T>(7, true), std::numeric_limits<T>::signaling_NaN()};
    std::vector<T> upper, lower;
    for (T a : values)
        for (T b : values)
            for (T c : values)
                for (T d : values) {
                    upper.insert(upper.end(), {a, b});
                    lower.insert(lower.end(), {c, d});
                }
    const int32_t count = int32_t(upper.size() / 2);
    std::vector<T> slow(count);
    Scalar::RowKernel_halfBox<T>::process(count, slow.data(), upper.data(), lower.data());
    for (const VectorPath<T>& path : vectorPaths<T>()) {
        std::vector<T> fast(count);
        const int32_t done = path.process(count, fast.data(), upper.data(), lower.data());
        Scalar::RowKernel_halfBox<T>::process(
            count - done, fast.data() + done, upper.data() + 2 * done, lower.data() + 2 * done);
        for (int32_t i = 0; i < count; ++i) {
            if (std::isnan(slow[i]))
                ASSERT_TRUE(std::isnan(fast[i])) << path.name << " block " << i;
            else
                ASSERT_TRUE(sameBits(fast[i], slow[i])) << path.name << " block " << i;
        }
    }
}

// Eight-bit sums over the whole range of each position: every value of one sample with the
// others at their extremes and middles.
TEST(RowReductionU8, EveryValueAtEveryPosition)
{
    std::vector<uint8_t> upper, lower;
    for (int position = 0; position < 4; ++position) {
        for (int other : {0, 1, 127, 128, 254, 255}) {
            for (int v = 0; v <= 255; ++v) {
                uint8_t s[4] = {uint8_t(other), uint8_t(other), uint8_t(other), uint8_t(other)};
                s[position] = uint8_t(v);
                upper.push_back(s[0]);
                upper.push_back(s[1]);
                lower.push_back(s[2]);
                lower.push_back(s[3]);
            }
        }
    }
    const int32_t count = int32_t(upper.size() / 2);
    std::vector<uint8_t> slow(count);
    Scalar::RowKernel_halfBox<uint8_t>::process(count, slow.data(), upper.data(), lower.data());
    for (const VectorPath<uint8_t>& path : vectorPaths<uint8_t>()) {
        std::vector<uint8_t> fast(count);
        const int32_t done = path.process(count, fast.data(), upper.data(), lower.data());
        Scalar::RowKernel_halfBox<uint8_t>::process(
            count - done, fast.data() + done, upper.data() + 2 * done, lower.data() + 2 * done);
        EXPECT_EQ(fast, slow) << path.name;
    }
    for (int32_t i = 0; i < count; ++i)
        ASSERT_EQ(slow[i], (upper[2 * i] + upper[2 * i + 1] + lower[2 * i] + lower[2 * i + 1]) / 4) << i;
}

} // namespace
