// The demo program run as a user runs it, over small images of every kind it keeps: gray and RGB,
// 8 and 16 bits, with and without alpha, a side past the 16-bit limit, CMYK JPEGs; and over files
// it must refuse, each with its own reason. Results are read back with Qt's readers and the PNG
// header, not with the demo's own code.

#include "demo/DemoRun.h"
#include "tools/demo/run/PngWriter.h"

#include <QByteArray>
#include <QFile>
#include <QImage>

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include <jpeglib.h>

using namespace Vemar::Demo;
using namespace Vemar::Testing::DemoImages;
using Vemar::Testing::DemoRun;
using Vemar::Testing::FixtureBytes;

namespace {

// Bit depth and colour type from a PNG's header.
std::pair<int, int> pngKind(const std::string& file)
{
    QFile f(QString::fromStdString(file));
    if (!f.open(QIODevice::ReadOnly))
        return {0, -1};
    const QByteArray head = f.read(26);
    return head.size() == 26 ? std::make_pair(int(uint8_t(head[24])), int(uint8_t(head[25]))) : std::make_pair(0, -1);
}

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
    EXPECT_EQ(pngKind(result), std::make_pair(c.bits, c.colourType));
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

// Files of another encoder than the demo's writer (tests/data/demo/make-fixtures.py): a palette, a
// 4-bit gray, an interlaced and a tRNS PNG, and a GIF, still and animated. Every colour comes back
// inverted, every alpha as it was; the kind of the result says what the demo made of the file.
struct FixtureCase
{
    const char* file;
    int colourType; // of the result
    const char* conversion; // the note the demo prints
    std::function<std::array<int, 4>(int x, int y)> pixel; // red, green, blue, alpha of the input
};

std::array<int, 4> opaque(const std::array<uint8_t, 3>& c)
{
    return {c[0], c[1], c[2], 255};
}

const FixtureCase kFixtureCases[] = {
    {"palette.png", 2, "palette expanded to RGB", [](int x, int y) { return opaque(FixturePaletteColour(x, y)); }},
    {"gray4.png", 0, "4-bit gray widened to 8 bits",
        [](int x, int y) {
            const int v = FixtureGray4(x, y);
            return std::array<int, 4>{v, v, v, 255};
        }},
    {"interlaced.png", 2, nullptr, [](int x, int y) { return opaque(FixtureRgb(x, y)); }},
    {"trns.png", 6, "the transparent colour (tRNS) made an alpha channel",
        [](int x, int y) {
            return FixtureKeyed(x, y) ? std::array<int, 4>{10, 20, 30, 0} : opaque(FixtureRgb(x, y));
        }},
    {"palette.gif", 2, "palette expanded to RGB", [](int x, int y) { return opaque(FixturePaletteColour(x, y)); }},
    {"animated.gif", 2, "only the first of the GIF's 3 frames is read; the other 2 are left out",
        [](int x, int y) { return opaque(FixturePaletteColour(x, y)); }},
};

TEST_F(DemoRun, FilesOfAnotherEncoderAreReadWholeAndInverted)
{
    for (const FixtureCase& c : kFixtureCases) {
        SCOPED_TRACE(c.file);
        std::string output;
        ASSERT_EQ(run(fixture(c.file), output), 0) << output;
        expectQuiet(output);
        if (c.conversion != nullptr) {
            EXPECT_NE(output.find(std::string("converted: ") + c.conversion), std::string::npos) << output;
        }
        std::string result = path(c.file);
        result = result.substr(0, result.rfind('.')) + "-filtered.png";
        EXPECT_EQ(pngKind(result), std::make_pair(8, c.colourType));
        const QImage out = QImage(QString::fromStdString(result)).convertToFormat(QImage::Format_ARGB32);
        ASSERT_EQ(out.size(), QSize(kFixtureWidth, kFixtureHeight));
        int wrong = 0;
        for (int y = 0; y < kFixtureHeight; ++y) {
            for (int x = 0; x < kFixtureWidth; ++x) {
                const std::array<int, 4> in = c.pixel(x, y);
                const QRgb p = out.pixel(x, y);
                wrong += qRed(p) != 255 - in[0] || qGreen(p) != 255 - in[1] || qBlue(p) != 255 - in[2]
                        || qAlpha(p) != in[3]
                    ? 1
                    : 0;
            }
        }
        EXPECT_EQ(wrong, 0);
        std::remove(result.c_str());
    }
}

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
        EXPECT_EQ(pngKind(result), std::make_pair(r.bits, (r.colours == 1 ? 0 : 2) | (r.alpha ? 4 : 0)));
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
        EXPECT_EQ(pngKind(result), std::make_pair(8, 2));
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

TEST_F(DemoRun, FilesThatAreNoImageAreRefusedEachWithItsReason)
{
    const auto make = [&](const std::string& name, const QByteArray& bytes) {
        QFile f(QString::fromStdString(path(name)));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
    };
    make("empty.png", QByteArray());
    make("notes.png", QByteArray("a shopping list, not a picture\n"));
    make("scan.tif", QByteArray("II*\0", 4) + QByteArray(60, '\0'));
    make("cut.png", QByteArray("\x89PNG\r\n\x1a\n\0\0\0\x0dIHDR\0\0\0\x10\0\0\0\x10\x08\x02\0\0\0", 29));
    const struct
    {
        const char* file;
        const char* reason;
    } cases[] = {
        {"missing.png", "no such file"},
        {"empty.png", "the file is empty"},
        {"notes.png", "not an image"},
        {"scan.tif", "a TIFF image, a format Qt cannot read here"},
        {"cut.png", "the PNG file is truncated"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        std::string output;
        EXPECT_EQ(run(path(c.file), output), 1);
        EXPECT_NE(output.find("demo failed: " + path(c.file) + ": " + c.reason), std::string::npos) << output;
        expectQuiet(output);
    }
}

} // namespace
