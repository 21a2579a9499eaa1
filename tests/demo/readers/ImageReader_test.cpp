// The demo's readers in this process, over files of other encoders (tests/data/demo/
// make-fixtures.py, libjpeg): every PNG colour type at every depth, with and without a transparent
// colour, plain and interlaced, alone and as an icon's image, and PGM and PPM files, each read
// sample by sample exactly; an animation's left-out frames said; and small files that claim a huge
// size refused without the memory the claim asks for.

#include "demo/DemoRun.h"
#include "support/MappedBytes.h"
#include "support/ScratchFolder.h"
#include "tools/demo/readers/ImageClaim.h"
#include "tools/demo/readers/ImageReader.h"

#include <QImageReader>

#include <gtest/gtest.h>

#include <QBuffer>
#include <QImage>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

using namespace Vemar::Demo;
using namespace Vemar::Testing::DemoImages;
using Vemar::Testing::FixtureBytes;
using Vemar::Testing::FixturePath;

namespace {

std::optional<DemoImage> read(const std::string& path, std::string& error)
{
    return ReadImage(QString::fromStdString(path), {}, error);
}

uint32_t sampleAt(const Vemar::DataStorage::DataChannel& channel, int x, int y)
{
    uint8_t bytes[2] = {};
    EXPECT_TRUE(channel.readRect(Vemar::DataStorage::DataRect(x, y, x + 1, y + 1), bytes, 2));
    if (channel.elementSize() == 1)
        return bytes[0];
    uint16_t v = 0;
    std::memcpy(&v, bytes, 2);
    return v;
}

// The image's samples of pixel (x, y): its colours, then its alpha when it has one.
std::vector<uint32_t> pixelOf(const DemoImage& image, int x, int y)
{
    std::vector<uint32_t> out;
    for (const auto& channel : image.channels())
        out.push_back(sampleAt(*channel, x, y));
    return out;
}

bool noted(const DemoImage& image, const std::string& text)
{
    for (const std::string& c : image.conversions)
        if (c.find(text) != std::string::npos)
            return true;
    return false;
}

// The image of a PNG kind's fixture, each sample as stored.
void expectAsStored(const DemoImage& image, const PngKind& k)
{
    EXPECT_EQ(image.model, k.gray() ? ColourModel::Gray : ColourModel::RGB);
    EXPECT_EQ(image.bits, k.bits());
    EXPECT_EQ(image.hasAlpha(), k.alpha());
    ASSERT_EQ(image.width, kKindWidth);
    ASSERT_EQ(image.height, kKindHeight);
    int wrong = 0;
    for (int y = 0; y < kKindHeight; ++y)
        for (int x = 0; x < kKindWidth; ++x)
            if (pixelOf(image, x, y) != PngKindPixel(k, x, y) && ++wrong <= 3)
                ADD_FAILURE() << "pixel (" << x << ", " << y << ") differs";
    EXPECT_EQ(wrong, 0);
}

TEST(ImageReader, EveryPngKindIsReadAsStored)
{
    const std::vector<PngKind> kinds = AllPngKinds();
    ASSERT_EQ(kinds.size(), 52u);
    for (const PngKind& k : kinds) {
        SCOPED_TRACE(k.file());
        std::string error;
        const std::optional<DemoImage> image = read(FixturePath(k.file()), error);
        ASSERT_TRUE(image) << error;
        expectAsStored(*image, k);
        EXPECT_EQ(noted(*image, "the transparent colour (tRNS) made an alpha channel"), k.trns && k.kind != "palette");
    }
}

// An interlaced image taller than a band of 64 rows, as the demo stores an image: each band takes
// the rows of every pass that fall in it.
TEST(ImageReader, AnInterlacedPngTallerThanABandIsReadAsStored)
{
    std::string error;
    const std::optional<DemoImage> image = read(FixturePath("tall-interlaced.png"), error);
    ASSERT_TRUE(image) << error;
    ASSERT_EQ(image->width, 29);
    ASSERT_EQ(image->height, 150);
    EXPECT_EQ(image->bits, 16);
    EXPECT_TRUE(image->hasAlpha());
    int wrong = 0;
    for (int y = 0; y < image->height; ++y) {
        for (int x = 0; x < image->width; ++x) {
            const std::vector<uint32_t> expected
                = {KindSample(x, y, 0, 16), KindSample(x, y, 1, 16), KindSample(x, y, 2, 16), KindSample(x, y, 3, 16)};
            if (pixelOf(*image, x, y) != expected && ++wrong <= 3)
                ADD_FAILURE() << "pixel (" << x << ", " << y << ") differs";
        }
    }
    EXPECT_EQ(wrong, 0);
}

// An icon file whose one image is the PNG file png, its directory entry saying 256 x 256 (0).
std::string iconHolding(const std::string& png, int copies = 1)
{
    std::string icon("\0\0\1\0", 4);
    icon += char(copies);
    icon += '\0';
    const uint32_t size = uint32_t(png.size());
    for (int i = 0; i < copies; ++i) {
        const uint32_t at = uint32_t(6 + 16 * copies) + uint32_t(i) * size;
        const char entry[16] = {0, 0, 0, 0, 1, 0, 32, 0, char(size), char(size >> 8), char(size >> 16), char(size >> 24),
            char(at), char(at >> 8), char(at >> 16), char(at >> 24)};
        icon += std::string(entry, 16);
    }
    for (int i = 0; i < copies; ++i)
        icon += png;
    return icon;
}

// An icon's PNG image is read as the PNG file is, alpha kept (Qt's reader, which read it before,
// made some gray kinds RGB and said nothing of a palette or a tRNS).
TEST(ImageReader, AnIconsPngImageIsReadAsThePngFileIs)
{
    char pattern[] = "/tmp/vemar-icon-png-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    const std::unique_ptr<char, void (*)(char*)> folder(pattern, [](char* made) { std::filesystem::remove_all(made); });
    const std::string icon = std::string(pattern) + "/image.ico";
    for (const PngKind& k : AllPngKinds()) {
        SCOPED_TRACE(k.file());
        ASSERT_TRUE(WriteBytes(icon, iconHolding(FixtureBytes(k.file()))));
        std::string error;
        const std::optional<DemoImage> png = read(FixturePath(k.file()), error);
        ASSERT_TRUE(png) << error;
        const std::optional<DemoImage> image = read(icon, error);
        ASSERT_TRUE(image) << error;
        expectAsStored(*image, k);
        EXPECT_EQ(image->format, "ICO (PNG image)" + png->format.substr(3));
        EXPECT_EQ(image->conversions, png->conversions);
    }
}

// The PNG file with its palette (PLTE) cut to its first entries.
std::string withPaletteCutTo(const std::string& png, int entries)
{
    std::string out = png.substr(0, 8);
    for (const auto& [type, body] : PngChunks(png))
        out += PngChunk(type, type == "PLTE" ? body.substr(0, std::size_t(3 * entries)) : body);
    return out;
}

// An index past the palette's entries (a damaged file, which libpng reads all the same) gives
// opaque black, as libpng and viewers make it, and the demo says how many pixels had one.
TEST(ImageReader, APngIndexPastItsPaletteIsMadeBlackAndSaid)
{
    const struct
    {
        PngKind kind;
        int entries; // of the cut palette
        bool icon; // the PNG image of an icon
        const char* made;
    } cases[] = {
        {{"palette", 8, false, false}, 2, false, "black"},
        {{"palette", 4, false, true}, 10, false, "black"},
        // Palette alpha (tRNS) for fewer entries than the cut palette keeps.
        {{"palette", 8, true, false}, 160, false, "opaque black"},
        {{"palette", 8, true, true}, 160, false, "opaque black"},
        {{"palette", 2, false, false}, 1, false, "black"},
        {{"palette", 8, false, false}, 2, true, "black"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.kind.file() + " cut to " + std::to_string(c.entries) + (c.icon ? " in an icon" : ""));
        const std::string png = withPaletteCutTo(FixtureBytes(c.kind.file()), c.entries);
        const std::string file
            = Vemar::Testing::ScratchFolder::path() + (c.icon ? "past-palette.ico" : "past-palette.png");
        ASSERT_TRUE(WriteBytes(file, c.icon ? iconHolding(png) : png));
        std::string error;
        const std::optional<DemoImage> image = read(file, error);
        std::remove(file.c_str());
        ASSERT_TRUE(image) << error;
        ASSERT_EQ(image->width, kKindWidth);
        ASSERT_EQ(image->height, kKindHeight);
        int past = 0;
        int wrong = 0;
        for (int y = 0; y < kKindHeight; ++y) {
            for (int x = 0; x < kKindWidth; ++x) {
                std::vector<uint32_t> expected = PngKindPixel(c.kind, x, y);
                if (int(KindSample(x, y, 0, c.kind.depth)) % KindPaletteSize(c.kind.depth) >= c.entries) {
                    ++past;
                    expected = c.kind.trns ? std::vector<uint32_t>{0, 0, 0, 255} : std::vector<uint32_t>{0, 0, 0};
                }
                if (pixelOf(*image, x, y) != expected && ++wrong <= 3)
                    ADD_FAILURE() << "pixel (" << x << ", " << y << ") differs";
            }
        }
        EXPECT_EQ(wrong, 0);
        ASSERT_GT(past, 1);
        const std::string entries = std::to_string(c.entries) + (c.entries == 1 ? " entry" : " entries");
        EXPECT_EQ(image->conversions,
            (std::vector<std::string>{std::string("palette expanded to RGB") + (c.kind.trns ? " with alpha" : ""),
                "the " + std::to_string(past) + " pixels whose indices lie past the palette's " + entries + " are made "
                    + c.made}));
    }
}

TEST(ImageReader, JpegOfEachCodingIsReadWhole)
{
    const struct
    {
        const char* name;
        bool progressive;
        bool arithmetic;
        int restartRows;
        bool scanEachComponent;
        int flatRows; // at the bottom, of one colour
        int grayRows; // at the bottom, of no colour
    } cases[] = {
        {"huffman", false, false, 0, false, 0, 0},
        {"huffman-progressive", true, false, 0, false, 0, 0},
        {"arithmetic", false, true, 0, false, 0, 0},
        {"arithmetic-progressive", true, true, 0, false, 0, 0},
        {"arithmetic-restarts", false, true, 1, false, 0, 0},
        // The arithmetic coder leaves out the zero bytes that rows of one colour make: the data
        // end in the last row of blocks but one.
        {"arithmetic-flat-end", false, true, 0, false, 24, 0},
        // The scans of the colour components end where the colour is gone, far before the end.
        {"arithmetic-scan-a-component", false, true, 0, true, 0, 96},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string file = Vemar::Testing::ScratchFolder::path() + c.name + ".jpg";
        JpegSpec spec;
        spec.width = 64;
        spec.height = 128;
        spec.progressive = c.progressive;
        spec.arithmetic = c.arithmetic;
        spec.restartRows = c.restartRows;
        spec.scanEachComponent = c.scanEachComponent;
        ASSERT_TRUE(WriteJpeg(file, spec, [&](int x, int y, int k) {
            if (y >= spec.height - c.flatRows)
                return uint8_t(90);
            return uint8_t(x * 3 + y * 5 + (y >= spec.height - c.grayRows ? 0 : k * 40));
        }));
        int width = 0;
        int height = 0;
        int components = 0;
        const std::vector<uint8_t> expected = DecodeJpeg(file, width, height, components);
        std::string error;
        const std::optional<DemoImage> image = read(file, error);
        std::remove(file.c_str());
        ASSERT_TRUE(image) << error;
        ASSERT_EQ(image->width, width);
        ASSERT_EQ(image->height, height);
        int wrong = 0;
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x)
                for (int k = 0; k < components; ++k)
                    wrong += pixelOf(*image, x, y)[std::size_t(k)]
                        != expected[std::size_t((y * width + x) * components + k)];
        EXPECT_EQ(wrong, 0);
    }
}

