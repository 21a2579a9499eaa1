// An XBM file whose array of bits is closed but holds fewer bytes than its width and height need
// is refused, saying so: Qt's reader would hand over the rows it lacks blank, pixels no byte of the
// file gave. One whose array holds them all is read, bit for bit.

#include "demo/TestImages.h"
#include "tools/demo/readers/ImageReader.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <optional>
#include <string>
#include <unistd.h>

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

std::optional<DemoImage> read(const std::string& bytes, std::string& error)
{
    const std::string file = ::testing::TempDir() + "completeness-" + std::to_string(::getpid()) + ".xbm";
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

} // namespace
