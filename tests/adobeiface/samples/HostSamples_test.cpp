// Samples between the image store's ranges and the plug-in's, and the fixed maps between this
// program's identifiers and the plug-in interface's constants.

#include "adobeiface/samples/HostSamples.h"

#include "kernels/SimdSwitch.h"
#include "support/MessageCapture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

using namespace Vemar::AdobeIFace;
using namespace Vemar::AdobeIFace::Stub;
using namespace Vemar::DataStorage;

namespace {

// Every 8-bit and 16-bit source value, each way, against the one-line formulas; the float
// conversions on the values that matter (ends, ties, outside the range, NaN).
TEST(HostSamples, IntegerSamplesEveryValueBothWays)
{
    // The tables hold each source value at its own index, so an output sample at x can be checked
    // against the formula applied to x.
    std::vector<uint8_t> u8(256);
    for (int x = 0; x < 256; ++x)
        u8[size_t(x)] = uint8_t(x);
    std::vector<uint16_t> u16(65536);
    for (int x = 0; x < 65536; ++x)
        u16[size_t(x)] = uint16_t(x);

    // Full scale is 255 or 65535 on the store's side and 32768 on the host's. The division
    // truncates: 8-bit 128 becomes 128 * 32768 / 255 = 16448.
    std::vector<uint16_t> host16(65536);
    ASSERT_TRUE(ConvertToHostSamples(host16.data(), u8.data(), ChannelType_u16, ChannelType_u8, 256));
    for (int x = 0; x < 256; ++x)
        ASSERT_EQ(host16[size_t(x)], uint32_t(x) * 32768 / 255) << x;
    // This overwrites the 8-bit results, so they have to be checked before this call. The largest
    // product, 65535 * 32768 = 2147450880, still fits the uint32_t of the expected formula.
    ASSERT_TRUE(ConvertToHostSamples(host16.data(), u16.data(), ChannelType_u16, ChannelType_u16, 65536));
    for (int x = 0; x < 65536; ++x)
        ASSERT_EQ(host16[size_t(x)], uint32_t(x) * 32768 / 65535) << x;

    std::vector<uint8_t> own8(65536);
    std::vector<uint16_t> own16(65536);
    std::vector<float> ownF(65536);
    // All 65536 bit patterns go in as host samples, also those above 32768, which a 16-bit host
    // sample can hold although they lie beyond full scale.
    ASSERT_TRUE(ConvertFromHostSamples(own8.data(), u16.data(), ChannelType_u8, ChannelType_u16, 65536));
    ASSERT_TRUE(ConvertFromHostSamples(own16.data(), u16.data(), ChannelType_u16, ChannelType_u16, 65536));
    ASSERT_TRUE(ConvertFromHostSamples(ownF.data(), u16.data(), ChannelType_f32, ChannelType_u16, 65536));
    for (int x = 0; x < 65536; ++x) {
        // The limit comes before the scaling: 40000 * 65535 / 32768 would be 79998, which no
        // uint16_t holds.
        const uint32_t c = std::min(x, 32768);
        // Truncated, not rounded: 16384 * 255 / 32768 is 127.5 and gives 127.
        ASSERT_EQ(own8[size_t(x)], c * 255 / 32768) << x;
        ASSERT_EQ(own16[size_t(x)], c * 65535 / 32768) << x;
        // Equality without a tolerance holds because c fits a float's mantissa and multiplying by
        // a power of two loses nothing.
        ASSERT_EQ(ownF[size_t(x)], float(c) * (1.0f / 32768.0f)) << x;
    }
}

TEST(HostSamples, WorkedValues)
{
    // One sample at a time. EXPECT is used here because gtest's ASSERT macros return without a
    // value, which a lambda returning a sample does not allow.
    auto toHost16 = [](uint16_t own) {
        uint16_t host = 0;
        EXPECT_TRUE(ConvertToHostSamples(&host, &own, ChannelType_u16, ChannelType_u16, 1));
        return host;
    };
    auto fromHost16 = [](uint16_t host) {
        uint16_t own = 0;
        EXPECT_TRUE(ConvertFromHostSamples(&own, &host, ChannelType_u16, ChannelType_u16, 1));
        return own;
    };
    EXPECT_EQ(toHost16(65535), 32768);
    EXPECT_EQ(fromHost16(32768), 65535);
    // 1 * 32768 / 65535 truncates to 0, so the smallest own value is lost on the way to the host.
    EXPECT_EQ(toHost16(1), 0);
    EXPECT_EQ(fromHost16(0), 0);
    // 2 * 32768 / 65535 is just above 1 and gives 1, which comes back as 65535 / 32768 = 1, not 2:
    // the host's range has about half the steps, so a round trip need not restore a sample.
    EXPECT_EQ(toHost16(2), 1);
    EXPECT_EQ(fromHost16(1), 1);
    // Host values above full scale count as full scale.
    EXPECT_EQ(fromHost16(40000), 65535);
    uint8_t own8 = 0;
    const uint16_t full = 32768;
    ASSERT_TRUE(ConvertFromHostSamples(&own8, &full, ChannelType_u8, ChannelType_u16, 1));
    EXPECT_EQ(own8, 255);
}

// One float and the integer samples expected for it at both host depths.
struct FloatCase
{
    // Serves first as an own sample and then, in the last check of the loop, as a host sample.
    float own;
    uint8_t host8;
    uint16_t host16;
};

// Float samples toward 8 and 16 bits clamp to the range, NaN to 0.
TEST(HostSamples, FloatsClampTowardIntegerSamples)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // Floats are rounded where integers are truncated: 0.5 * 255 = 127.5 gives 128, while 0.5 *
    // 32768 is 16384 exactly.
    const FloatCase cases[] = {{0.0f, 0, 0}, {1.0f, 255, 32768}, {0.5f, 128, 16384}, {1.5f, 255, 32768},
        {-0.25f, 0, 0}, {nan, 0, 0}, {1.00001f, 255, 32768}, {std::numeric_limits<float>::infinity(), 255, 32768}};
    for (const FloatCase& c : cases) {
        // No case expects 1, so a converter that reported success without writing would be
        // noticed.
        uint8_t host8 = 1;
        uint16_t host16 = 1;
        ASSERT_TRUE(ConvertToHostSamples(&host8, &c.own, ChannelType_u8, ChannelType_f32, 1));
        ASSERT_TRUE(ConvertToHostSamples(&host16, &c.own, ChannelType_u16, ChannelType_f32, 1));
        EXPECT_EQ(host8, c.host8) << c.own;
        EXPECT_EQ(host16, c.host16) << c.own;
        // Host floats go to own 16-bit samples the same clamped way.
        uint16_t own16 = 1;
        ASSERT_TRUE(ConvertFromHostSamples(&own16, &c.own, ChannelType_u16, ChannelType_f32, 1));
        // NaN has to be tested first: it compares false with both 0 and 1 and would reach the
        // cast, which is undefined for it. For 0.5 the product is 32767.5, which nearbyint takes
        // to the even 32768 in the default rounding mode.
        EXPECT_EQ(own16, std::isnan(c.own) || c.own <= 0 ? 0 : c.own >= 1 ? 65535 : uint16_t(std::nearbyint(c.own * 65535.0f)));
    }
}

