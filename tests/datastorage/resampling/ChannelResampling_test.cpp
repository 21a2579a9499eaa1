#include "datastorage/channels/DataChannel.h"
#include "datastorage/resampling/ChannelResampling.h"
#include "datastorage/resampling/LevelReduction.h"
#include "datastorage/tiles/TileDescriptor.h"
#include "kernels/SimdSwitch.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <stdexcept>
#include <vector>

using namespace Vemar::DataStorage;

namespace {

template <typename T> DataChannel::ptr_t makeChannel(int w, int h, const std::vector<T>& pixels)
{
    DataChannel::ptr_t channel(new DataChannel(QSize(w, h), channelTypeOf<T>));
    if (!pixels.empty()) {
        EXPECT_TRUE(channel->writeRect(DataRect(0, 0, w, h), pixels.data(), int64_t(w) * int64_t(sizeof(T))));
    }
    return channel;
}

template <typename T> DataChannel::ptr_t filledChannel(int w, int h, T value)
{
    DataChannel::ptr_t channel(new DataChannel(QSize(w, h), channelTypeOf<T>));
    channel->fill(channel->bounds(), &value);
    return channel;
}

template <typename T> std::vector<T> readChannel(const DataChannel& channel, const DataRect& r)
{
    std::vector<T> pixels(size_t(r.width() * r.height()));
    EXPECT_TRUE(channel.readRect(r, pixels.data(), r.width() * int64_t(sizeof(T))));
    return pixels;
}

template <typename T> std::vector<T> readAll(const DataChannel& channel)
{
    return readChannel<T>(channel, channel.bounds());
}

template <typename T> T at(const DataChannel& channel, int x, int y)
{
    return readChannel<T>(channel, DataRect(x, y, x + 1, y + 1))[0];
}

using Scaler = bool (*)(DataChannel&, const DataChannel&, const DataRect&, const DataRect&);

} // namespace

// ---- the 2:1 reductions ----

template <typename T> class HalvingByType : public ::testing::Test
{
};
using ElementTypes = ::testing::Types<uint8_t, uint16_t, float, double>;
TYPED_TEST_SUITE(HalvingByType, ElementTypes);

TYPED_TEST(HalvingByType, BoxAveragesBlocksPairsAndCopiesTheCorner)
{
    using T = TypeParam;
    const bool integral = std::is_integral_v<T>;
    const T scale = integral ? T(1) : T(0.0625);
    // 3 x 3: one full block, a column pair, a row pair and the corner.
    const std::vector<T> in = {T(1 * scale), T(2 * scale), T(5 * scale), T(3 * scale), T(4 * scale), T(6 * scale),
        T(7 * scale), T(9 * scale), T(11 * scale)};
    auto source = makeChannel<T>(3, 3, in);
    auto target = makeChannel<T>(2, 2, {});
    ASSERT_TRUE(scaleChannelHalfBox(*target, *source, DataRect(0, 0, 2, 2), DataRect(0, 0, 3, 3)));
    const std::vector<T> out = readAll<T>(*target);
    if (integral) {
        // (1 + 2 + 3 + 4) >> 2 truncates; pairs round: (5 + 6 + 1) >> 1, (7 + 9 + 1) >> 1.
        EXPECT_EQ(out, (std::vector<T>{2, 6, 8, 11}));
    } else {
        EXPECT_EQ(out, (std::vector<T>{T(2.5 * scale), T(5.5 * scale), T(8 * scale), T(11 * scale)}));
    }
}

TYPED_TEST(HalvingByType, PickTakesTheTopRightOfABlockForSmallSamples)
{
    using T = TypeParam;
    const std::vector<T> in = {T(0), T(1), T(2), T(3), T(0), T(4), T(5), T(6), T(7)};
    auto source = makeChannel<T>(3, 3, in);
    auto target = makeChannel<T>(2, 2, {});
    ASSERT_TRUE(scaleChannelHalfPick(*target, *source, DataRect(0, 0, 2, 2), DataRect(0, 0, 3, 3)));
    // Index 1 every time: top-right of the block, bottom of the column pair, right of the row pair.
    EXPECT_EQ(readAll<T>(*target), (std::vector<T>{T(1), T(4), T(6), T(7)}));
}

