// Transforms run in place. A run whose output starts at its input, or before it, and whose output
// pixels take no more bytes than its input pixels gives exactly the pixels of the same run between
// two buffers, and writes nothing outside its output pixels; planar runs do so on the same pointer
// when both sides store samples of one size. Checked for every evaluation a transform can choose
// (the 8-bit grid path, grids read at 16 bits trilinearly, tetrahedrally and through their curves,
// the stage pipeline, the joint matrix-shaper, gamut checks, transforms between equal profiles),
// word pairs of 8-bit, 16-bit and float samples with and without extra channels in every layout,
// run lengths around the 8-bit path's blocks and the batches of its extra channels, and starts at
// odd addresses. The 8-bit path runs here in the widest form the processor allows; the program is
// run a second time with VEMAR_SCALAR_ONLY=1 for the scalar form, and its forms are also checked
// one by one directly.

#include "TransformTestSupport.h"

#include "cmm/Precalc8.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <random>
#include <set>
#include <string>
#include <vector>

using namespace XFormTest;

namespace {

cProfile::ptr_t ArgyllSRGB()
{
    static cProfile::ptr_t p = SourceProfile("tests/data/icc/argyll-sRGB.icm");
    return p;
}

cProfile::ptr_t ArgyllProPhoto()
{
    static cProfile::ptr_t p = SourceProfile("tests/data/icc/argyll-ProPhoto.icm");
    return p;
}

// Other primaries and a gamma of 1.8: beside sRGB both are matrix-shapers, which join.
cProfile::ptr_t GammaRGB()
{
    static cProfile::ptr_t p = D50RGBOfGamma(1.8f);
    return p;
}

cProfile::ptr_t None()
{
    return nullptr;
}

struct XCase
{
    const char* name;
    cProfile::ptr_t (*in)();
    int inSpace, inChannels;
    cProfile::ptr_t (*out)();
    int outSpace, outChannels;
    uint32_t flags;
    cProfile::ptr_t (*proof)();
};

constexpr uint32_t Pipeline = XFormFlag::NoPrecalculation;
constexpr uint32_t Gamut = XFormFlag::GamutCheck;

const XCase Cases[] = {
    {"Argyll sRGB -> ProPhoto", &ArgyllSRGB, ColorSpace::RGB, 3, &ArgyllProPhoto, ColorSpace::RGB, 3, 0, &None},
    {"sRGB -> CMYK", &SRGB, ColorSpace::RGB, 3, &CMYKProfile, ColorSpace::CMYK, 4, 0, &None},
    {"CMYK -> sRGB", &CMYKProfile, ColorSpace::CMYK, 4, &SRGB, ColorSpace::RGB, 3, 0, &None},
    {"CMYK -> CMYK", &CMYKProfile, ColorSpace::CMYK, 4, &CMYKProfile, ColorSpace::CMYK, 4, 0, &None},
    {"sRGB -> Gray", &SRGB, ColorSpace::RGB, 3, &Gray22, ColorSpace::Gray, 1, 0, &None},
    {"CMYK -> Gray", &CMYKProfile, ColorSpace::CMYK, 4, &Gray22, ColorSpace::Gray, 1, 0, &None},
    {"sRGB -> Lab", &SRGB, ColorSpace::RGB, 3, &LabD50, ColorSpace::Lab, 3, 0, &None},
    {"Lab -> sRGB", &LabD50, ColorSpace::Lab, 3, &SRGB, ColorSpace::RGB, 3, 0, &None},
    {"Gray -> sRGB", &Gray22, ColorSpace::Gray, 1, &SRGB, ColorSpace::RGB, 3, 0, &None},
    {"gamma 1.8 -> sRGB", &GammaRGB, ColorSpace::RGB, 3, &SRGB, ColorSpace::RGB, 3, 0, &None},
    {"sRGB -> sRGB", &SRGB, ColorSpace::RGB, 3, &SRGB, ColorSpace::RGB, 3, 0, &None},
    {"Gray -> Gray", &Gray22, ColorSpace::Gray, 1, &Gray22, ColorSpace::Gray, 1, 0, &None},
    {"Lab -> Lab", &LabD50, ColorSpace::Lab, 3, &LabD50, ColorSpace::Lab, 3, 0, &None},
    {"sRGB -> CMYK, pipeline", &SRGB, ColorSpace::RGB, 3, &CMYKProfile, ColorSpace::CMYK, 4, Pipeline, &None},
    {"CMYK -> sRGB, pipeline", &CMYKProfile, ColorSpace::CMYK, 4, &SRGB, ColorSpace::RGB, 3, Pipeline, &None},
    {"sRGB -> gamma 1.8, joint shaper", &SRGB, ColorSpace::RGB, 3, &GammaRGB, ColorSpace::RGB, 3, Pipeline, &None},
    {"sRGB -> sRGB, gamut check", &SRGB, ColorSpace::RGB, 3, &SRGB, ColorSpace::RGB, 3, Gamut, &CMYKProfile},
    {"sRGB -> sRGB, gamut check, pipeline", &SRGB, ColorSpace::RGB, 3, &SRGB, ColorSpace::RGB, 3, Gamut | Pipeline,
        &CMYKProfile},
};

class InPlace : public testing::TestWithParam<XCase>
{ };

constexpr cColorFormat PlanarBit = 0x1000;

// The stored forms a side is tried in: every sample size, with and without extra channels, in
// every layout, and planar.
std::vector<cColorFormat> Words(int space, int channels)
{
    const auto make = [&](int bytes, int extra, bool reversed = false, bool extraFirst = false) {
        return ColorFormat::Make(space, channels, bytes, extra, reversed, extraFirst);
    };
    return {
        make(1, 0),
        make(1, 1),
        make(1, 2),
        make(1, 1, true),
        make(1, 1, false, true),
        make(1, 1, true, true),
        make(2, 0),
        make(2, 1),
        make(2, 1, true),
        make(0, 0),
        make(0, 1, false, true),
        make(1, 1) | PlanarBit,
        make(2, 0) | PlanarBit,
        make(0, 0) | PlanarBit,
    };
}

// What the engine answers for in place: output pixels no wider than input pixels; planar runs
// only planar to planar with one sample size (and only on the same pointer, see Starts).
bool InPlaceHolds(cColorFormat in, cColorFormat out)
{
    if (ColorFormat::PixelSize(out) > ColorFormat::PixelSize(in))
        return false;
    if (ColorFormat::Planar(in) || ColorFormat::Planar(out))
        return ColorFormat::Planar(in) && ColorFormat::Planar(out)
            && ColorFormat::SampleSize(in) == ColorFormat::SampleSize(out);
    return true;
}

// Where a run starts in its buffer and how many bytes before it its output starts.
struct Start
{
    size_t input;
    size_t outputBefore;
};

std::vector<Start> Starts(cColorFormat in, cColorFormat out)
{
    if (ColorFormat::Planar(in) || ColorFormat::Planar(out))
        return {{0, 0}, {1, 0}};
    const size_t pixel = size_t(ColorFormat::PixelSize(in));
    return {{0, 0}, {1, 0}, {3, 1}, {pixel + 1, pixel}, {2 * pixel + 5, 2 * pixel}};
}

// Lengths around the 8-bit path's blocks (four and eight pixels) and the batches in which it
// carries extra channels (256 pixels); the long ones only for words that path takes.
const int Lengths[] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 19, 23, 24, 25, 33, 256, 769};

