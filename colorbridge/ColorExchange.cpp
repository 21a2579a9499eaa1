/*
 * Holds a single colour as a small array of normalized floats, with a colour model or one extra
 * channel and an optional profile, and converts it between pixel formats, Lab, QColor and stored
 * settings. OwnPixelFormat describes that array as a packed float pixel, so the values can be
 * handed directly to a colour processor. ConvertTo is the centre: ConvertToColor, ToLab and
 * ToQColor prepare a target and pass through it, while LabToQColor and QColorToLab create a
 * processor of their own. Place order is shared by all of this: colour channels first, then alpha,
 * and the settings keys follow the same order.
 */
#include "colorbridge/ColorExchange.h"

#include "colorbridge/CreateProcessing.h"
#include "colorbridge/ProfileManager.h"
#include "colorbridge/SettingsStore.h"
#include "datastorage/vocabulary/ElementConversion.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <utility>

namespace Vemar::DataStorage {

using CMM::cProcessing;
using CMM::cProfile;
using CMM::sCIELab;

namespace {

// Same bit as CMM::XFormFlag::NoPrecalculation; sampling a whole grid would cost far more than the
// single pixel converted here.
constexpr int SingleColorFlags = 0x40; // one pixel: no precalculated tables

// A range test, so it relies on the extra channel ids being numbered without foreign ids between
// Alpha and Extra.
bool IsExtraChannelId(ChannelId id)
{
    return id >= ChannelId_Alpha && id <= ChannelId_Extra;
}

// round(v x full) in single precision, ties to even, clamped to 0..full with NaN to 0.
template <typename T> T RoundToRange(float v, float full)
{
    const float p = v * full;
    // NaN must leave here: std::clamp would hand it back, and converting NaN to an integer is
    // undefined.
    if (std::isnan(p))
        return 0;
    // With full = 255, v = 0.5 gives 127.5, which goes to the even 128. Ties to even is the
    // default floating-point rounding mode, which nearbyint follows.
    const float r = std::nearbyint(p);
    return T(std::clamp(r, 0.0f, full));
}

// Writes one value at a byte offset by element type; false for a type it cannot write.
bool WriteValue(uint8_t* pixel, int offset, ChannelType type, float v)
{
    // The copies go through memcpy because a byte offset need not be aligned for the element type.
    // Floats are stored as they are, so values outside 0..1 and NaN survive, unlike in the integer
    // cases.
    switch (type) {
    case ChannelType_u8: {
        const uint8_t x = RoundToRange<uint8_t>(v, 255.0f);
        std::memcpy(pixel + offset, &x, 1);
        return true;
    }
    case ChannelType_u16: {
        const uint16_t x = RoundToRange<uint16_t>(v, 65535.0f);
        std::memcpy(pixel + offset, &x, 2);
        return true;
    }
    case ChannelType_f32:
        std::memcpy(pixel + offset, &v, 4);
        return true;
    default:
        return false;
    }
}

// Must name the same types as the cases in WriteValue: ConvertTo checks here once and then ignores
// the result of each write.
bool IsWritableType(ChannelType type)
{
    return type == ChannelType_u8 || type == ChannelType_u16 || type == ChannelType_f32;
}

// The number of used places: the model's colour channels, then the alpha.
int ColorPlaces(int model)
{
    // The result counts colour channels only, so it is also the index of the alpha place: 3 for
    // RGB, where values[3] is alpha, and 4 for CMYK. The default case serves a single extra
    // channel, whose sample is in values[0].
    switch (model) {
    case ColorModel_Gray:
        return 1;
    case ColorModel_RGB:
    case ColorModel_Lab:
        return 3;
    case ColorModel_CMYK:
        return 4;
    default:
        return 1;
    }
}

PixelFormat FloatFormat(const ChannelSet& set)
{
    return PixelFormat(set, ChannelType_f32);
}

PixelFormat SingleChannelFormat(ChannelId id)
{
    PixelFormat format;
    format.clear();
    format.append(id, ChannelType_f32);
    format.reindex();
    return format;
}

// Null when there is no profile manager, so callers must accept a null default.
cProfile::ptr_t DefaultProfileOf(int model)
{
    cManagerCMM_Profile* profiles = cManagerCMM_Profile::Instance();
    return profiles ? profiles->DefaultProfile(model) : nullptr;
}

} // namespace

// Inverse of NormalizedFromLab. L maps 0..1 to 0..100; a and b are shifted by 128 so that negative
// values fit the normalized range, and a neutral a = 0 is stored as 128 / LabScale.
sCIELab LabFromNormalized(const float* normalized)
{
    sCIELab lab;
    lab.L = normalized[0] * 100.0f;
    lab.a = normalized[1] * ColorExchange::LabScale - 128.0f;
    lab.b = normalized[2] * ColorExchange::LabScale - 128.0f;
    return lab;
}

void NormalizedFromLab(const sCIELab& lab, float* normalized)
{
    normalized[0] = lab.L / 100.0f;
    normalized[1] = (lab.a + 128.0f) / ColorExchange::LabScale;
    normalized[2] = (lab.b + 128.0f) / ColorExchange::LabScale;
}

ColorExchange::ColorExchange() = default;

ColorExchange::ColorExchange(const sCIELab& lab)
    : model(ColorModel_Lab)
{
    NormalizedFromLab(lab, values);
    values[3] = 1.0f;
    values[4] = 0.0f;
}

ColorExchange::ColorExchange(const QColor& color)
    : model(ColorModel_RGB)
{
    const QRgba64 c = color.rgba64();
    values[0] = float(c.red()) / 65535.0f;
    values[1] = float(c.green()) / 65535.0f;
    values[2] = float(c.blue()) / 65535.0f;
    values[3] = float(c.alpha()) / 65535.0f;
}

// Models 1-4 keep the profile; each channel of the pixel that has a place in the colour's own
// format is copied there (converted to float), places the pixel lacks get 1.0 for alpha and 0
// otherwise. Any other format is a single channel: the lowest of Alpha, Mask, Selection and Extra.
ColorExchange::ColorExchange(const PixelFormat& format, cProfile::ptr_t profile_, const void* pixel)
{
    const ChannelSet set = format.channelSet();
    int m = set.partialColorModel();
    // Anything past Lab is folded into None and then handled as a single extra channel.
    if (m > ColorModel_Lab)
        m = ColorModel_None;
    model = m;
    std::fill(std::begin(values), std::end(values), 0.0f);
    if (model != ColorModel_None) {
        profile = std::move(profile_);
        values[3] = 1.0f;
        if (!pixel)
            return;
        // OwnPixelFormat reads the model member, so this must come after the assignment above.
        const PixelFormat own = OwnPixelFormat();
        const uint8_t* bytes = static_cast<const uint8_t*>(pixel);
        for (int p = 0; p < own.count(); ++p) {
            const ChannelId id = own.entry(p).id;
            // The default is set before the lookup and stays if the pixel lacks the channel or its
            // type cannot be converted. An RGB pixel without alpha thus ends as {r, g, b, 1}.
            values[p] = id > ChannelId_Indexed ? 1.0f : 0.0f;
            const int q = format.indexOf(id);
            if (q < 0)
                continue;
            float v = 0.0f;
            if (ConvertMemoryContiguous(&v, bytes + format.offset(q), ChannelType_f32, format.entry(q).type, 1))
                values[p] = v;
        }
        return;
    }
    // Ids are tried in ascending order and the first hit ends the search, which is what makes the
    // lowest one win.
    for (ChannelId id = ChannelId_Alpha; id <= ChannelId_Extra; ++id) {
        if (set.contains(id)) {
            channelId = id;
            break;
        }
    }
    // Place 1 acts as the alpha of a single channel; Equals compares it unless alpha is ignored.
    values[1] = 1.0f;
    if (!pixel || channelId == 0)
        return;
    const int q = format.indexOf(channelId);
    const uint8_t* sample = static_cast<const uint8_t*>(pixel) + format.offset(q);
    // The integer factors are 1/65535 and 1/255 in single precision. Floats are taken unscaled,
    // and any other type leaves the sample at 0.
    switch (format.entry(q).type) {
    case ChannelType_f32:
        std::memcpy(&values[0], sample, 4);
        break;
    case ChannelType_u16: {
        uint16_t x;
        std::memcpy(&x, sample, 2);
        values[0] = float(x) * 1.5259022e-05f;
        break;
    }
    case ChannelType_u8:
        values[0] = float(*sample) * 0.003921569f;
        break;
    default:
        break;
    }
}

ColorExchange::ColorExchange(const ColorExchange& other)
    : model(other.model)
    , channelId(other.channelId)
    , profile(other.profile)
{
    std::copy(std::begin(other.values), std::end(other.values), values);
}

ColorExchange& ColorExchange::operator=(const ColorExchange& other)
{
    // Copy and swap: self-assignment works, and the old profile reference is released when the
    // local copy goes out of scope, after the new state is in place.
    ColorExchange copy(other);
    Swap(copy);
    return *this;
}

ColorExchange::~ColorExchange()
{
    releaseProfile();
}

void ColorExchange::releaseProfile()
{
    profile.reset();
}

void ColorExchange::Swap(ColorExchange& other)
{
    std::swap(model, other.model);
    std::swap(channelId, other.channelId);
    std::swap(profile, other.profile);
    std::swap(values, other.values);
}

// Entry p of the result describes values[p]. Code that indexes values by entry position or passes
// the array to a processor depends on this match. A model or channel id outside the known ones
// gives an empty format.
PixelFormat ColorExchange::OwnPixelFormat() const
{
    if (model >= ColorModel_Gray && model <= ColorModel_Lab)
        return FloatFormat(ChannelSetForModel(model, true));
    if (model == ColorModel_None && IsValidChannelId(channelId))
        return SingleChannelFormat(channelId);
    PixelFormat none;
    none.clear();
    return none;
}

// Tries a colour-managed conversion first for the colour models and falls back to copying by
// channel id. A single extra channel is written directly where the target has no colour beyond
// gray, and otherwise converted as gray. Nothing is reported to the caller, and some paths leave
// the pixel untouched.
void ColorExchange::ConvertTo(const PixelFormat& target, cProfile::ptr_t targetProfile, void* pixel) const
{
    uint8_t* bytes = static_cast<uint8_t*>(pixel);
    const ChannelType type = target.commonType();
    if (model >= ColorModel_Gray && model <= ColorModel_Lab) {
        const PixelFormat own = OwnPixelFormat();
        if (const cProcessing::ptr_t processor
            = CreateProcessing(own, profile, target, targetProfile, -1, -1, SingleColorFlags)) {
            processor->Process(values, pixel, 1);
            return;
        }
        // One element type is used for the whole pixel, so the check comes before the first write
        // and a target is never left half filled.
        if (!IsWritableType(type))
            return;
        // One pass over the target's entries: a channel listed twice is written twice.
        for (int p = 0; p < target.count(); ++p) {
            const ChannelId id = target.entry(p).id;
            const int place = own.indexOf(id);
            // No colour mathematics here: channels are matched by id. Red as {1, 0, 0, 1} written
            // to CMYK with alpha gives 0 in all four inks and 1 in alpha.
            const float v = place >= 0 ? values[place] : (id >= ChannelId_Alpha ? 1.0f : 0.0f);
            WriteValue(bytes, target.offset(p), type, v);
        }
        return;
    }
    if (model != ColorModel_None)
        return;

    bool colors = false;
    // Stays true when there is no colour channel at all, so it means something only together with
    // colors.
    bool grayOnly = true;
    for (int p = 0; p < target.count(); ++p) {
        const ChannelId id = target.entry(p).id;
        if (IsColorChannelId(id)) {
            colors = true;
            grayOnly = grayOnly && id == ChannelId_Gray;
        }
    }
    // With a sample of 0.5 and 8-bit targets, an alpha-only pixel gets 128, while gray with alpha
    // gets gray 128 and an opaque 255. A gray target of an unwritable type goes on to the
    // processor below.
    if (!colors || (grayOnly && IsWritableType(type))) {
        if (!IsWritableType(type))
            return;
        for (int p = 0; p < target.count(); ++p) {
            const ChannelId id = target.entry(p).id;
            if (id == ChannelId_Gray)
                WriteValue(bytes, target.offset(p), type, values[0]);
            else if (IsExtraChannelId(id))
                WriteValue(bytes, target.offset(p), type, colors ? 1.0f : values[0]);
        }
        return;
    }
    // The sample in values[0] is presented as a one-channel gray pixel, so the processor reads
    // only that first float.
    const PixelFormat gray = SingleChannelFormat(ChannelId_Gray);
    if (const cProcessing::ptr_t processor
        = CreateProcessing(gray, profile, target, targetProfile, -1, -1, SingleColorFlags))
        processor->Process(values, pixel, 1);
}

void ColorExchange::ConvertToColor(ColorExchange& target) const
{
    // Only the sample moves; the target keeps its own channel id, so an alpha value can be carried
    // into a mask colour.
    if (model == ColorModel_None && target.model == ColorModel_None) {
        target.values[0] = values[0];
        return;
    }
    const PixelFormat format = target.OwnPixelFormat();
    // Five floats hold the largest own format, CMYK with alpha. Starting from the target's present
    // values keeps whatever ConvertTo does not write, and the separate buffer keeps source and
    // destination apart when target is this object.
    float converted[5];
    std::copy(std::begin(target.values), std::end(target.values), converted);
    ConvertTo(format, target.profile, converted);
    std::copy(std::begin(converted), std::end(converted), target.values);
}

sCIELab ColorExchange::ToLab() const
{
    const ChannelId lab[] = {ChannelId_L, ChannelId_A, ChannelId_B, ChannelId_End};
    float out[3] = {};
    ConvertTo(PixelFormat(lab, ChannelType_f32), nullptr, out);
    return LabFromNormalized(out);
}

namespace {
// QColor refuses components outside 0..1.
qreal Unit(float v)
{
    // NaN needs its own test because std::clamp returns it unchanged.
    return std::isnan(v) ? 0.0 : qreal(std::clamp(v, 0.0f, 1.0f));
}
} // namespace

QColor ColorExchange::ToQColor(cProfile::ptr_t rgbProfile) const
{
    QColor color;
    if (model == ColorModel_None) {
        color.setRgbF(Unit(values[0]), Unit(values[0]), Unit(values[0]), 1.0);
        return color;
    }
    // With no profile on either side gray is simply repeated in the three components. values[1] is
    // the alpha place of a gray colour.
    if (model == ColorModel_Gray && !profile && !rgbProfile) {
        color.setRgbF(Unit(values[0]), Unit(values[0]), Unit(values[0]), Unit(values[1]));
        return color;
    }
    float out[4] = {};
    ConvertTo(FloatFormat(ChannelSetForModel(ColorModel_RGB, true)), rgbProfile, out);
    color.setRgbF(Unit(out[0]), Unit(out[1]), Unit(out[2]), Unit(out[3]));
    return color;
}

bool ColorExchange::Equals(const ColorExchange& other, bool ignoreAlpha) const
{
    // A model outside the known range compares unequal even to itself.
    if (model != other.model || channelId != other.channelId || model < ColorModel_None || model > ColorModel_Lab)
        return false;
    const int colours = ColorPlaces(model);
    const int compared = colours + (ignoreAlpha ? 0 : 1);
    // Exact comparison without tolerance; a NaN in a compared place makes the colours unequal.
    for (int k = 0; k < compared; ++k)
        if (!(values[k] == other.values[k]))
            return false;
    if (profile == other.profile)
        return true;
    if (profile && other.profile)
        return false;
    // Exactly one profile is null here. A missing profile stands for the model's default, so the
    // colours are equal only if the one present is that default.
    const cProfile::ptr_t present = profile ? profile : other.profile;
    return DefaultProfileOf(model) == present;
}

void ColorExchange::Write(SettingsStore& store, const char* group, const ColorExchange& color)
{
    store.beginGroup(QString::fromUtf8(group));
    store.remove(QString());
    ColorExchange stored = color;
    // The settings hold numbers but no profile, and Read returns a colour without one. Values tied
    // to a non-default profile would change their meaning, so they are stored as Lab instead.
    if (color.model != ColorModel_None && color.profile && color.profile != DefaultProfileOf(color.model)) {
        stored = ColorExchange(FloatFormat(ChannelSetForModel(ColorModel_Lab, true)), nullptr, nullptr);
        color.ConvertToColor(stored);
    }
    store.setValue(QStringLiteral("colorSpace"), stored.model);
    // Rows are indexed by model number and columns by place. Read has the same table, and the two
    // must stay identical or stored colours come back with their channels lost or exchanged.
    static const char* const keys[5][4] = {{}, {"L"}, {"R", "G", "B"}, {"C", "M", "Y", "K"}, {"L", "a", "b"}};
    if (stored.model >= ColorModel_Gray && stored.model <= ColorModel_Lab) {
        const int n = ColorPlaces(stored.model);
        for (int k = 0; k < n; ++k)
            store.setValue(QLatin1String(keys[stored.model][k]), double(stored.values[k]));
        // Alpha is written only when it differs from 1, which is the value Read assumes when the
        // key is absent.
        if (!(stored.values[n] == 1.0f))
            store.setValue(QStringLiteral("T"), double(stored.values[n]));
    } else {
        // The channel id is stored as a number, as is the model above, so renumbering either would
        // change the meaning of existing settings.
        store.setValue(QStringLiteral("Extra"), stored.channelId);
        store.setValue(QStringLiteral("L"), double(stored.values[0]));
    }
    store.endGroup();
}

ColorExchange ColorExchange::Read(SettingsStore& store, const char* group, const ColorExchange& fallback)
{
    static const char* const keys[5][4] = {{}, {"L"}, {"R", "G", "B"}, {"C", "M", "Y", "K"}, {"L", "a", "b"}};
    store.beginGroup(QString::fromUtf8(group));
    // An absent key reads as 0, which selects no colour row, so an empty group ends at the
    // fallback.
    const int m = store.value(QStringLiteral("colorSpace"), 0).toInt();
    if (m >= ColorModel_Gray && m <= ColorModel_Lab) {
        // Filled in the order of the own format, colour channels and then alpha at index n. RGB
        // keys 0.2, 0.4, 0.6 without T give {0.2, 0.4, 0.6, 1}.
        float pixel[5] = {};
        const int n = ColorPlaces(m);
        for (int k = 0; k < n; ++k)
            pixel[k] = store.value(QLatin1String(keys[m][k]), 0).toFloat();
        pixel[n] = store.value(QStringLiteral("T"), 1.0).toFloat();
        store.endGroup();
        return ColorExchange(FloatFormat(ChannelSetForModel(m, true)), nullptr, pixel);
    }
    if (m == ColorModel_None) {
        const int id = store.value(QStringLiteral("Extra"), 0).toInt();
        // Rejects a missing or foreign id, which then leads to the fallback.
        if (IsExtraChannelId(id)) {
            const float v = store.value(QStringLiteral("L"), 0).toFloat();
            store.endGroup();
            return ColorExchange(SingleChannelFormat(id), nullptr, &v);
        }
    }
    // Each return path closes the group first, since a group left open would affect later use of
    // the store.
    store.endGroup();
    return fallback;
}

void LabToQColor(const sCIELab& lab, QColor& color, cProfile::ptr_t rgbProfile)
{
    const ChannelId labIds[] = {ChannelId_L, ChannelId_A, ChannelId_B, ChannelId_End};
    const ChannelId rgbIds[] = {ChannelId_Red, ChannelId_Green, ChannelId_Blue, ChannelId_End};
    const cProcessing::ptr_t processor = CreateProcessing(PixelFormat(labIds, ChannelType_f32), nullptr,
        PixelFormat(rgbIds, ChannelType_f32), std::move(rgbProfile), -1, -1, SingleColorFlags);
    // Without a processor the caller's colour keeps its previous value, so it should be
    // initialized beforehand.
    if (!processor)
        return;
    float in[3];
    NormalizedFromLab(lab, in);
    float out[3] = {};
    processor->Process(in, out, 1);
    color.setRgbF(Unit(out[0]), Unit(out[1]), Unit(out[2]), 1.0);
}

// Alpha is not part of the conversion, and both sides are given a null profile. If no processor
// can be created, the result is a default-constructed Lab value.
sCIELab QColorToLab(const QColor& color)
{
    const ChannelId labIds[] = {ChannelId_L, ChannelId_A, ChannelId_B, ChannelId_End};
    const ChannelId rgbIds[] = {ChannelId_Red, ChannelId_Green, ChannelId_Blue, ChannelId_End};
    sCIELab lab;
    const cProcessing::ptr_t processor = CreateProcessing(PixelFormat(rgbIds, ChannelType_f32), nullptr,
        PixelFormat(labIds, ChannelType_f32), nullptr, -1, -1, SingleColorFlags);
    if (!processor)
        return lab;
    const float in[3] = {float(color.redF()), float(color.greenF()), float(color.blueF())};
    float out[3] = {};
    processor->Process(in, out, 1);
    return LabFromNormalized(out);
}

} // namespace Vemar::DataStorage
