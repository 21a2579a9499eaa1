// A damaged or truncated input is refused: one line that says what is wrong with it, a non-zero
// exit, no run, and nothing written (an earlier result stays as it was). The files are made by
// other encoders than the demo's writer: JPEGs by libjpeg, PNGs and the GIF by Python
// (tests/data/demo/make-fixtures.py), the BMP by Qt; then cut or spoiled here. The XPM and PBM
// files, whose missing or spoiled pixels Qt's readers would make up without a word, are written
// here.

#include "demo/DemoRun.h"

#include <QBuffer>
#include <QImage>

#include <gtest/gtest.h>

#include <functional>
#include <string>

using namespace Vemar::Testing::DemoImages;
using Vemar::Testing::DemoRun;
using Vemar::Testing::FixtureBytes;

namespace {

std::string jpegBytes(int components, J_COLOR_SPACE space, const std::string& scratch, bool arithmetic = false)
{
    JpegSpec spec;
    spec.width = 64;
    spec.height = 48;
    spec.components = components;
    spec.space = space;
    spec.arithmetic = arithmetic;
    WriteJpeg(scratch, spec, [](int x, int y, int c) { return uint8_t(x * 3 + y * 5 + c * 40); });
    const std::string bytes = ReadBytes(scratch);
    std::remove(scratch.c_str());
    return bytes;
}

std::string qtBmp()
{
    QImage image(40, 30, QImage::Format_RGB32);
    image.fill(qRgb(10, 200, 30));
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "bmp");
    return bytes.toStdString();
}

// Byte at of the bytes with its bits flipped.
std::string flipped(std::string bytes, std::size_t at)
{
    bytes[at] = char(bytes[at] ^ 0x5A);
    return bytes;
}

std::size_t chunkData(const std::string& png, const std::string& type)
{
    return png.find(type) + 4;
}

// A 3 x 2 XPM of red (a) and green (b) whose colours and rows are these.
std::string xpmOf(const std::string& colourA, const std::string& firstRow)
{
    return "/* XPM */\nstatic char *x[] = {\n\"3 2 2 1\",\n\"a c " + colourA + "\",\n\"b c #00ff00\",\n\"" + firstRow
        + "\",\n\"bab\"};\n";
}

struct DamageCase
{
    const char* name; // the input's file name
    std::function<std::string(const std::string& scratch)> bytes;
    const char* reason; // what the demo says after "<path>: "
};