TEST(ImageReader, JpegStandsAsItsExifOrientationSaysAsQtTurnsIt)
{
    // A gray JPEG wider than high whose samples differ from pixel to pixel.
    const std::string file = Vemar::Testing::ScratchFolder::path() + "exif.jpg";
    JpegSpec spec;
    spec.width = 24;
    spec.height = 16;
    spec.components = 1;
    spec.space = JCS_GRAYSCALE;
    spec.quality = 100;
    ASSERT_TRUE(WriteJpeg(file, spec, [](int x, int y, int) { return uint8_t(x * 9 + y * 3); }));
    const std::string plain = ReadBytes(file);
    const std::string notes[] = {"", "", "mirrored left to right", "turned 180 degrees", "mirrored top to bottom",
        "mirrored left to right and turned 90 degrees anticlockwise", "turned 90 degrees clockwise",
        "mirrored left to right and turned 90 degrees clockwise", "turned 90 degrees anticlockwise"};
    for (int orientation = 1; orientation <= 8; ++orientation) {
        SCOPED_TRACE(orientation);
        ASSERT_TRUE(WriteBytes(file, WithExif(plain, OrientationBlock(orientation, orientation % 2 == 0))));
        std::string error;
        const std::optional<DemoImage> image = read(file, error);
        ASSERT_TRUE(image) << error;
        QImageReader qt(QString::fromStdString(file));
        qt.setAutoTransform(true);
        const QImage expected = qt.read().convertToFormat(QImage::Format_Grayscale8);
        ASSERT_EQ(QSize(image->width, image->height), expected.size());
        int wrong = 0;
        for (int y = 0; y < expected.height(); ++y)
            for (int x = 0; x < expected.width(); ++x)
                wrong += pixelOf(*image, x, y)[0] != expected.constScanLine(y)[x];
        EXPECT_EQ(wrong, 0);
        const std::vector<std::string> note
            = {"EXIF orientation " + std::to_string(orientation) + " applied: " + notes[orientation]};
        EXPECT_EQ(image->conversions, orientation == 1 ? std::vector<std::string>() : note);
    }
    // A damaged block leaves the image as stored.
    ASSERT_TRUE(WriteBytes(file, WithExif(plain, TiffBlock(true, {{0x0112, 4, 1, 6}}))));
    std::string error;
    const std::optional<DemoImage> image = read(file, error);
    ASSERT_TRUE(image) << error;
    EXPECT_EQ(QSize(image->width, image->height), QSize(24, 16));
    EXPECT_TRUE(image->conversions.empty());
    std::remove(file.c_str());
}

struct NetpbmCase
{
    const char* file;
    int channels;
    uint32_t maxval;
    int32_t bits; // as read
    const char* format;
    const char* note; // the scaling note, or null
};

const NetpbmCase kNetpbmCases[] = {
    {"gray16.pgm", 1, 65535, 16, "PGM, gray, 16 bits a sample", nullptr},
    {"rgb16.ppm", 3, 65535, 16, "PPM, RGB, 16 bits a sample", nullptr},
    {"gray100.pgm", 1, 100, 8, "PGM, gray, 8 bits a sample", "samples of maximum value 100 scaled to 8 bits"},
    {"rgb1000.ppm", 3, 1000, 16, "PPM, RGB, 16 bits a sample", "samples of maximum value 1000 scaled to 16 bits"},
    {"plain16.ppm", 3, 65535, 16, "PPM (plain text), RGB, 16 bits a sample", nullptr},
};

TEST(ImageReader, NetpbmKeepsItsDepthAndScalesOtherMaximaToTheNearestLevel)
{
    for (const NetpbmCase& c : kNetpbmCases) {
        SCOPED_TRACE(c.file);
        std::string error;
        const std::optional<DemoImage> image = read(FixturePath(c.file), error);
        ASSERT_TRUE(image) << error;
        EXPECT_EQ(image->format, c.format);
        EXPECT_EQ(image->bits, c.bits);
        EXPECT_FALSE(image->hasAlpha());
        ASSERT_EQ(int(image->planes.size()), c.channels);
        if (c.note != nullptr) {
            EXPECT_TRUE(noted(*image, c.note));
        } else {
            EXPECT_TRUE(image->conversions.empty());
        }
        const uint32_t full = c.bits == 16 ? 65535 : 255;
        int wrong = 0;
        for (int y = 0; y < kKindHeight; ++y)
            for (int x = 0; x < kKindWidth; ++x)
                for (int ch = 0; ch < c.channels; ++ch)
                    wrong += pixelOf(*image, x, y)[std::size_t(ch)] != NetpbmFixtureSample(x, y, ch, c.maxval, full);
        EXPECT_EQ(wrong, 0);
    }
}

struct RefusedFile
{
    const char* name;
    std::string bytes;
    const char* reason; // how the error starts
};

// Each file, written to the program's own folder (ScratchFolder), is refused for its reason.
void expectRefused(const std::vector<RefusedFile>& cases)
{
    for (const RefusedFile& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string file = Vemar::Testing::ScratchFolder::path() + c.name;
        ASSERT_TRUE(WriteBytes(file, c.bytes));
        std::string error;
        EXPECT_FALSE(read(file, error));
        EXPECT_EQ(error.rfind(c.reason, 0), 0u) << error;
        std::remove(file.c_str());
    }
}

