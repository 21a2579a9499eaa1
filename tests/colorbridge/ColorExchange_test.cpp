/*
 * Exercises the ColorExchange colour value: building it from pixels, Lab and QColor, converting
 * it, comparing it, and sending it through a settings store or a drag object. A colour is a model
 * number, an optional reference-counted profile and a row of floats whose meaning depends on the
 * model. The conversion tests cover both the direct copy of those floats into a target layout and
 * the path through a colour processor. MapStore keeps settings in a map, so the tests can inspect
 * the stored keys and plant entries that Read must cope with.
 */
#include "colorbridge/ColorExchange.h"

#include "colorbridge/DragAndDropColorExchange.h"
#include "colorbridge/ProfileManager.h"
#include "colorbridge/SettingsStore.h"

#include "colorbridge/ColorBridgeTesting.h"
#include "support/MessageCapture.h"

#include <QMap>
#include <QStringList>

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <vector>

using namespace Vemar::DataStorage;
using Vemar::CMM::cProfile;
using Vemar::CMM::sCIELab;
using Vemar::DataStorage::Testing::FormatOf;
using Vemar::DataStorage::Testing::Named;
using Vemar::DataStorage::Testing::RefProfile;

namespace {

// Starts from the default colour, which is model 2 with no profile, and overwrites its first four
// places. Tests that need a particular profile assign it afterwards.
ColorExchange RGBColor(float r, float g, float b, float a = 1.0f)
{
    ColorExchange c;
    c.values[0] = r;
    c.values[1] = g;
    c.values[2] = b;
    c.values[3] = a;
    return c;
}

// A store in memory with groups joined by "/", as a settings file keeps them.
class MapStore : public SettingsStore
{
public:
    void beginGroup(const QString& group) override { groups.append(group); }
    void endGroup() override { groups.removeLast(); }
    void setValue(const QString& key, const QVariant& value) override { map[full(key)] = value; }
    QVariant value(const QString& key, const QVariant& defaultValue) const override
    {
        return map.value(full(key), defaultValue);
    }
    void remove(const QString& key) override
    {
        // With an empty key inside group fg, full gives "fg/" and every entry under that group
        // goes, while an entry such as fg2/x stays. A non-empty key removes just its exact entry
        // and leaves those nested below it.
        const QString prefix = full(key);
        // erase returns the iterator after the removed entry, so the loop advances by itself only
        // when nothing was erased.
        for (auto it = map.begin(); it != map.end();) {
            if (key.isEmpty() ? it.key().startsWith(prefix) : it.key() == prefix)
                it = map.erase(it);
            else
                ++it;
        }
    }
    // Takes the whole group path and ignores the groups now open. Keys come back without the group
    // and its slash, sorted by character code, which puts capitals before small letters.
    QStringList keysOf(const QString& group) const
    {
        QStringList keys;
        for (auto it = map.begin(); it != map.end(); ++it)
            if (it.key().startsWith(group + QLatin1Char('/')))
                keys.append(it.key().mid(group.size() + 1));
        keys.sort();
        return keys;
    }

    QMap<QString, QVariant> map;

private:
    // Groups a and b with key k give a/b/k. Writing, reading and removing go through here, so they
    // agree on an entry's name.
    QString full(const QString& key) const
    {
        return groups.isEmpty() ? key : groups.join(QLatin1Char('/')) + QLatin1Char('/') + key;
    }
    QStringList groups;
};

} // namespace

