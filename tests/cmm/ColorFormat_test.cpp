// Format words and the pixel routines: sample conversions, every layout family packing and
// unpacking its own samples, refused words, and the processing loop's extra channels.

#include "cmm/ColorFormat.h"
#include "cmm/DeviceLink.h"
#include "cmm/Processing.h"
#include "cmm/XForm.h"
#include "support/MessageCapture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

using namespace Vemar::CMM;
using Vemar::Testing::MessageCapture;

namespace {

// Unpacks a single pixel and returns all its working slots. The caller must pass exactly as many
// stored samples as the format has, because the returned pointer is checked against the end of
// that vector.
template <typename T> std::vector<uint16_t> UnpackOne(cColorFormat f, const std::vector<T>& stored)
{
    // Prefilled with a marker, so a slot the routine did not write shows up as 0xDEAD in the
    // caller's comparison.
    std::vector<uint16_t> w(MaxWorkingSlots, 0xDEAD);
    const UnpackFn u = SelectUnpackRoutine(f);
    EXPECT_NE(u, nullptr);
    const uint8_t* end = u(reinterpret_cast<const uint8_t*>(stored.data()), w.data(), ColorFormat::Samples(f));
    EXPECT_EQ(end, reinterpret_cast<const uint8_t*>(stored.data()) + stored.size() * sizeof(T));
    return w;
}

// Packs into a buffer with guard samples after the pixel; checks that they stay untouched.
template <typename T> std::vector<T> PackOne(cColorFormat f, const std::vector<uint16_t>& w)
{
    // Colour channels and extras together; the guard samples start at this index.
    const int n = ColorFormat::Samples(f);
    std::vector<T> stored(size_t(n) + 4, T(77));
    const PackFn p = SelectPackRoutine(f);
    EXPECT_NE(p, nullptr);
    uint8_t* end = p(w.data(), reinterpret_cast<uint8_t*>(stored.data()), n);
    EXPECT_EQ(end, reinterpret_cast<uint8_t*>(stored.data()) + size_t(n) * sizeof(T));
    for (size_t i = size_t(n); i < stored.size(); ++i)
        EXPECT_EQ(stored[i], T(77)) << "pack wrote past the pixel";
    // The guards are dropped once checked, so callers can compare the result directly with the
    // stored pixel.
    stored.resize(size_t(n));
    return stored;
}

} // namespace

TEST(ColorFormatWord, FieldsAndBuilders)
{
    // The arguments are space, channels, bytes per sample, extras, reversed and extra first.
    // Different values in the numeric fields make a mix-up between them visible.
    const cColorFormat f = ColorFormat::Make(ColorSpace::CMYK, 4, 2, 1, true, true);
    EXPECT_EQ(ColorFormat::Bytes(f), 2);
    EXPECT_EQ(ColorFormat::Channels(f), 4);
    EXPECT_EQ(ColorFormat::Extra(f), 1);
    EXPECT_TRUE(ColorFormat::Reversed(f));
    EXPECT_TRUE(ColorFormat::ExtraFirst(f));
    EXPECT_EQ(ColorFormat::Space(f), ColorSpace::CMYK);
    // Extras count towards the size: (4 + 1) samples of 2 bytes.
    EXPECT_EQ(ColorFormat::PixelSize(f), 10);
    EXPECT_EQ(ColorFormat::Make(ColorSpace::CMYK, 4, 2), FMT_CMYK_16);
    EXPECT_EQ(ColorFormat::Make(ColorSpace::Lab, 3, 2), FMT_LAB_16);
    // A byte count of 0 stands for float samples.
    EXPECT_EQ(ColorFormat::Make(ColorSpace::Lab, 3, 0), FMT_LAB_FLOAT);
    // The byte count occupies the lowest three bits and the channel count starts at bit 3, so four
    // channels of two bytes give 4 * 8 + 2 = 34, which is 0x22.
    EXPECT_EQ(ColorFormat::Device16(4), 0x22u);
}

