/*
 * Checks the translation between a PixelFormat, a list of typed channels, and a 32-bit colour
 * format word. The words hold a sample size code in bits 0 to 2, the colour count from bit 3, the
 * number of extras in bits 7 to 9, the order flags 0x400 and 0x800, and the colour space from bit
 * 16. Layouts are sent through both directions and must return unchanged, and fixed tables pin
 * single words. Input without a counterpart gives 0 or an empty format, and MessageCapture shows
 * which of these failures also emit a message.
 */
#include "colorbridge/ColorFormatBridge.h"

#include "colorbridge/ColorBridgeTesting.h"
#include "support/MessageCapture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

using namespace Vemar::DataStorage;
using Vemar::DataStorage::Testing::FormatOf;
using Vemar::Testing::MessageCapture;

namespace {

// Unlike FormatOf, lets each channel have its own element type and accepts a channel twice. assign
// receives a pointer without a length, so the list must finish with the ChannelId_End entry added
// here.
PixelFormat MixedFormat(const std::vector<ChannelEntry>& entries)
{
    std::vector<ChannelEntry> list = entries;
    list.push_back({ChannelId_End, 0});
    PixelFormat f;
    f.clear();
    f.assign(list.data());
    return f;
}

std::vector<ChannelId> IdsOf(const PixelFormat& f)
{
    std::vector<ChannelId> ids;
    for (int i = 0; i < f.count(); ++i)
        ids.push_back(f.entry(i).id);
    return ids;
}

// One colour model with its channels in canonical order. space is already shifted into place, so
// it can be combined with the other fields directly.
struct ModelCase
{
    ColorModel model;
    std::vector<ChannelId> colours;
    uint32_t space;
};

const ModelCase models[] = {
    {ColorModel_Gray, {ChannelId_Gray}, 0x50000},
    {ColorModel_RGB, {ChannelId_Red, ChannelId_Green, ChannelId_Blue}, 0x60000},
    {ColorModel_CMYK, {ChannelId_Cyan, ChannelId_Magenta, ChannelId_Yellow, ChannelId_Black}, 0x80000},
    {ColorModel_Lab, {ChannelId_L, ChannelId_A, ChannelId_B}, 0x40000},
};

// Pairs an element type with its size code in the word. Integer codes equal the byte count, but
// 32-bit float has code 0 and not 4.
struct TypeCase
{
    ChannelType type;
    uint32_t code;
};
const TypeCase types[] = {{ChannelType_u8, 1}, {ChannelType_u16, 2}, {ChannelType_f32, 0}};

} // namespace

// Every model, element type, alpha or none and layout: the word has the expected fields and turns
// back into the same entries in the same order.
TEST(ColorFormatBridge, RoundTripOverEveryLayout)
{
    int cases = 0;
    for (const ModelCase& m : models) {
        for (const TypeCase& t : types) {
            for (int alpha = 0; alpha < 2; ++alpha) {
                for (uint32_t layout : {0u, 0x400u, 0x800u, 0xC00u}) {
                    if (!alpha && (layout & 0x800))
                        continue; // without an extra, bit 11 is never produced
                    std::vector<ChannelId> canonical = m.colours;
                    if (alpha)
                        canonical.push_back(ChannelId_Alpha);
                    std::vector<ChannelId> ids = canonical;
                    const int n = int(ids.size());
                    // Taking RGBA as the example, 0x800 moves the alpha to the front (ARGB), 0x400
                    // reverses all samples (ABGR), and 0xC00 reverses only the colours and leaves
                    // the alpha last (BGRA).
                    if (layout == 0x800)
                        std::rotate(ids.begin(), ids.end() - 1, ids.end());
                    else if (layout == 0x400)
                        std::reverse(ids.begin(), ids.end());
                    else if (layout == 0xC00) {
                        std::reverse(ids.begin(), ids.end() - alpha);
                    }
                    // Gray is never reversed: its reversed layouts are the plain ones.
                    uint32_t expectedLayout = layout;
                    // Reversing Gray, Alpha puts the alpha first, which the bridge reports as
                    // 0x800 and not 0x400. With 0xC00 only the single gray is reversed, so nothing
                    // moves and no flag is expected.
                    if (m.model == ColorModel_Gray)
                        expectedLayout = (ids.front() == ChannelId_Alpha && n == 2) ? 0x800 : 0;
                    const PixelFormat pf = FormatOf(ids, t.type);
                    const uint32_t word = ColorFormatFromPixelFormat(pf);
                    // For 8-bit RGB with alpha this is 0x60000 | 1 | (3 << 3) | (1 << 7), which is
                    // 0x60099 before the layout flags.
                    const uint32_t expected = m.space | t.code | (uint32_t(m.colours.size()) << 3)
                        | (uint32_t(alpha) << 7) | expectedLayout;
                    EXPECT_EQ(word, expected) << "model " << m.model << " type " << t.type << " layout " << layout;
                    const PixelFormat back = PixelFormatFromColorFormat(word);
                    EXPECT_EQ(IdsOf(back), ids) << std::hex << word;
                    EXPECT_EQ(back.commonType(), t.type);
                    EXPECT_EQ(back.pixelSize(), n * channelTypeElementSize(t.type));
                    ++cases;
                }
            }
        }
    }
    // Each model and type has two layouts without alpha and four with it, hence the 6.
    EXPECT_EQ(cases, 4 * 3 * 6);
}

