#include "cmm/BuiltinProfiles.h"

#include "cmm/ColorMath.h"
#include "cmm/LUT.h"
#include "cmm/Matrix.h"
#include "cmm/WhitePoint.h"

#include <memory>

namespace Vemar::CMM {

const char* const CMYKProfileResource = ":/profile/cmyk.icc";

namespace {

const char* const Copyright = "Built by the Vemar colour engine. No copyright, use freely.";

void SetClassAndSpaces(cProfile& p, const char (&cls)[5], const char (&space)[5], const char (&pcs)[5])
{
    p.SetDeviceClass(MakeSignature(cls));
    p.SetColorSpace(MakeSignature(space));
    p.SetPCS(MakeSignature(pcs));
}

void SetTexts(cProfile& p, const QString& desc, const QString& dmdd)
{
    p.SetTag(TagSig("desc"), desc);
    p.SetTag(TagSig("dmdd"), dmdd);
}

} // namespace

QString WhitePointLabel(const sCIExyY* white)
{
    if (!white)
        return QString();
    const QString name = WhitePointName(*white);
    return name.isEmpty() ? name : name + QLatin1Char(' ');
}

cProfile::ptr_t MakeRGBProfile(const sCIExyY* white, const sCIExyY* primaries, const cToneCurve* curves)
{
    cProfile::ptr_t p(new cProfile);
    SetClassAndSpaces(*p, "mntr", "RGB ", "XYZ ");
    SetTexts(*p, QStringLiteral("RGB %1virtual profile").arg(WhitePointLabel(white)), QStringLiteral("RGB built-in"));
    p->SetTag(TagSig("cprt"), QString::fromLatin1(Copyright));
    if (white) {
        p->SetTag(TagSig("wtpt"), XYZFromxyY(*white));
        if (primaries) {
            const sCIExyY w{white->x, white->y, 1.0f};
            sMatrix3 m;
            if (!BuildRGB2XYZTransferMatrix(m, w, primaries))
                return nullptr;
            AdaptMatrixToD50(m, w);
            const char* const colorants[3] = {"rXYZ", "gXYZ", "bXYZ"};
            for (int c = 0; c < 3; ++c) {
                const char* s = colorants[c];
                p->SetTag(int32_t(MakeSignature(s[0], s[1], s[2], s[3])), sCIEXYZ{m.m[0][c], m.m[1][c], m.m[2][c]});
            }
        }
    }
    if (curves) {
        p->SetTag(TagSig("rTRC"), curves[0]);
        p->SetTag(TagSig("gTRC"), curves[1]);
        p->SetTag(TagSig("bTRC"), curves[2]);
    }
    if (primaries) {
        p->SetTagObject(TagSig("chrm"),
            std::make_unique<TagObject>(sChromaticity{primaries[0], primaries[1], primaries[2]}), false);
    }
    return p;
}

cProfile::ptr_t MakeSRGBProfile()
{
    sCIExyY white;
    WhitePointFromTemp(6504, white);
    const sCIExyY primaries[3] = {{0.64f, 0.33f, 1.0f}, {0.30f, 0.60f, 1.0f}, {0.15f, 0.06f, 1.0f}};
    // The IEC 61966-2-1 curve.
    const float params[5] = {2.4f, 1.0f / 1.055f, 0.055f / 1.055f, 1.0f / 12.92f, 0.04045f};
    cToneCurve curves[3];
    curves[0].BuildParametric(1024, 4, params);
    curves[1] = curves[0];
    curves[2] = curves[0];
    cProfile::ptr_t p = MakeRGBProfile(&white, primaries, curves);
    if (p)
        SetTexts(*p, QStringLiteral("sRGB IEC61966-2.1"), QStringLiteral("sRGB built-in"));
    return p;
}

cProfile::ptr_t MakeXYZProfile()
{
    const sCIExyY white = xyYFromXYZ(D50XYZ);
    cProfile::ptr_t p = MakeRGBProfile(&white, nullptr, nullptr);
    SetClassAndSpaces(*p, "abst", "XYZ ", "XYZ ");
    SetTexts(*p, QStringLiteral("XYZ identity"), QStringLiteral("XYZ built-in"));
    const cLUT identity(0, 3, 3, false);
    p->SetTag(TagSig("A2B0"), identity);
    p->SetTag(TagSig("B2A0"), identity);
    p->SetTag(TagSig("pre0"), identity);
    return p;
}

namespace {

cProfile::ptr_t MakeLabIdentity(const sCIExyY* white, uint32_t version, const QString& descFormat, const QString& dmdd)
{
    cProfile::ptr_t p = MakeRGBProfile(white, nullptr, nullptr);
    p->SetVersion(version);
    SetClassAndSpaces(*p, "abst", "Lab ", "Lab ");
    SetTexts(*p, descFormat.arg(WhitePointLabel(white)), dmdd);
    const cLUT identity(0, 3, 3, false);
    p->SetTag(TagSig("A2B0"), identity);
    p->SetTag(TagSig("B2A0"), identity);
    return p;
}

} // namespace

cProfile::ptr_t MakeLabProfile(const sCIExyY* white)
{
    return MakeLabIdentity(white, 0x02300000u, QStringLiteral("Lab %1identity"), QStringLiteral("Lab built-in"));
}

cProfile::ptr_t MakeLabV4Profile(const sCIExyY* white)
{
    return MakeLabIdentity(white, 0x04000000u, QStringLiteral("Lab %1identity v4"), QStringLiteral("Lab v4 built-in"));
}

cProfile::ptr_t MakeGrayProfile(const sCIExyY* white, const cToneCurve* curve)
{
    cProfile::ptr_t p(new cProfile);
    SetClassAndSpaces(*p, "mntr", "GRAY", "XYZ ");
    SetTexts(*p, QStringLiteral("Gray %1virtual profile").arg(WhitePointLabel(white)), QStringLiteral("Gray built-in"));
    if (white)
        p->SetTag(TagSig("wtpt"), XYZFromxyY(*white));
    if (curve)
        p->SetTag(TagSig("kTRC"), *curve);
    return p;
}

cProfile::ptr_t MakeCMYKProfile()
{
    cProfile::ptr_t p(new cProfile);
    if (!p->Open(QString::fromLatin1(CMYKProfileResource)))
        return nullptr;
    if (!p->HasTag(TagSig("desc")))
        p->SetTag(TagSig("desc"), QStringLiteral("CMYK virtual profile"));
    if (!p->HasTag(TagSig("dmdd")))
        p->SetTag(TagSig("dmdd"), QStringLiteral("CMYK built-in"));
    return p;
}

int BCHSWSampler(const uint16_t in[], uint16_t out[], void* cargo)
{
    const sBCHSWCargo& c = *static_cast<const sBCHSWCargo*>(cargo);
    const sCIELCh lch = LChFromLab(LabFromEncoded(in));
    sCIELab lab = LabFromLCh(sCIELCh{c.contrast * lch.L + c.brightness, lch.C + c.saturation, lch.h + c.hue});
    const sCIEXYZ& s = c.sourceWhite;
    const sCIEXYZ& d = c.destinationWhite;
    if (s.X != d.X || s.Y != d.Y || s.Z != d.Z)
        lab = LabFromXYZ(XYZFromLab(lab, s), d);
    EncodeLab(lab, out);
    return 1;
}

cProfile::ptr_t MakeBCHSWProfile(
    float brightness, float contrast, float hue, float saturation, int sourceTemperature, int destinationTemperature)
{
    sBCHSWCargo cargo{brightness, contrast, hue, saturation, {}, {}};
    // A refused temperature leaves no white to adapt from or to.
    if (!WhitePointFromTemp(sourceTemperature, cargo.sourceWhite)
        || !WhitePointFromTemp(destinationTemperature, cargo.destinationWhite))
        return nullptr;
    cProfile::ptr_t p(new cProfile);
    SetClassAndSpaces(*p, "abst", "Lab ", "Lab ");
    SetTexts(*p, QStringLiteral("CMM BCHSW abstract profile"), QStringLiteral("BCHSW built-in"));
    cLUT lut(33, 3, 3, false);
    if (!lut.Sample(&BCHSWSampler, &cargo, 0))
        return nullptr;
    p->SetTag(TagSig("A2B0"), lut);
    p->SetTag(TagSig("wtpt"), D50XYZ);
    return p;
}

cProfile::ptr_t MakeGrayOutputProfile()
{
    cProfile::ptr_t p(new cProfile);
    SetClassAndSpaces(*p, "prtr", "GRAY", "Lab ");
    cLUT lut(0, 3, 1, false);
    // An identity output curve: a curve without entries would be evaluated with domain -1.
    cToneCurve curve;
    curve.SetTable({0, 65535});
    lut.SetCurves(2, &curve);
    p->SetTag(TagSig("B2A0"), lut);
    return p;
}

} // namespace Vemar::CMM