TEST(ColorExchange, Constructors)
{
    const ColorExchange black;
    EXPECT_EQ(black.model, 2);
    EXPECT_EQ(black.channelId, 0);
    EXPECT_FALSE(black.profile);
    EXPECT_EQ(std::vector<float>(black.values, black.values + 5), (std::vector<float>{0, 0, 0, 1, 0}));

    const ColorExchange lab(sCIELab{50.0f, -128.0f, 127.0f});
    EXPECT_EQ(lab.model, 4);
    EXPECT_EQ(lab.values[0], 0.5f);
    EXPECT_EQ(lab.values[1], 0.0f);
    // The a and b axes are shifted by 128 and divided by 255.99609375, which is 65535 / 256. The
    // value 127 therefore becomes about 0.9961 and not 1.
    EXPECT_EQ(lab.values[2], 255.0f / 255.99609375f);
    EXPECT_EQ(lab.values[3], 1.0f);

    const ColorExchange qt(QColor::fromRgba64(65535, 32768, 0, 13107));
    EXPECT_EQ(qt.model, 2);
    EXPECT_EQ(qt.values[0], 1.0f);
    EXPECT_EQ(qt.values[1], 32768.0f / 65535.0f);
    EXPECT_EQ(qt.values[3], 0.2f);

    // One pixel of a format: 8-bit CMYK without alpha, in a profile.
    const uint8_t cmyk[4] = {255, 0, 51, 102};
    const ColorExchange ink(
        FormatOf({ChannelId_Cyan, ChannelId_Magenta, ChannelId_Yellow, ChannelId_Black}, -1), Named("*CMYK"), cmyk);
    EXPECT_EQ(ink.model, 3);
    EXPECT_EQ(ink.profile, Named("*CMYK"));
    EXPECT_FLOAT_EQ(ink.values[0], 1.0f);
    // 51 / 255 is 0.2. The four inks fill places 0 to 3, which moves the alpha of a CMYK colour to
    // place 4.
    EXPECT_FLOAT_EQ(ink.values[2], 0.2f);
    EXPECT_EQ(ink.values[4], 1.0f); // the alpha the pixel lacks

    // Without a pixel the fourth place is 1.0 whatever the model.
    const ColorExchange gray(FormatOf({ChannelId_Gray}, -2), nullptr, nullptr);
    EXPECT_EQ(gray.model, 1);
    // The alpha of a gray colour belongs in the second place, which is 0 here, so code that builds
    // a gray without a pixel has to set values[1] itself.
    EXPECT_EQ(std::vector<float>(gray.values, gray.values + 5), (std::vector<float>{0, 0, 0, 1, 0}));

    // A single channel: the lowest of Alpha..Extra, profile dropped.
    const uint16_t mask[2] = {13107, 65535};
    const ColorExchange single(FormatOf({ChannelId_Mask, ChannelId_Extra}, -2), Named("*sRGB"), mask);
    EXPECT_EQ(single.model, 0);
    EXPECT_EQ(single.channelId, ChannelId_Mask);
    EXPECT_FALSE(single.profile);
    EXPECT_EQ(single.values[0], 13107.0f * 1.5259022e-05f);
    EXPECT_EQ(single.values[1], 1.0f);
}

TEST(ColorExchange, CopiesShareTheProfile)
{
    const cProfile::ptr_t srgb = Named("*sRGB");
    const int base = srgb->refCount();
    {
        ColorExchange a = RGBColor(0.1f, 0.2f, 0.3f);
        a.profile = srgb;
        ColorExchange b(a);
        EXPECT_EQ(srgb->refCount(), base + 2);
        ColorExchange c;
        c = b;
        EXPECT_EQ(srgb->refCount(), base + 3);
        // Assigning a colour without a profile must give back the reference c held.
        c = ColorExchange();
        EXPECT_EQ(srgb->refCount(), base + 2);
        b.Swap(c);
        EXPECT_FALSE(b.profile);
        EXPECT_EQ(c.values[2], 0.3f);
        c.releaseProfile();
        EXPECT_FALSE(c.profile);
    }
    EXPECT_EQ(srgb->refCount(), base);
}

TEST(ColorExchange, ConvertToDirectCopies)
{
    struct Case
    {
        const char* what;
        ColorExchange colour;
        PixelFormat target;
        std::vector<uint8_t> expected;
    };
    // Lays 16-bit samples out in the machine's own byte order, so the expected bytes match what a
    // conversion stores in memory.
    auto u16 = [](std::vector<uint16_t> v) {
        std::vector<uint8_t> b(v.size() * 2);
        std::memcpy(b.data(), v.data(), b.size());
        return b;
    };
    ColorExchange single(FormatOf({ChannelId_Mask}, -3), nullptr, nullptr);
    single.values[0] = 0.2f;
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // Samples are scaled to the full range of the target type. For 16 bits 0.5 gives 32767.5,
    // which rounds to the even 32768, and 0.25 gives 16383.75, hence 16384. For 8 bits 0.5 gives
    // 127.5 and so 128. The bare ids 2, 3 and 4 are red, green and blue, 1 is gray, 13 alpha and
    // 14 the mask.
    const Case cases[] = {
        {"default into 16-bit RGB", ColorExchange(), FormatOf({2, 3, 4}, -2), u16({0, 0, 0})},
        {"ties to even", RGBColor(0.5f, 0.25f, 1.0f), FormatOf({2, 3, 4}, -2), u16({32768, 16384, 65535})},
        {"8-bit RGBA", RGBColor(0.5f, 0.25f, 1.0f), FormatOf({2, 3, 4, 13}, -1), {128, 64, 255, 255}},
        {"BGR order", RGBColor(0.0f, 0.5f, 1.0f), FormatOf({4, 3, 2}, -1), {255, 128, 0}},
        {"out of range clamps, NaN gives 0", RGBColor(2.0f, -0.5f, nan), FormatOf({2, 3, 4}, -1), {255, 0, 0}},
        {"single channel into a mask", single, FormatOf({14}, -1), {51}},
        {"single channel into Gray with alpha", single, FormatOf({1, 13}, -1), {51, 255}},
    };
    for (const Case& c : cases) {
        // No expected byte is 0xEE, so a byte the conversion leaves unwritten shows up as a
        // mismatch.
        std::vector<uint8_t> pixel(size_t(c.target.pixelSize()), 0xEE);
        c.colour.ConvertTo(c.target, nullptr, pixel.data());
        EXPECT_EQ(pixel, c.expected) << c.what;
    }
}

