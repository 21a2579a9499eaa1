// Colour conversions between the plug-in interface's spaces: every pair of the four convertible
// spaces at every sample size against the colour bridge itself, sample sizes within one model,
// anchors that do not depend on the bridge, and the refusals (nothing is written).

#include "adobeiface/colorservices/ColorConversion.h"

#include "adobeiface/interface/ColorServices.h"
#include "colorbridge/CreateProcessing.h"
#include "colorbridge/ProfileManager.h"
#include "datastorage/vocabulary/ChannelSet.h"
#include "datastorage/vocabulary/PixelFormat.h"

#include "app/ResourceBundle.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

using namespace Vemar;
using namespace Vemar::AdobeIFace;
using namespace Vemar::DataStorage;

namespace {

// The CMYK output profile comes from Tendril's resource bundle.
const int kBundle = Vemar::RegisterResources();

struct Space
{
    int32_t code;
    ColorModel model;
    int32_t components;
    const char* name;
};

const Space kSpaces[] = {
    {kColorSpaceRGB, ColorModel_RGB, 3, "RGB"},
    {kColorSpaceCMYK, ColorModel_CMYK, 4, "CMYK"},
    {kColorSpaceLab, ColorModel_Lab, 3, "Lab"},
    {kColorSpaceGray, ColorModel_Gray, 1, "Gray"},
};

ChannelType TypeOfSize(int32_t bytes)
{
    return bytes == 1 ? ChannelType_u8 : bytes == 2 ? ChannelType_u16 : ChannelType_f32;
}

// Plug-in samples of a run of colours: a spread of values over the range, the ends included.
std::vector<uint8_t> HostColours(int32_t components, int32_t size, int32_t count)
{
    std::vector<uint8_t> bytes(size_t(components) * count * size);
    for (int32_t i = 0; i < components * count; ++i) {
        const double f = double((i * 37) % 101) / 100.0;
        uint8_t* at = bytes.data() + size_t(i) * size;
        if (size == 1) {
            *at = uint8_t(std::lround(f * 255));
        } else if (size == 2) {
            const uint16_t v = uint16_t(std::lround(f * 32768));
            std::memcpy(at, &v, 2);
        } else {
            const float v = float(f);
            std::memcpy(at, &v, 4);
        }
    }
    return bytes;
}

// The plug-in's sample as the image store's: 16-bit 0..32768 to 0..65535; CMYK inverted.
double OwnFromHost(const uint8_t* at, int32_t size, bool invert)
{
    double v;
    if (size == 1) {
        v = *at;
        return invert ? 255 - v : v;
    }
    if (size == 2) {
        uint16_t s;
        std::memcpy(&s, at, 2);
        v = double(std::min<uint32_t>(s, 32768) * 65535 / 32768);
        return invert ? 65535 - v : v;
    }
    float f;
    std::memcpy(&f, at, 4);
    return invert ? 1.0 - f : f;
}

void StoreOwn(uint8_t* at, int32_t size, double v)
{
    if (size == 1) {
        *at = uint8_t(v);
    } else if (size == 2) {
        const uint16_t s = uint16_t(v);
        std::memcpy(at, &s, 2);
    } else {
        const float f = float(v);
        std::memcpy(at, &f, 4);
    }
}

// The image store's sample as the plug-in's, the other way round.
double HostFromOwn(const uint8_t* at, int32_t size, bool invert)
{
    if (size == 1) {
        const double v = *at;
        return invert ? 255 - v : v;
    }
    if (size == 2) {
        uint16_t s;
        std::memcpy(&s, at, 2);
        const uint32_t v = invert ? 65535u - s : s;
        return double(v * 32768u / 65535u);
    }
    float f;
    std::memcpy(&f, at, 4);
    return invert ? 1.0 - double(f) : double(f);
}

double HostSample(const uint8_t* at, int32_t size)
{
    if (size == 1)
        return *at;
    if (size == 2) {
        uint16_t s;
        std::memcpy(&s, at, 2);
        return s;
    }
    float f;
    std::memcpy(&f, at, 4);
    return f;
}

} // namespace

