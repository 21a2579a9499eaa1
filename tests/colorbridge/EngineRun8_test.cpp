#include "colorbridge/EngineRun8.h"

#include "colorbridge/CreateProcessing.h"
#include "colorbridge/ProfileManager.h"
#include "colorbridge/SampleConversion.h"

#include "colorbridge/ColorBridgeTesting.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <vector>

using namespace Vemar::DataStorage;
using namespace Vemar::DataStorage::Detail;
using Vemar::CMM::cProcessing;
using Vemar::CMM::cXForm;
namespace CF = Vemar::CMM::ColorFormat;

namespace {

// A transform as the bridge gets it by default: precalculated, so the engine has its 8-bit path.
cXForm::ptr_t Transform(uint32_t in, uint32_t out)
{
    return Vemar::DataStorage::Testing::DefaultTransform(in, out, 0);
}

int LayoutOf(uint32_t word)
{
    return int((word >> 10) & 3u);
}

// The processors' rules for 8-bit samples, input outside Lab, one pixel at a time: each input
// colour sample x * 257, one 16-bit evaluation, each output colour word (v + 127) / 257, or
// (min(v, 65280) + 127) / 256 for Lab; extras carried unchanged, 255 where the input has none.
std::vector<uint8_t> PerPixel(const cXForm& x, uint32_t in, uint32_t out, const std::vector<uint8_t>& pixels)
{
    const int nIn = CF::Samples(in), nOut = CF::Samples(out);
    const int ci = CF::Channels(in), co = CF::Channels(out);
    const int count = int(pixels.size()) / nIn;
    std::vector<uint8_t> result(size_t(count) * size_t(nOut));
    for (int p = 0; p < count; ++p) {
        const uint8_t* s = &pixels[size_t(p) * size_t(nIn)];
        uint8_t* d = &result[size_t(p) * size_t(nOut)];
        uint16_t win[Vemar::CMM::MaxWorkingSlots] = {};
        uint16_t wout[Vemar::CMM::MaxWorkingSlots] = {};
        for (int k = 0; k < ci; ++k)
            win[k] = uint16_t(s[StoredSampleIndex(LayoutOf(in), k, nIn)] * 257u);
        x.Eval(win, wout);
        const bool lab = CF::Space(out) == 4;
        for (int k = 0; k < co; ++k)
            d[StoredSampleIndex(LayoutOf(out), k, nOut)]
                = uint8_t(lab ? (std::min(wout[k], uint16_t(65280)) + 127u) / 256u : (wout[k] + 127u) / 257u);
        for (int j = 0; j < CF::Extra(out); ++j)
            d[StoredSampleIndex(LayoutOf(out), co + j, nOut)]
                = j < CF::Extra(in) ? s[StoredSampleIndex(LayoutOf(in), ci + j, nIn)] : uint8_t(255);
    }
    return result;
}

// Every combination of the edge values 0, 1, 127, 128, 254 and 255 over the colour samples (the
// extras walking through all bytes), then random pixels.
std::vector<uint8_t> Pixels(uint32_t word, int randomCount, std::mt19937& rng)
{
    const int n = CF::Samples(word), colors = CF::Channels(word);
    const uint8_t edges[] = {0, 1, 127, 128, 254, 255};
    int combinations = 1;
    for (int k = 0; k < colors; ++k)
        combinations *= 6;
    std::vector<uint8_t> pixels;
    pixels.reserve(size_t(combinations + randomCount) * size_t(n));
    for (int c = 0; c < combinations; ++c) {
        int rest = c;
        for (int k = 0; k < n; ++k) {
            pixels.push_back(k < colors ? edges[rest % 6] : uint8_t(c * 7 + k));
            rest /= 6;
        }
    }
    for (int i = 0; i < randomCount * n; ++i)
        pixels.push_back(uint8_t(rng()));
    return pixels;
}

struct Mismatch
{
    int pixels = 0;
    int worst = 0;
};

Mismatch Compare(const std::vector<uint8_t>& got, const std::vector<uint8_t>& want, int samplesPerPixel)
{
    Mismatch m;
    for (size_t p = 0; p * size_t(samplesPerPixel) < want.size(); ++p) {
        bool differs = false;
        for (int k = 0; k < samplesPerPixel; ++k) {
            const size_t i = p * size_t(samplesPerPixel) + size_t(k);
            const int d = std::abs(int(got[i]) - int(want[i]));
            differs = differs || d != 0;
            m.worst = std::max(m.worst, d);
        }
        m.pixels += differs ? 1 : 0;
    }
    return m;
}

} // namespace