// When no processor can be made (here: an RGB profile for a CMYK target), the direct copy writes
// the alpha and no ink.
TEST(ColorExchange, ConvertToWithoutAProcessorWritesNoInk)
{
    // The fill is not zero, so the zeros expected for the four inks prove that the conversion
    // wrote them and did not skip them.
    uint8_t pixel[5] = {0xEE, 0xEE, 0xEE, 0xEE, 0xEE};
    {
        Vemar::Testing::MessageCapture capture;
        RGBColor(0.3f, 0.6f, 0.9f).ConvertTo(FormatOf({5, 6, 7, 8, 13}, -1), Named("*sRGB"), pixel);
    }
    EXPECT_EQ(std::vector<uint8_t>(pixel, pixel + 5), (std::vector<uint8_t>{0, 0, 0, 0, 255}));
}

// A channel listed twice in the target is written at each place, once.
TEST(ColorExchange, ConvertToWithARepeatedChannel)
{
    const ChannelEntry entries[] = {{ChannelId_Red, -1}, {ChannelId_Green, -1}, {ChannelId_Blue, -1},
        {ChannelId_Alpha, -1}, {ChannelId_Alpha, -1}, {ChannelId_End, 0}};
    PixelFormat twice;
    twice.clear();
    twice.assign(entries);
    ASSERT_EQ(twice.count(), 5);
    uint8_t pixel[5] = {};
    RGBColor(1.0f, 0.0f, 0.2f, 0.6f).ConvertTo(twice, nullptr, pixel);
    EXPECT_EQ(std::vector<uint8_t>(pixel, pixel + 5), (std::vector<uint8_t>{255, 0, 51, 153, 153}));
}

TEST(ColorExchange, ConvertToThroughAProcessor)
{
    // sRGB white into the default CMYK profile: paper, no ink.
    uint8_t cmyk[5] = {0xEE, 0xEE, 0xEE, 0xEE, 0xEE};
    RGBColor(1.0f, 1.0f, 1.0f).ConvertTo(FormatOf({5, 6, 7, 8, 13}, -1), nullptr, cmyk);
    // The tolerance covers the whole pixel: the four inks together may reach 8 out of 1020, since
    // a profile's white need not land exactly on zero.
    EXPECT_LE(cmyk[0] + cmyk[1] + cmyk[2] + cmyk[3], 8);
    EXPECT_EQ(cmyk[4], 255);

    // The Lab of sRGB red.
    const sCIELab red = RGBColor(1.0f, 0.0f, 0.0f).ToLab();
    // These are the coordinates of sRGB red adapted to D50, the white of the ICC connection space,
    // and not those relative to D65.
    EXPECT_NEAR(red.L, 54.3, 1.0);
    EXPECT_NEAR(red.a, 80.8, 2.0);
    EXPECT_NEAR(red.b, 69.9, 2.0);

    // Back to a QColor.
    const QColor back = ColorExchange(red).ToQColor(nullptr);
    EXPECT_NEAR(back.redF(), 1.0, 0.01);
    EXPECT_NEAR(back.greenF(), 0.0, 0.01);
    EXPECT_NEAR(back.blueF(), 0.0, 0.01);

    QColor viaLab;
    LabToQColor(red, viaLab, nullptr);
    EXPECT_NEAR(viaLab.redF(), 1.0, 0.01);
    const sCIELab again = QColorToLab(QColor(255, 0, 0));
    EXPECT_NEAR(again.L, red.L, 0.5);
    EXPECT_NEAR(again.a, red.a, 0.5);

    // Gray without profiles goes straight to a QColor.
    ColorExchange gray(FormatOf({ChannelId_Gray}, -3), nullptr, nullptr);
    gray.values[0] = 0.4f;
    gray.values[1] = 0.5f;
    const QColor g = gray.ToQColor(nullptr);
    EXPECT_NEAR(g.redF(), 0.4, 1.0 / 65535);
    EXPECT_NEAR(g.alphaF(), 0.5, 1.0 / 65535); // QColor keeps 16 bits

    // Into another colour value.
    ColorExchange target(FormatOf({ChannelId_L, ChannelId_A, ChannelId_B, ChannelId_Alpha}, -3), nullptr, nullptr);
    RGBColor(1.0f, 0.0f, 0.0f, 0.25f).ConvertToColor(target);
    // The target's own model decides the result, here Lab, whose L is kept as 0 to 1 and needs the
    // factor 100 to compare with red.L.
    EXPECT_NEAR(target.values[0] * 100.0f, red.L, 0.5);
    EXPECT_NEAR(target.values[3], 0.25f, 1.0f / 65535); // the alpha travels as a 16-bit word
}

