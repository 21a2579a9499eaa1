// A file that one of Qt's lenient readers accepts is refused, saying what is wrong, where the
// reader would make up pixels that no byte of the file gave: an XBM whose array of bits is closed
// short of the bytes its width and height need (the rows it lacks blank), an XPM whose row runs
// short or whose pixels its colour table or Qt's colour names do not give (the first colour, or
// black), a plain PBM whose pixel is another number than 0 or 1 (white or black by the number).
// One that holds them all is read, pixel for pixel.

#include "demo/TestImages.h"
#include "tools/demo/readers/ImageReader.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <optional>
#include <string>
#include <unistd.h>
#include <vector>

using namespace Vemar::Demo;
using namespace Vemar::Testing::DemoImages;

namespace {

// A 12 x 3 XBM (2 bytes a row, 6 in all) whose array holds the first bytes of these.
constexpr uint8_t kBits[] = {0x01, 0x0f, 0x80, 0x05, 0xff, 0x0a};

std::string xbmOf(int bytes)
{
    std::string text = "#define t_width 12\n#define t_height 3\nstatic unsigned char t_bits[] = {\n";
    char hex[8];
    for (int i = 0; i < bytes; ++i) {
        std::snprintf(hex, sizeof hex, "0x%02x", kBits[i]);
        text += std::string(i > 0 ? ", " : "  ") + hex;
    }
    return text + "};\n";
}

std::optional<DemoImage> read(const std::string& bytes, std::string& error, const std::string& extension = "xbm")
{
    const std::string file = ::testing::TempDir() + "completeness-" + std::to_string(::getpid()) + "." + extension;
    EXPECT_TRUE(WriteBytes(file, bytes));
    std::optional<DemoImage> image = ReadImage(QString::fromStdString(file), {}, error);
    std::remove(file.c_str());
    return image;
}

// The pixels of the image, 255 for white and 0 for black, that differ from kBits'.
int64_t wrongPixels(const DemoImage& image)
{
    int64_t wrong = 0;
    for (int y = 0; y < 3; ++y) {
        for (int x = 0; x < 12; ++x) {
            uint8_t v = 0;
            EXPECT_TRUE(image.planes[0]->readRect(Vemar::DataStorage::DataRect(x, y, x + 1, y + 1), &v, 1));
            // A set bit, least significant first, is black.
            const bool set = (kBits[2 * y + x / 8] >> (x % 8)) & 1;
            wrong += v != (set ? 0 : 255);
        }
    }
    return wrong;
}

TEST(ImageCompleteness, AnXbmArrayShortOfItsPixelsIsRefusedAndAWholeOneRead)
{
    for (const int bytes : {1, 3, 5, 6}) {
        SCOPED_TRACE(std::to_string(bytes) + " bytes of 6");
        std::string error;
        const std::optional<DemoImage> image = read(xbmOf(bytes), error);
        if (bytes < 6) {
            EXPECT_FALSE(image);
            EXPECT_EQ(error,
                "the XBM file is damaged: its array holds " + std::to_string(bytes)
                    + " of the 6 bytes that its 12 x 3 pixels need");
            continue;
        }
        ASSERT_TRUE(image) << error;
        ASSERT_EQ(image->width, 12);
        ASSERT_EQ(image->height, 3);
        EXPECT_EQ(wrongPixels(*image), 0);
    }
}

// The samples of each pixel of the image, row by row: its colours, then its alpha when it has one.
std::vector<std::vector<uint32_t>> pixelsOf(const DemoImage& image)
{
    std::vector<std::vector<uint32_t>> pixels;
    for (int y = 0; y < image.height; ++y) {
        for (int x = 0; x < image.width; ++x) {
            std::vector<uint32_t>& pixel = pixels.emplace_back();
            for (const auto& channel : image.channels()) {
                uint8_t v = 0;
                EXPECT_TRUE(channel->readRect(Vemar::DataStorage::DataRect(x, y, x + 1, y + 1), &v, 1));
                pixel.push_back(v);
            }
        }
    }
    return pixels;
}

struct MadeUpCase
{
    const char* name;
    std::string bytes;
    const char* extension;
    std::string reason; // the whole error; empty for a file that is read
    std::vector<std::vector<uint32_t>> pixels; // of a file that is read
};

void expectRefusedOrExact(const std::vector<MadeUpCase>& cases)
{
    for (const MadeUpCase& c : cases) {
        SCOPED_TRACE(c.name);
        std::string error;
        const std::optional<DemoImage> image = read(c.bytes, error, c.extension);
        if (!c.reason.empty()) {
            EXPECT_FALSE(image);
            EXPECT_EQ(error, c.reason);
            continue;
        }
        ASSERT_TRUE(image) << error;
        EXPECT_EQ(pixelsOf(*image), c.pixels);
    }
}

// An XPM file of the values and the strings after them (colours, then rows).
std::string xpm(const std::string& values, const std::vector<std::string>& strings)
{
    std::string text = "/* XPM */\nstatic char *t[] = {\n\"" + values + "\"";
    for (const std::string& s : strings)
        text += ",\n\"" + s + "\"";
    return text + "};\n";
}

TEST(ImageCompleteness, AnXpmWhosePixelsQtWouldMakeUpIsRefusedAndAWholeOneRead)
{
    const std::vector<std::string> redAndBlue = {"aa c red", "bb c blue"};
    const auto twoRows = [&](const std::string& first, const std::string& second) {
        std::vector<std::string> strings = redAndBlue;
        strings.insert(strings.end(), {first, second});
        return xpm("2 2 2 2", strings);
    };
    const std::vector<MadeUpCase> cases = {
        // Of the 2 characters of a pixel the row's second pixel has one.
        {"short-row", twoRows("aabb", "aab"), "xpm",
            "the XPM file is damaged: its row 2 gives 1 of the 2 pixels of a row", {}},
        {"unknown-characters", twoRows("aabb", "bbab"), "xpm",
            "the XPM file is damaged: pixel 2 of its row 2 is \"ab\", characters its colour table does not give", {}},
        {"unknown-name", xpm("2 1 2 2", {"aa c no such colour", "bb c blue", "bbaa"}), "xpm",
            "the XPM file gives its pixels \"aa\" a colour Qt's reader does not know: \"no such colour\"", {}},
        {"short-hexadecimal", xpm("2 1 2 2", {"aa c red", "bb c #12", "aabb"}), "xpm",
            "the XPM file gives its pixels \"bb\" a colour Qt's reader does not know: \"#12\"", {}},
        // X11's names, spaces and all, which are not QColor's; transparency; hexadecimal forms of 3
        // to 12 digits, an alpha's digits dropped; a monochrome or gray name where no colour one
        // stands; black by its names; and a colour no pixel uses, which makes up none.
        {"whole",
            xpm("5 2 11 2",
                {"aa c None", "bb c light goldenrod", "cc c Grey50", "dd c #f00", "ee m white", "ff c #0000ff80",
                    "gg c #ffff0000ffff", "hh c gray0", "ii g4 black", "jj c #000", "zz c nosuchcolour", "aabbccddee",
                    "ffgghhiijj"}),
            "xpm", "",
            {{0, 0, 0, 0}, {0xee, 0xdd, 0x82, 255}, {0x7f, 0x7f, 0x7f, 255}, {255, 0, 0, 255}, {255, 255, 255, 255},
                {0, 0, 255, 255}, {255, 0, 255, 255}, {0, 0, 0, 255}, {0, 0, 0, 255}, {0, 0, 0, 255}}},
    };
    expectRefusedOrExact(cases);
}

TEST(ImageCompleteness, APlainPbmOfOtherNumbersThan0And1IsRefusedAndAWholeOneRead)
{
    const std::vector<MadeUpCase> cases = {
        {"two", "P1\n3 2\n0 2 0\n1 0 1\n", "pbm", "the PBM file is damaged: pixel 2 of its row 1 is 2, not 0 or 1", {}},
        {"seven", "P1\n3 2\n0 1 0\n1 0 7\n", "pbm", "the PBM file is damaged: pixel 3 of its row 2 is 7, not 0 or 1",
            {}},
        // Two pixels, 1 and 0, that the reader takes for one of 10.
        {"without-spaces", "P1\n3 2\n10 1 0 1 0 1\n", "pbm",
            "the PBM file gives pixels without white space between them (\"10\" from pixel 1 of its row 1 on), which "
            "Qt's reader takes for one pixel",
            {}},
        // 1 is black, 0 white.
        {"whole", "P1\n# a comment\n3 2\n0 1 0 # and another\n1 0 1\n", "pbm", "",
            {{255}, {0}, {255}, {0}, {255}, {0}}},
    };
    expectRefusedOrExact(cases);
}

} // namespace
