/*
 * Checks element conversion, fills and blends on raw memory, along with two small numeric helpers.
 * The conversion tests state the rule for one element as a formula, then compare whole rows and
 * blocks with it or with the same conversion done one element at a time. Those in
 * WithAndWithoutSimd run twice, with the SSE2 switch on and off; the switch is shared by the whole
 * process, so the fixture resets it after each test. Buffers are filled with a marker byte, so a
 * write into padding or past the end shows as a difference.
 */
#include "kernels/SimdSwitch.h"
#include "kernels/reference/KernelReference.h"
#include "datastorage/vocabulary/ElementConversion.h"

#include "support/MessageCapture.h"

#include <QByteArray>
#include <QString>
#include <QtGlobal>

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

using namespace Vemar::DataStorage;
using Vemar::Testing::MessageCapture;

namespace {

// A fixed seed makes each run draw the same values, so a failure can be repeated.
constexpr uint32_t Seed = 424242;

// Taken from the kernel reference so that the expected products use the same single-precision
// factors, bit for bit.
const float Inv255f = Vemar::KernelReference::inv255();
const float Inv65535f = Vemar::KernelReference::inv65535();
const float NaNf = std::numeric_limits<float>::quiet_NaN();
const double NaNd = std::numeric_limits<double>::quiet_NaN();

// Each test runs with the SSE2 row converters enabled and with the scalar loop alone; both must
// give the same bytes.
class WithAndWithoutSimd : public ::testing::TestWithParam<bool>
{
protected:
    // Without SSE2 in the processor the test is skipped; forcing the switch on would run
    // instructions it doesn't have, and leaving it off would only repeat the scalar case.
    void SetUp() override
    {
        if (!GetParam())
            setSse2Available(0);
        else if (detectSse2() == 0)
            GTEST_SKIP() << "no SSE2";
        else
            setSse2Available(1);
    }
    // Puts the switch back to what the processor offers. Gtest also calls this after a skip in
    // SetUp, so tests outside the fixture don't inherit a forced setting.
    void TearDown() override { redetectSse2(); }
};

// Names the instances by path, so a failing test ends in /Sse2 or /Scalar instead of /0 or /1.
INSTANTIATE_TEST_SUITE_P(Paths, WithAndWithoutSimd, ::testing::Values(true, false),
    [](const ::testing::TestParamInfo<bool>& info) { return info.param ? "Sse2" : "Scalar"; });

// Converts the whole source in one call, which gives the row converters long runs to work on, and
// then applies the formula to each element. The assertions return from this helper only; the
// calling test goes on with its next type pair.
template <typename D, typename S, typename Formula>
void expectContiguous(ChannelType dstType, ChannelType srcType, const std::vector<S>& source, Formula formula)
{
    std::vector<D> target(source.size());
    ASSERT_TRUE(ConvertMemoryContiguous(target.data(), source.data(), dstType, srcType, int(source.size())));
    for (size_t i = 0; i < source.size(); ++i) {
        const D expected = formula(source[i]);
        // Compares bytes, not values: NaN is never equal to itself, and 0.0 equals -0.0 although
        // their bits differ. The unary plus in the message prints 8-bit elements as numbers and
        // not as characters.
        ASSERT_EQ(std::memcmp(&target[i], &expected, sizeof(D)), 0)
            << "element " << i << " of type " << srcType << " to " << dstType << ": " << +source[i] << " gave "
            << +target[i] << ", expected " << +expected;
    }
}

long clampedRound(double product, double limit)
{
    if (std::isnan(product))
        return 0;
    // The clamp comes before the rounding because lrint has no defined result for values such as
    // 1e300 that don't fit a long. In the default rounding mode ties go to the even neighbour:
    // 127.5 gives 128 and 0.5 gives 0.
    return std::lrint(std::fmin(std::fmax(product, 0.0), limit));
}

std::vector<uint8_t> everyByte()
{
    std::vector<uint8_t> v(256);
    // The counter is an int because a uint8_t would wrap from 255 to 0 and never end the loop.
    for (int x = 0; x < 256; ++x)
        v[x] = uint8_t(x);
    return v;
}

std::vector<uint16_t> everyWord()
{
    std::vector<uint16_t> v(65536);
    for (int x = 0; x < 65536; ++x)
        v[x] = uint16_t(x);
    return v;
}

std::vector<double> realSamples()
{
    // Covers signed zeros, values just outside 0 to 1, huge values, NaN, both infinities and a
    // double too small for a normal number.
    std::vector<double> v = {0.0, -0.0, 1.0, 0.5, 1.002, -0.002, 1.5, -0.5, 2.0, 200.0, -200.0, 1e10, -1e10, 1e300,
        -1e300, NaNd, std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity(), 1e-320};
    for (int k = 0; k <= 255; ++k) {
        // A product half-way between two 8-bit results is where the rounding rule shows; the next
        // line adds the points that should come back as k itself.
        v.push_back((k + 0.5) / 255.0);
        v.push_back(k / 255.0);
    }
    // Steps by 61 to sample the half-way points of the 16-bit range, about a thousand of them
    // instead of 65536.
    for (int k = 0; k <= 65535; k += 61)
        v.push_back((k + 0.5) / 65535.0);
    std::mt19937 rng(Seed);
    // The range reaches past 0 and 1 on both sides, so clamped and unclamped elements end up next
    // to each other in one run.
    std::uniform_real_distribution<double> wide(-0.25, 1.25);
    for (int i = 0; i < 5000; ++i)
        v.push_back(wide(rng));
    return v;
}

// ---------------------------------------------------------------------------------------------
// The conversion table, every source value of the integer types

TEST_P(WithAndWithoutSimd, EightBitSourcesExhaustively)
{
    const std::vector<uint8_t> s = everyByte();
    expectContiguous<uint8_t>(-1, -1, s, [](uint8_t x) { return x; });
    // Multiplying by 257 repeats the byte in both halves, 0x12 becoming 0x1212, so 255 reaches
    // exactly 65535.
    expectContiguous<uint16_t>(-2, -1, s, [](uint8_t x) { return uint16_t(x * 257); });
    expectContiguous<float>(-3, -1, s, [](uint8_t x) { return float(x) * Inv255f; });
    expectContiguous<double>(-4, -1, s, [](uint8_t x) { return double(x) * (1.0 / 255.0); });
}

TEST_P(WithAndWithoutSimd, SixteenBitSourcesExhaustively)
{
    const std::vector<uint16_t> s = everyWord();
    // Integer division after adding 127, so the step from 0 to 1 lies between 129 and 130: (129 +
    // 127) / 257 is 0 and (130 + 127) / 257 is 1. The top value gives 65662 / 257 = 255.
    expectContiguous<uint8_t>(-1, -2, s, [](uint16_t x) { return uint8_t((x + 127) / 257); });
    expectContiguous<uint16_t>(-2, -2, s, [](uint16_t x) { return x; });
    expectContiguous<float>(-3, -2, s, [](uint16_t x) { return float(x) * Inv65535f; });
    expectContiguous<double>(-4, -2, s, [](uint16_t x) { return double(x) * (1.0 / 65535.0); });
}

// Float and double sources round to nearest with ties to even and clamp to the target range
// (NaN to 0), instead of keeping the low bits of an out-of-range product.
TEST_P(WithAndWithoutSimd, FloatAndDoubleSources)
{
    SCOPED_TRACE(testing::Message() << "seed " << Seed);
    const std::vector<double> d = realSamples();
    // Narrowing to float turns 1e300 into infinity and 1e-320 into zero, so the float list has its
    // own extreme cases.
    std::vector<float> f(d.begin(), d.end());
    // The product is formed in float here and in double for the double sources below. The two can
    // fall on different sides of a half-way point, so the formulas must not share one precision.
    expectContiguous<uint8_t>(-1, -3, f, [](float x) { return uint8_t(clampedRound(x * 255.0f, 255.0)); });
    expectContiguous<uint16_t>(-2, -3, f, [](float x) { return uint16_t(clampedRound(x * 65535.0f, 65535.0)); });
    expectContiguous<float>(-3, -3, f, [](float x) { return x; });
    expectContiguous<double>(-4, -3, f, [](float x) { return double(x); });
    expectContiguous<uint8_t>(-1, -4, d, [](double x) { return uint8_t(clampedRound(x * 255.0, 255.0)); });
    expectContiguous<uint16_t>(-2, -4, d, [](double x) { return uint16_t(clampedRound(x * 65535.0, 65535.0)); });
    // Conversions between the real types don't clamp: 200.0 stays 200.0, and negative values keep
    // their sign.
    expectContiguous<float>(-3, -4, d, [](double x) { return float(x); });
    expectContiguous<double>(-4, -4, d, [](double x) { return x; });
}

template <typename D, typename S> D convertOne(ChannelType dstType, ChannelType srcType, S x)
{
    // Starts at zero so that a refused conversion returns a defined value. The check below is an
    // EXPECT because ASSERT can't be used in a function that returns a value.
    D y{};
    EXPECT_TRUE(ConvertMemoryContiguous(&y, &x, dstType, srcType, 1));
    return y;
}

TEST_P(WithAndWithoutSimd, WorkedValues)
{
    EXPECT_EQ((convertOne<uint16_t, uint8_t>(-2, -1, 255)), 65535);
    EXPECT_EQ((convertOne<uint8_t, uint16_t>(-1, -2, 65535)), 255);
    EXPECT_EQ((convertOne<uint8_t, uint16_t>(-1, -2, 129)), 0);
    EXPECT_EQ((convertOne<uint8_t, uint16_t>(-1, -2, 130)), 1);
    // 0.5 * 255 is 127.5, a tie that goes to the even 128; in 16 bits 32767.5 likewise goes to
    // 32768.
    EXPECT_EQ((convertOne<uint8_t, float>(-1, -3, 0.5f)), 128);
    EXPECT_EQ((convertOne<uint16_t, float>(-2, -3, 0.5f)), 32768);
    EXPECT_EQ((convertOne<uint8_t, double>(-1, -4, 0.5)), 128);
    EXPECT_EQ((convertOne<float, uint8_t>(-3, -1, 255)), 1.0f);
    EXPECT_EQ((convertOne<float, uint16_t>(-3, -2, 65535)), 1.0f);
    // A multiplication by the nearest float to 1/255, not a division: one ulp above 3/255.
    const float three = convertOne<float, uint8_t>(-3, -1, 3);
    EXPECT_EQ(three, std::nextafter(3.0f / 255.0f, 1.0f));
    // Out of range: clamped, never wrapped.
    EXPECT_EQ((convertOne<uint8_t, float>(-1, -3, 1.002f)), 255);
    // -0.002 * 255 is -0.51 and rounds to -1, whose low byte would be 255, so without the clamp
    // black would turn white.
    EXPECT_EQ((convertOne<uint8_t, float>(-1, -3, -0.002f)), 0);
    EXPECT_EQ((convertOne<uint16_t, float>(-2, -3, 1.5f)), 65535);
    EXPECT_EQ((convertOne<uint8_t, float>(-1, -3, NaNf)), 0);
    EXPECT_EQ((convertOne<uint16_t, double>(-2, -4, NaNd)), 0);
    EXPECT_EQ((convertOne<uint8_t, double>(-1, -4, 1.002)), 255);
}

// Rows of every length 0..80 at odd byte offsets: the row converter's share and the remainder
// loop must join up with the all-scalar result, and nothing after the run may be touched.
TEST_P(WithAndWithoutSimd, ContiguousRunsOfEveryLength)
{
    SCOPED_TRACE(testing::Message() << "seed " << Seed);
    std::mt19937 rng(Seed);
    const ChannelType types[] = {-1, -2, -3, -4};
    for (ChannelType dstType : types) {
        for (ChannelType srcType : types) {
            const int ds = channelTypeElementSize(dstType), ss = channelTypeElementSize(srcType);
            for (int length = 0; length <= 80; ++length) {
                SCOPED_TRACE(testing::Message() << srcType << " -> " << dstType << ", length " << length);
                // The target starts one byte in and has seven spare bytes behind the run, all
                // filled with 0xA5. Since whole vectors are compared, a stray write on either side
                // fails the test.
                std::vector<unsigned char> src(length * ss + 3), dst(length * ds + 8, 0xA5), ref(length * ds + 8, 0xA5);
                for (int i = 0; i < length; ++i) {
                    // Values within the nominal range for float sources keep the comparison simple.
                    const double v = std::uniform_real_distribution<double>(0.0, 1.0)(rng);
                    const uint16_t w = uint16_t(rng());
                    // Three bytes into the buffer, p may be misaligned for the wider types, so
                    // values are stored with memcpy and not through a typed pointer.
                    unsigned char* p = src.data() + 3 + i * ss;
                    if (srcType == -1)
                        *p = uint8_t(w);
                    else if (srcType == -2)
                        std::memcpy(p, &w, 2);
                    else if (srcType == -3) {
                        const float f = float(v);
                        std::memcpy(p, &f, 4);
                    } else
                        std::memcpy(p, &v, 8);
                }
                ASSERT_TRUE(ConvertMemoryContiguous(dst.data() + 1, src.data() + 3, dstType, srcType, length));
                // Reference: one element at a time, which never reaches a row converter.
                for (int i = 0; i < length; ++i)
                    ASSERT_TRUE(
                        ConvertMemoryContiguous(ref.data() + 1 + i * ds, src.data() + 3 + i * ss, dstType, srcType, 1));
                ASSERT_EQ(dst, ref);
            }
        }
    }
}

// ---------------------------------------------------------------------------------------------
// Layouts: contiguous or strided on either side, padded or packed pitches

struct Layout
{
    int width, height;
    int dstStepExtra, srcStepExtra; // bytes added to the element size
    int dstPad, srcPad; // bytes added to the row length
};

TEST_P(WithAndWithoutSimd, EveryLayoutGivesTheElementRule)
{
    // 64 x 64 without extras is one unbroken block, while 37 leaves a remainder when a row is
    // handled in groups of 8 or 16. The others add padding or gaps on one side or both, and the
    // last two have no columns or no rows.
    const Layout layouts[] = {
        {64, 64, 0, 0, 0, 0},
        {37, 3, 0, 0, 0, 0},
        {37, 3, 0, 0, 5, 0},
        {37, 3, 0, 0, 0, 7},
        {20, 4, 1, 0, 0, 0},
        {20, 4, 0, 3, 0, 0},
        {20, 4, 2, 5, 1, 9},
        {1, 5, 0, 0, 3, 3},
        {0, 4, 0, 0, 0, 0},
        {4, 0, 0, 0, 0, 0},
    };
    const ChannelType pairs[][2] = {
        {-2, -1}, {-1, -2}, {-1, -3}, {-3, -1}, {-2, -3}, {-3, -2}, {-4, -1}, {-1, -4}, {-1, -1}, {-3, -3}, {-3, -4}};
    std::mt19937 rng(Seed);
    for (const auto& pair : pairs) {
        const ChannelType dstType = pair[0], srcType = pair[1];
        const int ds = channelTypeElementSize(dstType), ss = channelTypeElementSize(srcType);
        for (const Layout& l : layouts) {
            SCOPED_TRACE(testing::Message()
                << srcType << " -> " << dstType << ", " << l.width << " x " << l.height << " steps +" << l.dstStepExtra
                << "/+" << l.srcStepExtra << " pads " << l.dstPad << "/" << l.srcPad);
            const int dstStep = ds + l.dstStepExtra, srcStep = ss + l.srcStepExtra;
            // The pitch follows from the step. For 8 to 16 bits with layout {20, 4, 2, 5, 1, 9}
            // the target step is 2 + 2 = 4 and its pitch 20 * 4 + 1 = 81; the source has step 6
            // and pitch 129. Odd pitches also shift the alignment from row to row.
            const int dstPitch = l.width * dstStep + l.dstPad, srcPitch = l.width * srcStep + l.srcPad;
            std::vector<unsigned char> src(srcPitch * l.height + 8), dst(dstPitch * l.height + 8, 0x5A);
            // Starts as a copy of the marked target, so gaps between elements, row padding and the
            // tail are expected to keep 0x5A.
            std::vector<unsigned char> expected = dst;
            for (unsigned char& b : src)
                b = uint8_t(rng());
            // Float sources of random bytes include NaN and huge values: the rule clamps them.
            for (int r = 0; r < l.height; ++r)
                for (int i = 0; i < l.width; ++i)
                    ASSERT_TRUE(ConvertMemoryContiguous(expected.data() + r * dstPitch + i * dstStep,
                        src.data() + r * srcPitch + i * srcStep, dstType, srcType, 1));
            ASSERT_TRUE(ConvertMemory(
                dst.data(), src.data(), dstType, srcType, l.width, l.height, dstStep, srcStep, dstPitch, srcPitch));
            ASSERT_EQ(dst, expected);
            // With no rows nothing was converted into expected, so there would be no first row to
            // compare with.
            if (l.height > 0) { // the first row alone, through the one-row entry
                std::vector<unsigned char> row(dst.size(), 0x5A);
                ASSERT_TRUE(ConvertMemoryRow(row.data(), src.data(), dstType, srcType, l.width, dstStep, srcStep));
                // Stops at the end of the first row, since expected goes on with the rows below
                // while row does not.
                ASSERT_EQ(std::memcmp(row.data(), expected.data(), size_t(l.width > 0 ? l.width * dstStep : 0)), 0);
            }
        }
    }
}

// ---------------------------------------------------------------------------------------------
// Unsupported pairs and raw elements

struct PairCase
{
    ChannelType dst, src;
};

TEST(ElementConversion, UnsupportedPairsAreReportedAndWriteNothing)
{
    // Raw types convert only to the very same raw type, so 4 to 3 fails, as does a raw type paired
    // with a numeric one. An invalid type fails even when paired with itself, as with 0 and 128.
    const PairCase cases[] = {{3, -1}, {-1, 3}, {4, 3}, {0, 0}, {-1, 0}, {-5, -1}, {-1, -5}, {128, 128}, {200, 200},
        {INT_MIN, -1}, {-2, INT_MAX}};
    for (const PairCase& c : cases) {
        // Width 0 shows that the types are checked before the size: an unsupported pair is an
        // error even when there is nothing to convert.
        for (int width : {0, 5}) {
            SCOPED_TRACE(testing::Message() << "src " << c.src << ", dst " << c.dst << ", width " << width);
            unsigned char src[64] = {1, 2, 3}, dst[64];
            std::memset(dst, 0xEE, sizeof dst);
            // The message names the source first, although the functions take the target type
            // first. Only this beginning is compared, so text may follow it.
            const std::string expected = "can't convert memory for src type: " + std::to_string(c.src)
                + ", dst type: " + std::to_string(c.dst);
            MessageCapture capture;
            EXPECT_FALSE(ConvertMemory(dst, src, c.dst, c.src, width, 1, 8, 8, 64, 64));
            EXPECT_FALSE(ConvertMemoryContiguous(dst, src, c.dst, c.src, width));
            EXPECT_FALSE(ConvertMemoryRow(dst, src, c.dst, c.src, width, 8, 8));
            // One message for each of the three calls.
            ASSERT_EQ(MessageCapture::messages().size(), 3u);
            for (const std::string& m : MessageCapture::messages())
                EXPECT_EQ(m.substr(0, expected.size()), expected);
            for (unsigned char b : dst)
                ASSERT_EQ(b, 0xEE);
        }
    }
}

TEST(ElementConversion, EmptyBlocksOfSupportedPairsSucceedSilently)
{
    unsigned char src[8] = {}, dst[8];
    std::memset(dst, 0xEE, sizeof dst);
    MessageCapture capture;
    EXPECT_TRUE(ConvertMemory(dst, src, -2, -1, 0, 4, 2, 1, 8, 4));
    EXPECT_TRUE(ConvertMemory(dst, src, -2, -1, 4, 0, 2, 1, 8, 4));
    // A negative width or count is treated like zero: the call succeeds, writes nothing and
    // reports nothing.
    EXPECT_TRUE(ConvertMemory(dst, src, -2, -1, -3, 4, 2, 1, 8, 4));
    EXPECT_TRUE(ConvertMemoryContiguous(dst, src, -3, -3, 0));
    EXPECT_TRUE(ConvertMemoryContiguous(dst, src, -3, -1, -1));
    EXPECT_TRUE(ConvertMemoryRow(dst, src, 3, 3, 0, 3, 3));
    EXPECT_TRUE(MessageCapture::messages().empty());
    for (unsigned char b : dst)
        ASSERT_EQ(b, 0xEE);
}

TEST(ElementConversion, RawElementsCopyToTheirOwnType)
{
    // The 9 at the end of each group of four is a gap byte that must not be copied; the 9 before
    // the last one is data.
    const unsigned char src[] = {1, 2, 3, 9, 4, 5, 6, 9, 7, 8, 9, 9};
    unsigned char dst[12];
    std::memset(dst, 0, sizeof dst);
    // Source elements 4 bytes apart, destination packed: 3 bytes per element.
    ASSERT_TRUE(ConvertMemoryRow(dst, src, 3, 3, 3, 3, 4));
    // Three elements of 3 bytes fill the first nine bytes, and the zeros behind them must survive.
    const unsigned char packed[] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 0, 0, 0};
    EXPECT_EQ(std::memcmp(dst, packed, sizeof dst), 0);
    unsigned char block[12];
    std::memset(block, 0, sizeof block);
    ASSERT_TRUE(ConvertMemory(block, src, 3, 3, 1, 3, 3, 3, 4, 4));
    // One element per row, rows 4 bytes apart: the padding byte of each row stays.
    const unsigned char rows[] = {1, 2, 3, 0, 4, 5, 6, 0, 7, 8, 9, 0};
    EXPECT_EQ(std::memcmp(block, rows, 12), 0);
    unsigned char run[9] = {};
    ASSERT_TRUE(ConvertMemoryContiguous(run, packed, 3, 3, 3));
    EXPECT_EQ(std::memcmp(run, packed, 9), 0);
}

