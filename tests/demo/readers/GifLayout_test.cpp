// A GIF's first frame as the demo weighs it before Qt's reader decodes it: its compressed pixels
// counted, so that a frame whose data end before its last pixel is refused (Qt's reader would
// leave the rest as the screen was, without a word), and its indices past the palette said with
// the colour Qt's reader gives them. The files are made here by an LZW encoder of the tests' own
// (GifFiles.h), and read back through the demo's reader.

#include "demo/DemoRun.h"
#include "demo/readers/GifFiles.h"
#include "support/ScratchFolder.h"
#include "tools/demo/readers/GifLayout.h"
#include "tools/demo/readers/ImageReader.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

using namespace Vemar::Demo;
using namespace Vemar::Testing::DemoImages;
using namespace Vemar::Testing::Gif;

namespace {

// A GIF of one width x height frame filling its screen: its palette (entries of 3 bytes, a power of
// two of them, or none), a graphic control extension ahead of the frame when transparent is an
// index, and the compressed bytes given.
std::string gifOf(int width, int height, const std::vector<uint8_t>& palette, const std::string& compressed,
    int minimumBits, int transparent = -1)
{
    Frame frame;
    frame.screenWidth = frame.width = width;
    frame.screenHeight = frame.height = height;
    frame.palette = palette;
    frame.transparent = transparent;
    frame.minimumBits = minimumBits;
    return FileOf(frame, compressed);
}

// Black, white, red and blue.
const std::vector<uint8_t> kFourColours{0, 0, 0, 255, 255, 255, 255, 0, 0, 0, 0, 255};

// Indices of a pattern that compresses, so that the table grows, is cleared and grows again.
std::vector<uint8_t> pattern(int width, int height, int colours)
{
    std::vector<uint8_t> indices;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            indices.push_back(uint8_t(((x / 3) * (y / 5 + 1) + (x ^ y)) % colours));
    return indices;
}

std::optional<DemoImage> readBytes(const std::string& name, const std::string& bytes, std::string& error)
{
    const std::string file = Vemar::Testing::ScratchFolder::path() + "giflayout-" + name;
    if (!WriteBytes(file, bytes))
        return std::nullopt;
    std::optional<DemoImage> image = ReadImage(QString::fromStdString(file), {}, error);
    std::remove(file.c_str());
    return image;
}

// A frame whose compressed pixels end, or stop making sense, before its last pixel is refused, with
// how many of its pixels they held; a whole one is read, each pixel its palette's colour.
TEST(GifLayout, AFrameShortOfItsPixelsIsRefused)
{
    const std::vector<uint8_t> whole = pattern(300, 200, 4);
    const std::vector<uint8_t> first600(whole.begin(), whole.begin() + 600);
    const std::vector<uint8_t> most(whole.begin(), whole.end() - 1);
    // A literal after the clear code, then a code past the table's next entry (6 for 2 bits).
    const std::string undecodable = std::string{char(0x04 | (0 << 3) | (7 << 6)), char(7 >> 2)};
    const struct
    {
        const char* name;
        std::string bytes;
        const char* refusal; // or none
    } cases[] = {
        {"whole.gif", gifOf(300, 200, kFourColours, LzwBytes(whole, 2), 2), nullptr},
        {"whole-8-bits.gif", gifOf(300, 200, kFourColours, LzwBytes(whole, 8), 8), nullptr},
        {"short.gif", gifOf(40, 30, kFourColours, LzwBytes(first600, 2), 2),
            "the GIF file is damaged: the compressed pixels of its first frame end after 600 of the 40 x 30 pixels it "
            "claims (600 missing)"},
        {"one-short.gif", gifOf(300, 200, kFourColours, LzwBytes(most, 2), 2),
            "the GIF file is damaged: the compressed pixels of its first frame end after 59999 of the 300 x 200 "
            "pixels it claims (1 missing)"},
        // Cut short within the frame: told as that.
        {"cut.gif", gifOf(300, 200, kFourColours, LzwBytes(whole, 2), 2).substr(0, 500),
            "the GIF file is truncated: it ends before its trailer"},
        {"undecodable.gif", gifOf(4, 4, kFourColours, undecodable, 2),
            "the GIF file is damaged: the compressed pixels of its first frame hold a code their table does not have "
            "after 1 of the 4 x 4 pixels it claims (15 missing)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string error;
        const std::optional<DemoImage> image = readBytes(c.name, c.bytes, error);
        if (c.refusal != nullptr) {
            EXPECT_FALSE(image);
            EXPECT_EQ(error, c.refusal);
            continue;
        }
        ASSERT_TRUE(image) << error;
        ASSERT_EQ(image->width, 300);
        ASSERT_EQ(image->height, 200);
        int wrong = 0;
        for (int y = 0; y < 200; ++y) {
            for (int x = 0; x < 300; ++x) {
                const uint8_t* rgb = &kFourColours[3 * whole[std::size_t(y * 300 + x)]];
                uint8_t got[3] = {};
                for (int k = 0; k < 3; ++k)
                    EXPECT_TRUE(image->planes[std::size_t(k)]->readRect(
                        Vemar::DataStorage::DataRect(x, y, x + 1, y + 1), &got[k], 1));
                wrong += got[0] != rgb[0] || got[1] != rgb[1] || got[2] != rgb[2];
            }
        }
        EXPECT_EQ(wrong, 0);
    }
}

// Indices past the palette's entries are said, with the colour Qt's reader gives them: white
// (transparent white under an alpha channel), and where the file has no palette at all, black up
// to the entries its screen's flags count. The transparent index is no colour, past the palette or
// not.
TEST(GifLayout, IndicesPastThePaletteAreSaid)
{
    const std::vector<uint8_t> twoColours(kFourColours.begin(), kFourColours.begin() + 6);
    // 4 x 2: indices 0 1 2 3 / 3 2 1 0.
    const std::vector<uint8_t> indices{0, 1, 2, 3, 3, 2, 1, 0};
    const std::vector<uint8_t> onePast{0, 1, 0, 1, 1, 0, 1, 2};
    const std::string compressed = LzwBytes(indices, 2);
    const uint32_t w = 255;
    const struct
    {
        const char* name;
        std::string bytes;
        const char* note; // or none
        std::vector<uint32_t> pastPixel; // the samples of pixel (2, 0), index 2
    } cases[] = {
        {"four.gif", gifOf(4, 2, kFourColours, compressed, 2), nullptr, {255, 0, 0}},
        {"two.gif", gifOf(4, 2, twoColours, compressed, 2),
            "the 4 pixels whose indices lie past the palette's 2 entries are made white", {w, w, w}},
        {"one.gif", gifOf(4, 2, twoColours, LzwBytes(onePast, 2), 2),
            "the pixel whose index lies past the palette's 2 entries is made white", {0, 0, 0}},
        {"transparent.gif", gifOf(4, 2, twoColours, compressed, 2, 0),
            "the 4 pixels whose indices lie past the palette's 2 entries are made transparent white", {w, w, w, 0}},
        {"transparent-past.gif", gifOf(4, 2, twoColours, compressed, 2, 3),
            "the 2 pixels whose indices lie past the palette's 2 entries are made transparent white", {w, w, w, 0}},
        // The screen's flags count 2 entries of a palette the file does not hold.
        {"no-palette.gif", gifOf(4, 2, {}, compressed, 2),
            "of the 8 pixels whose indices lie past the palette's 0 entries, 6 are made black and 2 white", {0, 0, 0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string error;
        const std::optional<DemoImage> image = readBytes(c.name, c.bytes, error);
        ASSERT_TRUE(image) << error;
        std::vector<std::string> said;
        for (const std::string& line : image->conversions)
            if (line.find(" past the palette") != std::string::npos && line.rfind("the transparent index", 0) != 0)
                said.push_back(line);
        EXPECT_EQ(said, c.note ? std::vector<std::string>{c.note} : std::vector<std::string>{});
        std::vector<uint32_t> pixel;
        for (const auto& channel : image->channels()) {
            uint8_t v = 0;
            EXPECT_TRUE(channel->readRect(Vemar::DataStorage::DataRect(2, 0, 3, 1), &v, 1));
            pixel.push_back(v);
        }
        EXPECT_EQ(pixel, c.pastPixel);
    }
}

// What the first frame's transparent index made is said: an alpha channel, and where no pixel has
// the index and nothing else is transparent (an index past the palette, the screen beside the
// frame), one that is opaque throughout; an index past the palette is said to be so.
TEST(GifLayout, WhatTheTransparentIndexMadeIsSaid)
{
    const std::vector<uint8_t> twoColours(kFourColours.begin(), kFourColours.begin() + 6);
    const std::vector<uint8_t> indices{0, 1, 2, 3, 3, 2, 1, 0};
    const std::vector<uint8_t> zerosAndOnes{0, 1, 1, 0, 1, 0, 0, 1};
    Frame onTallerScreen;
    onTallerScreen.screenWidth = onTallerScreen.width = 4;
    onTallerScreen.screenHeight = 3;
    onTallerScreen.height = 2;
    onTallerScreen.palette = kFourColours;
    onTallerScreen.transparent = 3;
    const struct
    {
        const char* name;
        std::string bytes;
        const char* note;
        bool opaque; // every pixel's alpha is full scale
    } cases[] = {
        {"some.gif", gifOf(4, 2, kFourColours, LzwBytes(indices, 2), 2, 3),
            "the transparent index (3) made an alpha channel", false},
        {"none.gif", gifOf(4, 2, kFourColours, LzwBytes(zerosAndOnes, 2), 2, 3),
            "the transparent index (3) made an alpha channel, all of it opaque: no pixel has that index", true},
        {"none-past.gif", gifOf(4, 2, twoColours, LzwBytes(zerosAndOnes, 2), 2, 3),
            "the transparent index (3), past the palette's 2 entries, made an alpha channel, all of it opaque: no "
            "pixel has that index",
            true},
        {"some-past.gif", gifOf(4, 2, twoColours, LzwBytes(indices, 2), 2, 3),
            "the transparent index (3), past the palette's 2 entries, made an alpha channel", false},
        // No pixel has the index, but the screen's row below the frame is transparent.
        {"taller-screen.gif", FileOf(onTallerScreen, zerosAndOnes), "the transparent index (3) made an alpha channel",
            false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string error;
        const std::optional<DemoImage> image = readBytes(c.name, c.bytes, error);
        ASSERT_TRUE(image) << error;
        ASSERT_TRUE(image->hasAlpha());
        std::vector<std::string> said;
        for (const std::string& line : image->conversions)
            if (line.rfind("the transparent index", 0) == 0)
                said.push_back(line);
        EXPECT_EQ(said, std::vector<std::string>{c.note});
        std::vector<uint8_t> alpha(image->pixels());
        ASSERT_TRUE(image->alpha->readRect(image->alpha->bounds(), alpha.data(), std::size_t(image->width)));
        EXPECT_EQ(std::count(alpha.begin(), alpha.end(), uint8_t(255)) == int64_t(alpha.size()), c.opaque);
    }
}

} // namespace
