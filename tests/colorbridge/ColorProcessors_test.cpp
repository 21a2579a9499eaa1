/*
 * Tests the two kinds of processor that convert runs of pixels: static ones made for a fixed pair
 * of format words and the dynamic one, which reads its layout from the transform. Most tests send
 * the same pixels through both, or through one in different ways, and compare the output bytes.
 * Guard bytes after each buffer reveal writes past the end. The later tests go down to the parts:
 * the converters that move one pixel between memory and 16-bit working words, and the arithmetic
 * for a single sample, checked over every integer input.
 */
#include "colorbridge/DynamicProcessor.h"
#include "colorbridge/ProfileManager.h"
#include "colorbridge/SampleConversion.h"
#include "colorbridge/StaticProcessor.h"

#include "colorbridge/ColorBridgeTesting.h"
#include "support/MessageCapture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

using namespace Vemar::DataStorage;
using namespace Vemar::DataStorage::Detail;
using Vemar::CMM::cProcessing;
using Vemar::CMM::cXForm;
namespace CF = Vemar::CMM::ColorFormat;

namespace {

// An odd number, so a loop that handles several pixels at a time also has to deal with a
// remainder.
constexpr int Pixels = 67;
// Number of extra bytes after the last pixel. They start as Sentinel and must still hold it after
// a conversion.
constexpr int Guard = 32;
constexpr uint8_t Sentinel = 0xA5;

// A transform through the pipeline, without precalculation (so without the engine's 8-bit path).
cXForm::ptr_t Transform(uint32_t in, uint32_t out)
{
    return Vemar::DataStorage::Testing::DefaultTransform(in, out, 0x40);
}

// Pixels of a word: every byte random for integer samples; floats over and past 0..1 with a few
// special values.
std::vector<uint8_t> RandomPixels(uint32_t word, int count, std::mt19937& rng)
{
    // Bytes gives 0 for float words, so the real width of a sample comes from SampleSize. The
    // guard bytes are added on top and keep the sentinel value.
    const int samples = CF::Samples(word) * count;
    std::vector<uint8_t> bytes(size_t(samples) * CF::SampleSize(word) + Guard, Sentinel);
    if (CF::Bytes(word) != 0) {
        for (size_t i = 0; i + Guard < bytes.size(); ++i)
            bytes[i] = uint8_t(rng());
        return bytes;
    }
    std::uniform_real_distribution<float> d(-0.1f, 1.2f);
    // The special values fill the first nine samples, so every float test meets NaN, infinity and
    // values beyond both ends of the range before the random ones begin.
    const float specials[] = {0.0f, 1.0f, 0.5f, -0.0f, std::numeric_limits<float>::quiet_NaN(),
        std::numeric_limits<float>::infinity(), 2.0f, -0.2f, 0.75f};
    for (int i = 0; i < samples; ++i) {
        const float v = i < int(std::size(specials)) ? specials[i] : d(rng);
        std::memcpy(bytes.data() + 4 * i, &v, 4);
    }
    return bytes;
}

std::vector<uint8_t> Convert(cProcessing& p, const std::vector<uint8_t>& in, uint32_t outWord, int count)
{
    // The input must hold at least count pixels. The result includes the guard bytes, so comparing
    // two results also compares what lies after the last pixel.
    std::vector<uint8_t> out(size_t(CF::PixelSize(outWord)) * count + Guard, Sentinel);
    p.Process(in.data(), out.data(), count);
    return out;
}

bool TailIntact(const std::vector<uint8_t>& out)
{
    for (size_t i = out.size() - Guard; i < out.size(); ++i)
        if (out[i] != Sentinel)
            return false;
    return true;
}

} // namespace