TEST(ImageReader, NetpbmThatIsCutOrSpoiledIsRefused)
{
    const std::string rgb16 = FixtureBytes("rgb16.ppm");
    const std::string plain = FixtureBytes("plain16.ppm");
    const std::string header = "P6\n13 11\n65535\n";
    const std::vector<RefusedFile> cases = {
        {"cut.ppm", rgb16.substr(0, rgb16.size() - 1),
            "the PPM file is truncated: its samples end at byte 873, the file ends after 872 bytes"},
        {"samples-missing.pgm", "P5\n7 7\n255\n",
            "the PGM file is truncated: its samples end at byte 60, the file ends after 11 bytes"},
        // As text, at least a digit and a space each.
        {"cut-plain.pgm", "P2\n4 4\n255\n1 2 3\n",
            "the PGM file is truncated: its samples end at byte 42 or later, the file ends after 17 bytes"},
        {"cut-header.ppm", "P6\n13 11", "the PPM file is truncated: it ends inside its header"},
        {"no-maximum.pgm", "P5\n13 11\nfull\n", "the PGM file is damaged: its header holds no maximum value"},
        {"maximum-too-large.ppm", "P6\n13 11\n65536\n" + rgb16.substr(header.size()),
            "the PPM file is damaged: its maximum value 65536 is outside 1..65535"},
        {"sample-too-large.ppm", "P6\n13 11\n65534\n" + std::string(6, '\xff') + rgb16.substr(header.size() + 6),
            "the PPM file is damaged: a sample of 65535 in row 1 exceeds its maximum value 65534"},
        {"cut-plain.ppm", plain.substr(0, plain.size() * 3 / 4), "the PPM file is truncated: "},
        {"huge.pgm", "P5\n2000000000 2000000000\n255\n" + std::string(100, '\0'),
            "the PGM file claims 2000000000 x 2000000000 pixels, more than the image store takes"},
    };
    expectRefused(cases);
}

struct BmpFieldCase
{
    const char* file;
    std::array<int, 4> fieldBits; // red, green, blue, alpha; 0 for none
    int32_t bits; // as read
    const char* format;
    const char* note;
};

const BmpFieldCase kBmpFieldCases[] = {
    {"bmp/rgb555.bmp", {5, 5, 5, 0}, 8, "BMP, RGB, 16 bits a pixel (5-5-5)",
        "5-5-5 bits of red, green and blue widened to 8 bits a sample, full scale to full scale"},
    {"bmp/rgb565.bmp", {5, 6, 5, 0}, 8, "BMP, RGB, 16 bits a pixel (5-6-5)",
        "5-6-5 bits of red, green and blue widened to 8 bits a sample, full scale to full scale"},
    {"bmp/argb4444.bmp", {4, 4, 4, 4}, 8, "BMP, RGB with alpha, 16 bits a pixel (4-4-4-4)",
        "4-4-4-4 bits of red, green, blue and alpha widened to 8 bits a sample, full scale to full scale"},
    {"bmp/rgb101010a2.bmp", {10, 10, 10, 2}, 16, "BMP, RGB with alpha, 32 bits a pixel (10-10-10-2)",
        "10-10-10-2 bits of red, green, blue and alpha widened to 16 bits a sample, full scale to full scale"},
};

TEST(ImageReader, BmpFieldsAreWidenedToFullScaleRoundedToTheNearestLevel)
{
    for (const BmpFieldCase& c : kBmpFieldCases) {
        SCOPED_TRACE(c.file);
        std::string error;
        const std::optional<DemoImage> image = read(FixturePath(c.file), error);
        ASSERT_TRUE(image) << error;
        EXPECT_EQ(image->format, c.format);
        EXPECT_EQ(image->conversions, std::vector<std::string>{c.note});
        EXPECT_EQ(image->bits, c.bits);
        EXPECT_EQ(image->hasAlpha(), c.fieldBits[3] != 0);
        ASSERT_EQ(image->width, kKindWidth);
        ASSERT_EQ(image->height, kKindHeight);
        const double full = c.bits == 16 ? 65535 : 255;
        int wrong = 0;
        for (int y = 0; y < kKindHeight; ++y) {
            for (int x = 0; x < kKindWidth; ++x) {
                const std::vector<uint32_t> pixel = pixelOf(*image, x, y);
                for (std::size_t k = 0; k < pixel.size(); ++k) {
                    const int bits = c.fieldBits[k];
                    const double largest = (1 << bits) - 1;
                    wrong += pixel[k] != uint32_t(std::lround(BmpField(x, y, int(k), bits) * full / largest));
                }
            }
        }
        EXPECT_EQ(wrong, 0);
        EXPECT_EQ(pixelOf(*image, 0, 0), std::vector<uint32_t>(c.fieldBits[3] == 0 ? 3 : 4, uint32_t(full)));
    }
}

TEST(ImageReader, RleBitmapsAreDecodedWithTheSkippedPixelsTransparent)
{
    for (const char* name : {"RLE8", "RLE4"}) {
        SCOPED_TRACE(name);
        const std::string file = std::string("bmp/") + (name[3] == '8' ? "rle8" : "rle4") + ".bmp";
        std::string error;
        const std::optional<DemoImage> image = read(FixturePath(file), error);
        ASSERT_TRUE(image) << error;
        EXPECT_EQ(image->format, std::string("BMP, palette, ") + name[3] + " bits an index, " + name);
        EXPECT_EQ(image->conversions,
            (std::vector<std::string>{"palette expanded to RGB with alpha",
                std::string("the 18 pixels that its ") + name + " codes skip are made transparent"}));
        ASSERT_EQ(image->width, kKindWidth);
        ASSERT_EQ(image->height, kKindHeight);
        int wrong = 0;
        for (int y = 0; y < kKindHeight; ++y) {
            for (int x = 0; x < kKindWidth; ++x) {
                std::vector<uint32_t> expected(4, 0);
                if (!RleSkipped(x, y)) {
                    const std::array<uint8_t, 3> colour = KindPaletteEntry(RleIndex(x, y));
                    expected = {colour[0], colour[1], colour[2], 255};
                }
                wrong += pixelOf(*image, x, y) != expected;
            }
        }
        EXPECT_EQ(wrong, 0);
    }
}

TEST(ImageReader, BmpOrIconThatIsCutOrSpoiledIsRefused)
{
    const std::string rle8 = FixtureBytes("bmp/rle8.bmp");
    const std::string sizes = FixtureBytes("ico/sizes.ico");
    const std::string mixed = FixtureBytes("ico/mixed.ico");
    const std::string withPng = FixtureBytes("ico/with-png.ico");
    const std::string rgb565 = FixtureBytes("bmp/rgb565.bmp");
    const auto withLittleEndian32 = [](std::string bytes, std::size_t at, uint32_t value) {
        for (int i = 0; i < 4; ++i)
            bytes[at + std::size_t(i)] = char(value >> (8 * i));
        return bytes;
    };
    std::vector<RefusedFile> cases = {
        // Without the size of its codes, which would tell it cut short.
        {"cut-codes.bmp", withLittleEndian32(rle8, 34, 0).substr(0, rle8.size() - 60),
            "the BMP file is truncated: its RLE8 codes describe 7 of the 11 rows it claims"},
        {"short-palette.bmp", withLittleEndian32(rle8, 46, 8), "the BMP file is damaged: its pixels use colour "},
        {"huge-palette.bmp", withLittleEndian32(rle8, 46, 1000),
            "the BMP file is damaged: its palette claims 1000 colours"},
        {"odd-header.bmp", withLittleEndian32(rle8, 14, 20), "the BMP file is damaged: an info header of 20 bytes"},
        {"cut-header.bmp", rle8.substr(0, 30), "the BMP file is truncated: it ends inside its headers"},
        {"cut.ico", sizes.substr(0, sizes.size() / 2), "the ICO file is truncated: its image 2 runs to byte "},
        {"many.ico", sizes.substr(0, 4) + std::string("\xe8\x03", 2) + sizes.substr(6),
            "the ICO file is truncated: it ends inside its directory of 1000 images"},
        // The 24-bit image's entry of 1864 bytes said to be 1800: its mask is cut.
        {"short-entry.ico", withLittleEndian32(mixed, 6 + 16 + 8, 1800),
            "the ICO file is truncated: its 24 x 24 image ends inside its pixels"},
        // The PNG image's entry of 3874 bytes said to be 3000: its pixels are cut, whatever follows.
        {"short-png-entry.ico", withLittleEndian32(withPng, 6 + 16 + 8, 3000),
            "the ICO file's PNG image is truncated: its IDAT chunk at byte 33 runs to byte 3862, the image ends "
            "after 3000 bytes"},
        // Its IDAT chunk's checksum (at 3858 of the PNG image at 1166) spoiled.
        {"spoiled-png.ico", withPng.substr(0, 1166 + 3858) + '\x5a' + withPng.substr(1166 + 3859),
            "the ICO file's PNG data cannot be decoded: IDAT: CRC error"},
        // 16-bit masks of a BMP's own: each field one run of bits, apart from the others, within the pixel.
        {"gapped-mask.bmp", withLittleEndian32(rgb565, 54, 0xF00F),
            "the BMP file is damaged: its red mask 0x0000f00f is not one run of bits"},
        {"overlapping-masks.bmp", withLittleEndian32(rgb565, 54, 0x0FE0),
            "the BMP file is damaged: its red and green masks overlap (0x00000fe0, 0x000007e0)"},
        {"mask-past-the-pixel.bmp", withLittleEndian32(rgb565, 62, 0x1F0000),
            "the BMP file is damaged: its blue mask 0x001f0000 reaches past the 16 bits of a pixel"},
    };
    // An icon's bitmaps have 1, 2, 4, 8, 16, 24 or 32 bits a pixel; the 24 x 24 one of mixed.ico (whose
    // place its directory's second entry gives) said to have another depth.
    const std::size_t bitmap = std::size_t(uint8_t(mixed[6 + 16 + 12])) | std::size_t(uint8_t(mixed[6 + 16 + 13])) << 8;
    for (const int bits : {0, 3, 5, 6, 7, 12, 48}) {
        std::string odd = mixed;
        odd[bitmap + 14] = char(bits);
        cases.push_back(
            {"odd-depth.ico", odd, "the ICO file is damaged: its 24 x 24 image is a bitmap of a kind no icon has"});
    }
    expectRefused(cases);
}