TYPED_TEST(HalvingByType, UniformSourceTilesFillWithoutSampling)
{
    using T = TypeParam;
    const T value = std::is_integral_v<T> ? T(77) : T(0.75);
    auto source = filledChannel<T>(256, 130, value);
    auto target = makeChannel<T>(128, 65, {});
    ASSERT_TRUE(scaleChannelHalfBox(*target, *source, DataRect(0, 0, 128, 65), DataRect(0, 0, 256, 130)));
    for (T v : readAll<T>(*target))
        ASSERT_EQ(v, value);
}

// A reduction over many tiles, from an odd source offset to the image's ragged edge, against a
// plain model, with the SSE2 rows and with the scalar rows. The target's tiles are shared with a
// copy first: the copy keeps its pixels (whole tiles are replaced, not written through), and
// what lies outside the reduced rectangle keeps the target's old value.
TYPED_TEST(HalvingByType, LargeReductionsMatchAPlainModelAndLeaveSharersAlone)
{
    using T = TypeParam;
    const int w = 301, h = 263;
    std::vector<T> in(size_t(w) * h);
    for (size_t k = 0; k < in.size(); ++k) {
        const uint32_t v = uint32_t(k * 2654435761u) >> 7;
        in[k] = std::is_integral_v<T> ? T(v) : T(double(v % 100000) / 65536.0);
    }
    auto source = makeChannel<T>(w, h, in);
    const DataRect s(3, 2, w, h);
    const DataRect d = HalvedRect(s);
    const T old = T(9);
    auto within
        = [](const DataRect& r, int x, int y) { return x >= r.left && x < r.right && y >= r.top && y < r.bottom; };
    for (Scaler scaler : {&scaleChannelHalfBox, &scaleChannelHalfPick}) {
        for (int simd : {1, 0}) {
            SCOPED_TRACE(::testing::Message() << (scaler == &scaleChannelHalfBox ? "box" : "pick") << " simd " << simd);
            setSse2Available(simd);
            auto target = filledChannel<T>(160, 140, old);
            const DataChannel sharer(*target);
            ASSERT_TRUE(scaler(*target, *source, d, s));
            const std::vector<T> out = readAll<T>(*target);
            for (int y = 0; y < 140; ++y) {
                for (int x = 0; x < 160; ++x) {
                    const T got = out[size_t(y) * 160 + x];
                    if (!within(d, x, y)) {
                        ASSERT_EQ(got, old) << x << "," << y;
                        continue;
                    }
                    std::vector<T> group;
                    for (int sy = 2 * y; sy <= 2 * y + 1; ++sy)
                        for (int sx = 2 * x; sx <= 2 * x + 1; ++sx)
                            if (within(s, sx, sy))
                                group.push_back(in[size_t(sy) * w + sx]);
                    ASSERT_FALSE(group.empty());
                    if (scaler == &scaleChannelHalfPick) {
                        ASSERT_NE(std::find(group.begin(), group.end(), got), group.end()) << x << "," << y;
                        continue;
                    }
                    T expected = group[0];
                    if (group.size() == 4) {
                        if constexpr (std::is_integral_v<T>)
                            expected = T((uint32_t(group[0]) + group[1] + group[2] + group[3]) >> 2);
                        else
                            expected = (((group[0] + group[1]) + group[2]) + group[3]) * T(0.25);
                    } else if (group.size() == 2) {
                        if constexpr (std::is_integral_v<T>)
                            expected = T((uint32_t(group[0]) + group[1] + 1) >> 1);
                        else
                            expected = (group[0] + group[1]) * T(0.5);
                    }
                    ASSERT_EQ(got, expected) << x << "," << y;
                }
            }
            for (T v : readAll<T>(sharer))
                ASSERT_EQ(v, old);
        }
    }
    setSse2Available(redetectSse2());
}

// Both reductions of the w x h samples in with the vector rows and with the scalar rows, bit for
// bit, over several source rectangles.
template <typename T> void checkVectorRowsEqualScalarRows(const std::vector<T>& in, int w, int h)
{
    auto source = makeChannel<T>(w, h, in);
    const DataRect sources[] = {{0, 0, 256, 256}, {0, 0, w, h}, {3, 2, w, h}, {1, 5, w - 2, h - 3}, {65, 63, 190, 129}};
    for (Scaler scaler : {&scaleChannelHalfBox, &scaleChannelHalfPick}) {
        for (const DataRect& s : sources) {
            SCOPED_TRACE(::testing::Message() << (scaler == &scaleChannelHalfBox ? "box " : "pick ") << s.left << ","
                                              << s.top << "," << s.right << "," << s.bottom);
            std::vector<T> outs[2];
            for (int simd : {1, 0}) {
                setSse2Available(simd);
                auto target = filledChannel<T>(160, 140, T(9));
                ASSERT_TRUE(scaler(*target, *source, HalvedRect(s), s));
                outs[simd] = readAll<T>(*target);
            }
            EXPECT_EQ(0, std::memcmp(outs[0].data(), outs[1].data(), outs[0].size() * sizeof(T)));
        }
    }
}