// One arithmetic for both families: every one of the 320 static processors against the dynamic
// processor of the same transform on the same pixels, byte for byte, and neither writes past the
// pixels it was given.
TEST(ColorProcessors, StaticMatchesDynamicForEveryPair)
{
    std::mt19937 rng(1515);
    int members = 0;
    for (uint32_t in : StaticProcessingWords) {
        for (uint32_t out : StaticProcessingWords) {
            const cXForm::ptr_t x = Transform(in, out);
            ASSERT_TRUE(x->IsValid()) << std::hex << in << " " << out;
            cProcessing::ptr_t fixed(MakeStaticProcessing(in, out, x));
            const bool inFloat = CF::Bytes(in) == 0;
            const bool outFloat = CF::Bytes(out) == 0;
            // A static processor exists only when both sides are integer or both are float. For a
            // mixed pair the factory returns null, and only the dynamic processor can do the
            // conversion.
            if (inFloat != outFloat) {
                EXPECT_FALSE(fixed) << std::hex << in << " " << out;
                continue;
            }
            ASSERT_TRUE(fixed) << std::hex << in << " " << out;
            ++members;
            cProcessing::ptr_t dynamic(new cDefCMMProcessing(x));
            const std::vector<uint8_t> pixels = RandomPixels(in, Pixels, rng);
            const std::vector<uint8_t> a = Convert(*fixed, pixels, out, Pixels);
            const std::vector<uint8_t> b = Convert(*dynamic, pixels, out, Pixels);
            // Both buffers are compared with their guard bytes, so the tail check on a below holds
            // for b as well.
            ASSERT_EQ(a, b) << "pair " << std::hex << in << " " << out;
            EXPECT_TRUE(TailIntact(a)) << std::hex << in << " " << out;
            // An output alpha the input lacks is fully opaque.
            if (CF::Extra(out) == 1 && CF::Extra(in) == 0) {
                // The alpha follows the colours in these words. For 16-bit RGBA a pixel has 8
                // bytes and the alpha starts at byte 3 * 2 = 6. Fully opaque means 255, 65535 or
                // 1.0 depending on the sample type.
                const int colors = CF::Channels(out);
                for (int i = 0; i < Pixels; ++i) {
                    const uint8_t* alpha = a.data() + i * CF::PixelSize(out) + colors * CF::SampleSize(out);
                    if (CF::Bytes(out) == 1)
                        ASSERT_EQ(*alpha, 255);
                    else if (CF::Bytes(out) == 2)
                        ASSERT_EQ(LoadSample<uint16_t>(alpha), 65535);
                    else
                        ASSERT_EQ(LoadSample<float>(alpha), 1.0f);
                }
            }
        }
    }
    // Counts the pairs that have a static processor, so losing a word from the table fails here
    // even if the remaining pairs all match.
    EXPECT_EQ(members, 320);
}

// Runs longer than a processor's block (and ending inside one) give the same pixels as one
// pixel per call, for both families, with and without an alpha to carry or to make up, and for a
// layout only the dynamic processor reads.
TEST(ColorProcessors, LongRunsMatchOnePixelAtATime)
{
    struct PairCase
    {
        uint32_t in, out;
    };
    // The last two pairs have no static processor: one reads blue, green, red, alpha order, and
    // the other goes from float to 8 bits. The loop below skips the null pointer for them.
    const PairCase cases[] = {
        {0x60019, 0x80021}, {0x60099, 0x40099}, {0x6001A, 0x5008A}, {0x50009, 0x60099},
        {0x60018, 0x40098}, {0x800A1, 0x60019}, {0x60099 + 0xC00, 0x40019}, {0x60018, 0x50089}};
    // The first count leaves a single pixel for the second block, and the second count stops five
    // pixels short of three full blocks.
    const int counts[] = {ProcessingBlock + 1, 3 * ProcessingBlock - 5};
    std::mt19937 rng(15);
    for (const PairCase& c : cases) {
        const cXForm::ptr_t x = Transform(c.in, c.out);
        ASSERT_TRUE(x->IsValid()) << std::hex << c.in << " " << c.out;
        cProcessing::ptr_t fixed(MakeStaticProcessing(c.in, c.out, x));
        cProcessing::ptr_t dynamic(new cDefCMMProcessing(x));
        for (cProcessing* p : {fixed.get(), dynamic.get()}) {
            if (!p)
                continue;
            for (int count : counts) {
                const std::vector<uint8_t> pixels = RandomPixels(c.in, count, rng);
                const std::vector<uint8_t> run = Convert(*p, pixels, c.out, count);
                // The sentinel fill gives this buffer the same guard bytes as run, so the whole
                // vectors can be compared.
                std::vector<uint8_t> single(run.size(), Sentinel);
                for (int i = 0; i < count; ++i)
                    p->Process(pixels.data() + size_t(i) * CF::PixelSize(c.in),
                        single.data() + size_t(i) * CF::PixelSize(c.out), 1);
                ASSERT_EQ(run, single) << std::hex << c.in << " " << c.out << std::dec << " " << count;
                EXPECT_TRUE(TailIntact(run));
            }
        }
    }
}