// Qt's icon reader takes for one a file that merely starts like one; the demo reads a file as an
// icon only when its header and first entry make sense, and any other is refused as any file that
// no reader knows: an uncompressed TGA without an ID field (0 0 2 0, a cursor's first bytes, then a
// colour map of no entries, an icon's count of images), and icons whose first entry is spoiled.
TEST(ImageReader, AFileThatOnlyStartsLikeAnIconIsNoImage)
{
    const std::string sizes = FixtureBytes("ico/sizes.ico");
    const auto withFirstImageAt = [&](uint32_t at) {
        std::string bytes = sizes;
        for (int i = 0; i < 4; ++i)
            bytes[std::size_t(6 + 12 + i)] = char(at >> (8 * i));
        return bytes;
    };
    std::string tga("\0\0\2\0\0\0\0\0\0\0\0\0\x04\0\x02\0\x18\x20", 18);
    for (int i = 0; i < 4 * 2 * 3; ++i)
        tga += char(i * 10);
    std::string noPicture = sizes;
    std::fill(noPicture.begin() + 0x36, noPicture.begin() + 0x36 + 4, 'X');
    const char* const notAnImage = "not an image: none of the formats Qt reads here (";
    expectRefused({
        {"uncompressed.tga", tga, notAnImage},
        {"no-images.ico", sizes.substr(0, 4) + std::string(2, '\0') + sizes.substr(6), notAnImage},
        {"image-in-directory.ico", withFirstImageAt(6), notAnImage},
        {"image-past-the-end.ico", withFirstImageAt(uint32_t(sizes.size()) - 2), notAnImage},
        {"no-image-header.ico", noPicture, notAnImage},
    });
}

// What a reader cannot keep exactly it says, and what a file says of its colours it keeps: each
// file is read with the note it names (or refused for its reason), and its image checked further
// where the case says how.
struct NamedCase
{
    const char* name;
    std::function<std::string()> bytes;
    const char* said; // a note of the image, or the start of the refusal when refused
    bool refused;
    std::function<void(const DemoImage&)> check; // more to check of the image, or nothing
};

std::string littleEndian32(uint32_t v)
{
    return {char(v), char(v >> 8), char(v >> 16), char(v >> 24)};
}

// An RLE8 bitmap of width x height, bottom-up, of four colours, whose codes are codes.
std::string rle8Bitmap(int32_t width, int32_t height, const std::string& codes)
{
    const std::string palette = std::string("\0\0\0\0\0\0\xff\0\0\xff\0\0\xff\0\0\0", 16);
    const std::string info = littleEndian32(40) + littleEndian32(uint32_t(width)) + littleEndian32(uint32_t(height))
        + std::string("\1\0\x08\0", 4) + littleEndian32(1) + littleEndian32(uint32_t(codes.size())) + littleEndian32(0)
        + littleEndian32(0) + littleEndian32(4) + littleEndian32(0);
    const uint32_t pixelsAt = uint32_t(14 + info.size() + palette.size());
    return "BM" + littleEndian32(pixelsAt + uint32_t(codes.size())) + littleEndian32(0) + littleEndian32(pixelsAt)
        + info + palette + codes;
}

// An iCCP chunk of the given name (its profile's bytes are the reader's to keep, not to judge).
std::string namedIccp(const std::string& name)
{
    const std::string body = IccpBody(std::string(200, 'p'));
    return PngChunk("iCCP", name + body.substr(body.find('\0')));
}

std::string beforeEnd(const std::string& png, const std::string& chunk)
{
    return png.substr(0, png.size() - 12) + chunk + png.substr(png.size() - 12);
}

// A whole arithmetic-coded RGB JPEG of 64 x 512 pixels whose rows from 16 on are black: its coder
// leaves out the zero bytes of that flat end, and its data end as a cut one's do.
std::string flatBottomJpeg()
{
    const std::string scratch = Vemar::Testing::ScratchFolder::path() + "flat-bottom-scratch.jpg";
    JpegSpec spec;
    spec.width = 64;
    spec.height = 512;
    spec.arithmetic = true;
    WriteJpeg(scratch, spec, [](int x, int y, int c) { return y < 16 ? uint8_t(x * 3 + y * 5 + c * 40) : uint8_t(0); });
    const std::string bytes = ReadBytes(scratch);
    std::remove(scratch.c_str());
    return bytes;
}

TEST(ImageReader, WhatAReaderCannotKeepExactlyItSays)
{
    const NamedCase cases[] = {
        // A run of 6 in a row of 4, then a row of its own.
        {"past-the-row.bmp", [] { return rle8Bitmap(4, 2, std::string("\x06\x01\0\0\x04\x02\0\x01", 8)); },
            "the 2 pixels that its RLE8 codes put past the ends of their rows are left out", false,
            [](const DemoImage& image) {
                EXPECT_EQ(pixelOf(image, 3, 1), (std::vector<uint32_t>{255, 0, 0}));
                EXPECT_EQ(pixelOf(image, 0, 0), (std::vector<uint32_t>{0, 255, 0}));
            }},
        // The RLE8 fixture with its height negated: its rows come from the top.
        {"top-down-rle.bmp",
            [] {
                std::string bytes = FixtureBytes("bmp/rle8.bmp");
                bytes.replace(22, 4, littleEndian32(uint32_t(-kKindHeight)));
                return bytes;
            },
            "its RLE8 rows are stored from the top down, which the format allows only for uncompressed bitmaps; they "
            "are read so, as its height says",
            false,
            [](const DemoImage& image) {
                std::string error;
                const std::optional<DemoImage> upright = read(FixturePath("bmp/rle8.bmp"), error);
                ASSERT_TRUE(upright) << error;
                for (int y = 0; y < kKindHeight; ++y)
                    for (int x = 0; x < kKindWidth; ++x)
                        ASSERT_EQ(pixelOf(image, x, y), pixelOf(*upright, x, kKindHeight - 1 - y)) << x << ", " << y;
            }},
        {"srgb-absolute.png",
            [] { return WithChunkAfterHeader(FixtureBytes("png/rgb-8.png"), PngChunk("sRGB", "\3")); }, nullptr, false,
            [](const DemoImage& image) {
                EXPECT_TRUE(image.srgb);
                EXPECT_EQ(image.srgbIntent, 3);
            }},
        {"named-profile.png",
            [] { return WithChunkAfterHeader(FixtureBytes("png/rgb-8.png"), namedIccp("ProPhoto linear")); }, nullptr,
            false, [](const DemoImage& image) { EXPECT_EQ(image.iccProfileName, QByteArray("ProPhoto linear")); }},
        {"misnamed-profile.png",
            [] { return WithChunkAfterHeader(FixtureBytes("png/rgb-8.png"), namedIccp("two  spaces")); },
            "its iCCP chunk's profile name is not a PNG keyword; the result names the profile \"ICC profile\"", false,
            [](const DemoImage& image) { EXPECT_TRUE(image.iccProfileName.isEmpty()); }},
        {"exif-after-the-pixels.png",
            [] { return beforeEnd(FixtureBytes("png/rgb-8.png"), PngChunk("eXIf", OrientationBlock(6, true))); },
            "its EXIF data (eXIf) after the pixels is left out of the result, its orientation 6 with it (the pixels "
            "stay as stored)",
            false, nullptr},
        {"flat-bottom.jpg", flatBottomJpeg,
            "the JPEG file is cut short, or its last rows are one flat colour: its arithmetic-coded data end at row ",
            true, nullptr},
    };
    for (const NamedCase& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string file = Vemar::Testing::ScratchFolder::path() + c.name;
        ASSERT_TRUE(WriteBytes(file, c.bytes()));
        std::string error;
        const std::optional<DemoImage> image = read(file, error);
        std::remove(file.c_str());
        if (c.refused) {
            EXPECT_FALSE(image);
            EXPECT_EQ(error.rfind(c.said, 0), 0u) << error;
            continue;
        }
        ASSERT_TRUE(image) << error;
        if (c.said != nullptr) {
            EXPECT_TRUE(noted(*image, c.said)) << ::testing::PrintToString(image->conversions);
        }
        if (c.check)
            c.check(*image);
    }
}