// Both reductions with the vector rows (AVX2 for the 8-bit and double ones where the processor has
// it) and with the scalar rows, bit for bit, on seeded samples: whole tiles, odd offsets and partial
// tiles at every edge. Floating-point samples come once with large and negative ones everywhere,
// which the pick hashes, and once in [0, 2) with a rare large one, so that most runs of blocks
// take the pick's quick test and some fail it.
TYPED_TEST(HalvingByType, VectorRowsEqualScalarRows)
{
    using T = TypeParam;
    const int w = 301, h = 263;
    for (const uint32_t wideOneIn : {8u, 600u}) {
        if (std::is_integral_v<T> && wideOneIn != 8)
            continue;
        std::mt19937 rng(20261214 + wideOneIn);
        const double smallFrom = wideOneIn == 8 ? -0.5 : 0.0;
        std::vector<T> in(size_t(w) * h);
        for (T& v : in) {
            if constexpr (std::is_integral_v<T>)
                v = T(rng());
            else
                v = T(rng() % wideOneIn == 0 ? std::uniform_real_distribution<double>(-1e6, 1e6)(rng)
                                             : std::uniform_real_distribution<double>(smallFrom, 2.0)(rng));
        }
        checkVectorRowsEqualScalarRows(in, w, h);
    }
    setSse2Available(redetectSse2());
}

template <typename T> class PickOfWholeTiles : public ::testing::Test
{
};
using FloatElementTypes = ::testing::Types<float, double>;
TYPED_TEST_SUITE(PickOfWholeTiles, FloatElementTypes);

// The pick of four whole float or double tiles, where every run of blocks but one takes the quick
// test: one sample that fails it (NaN, a negative zero, a negative, 2 and past, beyond the range the
// seed settles) at the first and last blocks of each run and half row, in upper and lower rows and
// in every quad, gives the same bits with the vector rows as with the scalar rows.
TYPED_TEST(PickOfWholeTiles, OneSampleOutsideTheQuickTestAnywhere)
{
    using T = TypeParam;
    std::mt19937 rng(20261218);
    std::vector<T> in(128 * 128);
    for (T& v : in)
        v = T(std::uniform_real_distribution<double>(0.0, 1.999)(rng));
    const T odd[] = {std::numeric_limits<T>::quiet_NaN(), T(-0.0), T(-0.5), T(2), T(65535.5), T(65536), T(-1), T(1e30),
        -std::numeric_limits<T>::infinity()};
    const DataRect s(0, 0, 128, 128);
    for (const int x : {0, 1, 30, 31, 32, 33, 62, 63, 64, 65, 95, 96, 126, 127}) {
        for (const int y : {0, 1, 62, 63, 64, 65, 127}) {
            for (const T v : odd) {
                SCOPED_TRACE(::testing::Message() << x << "," << y << " holds " << v);
                std::vector<T> samples = in;
                samples[size_t(y) * 128 + size_t(x)] = v;
                auto source = makeChannel<T>(128, 128, samples);
                std::vector<T> outs[2];
                for (int simd : {1, 0}) {
                    setSse2Available(simd);
                    auto target = filledChannel<T>(64, 64, T(9));
                    ASSERT_TRUE(scaleChannelHalfPick(*target, *source, HalvedRect(s), s));
                    outs[simd] = readAll<T>(*target);
                }
                ASSERT_EQ(0, std::memcmp(outs[0].data(), outs[1].data(), outs[0].size() * sizeof(T)));
            }
        }
    }
    setSse2Available(redetectSse2());
}