// Unpacking multiplies by 257, which takes 255 to exactly 65535 and 128 to 32896. Packing goes
// back to a nearby step, and the rows at 129 and 130 pin the place where the result changes from 0
// to 1.
TEST(ColorFormatSamples, EightBitConversions)
{
    const cColorFormat g8 = ColorFormat::Make(ColorSpace::Gray, 1, 1);
    EXPECT_EQ(UnpackOne<uint8_t>(g8, {0})[0], 0);
    EXPECT_EQ(UnpackOne<uint8_t>(g8, {128})[0], 32896);
    EXPECT_EQ(UnpackOne<uint8_t>(g8, {255})[0], 65535);
    const struct
    {
        uint16_t v;
        uint8_t s;
    } packs[] = {{0, 0}, {32768, 127}, {65535, 255}, {129, 0}, {130, 1}};
    for (const auto& c : packs)
        EXPECT_EQ(PackOne<uint8_t>(g8, {c.v, c.v, c.v})[0], c.s) << c.v;
    // Every 8-bit value survives unpack and pack.
    for (int s = 0; s < 256; ++s) {
        // Unpacked values are exact multiples of 257, so the rounding in the pack routine has
        // nothing to lose.
        const auto w = UnpackOne<uint8_t>(g8, {uint8_t(s)});
        EXPECT_EQ(PackOne<uint8_t>(g8, w)[0], s);
    }
}

// Values outside 0 to 1 are clamped, infinities included, and 0.5 * 65535 = 32767.5 rounds up to
// 32768. NaN has to be caught separately and becomes 0, since converting it to an integer is
// undefined in C++.
TEST(ColorFormatSamples, FloatConversions)
{
    const cColorFormat gf = ColorFormat::Make(ColorSpace::Gray, 1, 0);
    const struct
    {
        float s;
        uint16_t v;
    } cases[] = {{0.5f, 32768}, {-0.1f, 0}, {2.0f, 65535}, {std::numeric_limits<float>::quiet_NaN(), 0},
        {std::numeric_limits<float>::infinity(), 65535}, {-std::numeric_limits<float>::infinity(), 0}, {1.0f, 65535}};
    for (const auto& c : cases)
        EXPECT_EQ(UnpackOne<float>(gf, {c.s})[0], c.v) << c.s;
    EXPECT_FLOAT_EQ(PackOne<float>(gf, {65535, 0, 0})[0], 1.0f);
    uint32_t bits;
    const float third = 1.0f / 65535.0f;
    // Copying the bytes is the permitted way to look at a float's bits; reading it through an
    // integer pointer would break the aliasing rules.
    std::memcpy(&bits, &third, 4);
    // The factor 1/65535 is slightly more than 2^-16. 0x37800000 is 2^-16 itself, and the 0x80 in
    // the mantissa adds the next term of the series, 2^-32.
    EXPECT_EQ(bits, 0x37800080u);
}

TEST(ColorFormatSamples, FloatLabConversions)
{
    // L is stored with 652.8 steps a unit and a and b as (value + 128) * 256. So L = 50 gives
    // 32640, and L = 120 is held at 65280, the code of 100, not at 65535. An a of 200 would give
    // 83968 and is held at 65535.
    const struct
    {
        float L, a, b;
        uint16_t v[3];
    } cases[] = {
        {100.0f, 0.0f, 0.0f, {65280, 32768, 32768}},
        {120.0f, 0.0f, 0.0f, {65280, 32768, 32768}},
        {50.0f, 200.0f, -200.0f, {32640, 65535, 0}},
        {-5.0f, -128.0f, 127.9961f, {0, 0, 65535}},
    };
    for (const auto& c : cases) {
        const auto w = UnpackOne<float>(FMT_LAB_FLOAT, {c.L, c.a, c.b});
        EXPECT_EQ(w[0], c.v[0]);
        EXPECT_EQ(w[1], c.v[1]);
        EXPECT_EQ(w[2], c.v[2]);
    }
    const auto lab = PackOne<float>(FMT_LAB_FLOAT, {65280, 32768, 0});
    EXPECT_NEAR(lab[0], 100.0f, 1e-4);
    // The way back is 32768 / 256 - 128 = 0, and a stored 0 gives -128, the lowest value the
    // encoding has.
    EXPECT_FLOAT_EQ(lab[1], 0.0f);
    EXPECT_FLOAT_EQ(lab[2], -128.0f);
}