TEST(ImageReader, AnIconGivesItsLargestImageWithItsColourKeptUnderAlpha)
{
    const struct
    {
        const char* file;
        int side;
        bool partialAlpha; // else a 24-bit bitmap and its mask
        const char* format;
        const char* note;
    } cases[] = {
        {"ico/sizes.ico", 48, true, "ICO, RGB with alpha, 8 bits a sample",
            "only the largest of the ICO's 3 images, 48 x 48, is read; the other 2 (16 x 16, 32 x 32) are left out"},
        {"ico/mixed.ico", 24, false, "ICO, RGB with alpha, 8 bits a sample",
            "only the largest of the ICO's 2 images, 24 x 24, is read; the other (16 x 16) is left out"},
        // The PNG reader reads a PNG image, as it reads a PNG file.
        {"ico/with-png.ico", 32, true, "ICO (PNG image), RGB with alpha, 8 bits a sample",
            "only the largest of the ICO's 2 images, 32 x 32, is read; the other (16 x 16) is left out"},
        // A cursor is an icon of type 2 whose entries give a hot spot where an icon's give planes
        // and bits a pixel.
        {"ico/sizes.ico", 48, true, "CUR, RGB with alpha, 8 bits a sample",
            "only the largest of the CUR's 3 images, 48 x 48, is read; the other 2 (16 x 16, 32 x 32) are left out"},
    };
    for (const auto& c : cases) {
        const bool cursor = std::string(c.format).rfind("CUR", 0) == 0;
        SCOPED_TRACE(std::string(c.file) + (cursor ? " as a cursor" : ""));
        std::string file = FixturePath(c.file);
        if (cursor) {
            std::string bytes = FixtureBytes(c.file);
            bytes[2] = 2;
            for (std::size_t entry = 6; entry + 16 <= 6 + 16 * 3; entry += 16) {
                bytes[entry + 4] = char(c.side / 2); // the hot spot
                bytes[entry + 6] = char(c.side / 3);
            }
            file = ::testing::TempDir() + "sizes-" + std::to_string(::getpid()) + ".cur";
            ASSERT_TRUE(WriteBytes(file, bytes));
        }
        std::string error;
        const std::optional<DemoImage> image = read(file, error);
        if (cursor)
            std::remove(file.c_str());
        ASSERT_TRUE(image) << error;
        EXPECT_EQ(image->format, c.format);
        EXPECT_EQ(image->conversions, std::vector<std::string>{c.note});
        ASSERT_EQ(image->width, c.side);
        ASSERT_EQ(image->height, c.side);
        int wrong = 0;
        for (int y = 0; y < c.side; ++y) {
            for (int x = 0; x < c.side; ++x) {
                const std::array<uint8_t, 4> p = IconPixel(x, y, c.side);
                const std::vector<uint32_t> got = pixelOf(*image, x, y);
                if (c.partialAlpha)
                    wrong += got != std::vector<uint32_t>{p[0], p[1], p[2], p[3]};
                else if ((x + y) % 5 == 0)
                    wrong += got[3] != 0;
                else
                    wrong += got != std::vector<uint32_t>{p[0], p[1], p[2], 255};
            }
        }
        EXPECT_EQ(wrong, 0);
    }
}

TEST(ImageReader, AnAnimationSaysThatItsLaterFramesAreLeftOut)
{
    std::string error;
    const std::optional<DemoImage> animated = read(FixturePath("animated.gif"), error);
    ASSERT_TRUE(animated) << error;
    EXPECT_TRUE(noted(*animated, "only the first of the GIF's 3 frames is read; the other 2 are left out"));
    const std::optional<DemoImage> still = read(FixturePath("palette.gif"), error);
    ASSERT_TRUE(still) << error;
    EXPECT_FALSE(noted(*still, "frames"));
    EXPECT_EQ(pixelOf(*animated, 5, 7), pixelOf(*still, 5, 7));

    // An animated PNG: libpng reads its still, here the first frame.
    const std::optional<DemoImage> png = read(FixturePath("animated.png"), error);
    ASSERT_TRUE(png) << error;
    EXPECT_EQ(png->conversions,
        std::vector<std::string>{"only the first of the animated PNG's 2 frames is read; the other is left out"});
    const PngKind rgb{"rgb", 8, false, false};
    for (int y = 0; y < kKindHeight; ++y)
        for (int x = 0; x < kKindWidth; ++x)
            ASSERT_EQ(pixelOf(*png, x, y), PngKindPixel(rgb, x, y)) << x << ", " << y;
}

// What the demo says a file is, and what it changed: one bit is "1 bit", and a 1-bit image that Qt
// reads (a PBM, a 1-bit BMP) is said as the gray or the palette it is, widened to 8-bit gray or
// expanded to RGB, and says so.
struct DescriptionCase
{
    std::string file; // a fixture, or a file the case writes
    std::string bytes; // the file's bytes when the case writes it, else empty
    const char* format;
    const char* conversion; // the first one, or null for none
};

// An 8 x 2 image of alternating pixels, in 1 bit: as a binary and a plain PBM (1 is black), and as
// a BMP whose two colours are red and blue (written by Qt).
std::string pbm(bool plain)
{
    return plain ? std::string("P1\n8 2\n1 0 1 0 1 0 1 0\n0 1 0 1 0 1 0 1\n") : std::string("P4\n8 2\n\xaa\x55", 10);
}

std::string twoColourBmp()
{
    QImage image(8, 2, QImage::Format_Mono);
    image.setColorTable({qRgb(255, 0, 0), qRgb(0, 0, 255)});
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 8; ++x)
            image.setPixel(x, y, uint((x + y + 1) % 2));
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "BMP");
    return bytes.toStdString();
}

TEST(ImageReader, EachFileIsDescribedAsItIs)
{
    const DescriptionCase cases[] = {
        {"png/gray-1.png", "", "PNG, gray, 1 bit a sample", "1-bit gray widened to 8 bits"},
        {"png/gray-2.png", "", "PNG, gray, 2 bits a sample", "2-bit gray widened to 8 bits"},
        {"png/palette-1.png", "", "PNG, palette, 1 bit an index", "palette expanded to RGB"},
        {"png/palette-2.png", "", "PNG, palette, 2 bits an index", "palette expanded to RGB"},
        {"binary.pbm", pbm(false), "PBM, gray, 1 bit a sample", "1-bit gray widened to 8 bits"},
        {"plain.pbm", pbm(true), "PBM, gray, 1 bit a sample", "1-bit gray widened to 8 bits"},
        {"two-colour.bmp", twoColourBmp(), "BMP, palette, 1 bit an index", "palette expanded to RGB"},
    };
    char pattern[] = "/tmp/vemar-described-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    const std::unique_ptr<char, void (*)(char*)> folder(pattern, [](char* made) { std::filesystem::remove_all(made); });
    for (const DescriptionCase& c : cases) {
        SCOPED_TRACE(c.file);
        const std::string path = c.bytes.empty() ? FixturePath(c.file) : std::string(pattern) + "/" + c.file;
        if (!c.bytes.empty()) {
            ASSERT_TRUE(WriteBytes(path, c.bytes));
        }
        std::string error;
        const std::optional<DemoImage> image = read(path, error);
        ASSERT_TRUE(image) << error;
        EXPECT_EQ(image->format, c.format);
        ASSERT_FALSE(image->conversions.empty());
        EXPECT_EQ(image->conversions.front(), c.conversion);
        if (c.bytes.empty())
            continue;
        // The written ones: full scale stays full scale, the palette's colours come back exactly.
        const bool gray = c.file.find(".pbm") != std::string::npos;
        EXPECT_EQ(image->model, gray ? ColourModel::Gray : ColourModel::RGB);
        EXPECT_EQ(image->bits, 8);
        for (int y = 0; y < 2; ++y) {
            for (int x = 0; x < 8; ++x) {
                const bool first = (x + y) % 2 == 0; // black in the PBM, blue in the BMP
                const std::vector<uint32_t> expected = gray ? std::vector<uint32_t>{first ? 0u : 255u}
                    : first                                 ? std::vector<uint32_t>{0, 0, 255}
                                                            : std::vector<uint32_t>{255, 0, 0};
                EXPECT_EQ(pixelOf(*image, x, y), expected) << x << ", " << y;
            }
        }
    }
}

// --- A claim of a huge size ---

std::string withBigEndian16(std::string bytes, std::size_t at, uint16_t value)
{
    bytes[at] = char(value >> 8);
    bytes[at + 1] = char(value);
    return bytes;
}

