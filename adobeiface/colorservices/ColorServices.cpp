#include "adobeiface/colorservices/ColorServices.h"

#include "adobeiface/colorservices/ColorConversion.h"
#include "adobeiface/ground/ApiLock.h"
#include "adobeiface/ground/ExchangeTurn.h"
#include "adobeiface/ground/GuardedProc.h"

#include <QColor>
#include <cstring>

namespace Vemar::AdobeIFace {
namespace {

bool Convertible(int32_t space)
{
    return space == kColorSpaceGray || space == kColorSpaceCMYK || space == kColorSpaceRGB || space == kColorSpaceLab;
}

// The low bytes of the four components as one 8-bit colour.
void LowBytes(const ColorServicesInfo& info, uint8_t (&colour)[4])
{
    for (int k = 0; k < 4; ++k)
        colour[k] = static_cast<uint8_t>(info.colorComponents[k] & 0xFF);
}

bool ConvertOne(uint8_t (&colour)[4], int32_t from, int32_t to)
{
    ColorConversionRequest request;
    request.sourceSpace = from;
    request.sourceSampleSize = 1;
    request.targetSpace = to;
    request.targetSampleSize = 1;
    request.count = 1;
    return ConvertColorSpace(
        colour, uint32_t(ColorSpaceComponents(from)), colour, uint32_t(ColorSpaceComponents(to)), request);
}

// The conversions take ApiLock; the talk with Tessaly runs without it.
OSErr ChooseColor(ColorServicesInfo& info)
{
    uint8_t colour[4] = {};
    LowBytes(info, colour);
    if (info.sourceSpace != kColorSpaceRGB) {
        const ApiLock lock;
        if (!ConvertOne(colour, info.sourceSpace, kColorSpaceRGB))
            return kResultParamErr;
    }
    QColor picked;
    const bool reached = TalkToTessaly("ColorServices ChooseColor",
        [&](HostLink& link) { picked = link.requestColor(QColor(colour[0], colour[1], colour[2], 255)); });
    if (!reached)
        return kResultParamErr;
    if (info.sourceSpace == kColorSpaceRGB) {
        info.colorComponents[0] = int16_t(picked.red());
        info.colorComponents[1] = int16_t(picked.green());
        info.colorComponents[2] = int16_t(picked.blue());
        return kResultNoError;
    }
    uint8_t back[4] = {uint8_t(picked.red()), uint8_t(picked.green()), uint8_t(picked.blue()), 0};
    {
        const ApiLock lock;
        if (!ConvertOne(back, kColorSpaceRGB, info.sourceSpace))
            return kResultParamErr;
    }
    for (int k = 0; k < 4; ++k)
        info.colorComponents[k] = back[k];
    return kResultNoError;
}

OSErr ConvertColor(ColorServicesInfo& info)
{
    if (info.sourceSpace == info.resultSpace)
        return kResultNoError;
    if (!Convertible(info.sourceSpace) || !Convertible(info.resultSpace))
        return kResultParamErr;
    uint8_t colour[4];
    LowBytes(info, colour);
    if (!ConvertOne(colour, info.sourceSpace, info.resultSpace))
        return kResultParamErr;
    for (int k = 0; k < 4; ++k)
        info.colorComponents[k] = colour[k];
    return kResultNoError;
}

} // namespace

OSErr ColorServices(ColorServicesInfo* info)
{
    if (info == nullptr || info->infoSize != int32_t(sizeof(ColorServicesInfo)))
        return kResultParamErr;
    if (info->selector == kColorServicesChooseColor)
        return ChooseColor(*info);
    ApiLock lock;
    switch (info->selector) {
    case kColorServicesConvertColor:
        return ConvertColor(*info);
    default:
        return kResultParamErr;
    }
}

ColorServicesProc colorServicesProc()
{
    return Guarded<&ColorServices, OSErr(kResultParamErr)>;
}

} // namespace Vemar::AdobeIFace
