// A CMYK JPEG's result is converted to sRGB on the colour engine's most accurate path: over a
// 16^4 grid of ink values every pixel of the result lies within 2 levels of the same two profiles'
// transform evaluated without a precalculated grid (whose interpolation alone is 15 levels off
// near the edge of the sRGB gamut). The JPEG is written and decoded by libjpeg here, so the
// reference starts from exactly the samples the demo read.

#include "demo/DemoRun.h"

#include "cmm/BuiltinProfiles.h"
#include "cmm/Profile.h"
#include "cmm/XForm.h"

#include <QImage>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>

using namespace Vemar;
using namespace Vemar::Testing::DemoImages;
using Vemar::Testing::DemoRun;

namespace {

constexpr CMM::cColorFormat kRgb16 = 2 | 3 << 3 | 6 << 16;

TEST_F(DemoRun, CmykIsWrittenWithin2LevelsOfTheTransformWithoutPrecalculation)
{
    // Ink level i of 16 is i x 17; pixel n holds levels (n, n / 16, n / 256, n / 4096) mod 16. An
    // Adobe file stores 255 - ink.
    const std::string input = path("grid.jpg");
    ASSERT_TRUE(WriteJpeg(input, CmykJpegSpec(256, 256, 100), [](int x, int y, int c) {
        const int n = y * 256 + x;
        return uint8_t(255 - (n >> (4 * c) & 15) * 17);
    }));
    int width = 0;
    int height = 0;
    int components = 0;
    const std::vector<uint8_t> stored = DecodeJpeg(input, width, height, components);
    ASSERT_EQ(components, 4);

    std::string output;
    ASSERT_EQ(run(input, output), 0) << output;
    expectQuiet(output);
    const QImage result
        = QImage(QString::fromStdString(path("grid-filtered.png"))).convertToFormat(QImage::Format_RGB888);
    ASSERT_EQ(result.size(), QSize(width, height));

    // The document is meant in the bundled CMYK profile; the filter inverts the ink, which makes
    // it the stored samples again.
    CMM::cProfile::ptr_t cmyk(new CMM::cProfile);
    const std::string bundled = ReadBytes(VEMAR_SOURCE_DIR "/resources/cmyk.icc");
    ASSERT_TRUE(cmyk->OpenFromMemory(bundled.data(), int(bundled.size())));
    const CMM::cProfile::ptr_t srgb = CMM::MakeSRGBProfile();
    const CMM::cXForm exact(
        cmyk.get(), CMM::FMT_CMYK_16, srgb.get(), kRgb16, CMM::IntentPerceptual, CMM::XFormFlag::NoPrecalculation);
    ASSERT_TRUE(exact.IsValid());
    int worst = 0;
    for (int y = 0; y < height; ++y) {
        const uchar* row = result.constScanLine(y);
        for (int x = 0; x < width; ++x) {
            const std::size_t i = std::size_t(y * width + x);
            uint16_t ink[4];
            for (int c = 0; c < 4; ++c)
                ink[c] = uint16_t(stored[4 * i + std::size_t(c)] * 257);
            uint16_t rgb[3];
            exact.Eval(ink, rgb);
            for (int c = 0; c < 3; ++c)
                worst = std::max(worst, std::abs(int(row[3 * x + c]) - (rgb[c] + 128) / 257));
        }
    }
    EXPECT_LE(worst, 2);
}

} // namespace