// ---------------------------------------------------------------------------------------------
// Fills

struct FillCase
{
    // All but count and rows are in bytes: size is one element, step the distance between element
    // starts and pitch the distance between row starts.
    int size, count, rows, step, pitch;
};

TEST(FillElements, WritesEveryElementAndNothingElse)
{
    // In {2, 6, 2, 5, 31} a row reaches 5 * 5 + 2 = 27 bytes, leaving gaps of 3 between elements
    // and 4 bytes behind the row. The last three cases have a zero or negative count or no rows,
    // and must write nothing.
    const FillCase cases[] = {
        {1, 7, 3, 1, 7},
        {1, 7, 3, 1, 10},
        {2, 7, 3, 2, 14},
        {2, 7, 3, 2, 17},
        {2, 1, 1, 2, 2},
        {3, 5, 2, 3, 15},
        {3, 5, 2, 3, 16},
        {4, 9, 2, 4, 36},
        {4, 9, 2, 4, 41},
        {8, 3, 4, 8, 24},
        {8, 3, 4, 8, 25},
        {2, 6, 2, 5, 31},
        {4, 3, 3, 9, 30},
        {3, 4, 2, 7, 29},
        {8, 2, 2, 11, 23},
        {1, 5, 2, 3, 16},
        {2, 0, 3, 2, 4},
        {2, 3, 0, 2, 6},
        {4, -1, 2, 4, 8},
    };
    // Eight different bytes, so an element written in the wrong byte order or from a shifted start
    // is noticed. Smaller elements use the first size bytes.
    const unsigned char value[8] = {0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88};
    for (const FillCase& c : cases) {
        for (bool strided : {false, true}) {
            // FillElements takes no step, so only packed cases can go through it; those run
            // through both functions.
            if (!strided && c.step != c.size)
                continue;
            SCOPED_TRACE(testing::Message()
                << "size " << c.size << " count " << c.count << " rows " << c.rows << " step " << c.step << " pitch "
                << c.pitch << (strided ? " strided" : ""));
            std::vector<unsigned char> buffer(256, 0xEE), expected(256, 0xEE);
            for (int r = 0; r < c.rows; ++r)
                for (int i = 0; i < c.count; ++i)
                    std::memcpy(expected.data() + 8 + r * c.pitch + i * c.step, value, c.size);
            if (strided)
                FillElementsStrided(buffer.data() + 8, value, c.size, c.count, c.rows, c.step, c.pitch);
            else
                FillElements(buffer.data() + 8, value, c.size, c.count, c.rows, c.pitch);
            EXPECT_EQ(buffer, expected);
        }
    }
}

