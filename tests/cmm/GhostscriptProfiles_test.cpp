// Transforms with ghostscript's profiles, read from the installed package (libgs-common) when it is
// there: version 2 and 4 profiles, CMYK with Lab and with XYZ connection spaces, gray and RGB.

#include "TransformTestSupport.h"

#include "cmm/BlackPoint.h"

#include <QDir>

#include <gtest/gtest.h>

#include <random>

using namespace XFormTest;

namespace {

const char* const Folder = "/usr/share/color/icc/ghostscript";

cProfile::ptr_t Ghostscript(const char* name)
{
    const QString path = QString::fromLatin1(Folder) + QLatin1Char('/') + QString::fromLatin1(name);
    if (!QFile::exists(path))
        return nullptr;
    cProfile::ptr_t p(new cProfile);
    return p->Open(path) ? p : nullptr;
}

cColorFormat Device16(const cProfile& p)
{
    return ColorFormat::Make(ColorSpaceFromSignature(p.ColorSpace()), ChannelsOfColorSpace(p.ColorSpace()), 2);
}

class GhostscriptProfile : public testing::TestWithParam<const char*>
{ };

} // namespace

TEST_P(GhostscriptProfile, TransformsBuildAndAgreeWithTheirPipelines)
{
    const cProfile::ptr_t p = Ghostscript(GetParam());
    if (!p)
        GTEST_SKIP() << "ghostscript's profiles are not installed";
    const int n = ChannelsOfColorSpace(p->ColorSpace());
    std::mt19937 rng(14);
    std::vector<uint16_t> device(size_t(64 * n));
    for (uint16_t& v : device)
        v = uint16_t(rng());
    // Compared in the profile's own connection space: a grid sampled into Lab from a coarse XYZ
    // table cannot follow the cube root near black as the table itself does. XYZ is compared as
    // XYZ: the 17-point grid does not cut a 5-point table's cells along the same tetrahedra, and
    // near black a small XYZ difference is a large CIEDE2000.
    const bool xyz = p->PCS() == MakeSignature("XYZ ");
    static const cProfile::ptr_t xyzProfile = MakeXYZProfile();
    const cProfile& target = xyz ? *xyzProfile : *LabD50();
    const cColorFormat pcsFormat = xyz ? ColorFormat::Make(ColorSpace::XYZ, 3, 2) : FMT_LAB_16;
    for (int intent = 0; intent < 4; ++intent) {
        for (uint32_t flags : {0u, uint32_t(XFormFlag::BlackPointCompensation)}) {
            SCOPED_TRACE(testing::Message() << GetParam() << " intent " << intent << " flags " << flags);
            const cXForm precalc(p.get(), Device16(*p), &target, pcsFormat, intent, flags);
            const cXForm pipeline(p.get(), Device16(*p), &target, pcsFormat, intent, flags | XFormFlag::NoPrecalculation);
            ASSERT_TRUE(precalc.IsValid());
            ASSERT_TRUE(pipeline.IsValid());
            std::vector<uint16_t> a(64 * 3), b(64 * 3);
            Convert(precalc, device.data(), a.data(), 64);
            Convert(pipeline, device.data(), b.data(), 64);
            Stats s;
            for (int i = 0; i < 64; ++i) {
                if (xyz) {
                    for (int c = 0; c < 3; ++c)
                        s.Add(std::abs(a[size_t(3 * i + c)] - b[size_t(3 * i + c)]) / 32768.0);
                } else {
                    s.Add(DE00(LabFromEncoded(&a[size_t(3 * i)]), LabFromEncoded(&b[size_t(3 * i)])));
                }
            }
            EXPECT_LT(s.mean, xyz ? 0.003 : 0.5);
            EXPECT_LT(s.max, xyz ? 0.02 : 3.0);
            // And back from sRGB.
            const cXForm back(SRGB().get(), ColorFormat::Make(ColorSpace::RGB, 3, 2), p.get(), Device16(*p), intent, flags);
            EXPECT_TRUE(back.IsValid());
        }
    }
    // The device white is the paper or display white: L* near 100 relative colorimetric.
    const uint16_t *white = nullptr, *black = nullptr;
    int channels = 0;
    if (EndPointsBySpace(p->ColorSpace(), white, black, channels)) {
        const cXForm x(p.get(), Device16(*p), LabD50().get(), FMT_LAB_FLOAT, 1, XFormFlag::NoPrecalculation);
        float lab[3];
        Convert(x, white, lab);
        EXPECT_GT(lab[0], 97.0f);
    }
    sCIEXYZ bp;
    EXPECT_TRUE(DetectBlackPoint(bp, *p, 1, false, *LabD50()));
    EXPECT_LT(LabFromXYZ(bp).L, 50.01f);
}

INSTANTIATE_TEST_SUITE_P(Installed, GhostscriptProfile,
    testing::Values("a98.icc", "default_cmyk.icc", "default_gray.icc", "default_rgb.icc", "gray_to_k.icc",
        "ps_cmyk.icc", "ps_gray.icc", "ps_rgb.icc", "rommrgb.icc", "sgray.icc", "srgb.icc"),
    [](const testing::TestParamInfo<const char*>& info) {
        std::string s;
        for (const char* c = info.param; *c && *c != '.'; ++c)
            s += std::isalnum(static_cast<unsigned char>(*c)) ? *c : '_';
        return s;
    });

TEST(GhostscriptProfiles, GrayRoundTrips)
{
    for (const char* name : {"ps_gray.icc", "sgray.icc", "default_gray.icc"}) {
        const cProfile::ptr_t p = Ghostscript(name);
        if (!p)
            GTEST_SKIP() << "ghostscript's profiles are not installed";
        const cColorFormat g16 = ColorFormat::Make(ColorSpace::Gray, 1, 2);
        const cXForm toLab(p.get(), g16, LabD50().get(), FMT_LAB_FLOAT, 1, 0);
        const cXForm fromLab(LabD50().get(), FMT_LAB_FLOAT, p.get(), g16, 1, 0);
        ASSERT_TRUE(toLab.IsValid() && fromLab.IsValid()) << name;
        for (int g = 0x1000; g <= 0xFFFF; g += 0x1000) {
            const uint16_t in = uint16_t(g);
            float lab[3];
            uint16_t back = 0;
            Convert(toLab, &in, lab);
            Convert(fromLab, lab, &back);
            EXPECT_NEAR(back, g, 0x300) << name << " " << g;
        }
    }
}