// A small JPEG of libjpeg's whose frame header claims width x height.
std::string claimingJpeg(int components, bool progressive, uint16_t width, uint16_t height)
{
    const std::string scratch = Vemar::Testing::ScratchFolder::path() + "claim-scratch.jpg";
    JpegSpec spec;
    spec.width = 64;
    spec.height = 48;
    spec.components = components;
    spec.space = components == 1 ? JCS_GRAYSCALE : components == 4 ? JCS_CMYK : JCS_RGB;
    spec.progressive = progressive;
    WriteJpeg(scratch, spec, [](int x, int y, int c) { return uint8_t(x * 3 + y * 5 + c * 40); });
    std::string bytes = ReadBytes(scratch);
    std::remove(scratch.c_str());
    const std::size_t frame = bytes.find(progressive ? "\xff\xc2" : "\xff\xc0");
    return withBigEndian16(withBigEndian16(bytes, frame + 5, height), frame + 7, width);
}

// An arithmetic-coded RGB JPEG of libjpeg's, width x 16 pixels, whose frame header (SOF9, SOF10
// when progressive) claims height rows: its scan ends after the first 16.
std::string shortScanJpeg(bool progressive, uint16_t width, uint16_t height)
{
    const std::string scratch = Vemar::Testing::ScratchFolder::path() + "short-scratch.jpg";
    JpegSpec spec;
    spec.width = width;
    spec.height = 16;
    spec.progressive = progressive;
    spec.arithmetic = true;
    WriteJpeg(scratch, spec, [](int x, int y, int c) { return uint8_t(x * 3 + y * 5 + c * 40); });
    const std::string bytes = ReadBytes(scratch);
    std::remove(scratch.c_str());
    const std::size_t frame = bytes.find(progressive ? "\xff\xca" : "\xff\xc9");
    return withBigEndian16(bytes, frame + 5, height);
}

// A PNG fixture whose header claims width x height, its checksum made good.
std::string claimingPng(const std::string& fixture, uint32_t width, uint32_t height)
{
    std::string png = FixtureBytes(fixture);
    std::string body = png.substr(16, 13);
    for (int i = 0; i < 4; ++i) {
        body[std::size_t(i)] = char(width >> (24 - 8 * i));
        body[std::size_t(4 + i)] = char(height >> (24 - 8 * i));
    }
    return png.substr(0, 8) + PngChunk("IHDR", body) + png.substr(33);
}

// An 8-bit gray PNG of 65500 x 65500 pixels whose 4.5 MB of pixel data, noise that no compression
// shrinks, hold its first rows (of the first pass when interlaced): enough data that a claim of
// that size is not plainly false, far too little for the image.
std::string noisePngClaimingItAll(bool interlaced)
{
    const uint32_t side = 65500;
    const uint32_t rowWidth = interlaced ? (side + 7) / 8 : side;
    std::string raw;
    std::mt19937 random(7);
    while (raw.size() < 4500000) {
        raw += '\0'; // no filter
        for (uint32_t x = 0; x < rowWidth; ++x)
            raw += char(random());
    }
    uLongf size = compressBound(uLong(raw.size()));
    std::string packed(size, '\0');
    compress2(reinterpret_cast<Bytef*>(packed.data()), &size, reinterpret_cast<const Bytef*>(raw.data()),
        uLong(raw.size()), 1);
    packed.resize(size);
    const char header[13] = {0, 0, char(0xFF), char(0xDC), 0, 0, char(0xFF), char(0xDC), 8, 0, 0, 0, char(interlaced)};
    return std::string("\x89PNG\r\n\x1a\n", 8) + PngChunk("IHDR", std::string(header, 13)) + PngChunk("IDAT", packed)
        + PngChunk("IEND", "");
}

// The PNG with its header made to claim side x side pixels of 16 bits, its checksum made good.
std::string sixteenBitClaim(const std::string& png, uint32_t side)
{
    std::string body = png.substr(16, 13);
    for (int i = 0; i < 8; ++i)
        body[std::size_t(i)] = char(side >> (24 - 8 * (i % 4)));
    body[8] = 16;
    return png.substr(0, 8) + PngChunk("IHDR", body) + png.substr(33);
}

// A GIF of a screenWidth x screenHeight screen whose one frame of frameWidth x frameHeight lies at
// left, top, its compressed pixels the colours given (each as a clear code and a literal of 3 bits),
// then zeros to bytes in all when that is more.
std::string gifOfColours(uint16_t screenWidth, uint16_t screenHeight, uint16_t left, uint16_t top,
    uint16_t frameWidth, uint16_t frameHeight, const std::vector<uint8_t>& colours, std::size_t bytes = 0)
{
    const auto le16 = [](uint16_t v) { return std::string{char(v & 0xFF), char(v >> 8)}; };
    std::string codes;
    uint32_t bits = 0;
    int count = 0;
    const auto put = [&](uint32_t code) {
        bits |= code << count;
        count += 3;
        while (count >= 8) {
            codes += char(bits & 0xFF);
            bits >>= 8;
            count -= 8;
        }
    };
    for (const uint8_t colour : colours) {
        put(4); // clear
        put(colour);
    }
    put(5); // end of information
    if (count > 0)
        codes += char(bits & 0xFF);
    codes.resize(std::max(codes.size(), bytes), '\0');
    std::string data;
    for (std::size_t at = 0; at < codes.size(); at += 255) {
        const std::string block = codes.substr(at, 255);
        data += char(block.size()) + block;
    }
    return "GIF89a" + le16(screenWidth) + le16(screenHeight) + std::string("\x80\0\0", 3)
        + std::string("\0\0\0\xff\xff\xff", 6) + "\x2c" + le16(left) + le16(top) + le16(frameWidth) + le16(frameHeight)
        + std::string("\0\x02", 2) + data + std::string("\0\x3b", 2);
}

// A GIF of a screen of screenWidth x screenHeight whose one frame, at its top left, claims
// frameWidth x frameHeight: its compressed pixels are 16 pixels of colour 0, then zeros to bytes in
// all when that is more.
std::string gif(
    uint16_t screenWidth, uint16_t screenHeight, uint16_t frameWidth, uint16_t frameHeight, std::size_t bytes)
{
    return gifOfColours(screenWidth, screenHeight, 0, 0, frameWidth, frameHeight, std::vector<uint8_t>(16, 0), bytes);
}

int64_t peakKb()
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmHWM:", 0) == 0)
            return std::stoll(line.substr(6));
    return -1;
}

struct ClaimOutcome
{
    bool refused = false;
    int64_t grownKb = -1; // how far the process's peak resident size rose while it read
    std::string error;
};

// Reads the file in a child process of its own, whose peak resident size says what the reading
// took; under an address-space limit that many bytes above what the child has mapped, when
// mappable is more than 0.
ClaimOutcome readInChild(const std::string& file, int64_t mappable = 0)
{
    int pipeEnds[2];
    if (::pipe(pipeEnds) != 0)
        return {};
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(pipeEnds[0]);
        rlimit limit{};
        if (mappable > 0 && (::getrlimit(RLIMIT_AS, &limit) != 0 || Vemar::Testing::mappedBytes() < 0))
            ::_exit(1);
        limit.rlim_cur = rlim_t(Vemar::Testing::mappedBytes() + mappable);
        if (mappable > 0 && ::setrlimit(RLIMIT_AS, &limit) != 0)
            ::_exit(1);
        const int64_t before = peakKb();
        std::string error;
        const bool refused = !read(file, error);
        const std::string report = std::string(refused ? "1 " : "0 ") + std::to_string(peakKb() - before) + " " + error;
        ssize_t written = ::write(pipeEnds[1], report.data(), report.size());
        ::_exit(written == ssize_t(report.size()) ? 0 : 1);
    }
    ::close(pipeEnds[1]);
    std::string report;
    char buffer[512];
    for (ssize_t n; (n = ::read(pipeEnds[0], buffer, sizeof buffer)) > 0;)
        report.append(buffer, std::size_t(n));
    ::close(pipeEnds[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    ClaimOutcome outcome;
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 || report.size() < 4)
        return outcome;
    outcome.refused = report[0] == '1';
    const std::size_t space = report.find(' ', 2);
    outcome.grownKb = std::stoll(report.substr(2, space - 2));
    outcome.error = report.substr(space + 1);
    return outcome;
}

