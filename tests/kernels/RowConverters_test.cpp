#include "kernels/KernelCall.h"
#include "kernels/RowConverters.h"
#include "kernels/SimdSwitch.h"
#include "kernels/reference/KernelReference.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

using namespace Vemar::DataStorage;
using Vemar::KernelReference::bitsOfFloat;
using Vemar::KernelReference::inv255;
using Vemar::KernelReference::inv65535;

namespace {

constexpr uint32_t Seed = 20261213;

const float Inv255 = inv255();
const float Inv65535 = inv65535();
const float NaN = std::numeric_limits<float>::quiet_NaN();
const float Inf = std::numeric_limits<float>::infinity();

// Float sources worth converting: the nominal range's ends and ties, values just outside it,
// special values, and random values over and beyond the nominal range.
std::vector<float> floatSamples()
{
    std::vector<float> v
        = {0.0f, -0.0f, 1.0f, 0.5f, 1.002f, 1.5f, 2.0f, -0.5f, -0.001f, 200.0f, -200.0f, NaN, -NaN, Inf, -Inf, 1e10f,
            -1e10f, 3e9f, 1e-40f, -1e-40f, std::numeric_limits<float>::max(), std::numeric_limits<float>::denorm_min()};
    for (int k = 0; k <= 256; ++k) {
        v.push_back((k + 0.5f) / 255.0f); // near the 8-bit ties
        v.push_back(k / 255.0f);
        v.push_back(std::nextafter(k / 255.0f, 2.0f));
        v.push_back(std::nextafter(k / 255.0f, -2.0f));
    }
    for (int k = 0; k <= 65536; k += 97) {
        v.push_back((k + 0.5f) / 65535.0f);
        v.push_back(k / 65535.0f);
    }
    std::mt19937 rng(Seed);
    std::uniform_real_distribution<float> wide(-0.5f, 1.5f);
    for (int i = 0; i < 20000; ++i)
        v.push_back(wide(rng));
    while (v.size() % 16)
        v.push_back(0.25f);
    return v;
}

// ---------------------------------------------------------------------------------------------
// Scalar conversions against their one-line formulas

TEST(FormatConversion, IntegerSourcesExhaustively)
{
    for (uint32_t x = 0; x <= 255; ++x) {
        ASSERT_EQ(convertFormat<u16>(u8(x)), x * 257) << x;
        ASSERT_EQ(bitsOfFloat(convertFormat<f32>(u8(x))), bitsOfFloat(float(x) * Inv255)) << x;
        ASSERT_EQ(convertFormat<u8>(u8(x)), x);
    }
    for (uint32_t x = 0; x <= 65535; ++x) {
        ASSERT_EQ(convertFormat<u8>(u16(x)), (x + 127) / 257) << x;
        ASSERT_EQ(bitsOfFloat(convertFormat<f32>(u16(x))), bitsOfFloat(float(x) * Inv65535)) << x;
    }
}

TEST(FormatConversion, RoundTripsKeepEveryValue)
{
    for (uint32_t x = 0; x <= 255; ++x) {
        EXPECT_EQ(convertFormat<u8>(convertFormat<f32>(u8(x))), x);
        EXPECT_EQ(convertFormat<u8>(convertFormat<u16>(u8(x))), x);
    }
    for (uint32_t x = 0; x <= 65535; ++x)
        ASSERT_EQ(convertFormat<u16>(convertFormat<f32>(u16(x))), x);
}

// Rounded to nearest with ties to even, clamped to the target range; NaN gives 0.
long clampedRound(float x, float scale)
{
    const float p = x * scale;
    if (std::isnan(p))
        return 0;
    return std::lrint(std::fmin(std::fmax(p, 0.0f), scale));
}

TEST(FormatConversion, FloatSourcesRoundAndClamp)
{
    for (float x : floatSamples()) {
        ASSERT_EQ(convertFormat<u8>(x), clampedRound(x, 255.0f)) << x;
        ASSERT_EQ(convertFormat<u16>(x), clampedRound(x, 65535.0f)) << x;
    }
}

struct FloatCase
{
    float x;
    int toU8;
    int toU16;
};

// Values just outside the range clamp instead of wrapping (1.002 would otherwise turn black).
// Sixteen of them: one SSE2 step of a row converter.
const FloatCase FloatWorkedValues[16] = {
    {0.5f, 128, 32768},
    {1.0f, 255, 65535},
    {1.002f, 255, 65535},
    {1.5f, 255, 65535},
    {2.0f, 255, 65535},
    {-0.5f, 0, 0},
    {-0.001f, 0, 0},
    {200.0f, 255, 65535},
    {NaN, 0, 0},
    {Inf, 255, 65535},
    {-Inf, 0, 0},
    {0.0f, 0, 0},
    {1e10f, 255, 65535},
    {-1e10f, 0, 0},
    {-0.0f, 0, 0},
    {128.0f / 255.0f, 128, 32896},
};

TEST(FormatConversion, FloatWorkedValues)
{
    for (const FloatCase& c : FloatWorkedValues) {
        EXPECT_EQ(convertFormat<u8>(c.x), c.toU8) << c.x;
        EXPECT_EQ(convertFormat<u16>(c.x), c.toU16) << c.x;
    }
    EXPECT_EQ(convertFormat<u8>(u16(129)), 0);
    EXPECT_EQ(convertFormat<u8>(u16(130)), 1);
    EXPECT_EQ(convertFormat<u8>(u16(65407)), 254);
    EXPECT_EQ(convertFormat<u8>(u16(65408)), 255);
    EXPECT_EQ(bitsOfFloat(convertFormat<f32>(u8(1))), 0x3B808081u);
}

// ---------------------------------------------------------------------------------------------
// Sixteen-lane conversions against the scalar ones

template <typename D, typename S> void expectBlocksMatchScalar(const std::vector<S>& values)
{
    ASSERT_EQ(values.size() % 16, 0u);
    for (size_t i = 0; i < values.size(); i += 16) {
        D out[16];
        storeBlock<false>(out, convertBlock<D>(loadBlock(values.data() + i)));
        for (int k = 0; k < 16; ++k) {
            const D expected = convertFormat<D>(values[i + k]);
            ASSERT_EQ(std::memcmp(&out[k], &expected, sizeof(D)), 0) << "element " << i + k << " of " << +values[i + k];
        }
    }
}

TEST(BlockConversion, MatchesScalarForEveryIntegerSource)
{
    std::vector<u8> bytes(256);
    for (int x = 0; x < 256; ++x)
        bytes[x] = u8(x);
    std::vector<u16> words(65536);
    for (int x = 0; x < 65536; ++x)
        words[x] = u16(x);
    expectBlocksMatchScalar<u16>(bytes);
    expectBlocksMatchScalar<f32>(bytes);
    expectBlocksMatchScalar<u8>(words);
    expectBlocksMatchScalar<f32>(words);
}

TEST(BlockConversion, MatchesScalarForFloatSources)
{
    SCOPED_TRACE(testing::Message() << "seed " << Seed);
    const std::vector<float> values = floatSamples();
    expectBlocksMatchScalar<u8>(values);
    expectBlocksMatchScalar<u16>(values);
}

// ---------------------------------------------------------------------------------------------
// Rounded products

TEST(RoundedProduct, EightBitLanesForEveryProduct)
{
    for (uint32_t p = 0; p <= 65025; p += 8) {
        alignas(16) uint16_t in[8], out[8], high[8];
        for (int k = 0; k < 8; ++k)
            in[k] = uint16_t(std::min<uint32_t>(p + k, 65025));
        const __m128i products = _mm_load_si128(reinterpret_cast<const __m128i*>(in));
        _mm_store_si128(reinterpret_cast<__m128i*>(out), divide255RoundedLanes(products));
        _mm_store_si128(reinterpret_cast<__m128i*>(high), divide255RoundedHighByteLanes(products));
        for (int k = 0; k < 8; ++k) {
            ASSERT_EQ(out[k], (in[k] + 127u) / 255u) << in[k];
            ASSERT_EQ(high[k], out[k] << 8) << in[k];
        }
    }
    EXPECT_EQ(divide255Rounded(128 * 128), 64u);
    EXPECT_EQ(divide255Rounded(255 * 255), 255u);
    EXPECT_EQ(divide255Rounded(1 * 128), 1u);
    EXPECT_EQ(divide255Rounded(1 * 127), 0u);
}

TEST(RoundedProduct, SixteenBitLanes)
{
    SCOPED_TRACE(testing::Message() << "seed " << Seed);
    std::vector<uint32_t> products
        = {0, 1, 32767, 32768, 65534, 65535, 65536, 0xFFFE0001u, 0xFFFE0000u, 32768u * 32768u};
    for (uint32_t q = 0; q <= 65535; ++q) { // every boundary of the quotient, and next to it
        const uint64_t edge = uint64_t(q) * 65535 + 32768;
        for (int64_t d = -1; d <= 0; ++d)
            if (edge + d <= 0xFFFE0001u)
                products.push_back(uint32_t(edge + d));
    }
    std::mt19937 rng(Seed);
    std::uniform_int_distribution<uint32_t> any(0, 0xFFFE0001u);
    for (int i = 0; i < 20000; ++i)
        products.push_back(any(rng));
    while (products.size() % 4)
        products.push_back(0);
    for (size_t i = 0; i < products.size(); i += 4) {
        alignas(16) uint32_t out[4];
        _mm_store_si128(reinterpret_cast<__m128i*>(out),
            divide65535RoundedLanes(_mm_loadu_si128(reinterpret_cast<const __m128i*>(&products[i]))));
        for (int k = 0; k < 4; ++k)
            ASSERT_EQ(out[k], divide65535Rounded(products[i + k])) << products[i + k];
    }
    EXPECT_EQ(divide65535Rounded(32768u * 32768u), 16384u);
    EXPECT_EQ(divide65535Rounded(65535u * 65535u), 65535u);
    EXPECT_EQ(divide65535Rounded(32768u), 1u);
    EXPECT_EQ(divide65535Rounded(32767u), 0u);
}

// ---------------------------------------------------------------------------------------------
// Member numbering and computation formats

static_assert(kernelMemberIndex<u8, u8, u8>() == 0);
static_assert(kernelMemberIndex<f32, f32, f32>() == 26);
static_assert(kernelMemberIndex<u16, u8, u8, f32>() == 29);
static_assert(kernelMemberIndex<u8, u16, u8, u8, u8>() == 27);
static_assert(std::is_same_v<WidestFormat<u8, u16>, u16>);
static_assert(std::is_same_v<WidestFormat<f32, u8, u16>, f32>);
static_assert(std::is_same_v<WidestFormat<u8>, u8>);
static_assert(std::is_same_v<WidestFormat<u16, u8, u8>, u16>);

// ---------------------------------------------------------------------------------------------
// The walk over a rectangle inside a tile

TEST(TileWalk, VisitsWholeStepsOfEachRowAndNothingElse)
{
    struct Shape
    {
        int32_t width, rows, offset;
    };
    const Shape shapes[] = {{16, 1, 0}, {32, 7, 16}, {64, 64, 0}, {48, 3, 5}, {0, 5, 0}, {-16, 5, 0}, {16, 0, 0},
        {16, -1, 0}, {128, 1, 0}, {256, 1, 64}};
    for (const Shape& shape : shapes) {
        for (int misalign = 0; misalign < 2; ++misalign) {
            SCOPED_TRACE(testing::Message() << shape.width << " x " << shape.rows << " at " << shape.offset
                                            << (misalign ? " misaligned" : " aligned"));
            alignas(16) u8 src[64 * 66 + 16];
            alignas(16) u16 dst[64 * 66 + 16];
            for (size_t i = 0; i < sizeof src; ++i)
                src[i] = u8(i * 7 + 3);
            std::fill(std::begin(dst), std::end(dst), u16(0xBEEF));
            const KernelSize size{shape.width, shape.rows};
            u8* s = src + shape.offset + misalign;
            u16* d = dst + shape.offset;
            walkTile(
                &size, KernelStep,
                [](auto streaming, u16* target, const u8* a) {
                    storeBlock<decltype(streaming)::value>(target, convertBlock<u16>(loadBlock(a)));
                },
                d, static_cast<const u8*>(s));
            for (int i = 0; i < 64 * 66; ++i) {
                const int rel = i - shape.offset;
                bool inside = false; // a width above 64 covers the next tile rows as one run
                for (int row = 0; row < shape.rows; ++row)
                    inside = inside || (rel - 64 * row >= 0 && rel - 64 * row < shape.width);
                const u16 expected = inside ? u16(s[rel] * 257) : u16(0xBEEF);
                ASSERT_EQ(dst[i], expected) << "element " << i;
            }
        }
    }
}

// A step that cannot advance along the row would loop for ever; such a walk touches nothing.
TEST(TileWalk, StepOfZeroOrLessDoesNothing)
{
    alignas(16) u8 src[64 * 2] = {};
    alignas(16) u8 dst[64 * 2];
    std::fill(std::begin(dst), std::end(dst), u8(0xA5));
    const KernelSize size{16, 2};
    for (int32_t step : {0, -16, INT32_MIN}) {
        int groups = 0;
        walkTile(
            &size, step,
            [&groups](auto streaming, u8* target, const u8* a) {
                ++groups;
                storeBlock<decltype(streaming)::value>(target, loadBlock(a));
            },
            dst, static_cast<const u8*>(src));
        EXPECT_EQ(groups, 0) << "step " << step;
    }
    for (u8 b : dst)
        ASSERT_EQ(b, 0xA5);
}

// ---------------------------------------------------------------------------------------------
// Row converters: SSE2 against scalar

// Two buffers with room for sentinels before and after the converted run.
constexpr int Guard = 32;
constexpr unsigned char Sentinel = 0xA5;

template <typename D, typename S> struct ConverterPair
{
    using Target = D;
    using Source = S;
};

template <typename T> void fillRandom(unsigned char* p, int count, std::mt19937& rng)
{
    for (int i = 0; i < count; ++i) {
        T value;
        if constexpr (std::is_same_v<T, f32>) {
            std::uniform_real_distribution<float> dist(-0.25f, 1.25f);
            value = (rng() % 16 == 0) ? (rng() % 2 ? NaN : Inf) : dist(rng);
        } else {
            value = T(rng());
        }
        std::memcpy(p + i * sizeof(T), &value, sizeof(T));
    }
}

template <typename Pair> class RowConverter : public ::testing::Test
{
};

using ConverterPairs = ::testing::Types<ConverterPair<u8, u8>, ConverterPair<u8, u16>, ConverterPair<u8, f32>,
    ConverterPair<u16, u8>, ConverterPair<u16, u16>, ConverterPair<u16, f32>, ConverterPair<f32, u8>,
    ConverterPair<f32, u16>, ConverterPair<f32, f32>>;

class PairNames
{
public:
    template <typename Pair> static std::string GetName(int)
    {
        return std::string(name<typename Pair::Target>()) + "_from_" + name<typename Pair::Source>();
    }

private:
    template <typename T> static const char* name()
    {
        return std::is_same_v<T, u8> ? "u8" : std::is_same_v<T, u16> ? "u16" : "f32";
    }
};

TYPED_TEST_SUITE(RowConverter, ConverterPairs, PairNames);

// Every length 0..80 at every pair of byte offsets 0..3 (aligned and misaligned, also inside an
// element), with and without the AVX2 widening to float, in whole 256-bit vectors and in halves:
// both paths return the same count, write the same bytes, and leave everything past the returned
// count and around the run alone.
TYPED_TEST(RowConverter, SimdMatchesScalarAtEveryLengthAndOffset)
{
    using D = typename TypeParam::Target;
    using S = typename TypeParam::Source;
    constexpr int MaxLength = 80;
    constexpr int Bytes = MaxLength * 4 + 2 * Guard + 16;
    std::mt19937 rng(Seed);
    alignas(16) unsigned char source[Bytes];
    alignas(16) unsigned char simdTarget[Bytes];
    alignas(16) unsigned char scalarTarget[Bytes];
    int caseNumber = 0;
    for (int length = 0; length <= MaxLength; ++length) {
        for (int dstOffset = 0; dstOffset < 4; ++dstOffset) {
            for (int srcOffset = 0; srcOffset < 12; ++srcOffset, ++caseNumber) {
                // Offsets 4..11 take the same source offsets 0..3 with the AVX2 widening, where the
                // processor has it, 8..11 as on a processor that runs 256-bit vectors in halves.
                const bool avx2 = srcOffset >= 4;
                const bool halved = srcOffset >= 8;
                SCOPED_TRACE(testing::Message()
                    << "seed " << Seed << " case " << caseNumber << ": length " << length << ", target offset "
                    << dstOffset << ", source offset " << srcOffset % 4
                    << (halved        ? ", AVX2 widening in halves allowed"
                               : avx2 ? ", AVX2 widening allowed"
                                      : ", SSE2 only"));
                std::memset(source, Sentinel, sizeof source);
                std::memset(simdTarget, Sentinel, sizeof simdTarget);
                std::memset(scalarTarget, Sentinel, sizeof scalarTarget);
                fillRandom<S>(source + Guard + srcOffset % 4, length, rng);
                std::vector<unsigned char> before(source, source + Bytes);

                auto* src = reinterpret_cast<const S*>(source + Guard + srcOffset % 4);
                const int32_t simdCount = RowKernel_convert<D, S>::processBy(
                    length, reinterpret_cast<D*>(simdTarget + Guard + dstOffset), src, avx2, halved);
                const int32_t scalarCount = Scalar::RowKernel_convert<D, S>::process(
                    length, reinterpret_cast<D*>(scalarTarget + Guard + dstOffset), src);

                ASSERT_EQ(simdCount, (length / 16) * 16);
                ASSERT_EQ(scalarCount, simdCount);
                ASSERT_EQ(std::memcmp(source, before.data(), Bytes), 0) << "source changed";
                for (int i = 0; i < Bytes; ++i) {
                    const int rel = i - Guard - dstOffset;
                    const bool written = rel >= 0 && rel < simdCount * int(sizeof(D));
                    ASSERT_EQ(simdTarget[i], scalarTarget[i]) << "byte " << i;
                    if (!written) {
                        ASSERT_EQ(simdTarget[i], Sentinel) << "byte " << i << " outside the converted run";
                    }
                }
                for (int k = 0; k < simdCount; ++k) {
                    S x;
                    D y;
                    std::memcpy(&x, src + k, sizeof x);
                    std::memcpy(&y, simdTarget + Guard + dstOffset + k * sizeof(D), sizeof y);
                    const D expected = convertFormat<D>(x);
                    ASSERT_EQ(std::memcmp(&y, &expected, sizeof y), 0) << "element " << k;
                }
            }
        }
    }
}

TYPED_TEST(RowConverter, NegativeCountWritesNothing)
{
    using D = typename TypeParam::Target;
    using S = typename TypeParam::Source;
    S source[32] = {};
    D target[32];
    std::memset(target, Sentinel, sizeof target);
    EXPECT_EQ((RowKernel_convert<D, S>::process(-20, target, source)), -16);
    EXPECT_EQ((RowKernel_convert<D, S>::process(-5, target, source)), 0);
    EXPECT_EQ((Scalar::RowKernel_convert<D, S>::process(-20, target, source)), -16);
    for (size_t i = 0; i < sizeof target; ++i)
        ASSERT_EQ(reinterpret_cast<unsigned char*>(target)[i], Sentinel);
    EXPECT_TRUE((RowKernel_convert<D, S>::accepts(17)));
    EXPECT_EQ((RowKernel_convert<D, S>::step()), 16);
}

// Conversions from a core's cache length on take the streaming stores from the target's first
// 16-byte boundary, with the elements before it and after the last whole block from there one by
// one; copies go from the C library's copy to the scalar twin there. Just below and just above that
// length on this processor, at every target offset within 16 bytes (also inside an element) and
// from an odd source address, the SSE2 path writes what the scalar twin writes and nothing around
// the run.
TYPED_TEST(RowConverter, LongRunsMatchTheScalarTwinAtEveryTargetOffset)
{
    using D = typename TypeParam::Target;
    using S = typename TypeParam::Source;
    const int Threshold = int(rowCoreCacheBytes(RowReportedLevel2Bytes) / int64_t(sizeof(D)));
    const int Longest = Threshold + 37;
    auto align16 = [](unsigned char* p) { return p + ((16 - reinterpret_cast<uintptr_t>(p) % 16) % 16); };
    std::mt19937 rng(Seed);
    std::vector<unsigned char> sourceBytes(size_t(Longest) * sizeof(S) + 32);
    unsigned char* sourceStart = align16(sourceBytes.data()) + 1;
    fillRandom<S>(sourceStart, Longest, rng);
    const S* src = reinterpret_cast<const S*>(sourceStart);
    const size_t bytes = size_t(Longest) * sizeof(D) + 2 * Guard + 32;
    std::vector<unsigned char> simdBytes(bytes), scalarBytes(bytes);
    int caseNumber = 0;
    for (int length : {Threshold - 16, Threshold + 37}) {
        const int32_t converted = (length / 16) * 16;
        const size_t runBytes = size_t(converted) * sizeof(D);
        std::memset(scalarBytes.data(), Sentinel, bytes);
        ASSERT_EQ((Scalar::RowKernel_convert<D, S>::process(length, reinterpret_cast<D*>(scalarBytes.data()), src)),
            converted);
        for (int dstOffset = 0; dstOffset < 16; ++dstOffset, ++caseNumber) {
            SCOPED_TRACE(testing::Message() << "seed " << Seed << " case " << caseNumber << ": length " << length
                                            << ", target offset " << dstOffset);
            std::memset(simdBytes.data(), Sentinel, bytes);
            unsigned char* target = align16(simdBytes.data()) + Guard + dstOffset;
            ASSERT_EQ((RowKernel_convert<D, S>::process(length, reinterpret_cast<D*>(target), src)), converted);
            ASSERT_EQ(std::memcmp(target, scalarBytes.data(), runBytes), 0);
            for (unsigned char* p = simdBytes.data(); p < target; ++p)
                ASSERT_EQ(*p, Sentinel) << "byte " << (p - target) << " before the run";
            for (unsigned char* p = target + runBytes; p < simdBytes.data() + bytes; ++p)
                ASSERT_EQ(*p, Sentinel) << "byte " << (p - target) << " after the run";
        }
    }
}

// On both sides of every length where the SSE2 path hands the run to its scalar twin, at every
// pair of byte offsets 0..3 and at target offsets 4, 8 and 12 (a 16-byte boundary one to three
// floats in), each path writes exactly the reference conversion of every element and nothing past
// the run: the path as it runs here, with SSE2 only, and with the AVX2 widening chosen as for a
// processor that runs 256-bit vectors whole and as for one that runs them in halves. The SIMD path
// runs only where the process allows SIMD (not under VEMAR_SCALAR_ONLY=1).
TYPED_TEST(RowConverter, BothSidesOfTheScalarTwinLengthsMatchTheReference)
{
    using D = typename TypeParam::Target;
    using S = typename TypeParam::Source;
    constexpr int ShortCopy = int(RowTwinCopyUpToBytes / int64_t(sizeof(D)));
    constexpr int HalvedShortCopy = int(RowHalvedTwinCopyUpToBytes / int64_t(sizeof(D)));
    constexpr int HalvedCopyOnBoundary = int(RowHalvedTwinCopyOnBoundaryFromBytes / int64_t(sizeof(D)));
    const int lengths[] = {RowTwinFromU16ToF32 - 16, RowTwinFromU16ToF32 + 15, RowTwinFromU8ToF32 - 1,
        RowTwinFromU8ToF32, ShortCopy, ShortCopy + 16, RowHalvedOwnFrom - 1, RowHalvedOwnFrom,
        RowHalvedTwinFromU16ToF32OnBoundary - 16, RowHalvedTwinFromU16ToF32OnBoundary + 15, HalvedShortCopy,
        HalvedShortCopy + 16, HalvedCopyOnBoundary - 16, HalvedCopyOnBoundary};
    constexpr int Longest = std::max({RowTwinFromU8ToF32, RowTwinFromU16ToF32 + 15,
        RowHalvedTwinFromU16ToF32OnBoundary + 15, HalvedShortCopy + 16, HalvedCopyOnBoundary});
    std::mt19937 rng(Seed);
    std::vector<unsigned char> source(size_t(Longest) * sizeof(S) + 2 * Guard);
    std::vector<unsigned char> bytes(size_t(Longest) * sizeof(D) + 2 * Guard + 16);
    // A 16-byte boundary at target.data(), whatever the heap gave.
    unsigned char* const targetStart = bytes.data() + (16 - reinterpret_cast<uintptr_t>(bytes.data()) % 16) % 16;
    const size_t targetSize = bytes.size() - 16;
    fillRandom<S>(source.data(), Longest + Guard / int(sizeof(S)), rng);
    const bool simd = sse2Available() >= 1;
    int caseNumber = 0;
    for (int length : lengths) {
        for (int dstOffset : {0, 1, 2, 3, 4, 8, 12}) {
            for (int srcOffset = 0; srcOffset < 4; ++srcOffset) {
                // The SIMD path as it runs here, the same with SSE2 only, with the AVX2 widening in
                // whole vectors and in halves, the scalar twin.
                for (int path = simd ? 0 : 4; path < 5; ++path, ++caseNumber) {
                    SCOPED_TRACE(testing::Message()
                        << "seed " << Seed << " case " << caseNumber << ": length " << length << ", target offset "
                        << dstOffset << ", source offset " << srcOffset
                        << (path == 0          ? ", SIMD path"
                                   : path == 1 ? ", SIMD path with SSE2 only"
                                   : path == 2 ? ", SIMD path, whole 256-bit vectors"
                                   : path == 3 ? ", SIMD path, 256-bit vectors in halves"
                                               : ", scalar twin"));
                    std::memset(targetStart, Sentinel, targetSize);
                    const S* src = reinterpret_cast<const S*>(source.data() + srcOffset);
                    D* dst = reinterpret_cast<D*>(targetStart + dstOffset);
                    const int32_t converted = path == 0 ? RowKernel_convert<D, S>::process(length, dst, src)
                        : path == 1                     ? RowKernel_convert<D, S>::processBy(length, dst, src, false)
                        : path == 2 ? RowKernel_convert<D, S>::processBy(length, dst, src, true, false)
                        : path == 3 ? RowKernel_convert<D, S>::processBy(length, dst, src, true, true)
                                    : Scalar::RowKernel_convert<D, S>::process(length, dst, src);
                    ASSERT_EQ(converted, length / 16 * 16);
                    for (int k = 0; k < converted; ++k) {
                        S x;
                        D y;
                        std::memcpy(&x, src + k, sizeof x);
                        std::memcpy(&y, targetStart + dstOffset + k * sizeof(D), sizeof y);
                        const D expected = convertFormat<D>(x);
                        ASSERT_EQ(std::memcmp(&y, &expected, sizeof y), 0) << "element " << k;
                    }
                    for (size_t i = 0; i < targetSize; ++i) {
                        if (i < size_t(dstOffset) || i >= dstOffset + size_t(converted) * sizeof(D)) {
                            ASSERT_EQ(targetStart[i], Sentinel) << "byte " << i << " outside the run";
                        }
                    }
                }
            }
        }
    }
}

// What ask(count, target, source) answers for the converter named "D from S", with the addresses
// dst and src as its pointers.
template <typename Ask>
bool askConverter(const std::string& converter, int32_t count, uintptr_t dst, uintptr_t src, Ask ask)
{
    auto as = [&](auto* target, auto* source) {
        return ask(count, reinterpret_cast<decltype(target)>(dst), reinterpret_cast<decltype(source)>(src));
    };
    if (converter == "f32 from u8")
        return as(static_cast<f32*>(nullptr), static_cast<const u8*>(nullptr));
    if (converter == "f32 from u16")
        return as(static_cast<f32*>(nullptr), static_cast<const u16*>(nullptr));
    if (converter == "u8 from u8")
        return as(static_cast<u8*>(nullptr), static_cast<const u8*>(nullptr));
    if (converter == "u16 from u8")
        return as(static_cast<u16*>(nullptr), static_cast<const u8*>(nullptr));
    if (converter == "u8 from u16")
        return as(static_cast<u8*>(nullptr), static_cast<const u16*>(nullptr));
    if (converter == "u8 from f32")
        return as(static_cast<u8*>(nullptr), static_cast<const f32*>(nullptr));
    if (converter == "u16 from u16")
        return as(static_cast<u16*>(nullptr), static_cast<const u16*>(nullptr));
    if (converter == "f32 from f32")
        return as(static_cast<f32*>(nullptr), static_cast<const f32*>(nullptr));
    ADD_FAILURE() << "no converter named " << converter;
    return false;
}

// Where the SSE2 path hands a run to its scalar twin, on both sides of each length that decides it,
// for processors that report a core's cache of 1 MiB and of 2 MiB, and one that reports none
// (taken as 2 MiB): equal formats go to the C library's copy from 144 bytes (16-bit: 160) up to a
// core's cache and to the twin past it, whatever the alignment; the lengths from which conversions
// stream follow the reported cache. Where the processor widens to float with AVX2, the twin takes
// those conversions only where they would stream short of their own streaming length; where it
// runs 256-bit vectors as two halves, the lengths and alignments below hold. Only the addresses
// count here; nothing is read or written.
TEST(RowConverterTwin, TakesTheTwinWhereItIsNoSlowerByTheReportedCache)
{
    constexpr uintptr_t Base = uintptr_t(1) << 20; // 16-byte aligned
    for (const int64_t reported : {int64_t(1) << 20, int64_t(2) << 20, int64_t(0)}) {
        const int32_t core = int32_t(reported > 0 ? reported : int64_t(2) << 20);
        // The first whole steps whose source and target bytes reach the widening runs' streaming length.
        auto firstOwnStream = [core](int32_t bytesPerElement) {
            const int32_t elements = (RowWideningStreamingCoreCaches * core + bytesPerElement - 1) / bytesPerElement;
            return (elements + KernelStep - 1) / KernelStep * KernelStep;
        };
        const int32_t wordOwn = firstOwnStream(3);
        const int32_t floatOwn = firstOwnStream(5);
        const int32_t floatFromWordOwn = firstOwnStream(6);
        struct Case
        {
            const char* converter;
            int32_t count;
            uintptr_t dstOffset, srcOffset;
            bool twin;
        };
        const Case cases[] = {
            {"f32 from u8", RowTwinFromU8ToF32 - 16, 0, 0, false},
            {"f32 from u8", RowTwinFromU8ToF32 - 1, 0, 0, false}, // its whole steps are one step fewer
            {"f32 from u8", RowTwinFromU8ToF32, 0, 0, true},
            {"f32 from u8", core / 4 - 16, 0, 0, true},
            {"f32 from u8", core / 4, 0, 0, true}, // streams, short of its own length
            {"f32 from u8", floatOwn - 16, 0, 0, true},
            {"f32 from u8", floatOwn, 0, 0, false}, // streams
            {"f32 from u8", floatOwn, 1, 0, true}, // cannot stream: misaligned to its element
            {"f32 from u16", RowTwinFromU16ToF32 - 16, 0, 0, false},
            {"f32 from u16", RowTwinFromU16ToF32, 0, 0, true},
            {"f32 from u16", RowTwinFromU16ToF32, 3, 1, true},
            {"f32 from u16", core / 4 - 16, 0, 0, true},
            {"f32 from u16", core / 4, 0, 0, true}, // streams, short of its own length
            {"f32 from u16", floatFromWordOwn - 16, 0, 0, true},
            {"f32 from u16", floatFromWordOwn, 0, 0, false}, // streams
            {"f32 from u16", floatFromWordOwn, 2, 0, true}, // cannot stream: misaligned to its element
            {"u16 from u8", RowTwinFromU8ToF32, 0, 0, false},
            {"u16 from u8", core / 2 - 16, 0, 0, false},
            {"u16 from u8", core / 2, 0, 0, true},
            {"u16 from u8", wordOwn - 16, 2, 0, true},
            {"u16 from u8", wordOwn, 2, 0, false},
            {"u16 from u8", wordOwn, 1, 0, true}, // cannot stream: plain stores off a boundary, the twin
            {"u16 from u8", RowTwinFromU8ToU16Unaligned - 16, 2, 0, false},
            {"u16 from u8", RowTwinFromU8ToU16Unaligned, 2, 0, true},
            {"u16 from u8", RowTwinFromU8ToU16Unaligned, 0, 0, false}, // on a boundary: its own path
            {"u16 from u8", RowTwinFromU8ToU16Unaligned, 16, 0, false},
            {"u8 from f32", core, 0, 1, false},
            {"u8 from u16", core, 1, 0, false},
            // Copies: the twin up to 128 bytes (but for floats), the C library's copy up to a core's
            // cache, the twin past it.
            {"u8 from u8", 128, 0, 0, true},
            {"u8 from u8", 143, 3, 1, true},
            {"u8 from u8", 144, 0, 0, false},
            {"u8 from u8", core, 0, 15, false},
            {"u8 from u8", core + 16, 0, 0, true},
            {"u8 from u8", core + 16, 1, 0, true},
            {"u8 from u8", 1 << 25, 1, 0, true},
            {"u16 from u16", 64, 0, 0, true},
            {"u16 from u16", 80, 0, 0, false},
            {"u16 from u16", core / 2, 2, 0, false},
            {"u16 from u16", core / 2 + 16, 0, 0, true},
            {"u16 from u16", 1 << 25, 0, 0, true},
            {"u16 from u16", 1 << 25, 1, 0, true}, // misaligned to its element
            {"f32 from f32", 16, 0, 0, false},
            {"f32 from f32", core / 4, 4, 0, false},
            {"f32 from f32", core / 4 + 16, 0, 0, true},
            {"f32 from f32", 1 << 25, 0, 0, true},
        };
        // The same widenings to float on a processor with AVX2, and one conversion without that form.
        const Case avx2Cases[] = {
            {"f32 from u8", 64, 0, 0, false},
            {"f32 from u8", RowTwinFromU8ToF32, 0, 0, false},
            {"f32 from u8", core / 4 - 16, 3, 1, false},
            {"f32 from u8", core / 4, 0, 0, true}, // streams, short of its own length
            {"f32 from u8", floatOwn, 0, 0, false}, // streams
            {"f32 from u8", floatOwn, 1, 0, false}, // cannot stream: misaligned to its element
            {"f32 from u16", RowTwinFromU16ToF32, 0, 0, false},
            {"f32 from u16", core / 4 - 16, 2, 1, false},
            {"f32 from u16", core / 4, 0, 0, true}, // streams, short of its own length
            {"f32 from u16", floatFromWordOwn, 0, 0, false}, // streams
            {"f32 from u16", floatFromWordOwn, 2, 0, false}, // cannot stream: misaligned to its element
            {"u16 from u8", RowTwinFromU8ToU16Unaligned, 2, 0, true},
        };
        // On a processor that runs 256-bit vectors as two halves: widening to float below 128
        // elements, 8-bit sources to a target off its element, and 16-bit ones to a 16-byte
        // boundary from 1024 go to the twin; copies of at most 512 bytes, and to a 16-byte boundary
        // from 8 KiB, go to the twin up to a core's cache.
        const Case halvedCases[] = {
            {"f32 from u8", 112, 0, 0, true},
            {"f32 from u8", 127, 4, 0, true}, // its whole steps are one step fewer
            {"f32 from u8", 128, 0, 0, false},
            {"f32 from u8", 128, 4, 1, false},
            {"f32 from u8", 128, 1, 0, true}, // misaligned to its element
            {"f32 from u8", 4096, 2, 0, true},
            {"f32 from u8", 4096, 0, 0, false},
            {"f32 from u8", core / 4 - 16, 12, 0, false},
            {"f32 from u8", core / 4, 0, 0, true}, // streams, short of its own length
            {"f32 from u8", floatOwn, 0, 0, false}, // streams
            {"f32 from u16", 112, 0, 0, true},
            {"f32 from u16", 112, 4, 0, true},
            {"f32 from u16", 64, 2, 0, false}, // misaligned to its element: the twin goes element by element
            {"f32 from u16", 128, 0, 0, false},
            {"f32 from u16", 1008, 0, 1, false},
            {"f32 from u16", 1024, 0, 0, true},
            {"f32 from u16", 1024, 4, 0, false},
            {"f32 from u16", 1024, 16, 2, true},
            {"f32 from u16", core / 4 - 16, 8, 0, false},
            {"f32 from u16", core / 4 - 16, 0, 0, true},
            {"f32 from u16", core / 4, 0, 0, true}, // streams, short of its own length
            {"f32 from u16", floatFromWordOwn, 0, 0, false}, // streams
            {"u16 from u8", 64, 0, 0, false}, // no four-lane form: as on any processor
            {"u16 from u8", RowTwinFromU8ToU16Unaligned, 2, 0, true},
            {"u8 from u8", 512, 0, 0, true},
            {"u8 from u8", 512, 3, 1, true},
            {"u8 from u8", 528, 3, 0, false},
            {"u8 from u8", 528, 0, 0, false},
            {"u8 from u8", 8176, 0, 0, false},
            {"u8 from u8", 8192, 0, 7, true},
            {"u8 from u8", 8192, 1, 0, false},
            {"u8 from u8", core, 16, 0, true},
            {"u8 from u8", core, 8, 0, false},
            {"u8 from u8", core + 16, 8, 0, true}, // past a core's cache
            {"u16 from u16", 256, 2, 0, true},
            {"u16 from u16", 272, 2, 0, false},
            {"u16 from u16", 2048, 0, 0, false},
            {"u16 from u16", 4096, 0, 0, true},
            {"u16 from u16", 4096, 4, 0, false},
            {"f32 from f32", 16, 0, 0, true},
            {"f32 from f32", 128, 4, 0, true},
            {"f32 from f32", 144, 4, 0, false},
            {"f32 from f32", 2032, 0, 0, false},
            {"f32 from f32", 2048, 0, 0, true},
            {"f32 from f32", core / 4, 4, 0, false},
            {"f32 from f32", 1 << 25, 4, 0, true},
            {"u8 from f32", 64, 0, 0, false},
        };
        auto check = [&](const auto& table, bool avx2, bool halved) {
            for (const Case& c : table) {
                const uintptr_t dst = Base + c.dstOffset;
                const uintptr_t src = Base * 64 + c.srcOffset;
                const bool twin
                    = askConverter(c.converter, c.count, dst, src, [&](int32_t n, auto* target, auto* source) {
                          return rowConvertTakesScalarTwin(n, target, source, reported, avx2, halved);
                      });
                EXPECT_EQ(twin, c.twin) << c.converter << ", " << c.count << " elements, target at +" << c.dstOffset
                                        << ", source at +" << c.srcOffset << ", a core's cache reported as " << reported
                                        << (halved        ? ", AVX2 in halves"
                                                   : avx2 ? ", AVX2"
                                                          : ", SSE2 only");
            }
        };
        check(cases, false, false);
        check(avx2Cases, true, false);
        check(halvedCases, true, true);
    }
}

template <typename Pair> class RowConverterFromU8 : public ::testing::Test
{
};

using FromU8Pairs = ::testing::Types<ConverterPair<u16, u8>, ConverterPair<f32, u8>>;
TYPED_TEST_SUITE(RowConverterFromU8, FromU8Pairs, PairNames);

// Runs from an 8-bit source just below and at the length from which they stream again, the target
// one element past a 16-byte boundary: the SSE2 path writes what the scalar twin writes and nothing
// around the run.
TYPED_TEST(RowConverterFromU8, BothSidesOfTheStreamingLength)
{
    using D = typename TypeParam::Target;
    if (sse2Available() < 1)
        GTEST_SKIP() << "SIMD paths are off in this process";
    constexpr int64_t PerElement = int64_t(sizeof(D) + sizeof(u8));
    const int64_t ownBytes = RowWideningStreamingCoreCaches * rowCoreCacheBytes(RowReportedLevel2Bytes);
    const int32_t Own = int32_t((ownBytes + PerElement - 1) / PerElement + KernelStep - 1) / KernelStep * KernelStep;
    std::vector<unsigned char> source(size_t(Own) + 64);
    std::mt19937 rng(Seed);
    fillRandom<u8>(source.data(), int(source.size()), rng);
    const size_t bytes = size_t(Own) * sizeof(D) + 2 * Guard + 32;
    std::vector<unsigned char> simdBytes(bytes), scalarBytes(bytes);
    auto align16 = [](unsigned char* p) { return p + ((16 - reinterpret_cast<uintptr_t>(p) % 16) % 16); };
    const u8* src = align16(source.data());
    for (int32_t length : {Own - 16, Own}) {
        SCOPED_TRACE(testing::Message() << "seed " << Seed << ", length " << length);
        const size_t runBytes = size_t(length) * sizeof(D);
        std::memset(simdBytes.data(), Sentinel, bytes);
        std::memset(scalarBytes.data(), Sentinel, bytes);
        D* target = reinterpret_cast<D*>(align16(simdBytes.data()) + Guard + sizeof(D));
        ASSERT_EQ((RowKernel_convert<D, u8>::process(length, target, src)), length);
        ASSERT_EQ(
            (Scalar::RowKernel_convert<D, u8>::process(length, reinterpret_cast<D*>(scalarBytes.data()), src)), length);
        const auto* written = reinterpret_cast<const unsigned char*>(target);
        ASSERT_EQ(std::memcmp(written, scalarBytes.data(), runBytes), 0);
        for (const unsigned char* p = simdBytes.data(); p < written; ++p)
            ASSERT_EQ(*p, Sentinel) << "byte " << (p - written) << " before the run";
        for (const unsigned char* p = written + runBytes; p < simdBytes.data() + bytes; ++p)
            ASSERT_EQ(*p, Sentinel) << "byte " << (p - written) << " after the run";
    }
}

TEST(RowConverterValues, FloatRowsClampLikeTheScalarRule)
{
    const FloatCase(&cases)[16] = FloatWorkedValues;
    f32 source[16];
    for (int i = 0; i < 16; ++i)
        source[i] = cases[i].x;
    u8 bytes[16];
    u16 words[16];
    ASSERT_EQ((RowKernel_convert<u8, f32>::process(16, bytes, source)), 16);
    ASSERT_EQ((RowKernel_convert<u16, f32>::process(16, words, source)), 16);
    for (int i = 0; i < 16; ++i) {
        EXPECT_EQ(bytes[i], cases[i].toU8) << cases[i].x;
        EXPECT_EQ(words[i], cases[i].toU16) << cases[i].x;
    }
}

TEST(RowConverterValues, CountOf40LeavesTheRestToTheCaller)
{
    u8 source[40];
    u16 target[40];
    for (int i = 0; i < 40; ++i)
        source[i] = u8(i + 1);
    std::fill(std::begin(target), std::end(target), u16(7));
    EXPECT_EQ((RowKernel_convert<u16, u8>::process(40, target, source)), 32);
    for (int i = 0; i < 40; ++i)
        EXPECT_EQ(target[i], i < 32 ? (i + 1) * 257 : 7) << i;
}

} // namespace