bool LongRuns(cColorFormat in, cColorFormat out)
{
    return ColorFormat::Bytes(in) == 1 && ColorFormat::Bytes(out) == 1 && !ColorFormat::Planar(in)
        && !ColorFormat::Planar(out);
}

// Random stored pixels: bytes and words anywhere, floats mostly in range (Lab: L, a and b ranges),
// some beyond it.
std::vector<uint8_t> RandomPixels(cColorFormat f, int count, std::mt19937& rng)
{
    const size_t samples = size_t(ColorFormat::Samples(f)) * size_t(count);
    std::vector<uint8_t> bytes(samples * size_t(ColorFormat::SampleSize(f)));
    if (ColorFormat::Bytes(f) != 0) {
        for (uint8_t& b : bytes)
            b = uint8_t(rng());
        return bytes;
    }
    const bool lab = ColorFormat::Space(f) == ColorSpace::Lab;
    std::uniform_real_distribution<float> unit(-0.05f, 1.05f), lab3(-130.0f, 130.0f);
    for (size_t i = 0; i < samples; ++i) {
        const float v = lab ? lab3(rng) : unit(rng);
        std::memcpy(&bytes[i * 4], &v, 4);
    }
    return bytes;
}

std::string Hex(cColorFormat f)
{
    char s[16];
    std::snprintf(s, sizeof s, "0x%X", f);
    return s;
}

} // namespace

