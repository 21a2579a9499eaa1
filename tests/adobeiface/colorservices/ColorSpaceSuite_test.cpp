// The ColorSpace suite and the colour services procedure without Tessaly: colours by id, in-place
// conversions with their packing, the sample converters and the refusals. Picking a colour needs
// the exchange and is tested end to end.

#include "adobeiface/colorservices/ColorServices.h"
#include "adobeiface/colorservices/ColorSpaceSuite.h"

#include "adobeiface/colorservices/ColorConversion.h"
#include "adobeiface/suites/BasicSuite.h"

#include "app/ResourceBundle.h"

#include <gtest/gtest.h>

#include <cstring>

using namespace Vemar::AdobeIFace;

namespace {

// The CMYK output profile comes from Tendril's resource bundle.
const int kBundle = Vemar::RegisterResources();

// Zeroes the whole record first and stamps infoSize with the full struct size, so a test that
// wants a bad record has to spoil one field on purpose. Components are 16 bits wide here, which
// lets a test pass values above a byte.
ColorServicesInfo Info(int16_t selector, int16_t source, int16_t result, int16_t c0, int16_t c1, int16_t c2, int16_t c3)
{
    ColorServicesInfo info{};
    info.infoSize = int32_t(sizeof(ColorServicesInfo));
    info.selector = selector;
    info.sourceSpace = source;
    info.resultSpace = result;
    info.colorComponents[0] = c0;
    info.colorComponents[1] = c1;
    info.colorComponents[2] = c2;
    info.colorComponents[3] = c3;
    return info;
}

// The reference grey comes straight from ConvertColorSpace, so the tests below check that the
// services agree with the conversion rather than with a fixed number. It uses EXPECT_TRUE because
// the fatal ASSERT macros only work in functions that return void.
uint8_t GrayOf(uint8_t r, uint8_t g, uint8_t b)
{
    const uint8_t rgb[3] = {r, g, b};
    uint8_t gray = 0;
    EXPECT_TRUE(ConvertColorSpace(rgb, 3, &gray, 1, {kColorSpaceRGB, 1, kColorSpaceGray, 1, 1}));
    return gray;
}

} // namespace

TEST(ColorServices, ConvertSelector)
{
    // RGB uses three components, so the 9 in the fourth place must not affect the grey.
    ColorServicesInfo info = Info(kColorServicesConvertColor, kColorSpaceRGB, kColorSpaceGray, 255, 0, 0, 9);
    ASSERT_EQ(ColorServices(&info), 0);
    EXPECT_EQ(info.colorComponents[0], GrayOf(255, 0, 0));
    EXPECT_EQ(info.sourceSpace, kColorSpaceRGB) << "the space is left as it was";

    // Only the low byte of each component is read.
    info = Info(kColorServicesConvertColor, kColorSpaceRGB, kColorSpaceGray, 0x1FF, 0x100, 0x200, 0);
    // 0x1FF has the low byte 255, and 0x100 and 0x200 have the low byte 0, so this must give the
    // same grey as pure red.
    ASSERT_EQ(ColorServices(&info), 0);
    EXPECT_EQ(info.colorComponents[0], GrayOf(255, 0, 0));

    // With equal spaces the components come back as they were, including the fourth, which RGB
    // does not use.
    info = Info(kColorServicesConvertColor, kColorSpaceRGB, kColorSpaceRGB, 1, 2, 3, 4);
    ASSERT_EQ(ColorServices(&info), 0);
    EXPECT_EQ(info.colorComponents[0], 1);
    EXPECT_EQ(info.colorComponents[3], 4);

    // In 8-bit Lab, 128 is the neutral point of the second and third components, so 255, 128, 128
    // is white. CMYK is stored as the complement of ink, so white reads near 255 in all four; the
    // bound of 250 leaves room for the profile.
    info = Info(kColorServicesConvertColor, kColorSpaceLab, kColorSpaceCMYK, 255, 128, 128, 0);
    ASSERT_EQ(ColorServices(&info), 0);
    for (int k = 0; k < 4; ++k)
        EXPECT_GE(info.colorComponents[k], 250) << "white has no ink";
}