// Which word pairs may take the engine's path: 8-bit on both sides, no Lab input, three or four
// input colour channels; any layout and any extras.
TEST(EngineRun8, WordsThatFit)
{
    struct Case
    {
        uint32_t in, out;
        bool fits;
    };
    const Case cases[] = {
        {0x60019, 0x80021, true},
        {0x800A1, 0x60099, true},
        {0x60099 + 0xC00, 0x50089 + 0x800, true},
        {0x60019 + 0x400, 0x50009, true},
        {0x60019, 0x40019, true}, // Lab output: the words packed to (min(v, 65280) + 127) / 256
        {0x800A1, 0x40099 + 0x400, true},
        {0x40019, 0x60019, false}, // Lab input: x * 256
        {0x40019, 0x40019, false},
        {0x60019, 0x4001A, false}, // 16-bit Lab
        {0x50009, 0x60019, false}, // one input channel
        {0x6001A, 0x80021, false},
        {0x60019, 0x80022, false},
        {0x60018, 0x80020, false},
        {0x60019 + 0x1000, 0x80021, false}, // planar
    };
    for (const Case& c : cases)
        EXPECT_EQ(EngineRun8(c.in, c.out).Fits(), c.fits) << std::hex << c.in << " " << c.out;
}

// Every pair that takes the engine's path gives the bytes of the processors' own rules, one pixel
// at a time, through both kinds of processor, over the edge values and random pixels, on runs
// longer than a block and in place.
TEST(EngineRun8, GivesThePerPixelBytes)
{
    const uint32_t inputs[] = {0x60019, 0x60099, 0x80021, 0x800A1};
    const uint32_t outputs[] = {0x60019, 0x60099, 0x80021, 0x800A1, 0x50009, 0x50089, 0x40019, 0x40099};
    std::mt19937 rng(2604);
    int pairs = 0, failedPairs = 0, mismatched = 0, checked = 0, worst = 0;
    for (uint32_t base : inputs) {
        for (uint32_t outBase : outputs) {
            for (uint32_t inLayout : {0x0u, 0x400u, 0x800u, 0xC00u}) {
                for (uint32_t outLayout : {0x0u, 0x400u, 0x800u, 0xC00u}) {
                    // Each layout against the plain layout of the other side.
                    if ((CF::Extra(base) == 0 && (inLayout & 0x800u))
                        || (CF::Extra(outBase) == 0 && (outLayout & 0x800u)) || (inLayout && outLayout))
                        continue;
                    const bool plainPair = inLayout == 0 && outLayout == 0;
                    // The static pairs in full, the layouts of the dynamic processor on fewer pixels.
                    const uint32_t in = base | inLayout, out = outBase | outLayout;
                    const cXForm::ptr_t x = Transform(in, out);
                    ASSERT_TRUE(x->IsValid()) << std::hex << in << " " << out;
                    ASSERT_TRUE(EngineRun8(in, out).Applies(*x)) << std::hex << in << " " << out;
                    const cProcessing::ptr_t p = MakeFormatPairProcessing(x);
                    ASSERT_TRUE(p);
                    const std::vector<uint8_t> pixels = Pixels(in, plainPair ? 20000 : 3000, rng);
                    const std::vector<uint8_t> want = PerPixel(*x, in, out, pixels);
                    const int count = int(pixels.size()) / CF::Samples(in);
                    std::vector<uint8_t> got(want.size() + 16, 0xA5);
                    p->Process(pixels.data(), got.data(), count);
                    for (size_t i = want.size(); i < got.size(); ++i)
                        ASSERT_EQ(got[i], 0xA5) << "written past the run";
                    got.resize(want.size());
                    const Mismatch m = Compare(got, want, CF::Samples(out));
                    ++pairs;
                    checked += count;
                    mismatched += m.pixels;
                    worst = std::max(worst, m.worst);
                    if (m.pixels && ++failedPairs <= 8)
                        ADD_FAILURE() << std::hex << in << " -> " << out << std::dec << ": " << m.pixels << " of "
                                      << count << " pixels differ, by up to " << m.worst;
                    // In place, where a pixel keeps its size.
                    if (CF::Samples(in) == CF::Samples(out)) {
                        std::vector<uint8_t> inPlace = pixels;
                        p->Process(inPlace.data(), inPlace.data(), count);
                        EXPECT_EQ(inPlace, got) << std::hex << in << " -> " << out << " in place";
                    }
                }
            }
        }
    }
    std::printf("[ engine ] %d pairs, %d pixels, %d differ (%.2f%%), by up to %d\n", pairs, checked, mismatched,
        100.0 * mismatched / std::max(1, checked), worst);
    EXPECT_EQ(failedPairs, 0) << "pairs whose bytes differ";
}

// Where the engine has no 8-bit path (a transform without precalculation) the processors keep
// their own loop, with the same bytes.
TEST(EngineRun8, NoPathWithoutPrecalculation)
{
    cManagerCMM_Profile* profiles = cManagerCMM_Profile::Instance();
    const cXForm::ptr_t x(new cXForm(profiles->DefaultProfile(ColorModel_RGB).get(), 0x60019,
        profiles->DefaultProfile(ColorModel_CMYK).get(), 0x80021, 0, 0x40));
    ASSERT_TRUE(x->IsValid());
    EXPECT_FALSE(EngineRun8(0x60019, 0x80021).Applies(*x));
    std::mt19937 rng(9);
    const std::vector<uint8_t> pixels = Pixels(0x60019, 500, rng);
    const cProcessing::ptr_t p = MakeFormatPairProcessing(x);
    std::vector<uint8_t> got(pixels.size() / 3 * 4);
    p->Process(pixels.data(), got.data(), int(pixels.size() / 3));
    EXPECT_EQ(got, PerPixel(*x, 0x60019, 0x80021, pixels));
}