// Whole source tiles that are uniform among tiles that hold data, in one reduction over many
// destination tiles: each destination tile takes the values of its own source tiles, with the
// SSE2 rows and the scalar rows, whether its neighbours were uniform or not.
TYPED_TEST(HalvingByType, UniformAndDataTilesMixedInOneReduction)
{
    using T = TypeParam;
    const int w = 320, h = 256;
    std::vector<T> in(size_t(w) * h);
    for (size_t k = 0; k < in.size(); ++k) {
        const uint32_t v = uint32_t(k * 2246822519u) >> 9;
        in[k] = std::is_integral_v<T> ? T(v) : T(double(v % 4096) / 4096.0);
    }
    // Uniform tiles: (1, 0), (2, 0), (4, 1), and (0, 3) to (3, 3) with one value each.
    const DataRect uniformRects[] = {{64, 0, 192, 64}, {256, 64, 320, 128}, {0, 192, 256, 256}};
    for (size_t r = 0; r < 3; ++r) {
        const DataRect& u = uniformRects[r];
        for (int y = u.top; y < u.bottom; ++y)
            for (int x = u.left; x < u.right; ++x)
                in[size_t(y) * w + x] = std::is_integral_v<T> ? T(11 + 40 * r) : T(0.125 * double(r + 1));
    }
    auto source = makeChannel<T>(w, h, in);
    ASSERT_TRUE(source->isTileUniform(1));
    ASSERT_FALSE(source->isTileUniform(0));
    for (int simd : {1, 0}) {
        SCOPED_TRACE(::testing::Message() << "simd " << simd);
        setSse2Available(simd);
        auto target = filledChannel<T>(w / 2, h / 2, T(9));
        ASSERT_TRUE(scaleChannelHalfBox(*target, *source, DataRect(0, 0, w / 2, h / 2), DataRect(0, 0, w, h)));
        const std::vector<T> out = readAll<T>(*target);
        for (int y = 0; y < h / 2; ++y) {
            for (int x = 0; x < w / 2; ++x) {
                const T a = in[size_t(2 * y) * w + 2 * x], b = in[size_t(2 * y) * w + 2 * x + 1];
                const T c = in[size_t(2 * y + 1) * w + 2 * x], d = in[size_t(2 * y + 1) * w + 2 * x + 1];
                T expected;
                if constexpr (std::is_integral_v<T>)
                    expected = T((uint32_t(a) + b + c + d) >> 2);
                else
                    expected = (((a + b) + c) + d) * T(0.25);
                ASSERT_EQ(out[size_t(y) * (w / 2) + x], expected) << x << "," << y;
            }
        }
    }
    setSse2Available(redetectSse2());
}

// Rectangles that span the whole int range: the footprint's products of offsets and lengths pass
// 64 bits (the sanitizer build stops on the overflow). Positions that far out are coarse in
// single precision, so the results are only checked to be untouched (0) or in the source's range.
TEST(Resampling, RectanglesSpanningTheIntRangeMapWithoutOverflow)
{
    std::vector<uint8_t> in(64);
    for (size_t k = 0; k < in.size(); ++k)
        in[k] = uint8_t(3 * k + 1);
    auto source = makeChannel<uint8_t>(64, 1, in);
    const DataRect all(INT32_MIN, 0, INT32_MAX, 1);
    for (Scaler scaler : {&scaleChannelNearest, &scaleChannelBilinear, &scaleChannelBicubic}) {
        auto target = makeChannel<uint8_t>(64, 1, {});
        ASSERT_TRUE(scaler(*target, *source, all, all));
        for (uint8_t v : readAll<uint8_t>(*target))
            EXPECT_LE(v, 190);
    }
}

TEST(Halving, RectanglesMustCorrespond)
{
    auto source = makeChannel<uint8_t>(9, 5, std::vector<uint8_t>(45, 8));
    auto target = filledChannel<uint8_t>(5, 3, 1);
    EXPECT_FALSE(scaleChannelHalfBox(*target, *source, DataRect(0, 0, 4, 3), DataRect(0, 0, 9, 5)));
    EXPECT_FALSE(scaleChannelHalfPick(*target, *source, DataRect(0, 0, 5, 2), DataRect(0, 0, 9, 5)));
    EXPECT_EQ(at<uint8_t>(*target, 0, 0), 1);
    EXPECT_TRUE(scaleChannelHalfBox(*target, *source, DataRect(0, 0, 5, 3), DataRect(0, 0, 9, 5)));
    EXPECT_EQ(at<uint8_t>(*target, 4, 2), 8);
}