// The SSE2 row converters do the whole steps of a long run and the formula the rest: the same
// samples whichever path runs.
TEST(HostSamples, SimdAndScalarPathsAgree)
{
    // The ramp runs from -0.1 to about 0.902 in steps of 1/997, so the first 100 samples are
    // negative and both paths must clamp them to 0 as well as round alike.
    std::vector<float> own(1000);
    for (size_t k = 0; k < own.size(); ++k)
        own[k] = float(k) / 997.0f - 0.1f;
    std::vector<uint8_t> fast(own.size()), slow(own.size());
    setSse2Available(1);
    ASSERT_TRUE(ConvertToHostSamples(fast.data(), own.data(), ChannelType_u8, ChannelType_f32, int32_t(own.size())));
    setSse2Available(0);
    ASSERT_TRUE(ConvertToHostSamples(slow.data(), own.data(), ChannelType_u8, ChannelType_f32, int32_t(own.size())));
    // The switch outlives this test, so the 0 set above is replaced by what detection finds;
    // otherwise later tests in the process would stay on the scalar path.
    setSse2Available(redetectSse2());
    EXPECT_EQ(fast, slow);
}

TEST(HostSamples, UnknownTypesAreRefusedAndTouchNothing)
{
    // The capture has to exist before the refused calls, since their messages are checked at the
    // end.
    Vemar::Testing::MessageCapture log;
    // The nines differ from all source values, so even a partial copy would show.
    uint8_t target[4] = {9, 9, 9, 9};
    const uint8_t source[4] = {1, 2, 3, 4};
    // ChannelType_To_Depth knows -4 as a 64-bit type, yet it is refused as a host type. The
    // target's type comes before the source's, so the host type is third here and fourth in the
    // next call.
    EXPECT_FALSE(ConvertToHostSamples(target, source, -4, ChannelType_u8, 4));
    EXPECT_FALSE(ConvertFromHostSamples(target, source, 3, -7, 4));
    EXPECT_FALSE(InvertSamples(target, 0, 4));
    for (uint8_t v : target)
        EXPECT_EQ(v, 9);
    EXPECT_TRUE(log.contains("Unknown host channel type: -4")) << log.all();
    EXPECT_TRUE(log.contains("Unknown host channel type: -7")) << log.all();
    EXPECT_TRUE(log.contains("Unknown vemar channel type: 0")) << log.all();
}