TEST(ColorProcessors, NothingForCountsOfZeroOrLess)
{
    const cXForm::ptr_t x = Transform(0x60099, 0x800A2);
    cProcessing::ptr_t fixed(MakeStaticProcessing(0x60099, 0x800A2, x));
    cProcessing::ptr_t dynamic(new cDefCMMProcessing(x));
    const std::vector<uint8_t> in(64, 0x40);
    for (cProcessing* p : {fixed.get(), dynamic.get()}) {
        // Negative counts matter because one converted to an unsigned size would become a huge
        // run.
        for (int count : {0, -1, -100}) {
            std::vector<uint8_t> out(64, Sentinel);
            p->Process(in.data(), out.data(), count);
            EXPECT_EQ(out, std::vector<uint8_t>(64, Sentinel));
        }
    }
}

// The dynamic processor's layouts: each layout of a word reads and writes the same pixels as the
// canonical static processor on the samples put in canonical order.
TEST(ColorProcessors, LayoutsMatchCanonicalOrder)
{
    std::mt19937 rng(77);
    const uint32_t inputs[]
        = {0x60099, 0x6009A, 0x60098, 0x40099, 0x4009A, 0x800A1, 0x50089, 0x5008A, 0x50088, 0x60019, 0x40019, 0x80021};
    for (uint32_t base : inputs) {
        for (uint32_t layout : {0x400u, 0x800u, 0xC00u}) {
            // Without an extra there is nothing to put first, so only the reversed layout applies.
            if (CF::Extra(base) == 0 && layout != 0x400)
                continue;
            // The output is of the same kind as the input, float or integer, because the static
            // processor used as reference exists only for such pairs.
            const uint32_t out = CF::Bytes(base) == 0 ? 0x60098u : 0x6009Au;
            const uint32_t word = base | layout;
            const int n = CF::Samples(base);
            const int size = CF::SampleSize(base);
            const std::vector<uint8_t> canonical = RandomPixels(base, Pixels, rng);
            std::vector<uint8_t> stored(canonical.size(), Sentinel);
            // Stored position of canonical sample k.
            auto storedIndex = [&](int k) {
                // With four samples R, G, B, A the canonical places 0, 1, 2, 3 map to 3, 2, 1, 0
                // for 0x400 (ABGR), to 1, 2, 3, 0 for 0x800 (ARGB), and to 2, 1, 0, 3 for 0xC00
                // (BGRA).
                switch (layout) {
                case 0x400:
                    return n - 1 - k;
                case 0x800:
                    return k < n - 1 ? k + 1 : 0;
                default:
                    return k < n - 1 ? n - 2 - k : n - 1;
                }
            };
            for (int i = 0; i < Pixels; ++i)
                for (int k = 0; k < n; ++k)
                    std::memcpy(&stored[size_t((i * n + storedIndex(k)) * size)],
                        &canonical[size_t((i * n + k) * size)], size_t(size));
            const cXForm::ptr_t reference = Transform(base, out);
            const cXForm::ptr_t x = Transform(word, out);
            cProcessing::ptr_t fixed(MakeStaticProcessing(base, out, reference));
            cProcessing::ptr_t dynamic(new cDefCMMProcessing(x));
            ASSERT_TRUE(fixed);
            EXPECT_EQ(Convert(*dynamic, stored, out, Pixels), Convert(*fixed, canonical, out, Pixels))
                << std::hex << word;

            // And the mirror: writing the layout.
            const uint32_t outWord = (base & ~0x7u) | (CF::Bytes(base) == 0 ? 0u : 2u);
            // outWord keeps the channels and extras of base but replaces the size code, so 0x60099
            // becomes 0x6009A. The 8-bit bases are therefore written as 16-bit samples here, and
            // back adds the layout under test.
            const uint32_t back = outWord | layout;
            const cXForm::ptr_t toCanonical = Transform(out, outWord);
            const cXForm::ptr_t toLayout = Transform(out, back);
            const std::vector<uint8_t> source = RandomPixels(out, Pixels, rng);
            cProcessing::ptr_t plain(MakeStaticProcessing(out, outWord, toCanonical));
            cProcessing::ptr_t laidOut(new cDefCMMProcessing(toLayout));
            const std::vector<uint8_t> a = Convert(*plain, source, outWord, Pixels);
            const std::vector<uint8_t> b = Convert(*laidOut, source, back, Pixels);
            const int m = CF::Samples(outWord);
            const int s = CF::SampleSize(outWord);
            auto outIndex = [&](int k) {
                switch (layout) {
                case 0x400:
                    return m - 1 - k;
                case 0x800:
                    return k < m - 1 ? k + 1 : 0;
                default:
                    return k < m - 1 ? m - 2 - k : m - 1;
                }
            };
            // The two results hold the same samples in different places, so they are compared
            // sample by sample, looking up in b where each canonical sample of a was stored.
            for (int i = 0; i < Pixels; ++i)
                for (int k = 0; k < m; ++k)
                    ASSERT_EQ(
                        std::memcmp(&b[size_t((i * m + outIndex(k)) * s)], &a[size_t((i * m + k) * s)], size_t(s)), 0)
                        << std::hex << back << " pixel " << std::dec << i << " sample " << k;
            EXPECT_TRUE(TailIntact(b));
        }
    }
}