TEST(FillElements, RowAndValueInsideTheDestination)
{
    unsigned char buffer[32];
    for (int i = 0; i < 32; ++i)
        buffer[i] = uint8_t(i);
    // The value is the buffer's third element; it is read before the first store overwrites it.
    FillElementsRow(buffer, buffer + 4, 2, 9);
    // Bytes 4 and 5 held their own indices, so the pair 4, 5 must now repeat over the first 18
    // bytes.
    for (int i = 0; i < 9; ++i) {
        EXPECT_EQ(buffer[2 * i], 4);
        EXPECT_EQ(buffer[2 * i + 1], 5);
    }
    EXPECT_EQ(buffer[18], 18) << "odd count: the element after the last one stays";
}

TEST(FillElements, InvalidElementSizesWriteNothing)
{
    unsigned char value[256] = {7};
    // Large enough for the fills asked for with sizes 128 and 200, so if one were carried out, it
    // would land in the buffer and be seen.
    unsigned char buffer[512];
    std::memset(buffer, 0xEE, sizeof buffer);
    FillElements(buffer, value, 0, 4, 1, 0);
    FillElements(buffer, value, -2, 4, 1, -8);
    FillElements(buffer, value, 128, 2, 1, 256);
    FillElementsStrided(buffer, value, 200, 2, 1, 201, 0);
    for (unsigned char b : buffer)
        ASSERT_EQ(b, 0xEE);
}