// Inversion works in place and subtracts from full scale, which the channel type alone does not
// tell: ChannelType_u16 means 65535 in InvertSamples and 32768 in InvertHostSamples, so 100
// becomes 32668 there.
TEST(HostSamples, InversionsInBothRanges)
{
    uint16_t own[3] = {0, 1, 65535};
    ASSERT_TRUE(InvertSamples(own, ChannelType_u16, 3));
    EXPECT_EQ(own[0], 65535);
    EXPECT_EQ(own[2], 0);
    uint16_t host[3] = {0, 100, 32768};
    ASSERT_TRUE(InvertHostSamples(host, ChannelType_u16, 3));
    EXPECT_EQ(host[0], 32768);
    EXPECT_EQ(host[1], 32668);
    EXPECT_EQ(host[2], 0);
    float f[2] = {0.25f, 1.0f};
    ASSERT_TRUE(InvertSamples(f, ChannelType_f32, 2));
    EXPECT_EQ(f[0], 0.75f);
    EXPECT_EQ(f[1], 0.0f);
}

TEST(HostSamples, ColourSpaceConverters)
{
    const uint8_t in8[3] = {0, 128, 255};
    uint16_t out16[3];
    Samples8_To_Host16(out16, in8, 3);
    EXPECT_EQ(out16[1], 128u * 32768 / 255);
    EXPECT_EQ(out16[2], 32768);
    // 16384 is exactly half scale and truncates to 127; 50000 is beyond full scale and would give
    // 389 if it were not limited first.
    const uint16_t in16[3] = {0, 16384, 50000};
    uint8_t out8[3];
    HostSamples16_To_8(out8, in16, 3);
    EXPECT_EQ(out8[1], 127);
    EXPECT_EQ(out8[2], 255);
    // Unlike ConvertToHostSamples, which gives 128 for 0.5, FloatSamples_To_8 gives 127. The two
    // cannot be exchanged without changing samples.
    const float inF[4] = {-1.0f, 0.5f, 2.0f, std::numeric_limits<float>::quiet_NaN()};
    uint8_t outF[4];
    FloatSamples_To_8(outF, inF, 4);
    EXPECT_EQ(outF[0], 0);
    EXPECT_EQ(outF[1], 127);
    EXPECT_EQ(outF[2], 255);
    EXPECT_EQ(outF[3], 0);
}

TEST(HostSamples, Depths)
{
    EXPECT_EQ(ChannelType_To_Depth(-1), 8);
    EXPECT_EQ(ChannelType_To_Depth(-2), 16);
    EXPECT_EQ(ChannelType_To_Depth(-3), 32);
    EXPECT_EQ(ChannelType_To_Depth(-4), 64);
    EXPECT_EQ(ChannelType_To_Depth(1), 1);
    // An unknown type throws here, whereas the sample converters return false and log a message.
    EXPECT_THROW(ChannelType_To_Depth(0), std::runtime_error);
    EXPECT_THROW(ChannelType_To_Depth(-40), std::runtime_error);
}

struct ModeCase
{
    ChannelSet channels;
    ChannelType type;
    // 0 is expected for pairs such as CMYK in floats or indexed in 16 bits, although the same
    // channels have a mode at another depth.
    int32_t mode;
};