// Each case must return the parameter error and leave the caller's record byte for byte as it was.
TEST(ColorServices, Refusals)
{
    struct Case
    {
        const char* name;
        ColorServicesInfo info;
    };
    ColorServicesInfo shortRecord = Info(kColorServicesConvertColor, kColorSpaceRGB, kColorSpaceGray, 1, 2, 3, 4);
    // The rest of this record is a valid RGB to Gray request, so only the size field can cause the
    // refusal.
    shortRecord.infoSize = 32;
    const Case cases[] = {
        {"infoSize 32", shortRecord},
        {"to HSB", Info(kColorServicesConvertColor, kColorSpaceRGB, kColorSpaceHSB, 1, 2, 3, 4)},
        {"from XYZ", Info(kColorServicesConvertColor, kColorSpaceXYZ, kColorSpaceRGB, 1, 2, 3, 4)},
        {"the chosen space", Info(kColorServicesConvertColor, kColorSpaceChosen, kColorSpaceGray, 1, 2, 3, 4)},
        {"sample a point", Info(kColorServicesSamplePoint, kColorSpaceRGB, kColorSpaceRGB, 1, 2, 3, 4)},
        {"special colour", Info(kColorServicesGetSpecialColor, kColorSpaceRGB, kColorSpaceRGB, 1, 2, 3, 4)},
        {"selector 9", Info(9, kColorSpaceRGB, kColorSpaceRGB, 1, 2, 3, 4)},
        {"choose from HSL", Info(kColorServicesChooseColor, kColorSpaceHSL, kColorSpaceRGB, 1, 2, 3, 4)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The call works on a copy, so c.info remains the untouched reference for the byte
        // comparison.
        ColorServicesInfo info = c.info;
        EXPECT_EQ(ColorServices(&info), kResultParamErr);
        EXPECT_EQ(std::memcmp(&info, &c.info, sizeof info), 0);
    }
    EXPECT_EQ(ColorServices(nullptr), kResultParamErr);
    // The pointer handed out to plug-ins must refuse null just as the direct call does.
    EXPECT_EQ(colorServicesProc()(nullptr), kResultParamErr);
}

// Follows one id through its whole life, so the order of the steps matters: later checks rely on
// the space and components stuffed earlier, and the last block needs the id to be deleted.
TEST(ColorSpaceSuite, ColoursByIdFromMakeToDelete)
{
    using namespace ColorSpaceSuite;
    ColorID id = 0;
    ASSERT_EQ(Make(&id), 0);
    EXPECT_EQ(Make(nullptr), kSPBadParameterError);
    // The odd starting value proves that the call wrote the space, and a fresh colour reports RGB.
    int16_t space = -9;
    ASSERT_EQ(GetNativeSpace(id, &space), 0);
    EXPECT_EQ(space, kColorSpaceRGB);
    // Stuffed and extracted in the same space, the components must come back exactly, without the
    // rounding a trip through profiles could bring.
    ASSERT_EQ(StuffComponents(id, kColorSpaceCMYK, 10, 20, 30, 40), 0);
    uint8_t c[4] = {};
    ASSERT_EQ(ExtractComponents(id, kColorSpaceCMYK, &c[0], &c[1], &c[2], &c[3]), 0);
    EXPECT_EQ(c[0], 10);
    EXPECT_EQ(c[3], 40);
    // Into another space; outputs may be null.
    ASSERT_EQ(StuffComponents(id, kColorSpaceRGB, 255, 0, 0, 77), 0);
    uint8_t gray = 0;
    ASSERT_EQ(ExtractComponents(id, kColorSpaceGray, &gray, nullptr, nullptr, nullptr), 0);
    EXPECT_EQ(gray, GrayOf(255, 0, 0));
    // An unsupported space gives kResultFailure, while a bad id or a null pointer gives
    // kSPBadParameterError; callers can tell the two apart.
    EXPECT_EQ(ExtractComponents(id, kColorSpaceHSB, &gray, nullptr, nullptr, nullptr), kResultFailure);

    // Only the low byte of each XYZ component survives: 0x1234 comes back as 0x34.
    ASSERT_EQ(StuffXYZ(id, CS_XYZColor{0x1234, 0x56, 0xFF}), 0);
    CS_XYZColor xyz{};
    ASSERT_EQ(ExtractXYZ(id, &xyz), 0);
    EXPECT_EQ(xyz.x, 0x34);
    EXPECT_EQ(xyz.y, 0x56);
    EXPECT_EQ(xyz.z, 0xFF);
    ASSERT_EQ(GetNativeSpace(id, &space), 0);
    EXPECT_EQ(space, kColorSpaceRGB) << "StuffXYZ keeps the space";

    Boolean book = 1;
    EXPECT_EQ(IsBookColor(id, &book), 0);
    EXPECT_EQ(book, 0);
    // The flag is set to 1 again so that the 0 below must come from the call. An id that was not
    // made here is answered with "not a book colour" and no error.
    book = 1;
    EXPECT_EQ(IsBookColor(0x7FFFFFF0, &book), 0);
    EXPECT_EQ(book, 0);
    EXPECT_EQ(IsBookColor(id, nullptr), kSPBadParameterError);

    // After the deletion, reading or stuffing the id is a parameter error, but deleting it again
    // still succeeds.
    ASSERT_EQ(Delete(id), 0);
    EXPECT_EQ(GetNativeSpace(id, &space), kSPBadParameterError);
    EXPECT_EQ(StuffComponents(id, 0, 1, 2, 3, 4), kSPBadParameterError);
    EXPECT_EQ(ExtractXYZ(id, &xyz), kSPBadParameterError);
    EXPECT_EQ(StuffXYZ(id, xyz), kSPBadParameterError);
    EXPECT_EQ(Delete(id), 0) << "deleting an id twice is no error";
}

TEST(ColorSpaceSuite, ConvertsInPlaceWithPacking)
{
    using namespace ColorSpaceSuite;
    // Gray keeps its sample at position 3; RGB at 1 to 3.
    uint8_t colours[2][4] = {{9, 9, 9, 128}, {1, 1, 1, 255}};
    // Each colour takes four samples whatever its space. The 9s and 1s are filler in front of the
    // grey samples 128 and 255, and must not reach the result.
    ASSERT_EQ(Convert8(kColorSpaceGray, kColorSpaceRGB, colours, 2), 0);
    const uint8_t mid = 128;
    uint8_t rgb[3];
    ASSERT_TRUE(ConvertColorSpace(&mid, 1, rgb, 3, {kColorSpaceGray, 1, kColorSpaceRGB, 1, 1}));
    EXPECT_EQ(colours[0][1], rgb[0]);
    EXPECT_EQ(colours[0][2], rgb[1]);
    EXPECT_EQ(colours[0][3], rgb[2]);
    EXPECT_GE(colours[1][1], 254);
    EXPECT_GE(colours[1][3], 254);

    // Back to Gray: the sample at position 3.
    uint8_t white[1][4] = {{0, 255, 255, 255}};
    ASSERT_EQ(Convert8(kColorSpaceRGB, kColorSpaceGray, white, 1), 0);
    EXPECT_GE(white[0][3], 254);

    // 16-bit colours in the plug-in's range: 32768 is full intensity.
    uint16_t deep[1][4] = {{0, 32768, 32768, 32768}};
    // Full intensity is 32768, so 32700 allows only a small profile error.
    ASSERT_EQ(Convert16(kColorSpaceRGB, kColorSpaceCMYK, deep, 1), 0);
    for (int k = 0; k < 4; ++k)
        EXPECT_GE(deep[0][k], 32700) << "white has no ink";

    uint8_t any[1][4] = {{1, 2, 3, 4}};
    EXPECT_EQ(Convert8(kColorSpaceRGB, kColorSpaceHSB, any, 1), kResultFailure);
    EXPECT_EQ(Convert8(kColorSpaceRGB, kColorSpaceGray, any, -1), kSPBadParameterError);
    EXPECT_EQ(Convert16(kColorSpaceRGB, kColorSpaceGray, deep, -5), kSPBadParameterError);
    EXPECT_EQ(Convert8(kColorSpaceRGB, kColorSpaceGray, nullptr, 1), kSPBadParameterError);
    // A count of zero is a valid request that does nothing, unlike the negative counts above.
    EXPECT_EQ(Convert8(kColorSpaceRGB, kColorSpaceGray, any, 0), 0);

    // Monitor RGB leaves the input alone.
    const uint8_t in[1][4] = {{0, 0, 0, 255}};
    uint8_t out[1][4] = {};
    // The packing is that of Convert8: grey is read from position 3 and RGB is written to
    // positions 1 to 3, here into a separate buffer.
    ASSERT_EQ(ConvertToMonitorRGB(kColorSpaceGray, in, out, 1), 0);
    EXPECT_EQ(in[0][3], 255);
    EXPECT_GE(out[0][1], 254);
    EXPECT_EQ(ConvertToMonitorRGB(kColorSpaceGray, in, out, -1), kSPBadParameterError);
}

TEST(ColorSpaceSuite, SampleConverters)
{
    using namespace ColorSpaceSuite;
    const uint8_t in8[3] = {255, 128, 0};
    uint16_t out16[3] = {};
    ASSERT_EQ(Convert8to16(in8, out16, 3), 0);
    EXPECT_EQ(out16[0], 32768);
    // 128 * 32768 / 255 is 16448.25, and the fraction is dropped.
    EXPECT_EQ(out16[1], 16448);
    EXPECT_EQ(out16[2], 0);
    const uint16_t in16[3] = {40000, 32768, 16384};
    uint8_t out8[3] = {};
    ASSERT_EQ(Convert16to8(in16, out8, 3), 0);
    // 40000 lies above the 32768 that means full intensity, so it clamps to 255.
    EXPECT_EQ(out8[0], 255);
    EXPECT_EQ(out8[1], 255);
    // 16384 * 255 / 32768 is 127.5, which truncates to 127; rounding would give 128. The float 0.5
    // below behaves the same way.
    EXPECT_EQ(out8[2], 127);
    const float inF[3] = {1.5f, 0.5f, -1.0f};
    ASSERT_EQ(ConvertFloatTo8(inF, out8, 3), 0);
    EXPECT_EQ(out8[0], 255);
    EXPECT_EQ(out8[1], 127);
    EXPECT_EQ(out8[2], 0);
    EXPECT_EQ(Convert8to16(in8, out16, -1), kSPBadParameterError);
    EXPECT_EQ(Convert16to8(nullptr, out8, 1), kSPBadParameterError);
    EXPECT_EQ(ConvertFloatTo8(inF, nullptr, 1), kSPBadParameterError);
}

TEST(ColorSpaceSuite, HandedOutByTheSuiteTable)
{
    const void* suite = nullptr;
    ASSERT_EQ(AcquireSuite("Photoshop ColorSpace Suite for Plug-ins", 1, &suite), 0);
    const auto* record = static_cast<const ColorSpaceSuiteRecord*>(suite);
    // Compares addresses: the table must hold the suite's own function, not a wrapper.
    EXPECT_EQ(record->Convert8to16, &ColorSpaceSuite::Convert8to16);
    void* name = nullptr;
    // The table entry can be called, but it reports that it is not implemented.
    EXPECT_EQ(record->ExtractColorName(0, &name), kSPUnimplementedError);
    // Cleared so that the pointer from version 1 cannot be mistaken for a result of the refused
    // request.
    suite = nullptr;
    EXPECT_EQ(AcquireSuite("Photoshop ColorSpace Suite for Plug-ins", 2, &suite), kSPUnimplementedError);
    EXPECT_EQ(suite, nullptr);
}
