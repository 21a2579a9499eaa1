// The demo program run as a user runs it, over small images of every kind it keeps: gray and RGB,
// 8 and 16 bits, with and without alpha, a side past the 16-bit limit, CMYK JPEGs, a camera's photo
// and the bundled one. Results are read back with Qt's readers and the PNG header, not with the
// demo's own code. (Files of other encoders: DemoFixtureFiles_test and DemoKinds_test.)

#include "demo/DemoRun.h"
#include "tools/demo/run/PngWriter.h"

#include <QByteArray>
#include <QColor>
#include <QFile>
#include <QImage>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

using namespace Vemar::Demo;
using namespace Vemar::Testing::DemoImages;
using Vemar::Testing::DemoRun;

namespace {

using Vemar::Testing::PngBitsAndColourType;

// A sample pattern that visits the whole range, including 0 and full scale.
uint16_t pattern16(int32_t x, int32_t y, int32_t c)
{
    return uint16_t((x * 2111 + y * 977 + c * 12345) * 13);
}

struct PngCase
{
    const char* name;
    int32_t width;
    int32_t height;
    ColourModel model;
    int32_t bits;
    bool alpha;
    int colourType; // as the PNG header says
};

const PngCase kPngCases[] = {
    {"Gray8", 40, 30, ColourModel::Gray, 8, false, 0},
    {"Gray16", 40, 30, ColourModel::Gray, 16, false, 0},
    {"GrayAlpha8", 40, 30, ColourModel::Gray, 8, true, 4},
    {"GrayAlpha16", 40, 30, ColourModel::Gray, 16, true, 4},
    {"RGB16", 40, 30, ColourModel::RGB, 16, false, 2},
    {"RGBA8", 40, 30, ColourModel::RGB, 8, true, 6},
    {"RGBA16", 40, 30, ColourModel::RGB, 16, true, 6},
    {"RGBWiderThan16Bits", 33000, 2, ColourModel::RGB, 8, false, 2},
};

DemoImage patternImage(const PngCase& c)
{
    DemoImage image;
    image.width = c.width;
    image.height = c.height;
    image.model = c.model;
    image.bits = c.bits;
    const int32_t colours = c.model == ColourModel::Gray ? 1 : 3;
    const int32_t planes = colours + (c.alpha ? 1 : 0);
    for (int32_t p = 0; p < planes; ++p) {
        std::vector<uint8_t> plane(image.planeBytes());
        for (int32_t y = 0; y < c.height; ++y) {
            for (int32_t x = 0; x < c.width; ++x) {
                const uint16_t v = pattern16(x, y, p);
                const std::size_t i = std::size_t(y) * std::size_t(c.width) + std::size_t(x);
                if (c.bits == 16)
                    std::memcpy(&plane[2 * i], &v, 2);
                else
                    plane[i] = uint8_t(v >> 8);
            }
        }
        using Vemar::DataStorage::DataChannel;
        DataChannel::ptr_t channel(new DataChannel(QSize(c.width, c.height),
            c.bits == 16 ? Vemar::DataStorage::ChannelType_u16 : Vemar::DataStorage::ChannelType_u8));
        EXPECT_TRUE(channel->writeRect(channel->bounds(), plane.data(), int64_t(c.width) * (c.bits / 8)));
        (p < colours ? image.planes.emplace_back() : image.alpha) = std::move(channel);
    }
    return image;
}

class DemoPngCases : public DemoRun, public ::testing::WithParamInterface<PngCase>
{
};

TEST_P(DemoPngCases, ResultKeepsKindDepthAndAlphaAndInvertsTheColours)
{
    const PngCase& c = GetParam();
    const std::string input = path("input.png");
    std::string error;
    ASSERT_TRUE(WritePng(patternImage(c), QString::fromStdString(input), {}, error)) << error;
    std::string output;
    ASSERT_EQ(run(input, output), 0) << output;
    expectQuiet(output);

    const std::string result = path("input-filtered.png");
    EXPECT_EQ(PngBitsAndColourType(result), std::make_pair(c.bits, c.colourType));
    const QImage in = QImage(QString::fromStdString(input)).convertToFormat(QImage::Format_RGBA64);
    const QImage out = QImage(QString::fromStdString(result)).convertToFormat(QImage::Format_RGBA64);
    ASSERT_EQ(out.size(), in.size());
    // 16-bit samples travel through the plug-in's range 0..32768 and back.
    const int tolerance = c.bits == 16 ? 2 : 0;
    std::size_t wrongColour = 0;
    std::size_t wrongAlpha = 0;
    for (int32_t y = 0; y < in.height(); ++y) {
        const auto* a = reinterpret_cast<const uint16_t*>(in.constScanLine(y));
        const auto* b = reinterpret_cast<const uint16_t*>(out.constScanLine(y));
        for (int32_t x = 0; x < in.width(); ++x) {
            for (int k = 0; k < 3; ++k)
                wrongColour += std::abs(int(b[4 * x + k]) - (65535 - int(a[4 * x + k]))) > tolerance ? 1 : 0;
            wrongAlpha += b[4 * x + 3] != a[4 * x + 3] ? 1 : 0;
        }
    }
    EXPECT_EQ(wrongColour, 0u);
    EXPECT_EQ(wrongAlpha, 0u);
}

INSTANTIATE_TEST_SUITE_P(EveryKind, DemoPngCases, ::testing::ValuesIn(kPngCases),
    [](const ::testing::TestParamInfo<PngCase>& info) { return std::string(info.param.name); });

// A CMYK JPEG as Adobe's programs write it (inverted samples), of four 16 x 16 patches of ink.
bool writeCmykJpeg(const std::string& file, const uint8_t inks[4][4], const std::vector<uint8_t>& profile)
{
    JpegSpec spec = CmykJpegSpec(64, 16, 100);
    spec.profile = profile;
    return WriteJpeg(file, spec, [&](int x, int, int k) { return uint8_t(255 - inks[x / 16][k]); });
}

TEST_F(DemoRun, CmykJpegIsFilteredAsCmykAndWrittenAsSrgb)
{
    // Inverted by the filter: all ink becomes none (white), none but magenta becomes magenta,
    // none but black becomes rich CMY, no ink becomes all ink.
    const uint8_t inks[4][4] = {{255, 255, 255, 255}, {255, 0, 255, 255}, {255, 255, 255, 0}, {0, 0, 0, 0}};
    std::ifstream icc(VEMAR_SOURCE_DIR "/resources/cmyk.icc", std::ios::binary);
    const std::vector<uint8_t> bundled((std::istreambuf_iterator<char>(icc)), std::istreambuf_iterator<char>());
    ASSERT_FALSE(bundled.empty());
    for (bool embedded : {false, true}) {
        SCOPED_TRACE(embedded ? "embedded profile" : "no profile");
        const std::string input = path("cmyk.jpg");
        ASSERT_TRUE(writeCmykJpeg(input, inks, embedded ? bundled : std::vector<uint8_t>()));
        std::string output;
        ASSERT_EQ(run(input, output), 0) << output;
        expectQuiet(output);
        EXPECT_NE(output.find("JPEG, CMYK"), std::string::npos) << output;
        EXPECT_NE(output.find("Document: CMYK"), std::string::npos) << output;
        EXPECT_EQ(output.find("bundled CMYK profile") != std::string::npos, !embedded) << output;

        const std::string result = path("cmyk-filtered.png");
        EXPECT_EQ(PngBitsAndColourType(result), std::make_pair(8, 2));
        const QImage out = QImage(QString::fromStdString(result)).convertToFormat(QImage::Format_RGB888);
        ASSERT_EQ(out.size(), QSize(64, 16));
        auto at = [&](int patch) { return QColor(out.pixel(patch * 16 + 8, 8)); };
        EXPECT_GE(std::min({at(0).red(), at(0).green(), at(0).blue()}), 245);
        EXPECT_GT(at(1).red(), 180);
        EXPECT_LT(at(1).green(), 90);
        EXPECT_GT(at(1).blue(), 90);
        EXPECT_LT(std::max({at(2).red(), at(2).green(), at(2).blue()}), 110);
        EXPECT_LT(std::max({at(3).red(), at(3).green(), at(3).blue()}), 60);
    }
}

TEST_F(DemoRun, CameraPhotoComesBackUpright)
{
    // A photo of 40 x 24 pixels as stored that its EXIF orientation (6) turns upright.
    const std::string input = path("portrait.jpg");
    JpegSpec spec;
    spec.width = 40;
    spec.height = 24;
    ASSERT_TRUE(WriteJpeg(input, spec, [](int x, int y, int c) { return uint8_t(x * 5 + y * 7 + c * 60); }));
    int width = 0;
    int height = 0;
    int components = 0;
    const std::vector<uint8_t> stored = DecodeJpeg(input, width, height, components);
    ASSERT_TRUE(WriteBytes(input, WithExif(ReadBytes(input), OrientationBlock(6, true))));
    std::string output;
    ASSERT_EQ(run(input, output), 0) << output;
    expectQuiet(output);
    EXPECT_NE(output.find("converted: EXIF orientation 6 applied: turned 90 degrees clockwise"), std::string::npos)
        << output;

    const QImage out
        = QImage(QString::fromStdString(path("portrait-filtered.png"))).convertToFormat(QImage::Format_RGB888);
    ASSERT_EQ(out.size(), QSize(height, width));
    int wrong = 0;
    for (int y = 0; y < out.height(); ++y) {
        for (int x = 0; x < out.width(); ++x) {
            // Turned clockwise: the stored image's left column is the top row, read from the bottom.
            const uint8_t* in = &stored[std::size_t(((height - 1 - x) * width + y) * components)];
            const uint8_t* got = out.constScanLine(y) + 3 * x;
            for (int c = 0; c < 3; ++c)
                wrong += got[c] != 255 - in[c];
        }
    }
    EXPECT_EQ(wrong, 0);
}

TEST_F(DemoRun, BundledPhotoReadsWithoutWarnings)
{
    const std::string input = path("chelsea.png");
    ASSERT_TRUE(QFile::copy(VEMAR_SOURCE_DIR "/resources/demo/chelsea.png", QString::fromStdString(input)));
    std::string output;
    ASSERT_EQ(run(input, output), 0) << output;
    expectQuiet(output);
    EXPECT_NE(output.find("PNG, RGB, 8 bits a sample"), std::string::npos) << output;
}

} // namespace
