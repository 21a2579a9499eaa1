// A GIF's first frame as the demo weighs it before Qt's reader decodes it: its compressed pixels
// counted, so that a frame whose data end before its last pixel is refused (Qt's reader would
// leave the rest as the screen was, without a word), and its indices past the palette said with
// the colour Qt's reader gives them. The files are made here by an LZW encoder of the test's own
// (its table growing, cleared when full), and read back through the demo's reader.

#include "demo/DemoRun.h"
#include "tools/demo/readers/GifLayout.h"
#include "tools/demo/readers/ImageReader.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

using namespace Vemar::Demo;
using namespace Vemar::Testing::DemoImages;

namespace {

// The codes of indices (each below 1 << minimumBits), LZW-compressed as a GIF holds them: a clear
// code first, the table growing to 4096 entries and then cleared, an end code last; packed least
// significant bit first.
std::string lzwBytes(const std::vector<uint8_t>& indices, int minimumBits)
{
    const int clear = 1 << minimumBits;
    std::string bytes;
    uint32_t pending = 0;
    int pendingBits = 0;
    int bits = minimumBits + 1;
    const auto put = [&](int code) {
        pending |= uint32_t(code) << pendingBits;
        pendingBits += bits;
        while (pendingBits >= 8) {
            bytes += char(pending & 0xFF);
            pending >>= 8;
            pendingBits -= 8;
        }
    };
    std::map<std::pair<int, int>, int> table;
    int next = clear + 2;
    put(clear);
    bool firstAfterClear = true;
    int prefix = -1;
    for (const uint8_t index : indices) {
        if (prefix < 0) {
            prefix = index;
            continue;
        }
        const auto found = table.find({prefix, index});
        if (found != table.end()) {
            prefix = found->second;
            continue;
        }
        put(prefix);
        // The decoder makes its entry on each code but the first after a clear, one code behind.
        if (!firstAfterClear && next == (1 << bits) && bits < 12)
            ++bits;
        firstAfterClear = false;
        if (next < 4095) {
            table[{prefix, index}] = next++;
        } else {
            put(clear);
            table.clear();
            next = clear + 2;
            bits = minimumBits + 1;
            firstAfterClear = true;
        }
        prefix = index;
    }
    if (prefix >= 0) {
        put(prefix);
        if (!firstAfterClear && next == (1 << bits) && bits < 12)
            ++bits;
    }
    put(clear + 1);
    if (pendingBits > 0)
        bytes += char(pending & 0xFF);
    return bytes;
}

std::string le16(int v)
{
    return std::string{char(v & 0xFF), char((v >> 8) & 0xFF)};
}

// A GIF of one width x height frame filling its screen: its palette (entries of 3 bytes, a power of
// two of them, or none), a graphic control extension ahead of the frame when transparent is an
// index, and the compressed bytes given, in sub-blocks of 255.
std::string gifOf(int width, int height, const std::vector<uint8_t>& palette, const std::string& compressed,
    int minimumBits, int transparent = -1)
{
    const int entries = int(palette.size() / 3);
    int sizeBits = 0;
    while ((2 << sizeBits) < entries)
        ++sizeBits;
    std::string file = "GIF89a" + le16(width) + le16(height) + char(entries > 0 ? 0x80 | sizeBits : 0) + '\0' + '\0';
    file.append(palette.begin(), palette.end());
    if (transparent >= 0)
        file += std::string("\x21\xf9\x04\x01\0\0", 6) + char(transparent) + '\0';
    file += "\x2c" + le16(0) + le16(0) + le16(width) + le16(height) + '\0' + char(minimumBits);
    for (std::size_t at = 0; at < compressed.size(); at += 255) {
        const std::string block = compressed.substr(at, 255);
        file += char(block.size()) + block;
    }
    return file + std::string("\0\x3b", 2);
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
    const std::string file = ::testing::TempDir() + "giflayout-" + name;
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
        {"whole.gif", gifOf(300, 200, kFourColours, lzwBytes(whole, 2), 2), nullptr},
        {"whole-8-bits.gif", gifOf(300, 200, kFourColours, lzwBytes(whole, 8), 8), nullptr},
        {"short.gif", gifOf(40, 30, kFourColours, lzwBytes(first600, 2), 2),
            "the GIF file is damaged: the compressed pixels of its first frame end after 600 of the 40 x 30 pixels it "
            "claims (600 missing)"},
        {"one-short.gif", gifOf(300, 200, kFourColours, lzwBytes(most, 2), 2),
            "the GIF file is damaged: the compressed pixels of its first frame end after 59999 of the 300 x 200 "
            "pixels it claims (1 missing)"},
        // Cut short within the frame: told as that.
        {"cut.gif", gifOf(300, 200, kFourColours, lzwBytes(whole, 2), 2).substr(0, 500),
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
    const std::string compressed = lzwBytes(indices, 2);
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
        {"one.gif", gifOf(4, 2, twoColours, lzwBytes(onePast, 2), 2),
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
            if (line.find("past the palette") != std::string::npos)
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

} // namespace
