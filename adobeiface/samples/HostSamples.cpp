/*
 * Translates samples, pixel formats and rectangles between the image store's conventions and the
 * plug-in's. The two converters check both types, then handle 16-bit host samples themselves,
 * because full scale there is 32768 and not 65535, and leave other host types to
 * ConvertMemoryContiguous. Both inversions share one routine that is told the 16-bit full value.
 * The lookups for modes, channels and colour models keep no state and answer unknown input with 0
 * or a None value, whereas ChannelType_To_Depth throws.
 */
#include "adobeiface/samples/HostSamples.h"

#include "datastorage/vocabulary/ElementConversion.h"

#include <QtGlobal>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <stdexcept>

namespace Vemar::AdobeIFace::Stub {

using namespace DataStorage;

namespace {

constexpr int32_t HostFull16 = 32768;

bool isSampleType(int32_t type)
{
    return type == ChannelType_u8 || type == ChannelType_u16 || type == ChannelType_f32;
}

// The shared refusal of both directions: the host type is named first.
bool typesKnown(int32_t hostType, int32_t ownType)
{
    if (!isSampleType(hostType)) {
        qCritical("Unknown host channel type: %d\n", hostType);
        return false;
    }
    if (!isSampleType(ownType)) {
        qCritical("Unknown vemar channel type: %d\n", ownType);
        return false;
    }
    return true;
}

// A float in 0..1 scaled to 0..full and truncated; NaN and values below 0 give 0.
uint32_t scaledFloat(float x, uint32_t full)
{
    // Written as a negated test because every comparison with NaN is false; testing x <= 0 instead
    // would let NaN reach the integer cast, which is undefined for it.
    if (!(x > 0.0f))
        return 0;
    if (x >= 1.0f)
        return full;
    // x lies strictly between 0 and 1 here. 0.5 gives 16384 for a full value of 32768, and 127 for
    // 255, since 127.5 is truncated.
    return uint32_t(x * float(full));
}

uint32_t clampHost16(uint16_t x)
{
    return std::min<uint32_t>(x, HostFull16);
}

// The size of each written element is that of f's return type, so the casts inside the lambdas
// matter: without uint16_t a sample would take 4 bytes. The target is written through memcpy and
// needs no alignment, but the source is read directly and must be aligned for T.
template <typename T, typename F> void mapSamples(void* target, const void* source, int32_t count, F&& f)
{
    const auto* in = static_cast<const T*>(source);
    for (int32_t i = 0; i < count; ++i) {
        const auto v = f(in[i]);
        std::memcpy(static_cast<uint8_t*>(target) + size_t(i) * sizeof v, &v, sizeof v);
    }
}

} // namespace

bool ConvertToHostSamples(void* target, const void* source, int32_t hostType, int32_t ownType, int32_t count)
{
    if (!typesKnown(hostType, ownType))
        return false;
    if (count <= 0)
        return true;
    if (hostType != ChannelType_u16)
        return ConvertMemoryContiguous(target, source, hostType, ownType, count);
    switch (ownType) {
    case ChannelType_u8:
        // Widened to 32 bits for the product, then truncated: 255 gives exactly 32768, and 128
        // gives 4194304 / 255 = 16448.
        mapSamples<uint8_t>(target, source, count, [](uint8_t x) { return uint16_t(uint32_t(x) * HostFull16 / 255u); });
        break;
    case ChannelType_u16:
        // The largest product, 65535 * 32768 = 2147450880, still fits a uint32_t.
        mapSamples<uint16_t>(
            target, source, count, [](uint16_t x) { return uint16_t(uint32_t(x) * HostFull16 / 65535u); });
        break;
    default:
        mapSamples<float>(target, source, count, [](float x) { return uint16_t(scaledFloat(x, HostFull16)); });
        break;
    }
    return true;
}

bool ConvertFromHostSamples(void* target, const void* source, int32_t ownType, int32_t hostType, int32_t count)
{
    if (!typesKnown(hostType, ownType))
        return false;
    if (count <= 0)
        return true;
    if (hostType != ChannelType_u16)
        return ConvertMemoryContiguous(target, source, ownType, hostType, count);
    switch (ownType) {
    case ChannelType_u8:
        // Clamping keeps values above 32768 at 255: 40000 would otherwise give 311 and wrap to 55
        // in a uint8_t. Truncation makes 16448 give 127.
        mapSamples<uint16_t>(
            target, source, count, [](uint16_t x) { return uint8_t(clampHost16(x) * 255u / HostFull16); });
        break;
    case ChannelType_u16:
        mapSamples<uint16_t>(
            target, source, count, [](uint16_t x) { return uint16_t(clampHost16(x) * 65535u / HostFull16); });
        break;
    default:
        // 32768 is a power of two, so the factor and each result are exact: 16384 gives 0.5 and
        // 32768 gives 1.0.
        mapSamples<uint16_t>(
            target, source, count, [](uint16_t x) { return float(clampHost16(x)) * (1.0f / float(HostFull16)); });
        break;
    }
    return true;
}

namespace {

// Goes through a local copy with memcpy, so the buffer need not be aligned for T.
template <typename T, typename F> void invertInPlace(void* buffer, int32_t count, F&& f)
{
    auto* p = static_cast<uint8_t*>(buffer);
    for (int32_t i = 0; i < count; ++i) {
        T v;
        std::memcpy(&v, p + size_t(i) * sizeof v, sizeof v);
        v = f(v);
        std::memcpy(p + size_t(i) * sizeof v, &v, sizeof v);
    }
}

// The type is checked whatever the count, so an unknown one is refused even for an empty buffer.
// Floats are not clamped: 1.5 becomes -0.5.
bool invert(void* buffer, int32_t type, int32_t count, uint16_t full16)
{
    switch (type) {
    case ChannelType_u8:
        invertInPlace<uint8_t>(buffer, count, [](uint8_t x) { return uint8_t(255 - x); });
        return true;
    case ChannelType_u16:
        // Samples must not exceed full16, or the subtraction wraps when cast back to uint16_t.
        invertInPlace<uint16_t>(buffer, count, [full16](uint16_t x) { return uint16_t(full16 - x); });
        return true;
    case ChannelType_f32:
        invertInPlace<float>(buffer, count, [](float x) { return 1.0f - x; });
        return true;
    default:
        qCritical("Unknown vemar channel type: %d\n", type);
        return false;
    }
}

} // namespace

bool InvertSamples(void* buffer, int32_t ownType, int32_t count)
{
    return invert(buffer, ownType, count, 65535);
}

bool InvertHostSamples(void* buffer, int32_t hostType, int32_t count)
{
    return invert(buffer, hostType, count, uint16_t(HostFull16));
}

// Uses the same formula as the 8-bit case of ConvertToHostSamples; the two must change together to
// keep giving equal samples. A count of 0 or less writes nothing.
bool Samples8_To_Host16(uint16_t* target, const uint8_t* source, int32_t count)
{
    for (int32_t i = 0; i < count; ++i)
        target[i] = uint16_t(uint32_t(source[i]) * HostFull16 / 255u);
    return true;
}

bool HostSamples16_To_8(uint8_t* target, const uint16_t* source, int32_t count)
{
    for (int32_t i = 0; i < count; ++i)
        target[i] = uint8_t(clampHost16(source[i]) * 255u / HostFull16);
    return true;
}

bool FloatSamples_To_8(uint8_t* target, const float* source, int32_t count)
{
    for (int32_t i = 0; i < count; ++i)
        target[i] = uint8_t(scaledFloat(source[i], 255));
    return true;
}

int32_t ChannelType_To_Depth(ChannelType type)
{
    if (type == 0)
        throw std::runtime_error("Vemar::AdobeIFace::Stub::ChannelType_To_Depth");
    // Positive values are returned unchanged as the depth; only negative element types go through
    // the shift below.
    if (type > 0)
        return type;
    // Element types end at -4; anything lower has no depth, and the shift would pass 32 bits.
    if (type < ChannelType_f64)
        throw std::runtime_error("Vemar::AdobeIFace::Stub::ChannelType_To_Depth");
    // The complement turns -1, -2, -3 into shifts of 0, 1, 2, which gives 8, 16 and 32 bits.
    return 8 << ~type;
}

int32_t ImageModeForChannels(ChannelSet channels, ChannelType type)
{
    // The set is a by-value parameter, so the caller keeps its alpha; without it, transparency has
    // no part in choosing the mode.
    channels.erase(ChannelId_Alpha);
    ColorModel model = channels.colorModel();
    if (model == ColorModel_None && channels.count() == 1)
        model = ColorModel_Gray;
    // Rows: colour model 0..5; columns: 8-bit, 16-bit, float.
    static constexpr int32_t Modes[6][3] = {
        {7, 14, 0}, // multichannel
        {1, 10, 17}, // gray
        {3, 11, 16}, // RGB
        {4, 13, 0}, // CMYK
        {9, 12, 0}, // Lab
        {2, 0, 0}, // indexed
    };
    // Guards both table indexes. Types below float have no column, so they give 0 like an unknown
    // model.
    if (model < 0 || model > 5 || type > ChannelType_u8 || type < ChannelType_f32)
        return 0;
    // For 16-bit RGB the row is 2 and the column ~(-2) = 1, which gives 11.
    return Modes[model][~type];
}

int32_t ChannelId_To_PlugInChannelType(ChannelId id)
{
    // The table is indexed by the id itself and must reach ChannelId_Alpha, the last id the test
    // below lets through. Entry 0 is only a filler, since ids below 1 are refused.
    static constexpr int32_t Types[14] = {0, 7, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 12, 16};
    return id >= 1 && id <= ChannelId_Alpha ? Types[id] : 0;
}

ChannelId ColorModel_To_ChannelId(ColorModel model, int32_t index)
{
    if (!IsValidColorModel(model) || model == ColorModel_None || index < 0)
        return ChannelId_None;
    const ChannelSet colours = ChannelSetForModel(model, false);
    if (index < colours.count()) {
        // Members in ascending order: the model's channels in their order.
        int32_t k = 0;
        for (ChannelId id : colours) {
            if (k++ == index)
                return id;
        }
    }
    // The index just past the colours means alpha: with three colours, 0 to 2 are colours, 3 is
    // alpha and 4 gives ChannelId_None.
    return index == colours.count() ? ChannelId_Alpha : ChannelId_None;
}

int32_t ColorModel_To_ChannelCount(ColorModel model)
{
    if (!IsValidColorModel(model) || model == ColorModel_None)
        return 0;
    return ChannelSetForModel(model, false).count();
}

ColorModel ColorSpace_To_ColorModel(int32_t space)
{
    switch (space) {
    case -1:
    case 0:
        return ColorModel_RGB;
    case 2:
        return ColorModel_CMYK;
    case 3:
        return ColorModel_Lab;
    case 4:
        return ColorModel_Gray;
    default:
        return ColorModel_None;
    }
}

int32_t ColorSpace_To_ComponentCount(int32_t space)
{
    // Accepts more spaces than ColorSpace_To_ColorModel: 1, 5 and 6 count 3 components here but
    // have no model there, so a non-zero count does not promise a model.
    if (space < -1 || space > 6)
        return 0;
    if (space == 2)
        return 4;
    if (space == 4)
        return 1;
    return 3;
}

ChannelType SampleBytes_To_ChannelType(int32_t bytes)
{
    switch (bytes) {
    case 1:
        return ChannelType_u8;
    case 2:
        return ChannelType_u16;
    case 4:
        return ChannelType_f32;
    default:
        return 0;
    }
}

VRect DataRect_To_VRect(const DataRect& rect)
{
    // VRect is filled top first while DataRect's constructor takes left first. Both are
    // positional, so a mixed-up order would compile and swap the axes.
    return VRect{rect.top, rect.left, rect.bottom, rect.right};
}

DataRect VRect_To_DataRect(const VRect& rect)
{
    return DataRect(rect.left, rect.top, rect.right, rect.bottom);
}

} // namespace Vemar::AdobeIFace::Stub