TEST(ImageReader, ASmallFileClaimingAHugeSizeIsRefusedWithoutTheMemoryItClaims)
{
    // Each claim would take gigabytes at full size; what decodes of it takes a few megabytes (some
    // 120 for the progressive file under the address sanitizer, whose shadow of the coefficient
    // buffer libjpeg sets aside for such a file is made resident).
    constexpr int64_t kBoundKb = 256 * 1024;
    const struct
    {
        const char* name;
        std::string bytes;
        const char* reason;
    } cases[] = {
        {"gray.jpg", claimingJpeg(1, false, 65500, 65500), "the JPEG file is damaged: "},
        {"rgb.jpg", claimingJpeg(3, false, 30000, 30000), "the JPEG file is damaged: "},
        // libjpeg sets aside every coefficient of a progressive file before it decodes a row: within the bound
        // a decoder may take, the file is refused as its data run out; past it, before libjpeg is asked.
        {"progressive.jpg", claimingJpeg(3, true, 8000, 8000), "the JPEG file is damaged: "},
        {"progressive-past-the-bound.jpg", claimingJpeg(3, true, 30000, 30000),
            "the image does not fit in this machine's memory: the JPEG file holds its 30000 x 30000 pixels in several "
            "scans (progressive), whose coefficients libjpeg keeps whole while it decodes them (2575 MiB, beside the "
            "demo's bands for the rows as they arrive, 5 MiB): 2580 MiB, more than the "},
        // Coefficients within the bound, and the bands the rows arrive in past it: weighed together before
        // libjpeg reads every scan, rather than the bands alone after it (which the coefficients' room refuses).
        {"progressive-just-under-the-bound.jpg", claimingJpeg(3, true, 16384, 10880),
            "the image does not fit in this machine's memory: the JPEG file holds its 16384 x 10880 pixels in several "
            "scans (progressive), whose coefficients libjpeg keeps whole while it decodes them (510 MiB, beside the "
            "demo's bands for the rows as they arrive, 3 MiB): 513 MiB, more than the "},
        // libjpeg decodes an arithmetic-coded scan past the end of its data without a word.
        {"arithmetic.jpg", shortScanJpeg(false, 2048, 65500),
            "the JPEG file is cut short, or its last rows are one flat colour: its arithmetic-coded data end at row 16 "
            "of the 65500 it claims"},
        {"arithmetic-progressive.jpg", shortScanJpeg(true, 2048, 65500),
            "the JPEG file is cut short, or its last rows are one flat colour: its arithmetic-coded data end at row 16 "
            "of the 65500 it claims"},
        // Qt's reader sets aside the whole logical screen of a GIF (4 bytes a pixel) at its first frame.
        {"empty-screen.gif", gif(15000, 15000, 4, 4, 0),
            "the GIF's logical screen of 15000 x 15000 pixels is all but empty: its frames lie within 4 x 4 of it, "
            "and Qt's reader would set aside the whole screen (858 MiB) to read them; the demo reads no GIF whose "
            "frames leave more than 16 million pixels of its screen empty"},
        {"few-bytes.gif", gif(12000, 12000, 12000, 12000, 0),
            "the GIF file is damaged: the 13 bytes of compressed pixels of its first frame cannot hold the 12000 x "
            "12000 pixels it claims"},
        {"large-screen.gif", gif(12000, 12000, 12000, 12000, 52 * 255),
            "the image does not fit in this machine's memory: Qt's reader holds a GIF's whole logical screen, 12000 x "
            "12000 pixels, in memory, 4 bytes a pixel: 549 MiB, more than the "},
        {"gray.png", noisePngClaimingItAll(false), "the PNG data cannot be decoded: Not enough image data"},
        {"interlaced.png", noisePngClaimingItAll(true), "the PNG data cannot be decoded: Not enough image data"},
        {"few-bytes.png", claimingPng("png/rgbalpha-16-interlaced.png", 65500, 65500),
            "the PNG file is damaged: its 1177 bytes of compressed pixels cannot hold the 65500 x 65500 pixels"},
        {"one-wide-row.png", claimingPng("png/rgbalpha-16.png", 1u << 30, 1),
            "the PNG file is damaged: its 1166 bytes of compressed pixels cannot hold the 1073741824 x 1 pixels"},
        {"beyond-the-store.png", claimingPng("png/rgb-8.png", 0x7FFFFFFF, 0x7FFFFFFF),
            "the PNG file claims 2147483647 x 2147483647 pixels, more than the image store takes"},
        // An icon's directory says at most 256 x 256; its PNG image's header may claim more.
        {"few-bytes.ico", iconHolding(claimingPng("png/rgbalpha-8.png", 65500, 65500)),
            "the ICO file's PNG image is damaged: its 511 bytes of compressed pixels cannot hold the 65500 x 65500 "
            "pixels"},
        // Two images whose sides are each as large as a PNG header can say.
        {"largest-claims.ico", iconHolding(claimingPng("png/rgb-8.png", 0xFFFFFFFF, 0xFFFFFFFF), 2),
            "the ICO file claims 4294967295 x 4294967295 pixels, more than the image store takes"},
        {"noise.ico", iconHolding(noisePngClaimingItAll(false)),
            "the ICO file's PNG data cannot be decoded: Not enough image data"},
        {"gray.pgm", "P5\n65500 65500\n255\n" + std::string(100000, '\x80'), "the PGM file is truncated: "},
        {"rle8.bmp", FixtureBytes("bmp/claim-rle8.bmp"),
            "the BMP file is damaged: its RLE8 codes set no pixel of the 16384 x 16384 it claims"},
        {"rle8-dot.bmp", FixtureBytes("bmp/claim-rle8-dot.bmp"),
            "the BMP file is damaged: its RLE8 codes describe 0 of the 16384 rows it claims"},
        // Sound codes of a bitmap 200 million pixels wide that set one pixel in the first row and one in the
        // last: the rows that arrive are held a band at a time, whose buffers follow the width.
        {"wide-rle8.bmp", rle8Bitmap(200000000, 3, std::string("\1\1\0\0\0\0\1\1\0\1", 10)),
            "the image does not fit in this machine's memory: the demo holds a band of 3 rows of each of its 4 "
            "channels "
            "while the rows arrive, for its 200000000 x 3 pixels: 2289 MiB, more than the "},
        {"top-down.bmp", FixtureBytes("bmp/claim-top-down.bmp"),
            "the BMP file is truncated: its pixels end at byte 805306422, the file after 118 bytes"},
        // The exchange carries a channel in one block whose size travels in 32 bits.
        {"sixteen-bits.png", sixteenBitClaim(noisePngClaimingItAll(false), 46341),
            "the PNG file claims 46341 x 46341 pixels of 16 bits a sample: a channel of 4294976562 bytes, more than "
            "the exchange with Tendril carries in one block (4294967295 bytes)"},
        {"sixteen-bits.pgm", "P5\n46341 46341\n65535\n" + std::string(100000, '\x80'),
            "the PGM file claims 46341 x 46341 pixels of 16 bits a sample: a channel of 4294976562 bytes"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string file = Vemar::Testing::ScratchFolder::path() + "claim-" + c.name;
        ASSERT_TRUE(WriteBytes(file, c.bytes));
        const ClaimOutcome outcome = readInChild(file);
        std::remove(file.c_str());
        EXPECT_TRUE(outcome.refused);
        EXPECT_EQ(outcome.error.rfind(c.reason, 0), 0u) << outcome.error;
        EXPECT_GE(outcome.grownKb, 0);
        EXPECT_LT(outcome.grownKb, kBoundKb);
        std::printf("%s: %s; peak resident size grew by %lld kB\n", c.name, outcome.error.c_str(),
            static_cast<long long>(outcome.grownKb));
    }
}

// Under an address-space limit (prlimit --as) a decoder's mapping fails however much memory is
// free: the memory a decoder sets aside whole is weighed against what the process may still map,
// and the refusal gives the limit and the need, rather than the decoder's own word after it failed.
TEST(ImageReader, UnderAnAddressSpaceLimitARefusalGivesTheLimitAndTheNeed)
{
    const std::string file = Vemar::Testing::ScratchFolder::path() + "claim-progressive-mapped.jpg";
    ASSERT_TRUE(WriteBytes(file, claimingJpeg(3, true, 8000, 8000)));
    const ClaimOutcome outcome = readInChild(file, int64_t(160) << 20);
    std::remove(file.c_str());
    EXPECT_TRUE(outcome.refused);
    const std::string reason = "the image does not fit in this machine's memory: the JPEG file holds its 8000 x "
                               "8000 pixels in several scans (progressive), whose coefficients libjpeg keeps whole "
                               "while it decodes them (183 MiB, beside the demo's bands for the rows as they "
                               "arrive, 1 MiB): 185 MiB, more than the ";
    EXPECT_EQ(outcome.error.rfind(reason, 0), 0u) << outcome.error;
    EXPECT_NE(outcome.error.find(" this process may still map beside 64 MiB for the rest of the read (its "
                                 "address-space limit (RLIMIT_AS), "),
        std::string::npos)
        << outcome.error;
    EXPECT_NE(outcome.error.find(" MiB is mapped)"), std::string::npos) << outcome.error;
}

// A progressive JPEG is decoded by libjpeg with every coefficient held whole: one whose coefficients
// are more than a decoder may take (a fixed ceiling, or less when the process has less room) is
// refused before they cost memory, saying both. 65500 x 65500 CMYK pixels of full resolution hold
// 32 GiB of them.
TEST(ImageReader, AProgressiveJpegWhoseCoefficientsPassTheDecodersBoundIsRefused)
{
    const std::string file = Vemar::Testing::ScratchFolder::path() + "claim-progressive-cmyk.jpg";
    ASSERT_TRUE(WriteBytes(file, claimingJpeg(4, true, 65500, 65500)));
    const ClaimOutcome outcome = readInChild(file);
    std::remove(file.c_str());
    EXPECT_TRUE(outcome.refused);
    const std::string reason = "the image does not fit in this machine's memory: the JPEG file holds its 65500 x "
                               "65500 pixels in several scans (progressive), whose coefficients libjpeg keeps whole "
                               "while it decodes them (32736 MiB, beside the demo's bands for the rows as they "
                               "arrive, 16 MiB): 32752 MiB, more than the ";
    EXPECT_EQ(outcome.error.rfind(reason, 0), 0u) << outcome.error;
    EXPECT_GE(outcome.grownKb, 0);
    EXPECT_LT(outcome.grownKb, 64 * 1024);
}

} // namespace