TEST(ColorProcessors, ExtrasTravelAsSixteenBitValues)
{
    // 16-bit RGBA to 16-bit RGB: the alpha is dropped, 8 bytes in and 6 out per pixel.
    const cXForm::ptr_t x = Transform(0x6009A, 0x6001A);
    cProcessing::ptr_t p(new cDefCMMProcessing(x));
    // A white and a black pixel with unlike alphas. If the reader did not step over the alpha, the
    // second pixel would start at 1234 and the black result at output byte 6 would be wrong.
    const uint16_t in[8] = {65535, 65535, 65535, 1234, 0, 0, 0, 4321};
    std::vector<uint8_t> out(12 + Guard, Sentinel);
    p->Process(in, out.data(), 2);
    EXPECT_TRUE(TailIntact(out));
    EXPECT_GE(LoadSample<uint16_t>(out.data()), 65500);
    EXPECT_LE(LoadSample<uint16_t>(out.data() + 6), 30);

    // 8-bit B, G, R, A to R, G, B, A: the alpha comes out unchanged.
    const cXForm::ptr_t y = Transform(0x60099 + 0xC00, 0x60099);
    cProcessing::ptr_t q(new cDefCMMProcessing(y));
    // The first pixel is red with alpha 17 and the second blue with alpha 200. An 8-bit alpha
    // becomes 17 * 257 = 4369 on the way in, and (4369 + 127) / 257 brings back 17 on the way out.
    const uint8_t bgra[8] = {0, 0, 255, 17, 255, 0, 0, 200};
    uint8_t rgba[8] = {};
    q->Process(bgra, rgba, 2);
    EXPECT_EQ(rgba[3], 17);
    EXPECT_EQ(rgba[7], 200);
    EXPECT_GE(rgba[0], 250);
    EXPECT_LE(rgba[2], 5);
    EXPECT_LE(rgba[4], 5);
    EXPECT_GE(rgba[6], 250);
}