// ---------------------------------------------------------------------------------------------
// Blends

TEST(BlendMemory, FactorZeroOrBelowChangesNothing)
{
    uint8_t d[4] = {1, 2, 3, 4};
    const uint16_t s[4] = {9, 9, 9, 9};
    // The factor is looked at before the types: a mixed pair succeeds at factor 0 or below because
    // there is nothing to do, and the same pair fails at 0.5.
    EXPECT_TRUE(BlendMemory(d, s, -1, -2, 0.0f, 4));
    EXPECT_TRUE(BlendMemory(d, s, -1, -1, -0.5f, 4));
    EXPECT_TRUE(BlendMemoryMasked(d, s, s, -1, -2, 0.0f, 4));
    EXPECT_EQ(d[0], 1);
    EXPECT_EQ(d[3], 4);
    EXPECT_FALSE(BlendMemory(d, s, -1, -2, 0.5f, 4));
    EXPECT_FALSE(BlendMemoryMasked(d, s, s, -1, -2, 0.5f, 4));
    // Raw elements can be copied but not blended, not even with their own type.
    EXPECT_FALSE(BlendMemory(d, d, 3, 3, 0.5f, 1));
    EXPECT_FALSE(BlendMemoryMasked(d, d, d, 3, 3, 0.5f, 1));
    EXPECT_EQ(d[0], 1);
}