// Every ordered pair of RGB, CMYK, Lab and Gray, at each sample size on each side: the result
// is what the colour bridge makes of the same colours with each model's default profile.
TEST(ColorConversion, EveryPairOfSpacesAgainstTheBridge)
{
    constexpr int32_t count = 23;
    cManagerCMM_Profile* profiles = cManagerCMM_Profile::Instance();
    ASSERT_NE(profiles, nullptr);
    for (const Space& from : kSpaces) {
        for (const Space& to : kSpaces) {
            for (const int32_t inSize : {1, 2, 4}) {
                for (const int32_t outSize : {1, 2, 4}) {
                    if (from.model == to.model)
                        continue;
                    SCOPED_TRACE(
                        testing::Message() << from.name << " " << inSize << " to " << to.name << " " << outSize);
                    const std::vector<uint8_t> src = HostColours(from.components, inSize, count);
                    std::vector<uint8_t> dst(size_t(to.components) * count * outSize + 4, 0xEE);
                    ColorConversionRequest request{from.code, inSize, to.code, outSize, count};
                    ASSERT_TRUE(ConvertColorSpace(
                        src.data(), uint32_t(src.size()), dst.data(), uint32_t(dst.size() - 4), request));
                    for (size_t k = dst.size() - 4; k < dst.size(); ++k)
                        ASSERT_EQ(dst[k], 0xEE) << "past the colours";

                    // The reference: the bridge over the image store's samples.
                    std::vector<uint8_t> own(src.size());
                    for (int32_t i = 0; i < from.components * count; ++i)
                        StoreOwn(own.data() + size_t(i) * inSize, inSize,
                            OwnFromHost(src.data() + size_t(i) * inSize, inSize, from.model == ColorModel_CMYK));
                    const auto processing
                        = CreateProcessing(PixelFormat(ChannelSetForModel(from.model, false), TypeOfSize(inSize)),
                            profiles->DefaultProfile(from.model),
                            PixelFormat(ChannelSetForModel(to.model, false), TypeOfSize(outSize)),
                            profiles->DefaultProfile(to.model), -1, -1, -1);
                    ASSERT_TRUE(processing);
                    std::vector<uint8_t> converted(size_t(to.components) * count * outSize);
                    processing->Process(own.data(), converted.data(), count);
                    for (int32_t i = 0; i < to.components * count; ++i) {
                        const double expected
                            = HostFromOwn(converted.data() + size_t(i) * outSize, outSize, to.model == ColorModel_CMYK);
                        const double got = HostSample(dst.data() + size_t(i) * outSize, outSize);
                        // Float results are compared to the float's own precision; the integer
                        // ones exactly.
                        if (outSize == 4)
                            ASSERT_NEAR(got, expected, 1e-6) << "sample " << i;
                        else
                            ASSERT_EQ(got, expected) << "sample " << i;
                    }
                }
            }
        }
    }
}

// Anchors that do not lean on the bridge: white and black land where each space keeps them.
TEST(ColorConversion, WhiteAndBlackInEverySpace)
{
    const uint8_t white[3] = {255, 255, 255};
    const uint8_t black[3] = {0, 0, 0};
    uint8_t gray = 0;
    ASSERT_TRUE(ConvertColorSpace(white, 3, &gray, 1, {kColorSpaceRGB, 1, kColorSpaceGray, 1, 1}));
    EXPECT_GE(gray, 254);
    ASSERT_TRUE(ConvertColorSpace(black, 3, &gray, 1, {kColorSpaceRGB, 1, kColorSpaceGray, 1, 1}));
    EXPECT_LE(gray, 1);
    uint8_t lab[3] = {};
    ASSERT_TRUE(ConvertColorSpace(white, 3, lab, 3, {kColorSpaceRGB, 1, kColorSpaceLab, 1, 1}));
    EXPECT_GE(lab[0], 254);
    EXPECT_NEAR(lab[1], 128, 2);
    EXPECT_NEAR(lab[2], 128, 2);
    // The plug-in's CMYK counts ink as the complement: white has no ink, so every component is full.
    uint8_t cmyk[4] = {};
    ASSERT_TRUE(ConvertColorSpace(white, 3, cmyk, 4, {kColorSpaceRGB, 1, kColorSpaceCMYK, 1, 1}));
    for (const uint8_t c : cmyk)
        EXPECT_GE(c, 250);
    uint16_t rgb16[3] = {};
    ASSERT_TRUE(ConvertColorSpace(&gray, 1, rgb16, 6, {kColorSpaceGray, 1, kColorSpaceRGB, 2, 1}));
    EXPECT_LE(rgb16[0], 200);
    const uint8_t mid = 128;
    uint8_t rgb[3] = {};
    ASSERT_TRUE(ConvertColorSpace(&mid, 1, rgb, 3, {kColorSpaceGray, 1, kColorSpaceRGB, 1, 1}));
    EXPECT_EQ(rgb[0], rgb[1]);
    EXPECT_EQ(rgb[1], rgb[2]);
}