namespace {

// A GIF of a screenWidth x screenHeight screen whose one frame of frameWidth x frameHeight lies at
// left, top, its pixels colour (x + y) % 2.
std::string gifWithFrame(
    uint16_t screenWidth, uint16_t screenHeight, uint16_t left, uint16_t top, uint16_t frameWidth, uint16_t frameHeight)
{
    std::vector<uint8_t> colours;
    for (int y = 0; y < frameHeight; ++y)
        for (int x = 0; x < frameWidth; ++x)
            colours.push_back(uint8_t((x + y) % 2));
    return gifOfColours(screenWidth, screenHeight, left, top, frameWidth, frameHeight, colours);
}

// Qt's image of a GIF is its logical screen: a first frame that reaches past it loses the part
// outside, and the demo says so.
TEST(ImageReader, AGifFrameCutToItsScreenIsSaid)
{
    const struct
    {
        const char* name;
        std::string bytes;
        QSize size; // the image's
        const char* note; // or none
    } cases[] = {
        {"larger.gif", gifWithFrame(8, 8, 0, 0, 16, 16), QSize(8, 8),
            "the GIF's first frame, 16 x 16 pixels at 0, 0, reaches past its logical screen of 8 x 8 pixels: the "
            "image is the screen, and the frame's part outside it is left out"},
        {"beside.gif", gifWithFrame(16, 16, 12, 4, 8, 8), QSize(16, 16),
            "the GIF's first frame, 8 x 8 pixels at 12, 4, reaches past its logical screen of 16 x 16 pixels: the "
            "image is the screen, and the frame's part outside it is left out"},
        {"within.gif", gifWithFrame(16, 16, 4, 4, 12, 12), QSize(16, 16), nullptr},
        {"outside.gif", gifWithFrame(8, 8, 10, 2, 4, 4), QSize(8, 8),
            "the GIF's first frame, 4 x 4 pixels at 10, 2, lies wholly outside its logical screen of 8 x 8 pixels: "
            "the image is the screen, which holds none of the frame"},
        // A screen of no size is the frames' reach.
        {"no-screen.gif", gifWithFrame(0, 0, 0, 0, 8, 8), QSize(8, 8), nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string file = Vemar::Testing::ScratchFolder::path() + "cut-" + c.name;
        ASSERT_TRUE(WriteBytes(file, c.bytes));
        std::string error;
        const std::optional<DemoImage> image = read(file, error);
        std::remove(file.c_str());
        ASSERT_TRUE(image) << error;
        EXPECT_EQ(QSize(image->width, image->height), c.size);
        std::vector<std::string> cut;
        for (const std::string& line : image->conversions)
            if (line.find("first frame") != std::string::npos)
                cut.push_back(line);
        EXPECT_EQ(cut, c.note ? std::vector<std::string>{c.note} : std::vector<std::string>{});
    }
}

// The GIF of gifOfColours with a graphic control extension ahead of its frame, whose flags say
// whether index is transparent.
std::string withControlExtension(const std::string& gif, bool transparent, uint8_t index)
{
    const std::size_t frame = 13 + 6; // after the header and the 2 colours of its palette
    return gif.substr(0, frame) + std::string("\x21\xf9\x04", 3) + char(transparent ? 1 : 0) + std::string(2, '\0')
        + char(index) + '\0' + gif.substr(frame);
}

// Qt reads a GIF's palette into RGB, and its first frame's transparent index into an alpha channel
// (the pixels of that index keeping their colour under it): the demo says both, as it says a PNG's
// or a BMP's palette.
TEST(ImageReader, AGifsPaletteAndTransparentIndexAreSaid)
{
    const std::string plain = gifWithFrame(6, 4, 0, 0, 6, 4); // black and white, (x + y) % 2
    const struct
    {
        const char* name;
        std::string bytes;
        bool alpha;
        std::vector<std::string> said;
    } cases[] = {
        {"plain.gif", plain, false, {"palette expanded to RGB"}},
        {"transparent-white.gif", withControlExtension(plain, true, 1), true,
            {"palette expanded to RGB with alpha", "the transparent index (1) made an alpha channel"}},
        {"transparent-black.gif", withControlExtension(plain, true, 0), true,
            {"palette expanded to RGB with alpha", "the transparent index (0) made an alpha channel"}},
        // An index without the flag that makes it transparent is none.
        {"opaque.gif", withControlExtension(plain, false, 1), false, {"palette expanded to RGB"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string file = Vemar::Testing::ScratchFolder::path() + "palette-" + c.name;
        ASSERT_TRUE(WriteBytes(file, c.bytes));
        std::string error;
        const std::optional<DemoImage> image = read(file, error);
        std::remove(file.c_str());
        ASSERT_TRUE(image) << error;
        EXPECT_EQ(image->format, std::string("GIF, RGB") + (c.alpha ? " with alpha" : "") + ", 8 bits a sample");
        EXPECT_EQ(image->conversions, c.said);
        ASSERT_EQ(image->hasAlpha(), c.alpha);
        const int transparent = c.alpha ? c.bytes[13 + 6 + 6] : -1;
        for (int y = 0; y < 4; ++y) {
            for (int x = 0; x < 6; ++x) {
                const uint32_t v = (x + y) % 2 == 0 ? 0 : 255;
                std::vector<uint32_t> expected{v, v, v};
                if (c.alpha)
                    expected.push_back((x + y) % 2 == transparent ? 0 : 255);
                EXPECT_EQ(pixelOf(*image, x, y), expected) << x << ", " << y;
            }
        }
    }
}

// Before the long read the demo weighs the tiles an image's header claims: whole tiles of each
// channel it will hold (a palette as RGB, a transparent colour as an alpha channel) at its depth,
// from the header alone, however few bytes follow it. A size the readers refuse themselves, and a
// format whose header the demo does not read, claim nothing.
TEST(ImageReader, TheTilesAHeaderClaimsAreCountedFromItAlone)
{
    constexpr uint64_t kTile = 64 * 64;
    constexpr uint64_t kTiles = 625 * 625; // of 40000 x 40000 pixels
    const struct
    {
        const char* name;
        std::string bytes;
        uint64_t claimed;
    } cases[] = {
        {"rgb.png", claimingPng("png/rgb-8.png", 40000, 40000), kTiles * kTile * 3},
        {"palette-trns.png", claimingPng("png/palette-2-trns.png", 40000, 40000), kTiles * kTile * 4},
        {"gray-trns-16.png", claimingPng("png/gray-16-trns.png", 40000, 40000), kTiles * kTile * 2 * 2},
        {"grayalpha.png", claimingPng("png/grayalpha-8.png", 40000, 40000), kTiles * kTile * 2},
        // One pixel more than a tile takes a second.
        {"small.png", claimingPng("png/gray-8.png", 65, 64), 2 * kTile},
        {"cmyk.jpg", claimingJpeg(4, false, 40000, 40000), kTiles * kTile * 4},
        {"progressive-gray.jpg", claimingJpeg(1, true, 40000, 40000), kTiles * kTile},
        {"gray16.pgm", "P5\n# a comment\n40000 40000\n65535\n" + std::string(100, '\x80'), kTiles * kTile * 2},
        {"plain.ppm", "P3 40000\n40000 255\n1 2 3", kTiles * kTile * 3},
        {"beyond-the-store.png", claimingPng("png/rgb-8.png", 0x7FFFFFFF, 0x7FFFFFFF), 0},
        {"sixteen-bits.pgm", "P5\n46341 46341\n65535\n" + std::string(100, '\x80'), 0},
        {"cut-header.png", FixtureBytes("png/rgb-8.png").substr(0, 20), 0},
        {"no-size.pgm", "P5\n40000\n", 0},
        // Digits past what any size holds are no claim, however many follow.
        {"long-number.pgm", "P2\n1000\n" + std::string(60, '2') + " 500 1000\n1 2\n", 0},
        {"palette.gif", FixtureBytes("palette.gif"), 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string file = Vemar::Testing::ScratchFolder::path() + "claimed-" + c.name;
        ASSERT_TRUE(WriteBytes(file, c.bytes));
        EXPECT_EQ(ClaimedTileBytes(QString::fromStdString(file)), c.claimed);
        std::remove(file.c_str());
    }
}

} // namespace