TEST(ColorFormatBridge, WordsToLayouts)
{
    struct Case
    {
        uint32_t word;
        std::vector<ChannelId> ids;
        ChannelType type;
    };
    // 0x60099 is 8-bit RGB with one extra, and that extra becomes the Alpha channel. Two extras,
    // as in 0x6001A + 0x100, add no channel to the result. Bit 11 moves the last sample to the
    // front even when there is no extra, so plain RGB turns into blue, red, green.
    const Case cases[] = {
        {0x60099 + 0x800, {ChannelId_Alpha, ChannelId_Red, ChannelId_Green, ChannelId_Blue}, ChannelType_u8},
        {0x60099 + 0xC00, {ChannelId_Blue, ChannelId_Green, ChannelId_Red, ChannelId_Alpha}, ChannelType_u8},
        {0x60099 + 0x400, {ChannelId_Alpha, ChannelId_Blue, ChannelId_Green, ChannelId_Red}, ChannelType_u8},
        {0x50009 + 0x400, {ChannelId_Gray}, ChannelType_u8},
        {0x6001A + 0x100, {ChannelId_Red, ChannelId_Green, ChannelId_Blue}, ChannelType_u16}, // two extras
        {0x60019 + 0x1000, {ChannelId_Red, ChannelId_Green, ChannelId_Blue}, ChannelType_u8}, // planar ignored
        {0x60019 + 0x800, {ChannelId_Blue, ChannelId_Red, ChannelId_Green}, ChannelType_u8}, // bit 11 alone
        {0x50089 + 0x800, {ChannelId_Alpha, ChannelId_Gray}, ChannelType_u8},
    };
    for (const Case& c : cases) {
        const PixelFormat f = PixelFormatFromColorFormat(c.word);
        EXPECT_EQ(IdsOf(f), c.ids) << std::hex << c.word;
        EXPECT_EQ(f.commonType(), c.type) << std::hex << c.word;
    }
    const PixelFormat argb = PixelFormatFromColorFormat(0x60099 + 0x800);
    EXPECT_EQ(argb.pixelSize(), 4);
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(argb.offset(i), i);
}

TEST(ColorFormatBridge, WordsWithoutALayoutGiveAnEmptyFormat)
{
    MessageCapture capture;
    // The first two words have a colour space without a model here, the next two the unsupported
    // size codes 3 and 7, and the last two have no colour space at all.
    for (uint32_t word : {0x70019u, 0x30019u, 0x6001Bu, 0x6001Fu, 0x19u, 0u}) {
        const PixelFormat f = PixelFormatFromColorFormat(word);
        EXPECT_EQ(f.count(), 0) << std::hex << word;
        EXPECT_EQ(f.pixelSize(), 0);
        EXPECT_EQ(f.commonType(), 0);
        EXPECT_EQ(f.indexOf(ChannelId_Red), -1);
    }
    // Messages accumulate in the capture, so this check has to come before the flavor word, which
    // is the one that emits a message.
    EXPECT_TRUE(MessageCapture::messages().empty());
    EXPECT_EQ(PixelFormatFromColorFormat(0x60019 + 0x2000).count(), 0);
    ASSERT_EQ(MessageCapture::messages().size(), 1u);
    EXPECT_EQ(MessageCapture::messages()[0], "CMM Flavor in color format not supported\n");
}

