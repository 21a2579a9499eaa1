// Device links: captured transforms written, read back and applied, linearization and ink limits.

#include "CapturedMessages.h"
#include "TransformTestSupport.h"

#include "cmm/DeviceLink.h"
#include "cmm/Precalculation.h"

#include <QBuffer>
#include <QDataStream>

#include <gtest/gtest.h>

#include <random>

using namespace XFormTest;

namespace {

cProfile::ptr_t WrittenAndReadBack(cProfile& p)
{
    QBuffer buffer;
    if (!buffer.open(QIODevice::ReadWrite))
        return nullptr;
    QDataStream stream(&buffer);
    if (!p.Serialize(stream))
        return nullptr;
    const QByteArray bytes = buffer.data();
    cProfile::ptr_t back(new cProfile);
    return back->OpenFromMemory(bytes.constData(), bytes.size()) ? back : nullptr;
}

} // namespace

TEST(DeviceLink, WrittenReadAndAppliedEqualsTheTwoProfileTransform)
{
    ASSERT_TRUE(CMYKProfile());
    const struct
    {
        const char* name;
        cProfile::ptr_t in, out;
        cColorFormat inFmt, outFmt;
        int channelsIn, channelsOut;
    } cases[] = {
        {"sRGB -> CMYK", SRGB(), CMYKProfile(), ColorFormat::Make(ColorSpace::RGB, 3, 2), FMT_CMYK_16, 3, 4},
        {"CMYK -> sRGB", CMYKProfile(), SRGB(), FMT_CMYK_16, ColorFormat::Make(ColorSpace::RGB, 3, 2), 4, 3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const cXForm two(c.in.get(), c.inFmt, c.out.get(), c.outFmt, 1, 0);
        ASSERT_TRUE(two.IsValid());
        const cProfile::ptr_t link = MakeDeviceLinkProfile(two, 0);
        ASSERT_TRUE(link);
        EXPECT_EQ(link->DeviceClass(), MakeSignature("link"));
        EXPECT_EQ(link->RenderingIntent(), 1u);
        const cProfile::ptr_t read = WrittenAndReadBack(*link);
        ASSERT_TRUE(read);
        const cXForm viaLink(read.get(), c.inFmt, nullptr, c.outFmt, 1, 0);
        ASSERT_TRUE(viaLink.IsValid());
        std::mt19937 rng(14);
        std::vector<uint16_t> src(size_t(400 * c.channelsIn));
        for (uint16_t& v : src)
            v = uint16_t(rng());
        std::vector<uint16_t> a(size_t(400 * c.channelsOut)), b(a.size());
        Convert(two, src.data(), a.data(), 400);
        Convert(viaLink, src.data(), b.data(), 400);
        EXPECT_EQ(a, b);
    }
}

TEST(DeviceLink, PipelineTransformsArePrecalculatedIntoTheLink)
{
    const cXForm pipeline(SRGB().get(), ColorFormat::Make(ColorSpace::RGB, 3, 2), CMYKProfile().get(), FMT_CMYK_16, 1,
        XFormFlag::NoPrecalculation);
    const cProfile::ptr_t link = MakeDeviceLinkProfile(pipeline, 0);
    ASSERT_TRUE(link);
    cLUT* lut = nullptr;
    ASSERT_TRUE(link->FindTag(TagSig("A2B0"), lut));
    EXPECT_EQ(lut->GridPoints(), 33);
    EXPECT_EQ(lut->Inputs(), 3);
    EXPECT_EQ(lut->Outputs(), 4);
}

TEST(DeviceLink, GuessedClassNamesTheConnectionSpaces)
{
    const cXForm labToCMYK(LabD50().get(), FMT_LAB_16, CMYKProfile().get(), FMT_CMYK_16, 1, 0);
    ASSERT_TRUE(labToCMYK.IsValid());
    const cProfile::ptr_t printer = MakeDeviceLinkProfile(labToCMYK, DeviceLinkGuessClass);
    ASSERT_TRUE(printer);
    EXPECT_EQ(printer->DeviceClass(), MakeSignature("prtr"));
    EXPECT_EQ(printer->ColorSpace(), MakeSignature("CMYK"));
    EXPECT_EQ(printer->PCS(), MakeSignature("Lab "));
    EXPECT_TRUE(printer->HasTag(TagSig("B2A0")));
    EXPECT_FALSE(printer->HasTag(TagSig("A2B0")));
    const cXForm cmykToLab(CMYKProfile().get(), FMT_CMYK_16, LabD50().get(), FMT_LAB_16, 1, 0);
    EXPECT_EQ(MakeDeviceLinkProfile(cmykToLab, DeviceLinkGuessClass)->DeviceClass(), MakeSignature("scnr"));
    EXPECT_EQ(MakeDeviceLinkProfile(cmykToLab, 0)->DeviceClass(), MakeSignature("link"));
    const cXForm invalid;
    EXPECT_FALSE(MakeDeviceLinkProfile(invalid, 0));
}

TEST(DeviceLink, LinkInputWithAnOutputProfileStillBuilds)
{
    const cXForm two(SRGB().get(), ColorFormat::Make(ColorSpace::RGB, 3, 2), CMYKProfile().get(), FMT_CMYK_16, 1, 0);
    const cProfile::ptr_t link = MakeDeviceLinkProfile(two, 0);
    CriticalLog log;
    const cXForm x(link.get(), ColorFormat::Make(ColorSpace::RGB, 3, 2), SRGB().get(), FMT_CMYK_16, 1, 0,
        CMYKProfile().get());
    EXPECT_TRUE(x.IsValid());
    EXPECT_TRUE(log.contains(QStringLiteral("Output Profile profile should be NULL, since this is a device-link transform\n")));
    EXPECT_TRUE(log.contains(QStringLiteral("Proofing not supported on device link transforms\n")));
    CriticalLog wrong;
    const cXForm y(link.get(), ColorFormat::Make(ColorSpace::CMYK, 4, 2), nullptr, FMT_CMYK_16, 1, 0);
    EXPECT_FALSE(y.IsValid());
    EXPECT_TRUE(wrong.contains(QStringLiteral("Device link is operating on wrong colorspace on input\n")));
}

TEST(DeviceLink, LinearizationAppliesItsCurves)
{
    cToneCurve curves[3];
    const float g = 2.0f;
    for (cToneCurve& c : curves)
        c.BuildParametric(256, 1, &g);
    const cProfile::ptr_t link = MakeLinearizationDeviceLink(MakeSignature("RGB "), curves, 3);
    ASSERT_TRUE(link);
    EXPECT_FALSE(MakeLinearizationDeviceLink(MakeSignature("CMYK"), curves, 3));
    const cXForm x(link.get(), ColorFormat::Make(ColorSpace::RGB, 3, 2), nullptr, ColorFormat::Make(ColorSpace::RGB, 3, 2),
        0, 0);
    ASSERT_TRUE(x.IsValid());
    const uint16_t in[3] = {0x8000, 0xFFFF, 0};
    uint16_t out[3];
    Convert(x, in, out);
    EXPECT_NEAR(out[0], 0x4000, 0x40);
    EXPECT_EQ(out[1], 0xFFFF);
    EXPECT_EQ(out[2], 0);
}

TEST(DeviceLink, InkLimitingSampler)
{
    const struct
    {
        float limit;
        uint16_t in[4];
        uint16_t out[4];
    } cases[] = {
        {400.0f, {0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF}, {0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF}},
        {300.0f, {0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF}, {43690, 43690, 43690, 0xFFFF}},
        {50.0f, {0, 0, 0, 0xFFFF}, {0, 0, 0, 0xFFFF}},
        {100.0f, {0x8000, 0x8000, 0, 0x8000}, {0x4000, 0x4000, 0, 0x8000}},
    };
    for (const auto& c : cases) {
        float limit = c.limit;
        uint16_t out[4];
        EXPECT_EQ(InkLimitingSampler(c.in, out, &limit), 1);
        for (int i = 0; i < 4; ++i)
            EXPECT_NEAR(out[i], c.out[i], 1) << c.limit << " " << i;
    }
}

TEST(DeviceLink, InkLimitingProfile)
{
    const cProfile::ptr_t full = InkLimiting(MakeSignature("CMYK"), 400.0f);
    ASSERT_TRUE(full);
    EXPECT_EQ(full->DeviceClass(), MakeSignature("link"));
    cLUT* lut = nullptr;
    ASSERT_TRUE(full->FindTag(TagSig("A2B0"), lut));
    EXPECT_EQ(lut->GridPoints(), 17);
    const uint16_t node[4] = {0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF};
    uint16_t out[4];
    lut->Eval(node, out);
    EXPECT_EQ(out[0], 0xFFFF);
    CriticalLog log;
    const cProfile::ptr_t over = InkLimiting(MakeSignature("CMYK"), 450.0f);
    EXPECT_TRUE(log.contains(QStringLiteral("InkLimiting: limit should be between 0..400\n")));
    ASSERT_TRUE(over);
    cLUT* overLut = nullptr;
    ASSERT_TRUE(over->FindTag(TagSig("A2B0"), overLut));
    EXPECT_EQ(overLut->Grid(), lut->Grid());
    const cProfile::ptr_t limited = InkLimiting(MakeSignature("CMYK"), 300.0f);
    cLUT* limitedLut = nullptr;
    ASSERT_TRUE(limited->FindTag(TagSig("A2B0"), limitedLut));
    limitedLut->Eval(node, out);
    EXPECT_NEAR(out[0], 43690, 1);
    EXPECT_EQ(out[3], 0xFFFF);
}