// Every layout family packs and unpacks its own samples. The logical pixel is the colour channels
// followed by the extras; each layout stores it in its own order (see ColorFormat.h).
namespace {

// One combination of the format word's fields, from which both the word and the expected sample
// order are derived.
struct LayoutCase
{
    int bytes; // 1, 2 or 0 (float)
    int channels;
    int extra;
    bool reversed;
    bool extraFirst;
};

// Works out the expected order independently of the routines under test. For R, G, B and one extra
// A the four cases give RGBA, ABGR, ARGB and BGRA. With two extras E0 and E1, "extra first" moves
// just the last one to the front: E1 R G B E0. Adding "reversed" turns that round completely, to
// E0 B G R E1.
std::vector<int> StoredOrder(const LayoutCase& c)
{
    const int n = c.channels + c.extra;
    std::vector<int> order(static_cast<size_t>(n)); // order[stored index] = logical index
    for (int i = 0; i < n; ++i) {
        if (!c.reversed && !c.extraFirst)
            order[size_t(i)] = i;
        else if (c.reversed && !c.extraFirst)
            order[size_t(i)] = n - 1 - i;
        else if (!c.reversed)
            order[size_t(i)] = i == 0 ? n - 1 : i - 1;
        else
            order[size_t(i)] = i == n - 1 ? n - 1 : n - 2 - i;
    }
    return order;
}

// Takes one pixel through unpack and back through pack in the layout c. It returns void because
// ASSERT_TRUE leaves the function with a plain return.
template <typename T> void CheckLayout(const LayoutCase& c)
{
    const int space = c.channels == 1 ? ColorSpace::Gray : (c.channels == 3 ? ColorSpace::RGB : ColorSpace::CMYK);
    const cColorFormat f = ColorFormat::Make(space, c.channels, c.bytes, c.extra, c.reversed, c.extraFirst);
    ASSERT_TRUE(IsSupportedColorFormat(f));
    const int n = c.channels + c.extra;
    const std::vector<int> order = StoredOrder(c);
    // Logical sample k carries the working value 257 * (10 + 20k), exact in every sample size.
    std::vector<uint16_t> logical(static_cast<size_t>(n));
    // The largest pixel has six samples, so the highest value is 257 * 110 = 28270, well within 16
    // bits. The values all differ, so two swapped samples cannot go unnoticed.
    for (int k = 0; k < n; ++k)
        logical[size_t(k)] = uint16_t(257 * (10 + 20 * k));
    std::vector<T> stored(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i) {
        const uint16_t v = logical[size_t(order[size_t(i)])];
        // The same working value in the format's own scale: 2570 is stored as 10 in 8 bits, as
        // 2570 in 16 bits and as 2570 / 65535 in float.
        stored[size_t(i)] = c.bytes == 1 ? T(v / 257) : (c.bytes == 2 ? T(v) : T(float(v) / 65535.0f));
    }
    const auto w = UnpackOne<T>(f, stored);
    // A gray pixel is spread over the first three working slots, so its extras begin at slot 3.
    // For the other spaces they follow the last colour channel directly.
    const int extraSlot = c.channels == 1 ? 3 : c.channels;
    for (int k = 0; k < c.channels; ++k)
        EXPECT_EQ(w[size_t(k)], logical[size_t(k)]) << "colour " << k;
    if (c.channels == 1) {
        EXPECT_EQ(w[1], logical[0]);
        EXPECT_EQ(w[2], logical[0]);
    }
    for (int e = 0; e < c.extra; ++e)
        EXPECT_EQ(w[size_t(extraSlot + e)], logical[size_t(c.channels + e)]) << "extra " << e;
    // Packs the very slots that were just unpacked. The comparison is exact for floats too, so the
    // pack routine must arrive at the same float as the division above.
    const std::vector<T> back = PackOne<T>(f, w);
    EXPECT_EQ(back, stored);
}

} // namespace

