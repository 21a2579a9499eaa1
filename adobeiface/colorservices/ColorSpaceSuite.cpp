#include "adobeiface/colorservices/ColorSpaceSuite.h"

#include "adobeiface/colorservices/ColorConversion.h"
#include "adobeiface/ground/ApiLock.h"
#include "adobeiface/ground/CallbackBoundary.h"
#include "adobeiface/ground/ExchangeTurn.h"
#include "adobeiface/ground/NewPortId.h"
#include "adobeiface/samples/HostSamples.h"

#include <QColor>
#include <cstring>
#include <map>

namespace Vemar::AdobeIFace {
namespace {

struct ColorEntry
{
    int16_t space = kColorSpaceRGB;
    uint8_t components[4] = {};
};

std::map<int64_t, ColorEntry>& table()
{
    static std::map<int64_t, ColorEntry> entries;
    return entries;
}

ColorEntry* find(ColorID id)
{
    const auto found = table().find(WidenPortId(static_cast<int32_t>(id)));
    return found != table().end() ? &found->second : nullptr;
}

// Under ApiLock; whatever the body throws (exhausted memory) is kept for the broker and the
// plug-in gets -1.
template <typename Body> SPErr Locked(Body&& body)
{
    return RunCallback<SPErr>(kResultFailure, [&]() -> SPErr {
        ApiLock lock;
        return body();
    });
}

// A negative count, or a missing array for colours to convert.
bool RefusedRun(const void* in, const void* out, int16_t count)
{
    return count < 0 || ((in == nullptr || out == nullptr) && count > 0);
}

// Where a space keeps its components in a colour of four samples.
int32_t FirstPosition(int32_t space)
{
    switch (space) {
    case kColorSpaceRGB:
    case kColorSpaceChosen:
    case kColorSpaceLab:
        return 1;
    case kColorSpaceGray:
        return 3;
    default:
        return 0;
    }
}

bool Packed(int32_t space)
{
    return FirstPosition(space) != 0;
}

template <typename Sample> void Pack(Sample (*colors)[4], int32_t space, int32_t count)
{
    if (!Packed(space))
        return;
    const int32_t first = FirstPosition(space);
    const int32_t n = 4 - first;
    Sample* flat = &colors[0][0];
    for (int32_t i = 0; i < count; ++i)
        std::memmove(flat + int64_t(i) * n, &colors[i][first], size_t(n) * sizeof(Sample));
}

template <typename Sample> void Unpack(Sample (*colors)[4], int32_t space, int32_t count)
{
    if (!Packed(space))
        return;
    const int32_t first = FirstPosition(space);
    const int32_t n = 4 - first;
    Sample* flat = &colors[0][0];
    for (int32_t i = count - 1; i >= 0; --i)
        std::memmove(&colors[i][first], flat + int64_t(i) * n, size_t(n) * sizeof(Sample));
}

template <typename Sample>
SPErr ConvertInPlace(int16_t inputSpace, int16_t outputSpace, Sample (*colors)[4], int16_t count)
{
    if (RefusedRun(colors, colors, count))
        return kSPBadParameterError;
    if (count == 0)
        return kResultNoError;
    Pack(colors, inputSpace, count);
    ColorConversionRequest request;
    request.sourceSpace = inputSpace;
    request.sourceSampleSize = int32_t(sizeof(Sample));
    request.targetSpace = outputSpace;
    request.targetSampleSize = int32_t(sizeof(Sample));
    request.count = count;
    const uint32_t length = uint32_t(count) * 4u * uint32_t(sizeof(Sample));
    if (!ConvertColorSpace(colors, length, colors, length, request))
        return kResultFailure;
    Unpack(colors, outputSpace, count);
    return kResultNoError;
}

template <typename... Args> SPErr NotProvided(Args...)
{
    return kSPUnimplementedError;
}

} // namespace

namespace ColorSpaceSuite {

SPErr Make(ColorID* colorID)
{
    return Locked([&]() -> SPErr {
        if (colorID == nullptr)
            return kSPBadParameterError;
        const int64_t id = NewPortId();
        table().emplace(id, ColorEntry{});
        *colorID = static_cast<ColorID>(id);
        return kResultNoError;
    });
}

SPErr Delete(ColorID colorID)
{
    return Locked([&]() -> SPErr {
        table().erase(WidenPortId(static_cast<int32_t>(colorID)));
        return kResultNoError;
    });
}

SPErr StuffComponents(ColorID colorID, int16_t colorSpace, uint8_t c0, uint8_t c1, uint8_t c2, uint8_t c3)
{
    return Locked([&]() -> SPErr {
        ColorEntry* entry = find(colorID);
        if (entry == nullptr)
            return kSPBadParameterError;
        entry->space = colorSpace;
        entry->components[0] = c0;
        entry->components[1] = c1;
        entry->components[2] = c2;
        entry->components[3] = c3;
        return kResultNoError;
    });
}

SPErr ExtractComponents(ColorID colorID, int16_t colorSpace, uint8_t* c0, uint8_t* c1, uint8_t* c2, uint8_t* c3)
{
    return Locked([&]() -> SPErr {
        const ColorEntry* entry = find(colorID);
        if (entry == nullptr)
            return kSPBadParameterError;
        uint8_t colour[4];
        std::memcpy(colour, entry->components, 4);
        if (colorSpace != entry->space) {
            ColorConversionRequest request;
            request.sourceSpace = entry->space;
            request.sourceSampleSize = 1;
            request.targetSpace = colorSpace;
            request.targetSampleSize = 1;
            request.count = 1;
            if (!ConvertColorSpace(colour, 4, colour, 4, request))
                return kResultFailure;
        }
        uint8_t* outputs[4] = {c0, c1, c2, c3};
        for (int k = 0; k < 4; ++k) {
            if (outputs[k] != nullptr)
                *outputs[k] = colour[k];
        }
        return kResultNoError;
    });
}

SPErr StuffXYZ(ColorID colorID, CS_XYZColor xyz)
{
    return Locked([&]() -> SPErr {
        ColorEntry* entry = find(colorID);
        if (entry == nullptr)
            return kSPBadParameterError;
        entry->components[0] = 0;
        entry->components[1] = uint8_t(xyz.x);
        entry->components[2] = uint8_t(xyz.y);
        entry->components[3] = uint8_t(xyz.z);
        return kResultNoError;
    });
}

SPErr ExtractXYZ(ColorID colorID, CS_XYZColor* xyz)
{
    return Locked([&]() -> SPErr {
        const ColorEntry* entry = find(colorID);
        if (entry == nullptr || xyz == nullptr)
            return kSPBadParameterError;
        xyz->x = entry->components[1];
        xyz->y = entry->components[2];
        xyz->z = entry->components[3];
        return kResultNoError;
    });
}

SPErr Convert8(int16_t inputSpace, int16_t outputSpace, uint8_t (*colors)[4], int16_t count)
{
    return Locked([&] { return ConvertInPlace(inputSpace, outputSpace, colors, count); });
}

SPErr Convert16(int16_t inputSpace, int16_t outputSpace, uint16_t (*colors)[4], int16_t count)
{
    return Locked([&] { return ConvertInPlace(inputSpace, outputSpace, colors, count); });
}

SPErr GetNativeSpace(ColorID colorID, int16_t* nativeSpace)
{
    return Locked([&]() -> SPErr {
        const ColorEntry* entry = find(colorID);
        if (entry == nullptr || nativeSpace == nullptr)
            return kSPBadParameterError;
        *nativeSpace = entry->space;
        return kResultNoError;
    });
}

SPErr IsBookColor(ColorID, Boolean* isBookColor)
{
    if (isBookColor == nullptr)
        return kSPBadParameterError;
    *isBookColor = 0;
    return kResultNoError;
}

SPErr PickColor(ColorID*, const void*)
{
    return GuardedCallback<SPErr>(kResultFailure, [&]() -> SPErr {
        // No table work, so no ApiLock; after the plug-in's run Tessaly is not asked.
        (void)TalkToTessaly("ColorSpace PickColor", [](HostLink& link) { link.requestColor(QColor(0, 0, 0, 255)); });
        return kSPUnimplementedError;
    });
}

SPErr Convert8to16(const uint8_t* in, uint16_t* out, int16_t count)
{
    if (RefusedRun(in, out, count))
        return kSPBadParameterError;
    Stub::Samples8_To_Host16(out, in, count);
    return kResultNoError;
}

SPErr Convert16to8(const uint16_t* in, uint8_t* out, int16_t count)
{
    if (RefusedRun(in, out, count))
        return kSPBadParameterError;
    Stub::HostSamples16_To_8(out, in, count);
    return kResultNoError;
}

SPErr ConvertToMonitorRGB(int16_t inputSpace, const uint8_t (*in)[4], uint8_t (*out)[4], int16_t count)
{
    if (RefusedRun(in, out, count))
        return kSPBadParameterError;
    if (count > 0 && in != out)
        std::memmove(out, in, size_t(count) * 4);
    return Locked([&] { return ConvertInPlace(inputSpace, int16_t(kColorSpaceRGB), out, count); });
}

SPErr ConvertFloatTo8(const float* in, uint8_t* out, int16_t count)
{
    if (RefusedRun(in, out, count))
        return kSPBadParameterError;
    Stub::FloatSamples_To_8(out, in, count);
    return kResultNoError;
}

} // namespace ColorSpaceSuite

const void* GetColorSpaceSuite()
{
    using namespace ColorSpaceSuite;
    static const ColorSpaceSuiteRecord suite = {
        Make,
        Delete,
        StuffComponents,
        ExtractComponents,
        StuffXYZ,
        ExtractXYZ,
        Convert8,
        Convert16,
        GetNativeSpace,
        IsBookColor,
        NotProvided<ColorID, void**>,
        PickColor,
        Convert8to16,
        Convert16to8,
        ConvertToMonitorRGB,
        ConvertFloatTo8,
    };
    return &suite;
}

} // namespace Vemar::AdobeIFace