TEST(Halving, RefusesMismatchedTypesAndRawChannels)
{
    auto source = makeChannel<uint16_t>(4, 4, std::vector<uint16_t>(16, 1000));
    auto target = filledChannel<uint8_t>(2, 2, 3);
    EXPECT_FALSE(scaleChannelHalfBox(*target, *source, DataRect(0, 0, 2, 2), DataRect(0, 0, 4, 4)));
    EXPECT_EQ(readAll<uint8_t>(*target), std::vector<uint8_t>(4, 3));
    DataChannel rawSource(QSize(4, 4), 3);
    DataChannel rawTarget(QSize(2, 2), 3);
    EXPECT_FALSE(scaleChannelHalfPick(rawTarget, rawSource, DataRect(0, 0, 2, 2), DataRect(0, 0, 4, 4)));
}

TEST(Halving, PickOfNegativeAndOddFloatSamplesIsDefined)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const std::vector<float> in = {-1.5f, -70000.0f, nan, 3e38f, -3e38f, 0.5f, 1e10f, -0.0f};
    auto source = makeChannel<float>(4, 2, in);
    auto target = makeChannel<float>(2, 1, {});
    ASSERT_TRUE(scaleChannelHalfPick(*target, *source, DataRect(0, 0, 2, 1), DataRect(0, 0, 4, 2)));
    const std::vector<float> out = readAll<float>(*target);
    // Each result is one of its block's samples (compared bitwise: NaN and -0 count).
    auto oneOf = [](float v, std::initializer_list<float> group) {
        for (float g : group)
            if (std::memcmp(&v, &g, sizeof v) == 0)
                return true;
        return false;
    };
    EXPECT_TRUE(oneOf(out[0], {-1.5f, -70000.0f, -3e38f, 0.5f}));
    EXPECT_TRUE(oneOf(out[1], {nan, 3e38f, 1e10f, -0.0f}));
}

// ---- nearest, bilinear, bicubic, area on small known inputs ----

struct ScaleCase
{
    const char* name;
    Scaler scaler;
    int sw, sh;
    std::vector<uint8_t> source;
    DataRect d;
    DataRect s;
    int dw, dh;
    std::vector<uint8_t> expected;
};

class ScalingTable : public ::testing::TestWithParam<ScaleCase>
{
};

TEST_P(ScalingTable, KnownInputs)
{
    const ScaleCase& c = GetParam();
    auto source = makeChannel<uint8_t>(c.sw, c.sh, c.source);
    auto target = filledChannel<uint8_t>(c.dw, c.dh, 99);
    ASSERT_TRUE(c.scaler(*target, *source, c.d, c.s));
    EXPECT_EQ(readAll<uint8_t>(*target), c.expected);
}

