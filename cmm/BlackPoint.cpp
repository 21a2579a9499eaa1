#include "cmm/BlackPoint.h"

#include "cmm/ColorMath.h"
#include "cmm/Processing.h"
#include "cmm/Profile.h"
#include "cmm/WhitePoint.h"
#include "cmm/XForm.h"

namespace Vemar::CMM {

namespace {

// The scratch transforms of the detection: pipeline evaluation, no proof.
constexpr uint32_t ScratchFlags = XFormFlag::NoPrecalculation;

// A neutral black no lighter than L* 50, as XYZ.
sCIEXYZ FinishBlack(const float lab[3], const cProfile& profile, bool keepD50)
{
    sCIELab black{lab[0] > 50.0f ? 50.0f : lab[0], 0.0f, 0.0f};
    const sCIEXYZ xyz = XYZFromLab(black);
    if (keepD50)
        return xyz;
    sCIEXYZ adapted = xyz;
    AdaptToIlluminant(adapted, D50XYZ, profile.MediaWhitePoint(), xyz);
    return adapted;
}

// One pixel through a scratch transform; false when the transform could not be built.
bool Convert(const cProfile& from, cColorFormat fromFormat, const cProfile& to, cColorFormat toFormat, int intent,
    const void* in, void* out)
{
    cXForm x(&from, fromFormat, &to, toFormat, intent, ScratchFlags, nullptr, IntentAbsoluteColorimetric);
    if (!x.IsValid())
        return false;
    cInternalProcessing p(&x);
    if (!p.IsUsable())
        return false;
    p.Process(in, out, 1);
    return true;
}

} // namespace

bool BlackPointFromTransform(sCIEXYZ& out, const cProfile& profile, int intent, bool d50Adapted,
    const cProfile& labRef)
{
    out = sCIEXYZ();
    if (!profile.IsIntentSupported(intent, 0))
        return false;
    const uint16_t *white = nullptr, *black = nullptr;
    int channels = 0;
    if (!EndPointsBySpace(profile.ColorSpace(), white, black, channels))
        return false;
    float lab[3] = {};
    if (!Convert(profile, ColorFormat::Device16(channels), labRef, FMT_LAB_FLOAT, intent, black, lab))
        return false;
    out = FinishBlack(lab, profile, intent == IntentAbsoluteColorimetric || d50Adapted);
    return true;
}

bool BlackPointFromPerceptualBlack(sCIEXYZ& out, const cProfile& profile, bool d50Adapted, const cProfile& labRef)
{
    out = sCIEXYZ();
    if (!profile.IsIntentSupported(IntentPerceptual, 0))
        return false;
    const float labBlack[3] = {0.0f, 0.0f, 0.0f};
    uint16_t cmyk[MaxWorkingSlots] = {};
    float lab[3] = {};
    if (!Convert(labRef, FMT_LAB_FLOAT, profile, FMT_CMYK_16, IntentPerceptual, labBlack, cmyk)
        || !Convert(profile, FMT_CMYK_16, labRef, FMT_LAB_FLOAT, IntentRelativeColorimetric, cmyk, lab))
        return false;
    out = FinishBlack(lab, profile, d50Adapted);
    return true;
}

bool DetectBlackPoint(sCIEXYZ& out, const cProfile& profile, int intent, bool d50Adapted, const cProfile& labRef)
{
    if (profile.Version() >= 0x04000000u && (intent == IntentPerceptual || intent == IntentSaturation)) {
        const bool grayShaper = profile.ColorSpace() == MakeSignature("GRAY") && profile.HasTag(TagSig("kTRC"));
        const bool rgbShaper = profile.ColorSpace() == MakeSignature("RGB ") && profile.HasTag(TagSig("rXYZ"))
            && profile.HasTag(TagSig("gXYZ")) && profile.HasTag(TagSig("bXYZ")) && profile.HasTag(TagSig("rTRC"))
            && profile.HasTag(TagSig("gTRC")) && profile.HasTag(TagSig("bTRC"));
        if (grayShaper || rgbShaper)
            return BlackPointFromTransform(out, profile, IntentRelativeColorimetric, d50Adapted, labRef);
        // The version 4 perceptual reference medium black.
        const sCIEXYZ perceptualBlack{0.00336f, 0.0034731f, 0.00287f};
        out = perceptualBlack;
        if (!d50Adapted)
            AdaptToIlluminant(out, D50XYZ, profile.MediaWhitePoint(), perceptualBlack);
        return true;
    }
    if (profile.DeviceClass() == MakeSignature("prtr") && profile.ColorSpace() == MakeSignature("CMYK")
        && intent == IntentRelativeColorimetric)
        return BlackPointFromPerceptualBlack(out, profile, d50Adapted, labRef);
    return BlackPointFromTransform(out, profile, intent, d50Adapted, labRef);
}

} // namespace Vemar::CMM
