// A GIF whose first frame has a palette of its own and leaves part of its screen uncovered comes
// out as the format describes it, and the same on every read: Qt's reader fills the uncovered part
// (and the frame's transparent pixels) with a colour it takes from that palette before reading it,
// memory it never set, and the demo writes those pixels itself. A table of such frames: palettes of
// other sizes than the screen's, marked sorted or not, stored interlaced or not, with and without a
// transparent index, on a screen with and without a palette, placed where Qt reads the frame as it
// is and where the demo hands it over as a plain one. Each file is made by the tests' own writer,
// judged against their own decoder (GifFiles.h), and read twice for the same samples.

#include "demo/TestImages.h"
#include "demo/readers/GifFiles.h"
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
using namespace Vemar::Testing::Gif;

namespace {

using Pixels = std::vector<std::array<uint8_t, 4>>;

// Where the frame lies on its screen.
enum class Place
{
    Tall, // 4 x 9 at 1, 1 on 7 x 12: Qt reads an interlaced one as it is
    Short, // 5 x 3 at 2, 3 on 9 x 8: an interlaced one is handed to Qt as a plain one
    PastTheEdges, // 6 x 7 at 4, 5 on 8 x 9, past the right and the bottom: the same
};

struct Case
{
    int localEntries;
    bool sorted;
    bool interlaced;
    int transparent; // -1 for none
    bool screenPalette;
    Place place;

    std::string name() const
    {
        const char* places[] = {"tall", "short", "past the edges"};
        return std::to_string(localEntries) + " entries of its own" + (sorted ? ", sorted" : "")
            + (interlaced ? ", interlaced" : "") + (transparent >= 0 ? ", a transparent index" : "")
            + (screenPalette ? "" : ", a screen without a palette") + ", " + places[int(place)];
    }
};

std::vector<uint8_t> paletteOf(int entries, int seed)
{
    std::vector<uint8_t> palette;
    for (int i = 0; i < entries; ++i)
        palette.insert(palette.end(), {uint8_t(seed + i * 7), uint8_t(250 - i * 3 - seed), uint8_t(i * 29 + seed * 3)});
    return palette;
}

Frame frameOf(const Case& c)
{
    Frame f;
    if (c.screenPalette)
        f.palette = paletteOf(16, 1);
    f.localPalette = paletteOf(c.localEntries, 60);
    f.sorted = c.sorted;
    f.background = 9;
    f.interlaced = c.interlaced;
    f.transparent = c.transparent;
    f.minimumBits = c.localEntries <= 4 ? 2 : 6;
    const int place[3][6] = {{1, 1, 4, 9, 7, 12}, {2, 3, 5, 3, 9, 8}, {4, 5, 6, 7, 8, 9}};
    const int* p = place[int(c.place)];
    f.left = p[0];
    f.top = p[1];
    f.width = p[2];
    f.height = p[3];
    f.screenWidth = p[4];
    f.screenHeight = p[5];
    return f;
}

// Indices over the whole local palette, the transparent one among them here and there.
std::vector<uint8_t> indicesOf(const Frame& f, int entries)
{
    std::vector<uint8_t> indices;
    for (int y = 0; y < f.height; ++y)
        for (int x = 0; x < f.width; ++x)
            indices.push_back(uint8_t((x + 2 * y + 1) % entries));
    return indices;
}

// Every sample of the demo's image, red, green, blue and alpha a pixel (255 without alpha).
Pixels pixelsOf(const DemoImage& image)
{
    Pixels pixels(std::size_t(image.width) * std::size_t(image.height), {0, 0, 0, 255});
    std::vector<uint8_t> row(std::size_t(image.width));
    for (int y = 0; y < image.height; ++y) {
        for (std::size_t k = 0; k < 4; ++k) {
            const auto* channel = k < 3 ? image.planes[k].get() : image.alpha.get();
            if (channel == nullptr)
                continue;
            EXPECT_TRUE(channel->readRect(Vemar::DataStorage::DataRect(0, y, image.width, y + 1), row.data(),
                std::size_t(image.width)));
            for (int x = 0; x < image.width; ++x)
                pixels[std::size_t(y) * std::size_t(image.width) + std::size_t(x)][k] = row[std::size_t(x)];
        }
    }
    return pixels;
}

std::optional<Pixels> read(const std::string& bytes, std::string& error)
{
    const std::string file = ::testing::TempDir() + "gif-uncovered-" + std::to_string(::getpid()) + ".gif";
    EXPECT_TRUE(WriteBytes(file, bytes));
    const std::optional<DemoImage> image = ReadImage(QString::fromStdString(file), {}, error);
    std::remove(file.c_str());
    if (!image)
        return std::nullopt;
    return pixelsOf(*image);
}

TEST(GifUncovered, WhatTheFirstFrameLeavesIsTheScreensAndTheSameOnEveryRead)
{
    std::vector<Case> cases;
    for (const int entries : {4, 64})
        for (const bool sorted : {false, true})
            for (const bool interlaced : {false, true})
                for (const int transparent : {-1, 3})
                    for (const bool screenPalette : {true, false})
                        for (const Place place : {Place::Tall, Place::Short, Place::PastTheEdges})
                            cases.push_back({entries, sorted, interlaced, transparent, screenPalette, place});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name());
        const Frame frame = frameOf(c);
        const std::string bytes = FileOf(frame, indicesOf(frame, c.localEntries));
        std::optional<Screen> screen = DecodeFirstFrame(bytes);
        ASSERT_TRUE(screen);
        // Under the transparency, the transparent index's own colour: the colour a keyed pixel keeps.
        for (auto& pixel : screen->pixels)
            if (pixel[3] == 0)
                for (std::size_t k = 0; k < 3; ++k)
                    pixel[k] = frame.localPalette[3 * std::size_t(c.transparent) + k];
        std::string error;
        const std::optional<Pixels> first = read(bytes, error);
        ASSERT_TRUE(first) << error;
        ASSERT_EQ(first->size(), screen->pixels.size());
        int64_t wrong = 0;
        for (std::size_t i = 0; i < first->size(); ++i)
            wrong += (*first)[i] != screen->pixels[i];
        EXPECT_EQ(wrong, 0) << "of " << first->size() << " pixels";
        const std::optional<Pixels> second = read(bytes, error);
        ASSERT_TRUE(second) << error;
        EXPECT_TRUE(*first == *second) << "a second read gave other samples";
    }
}

} // namespace