INSTANTIATE_TEST_SUITE_P(Methods, ScalingTable,
    ::testing::Values(
        // Two up: destination columns 0, 1, 2, 3 read source columns 0, 0, 1, 1.
        ScaleCase{"NearestTwoUp", scaleChannelNearest, 2, 1, {10, 20}, DataRect(0, 0, 4, 1), DataRect(0, 0, 2, 1), 4, 1,
            {10, 10, 20, 20}},
        ScaleCase{"NearestEqual", scaleChannelNearest, 3, 2, {1, 2, 3, 4, 5, 6}, DataRect(0, 0, 3, 2),
            DataRect(0, 0, 3, 2), 3, 2, {1, 2, 3, 4, 5, 6}},
        ScaleCase{"NearestThreeToTwo", scaleChannelNearest, 3, 1, {1, 2, 3}, DataRect(0, 0, 2, 1), DataRect(0, 0, 3, 1),
            2, 1, {1, 3}},
        // Samples outside the clipped source keep their value.
        ScaleCase{"NearestBeyondSource", scaleChannelNearest, 2, 1, {5, 6}, DataRect(0, 0, 4, 1), DataRect(0, 0, 4, 1),
            4, 1, {5, 6, 99, 99}},
        ScaleCase{"NearestOffsets", scaleChannelNearest, 4, 1, {1, 2, 3, 4}, DataRect(1, 0, 3, 1), DataRect(2, 0, 4, 1),
            4, 1, {99, 3, 4, 99}},
        // p = 0.5 * (j + 0.5) - 0.5 = 0, 0.25, 0.75, 1.25 (clamped edge).
        ScaleCase{"BilinearTwoUp", scaleChannelBilinear, 2, 1, {0, 100}, DataRect(0, 0, 4, 1), DataRect(0, 0, 2, 1), 4,
            1, {0, 25, 75, 100}},
        ScaleCase{"BilinearHalf", scaleChannelBilinear, 4, 1, {0, 100, 200, 255}, DataRect(0, 0, 2, 1),
            DataRect(0, 0, 4, 1), 2, 1, {50, 228}},
        ScaleCase{"BilinearEqual", scaleChannelBilinear, 3, 1, {7, 8, 9}, DataRect(0, 0, 3, 1), DataRect(0, 0, 3, 1), 3,
            1, {7, 8, 9}},
        ScaleCase{"BicubicEqual", scaleChannelBicubic, 4, 2, {0, 255, 3, 200, 1, 2, 250, 9}, DataRect(0, 0, 4, 2),
            DataRect(0, 0, 4, 2), 4, 2, {0, 255, 3, 200, 1, 2, 250, 9}},
        // The step overshoots and clamps to 0 and 255.
        ScaleCase{"BicubicClamps", scaleChannelBicubic, 4, 1, {0, 0, 255, 255}, DataRect(0, 0, 8, 1),
            DataRect(0, 0, 4, 1), 8, 1, {0, 0, 0, 58, 197, 255, 255, 255}},
        // 4 x 4 blocks: (sum + 8) / 16.
        ScaleCase{"AreaFourByFour", scaleChannelArea, 4, 4, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16},
            DataRect(0, 0, 1, 1), DataRect(0, 0, 4, 4), 1, 1, {9}},
        ScaleCase{"AreaTwoToOne", scaleChannelArea, 4, 1, {1, 2, 10, 11}, DataRect(0, 0, 2, 1), DataRect(0, 0, 4, 1), 2,
            1, {2, 11}},
        // Seven columns onto five: factor 2 leaves the last column without samples; it takes the
        // nearest sample instead of dividing by zero.
        ScaleCase{"AreaSevenOntoFive", scaleChannelArea, 7, 1, {10, 20, 30, 40, 50, 60, 70}, DataRect(0, 0, 5, 1),
            DataRect(0, 0, 7, 1), 5, 1, {15, 35, 55, 70, 70}},
        // Either axis growing makes it nearest.
        ScaleCase{"AreaGrowingIsNearest", scaleChannelArea, 2, 1, {10, 20}, DataRect(0, 0, 4, 1), DataRect(0, 0, 2, 1),
            4, 1, {10, 10, 20, 20}}),
    [](const ::testing::TestParamInfo<ScaleCase>& info) { return std::string(info.param.name); });

TEST(Scaling, WeightTables)
{
    const std::vector<CubicWeight> same = cubicWeights(5, 5);
    for (const CubicWeight& w : same) {
        EXPECT_EQ(w.w[0], 0.0f);
        EXPECT_EQ(w.w[1], 1.0f);
        EXPECT_EQ(w.w[2], 0.0f);
        EXPECT_EQ(w.w[3], 0.0f);
    }
    EXPECT_TRUE(same[0].edge);
    EXPECT_FALSE(same[1].edge);
    EXPECT_FALSE(same[2].edge);
    EXPECT_TRUE(same[3].edge);
    const std::vector<LinearWeight> up = linearWeights(2, 4);
    EXPECT_EQ(up[1].base, 0);
    EXPECT_EQ(up[1].t, 0.25f);
    EXPECT_FALSE(up[1].edge);
    EXPECT_EQ(up[3].base, 1);
    EXPECT_TRUE(up[3].edge);
    // The cubic weights sum to one.
    for (const CubicWeight& w : cubicWeights(3, 7))
        EXPECT_NEAR(w.w[0] + w.w[1] + w.w[2] + w.w[3], 1.0f, 1e-6f);
}