// Within one model only the sample size changes; the chosen space is RGB.
TEST(ColorConversion, OneModelConvertsOnlyTheSampleSize)
{
    const uint8_t rgb8[3] = {255, 128, 0};
    uint16_t rgb16[3] = {};
    ASSERT_TRUE(ConvertColorSpace(rgb8, 3, rgb16, 6, {kColorSpaceRGB, 1, kColorSpaceRGB, 2, 1}));
    EXPECT_EQ(rgb16[0], 32768);
    EXPECT_EQ(rgb16[1], 128 * 32768 / 255);
    EXPECT_EQ(rgb16[2], 0);
    uint8_t chosen[3] = {};
    ASSERT_TRUE(ConvertColorSpace(rgb8, 3, chosen, 3, {kColorSpaceChosen, 1, kColorSpaceRGB, 1, 1}));
    EXPECT_EQ(std::memcmp(chosen, rgb8, 3), 0);
    // CMYK keeps its components: no inversion happens for a size change.
    const uint8_t cmyk8[4] = {0, 255, 10, 200};
    float cmykF[4] = {};
    ASSERT_TRUE(ConvertColorSpace(cmyk8, 4, cmykF, 16, {kColorSpaceCMYK, 1, kColorSpaceCMYK, 4, 1}));
    EXPECT_FLOAT_EQ(cmykF[0], 0.0f);
    EXPECT_FLOAT_EQ(cmykF[1], 1.0f);
    EXPECT_NEAR(cmykF[3], 200.0f / 255.0f, 1e-6);
    // Float beyond the range clamps on its way to 8 bits; NaN gives 0.
    const float grayF[3] = {1.5f, -0.5f, std::nanf("")};
    uint8_t gray8[3] = {1, 1, 1};
    ASSERT_TRUE(ConvertColorSpace(grayF, 12, gray8, 3, {kColorSpaceGray, 4, kColorSpaceGray, 1, 3}));
    EXPECT_EQ(gray8[0], 255);
    EXPECT_EQ(gray8[1], 0);
    EXPECT_EQ(gray8[2], 0);
}

TEST(ColorConversion, ConvertsInPlace)
{
    uint8_t colour[4] = {255, 0, 0, 0};
    uint8_t separate[3] = {};
    const uint8_t red[3] = {255, 0, 0};
    ASSERT_TRUE(ConvertColorSpace(red, 3, separate, 3, {kColorSpaceRGB, 1, kColorSpaceLab, 1, 1}));
    ASSERT_TRUE(ConvertColorSpace(colour, 3, colour, 4, {kColorSpaceRGB, 1, kColorSpaceLab, 1, 1}));
    EXPECT_EQ(std::memcmp(colour, separate, 3), 0);
}

// Requests that cannot be served: false, and the target keeps its bytes.
TEST(ColorConversion, RefusalsLeaveTheTargetAlone)
{
    const uint8_t src[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
    struct Case
    {
        const char* name;
        uint32_t srcLength;
        uint32_t dstLength;
        ColorConversionRequest request;
    };
    const Case cases[] = {
        {"short source", 5, 16, {kColorSpaceRGB, 1, kColorSpaceGray, 1, 2}},
        {"short target", 6, 5, {kColorSpaceRGB, 1, kColorSpaceCMYK, 1, 2}},
        {"short target, same space", 6, 5, {kColorSpaceRGB, 1, kColorSpaceRGB, 1, 2}},
        {"negative count", 16, 16, {kColorSpaceRGB, 1, kColorSpaceGray, 1, -1}},
        {"huge count", 16, 16, {kColorSpaceRGB, 1, kColorSpaceGray, 1, 0x7FFFFFFF}},
        {"sample size 3", 16, 16, {kColorSpaceRGB, 3, kColorSpaceGray, 1, 1}},
        {"sample size 0", 16, 16, {kColorSpaceRGB, 1, kColorSpaceGray, 0, 1}},
        {"HSB", 16, 16, {kColorSpaceHSB, 1, kColorSpaceRGB, 1, 1}},
        {"to HSL", 16, 16, {kColorSpaceRGB, 1, kColorSpaceHSL, 1, 1}},
        {"XYZ", 16, 16, {kColorSpaceXYZ, 1, kColorSpaceLab, 1, 1}},
        {"unknown code", 16, 16, {42, 1, kColorSpaceRGB, 1, 1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<uint8_t> dst(16, 0x5A);
        EXPECT_FALSE(ConvertColorSpace(src, c.srcLength, dst.data(), c.dstLength, c.request));
        for (const uint8_t b : dst)
            ASSERT_EQ(b, 0x5A);
    }
    EXPECT_EQ(ColorSpaceComponents(kColorSpaceCMYK), 4);
    EXPECT_EQ(ColorSpaceComponents(kColorSpaceGray), 1);
    EXPECT_EQ(ColorSpaceComponents(kColorSpaceXYZ), 3);
    EXPECT_EQ(ColorSpaceComponents(7), 0);
}