// 108 combinations in all: three sample sizes, three channel counts, three counts of extras and
// two flags.
TEST(ColorFormatLayouts, EveryFamilyPacksAndUnpacksItsOwnSamples)
{
    for (int bytes : {1, 2, 0})
        for (int channels : {1, 3, 4})
            for (int extra : {0, 1, 2})
                for (bool reversed : {false, true})
                    for (bool extraFirst : {false, true}) {
                        const LayoutCase c{bytes, channels, extra, reversed, extraFirst};
                        // The checks sit in a shared helper, so without this trace a failure would
                        // not tell which combination it came from.
                        SCOPED_TRACE(testing::Message() << "bytes " << bytes << " channels " << channels << " extra "
                                                        << extra << " rev " << reversed << " first " << extraFirst);
                        if (bytes == 1)
                            CheckLayout<uint8_t>(c);
                        else if (bytes == 2)
                            CheckLayout<uint16_t>(c);
                        else
                            CheckLayout<float>(c);
                    }
}

// The orders are written out by hand here, so an error in StoredOrder that matched one in the
// routines would still come to light.
TEST(ColorFormatLayouts, NamedRGBAOrders)
{
    const uint16_t R = 0x1111, G = 0x2222, B = 0x3333, A = 0x4444;
    const struct
    {
        bool reversed, extraFirst;
        std::vector<uint16_t> stored;
    } cases[] = {
        {false, false, {R, G, B, A}},
        {true, false, {A, B, G, R}},
        {false, true, {A, R, G, B}},
        {true, true, {B, G, R, A}},
    };
    for (const auto& c : cases) {
        const cColorFormat f = ColorFormat::Make(ColorSpace::RGB, 3, 2, 1, c.reversed, c.extraFirst);
        const auto w = UnpackOne<uint16_t>(f, c.stored);
        // Whatever the stored order, the working slots hold R, G, B, A.
        EXPECT_EQ(std::vector<uint16_t>(w.begin(), w.begin() + 4), (std::vector<uint16_t>{R, G, B, A}));
        EXPECT_EQ(PackOne<uint16_t>(f, w), c.stored);
    }
}

TEST(ColorFormatLayouts, GrayWithAlphaFirstReadsTheGrayNotTheAlpha)
{
    // Stored (A, G): the colour is the sample after the extra.
    const cColorFormat f = ColorFormat::Make(ColorSpace::Gray, 1, 1, 1, false, true);
    const auto w = UnpackOne<uint8_t>(f, {200, 10});
    EXPECT_EQ(w[0], 10 * 257);
    EXPECT_EQ(w[1], 10 * 257);
    EXPECT_EQ(w[2], 10 * 257);
    EXPECT_EQ(w[3], 200 * 257);
    // Slots 1 and 2 hold 1 and not a copy of the gray, which shows that the gray is packed from
    // slot 0. The alpha comes from slot 3.
    EXPECT_EQ(PackOne<uint8_t>(f, {20 * 257, 1, 1, 100 * 257}), (std::vector<uint8_t>{100, 20}));
    // Plain gray with alpha: (G, A) <-> (G, G, G, A).
    const cColorFormat plain = ColorFormat::Make(ColorSpace::Gray, 1, 1, 1);
    const auto p = UnpackOne<uint8_t>(plain, {10, 200});
    EXPECT_EQ(p[3], 200 * 257);
    EXPECT_EQ(PackOne<uint8_t>(plain, {20 * 257, 9, 9, 100 * 257}), (std::vector<uint8_t>{20, 100}));
}