TEST(Scaling, FloatResultsClampWithoutRounding)
{
    auto source = makeChannel<float>(4, 1, {0.0f, 0.0f, 1.0f, 1.0f});
    auto target = makeChannel<float>(8, 1, {});
    ASSERT_TRUE(scaleChannelBicubic(*target, *source, DataRect(0, 0, 8, 1), DataRect(0, 0, 4, 1)));
    const std::vector<float> out = readAll<float>(*target);
    for (float v : out) {
        EXPECT_GE(v, 0.0f);
        EXPECT_LE(v, 1.0f);
    }
    EXPECT_GT(out[3], 0.0f);
    EXPECT_LT(out[3], 1.0f);
    EXPECT_NE(out[3] * 255.0f, std::round(out[3] * 255.0f));
    auto wide = makeChannel<double>(2, 1, {0.0, 1.0});
    auto wideTarget = makeChannel<double>(4, 1, {});
    ASSERT_TRUE(scaleChannelBilinear(*wideTarget, *wide, DataRect(0, 0, 4, 1), DataRect(0, 0, 2, 1)));
    EXPECT_EQ(readAll<double>(*wideTarget), (std::vector<double>{0.0, 0.25, 0.75, 1.0}));
}

TEST(Scaling, SixteenBitSamplesRoundHalfAway)
{
    auto source = makeChannel<uint16_t>(2, 1, {0, 3});
    auto target = makeChannel<uint16_t>(4, 1, {});
    ASSERT_TRUE(scaleChannelBilinear(*target, *source, DataRect(0, 0, 4, 1), DataRect(0, 0, 2, 1)));
    // 0.75 -> 1 and 2.25 -> 2.
    EXPECT_EQ(readAll<uint16_t>(*target), (std::vector<uint16_t>{0, 1, 2, 3}));
}

// ---- uniform footprints ----

TEST(ScalingUniform, AUniformFootprintBecomesASharedUniformTile)
{
    auto source = filledChannel<uint8_t>(256, 256, 40);
    for (Scaler scaler : {scaleChannelNearest, scaleChannelBilinear, scaleChannelBicubic, scaleChannelArea}) {
        auto fresh = filledChannel<uint8_t>(128, 128, 1);
        ASSERT_TRUE(scaler(*fresh, *source, DataRect(0, 0, 128, 128), DataRect(0, 0, 256, 256)));
        for (uint8_t v : readAll<uint8_t>(*fresh))
            ASSERT_EQ(v, 40);
        if (scaler != scaleChannelArea) {
            EXPECT_EQ(fresh->tileDescriptor(0), source->tileDescriptor(0));
            EXPECT_EQ(fresh->tileDescriptor(3), source->tileDescriptor(0));
        }
    }
}

TEST(ScalingUniform, TapsBeyondAUniformFootprintLeaveNoSeam)
{
    // Source tile 0 holds 0 and tile 1 holds 200. Two up, the last column of destination tile 1
    // samples between source columns 63 and 64, outside its footprint [32, 64).
    auto source = filledChannel<uint8_t>(128, 64, 0);
    const uint8_t bright = 200;
    source->fill(DataRect(64, 0, 128, 64), &bright);
    auto bilinearTarget = makeChannel<uint8_t>(256, 128, {});
    ASSERT_TRUE(scaleChannelBilinear(*bilinearTarget, *source, DataRect(0, 0, 256, 128), DataRect(0, 0, 128, 64)));
    EXPECT_EQ(at<uint8_t>(*bilinearTarget, 127, 10), 50); // 0.25 of the way to 200
    EXPECT_EQ(at<uint8_t>(*bilinearTarget, 126, 10), 0);
    EXPECT_EQ(at<uint8_t>(*bilinearTarget, 128, 10), 150);

    auto bicubicTarget = makeChannel<uint8_t>(256, 128, {});
    ASSERT_TRUE(scaleChannelBicubic(*bicubicTarget, *source, DataRect(0, 0, 256, 128), DataRect(0, 0, 128, 64)));
    // Column 125 reaches source column 64 as its last tap; the overshoot below 0 clamps.
    EXPECT_EQ(at<uint8_t>(*bicubicTarget, 125, 10), 0);
    EXPECT_GT(at<uint8_t>(*bicubicTarget, 127, 10), 0);
    EXPECT_LT(at<uint8_t>(*bicubicTarget, 128, 10), 200);
    EXPECT_EQ(at<uint8_t>(*bicubicTarget, 130, 10), 207); // overshoot above 200 stays in range
}

