// The demo program run as a user runs it over files of another encoder of the kinds it reads itself:
// every colour sample comes back as the exact inverse. Results are read back with Qt's readers and
// the PNG header, not with the demo's own code.

#include "demo/DemoRun.h"

#include <QImage>

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

using namespace Vemar::Testing::DemoImages;
using Vemar::Testing::DemoRun;
using Vemar::Testing::FixtureBytes;

namespace {

using Vemar::Testing::PngBitsAndColourType;

// Files of another encoder (tests/data/demo/make-fixtures.py) of the kinds the demo reads itself:
// PNG at low and high depths, with a transparent colour or palette alpha, interlaced, and 16-bit
// and scaled netpbm. The result keeps the kind, depth and alpha; each colour sample is the exact
// inverse (16-bit samples pass through the plug-in's range and come within 2 levels), each alpha
// as it was, keyed pixels included.
struct KindRun
{
    std::string file;
    std::function<std::vector<uint32_t>(int x, int y)> pixel; // colours, then alpha, at bits
    int colours;
    bool alpha;
    int bits;
};

std::vector<KindRun> kindRuns()
{
    std::vector<KindRun> runs;
    for (const PngKind& k : std::vector<PngKind>{{"gray", 1, true, false}, {"gray", 8, true, false},
             {"gray", 16, true, true}, {"rgb", 16, true, false}, {"palette", 2, true, true},
             {"grayalpha", 16, false, false}, {"rgbalpha", 8, false, true}})
        runs.push_back({k.file(), [k](int x, int y) { return PngKindPixel(k, x, y); },
            k.kind == "palette" ? 3 : k.colours(), k.alpha(), k.bits()});
    const auto netpbm = [](int channels, uint32_t maxval, int bits) {
        return [=](int x, int y) {
            std::vector<uint32_t> out;
            for (int c = 0; c < channels; ++c)
                out.push_back(NetpbmFixtureSample(x, y, c, maxval, bits == 16 ? 65535 : 255));
            return out;
        };
    };
    runs.push_back({"rgb16.ppm", netpbm(3, 65535, 16), 3, false, 16});
    runs.push_back({"gray100.pgm", netpbm(1, 100, 8), 1, false, 8});
    // A 16-bit BMP's white stays full scale; the pixels an RLE bitmap skips are transparent.
    runs.push_back({"bmp/rgb565.bmp",
        [](int x, int y) {
            std::vector<uint32_t> out;
            for (int c : {5, 6, 5})
                out.push_back(uint32_t(std::lround(BmpField(x, y, int(out.size()), c) * 255.0 / ((1 << c) - 1))));
            return out;
        },
        3, false, 8});
    runs.push_back({"bmp/rle8.bmp",
        [](int x, int y) {
            if (RleSkipped(x, y))
                return std::vector<uint32_t>{0, 0, 0, 0};
            const std::array<uint8_t, 3> colour = KindPaletteEntry(RleIndex(x, y));
            return std::vector<uint32_t>{colour[0], colour[1], colour[2], 255};
        },
        3, true, 8});
    return runs;
}

TEST_F(DemoRun, EveryKindReadByTheDemoComesBackAsTheExactInverse)
{
    for (const KindRun& r : kindRuns()) {
        SCOPED_TRACE(r.file);
        const std::string name = r.file.substr(r.file.rfind('/') + 1);
        const std::string input = path(name);
        ASSERT_TRUE(WriteBytes(input, FixtureBytes(r.file)));
        std::string output;
        ASSERT_EQ(run(input, output), 0) << output;
        expectQuiet(output);
        const std::string result = path(name.substr(0, name.rfind('.')) + "-filtered.png");
        EXPECT_EQ(PngBitsAndColourType(result), std::make_pair(r.bits, (r.colours == 1 ? 0 : 2) | (r.alpha ? 4 : 0)));
        const QImage out = QImage(QString::fromStdString(result)).convertToFormat(QImage::Format_RGBA64);
        ASSERT_EQ(out.size(), QSize(kKindWidth, kKindHeight));
        const uint32_t full = r.bits == 16 ? 65535 : 255;
        const int tolerance = r.bits == 16 ? 2 : 0;
        int wrong = 0;
        for (int y = 0; y < kKindHeight; ++y) {
            const auto* row = reinterpret_cast<const uint16_t*>(out.constScanLine(y));
            for (int x = 0; x < kKindWidth; ++x) {
                const std::vector<uint32_t> in = r.pixel(x, y);
                // Qt gives every sample at 16 bits, an 8-bit one times 257.
                const auto at16 = [&](uint32_t v) { return int(v * (65535 / full)); };
                for (int c = 0; c < 3; ++c) {
                    const uint32_t expected = full - in[std::size_t(r.colours == 1 ? 0 : c)];
                    wrong += std::abs(int(row[4 * x + c]) - at16(expected)) > tolerance ? 1 : 0;
                }
                wrong += int(row[4 * x + 3]) != (r.alpha ? at16(in.back()) : 65535) ? 1 : 0;
            }
        }
        EXPECT_EQ(wrong, 0);
        std::remove(result.c_str());
    }
}

} // namespace