// Where the SSE2 path streams: conversions from a core's cache length on, by the cache the processor
// reports; copies between equal formats never, at any length or alignment. Only the addresses count
// here.
TEST(RowConverterStreams, ConversionsStreamFromACoresCacheAndCopiesNever)
{
    constexpr uintptr_t Base = uintptr_t(1) << 20; // 16-byte aligned
    for (const int32_t core : {1 << 20, 2 << 20}) {
        struct Case
        {
            const char* converter;
            int32_t count;
            uintptr_t dstOffset;
            bool streams;
        };
        const Case cases[] = {
            {"u16 from u8", core / 2 - 16, 0, false},
            {"u16 from u8", core / 2, 0, true},
            {"u16 from u8", core / 2, 2, true},
            {"u16 from u8", core / 2, 1, false}, // misaligned to its element
            {"f32 from u16", core / 4 - 16, 4, false},
            {"f32 from u16", core / 4, 4, true},
            {"u8 from f32", core, 0, true},
            {"u8 from u8", core, 0, false},
            {"u8 from u8", 1 << 25, 0, false},
            {"u16 from u16", 1 << 25, 0, false},
            {"u16 from u16", 1 << 25, 2, false},
            {"f32 from f32", 1 << 25, 0, false},
        };
        for (const Case& c : cases) {
            const uintptr_t dst = Base + c.dstOffset;
            const uintptr_t src = Base * 64;
            const bool streams = askConverter(c.converter, c.count, dst, src,
                [&](int32_t n, auto* target, auto* source) { return rowConvertStreams(n, target, source, core); });
            EXPECT_EQ(streams, c.streams) << c.converter << ", " << c.count << " elements, target at +" << c.dstOffset
                                          << ", a core's cache reported as " << core;
        }
    }
}
