// The built-in profiles: their header fields, texts and tags, and that each writes and reads back.

#include "IccTestSupport.h"

#include "cmm/BuiltinProfiles.h"
#include "cmm/ColorMath.h"
#include "cmm/LUT.h"

#include <gtest/gtest.h>

#include <cstdlib>

using namespace Vemar::CMM;
using namespace IccTest;

namespace {

QString Text(const cProfile::ptr_t& p, const char (&sig)[5])
{
    QString* t = nullptr;
    return p->FindTag(TagSig(sig), t) ? *t : QStringLiteral("<none>");
}

// The signatures come out in the order in which Tags() yields them, and the result is compared
// with plain vector equality. The expected lists must therefore stand in that order too, which is
// ascending by character code: capitals come before small letters, so "B2A0" precedes "arts".
std::vector<std::string> Signatures(const cProfile::ptr_t& p)
{
    std::vector<std::string> out;
    for (const auto& [sig, object] : p->Tags()) {
        const uint32_t s = uint32_t(sig);
        // The first character sits in the top byte: 0x64657363 gives 'd', 'e', 's', 'c'.
        out.push_back({char(s >> 24), char(s >> 16), char(s >> 8), char(s)});
    }
    return out;
}

sCIExyY D50xyY()
{
    return xyYFromXYZ(D50XYZ);
}

// 6504 K is the temperature from which WhitePointFromTemp yields the white that the label code
// names "D65 (daylight)".
sCIExyY D65xyY()
{
    sCIExyY w;
    WhitePointFromTemp(6504, w);
    return w;
}

// One row per built-in profile: how to make it and what it must then contain. Both parameterised
// tests run over the same rows, so a new profile needs just one new entry.
struct BuiltinCase
{
    const char* name;
    // A plain function pointer, so the lambdas in the table can capture nothing and must build
    // their white points and curves inside their own bodies.
    cProfile::ptr_t (*make)();
    // Signatures are four characters long, so shorter names carry a trailing blank, as in "RGB "
    // and "Lab ".
    const char* deviceClass;
    const char* space;
    const char* pcs;
    const char* desc;
    const char* dmdd;
    std::vector<std::string> tags;
};

class Builtins : public ::testing::TestWithParam<BuiltinCase>
{
};

TEST_P(Builtins, HaveTheirClassSpacesTextsAndTags)
{
    const BuiltinCase& c = GetParam();
    cProfile::ptr_t p = c.make();
    // A fatal check, because the lines below dereference p.
    ASSERT_TRUE(p);
    EXPECT_EQ(p->DeviceClass(), SignatureOf(c.deviceClass));
    EXPECT_EQ(p->ColorSpace(), SignatureOf(c.space));
    EXPECT_EQ(p->PCS(), SignatureOf(c.pcs));
    EXPECT_EQ(Text(p, "desc").toStdString(), c.desc);
    EXPECT_EQ(Text(p, "dmdd").toStdString(), c.dmdd);
    // The whole list is compared, so an unexpected extra tag fails just as a missing one does.
    EXPECT_EQ(Signatures(p), c.tags);
    if (std::string(c.name) != "CMYK") { // that one keeps the header of its resource
        EXPECT_EQ(p->CMM(), MakeSignature("VMAR"));
    }
}

// Profiles are compared by their bytes: what is read back and written again must equal the first
// writing. That catches a value lost in reading as well as a writer whose output changes from one
// pass to the next.
TEST_P(Builtins, WriteAndReadBack)
{
    cProfile::ptr_t p = GetParam().make();
    ASSERT_TRUE(p);
    const QByteArray bytes = Write(*p);
    auto back = Read(bytes);
    ASSERT_TRUE(back);
    EXPECT_EQ(Signatures(back), Signatures(p));
    EXPECT_EQ(Text(back, "desc"), Text(p, "desc"));
    EXPECT_EQ(Write(*back), bytes);
}

// The lambda at the end turns each row's name into the test's name. GoogleTest wants such names
// unique and made of letters and digits, without blanks.
INSTANTIATE_TEST_SUITE_P(Profiles, Builtins,
    ::testing::Values(BuiltinCase{"RGBWithoutArguments", [] { return MakeRGBProfile(nullptr, nullptr, nullptr); },
                          "mntr", "RGB ", "XYZ ", "RGB virtual profile", "RGB built-in", {"cprt", "desc", "dmdd"}},
        BuiltinCase{"RGBWithPrimariesOnly",
            [] {
                // Primaries without a white point add the "chrm" tag and nothing more. The
                // colorant and white tags of the SRGB row do not appear here.
                static const sCIExyY primaries[3] = {{0.64f, 0.33f, 1}, {0.3f, 0.6f, 1}, {0.15f, 0.06f, 1}};
                return MakeRGBProfile(nullptr, primaries, nullptr);
            },
            "mntr", "RGB ", "XYZ ", "RGB virtual profile", "RGB built-in", {"chrm", "cprt", "desc", "dmdd"}},
        BuiltinCase{"SRGB", &MakeSRGBProfile, "mntr", "RGB ", "XYZ ", "sRGB IEC61966-2.1", "sRGB built-in",
            {"bTRC", "bXYZ", "chrm", "cprt", "desc", "dmdd", "gTRC", "gXYZ", "rTRC", "rXYZ", "wtpt"}},
        BuiltinCase{"XYZ", &MakeXYZProfile, "abst", "XYZ ", "XYZ ", "XYZ identity", "XYZ built-in",
            {"A2B0", "B2A0", "cprt", "desc", "dmdd", "pre0", "wtpt"}},
        BuiltinCase{"LabD50",
            [] {
                // With a white point the profile gains "wtpt" and its name in the description. The
                // LabWithoutWhite row passes null and expects neither.
                const sCIExyY w = D50xyY();
                return MakeLabProfile(&w);
            },
            "abst", "Lab ", "Lab ", "Lab D50 identity", "Lab built-in",
            {"A2B0", "B2A0", "cprt", "desc", "dmdd", "wtpt"}},
        BuiltinCase{"LabD65",
            [] {
                const sCIExyY w = D65xyY();
                return MakeLabProfile(&w);
            },
            "abst", "Lab ", "Lab ", "Lab D65 (daylight) identity", "Lab built-in",
            {"A2B0", "B2A0", "cprt", "desc", "dmdd", "wtpt"}},
        BuiltinCase{"LabWithoutWhite", [] { return MakeLabProfile(nullptr); }, "abst", "Lab ", "Lab ", "Lab identity",
            "Lab built-in", {"A2B0", "B2A0", "cprt", "desc", "dmdd"}},
        BuiltinCase{"LabV4",
            [] {
                const sCIExyY w = D50xyY();
                return MakeLabV4Profile(&w);
            },
            "abst", "Lab ", "Lab ", "Lab D50 identity v4", "Lab v4 built-in",
            {"A2B0", "B2A0", "cprt", "desc", "dmdd", "wtpt"}},
        BuiltinCase{"Gray22",
            [] {
                const sCIExyY w = D50xyY();
                cToneCurve curve;
                const float gamma = 2.0f;
                curve.BuildParametric(256, 1, &gamma);
                return MakeGrayProfile(&w, &curve);
            },
            "mntr", "GRAY", "XYZ ", "Gray D50 virtual profile", "Gray built-in", {"desc", "dmdd", "kTRC", "wtpt"}},
        BuiltinCase{"CMYK", &MakeCMYKProfile, "prtr", "CMYK", "Lab ", "Vemar CMYK (FOGRA39L, coated offset)",
            "CMYK built-in",
            {"A2B0", "A2B1", "A2B2", "B2A0", "B2A1", "B2A2", "arts", "bkpt", "clrt", "cprt", "desc", "dmdd", "gamt",
                "wtpt"}},
        BuiltinCase{"BCHSW", [] { return MakeBCHSWProfile(10.0f, 0.9f, 5.0f, 2.0f, 5000, 6500); }, "abst", "Lab ",
            "Lab ", "CMM BCHSW abstract profile", "BCHSW built-in", {"A2B0", "desc", "dmdd", "wtpt"}},
        BuiltinCase{"GrayOutput", &MakeGrayOutputProfile, "prtr", "GRAY", "Lab ", "<none>", "<none>", {"B2A0"}}),
    [](const auto& info) { return std::string(info.param.name); });

// All three primaries lie on the line x = y, so each has X = Y = 1 once scaled to Y = 1. Two rows
// of the primaries' matrix are then equal and it has no inverse. The white point is a valid one,
// which leaves the primaries as the reason for the null result.
TEST(BuiltinRGB, SingularPrimariesGiveNoProfile)
{
    const sCIExyY white = D65xyY();
    const sCIExyY line[3] = {{0.2f, 0.2f, 1}, {0.3f, 0.3f, 1}, {0.4f, 0.4f, 1}};
    EXPECT_FALSE(MakeRGBProfile(&white, line, nullptr));
}

// Device white is R = G = B = 1, so its XYZ is the sum of the three colorants. For colorants
// adapted to D50 that sum must be the D50 white, 0.9642, 1, 0.8249.
TEST(BuiltinSRGB, CurvesAndColorantsAddUpToD50)
{
    cProfile::ptr_t p = MakeSRGBProfile();
    ASSERT_TRUE(p);
    sCIEXYZ sum;
    for (const char* sig : {"rXYZ", "gXYZ", "bXYZ"}) {
        sCIEXYZ* v = nullptr;
        ASSERT_TRUE(p->FindTag(int32_t(MakeSignature(sig[0], sig[1], sig[2], sig[3])), v));
        sum.X += v->X;
        sum.Y += v->Y;
        sum.Z += v->Z;
    }
    EXPECT_NEAR(sum.X, 0.9642f, 1e-3f);
    EXPECT_NEAR(sum.Y, 1.0f, 1e-3f);
    EXPECT_NEAR(sum.Z, 0.8249f, 1e-3f);
    for (const char* sig : {"rTRC", "gTRC", "bTRC"}) {
        cToneCurve* c = nullptr;
        ASSERT_TRUE(p->FindTag(int32_t(MakeSignature(sig[0], sig[1], sig[2], sig[3])), c));
        EXPECT_EQ(c->EntryCount(), 1024);
        EXPECT_EQ(c->Type(), 4);
        EXPECT_EQ(c->Table().front(), 0);
        EXPECT_EQ(c->Table().back(), 65535);
    }
    // The media white stays that of D65. Its X of 0.9505 is 0.0137 away from that of D50, far more
    // than the tolerance, so an adapted white would fail here.
    EXPECT_NEAR(p->MediaWhitePoint().X, 0.9505f, 2e-3f);
}

TEST(BuiltinIdentity, LUTsHaveNoGridAndCopyTheirInput)
{
    cProfile::ptr_t p = MakeXYZProfile();
    cLUT* lut = nullptr;
    ASSERT_TRUE(p->FindTag(TagSig("pre0"), lut));
    // Without grid points there is no table to interpolate in, so a middle value such as 30000 can
    // be expected back exactly.
    EXPECT_EQ(lut->GridPoints(), 0);
    const uint16_t in[3] = {1, 30000, 65535};
    uint16_t out[3] = {};
    lut->Eval(in, out);
    EXPECT_EQ(out[1], 30000);
    EXPECT_EQ(out[2], 65535);
}

// With neither white nor curve the description also loses the white's name: "Gray virtual profile"
// here, "Gray D50 virtual profile" in the Gray22 row.
TEST(BuiltinGray, HasNoCopyrightAndNoWhiteWithoutOne)
{
    cProfile::ptr_t p = MakeGrayProfile(nullptr, nullptr);
    EXPECT_FALSE(p->HasTag(TagSig("cprt")));
    EXPECT_FALSE(p->HasTag(TagSig("wtpt")));
    EXPECT_EQ(Text(p, "desc"), QStringLiteral("Gray virtual profile"));
}

TEST(BuiltinGrayOutput, OutputCurveIsAValidIdentity)
{
    cProfile::ptr_t p = MakeGrayOutputProfile();
    cLUT* lut = nullptr;
    ASSERT_TRUE(p->FindTag(TagSig("B2A0"), lut));
    ASSERT_TRUE(lut->IsValid());
    // Two entries are enough for a straight line. The values 1234 and 40000 below lie between them
    // and so test the interpolation, not just the ends.
    EXPECT_EQ(lut->CurveEntries(2), 2);
    for (uint16_t v : {0, 1234, 40000, 65535}) {
        // 0x8000 is the encoded zero of a and b. The lightness alone varies, and the single gray
        // output has to repeat it.
        const uint16_t in[3] = {v, 0x8000, 0x8000};
        uint16_t out[1] = {};
        lut->Eval(in, out);
        EXPECT_EQ(out[0], v);
    }
}

// The temperatures 3999 and 25001 lie just outside the 4000 to 25000 K for which the daylight
// formula is defined. Each call has one bad and one good temperature, so either one must be enough
// to refuse the profile.
TEST(BuiltinBCHSW, RefusedTemperatureGivesNoProfile)
{
    MessageCapture log;
    EXPECT_FALSE(MakeBCHSWProfile(0, 1, 0, 0, 3999, 6500));
    EXPECT_FALSE(MakeBCHSWProfile(0, 1, 0, 0, 5000, 25001));
    EXPECT_TRUE(log.contains("WhitePointFromTemp: invalid temperature")) << log.all();
}

// The cargo's settings stay at their defaults, which therefore have to be the neutral ones, and
// both whites are the same so that the change of white cancels out.
TEST(BuiltinBCHSW, NeutralSettingsKeepEveryNode)
{
    sBCHSWCargo cargo;
    WhitePointFromTemp(5000, cargo.sourceWhite);
    cargo.destinationWhite = cargo.sourceWhite;
    const uint16_t nodes[][3] = {{0, 0x8000, 0x8000}, {0xFF00, 0x8000, 0x8000}, {0x8000, 0x2000, 0xE000},
        {0x4000, 0xA000, 0x3000}, {0xC000, 0x7F00, 0x8100}};
    for (const auto& in : nodes) {
        uint16_t out[3] = {};
        EXPECT_EQ(BCHSWSampler(in, out, &cargo), 1);
        // Two steps of the 16-bit encoding leave room for rounding: about 0.003 in L, at 652.8
        // steps a unit, and 0.008 in a or b, at 256.
        for (int k = 0; k < 3; ++k)
            EXPECT_LE(std::abs(int(out[k]) - int(in[k])), 2) << in[0] << " " << in[1] << " " << in[2];
    }
}

TEST(BuiltinCMYK, ResourceIsReadWithItsOwnDescription)
{
    cProfile::ptr_t p = MakeCMYKProfile();
    ASSERT_TRUE(p);
    EXPECT_EQ(p->DisplayName(), QStringLiteral("Vemar CMYK (FOGRA39L, coated offset)"));
    cLUT* lut = nullptr;
    ASSERT_TRUE(p->FindTag(TagSig("A2B0"), lut));
    EXPECT_EQ(lut->Inputs(), 4);
    EXPECT_EQ(lut->Outputs(), 3);
    ASSERT_TRUE(lut->IsValid());
    // Paper white reads as a light Lab, full ink as a dark one.
    const uint16_t paper[4] = {0, 0, 0, 0};
    const uint16_t ink[4] = {0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF};
    uint16_t lab[3] = {};
    lut->Eval(paper, lab);
    // The limits are wide because the exact values depend on the resource's table. They still
    // catch an inverted ink scale.
    EXPECT_GT(LabFromEncoded(lab).L, 90.0f);
    lut->Eval(ink, lab);
    EXPECT_LT(LabFromEncoded(lab).L, 20.0f);
}

// The trailing blank lets a label stand directly before the next word, and an empty label leaves
// no double blank: compare "Lab D50 identity" with "Lab identity".
TEST(WhitePointLabel, IsTheNameAndABlank)
{
    EXPECT_TRUE(WhitePointLabel(nullptr).isEmpty());
    const sCIExyY d65 = D65xyY();
    EXPECT_EQ(WhitePointLabel(&d65), QStringLiteral("D65 (daylight) "));
    const sCIExyY nowhere{0.6f, 0.3f, 1.0f};
    EXPECT_TRUE(WhitePointLabel(&nowhere).isEmpty());
}

} // namespace