TEST(ColorFormatBridge, LayoutsThatCannotBeColourManaged)
{
    MessageCapture capture;
    // The colours must stand in canonical order or its exact reverse, with the extras together on
    // one side. Red, blue, green breaks the first rule; an alpha between colours, or extras at
    // both ends, breaks the second.
    EXPECT_EQ(ColorFormatFromPixelFormat(FormatOf({ChannelId_Red, ChannelId_Blue, ChannelId_Green}, -1)), 0u);
    EXPECT_EQ(
        ColorFormatFromPixelFormat(FormatOf({ChannelId_Red, ChannelId_Alpha, ChannelId_Green, ChannelId_Blue}, -1)),
        0u);
    EXPECT_EQ(ColorFormatFromPixelFormat(
                  FormatOf({ChannelId_Alpha, ChannelId_Red, ChannelId_Green, ChannelId_Blue, ChannelId_Mask}, -1)),
        0u);
    EXPECT_EQ(ColorFormatFromPixelFormat(FormatOf({ChannelId_L, ChannelId_A, ChannelId_B}, -4)), 0u);
    EXPECT_EQ(ColorFormatFromPixelFormat(FormatOf({ChannelId_Red, ChannelId_Green}, -1)), 0u);
    EXPECT_EQ(ColorFormatFromPixelFormat(FormatOf({ChannelId_Indexed}, -1)), 0u);
    EXPECT_EQ(
        ColorFormatFromPixelFormat(FormatOf({ChannelId_Red, ChannelId_Green, ChannelId_Blue, ChannelId_Gray}, -1)), 0u);
    // A channel listed twice.
    EXPECT_EQ(ColorFormatFromPixelFormat(MixedFormat({{ChannelId_Red, -1}, {ChannelId_Green, -1}, {ChannelId_Blue, -1},
                  {ChannelId_Alpha, -1}, {ChannelId_Alpha, -1}})),
        0u);
    // More extras than the word's three bits hold.
    EXPECT_EQ(ColorFormatFromPixelFormat(FormatOf({ChannelId_Gray, 13, 14, 15, 16, 17, 18, 19, 20}, -1)), 0u);
    // Seven extras are the most that bits 7 to 9 can count, and they add 7 << 7, which is 0x380.
    // The eighth in the case above makes the result 0.
    EXPECT_EQ(
        ColorFormatFromPixelFormat(FormatOf({ChannelId_Gray, 13, 14, 15, 16, 17, 18, 19}, -1)), 0x50009u + (7u << 7));
    EXPECT_TRUE(MessageCapture::messages().empty());

    EXPECT_EQ(
        ColorFormatFromPixelFormat(MixedFormat({{ChannelId_Red, -1}, {ChannelId_Green, -1}, {ChannelId_Blue, -2}})),
        0u);
    PixelFormat empty;
    empty.clear();
    EXPECT_EQ(ColorFormatFromPixelFormat(empty), 0u);
    // Mixed element types and an empty format both fail the common type test and emit the same
    // message, whereas the layouts above are refused silently.
    ASSERT_EQ(MessageCapture::messages().size(), 2u);
    for (const std::string& m : MessageCapture::messages())
        EXPECT_EQ(m, "Not identical pixel type in Vemar pixel format not supported\n");
}

TEST(ColorFormatBridge, WordsOfLayouts)
{
    // The alpha and the mask both count as extras, which gives 2 << 7 or 0x100, and 0x800 records
    // that they stand before the colours.
    EXPECT_EQ(ColorFormatFromPixelFormat(
                  FormatOf({ChannelId_Alpha, ChannelId_Mask, ChannelId_Red, ChannelId_Green, ChannelId_Blue}, -1)),
        0x60019u + 0x100 + 0x800);
    EXPECT_EQ(ColorFormatFromPixelFormat(FormatOf({ChannelId_L, ChannelId_A, ChannelId_B}, -3)), 0x40018u);
    EXPECT_EQ(ColorFormatFromPixelFormat(FormatOf({ChannelId_Red, ChannelId_Green, ChannelId_Blue}, -3)), 0x60018u);
    EXPECT_EQ(
        ColorFormatFromPixelFormat(FormatOf({ChannelId_L, ChannelId_A, ChannelId_B, ChannelId_Alpha}, -2)), 0x4009Au);
    EXPECT_EQ(ColorFormatFromPixelFormat(
                  FormatOf({ChannelId_Cyan, ChannelId_Magenta, ChannelId_Yellow, ChannelId_Black}, -2)),
        0x80022u);
    EXPECT_EQ(
        ColorFormatFromPixelFormat(FormatOf({ChannelId_Blue, ChannelId_Green, ChannelId_Red}, -1)), 0x60019u + 0x400);
}

TEST(ColorFormatBridge, ModelLookups)
{
    EXPECT_EQ(ColorModelFromColorFormat(0x40019), ColorModel_Lab);
    EXPECT_EQ(ColorModelFromColorFormat(0x50009), ColorModel_Gray);
    EXPECT_EQ(ColorModelFromColorFormat(0x60019), ColorModel_RGB);
    EXPECT_EQ(ColorModelFromColorFormat(0x80021), ColorModel_CMYK);
    EXPECT_EQ(ColorModelFromColorFormat(0x70019), ColorModel_None);
    EXPECT_EQ(ColorFormatFromColorModel(ColorModel_RGB, -1), 0x60019u);
    EXPECT_EQ(ColorFormatFromColorModel(ColorModel_CMYK, -2), 0x80022u);
    EXPECT_EQ(ColorFormatFromColorModel(ColorModel_Gray, -3), 0x50008u);
    EXPECT_EQ(ColorFormatFromColorModel(ColorModel_Lab, -1), 0x40019u);
    // A model without a colour space field, or an element type without a size code, gives 0, the
    // same answer as for a layout that has no word.
    EXPECT_EQ(ColorFormatFromColorModel(ColorModel_Indexed, -1), 0u);
    EXPECT_EQ(ColorFormatFromColorModel(ColorModel_RGB, -4), 0u);
    EXPECT_EQ(ColorModelFromColorSpace(0x47524159), ColorModel_Gray);
    EXPECT_EQ(ColorModelFromColorSpace(0x52474220), ColorModel_RGB);
    EXPECT_EQ(ColorModelFromColorSpace(0x434D594B), ColorModel_CMYK);
    EXPECT_EQ(ColorModelFromColorSpace(0x4C616220), ColorModel_Lab);
    EXPECT_EQ(ColorModelFromColorSpace(0x58595A20), ColorModel_None);
}
