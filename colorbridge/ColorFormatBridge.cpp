/*
 * Translates in both directions between a PixelFormat and a colour format word. Small mappings
 * between size code and element type, model and space code, and model and channel list serve both
 * directions. Towards a layout, the channels are listed in canonical order, then rotated and
 * reversed as two bits of the word say. Towards a word, the positions of the colours are checked
 * and the same two bits are derived back, so the two directions must change together.
 */
#include "colorbridge/ColorFormatBridge.h"

#include <QtGlobal>

#include <algorithm>

namespace Vemar::DataStorage {

namespace {

constexpr uint32_t FlavorBit = 0x2000;
constexpr uint32_t ReversedBit = 0x400;
constexpr uint32_t ExtraFirstBit = 0x800;

ChannelType ElementTypeOfSizeCode(int code)
{
    switch (code) {
    case 1:
        return ChannelType_u8;
    case 2:
        return ChannelType_u16;
    case 0:
        return ChannelType_f32;
    default:
        return 0;
    }
}

// -1 marks a type without a code, because 0 is itself a valid code: it stands for float samples.
int SizeCodeOfElementType(ChannelType type)
{
    switch (type) {
    case ChannelType_u8:
        return 1;
    case ChannelType_u16:
        return 2;
    case ChannelType_f32:
        return 0;
    default:
        return -1;
    }
}

// The model's colour channels in canonical (ascending id) order.
int ModelChannels(ColorModel model, ChannelId* ids)
{
    // Both tables are indexed by the ColorModel value, so a new model needs a row in each, at its
    // own number.
    static const ChannelId lists[5][4] = {{}, {ChannelId_Gray}, {ChannelId_Red, ChannelId_Green, ChannelId_Blue},
        {ChannelId_Cyan, ChannelId_Magenta, ChannelId_Yellow, ChannelId_Black},
        {ChannelId_L, ChannelId_A, ChannelId_B}};
    static const int counts[5] = {0, 1, 3, 4, 3};
    if (model < ColorModel_Gray || model > ColorModel_Lab)
        return 0;
    std::copy_n(lists[model], counts[model], ids);
    return counts[model];
}

} // namespace

int ColorSpaceCodeOfModel(ColorModel model)
{
    switch (model) {
    case ColorModel_Gray:
        return 5;
    case ColorModel_RGB:
        return 6;
    case ColorModel_CMYK:
        return 8;
    case ColorModel_Lab:
        return 4;
    default:
        return 0;
    }
}

int ColorChannelCountOfModel(ColorModel model)
{
    ChannelId ids[4];
    return ModelChannels(model, ids);
}

ColorModel ColorModelFromColorFormat(uint32_t format)
{
    switch (CMM::ColorFormat::Space(format)) {
    case 4:
        return ColorModel_Lab;
    case 5:
        return ColorModel_Gray;
    case 6:
        return ColorModel_RGB;
    case 8:
        return ColorModel_CMYK;
    default:
        return ColorModel_None;
    }
}

uint32_t ColorFormatFromColorModel(ColorModel model, ChannelType type)
{
    const int code = SizeCodeOfElementType(type);
    const int space = ColorSpaceCodeOfModel(model);
    if (code < 0 || space == 0)
        return 0;
    return CMM::ColorFormat::Make(space, ColorChannelCountOfModel(model), code);
}

ColorModel ColorModelFromColorSpace(uint32_t signature)
{
    switch (signature) {
    case 0x47524159: // 'GRAY'
        return ColorModel_Gray;
    case 0x52474220: // 'RGB '
        return ColorModel_RGB;
    case 0x434D594B: // 'CMYK'
        return ColorModel_CMYK;
    case 0x4C616220: // 'Lab '
        return ColorModel_Lab;
    default:
        return ColorModel_None;
    }
}

PixelFormat PixelFormatFromColorFormat(uint32_t format)
{
    PixelFormat result;
    result.clear();
    if (format & FlavorBit) {
        qCritical("CMM Flavor in color format not supported\n");
        return result;
    }
    const ChannelType type = ElementTypeOfSizeCode(CMM::ColorFormat::Bytes(format));
    if (type == 0)
        return result;
    ChannelId ids[PixelFormat::MaxEntries];
    int n = ModelChannels(ColorModelFromColorFormat(format), ids);
    if (n == 0)
        return result;
    if (CMM::ColorFormat::Extra(format) == 1)
        ids[n++] = ChannelId_Alpha;
    // The rotation comes before the reversal, so with both bits set the extra ends up last: R G B
    // A becomes A R G B, then B G R A. With the reversed bit alone the result is A B G R.
    if ((format & ExtraFirstBit) && n >= 2)
        std::rotate(ids, ids + n - 1, ids + n);
    if (format & ReversedBit)
        std::reverse(ids, ids + n);
    for (int i = 0; i < n; ++i)
        result.append(ids[i], type);
    result.reindex();
    return result;
}

uint32_t ColorFormatFromPixelFormat(const PixelFormat& format)
{
    if (format.commonType() == 0) {
        qCritical("Not identical pixel type in Vemar pixel format not supported\n");
        return 0;
    }
    const ChannelSet set = format.channelSet();
    const ColorModel model = set.colorModel();
    ChannelId colours[4];
    const int n = ModelChannels(model, colours);
    if (n == 0)
        return 0;
    // A channel listed twice has no place in a word: the processor would read fewer samples per
    // pixel than the buffer holds.
    const int t = set.count();
    if (t != format.count())
        return 0;

    bool reversed = false;
    const int first = format.indexOf(colours[0]);
    if (n > 1) {
        const int last = format.indexOf(colours[n - 1]);
        // The last colour in front of the first means falling order. For B G R A, red is at 2 and
        // blue at 0, so the base is 0 and red, green and blue are expected at 2, 1 and 0; a gap or
        // a swap refuses the layout.
        reversed = last < first;
        const int base = reversed ? last : first;
        for (int k = 0; k < n; ++k) {
            const int expected = reversed ? base + (n - 1 - k) : base + k;
            if (format.indexOf(colours[k]) != expected)
                return 0;
        }
    }
    const int code = SizeCodeOfElementType(format.commonType());
    if (code < 0)
        return 0;

    const int e = t - n;
    if (e > 7) // does not fit the word's three bits
        return 0;
    uint32_t word = CMM::ColorFormat::Make(ColorSpaceCodeOfModel(model), n, code, e, reversed);
    if (e == 0)
        return word;
    bool extraFirst;
    // The last entry tells which end should hold the extras, and the e entries there must then
    // contain no colour. With one extra on each side of R G B, e is 2 and blue falls among the
    // last two, so the layout is refused.
    if (!IsColorChannelId(format.entry(t - 1).id)) {
        for (int p = t - e; p < t; ++p)
            if (IsColorChannelId(format.entry(p).id))
                return 0;
        // Reversal moves the front to the back, so trailing extras behind falling colours need the
        // extra-first bit: B G R A sets both bits, A B G R only the reversed one.
        extraFirst = reversed;
    } else {
        for (int p = 0; p < e; ++p)
            if (IsColorChannelId(format.entry(p).id))
                return 0;
        extraFirst = !reversed;
    }
    return word | (extraFirst ? ExtraFirstBit : 0u);
}

} // namespace Vemar::DataStorage