TEST(ColorFormatRefusals, UnsupportedWordsGetNoRoutine)
{
    // These byte counts fit into the word's three-bit field but match no sample size.
    for (int bytes = 3; bytes <= 7; ++bytes) {
        // A fresh capture for each size, so a message from an earlier round cannot satisfy the
        // check.
        MessageCapture log;
        const cColorFormat f = ColorFormat::Make(ColorSpace::RGB, 3, bytes);
        EXPECT_EQ(SelectUnpackRoutine(f), nullptr);
        EXPECT_EQ(SelectPackRoutine(f), nullptr);
        EXPECT_TRUE(log.logged(QStringLiteral("Unsupported bytes size: %1\n").arg(bytes)));
        EXPECT_FALSE(IsSupportedColorFormat(f));
    }
    MessageCapture log;
    // 15 colours and 7 extras make 22 samples, too many for the routines, while 9 + 7 = 16 is
    // accepted below. The next line sets the channel bits by hand and arrives at the same 15,
    // since 1 | 15 is 15.
    EXPECT_FALSE(IsSupportedColorFormat(ColorFormat::Make(0, 15, 1, 7)));
    EXPECT_FALSE(IsSupportedColorFormat(ColorFormat::Make(0, 1, 1, 7) | (15u << 3)));
    EXPECT_TRUE(IsSupportedColorFormat(ColorFormat::Make(0, 1, 1, 7)));
    EXPECT_TRUE(IsSupportedColorFormat(ColorFormat::Make(0, 9, 2, 7)));
    // One message for each of the two refused words and none for the accepted ones.
    EXPECT_EQ(log.count(), 2);
}

// The processing loop over a 2-colour identity device link: extra channels bypass the transform.
namespace {

// The curves run straight from 0 to 65535, so the link returns its colours unchanged and any
// difference in the output comes from the handling of the extras.
cProfile::ptr_t TwoColourIdentityLink()
{
    cToneCurve curves[2];
    curves[0].SetTable({0, 65535});
    curves[1] = curves[0];
    return MakeLinearizationDeviceLink(MakeSignature("2CLR"), curves, 2);
}

} // namespace

// The source has one alpha and the destination two. The first is carried over unchanged, 30 and
// 60, and the second, which has no source, is filled with 255.
TEST(Processing, ExtrasFollowTheirPixelsAndAMissingOneIsOpaque)
{
    const cProfile::ptr_t link = TwoColourIdentityLink();
    ASSERT_TRUE(link);
    // Two colours and one alpha in, two colours and two alphas out.
    const cColorFormat in = ColorFormat::Make(0, 2, 1, 1);
    const cColorFormat out = ColorFormat::Make(0, 2, 1, 2);
    const cXForm x(link.get(), in, nullptr, out, 0, 0);
    ASSERT_TRUE(x.IsValid());
    cInternalProcessing p(&x);
    ASSERT_TRUE(p.IsUsable());
    const uint8_t src[6] = {1, 2, 30, 4, 5, 60};
    // Two pixels of four bytes need eight; the last two bytes are guards against writing past the
    // run.
    uint8_t dst[10];
    std::memset(dst, 0xAB, sizeof(dst));
    p.Process(src, dst, 2);
    const uint8_t expected[8] = {1, 2, 30, 255, 4, 5, 60, 255};
    EXPECT_EQ(0, std::memcmp(dst, expected, 8));
    EXPECT_EQ(dst[8], 0xAB);
    EXPECT_EQ(dst[9], 0xAB);
    // Nothing happens for a count of zero or less.
    p.Process(src, dst, 0);
    p.Process(src, dst, -3);
    EXPECT_EQ(0, std::memcmp(dst, expected, 8));
}