// Alpha first in a one-colour word: the gray comes from the sample after the alpha and the alpha is
// carried, as the canonical Gray, Alpha pixel would be.
TEST(ColorProcessors, GrayWithAlphaFirst)
{
    const cXForm::ptr_t x = Transform(0x50089 + 0x800, 0x60099);
    const cXForm::ptr_t reference = Transform(0x50089, 0x60099);
    cProcessing::ptr_t dynamic(new cDefCMMProcessing(x));
    cProcessing::ptr_t fixed(MakeStaticProcessing(0x50089, 0x60099, reference));
    // Both arrays hold the same three pixels, once with the alpha first and once with the gray
    // first.
    const uint8_t alphaGray[6] = {10, 200, 20, 0, 255, 128};
    const uint8_t grayAlpha[6] = {200, 10, 0, 20, 128, 255};
    std::vector<uint8_t> a(12 + Guard, Sentinel);
    std::vector<uint8_t> b(12 + Guard, Sentinel);
    dynamic->Process(alphaGray, a.data(), 3);
    fixed->Process(grayAlpha, b.data(), 3);
    EXPECT_EQ(a, b);
    EXPECT_EQ(a[3], 10);
    EXPECT_EQ(a[7], 20);
    EXPECT_EQ(a[11], 255);
}

// The single-channel output converters write what the single-channel input converters of the same
// word read: the colour from word 0, the extras from word 3 on, in the layout's order, each sample
// by the common rule; one pixel advances the destination by its samples and writes nothing past.
TEST(ColorProcessors, SingleChannelOutputConvertersMirrorTheInputConverters)
{
    std::mt19937 rng(3104);
    // 40000 is the colour, and 65535 and 129 are the extras. The 1 and 2 sit in the words that a
    // single-channel writer must pass over, so either of them in the output shows a wrong index.
    const uint16_t words[5] = {40000, 1, 2, 65535, 129};
    for (int code : {1, 2, 0}) {
        for (bool reversed : {false, true}) {
            const OutputConverter write = SingleChannelOutputConverter(code, reversed);
            ASSERT_TRUE(write) << code;
            // Gray with two extras: three samples a pixel.
            const uint32_t word = 0x50108u | uint32_t(code) | (reversed ? 0x400u : 0u);
            const int size = CF::SampleSize(word);
            std::vector<uint8_t> out(size_t(3 * size) + Guard, Sentinel);
            EXPECT_EQ(write(words, out.data(), 3), out.data() + 3 * size);
            EXPECT_TRUE(TailIntact(out));
            // Reversal turns the whole pixel around, so the colour goes last and the second extra
            // first, while the first extra stays in the middle.
            const int order[3] = {reversed ? 2 : 0, 1, reversed ? 0 : 2}; // stored place of colour, extra 1, extra 2
            const uint16_t expected[3] = {words[0], words[3], words[4]};
            for (int k = 0; k < 3; ++k) {
                const uint8_t* at = out.data() + order[k] * size;
                // With the 8-bit rule (x + 127) / 257 the three words become 156, 255 and 0; 129
                // falls just short of giving 1.
                if (code == 1)
                    EXPECT_EQ(*at, (OutputConvDo::Convert<uint8_t, false>(expected[k]))) << reversed << k;
                else if (code == 2)
                    EXPECT_EQ(LoadSample<uint16_t>(at), expected[k]) << reversed << k;
                else
                    EXPECT_EQ(LoadSample<float>(at), (OutputConvDo::Convert<float, false>(expected[k]))) << reversed << k;
            }
            // Integer samples survive the input converter and back unchanged.
            if (code == 0)
                continue;
            // The round trip is limited to integer samples, because floats beyond 0..1 are clamped
            // and the others are rounded to 16 bits.
            const InputConverter read = SelectInputConverter(word);
            ASSERT_TRUE(read);
            const std::vector<uint8_t> pixels = RandomPixels(word, Pixels, rng);
            std::vector<uint8_t> back(pixels.size(), Sentinel);
            const uint8_t* src = pixels.data();
            uint8_t* dst = back.data();
            for (int i = 0; i < Pixels; ++i) {
                uint16_t w[Vemar::CMM::MaxWorkingSlots] = {};
                src = read(src, w, 3);
                // The reader copies the gray into all three colour words, while the writer takes
                // it from word 0 alone.
                ASSERT_EQ(w[1], w[0]);
                ASSERT_EQ(w[2], w[0]);
                dst = write(w, dst, 3);
            }
            EXPECT_EQ(back, pixels) << std::hex << word;
        }
    }
    EXPECT_FALSE(SingleChannelOutputConverter(3, false));
    EXPECT_FALSE(SingleChannelOutputConverter(4, true));
}

