// An interlaced first frame of a GIF comes out with every row in its place, whatever its height and
// wherever it lies: Qt's reader misplaces the passes of a frame of 3 or 4 rows, and of one that
// reaches past the screen's bottom, and the demo hands it such a frame as a plain one. Each file is
// made by the tests' own writer and judged against their own decoder (GifFiles.h), pixel by pixel.

#include "demo/DemoRun.h"
#include "demo/readers/GifFiles.h"
#include "tools/demo/readers/ImageReader.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <optional>
#include <string>
#include <unistd.h>
#include <vector>

using namespace Vemar::Demo;
using namespace Vemar::Testing::DemoImages;
using namespace Vemar::Testing::Gif;

namespace {

// 16 colours, each its own.
std::vector<uint8_t> sixteenColours()
{
    std::vector<uint8_t> palette;
    for (int i = 0; i < 16; ++i)
        palette.insert(palette.end(), {uint8_t(i * 16), uint8_t(255 - i * 16), uint8_t(i * 37 % 256)});
    return palette;
}

// Where the frame lies.
enum class Place
{
    Alone, // the screen is the frame
    OnATallerScreen, // at 1, 2 on a screen 3 columns wider and 5 rows taller
    PastTheBottom, // at 0, 1 on a screen that shows only its first (height + 1) / 2 rows
};

const char* nameOf(Place place)
{
    return place == Place::Alone ? "alone" : place == Place::OnATallerScreen ? "on a taller screen" : "past the bottom";
}

// An interlaced frame of 5 x height whose rows differ from one another, of indices that hold the
// transparent one, when it has one, here and there.
Frame interlacedFrame(int height, Place place, int transparent)
{
    Frame f;
    f.width = 5;
    f.height = height;
    f.interlaced = true;
    f.palette = sixteenColours();
    f.background = 9;
    f.minimumBits = 4;
    f.transparent = transparent;
    f.screenWidth = f.width;
    f.screenHeight = height;
    if (place == Place::OnATallerScreen) {
        f.left = 1;
        f.top = 2;
        f.screenWidth = f.width + 3;
        f.screenHeight = height + 5;
    } else if (place == Place::PastTheBottom) {
        f.top = 1;
        f.screenHeight = 1 + (height + 1) / 2;
    }
    return f;
}

std::vector<uint8_t> indicesOf(const Frame& f)
{
    std::vector<uint8_t> indices;
    for (int y = 0; y < f.height; ++y)
        for (int x = 0; x < f.width; ++x)
            indices.push_back(uint8_t((x + 3 * y + 1) % 16));
    return indices;
}

// The samples of the demo's image that differ from the screen's: its colours where the screen is
// opaque, its alpha everywhere (full scale, or no alpha channel, where the screen is opaque).
int64_t wrongSamples(const DemoImage& image, const Screen& screen)
{
    int64_t wrong = 0;
    const auto sample = [&](const Vemar::DataStorage::DataChannel& channel, int x, int y) {
        uint8_t v = 0;
        EXPECT_TRUE(channel.readRect(Vemar::DataStorage::DataRect(x, y, x + 1, y + 1), &v, 1));
        return v;
    };
    for (int y = 0; y < screen.height; ++y) {
        for (int x = 0; x < screen.width; ++x) {
            const auto& expected = screen.pixels[std::size_t(y) * std::size_t(screen.width) + std::size_t(x)];
            const uint8_t alpha = image.alpha ? sample(*image.alpha, x, y) : 255;
            wrong += alpha != expected[3];
            if (expected[3] == 0)
                continue;
            for (std::size_t k = 0; k < 3; ++k)
                wrong += sample(*image.planes[k], int(x), int(y)) != expected[k];
        }
    }
    return wrong;
}

TEST(GifRowOrder, AnInterlacedFrameOfAnyHeightHasItsRowsInTheirPlaces)
{
    for (int height = 1; height <= 9; ++height) {
        for (const Place place : {Place::Alone, Place::OnATallerScreen, Place::PastTheBottom}) {
            for (const int transparent : {-1, 6}) {
                const std::string name = std::to_string(height) + " rows " + nameOf(place)
                    + (transparent >= 0 ? ", a transparent index" : "");
                SCOPED_TRACE(name);
                const Frame frame = interlacedFrame(height, place, transparent);
                const std::string bytes = FileOf(frame, indicesOf(frame));
                const std::optional<Screen> screen = DecodeFirstFrame(bytes);
                ASSERT_TRUE(screen);
                const std::string file = ::testing::TempDir() + "gif-row-order-" + std::to_string(::getpid()) + ".gif";
                ASSERT_TRUE(WriteBytes(file, bytes));
                std::string error;
                const std::optional<DemoImage> image = ReadImage(QString::fromStdString(file), {}, error);
                std::remove(file.c_str());
                ASSERT_TRUE(image) << error;
                ASSERT_EQ(image->width, screen->width);
                ASSERT_EQ(image->height, screen->height);
                EXPECT_EQ(image->hasAlpha(), transparent >= 0);
                EXPECT_EQ(wrongSamples(*image, *screen), 0);
            }
        }
    }
}

} // namespace