// A missing extra takes the full value of the destination's own sample type: 65535 in 16 bits and
// 1.0 in float.
TEST(Processing, OpaqueExtraInEverySampleSize)
{
    const cProfile::ptr_t link = TwoColourIdentityLink();
    const cXForm x16(link.get(), ColorFormat::Make(0, 2, 2), nullptr, ColorFormat::Make(0, 2, 2, 1), 0, 0);
    const cXForm xf(link.get(), ColorFormat::Make(0, 2, 2), nullptr, ColorFormat::Make(0, 2, 0, 1), 0, 0);
    const uint16_t src[2] = {100, 200};
    uint16_t d16[3] = {};
    float df[3] = {};
    cInternalProcessing(&x16).Process(src, d16, 1);
    cInternalProcessing(&xf).Process(src, df, 1);
    EXPECT_EQ(d16[2], 65535);
    EXPECT_FLOAT_EQ(df[2], 1.0f);
}

TEST(Processing, PlanarRunsMatchInterleavedOnes)
{
    // A 3-colour identity link: planar in, interleaved out, and the reverse.
    cToneCurve curves[3];
    curves[0].SetTable({0, 65535});
    curves[1] = curves[2] = curves[0];
    const cProfile::ptr_t link = MakeLinearizationDeviceLink(MakeSignature("RGB "), curves, 3);
    // The bit 0x1000 marks the samples as planar: each channel's samples for the whole run lie
    // together, one channel after the other.
    const cColorFormat planar = ColorFormat::Make(ColorSpace::RGB, 3, 1) | 0x1000u;
    const cColorFormat interleaved = ColorFormat::Make(ColorSpace::RGB, 3, 1, 1);
    // Three planes of four samples. The first pixel takes one sample from each, at distances of
    // the pixel count 4: 1, 11, 21.
    const uint8_t planes[12] = {1, 2, 3, 4, 11, 12, 13, 14, 21, 22, 23, 24};
    uint8_t pixels[16 + 4];
    std::memset(pixels, 0xEE, sizeof(pixels));
    const cXForm toInterleaved(link.get(), planar, nullptr, interleaved, 0, 0);
    ASSERT_TRUE(toInterleaved.IsValid());
    cInternalProcessing(&toInterleaved).Process(planes, pixels, 4);
    // The planar source has no extra, so each interleaved pixel ends in an opaque 255.
    const uint8_t expected[16] = {1, 11, 21, 255, 2, 12, 22, 255, 3, 13, 23, 255, 4, 14, 24, 255};
    EXPECT_EQ(0, std::memcmp(pixels, expected, 16));
    EXPECT_EQ(pixels[16], 0xEE);
    // The way back starts from the pixels just written. The planar format has no place for the
    // alpha, which is dropped, and the original planes must reappear.
    const cXForm toPlanar(link.get(), interleaved, nullptr, planar, 0, 0);
    uint8_t back[12 + 4];
    std::memset(back, 0xEE, sizeof(back));
    cInternalProcessing(&toPlanar).Process(pixels, back, 4);
    EXPECT_EQ(0, std::memcmp(back, planes, 12));
    EXPECT_EQ(back[12], 0xEE);
}