TEST(ColorProcessors, UnsupportedSampleSize)
{
    Vemar::Testing::MessageCapture capture;
    EXPECT_EQ(SelectInputConverter(0x6001B), nullptr);
    EXPECT_EQ(SelectOutputConverter(0x6001C), nullptr);
    ASSERT_EQ(Vemar::Testing::MessageCapture::messages().size(), 2u);
    EXPECT_EQ(Vemar::Testing::MessageCapture::messages()[0], "Unsupported bytes size: 3\n");
    EXPECT_EQ(Vemar::Testing::MessageCapture::messages()[1], "Unsupported bytes size: 4\n");
    // A word whose colour channels do not match its space has no converter either.
    EXPECT_EQ(SelectInputConverter(0x60029), nullptr);
    // 0x60029 claims five colour channels for RGB, and 0x30019 has a colour space with no
    // converter. Both come after the message checks, which cover only the size codes 3 and 4.
    EXPECT_EQ(SelectInputConverter(0x30019), nullptr);
}

// The per-sample rules.
TEST(SampleConversion, WorkedValues)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    struct FloatCase
    {
        float x;
        uint16_t common;
        uint16_t lab;
    };
    // The common scale is 65535 and the Lab scale 65280, so 0.5 gives 32767.5, rounded to 32768,
    // in the one and exactly 32640 in the other. Both clamp at 65535, so a Lab input of 1.2, which
    // scales to 78336, goes past 65280 up to that limit. Negative values and NaN give 0.
    const FloatCase floats[] = {{0.5f, 32768, 32640}, {1.0f, 65535, 65280}, {0.75f, 49151, 48960}, {2.0f, 65535, 65535},
        {1.2f, 65535, 65535}, {40000.0f, 65535, 65535}, {inf, 65535, 65535}, {-0.1f, 0, 0}, {-0.2f, 0, 0}, {-inf, 0, 0},
        {nan, 0, 0}, {0.0f, 0, 0}, {-0.0f, 0, 0}};
    for (const FloatCase& c : floats) {
        EXPECT_EQ(InputConvDo::Convert<false>(c.x), c.common) << c.x;
        EXPECT_EQ(InputConvDo::Convert<true>(c.x), c.lab) << c.x;
    }
    // In the Lab encoding full scale is 65280, or 0xFF00. An 8-bit sample gets there by a
    // multiplication with 256, while a 16-bit sample has to be scaled down by 256 / 257.
    EXPECT_EQ(InputConvDo::Convert<true>(uint8_t(255)), 65280);
    EXPECT_EQ(InputConvDo::Convert<true>(uint8_t(128)), 32768);
    EXPECT_EQ(InputConvDo::Convert<true>(uint16_t(65535)), 65280);
    EXPECT_EQ(InputConvDo::Convert<true>(uint16_t(32768)), 32640);

    // These pairs sit on either side of the first step. For Lab (128 + 127) / 256 is 0 and (129 +
    // 127) / 256 is 1; the common rule divides by 257, so its step comes one later, at 130.
    EXPECT_EQ((OutputConvDo::Convert<uint8_t, true>(128)), 0);
    EXPECT_EQ((OutputConvDo::Convert<uint8_t, true>(129)), 1);
    EXPECT_EQ((OutputConvDo::Convert<uint8_t, false>(129)), 0);
    EXPECT_EQ((OutputConvDo::Convert<uint8_t, false>(130)), 1);
    EXPECT_EQ((OutputConvDo::Convert<uint8_t, false>(65535)), 255);
    EXPECT_EQ((OutputConvDo::Convert<float, true>(65280)), 1.0f);
    EXPECT_EQ((OutputConvDo::Convert<float, false>(65535)), 1.0f);
    // 65153 is the first word for which (w + 127) / 256 reaches 255. Words above 65280 are limited
    // to it first; otherwise 65409 and up would give 256, which wraps to 0 in eight bits.
    for (uint32_t w = 65153; w <= 65535; ++w)
        ASSERT_EQ((OutputConvDo::Convert<uint8_t, true>(uint16_t(w))), 255) << w;
    for (uint32_t w = 65280; w <= 65535; ++w) {
        ASSERT_EQ((OutputConvDo::Convert<uint16_t, true>(uint16_t(w))), 65535) << w;
        ASSERT_EQ((OutputConvDo::Convert<float, true>(uint16_t(w))), 1.0f) << w;
    }
    uint32_t bits;
    const float lab = OutputConvDo::InverseLab;
    std::memcpy(&bits, &lab, 4);
    // The bit patterns are those of the floats nearest to 1/65280 and 1/65535. Comparing bits
    // catches a changed literal even if it is off by a single rounding step.
    EXPECT_EQ(bits, 0x37808081u);
    const float common = OutputConvDo::InverseCommon;
    std::memcpy(&bits, &common, 4);
    EXPECT_EQ(bits, 0x37800080u);
}