TEST(BlendMemory, IntegerRules)
{
    uint16_t d16[3] = {0, 65535, 1000};
    const uint16_t s16[3] = {65535, 0, 3000};
    // At factor 1 the result is exactly the source, rising or falling, with no rounding loss at
    // the ends.
    ASSERT_TRUE(BlendMemory(d16, s16, -2, -2, 1.0f, 3));
    EXPECT_EQ(d16[0], 65535);
    EXPECT_EQ(d16[1], 0);
    EXPECT_EQ(d16[2], 3000);

    for (float factor : {0.25f, 0.5f, 0.7f, 1.0f}) {
        SCOPED_TRACE(factor);
        // The factor becomes an integer weight out of 255 or 65535 first: 0.25 gives 63.75,
        // rounded to 64, and 0.5 gives 127.5, rounded to 128.
        const long g8 = std::lrint(factor * 255.0f), g16 = std::lrint(factor * 65535.0f);
        for (int x = 0; x < 256; x += 15) {
            for (int y = 0; y < 256; y += 17) {
                uint8_t d = uint8_t(x);
                const uint8_t s = uint8_t(y);
                ASSERT_TRUE(BlendMemory(&d, &s, -1, -1, factor, 1));
                // The division truncates towards zero. With x = 15, y = 0 and weight 128 the
                // change is -1920 / 255 = -7 and the result 8; rounding down would give 7.
                ASSERT_EQ(d, x + (y - x) * g8 / 255);
                uint16_t dw = uint16_t(x * 251), sw = uint16_t(y * 253);
                // Needs 64 bits, because a difference of up to 64515 times 65535 is beyond a
                // 32-bit int.
                const int64_t expected = dw + (int64_t(sw) - dw) * g16 / 65535;
                ASSERT_TRUE(BlendMemory(&dw, &sw, -2, -2, factor, 1));
                ASSERT_EQ(dw, expected);
            }
        }
    }
}