TEST(ColorExchange, LabNormalisation)
{
    const sCIELab lab{73.5f, -12.25f, 99.0f};
    float n[3];
    NormalizedFromLab(lab, n);
    EXPECT_EQ(n[0], 0.735f);
    EXPECT_EQ(n[1], (-12.25f + 128.0f) / 255.99609375f);
    const sCIELab back = LabFromNormalized(n);
    EXPECT_FLOAT_EQ(back.L, lab.L);
    EXPECT_FLOAT_EQ(back.a, lab.a);
    EXPECT_FLOAT_EQ(back.b, lab.b);
    EXPECT_NEAR(ColorExchange(lab).ToLab().a, lab.a, 1e-3);
}

TEST(ColorExchange, Equals)
{
    const ColorExchange a = RGBColor(0.1f, 0.2f, 0.3f, 1.0f);
    ColorExchange b = RGBColor(0.1f, 0.2f, 0.3f, 0.5f);
    EXPECT_FALSE(a.Equals(b, false));
    EXPECT_TRUE(a.Equals(b, true));
    b.profile = Named("*sRGB"); // the default profile of RGB
    // A missing profile counts as the default profile of the model, so null and "*sRGB" compare
    // equal.
    EXPECT_TRUE(a.Equals(b, true));
    b.profile = Named("*XYZ");
    EXPECT_FALSE(a.Equals(b, true));
    ColorExchange nan = a;
    nan.values[0] = std::numeric_limits<float>::quiet_NaN();
    EXPECT_FALSE(nan.Equals(nan, true));
    ColorExchange other = a;
    other.model = 5;
    // Equals does not accept model 5, so the answer is false even when a colour is compared with
    // itself.
    EXPECT_FALSE(other.Equals(other, true));

    // Single channels: the channel must agree; the second place is the alpha place.
    ColorExchange mask(FormatOf({ChannelId_Mask}, -3), nullptr, nullptr);
    ColorExchange extra(FormatOf({ChannelId_Extra}, -3), nullptr, nullptr);
    EXPECT_FALSE(mask.Equals(extra, true));
    ColorExchange mask2 = mask;
    EXPECT_TRUE(mask.Equals(mask2, false));
    mask2.values[1] = 0.5f;
    EXPECT_FALSE(mask.Equals(mask2, false));
    EXPECT_TRUE(mask.Equals(mask2, true));
}

