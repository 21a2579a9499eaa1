// The profile object: defaults, tags, the derived white and black points, and the display name.

#include "IccTestSupport.h"

#include "cmm/Matrix.h"
#include "cmm/Profile.h"

#include <gtest/gtest.h>

using namespace Vemar::CMM;

namespace {

void ExpectXYZ(const sCIEXYZ& v, float x, float y, float z, float tolerance = 1e-5f)
{
    EXPECT_NEAR(v.X, x, tolerance);
    EXPECT_NEAR(v.Y, y, tolerance);
    EXPECT_NEAR(v.Z, z, tolerance);
}

TEST(Profile, DefaultsHaveNoTagsAndTheD50White)
{
    cProfile p;
    TagObject* object = reinterpret_cast<TagObject*>(&p);
    EXPECT_FALSE(p.FindTag(TagSig("desc"), object));
    EXPECT_EQ(object, nullptr);
    EXPECT_TRUE(p.DisplayName().isEmpty());
    ExpectXYZ(p.MediaWhitePoint(), 0.9642f, 1.0f, 0.8249f, 0.0f);
    ExpectXYZ(p.BlackPoint(), 0, 0, 0, 0.0f);
    EXPECT_EQ(p.DeviceClass(), 0xFFFFFFFFu);
    EXPECT_EQ(p.ColorSpace(), MakeSignature("RGB "));
    EXPECT_EQ(p.PCS(), MakeSignature("XYZ "));
    EXPECT_EQ(p.Version(), 0x02300000u);
    EXPECT_EQ(p.CMM(), MakeSignature("VMAR"));
    EXPECT_EQ(p.Platform(), MakeSignature("MSFT"));
    EXPECT_EQ(p.Creator(), MakeSignature("VMAR"));
    EXPECT_TRUE(p.CreationDateTime().isValid());
    EXPECT_EQ(p.refCount(), 0);
}

TEST(Profile, WhitePointTagInVersion2LeavesTheBlackPoint)
{
    cProfile p;
    p.SetTag(TagSig("bkpt"), sCIEXYZ{0.01f, 0.02f, 0.03f});
    p.SetTag(TagSig("wtpt"), sCIEXYZ{0.95f, 1.0f, 1.08f});
    ExpectXYZ(p.MediaWhitePoint(), 0.95f, 1.0f, 1.08f, 0.0f);
    ExpectXYZ(p.BlackPoint(), 0.01f, 0.02f, 0.03f, 0.0f);
    // 'chad' does nothing to a version 2 profile.
    sMatrix3 m = MatrixIdentity();
    m.m[0][0] = 2.0f;
    p.SetTagObject(TagSig("chad"), std::make_unique<TagObject>(m), false);
    ExpectXYZ(p.MediaWhitePoint(), 0.95f, 1.0f, 1.08f, 0.0f);
}

TEST(Profile, Version4PointsAreTakenBackThroughTheInverseAdaptation)
{
    cProfile p;
    p.SetVersion(0x04200000);
    sMatrix3 chad = MatrixIdentity();
    chad.m[0][0] = 2.0f;
    chad.m[2][2] = 0.5f;
    p.SetTagObject(TagSig("chad"), std::make_unique<TagObject>(chad), false);
    p.SetTag(TagSig("wtpt"), sCIEXYZ{0.9642f, 1.0f, 0.8249f});
    p.SetTag(TagSig("bkpt"), sCIEXYZ{0.02f, 0.03f, 0.04f});
    // Applied once each, not twice, however often the points are refreshed.
    ExpectXYZ(p.MediaWhitePoint(), 0.4821f, 1.0f, 1.6498f);
    ExpectXYZ(p.BlackPoint(), 0.01f, 0.03f, 0.08f);
}

TEST(Profile, Version4WithoutChadAdaptsDisplaysOnly)
{
    // A printer profile without 'chad' keeps its points as they are.
    cProfile printer;
    printer.SetVersion(0x04000000);
    printer.SetDeviceClass(MakeSignature("prtr"));
    printer.SetTag(TagSig("wtpt"), sCIEXYZ{0.9505f, 1.0f, 1.089f});
    ExpectXYZ(printer.MediaWhitePoint(), 0.9505f, 1.0f, 1.089f, 0.0f);
    // A display adapts from its media white to the illuminant and back: with the version 4 white
    // (D50) that is the identity.
    cProfile display;
    display.SetVersion(0x04000000);
    display.SetDeviceClass(MakeSignature("mntr"));
    display.SetTag(TagSig("wtpt"), D50XYZ);
    display.SetTag(TagSig("bkpt"), sCIEXYZ{0.01f, 0.01f, 0.01f});
    ExpectXYZ(display.MediaWhitePoint(), 0.9642f, 1.0f, 0.8249f, 1e-5f);
    ExpectXYZ(display.BlackPoint(), 0.01f, 0.01f, 0.01f, 1e-5f);
}

TEST(Profile, SingularChadLeavesThePointsUnadapted)
{
    cProfile p;
    p.SetVersion(0x04200000);
    p.SetTagObject(TagSig("chad"), std::make_unique<TagObject>(sMatrix3{}), false);
    p.SetTag(TagSig("wtpt"), sCIEXYZ{0.9f, 1.0f, 0.8f});
    ExpectXYZ(p.MediaWhitePoint(), 0.9f, 1.0f, 0.8f, 0.0f);
}

TEST(Profile, SettingALUTKeepsTheStoredObject)
{
    cProfile p;
    p.SetTag(TagSig("A2B0"), cLUT(2, 3, 3, false));
    cLUT* first = nullptr;
    ASSERT_TRUE(p.FindTag(TagSig("A2B0"), first));
    p.SetTag(TagSig("A2B0"), cLUT(3, 3, 4, false));
    cLUT* second = nullptr;
    ASSERT_TRUE(p.FindTag(TagSig("A2B0"), second));
    EXPECT_EQ(first, second);
    EXPECT_EQ(second->Outputs(), 4);
    EXPECT_EQ(second->GridPoints(), 3);
}

TEST(Profile, TypedLookupRefusesAnotherKind)
{
    cProfile p;
    p.SetTag(TagSig("desc"), QStringLiteral("Monitor"));
    sCIEXYZ* xyz = reinterpret_cast<sCIEXYZ*>(&p);
    EXPECT_FALSE(p.FindTag(TagSig("desc"), xyz));
    EXPECT_EQ(xyz, nullptr);
    QString* text = nullptr;
    EXPECT_TRUE(p.FindTag(TagSig("desc"), text));
    EXPECT_EQ(*text, QStringLiteral("Monitor"));
}

TEST(Profile, CopyIsDeepAndSwapExchangesEverything)
{
    cProfile a;
    a.SetDeviceClass(MakeSignature("prtr"));
    a.SetMediaAttributes(5);
    a.SetTag(TagSig("desc"), QStringLiteral("A"));
    a.SetTag(TagSig("wtpt"), sCIEXYZ{0.5f, 1.0f, 0.5f});
    cProfile copy(a);
    QString* text = nullptr;
    ASSERT_TRUE(copy.FindTag(TagSig("desc"), text));
    *text = QStringLiteral("changed");
    EXPECT_EQ(a.DisplayName(), QStringLiteral("A"));
    EXPECT_EQ(copy.DeviceClass(), MakeSignature("prtr"));
    EXPECT_EQ(copy.MediaAttributes(), 5u);
    ExpectXYZ(copy.MediaWhitePoint(), 0.5f, 1.0f, 0.5f, 0.0f);
    EXPECT_EQ(copy.refCount(), 0);

    cProfile b;
    b.swap(a);
    EXPECT_EQ(b.DeviceClass(), MakeSignature("prtr"));
    EXPECT_TRUE(b.HasTag(TagSig("wtpt")));
    EXPECT_FALSE(a.HasTag(TagSig("wtpt")));
    EXPECT_EQ(a.DeviceClass(), 0xFFFFFFFFu);
}

TEST(Profile, CprtText)
{
    cProfile p;
    EXPECT_TRUE(p.CprtText().isEmpty());
    p.SetTag(TagSig("cprt"), QStringLiteral("No rights reserved"));
    EXPECT_EQ(p.CprtText(), QStringLiteral("No rights reserved"));
}

struct NameCase
{
    const char* name;
    const char* desc;
    const char* dmnd;
    const char* dmdd;
    const char* expected;
};

class DisplayName : public ::testing::TestWithParam<NameCase>
{
};

TEST_P(DisplayName, ComesFromDescriptionManufacturerAndModel)
{
    const NameCase& c = GetParam();
    cProfile p;
    if (c.desc)
        p.SetTag(TagSig("desc"), QString::fromUtf8(c.desc));
    if (c.dmnd)
        p.SetTag(TagSig("dmnd"), QString::fromUtf8(c.dmnd));
    if (c.dmdd)
        p.SetTag(TagSig("dmdd"), QString::fromUtf8(c.dmdd));
    EXPECT_EQ(p.DisplayName().toStdString(), c.expected);
}

INSTANTIATE_TEST_SUITE_P(Cases, DisplayName,
    ::testing::Values(NameCase{"CopyrightDescOnly", "Copyright 2001 X", nullptr, nullptr, ""},
        NameCase{"MakerAndDesc", "Monitor", "ACME", nullptr, "ACME - Monitor"},
        NameCase{"DescHoldsMaker", "ACME Monitor", "acme", nullptr, "ACME Monitor"},
        NameCase{"ModelAndMaker", nullptr, "ACME", "Panel 27", "Panel 27 - ACME"},
        NameCase{"ModelStartsWithMaker", nullptr, "ACME", "ACME Panel", "ACME Panel"},
        NameCase{"MakerOnly", nullptr, "ACME", nullptr, " - ACME"},
        NameCase{"MakerIsWebAddress", "Monitor", "HTTP://acme.example", nullptr, "Monitor"},
        NameCase{"ModelIsWebAddress", nullptr, nullptr, "see http://x", ""},
        NameCase{"LongModel", nullptr, "ACME", "A model name of more than thirty letters",
            "A model name of more than thirty letters"},
        NameCase{"NothingAtAll", nullptr, nullptr, nullptr, ""}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