// A factor above 1 would put the rounded weight outside the element's range; it acts as 1.
TEST(BlendMemory, FactorAboveOneActsAsOne)
{
    uint8_t d[2] = {10, 200};
    const uint8_t s[2] = {200, 10};
    // If it acted at face value, 1e30 * 255 would fit no integer weight; acting as 1, it simply
    // swaps the two values.
    ASSERT_TRUE(BlendMemory(d, s, -1, -1, 1e30f, 2));
    EXPECT_EQ(d[0], 200);
    EXPECT_EQ(d[1], 10);
    uint16_t dw = 5;
    const uint16_t sw = 60000, ww = 65535;
    ASSERT_TRUE(BlendMemoryMasked(&dw, &sw, &ww, -2, -2, 3.0f, 1));
    EXPECT_EQ(dw, 60000);
}

TEST(BlendMemory, FloatRules)
{
    float d[2] = {0.25f, 1.0f};
    const float s[2] = {0.75f, 0.0f};
    ASSERT_TRUE(BlendMemory(d, s, -3, -3, 0.5f, 2));
    // These inputs and results are exact in binary, so plain equality holds: (0.75 - 0.25) * 0.5 +
    // 0.25 = 0.5.
    EXPECT_EQ(d[0], 0.5f);
    EXPECT_EQ(d[1], 0.5f);
    double dd = 0.1;
    const double sd = 0.9;
    ASSERT_TRUE(BlendMemory(&dd, &sd, -4, -4, 0.25f, 1));
    // 0.1 and 0.9 are not exact, so the expected value repeats the order of operations; another
    // order could differ in the last bit.
    EXPECT_EQ(dd, (0.9 - 0.1) * 0.25 + 0.1);
}

