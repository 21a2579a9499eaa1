// The demo program run as a user runs it over files of another encoder than its own writer, read
// by Qt's readers or its own, and over files it must refuse, each with its own reason. Results are
// read back with Qt's readers and the PNG header, not with the demo's own code.

#include "demo/DemoRun.h"

#include <QFile>
#include <QImage>

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <functional>
#include <string>
#include <sys/stat.h>

using namespace Vemar::Testing::DemoImages;
using Vemar::Testing::DemoRun;

namespace {

using Vemar::Testing::PngBitsAndColourType;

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
        EXPECT_EQ(PngBitsAndColourType(result), std::make_pair(8, c.colourType));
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
    // An uncompressed TGA without an ID field, 2 x 2 pixels of 24 bits: its first four bytes are
    // those of a cursor's header (which Qt's icon reader takes it for), its next two an empty count.
    make("uncompressed.tga", QByteArray("\0\0\2\0\0\0\0\0\0\0\0\0\2\0\2\0\x18\x20", 18) + QByteArray(12, '\x7f'));
    ASSERT_EQ(::mkfifo(path("pipe.png").c_str(), 0600), 0);
    const struct
    {
        const char* file;
        const char* reason;
    } cases[] = {
        {"missing.png", "no such file"},
        {"empty.png", "the file is empty"},
        {"notes.png", "not an image"},
        {"scan.tif", "a TIFF image, a format Qt cannot read here"},
        // A kind the demo does not read, said as of any other.
        {"uncompressed.tga", "not an image: none of the formats Qt reads here ("},
        {"cut.png", "the PNG file is truncated"},
        // Neither has a size to tell, and a read of either may wait, or never end.
        {"pipe.png", "a named pipe, not a regular file\n"},
        {"/dev/zero", "a device, not a regular file\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        const std::string file = c.file[0] == '/' ? std::string(c.file) : path(c.file);
        std::string output;
        EXPECT_EQ(run(file, output), 1);
        EXPECT_NE(output.find("demo failed: " + file + ": " + c.reason), std::string::npos) << output;
        expectQuiet(output);
    }
}

} // namespace