// Calls the Lab routines directly instead of through the selection by format word. They take a
// whole pixel but leave the colour part alone: unpacking skips the first three slots and packing
// stores 0 for them. The last two slots follow the same four orders as StoredOrder.
TEST(ColorFormatLayouts, LabFormRoutinesMoveOnlyTheSamplesAfterTheFirstThree)
{
    // Five samples (three colour, two extra) stored as 10, 20, 30, 40, 50 (16-bit: x 100); the
    // working slots the unpack fills from the fourth on, and what packing (1, 2, 3, 40, 50) stores.
    const struct
    {
        const char* name;
        UnpackFn unpack8, unpack16;
        PackFn pack8, pack16;
        uint16_t w3, w4; // stored values landing in working slots 3 and 4
        std::vector<uint8_t> packed; // stored samples after packing, 8-bit
    } cases[] = {
        {"plain", Unpack8Lab, Unpack16Lab, Pack8Lab, Pack16Lab, 40, 50, {0, 0, 0, 40, 50}},
        {"reversed", Unpack8LabReversed, Unpack16LabReversed, Pack8LabReversed, Pack16LabReversed, 20, 10,
            {50, 40, 0, 0, 0}},
        {"extra first", Unpack8LabExtraFirst, Unpack16LabExtraFirst, Pack8LabExtraFirst, Pack16LabExtraFirst, 50, 10,
            {50, 0, 0, 0, 40}},
        {"reversed, extra first", Unpack8LabReversedExtraFirst, Unpack16LabReversedExtraFirst,
            Pack8LabReversedExtraFirst, Pack16LabReversedExtraFirst, 10, 50, {40, 0, 0, 0, 50}},
    };
    const uint8_t stored8[5] = {10, 20, 30, 40, 50};
    const uint16_t stored16[5] = {1000, 2000, 3000, 4000, 5000};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        uint16_t w[MaxWorkingSlots];
        std::fill(std::begin(w), std::end(w), uint16_t(0xDEAD));
        // The returned pointer moves past all five samples although just two slots are filled, so
        // a loop over pixels stays in step.
        EXPECT_EQ(c.unpack8(stored8, w, 5), stored8 + 5);
        // In the "extra first" case the stored 10 at the front lands in slot 4 and the 50 at the
        // end in slot 3. Slots 0 to 2 and slot 5 must keep their marker.
        EXPECT_EQ(std::vector<uint16_t>(w, w + 6),
            (std::vector<uint16_t>{0xDEAD, 0xDEAD, 0xDEAD, uint16_t(c.w3 * 257), uint16_t(c.w4 * 257), 0xDEAD}));
        std::fill(std::begin(w), std::end(w), uint16_t(0xDEAD));
        const uint8_t* s16 = reinterpret_cast<const uint8_t*>(stored16);
        EXPECT_EQ(c.unpack16(s16, w, 5), s16 + 10);
        EXPECT_EQ(std::vector<uint16_t>(w, w + 6),
            (std::vector<uint16_t>{0xDEAD, 0xDEAD, 0xDEAD, uint16_t(c.w3 * 100), uint16_t(c.w4 * 100), 0xDEAD}));

        const uint16_t working8[5] = {1, 2, 3, 40 * 257, 50 * 257};
        uint8_t out8[6] = {77, 77, 77, 77, 77, 77};
        EXPECT_EQ(c.pack8(working8, out8, 5), out8 + 5);
        EXPECT_EQ(std::vector<uint8_t>(out8, out8 + 5), c.packed);
        EXPECT_EQ(out8[5], 77) << "pack wrote past the pixel";
        // The colours 1, 2 and 3 would show up in 16 bits if they were copied; in 8 bits they
        // would round to 0 anyway. The buffer starts at 77, so the zeros expected below must have
        // been written by the routine.
        const uint16_t working16[5] = {1, 2, 3, 4000, 5000};
        uint16_t out16[6] = {77, 77, 77, 77, 77, 77};
        EXPECT_EQ(c.pack16(working16, reinterpret_cast<uint8_t*>(out16), 5), reinterpret_cast<uint8_t*>(out16 + 5));
        // The expected list is in 8-bit values, and the 16-bit samples are 100 times these: 40
        // stands for 4000.
        for (int i = 0; i < 5; ++i)
            EXPECT_EQ(out16[i], c.packed[size_t(i)] * 100) << i;
        EXPECT_EQ(out16[5], 77) << "pack wrote past the pixel";
    }
}