TEST(BlendMemoryMasked, WeightTimesFactor)
{
    const float factor = 0.6f;
    // Weights for 0.6 are 153 out of 255 and 39321 out of 65535.
    const long k8 = std::lrint(factor * 255.0f), k16 = std::lrint(factor * 65535.0f);
    for (int w = 0; w < 256; w += 5) {
        for (int x = 0; x < 256; x += 51) {
            uint8_t d = uint8_t(x);
            const uint8_t s = uint8_t(255 - x), weight = uint8_t(w);
            ASSERT_TRUE(BlendMemoryMasked(&d, &s, &weight, -1, -1, factor, 1));
            // Mask and factor are joined first and truncated, and only then is the blend done and
            // truncated again. For w = 100 and x = 0, c is 100 * 153 / 255 = 60 and the result 60.
            // Merging both divisions into one could change results by one.
            const int c = int(w * k8 / 255);
            ASSERT_EQ(d, x + (s - x) * c / 255) << "w " << w << " x " << x;
            uint16_t dw = uint16_t(x * 257), sw = uint16_t((255 - x) * 257), ww = uint16_t(w * 257);
            // The product reaches 39321 * 65535 = 2576901735, which fits an unsigned 32-bit
            // integer but not a signed one.
            const int64_t c16 = int64_t(uint32_t(k16) * ww / 65535u);
            const int64_t expected = dw + c16 * (int64_t(sw) - dw) / 65535;
            ASSERT_TRUE(BlendMemoryMasked(&dw, &sw, &ww, -2, -2, factor, 1));
            ASSERT_EQ(dw, expected);
        }
    }
    float d = 0.0f;
    const float s = 1.0f, weight = 0.5f;
    ASSERT_TRUE(BlendMemoryMasked(&d, &s, &weight, -3, -3, 0.5f, 1));
    // Mask 0.5 times factor 0.5 takes a quarter of the way from 0 to 1.
    EXPECT_EQ(d, 0.25f);
}