TEST(HostSamples, ImageModes)
{
    // The depth selects the mode as much as the channels do: RGB gives 11 in 16 bits and 16 in
    // floats.
    const ModeCase cases[] = {
        {ChannelSet(1, ChannelId_Alpha), ChannelType_u8, 7},
        {ChannelSet(1, ChannelId_Red), ChannelType_u8, 1},
        {ChannelSet(2, ChannelId_Gray, ChannelId_Alpha), ChannelType_u16, 10},
        {ChannelSet(1, ChannelId_Gray), ChannelType_f32, 17},
        {ChannelSet(4, ChannelId_Red, ChannelId_Green, ChannelId_Blue, ChannelId_Alpha), ChannelType_u8, 3},
        {ChannelSet(3, ChannelId_Red, ChannelId_Green, ChannelId_Blue), ChannelType_u16, 11},
        {ChannelSet(3, ChannelId_Red, ChannelId_Green, ChannelId_Blue), ChannelType_f32, 16},
        {ChannelSet(4, ChannelId_Cyan, ChannelId_Magenta, ChannelId_Yellow, ChannelId_Black), ChannelType_u16, 13},
        {ChannelSet(4, ChannelId_Cyan, ChannelId_Magenta, ChannelId_Yellow, ChannelId_Black), ChannelType_f32, 0},
        {ChannelSet(3, ChannelId_L, ChannelId_A, ChannelId_B), ChannelType_u8, 9},
        {ChannelSet(3, ChannelId_L, ChannelId_A, ChannelId_B), ChannelType_u16, 12},
        {ChannelSet(1, ChannelId_Indexed), ChannelType_u8, 2},
        {ChannelSet(1, ChannelId_Indexed), ChannelType_u16, 0},
        {ChannelSet(2, ChannelId_Red, ChannelId_Cyan), ChannelType_u16, 14},
        {ChannelSet(3, ChannelId_Red, ChannelId_Green, ChannelId_Blue), ChannelType_f64, 0},
    };
    for (const ModeCase& c : cases)
        EXPECT_EQ(ImageModeForChannels(c.channels, c.type), c.mode) << c.channels.count() << " " << c.type;
}

TEST(HostSamples, IdentifierMaps)
{
    // Indexed by channel id, 0 to 16. Ids 1 and 8 both give 7, so the map cannot be inverted.
    const int32_t types[] = {0, 7, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 12, 16, 0, 0, 0};
    for (ChannelId id = 0; id <= 16; ++id)
        EXPECT_EQ(ChannelId_To_PlugInChannelType(id), types[id]) << id;
    EXPECT_EQ(ChannelId_To_PlugInChannelType(-1), 0);

    EXPECT_EQ(ColorModel_To_ChannelId(ColorModel_RGB, 0), ChannelId_Red);
    EXPECT_EQ(ColorModel_To_ChannelId(ColorModel_RGB, 2), ChannelId_Blue);
    // The index just past the colour components means alpha, 3 for RGB and 1 for gray; the one
    // after that is no channel.
    EXPECT_EQ(ColorModel_To_ChannelId(ColorModel_RGB, 3), ChannelId_Alpha);
    EXPECT_EQ(ColorModel_To_ChannelId(ColorModel_RGB, 4), ChannelId_None);
    EXPECT_EQ(ColorModel_To_ChannelId(ColorModel_CMYK, 3), ChannelId_Black);
    EXPECT_EQ(ColorModel_To_ChannelId(ColorModel_Gray, 1), ChannelId_Alpha);
    EXPECT_EQ(ColorModel_To_ChannelId(ColorModel_None, 0), ChannelId_None);
    EXPECT_EQ(ColorModel_To_ChannelId(9, 0), ChannelId_None);
    const int32_t counts[] = {0, 1, 3, 4, 3, 1, 0};
    for (int model = 0; model <= 6; ++model)
        EXPECT_EQ(ColorModel_To_ChannelCount(model), counts[model]) << model;

    // Both tables start at space -1, hence the index space + 1. Spaces 1, 5 and 6 have three
    // components but no colour model here, so a component count does not imply a model.
    const ColorModel models[] = {ColorModel_RGB, ColorModel_RGB, 0, ColorModel_CMYK, ColorModel_Lab, ColorModel_Gray, 0, 0, 0};
    const int32_t components[] = {3, 3, 3, 4, 3, 1, 3, 3, 0};
    for (int space = -1; space <= 7; ++space) {
        EXPECT_EQ(ColorSpace_To_ColorModel(space), models[space + 1]) << space;
        EXPECT_EQ(ColorSpace_To_ComponentCount(space), components[space + 1]) << space;
    }
    EXPECT_EQ(ColorSpace_To_ComponentCount(-2), 0);
    EXPECT_EQ(SampleBytes_To_ChannelType(1), ChannelType_u8);
    EXPECT_EQ(SampleBytes_To_ChannelType(2), ChannelType_u16);
    EXPECT_EQ(SampleBytes_To_ChannelType(4), ChannelType_f32);
    // An unsupported size gives 0, a value for which ChannelType_To_Depth throws.
    EXPECT_EQ(SampleBytes_To_ChannelType(8), 0);
}

TEST(HostSamples, RectangleLayouts)
{
    // DataRect takes left, top, right, bottom while VRect starts with top; four different numbers
    // expose any swapped pair.
    const DataRect r(1, 2, 30, 40);
    const VRect v = DataRect_To_VRect(r);
    EXPECT_EQ(v.top, 2);
    EXPECT_EQ(v.left, 1);
    EXPECT_EQ(v.bottom, 40);
    EXPECT_EQ(v.right, 30);
    EXPECT_EQ(VRect_To_DataRect(v), r);
}

} // namespace