const DamageCase kCases[] = {
    {"cut.jpg",
        [](const std::string& scratch) {
            const std::string whole = jpegBytes(3, JCS_RGB, scratch);
            return whole.substr(0, whole.size() * 6 / 10);
        },
        "the JPEG file is damaged: Premature end of JPEG file"},
    {"cut-cmyk.jpg",
        [](const std::string& scratch) {
            const std::string whole = jpegBytes(4, JCS_CMYK, scratch);
            return whole.substr(0, whole.size() / 2);
        },
        "the JPEG file is damaged: Premature end of JPEG file"},
    {"stray-bytes.jpg",
        [](const std::string& scratch) {
            // Three bytes between two markers of the header.
            const std::string whole = jpegBytes(1, JCS_GRAYSCALE, scratch);
            const std::size_t second = whole.find("\xff\xdb");
            return whole.substr(0, second) + std::string(3, '\0') + whole.substr(second);
        },
        "the JPEG file is damaged: Corrupt JPEG data: 3 extraneous bytes before marker 0xdb"},
    {"claims-huge-size.jpg",
        [](const std::string& scratch) {
            // A 64 x 48 file whose frame header says 65500 x 2048: far more than its data hold, yet
            // within the swap room of any machine the tests run on, so that the damage is what is
            // refused (a claim past the free room is refused for the room, before the read).
            std::string bytes = jpegBytes(1, JCS_GRAYSCALE, scratch);
            const std::size_t frame = bytes.find("\xff\xc0");
            bytes[frame + 5] = char(2048 >> 8);
            bytes[frame + 6] = char(2048 & 0xFF);
            bytes[frame + 7] = char(0xFF);
            bytes[frame + 8] = char(0xDC);
            return bytes;
        },
        "the JPEG file is damaged: Corrupt JPEG data: premature end of data segment"},
    {"short-scan.jpg",
        [](const std::string& scratch) {
            // An arithmetic-coded 64 x 48 file whose frame header (SOF9) says 64 x 3000.
            std::string bytes = jpegBytes(3, JCS_RGB, scratch, true);
            const std::size_t frame = bytes.find("\xff\xc9");
            bytes[frame + 5] = char(3000 >> 8);
            bytes[frame + 6] = char(3000 & 0xFF);
            return bytes;
        },
        "the JPEG file is cut short, or its last rows are one flat colour: its arithmetic-coded data end at row 48 of "
        "the 3000 it claims"},
    {"cut-in-pixels.png",
        [](const std::string&) {
            const std::string whole = FixtureBytes("palette.png");
            return whole.substr(0, chunkData(whole, "IDAT") + 20);
        },
        "the PNG file is truncated: its IDAT chunk at byte"},
    {"no-end.png",
        [](const std::string&) {
            const std::string whole = FixtureBytes("interlaced.png");
            return whole.substr(0, whole.size() - 12);
        },
        "the PNG file is truncated: it ends before its IEND chunk"},
    {"spoiled-pixels.png",
        [](const std::string&) {
            const std::string whole = FixtureBytes("gray4.png");
            return flipped(whole, chunkData(whole, "IDAT") + 10);
        },
        "the PNG data cannot be decoded: "},
    {"spoiled-checksum.png",
        [](const std::string&) {
            const std::string whole = FixtureBytes("trns.png");
            return flipped(whole, whole.rfind("IEND") - 6);
        },
        "the PNG data cannot be decoded: IDAT: CRC error"},
    {"cut.gif",
        [](const std::string&) {
            const std::string whole = FixtureBytes("palette.gif");
            return whole.substr(0, whole.size() / 2);
        },
        "the GIF file is truncated: it ends before its trailer"},
    {"cut.bmp", [](const std::string&) { return qtBmp().substr(0, 3000); },
        "the BMP file is truncated: its pixels end at byte 3654, the file after 3000 bytes"},
    // Qt's reader would fill the row with the first colour,
    {"short-row.xpm", [](const std::string&) { return xpmOf("red", "ab"); },
        "the XPM file is damaged: its row 1 gives 2 of the 3 pixels of a row\n"},
    // take the first colour for a pixel the table does not give,
    {"unknown-pixel.xpm", [](const std::string&) { return xpmOf("red", "abz"); },
        "the XPM file is damaged: pixel 3 of its row 1 is \"z\", characters its colour table does not give\n"},
    // make an unknown colour black,
    {"unknown-colour.xpm", [](const std::string&) { return xpmOf("nosuchcolour", "aba"); },
        "the XPM file gives its pixels \"a\" a colour Qt's reader does not know: \"nosuchcolour\"\n"},
    // and make a pixel of 2 white.
    {"digit.pbm", [](const std::string&) { return std::string("P1\n3 2\n0 2 0\n1 0 1\n"); },
        "the PBM file is damaged: pixel 2 of its row 1 is 2, not 0 or 1\n"},
};

TEST_F(DemoRun, DamagedInputIsRefusedAndNothingIsWritten)
{
    for (const DamageCase& c : kCases) {
        SCOPED_TRACE(c.name);
        const std::string input = path(c.name);
        ASSERT_TRUE(WriteBytes(input, c.bytes(path("scratch"))));
        std::string result = input.substr(0, input.rfind('.')) + "-filtered.png";
        ASSERT_TRUE(WriteBytes(result, "an earlier result"));
        const std::vector<std::string> before = files();

        std::string output;
        EXPECT_EQ(run(input, output), 1);
        EXPECT_NE(output.find("demo failed: " + input + ": " + c.reason), std::string::npos) << output;
        EXPECT_EQ(output.find("demo failed:"), output.rfind("demo failed:")) << output;
        EXPECT_EQ(output.find("Tessaly:"), std::string::npos) << "a run started:\n" << output;
        expectQuiet(output);
        EXPECT_EQ(files(), before);
        EXPECT_EQ(ReadBytes(result), "an earlier result");
        std::remove(input.c_str());
        std::remove(result.c_str());
    }
}

} // namespace