TEST(InPlaceRun, TheReportedPixelsComeOutAsBetweenTwoBuffers)
{
    // sRGB to ProPhoto, 8-bit RGB on both sides: the second pixel used to come out 34 38 70, its
    // first byte overwritten by the fourth byte the first pixel's store wrote.
    const cProfile::ptr_t in = ArgyllSRGB(), out = ArgyllProPhoto();
    ASSERT_TRUE(in && out);
    const cXForm x(in.get(), 0x60019, out.get(), 0x60019, IntentRelativeColorimetric, 0);
    ASSERT_TRUE(x.IsValid());
    cInternalProcessing p(&x);
    const uint8_t pixels[6] = {200, 100, 50, 212, 52, 93};
    uint8_t two[6] = {}, same[6];
    std::memcpy(same, pixels, 6);
    p.Process(pixels, two, 2);
    p.Process(same, same, 2);
    const uint8_t want[6] = {143, 95, 50, 148, 70, 75};
    for (int i = 0; i < 6; ++i) {
        EXPECT_EQ(two[i], want[i]) << i;
        EXPECT_EQ(same[i], want[i]) << i;
    }
}

TEST_P(InPlace, GivesThePixelsOfTheRunBetweenTwoBuffers)
{
    const XCase& c = GetParam();
    const cProfile::ptr_t in = c.in(), out = c.out(), proof = c.proof();
    ASSERT_TRUE(in && out);
    const cXForm x(in.get(), ColorFormat::Make(c.inSpace, c.inChannels, 2), out.get(),
        ColorFormat::Make(c.outSpace, c.outChannels, 2), IntentRelativeColorimetric, c.flags, proof.get(),
        IntentRelativeColorimetric);
    ASSERT_TRUE(x.IsValid());
    std::mt19937 rng(35);
    int pairs = 0, failures = 0;
    for (const cColorFormat inWord : Words(c.inSpace, c.inChannels))
        for (const cColorFormat outWord : Words(c.outSpace, c.outChannels)) {
            if (!InPlaceHolds(inWord, outWord))
                continue;
            ++pairs;
            cInternalProcessing p(&x, inWord, outWord);
            ASSERT_TRUE(p.IsUsable()) << Hex(inWord) << " -> " << Hex(outWord);
            const size_t pi = size_t(ColorFormat::PixelSize(inWord)), po = size_t(ColorFormat::PixelSize(outWord));
            for (const int count : Lengths)
                for (const Start s : Starts(inWord, outWord)) {
                    if (count > 33 && !LongRuns(inWord, outWord))
                        continue;
                    const std::vector<uint8_t> pixels = RandomPixels(inWord, count, rng);
                    // Between two buffers, each with room around it that must stay untouched.
                    const std::vector<uint8_t> source(pixels);
                    std::vector<uint8_t> separate(po * size_t(count) + 16, 0xA5);
                    p.Process(source.data(), separate.data() + 8, count);
                    for (size_t i = 0; i < 8; ++i)
                        ASSERT_TRUE(separate[i] == 0xA5 && separate[separate.size() - 1 - i] == 0xA5)
                            << Hex(inWord) << " -> " << Hex(outWord) << ", " << count << " pixels";
                    // In place: the input at s.input in a buffer with room after it; the output
                    // s.outputBefore bytes before it. Everything but the output pixels stays.
                    std::vector<uint8_t> buffer(s.input + pi * size_t(count) + 8, 0x5A);
                    std::memcpy(buffer.data() + s.input, pixels.data(), pixels.size());
                    std::vector<uint8_t> want(buffer);
                    const size_t at = s.input - s.outputBefore;
                    std::memcpy(want.data() + at, separate.data() + 8, po * size_t(count));
                    p.Process(buffer.data() + s.input, buffer.data() + at, count);
                    if (buffer != want && failures++ < 5) {
                        size_t first = 0;
                        while (buffer[first] == want[first])
                            ++first;
                        ADD_FAILURE() << c.name << ": " << Hex(inWord) << " -> " << Hex(outWord) << ", " << count
                                      << " pixels, input at " << s.input << ", output " << s.outputBefore
                                      << " bytes before it: first differing byte " << first << " (output pixel "
                                      << (first - at) / po << ")";
                    }
                }
        }
    EXPECT_EQ(failures, 0) << c.name;
    EXPECT_GT(pairs, 10);
}

INSTANTIATE_TEST_SUITE_P(Transforms, InPlace, testing::ValuesIn(Cases), NameOfCase());