TEST(ScalingUniform, SourceRectanglesBeyondTheSourceAreClamped)
{
    auto source = makeChannel<uint8_t>(4, 4, std::vector<uint8_t>(16, 60));
    auto target = filledChannel<uint8_t>(8, 8, 5);
    ASSERT_TRUE(scaleChannelBicubic(*target, *source, DataRect(0, 0, 8, 8), DataRect(-2, -2, 6, 6)));
    ASSERT_TRUE(scaleChannelBilinear(*target, *source, DataRect(0, 0, 8, 8), DataRect(-2, -2, 6, 6)));
    // Only pixels whose sample lies inside the source were written.
    EXPECT_EQ(at<uint8_t>(*target, 0, 0), 5);
    EXPECT_EQ(at<uint8_t>(*target, 4, 4), 60);
}

TEST(ScalingUniform, AbsurdRectanglesStaySafe)
{
    auto source = makeChannel<uint8_t>(64, 64, std::vector<uint8_t>(64 * 64, 1));
    source->fill(DataRect(0, 0, 1, 1), nullptr);
    const DataRect huge(INT32_MIN, INT32_MIN, INT32_MAX, INT32_MAX);
    for (Scaler scaler : {scaleChannelNearest, scaleChannelBilinear, scaleChannelBicubic, scaleChannelArea}) {
        auto target = filledChannel<uint8_t>(64, 64, 9);
        // Neither a source nor a destination far beyond its channel reads outside it or sizes
        // anything by its whole extent.
        EXPECT_TRUE(scaler(*target, *source, DataRect(0, 0, 64, 64), huge));
        EXPECT_TRUE(scaler(*target, *source, huge, DataRect(0, 0, 64, 64)));
    }
}

// ---- dispatch ----

TEST(ScalingRegion, DispatchAndRefusals)
{
    auto channel = makeChannel<uint8_t>(128, 64, std::vector<uint8_t>(128 * 64, 3));
    auto target = filledChannel<uint8_t>(64, 32, 9);
    // Overlapping rectangles of one channel are refused untouched.
    EXPECT_FALSE(scaleChannelRegion(Nearest, *channel, *channel, DataRect(0, 0, 64, 64), DataRect(32, 0, 96, 64)));
    EXPECT_EQ(at<uint8_t>(*channel, 0, 0), 3);
    // Empty or fully clipped rectangles are nothing to do.
    EXPECT_TRUE(scaleChannelRegion(Bicubic, *target, *channel, DataRect(0, 0, 0, 5), DataRect(0, 0, 10, 10)));
    EXPECT_TRUE(scaleChannelRegion(Bicubic, *target, *channel, DataRect(0, 0, 5, 5), DataRect(500, 0, 510, 10)));
    EXPECT_FALSE(scaleChannelRegion(HalfBox, *target, *channel, DataRect(0, 0, 64, 31), DataRect(0, 0, 128, 64)));
    EXPECT_EQ(at<uint8_t>(*target, 0, 0), 9);
    EXPECT_TRUE(scaleChannelRegion(HalfPick, *target, *channel, DataRect(0, 0, 64, 32), DataRect(0, 0, 128, 64)));
    EXPECT_EQ(at<uint8_t>(*target, 0, 0), 3);
    EXPECT_THROW(scaleChannelRegion(ScalingMethod(6), *target, *channel, DataRect(0, 0, 4, 4), DataRect(0, 0, 8, 8)),
        std::logic_error);
    auto other = makeChannel<uint16_t>(64, 32, {});
    EXPECT_FALSE(scaleChannelRegion(Bilinear, *other, *channel, DataRect(0, 0, 64, 32), DataRect(0, 0, 128, 64)));
    EXPECT_FALSE(scaleChannelArea(*target, *channel, DataRect(0, 0, 0, 0), DataRect(0, 0, 128, 64)));
}

TEST(ScalingArea, SixteenBitSumsDoNotOverflow)
{
    // 512 x 256 samples of 65535 per destination pixel exceed a 32-bit sum.
    auto source = makeChannel<uint16_t>(512, 256, std::vector<uint16_t>(512 * 256, 65535));
    // A data tile: one sample differs so that the uniform path is not taken.
    const uint16_t low = 65533;
    source->writeRect(DataRect(0, 0, 1, 1), &low, 2);
    auto target = makeChannel<uint16_t>(1, 1, {});
    ASSERT_TRUE(scaleChannelArea(*target, *source, DataRect(0, 0, 1, 1), DataRect(0, 0, 512, 256)));
    EXPECT_EQ(at<uint16_t>(*target, 0, 0), 65535);
}