// ---------------------------------------------------------------------------------------------
// Small numeric helpers

TEST(RemapRange, SinglePrecisionSteps)
{
    EXPECT_EQ(RemapRange(0.5f, 0.0f, 1.0f, 0.0f, 255.0f), 127.5f);
    EXPECT_EQ(RemapRange(10.0f, 0.0f, 20.0f, -1.0f, 1.0f), 0.0f);
    // Spells out the steps in single precision, since these inputs are inexact and a reordered
    // formula could round differently.
    EXPECT_EQ(RemapRange(0.3f, 0.1f, 0.7f, 2.0f, 4.0f), (0.3f - 0.1f) / (0.7f - 0.1f) * (4.0f - 2.0f) + 2.0f);
    // An empty source range divides by zero and gives infinity; there is no guard, so callers have
    // to rule that range out.
    EXPECT_TRUE(std::isinf(RemapRange(1.0f, 0.5f, 0.5f, 0.0f, 1.0f)));
}

struct GcdCase
{
    int a, b, expected;
};

// Negative arguments used to loop for ever; the divisor of the magnitudes is returned.
TEST(GreatestCommonDivisor, Table)
{
    // Zero with a number gives that number, and two zeros give 0, so a caller that divides by the
    // result must check for it. The magnitude of INT_MIN, 2147483648, does not fit an int, which
    // is why that row is here; its common divisor with 6 is 2.
    const GcdCase cases[] = {{12, 18, 6}, {18, 12, 6}, {7, 0, 7}, {0, 7, 7}, {0, 0, 0}, {-12, 18, 6}, {12, -18, 6},
        {-12, -18, 6}, {-7, 0, 7}, {1, INT_MAX, 1}, {INT_MIN, 6, 2}, {INT_MAX, INT_MAX, INT_MAX}};
    for (const GcdCase& c : cases)
        EXPECT_EQ(GreatestCommonDivisor(c.a, c.b), c.expected) << c.a << ", " << c.b;
}

} // namespace