TEST(InPlaceRun, TheTableReachesEveryEvaluation)
{
    // The cases above are meant to cover each evaluation a transform can choose, and the 8-bit
    // path for each number of inputs and outputs it takes.
    std::set<cXForm::EvalFn> evaluations;
    std::set<int> fast;
    for (const XCase& c : Cases) {
        const cProfile::ptr_t proof = c.proof();
        const cXForm x(c.in().get(), ColorFormat::Make(c.inSpace, c.inChannels, 2), c.out().get(),
            ColorFormat::Make(c.outSpace, c.outChannels, 2), IntentRelativeColorimetric, c.flags, proof.get(),
            IntentRelativeColorimetric);
        ASSERT_TRUE(x.IsValid()) << c.name;
        evaluations.insert(x.Evaluator());
        if (x.Fast8())
            fast.insert(x.Fast8()->Inputs() * 10 + x.Fast8()->Outputs());
    }
    for (const cXForm::EvalFn e : {&cXForm::EvalPipeline16, &cXForm::EvalJointShaper16, &cXForm::EvalPrecalc16,
             &cXForm::EvalPrecalcTrilinear16, &cXForm::EvalPrecalcTetrahedral16, &cXForm::EvalPrecalcGamutCheck16})
        EXPECT_TRUE(evaluations.count(e)) << "an evaluation no case reaches";
    for (const int pair : {31, 33, 34, 41, 43, 44})
        EXPECT_TRUE(fast.count(pair)) << "no case takes the 8-bit path from " << pair / 10 << " to " << pair % 10;
}

TEST(InPlaceRun, EachFormOfTheEightBitPathConvertsInPlace)
{
    // The 8-bit path's forms one by one, whichever the processor would choose: bytes and the words
    // before the pack, where the output is no wider than the input, the same pointer and outputs
    // starting before their inputs, against the scalar form between two buffers.
    const XCase* fastCases[] = {&Cases[0], &Cases[2], &Cases[3], &Cases[4], &Cases[5], &Cases[6]};
    std::mt19937 rng(36);
    for (const XCase* c : fastCases) {
        const cXForm x(c->in().get(), ColorFormat::Make(c->inSpace, c->inChannels, 1), c->out().get(),
            ColorFormat::Make(c->outSpace, c->outChannels, 1), IntentRelativeColorimetric, 0);
        ASSERT_NE(x.Fast8(), nullptr) << c->name;
        const cPrecalc8& fast = *x.Fast8();
        const size_t ni = size_t(fast.Inputs()), no = size_t(fast.Outputs());
        for (const cPrecalc8::Form form : {cPrecalc8::Form::Scalar, cPrecalc8::Form::SSE2, cPrecalc8::Form::AVX2,
                 cPrecalc8::Form::AVX2Halves}) {
            if (!cPrecalc8::Runs(form))
                continue;
            std::vector<int> lengths(Lengths, Lengths + sizeof Lengths / sizeof Lengths[0]);
            lengths.push_back(4099);
            for (const int count : lengths)
                for (const Start s : {Start{0, 0}, Start{1, 0}, Start{3, 1}, Start{ni + 2, ni}, Start{7, 6}}) {
                    std::vector<uint8_t> pixels(ni * size_t(count));
                    for (uint8_t& b : pixels)
                        b = uint8_t(rng());
                    std::vector<uint8_t> separate(no * size_t(count));
                    fast.ConvertWith(cPrecalc8::Form::Scalar, pixels.data(), separate.data(), count);
                    std::vector<uint8_t> buffer(s.input + pixels.size() + 8, 0x5A);
                    std::memcpy(buffer.data() + s.input, pixels.data(), pixels.size());
                    std::vector<uint8_t> want(buffer);
                    const size_t at = s.input - s.outputBefore;
                    std::memcpy(want.data() + at, separate.data(), separate.size());
                    fast.ConvertWith(form, buffer.data() + s.input, buffer.data() + at, count);
                    ASSERT_EQ(buffer, want)
                        << c->name << ", form " << int(form) << ", " << count << " pixels, input at " << s.input
                        << ", output " << s.outputBefore << " bytes before it";
                    // Words: only where a pixel's words take no more than its bytes, at even
                    // addresses.
                    if (2 * no > ni || s.input % 2 || s.outputBefore % 2)
                        continue;
                    std::vector<uint16_t> words(no * size_t(count));
                    fast.ConvertWordsWith(cPrecalc8::Form::Scalar, pixels.data(), words.data(), count);
                    std::memcpy(buffer.data() + s.input, pixels.data(), pixels.size());
                    std::memcpy(want.data() + s.input, pixels.data(), pixels.size());
                    std::memcpy(want.data() + at, words.data(), words.size() * 2);
                    // The buffer's data is aligned for any type, so an even at gives aligned words.
                    fast.ConvertWordsWith(
                        form, buffer.data() + s.input, reinterpret_cast<uint16_t*>(buffer.data() + at), count);
                    ASSERT_EQ(buffer, want)
                        << c->name << ", words, form " << int(form) << ", " << count << " pixels, input at " << s.input
                        << ", output " << s.outputBefore << " bytes before it";
                }
        }
    }
    if (!cPrecalc8::Runs(cPrecalc8::Form::AVX2))
        GTEST_SKIP() << "the AVX2 form does not run here";
}