TEST(ColorExchange, WriteAndRead)
{
    MapStore store;
    store.setValue(QStringLiteral("fg/stale"), 1);
    ColorExchange::Write(store, "fg", RGBColor(0.5f, 0.25f, 1.0f));
    // Write clears the group first, so the stale entry is gone. An alpha of 1 is not stored, which
    // is why there is no T key; Read takes a missing T as opaque.
    EXPECT_EQ(store.keysOf(QStringLiteral("fg")), (QStringList{"B", "G", "R", "colorSpace"}));
    EXPECT_EQ(store.map.value("fg/colorSpace").toInt(), 2);
    EXPECT_EQ(store.map.value("fg/G").toDouble(), 0.25);
    const ColorExchange fallback = RGBColor(0.9f, 0.9f, 0.9f);
    EXPECT_TRUE(ColorExchange::Read(store, "fg", fallback).Equals(RGBColor(0.5f, 0.25f, 1.0f), false));

    ColorExchange::Write(store, "bg", RGBColor(0.5f, 0.25f, 1.0f, 0.5f));
    EXPECT_EQ(store.map.value("bg/T").toDouble(), 0.5);
    EXPECT_EQ(ColorExchange::Read(store, "bg", fallback).values[3], 0.5f);

    // A colour in a profile other than its model's default is stored as Lab.
    ColorExchange inProfile = RGBColor(1.0f, 0.0f, 0.0f);
    inProfile.profile = cManagerCMM_Profile::Instance()->ConstantProfile(RefProfile("ProPhoto.icm"));
    ASSERT_TRUE(inProfile.profile);
    ColorExchange::Write(store, "lab", inProfile);
    // The stored entries carry no profile, so Write converts the colour to model 4, which is Lab.
    // Reading it back therefore gives a Lab colour and not the RGB values with their profile.
    EXPECT_EQ(store.map.value("lab/colorSpace").toInt(), 4);
    EXPECT_EQ(store.keysOf(QStringLiteral("lab")), (QStringList{"L", "a", "b", "colorSpace"}));
    const ColorExchange readLab = ColorExchange::Read(store, "lab", fallback);
    EXPECT_EQ(readLab.model, 4);
    EXPECT_GT(readLab.ToLab().a, 80.0f); // ProPhoto red lies far outside sRGB

    // Single channels and the fall-backs.
    ColorExchange mask(FormatOf({ChannelId_Mask}, -3), nullptr, nullptr);
    mask.values[0] = 0.75f;
    ColorExchange::Write(store, "mask", mask);
    // These three entries are enough for Read to restore model 0, the Mask channel and its value.
    EXPECT_EQ(store.keysOf(QStringLiteral("mask")), (QStringList{"Extra", "L", "colorSpace"}));
    const ColorExchange readMask = ColorExchange::Read(store, "mask", fallback);
    EXPECT_EQ(readMask.model, 0);
    EXPECT_EQ(readMask.channelId, ChannelId_Mask);
    EXPECT_EQ(readMask.values[0], 0.75f);
    EXPECT_EQ(readMask.values[1], 1.0f);

    EXPECT_TRUE(ColorExchange::Read(store, "empty", fallback).Equals(fallback, false));
    store.setValue(QStringLiteral("bad/colorSpace"), 9);
    // 9 names no known model, and Read returns the whole fallback, as it does for a group that was
    // never written.
    EXPECT_TRUE(ColorExchange::Read(store, "bad", fallback).Equals(fallback, false));
    store.setValue(QStringLiteral("rgbNoT/colorSpace"), 2);
    EXPECT_EQ(ColorExchange::Read(store, "rgbNoT", fallback).values[3], 1.0f);
}

TEST(DragAndDropColorExchange, RoundTripThroughQMimeData)
{
    ColorExchange colour = RGBColor(0.2f, 0.4f, 0.6f, 0.8f);
    colour.profile = Named("*sRGB");
    std::unique_ptr<QMimeData> data(new DragAndDropColorExchange(colour));
    data->setText(QStringLiteral("#336699"));

    EXPECT_TRUE(data->hasFormat(QStringLiteral("application/vemar-color-drag&drop")));
    EXPECT_FALSE(data->hasFormat(QStringLiteral("application/Vemar-color-drag&drop")));
    EXPECT_TRUE(data->hasFormat(QStringLiteral("text/plain")));
    const QStringList formats = data->formats();
    ASSERT_FALSE(formats.isEmpty());
    EXPECT_EQ(formats.last(), QStringLiteral("application/vemar-color-drag&drop"));
    EXPECT_TRUE(formats.contains(QStringLiteral("text/plain")));
    // The bytes are empty because the colour is part of the object itself. A receiver needs this
    // very object, in the same process, and gets the colour through ColorExchangeFromMimeData.
    EXPECT_TRUE(data->data(QStringLiteral("application/vemar-color-drag&drop")).isEmpty());

    const ColorExchange* received = ColorExchangeFromMimeData(data.get());
    ASSERT_NE(received, nullptr);
    EXPECT_TRUE(received->Equals(colour, false));
    EXPECT_EQ(received->profile, colour.profile);
    // The cast by name must return the address of the colour inside the object, which can differ
    // from the address of its QMimeData part.
    EXPECT_EQ(data->qt_metacast("ColorExchange"), static_cast<const void*>(received));
    EXPECT_NE(data->qt_metacast("Vemar::DataStorage::DragAndDropColorExchange"), nullptr);
    EXPECT_STREQ(data->metaObject()->className(), "Vemar::DataStorage::DragAndDropColorExchange");

    QMimeData plain;
    EXPECT_EQ(ColorExchangeFromMimeData(&plain), nullptr);
    EXPECT_EQ(ColorExchangeFromMimeData(nullptr), nullptr);
}