// Exhaustive over every 8-bit and 16-bit input against the one-line formulas.
TEST(SampleConversion, IntegerRulesOverEveryInput)
{
    for (uint32_t x = 0; x < 256; ++x) {
        // 257 takes 255 to exactly 65535, the common full scale, and 256 takes it to 65280, the
        // Lab one.
        ASSERT_EQ(InputConvDo::Convert<false>(uint8_t(x)), x * 257);
        ASSERT_EQ(InputConvDo::Convert<true>(uint8_t(x)), x * 256);
        // 8-bit samples survive the common round trip.
        ASSERT_EQ((OutputConvDo::Convert<uint8_t, false>(InputConvDo::Convert<false>(uint8_t(x)))), x);
        ASSERT_EQ((OutputConvDo::Convert<uint8_t, true>(InputConvDo::Convert<true>(uint8_t(x)))), x);
    }
    for (uint32_t x = 0; x < 65536; ++x) {
        ASSERT_EQ(InputConvDo::Convert<false>(uint16_t(x)), x);
        // 65280 / 65535 reduces to 256 / 257, and adding 128 before the division rounds to nearest
        // without any floating point. The check after it confirms this against the plain formula.
        ASSERT_EQ(InputConvDo::Convert<true>(uint16_t(x)), (256 * x + 128) / 257);
        // x * 65280 / 65535 rounded to nearest.
        ASSERT_EQ(InputConvDo::Convert<true>(uint16_t(x)), uint32_t(std::floor(x * 65280.0 / 65535.0 + 0.5)));
        ASSERT_EQ((OutputConvDo::Convert<uint8_t, false>(uint16_t(x))), (x + 127) / 257);
        ASSERT_EQ((OutputConvDo::Convert<uint8_t, true>(uint16_t(x))), (std::min(x, 65280u) + 127) / 256);
        // The limit at 65280 keeps the result within 16 bits: 65280 * 257 + 128 divided by 256 is
        // 65535, and a larger word would exceed that.
        ASSERT_EQ((OutputConvDo::Convert<uint16_t, true>(uint16_t(x))), (std::min(x, 65280u) * 257 + 128) / 256);
        ASSERT_EQ((OutputConvDo::Convert<uint16_t, false>(uint16_t(x))), x);
        ASSERT_EQ((OutputConvDo::Convert<float, false>(uint16_t(x))), float(x) * 1.5259022e-05f);
        ASSERT_EQ((OutputConvDo::Convert<float, true>(uint16_t(x))), float(std::min(x, 65280u)) * 1.5318628e-05f);
    }
}
