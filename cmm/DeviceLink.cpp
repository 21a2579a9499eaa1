#include "cmm/DeviceLink.h"

#include "cmm/LUT.h"
#include "cmm/Precalculation.h"
#include "cmm/XForm.h"

#include <QtGlobal>

namespace Vemar::CMM {

namespace {

cProfile::ptr_t NewLink(uint32_t cls, uint32_t space, uint32_t pcs, const char* desc, const char* dmdd)
{
    cProfile::ptr_t p(new cProfile);
    p->SetDeviceClass(cls);
    p->SetColorSpace(space);
    p->SetPCS(pcs);
    p->SetTag(TagSig("desc"), QString::fromLatin1(desc));
    p->SetTag(TagSig("dmdd"), QString::fromLatin1(dmdd));
    p->SetTag(TagSig("wtpt"), D50XYZ);
    return p;
}

bool IsPCS(uint32_t space)
{
    return space == MakeSignature("XYZ ") || space == MakeSignature("Lab ");
}

bool Usable(const cLUT& lut)
{
    return lut.IsValid() && lut.Inputs() > 0 && lut.Outputs() > 0;
}

} // namespace

cProfile::ptr_t MakeDeviceLinkProfile(const cXForm& transform, uint32_t flags)
{
    const uint32_t s = transform.InputColorSpace();
    const uint32_t p = transform.OutputColorSpace();
    uint32_t cls = MakeSignature("link"), space = s, pcs = p;
    if (flags & DeviceLinkGuessClass) {
        if (IsPCS(s) && IsPCS(p)) {
            cls = MakeSignature("abst");
        } else if (IsPCS(s)) {
            cls = MakeSignature("prtr");
            space = p;
            pcs = s;
        } else if (IsPCS(p)) {
            cls = MakeSignature("scnr");
        }
    }
    if (!transform.IsValid())
        return nullptr;
    cProfile::ptr_t profile = NewLink(cls, space, pcs, "Device link", "Device link built-in");
    profile->SetRenderingIntent(uint32_t(transform.Intent()));
    const int32_t tag = cls == MakeSignature("prtr") ? TagSig("B2A0") : TagSig("A2B0");
    if (Usable(transform.PrecalculatedLUT())) {
        profile->SetTag(tag, transform.PrecalculatedLUT());
        return profile;
    }
    cLUT lut;
    if (!transform.Precalculate(lut, flags) || !Usable(lut))
        return nullptr;
    profile->SetTag(tag, lut);
    return profile;
}

cProfile::ptr_t MakeLinearizationDeviceLink(uint32_t space, const cToneCurve* curves, int count)
{
    const int n = ChannelsOfColorSpace(space);
    if (!curves || count < n)
        return nullptr;
    cProfile::ptr_t profile = NewLink(MakeSignature("link"), space, space, "Linearization device link",
        "linearization built-in");
    cLUT lut(0, n, n, false);
    lut.SetCurves(1, curves);
    profile->SetTag(TagSig("A2B0"), lut);
    return profile;
}

cProfile::ptr_t InkLimiting(uint32_t space, float limit)
{
    if (space != MakeSignature("CMYK"))
        qFatal("InkLimiting: Only CMYK currently supported\n");
    if (!(limit >= 0.0f && limit <= 400.0f)) {
        qCritical("InkLimiting: limit should be between 0..400\n");
        limit = limit > 400.0f ? 400.0f : 0.0f;
    }
    cLUT lut(17, 4, 4, false);
    if (!lut.Sample(&InkLimitingSampler, &limit, 0))
        return nullptr;
    cProfile::ptr_t profile = NewLink(MakeSignature("link"), space, space, "Ink limiting device link",
        "ink limiting built-in");
    profile->SetTag(TagSig("A2B0"), lut);
    return profile;
}

} // namespace Vemar::CMM
