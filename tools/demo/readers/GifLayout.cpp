#include "tools/demo/readers/GifLayout.h"

#include "tools/demo/image/DecoderMemory.h"
#include "tools/demo/readers/GifRowOrder.h"

#include <algorithm>
#include <cstdio>
#include <optional>
#include <vector>

namespace Vemar::Demo {

namespace {

int64_t littleEndian16(const uint8_t* at)
{
    return int64_t(at[0]) | int64_t(at[1]) << 8;
}

std::string truncated(const std::string& what)
{
    return "the GIF file is truncated: " + what;
}

// Pixels of the screen that the frames leave out past this many make the screen a claim that no
// data backs: Qt's image of them alone would take 64 MiB.
constexpr int64_t kEmptyScreenPixels = int64_t(16) << 20;

// An LZW code gives at most one string of the code table, whose 4096 entries hold strings of at
// most 4096 pixels.
constexpr int64_t kMostPixelsACode = 4096;

} // namespace

// A GIF is a sequence of blocks (extensions and images, their data in sub-blocks of at most 255
// bytes ended by an empty one) closed by the trailer 0x3B.
GifLayout ReadGifLayout(const uint8_t* data, int64_t size)
{
    GifLayout layout;
    int64_t at = 13;
    if (size < at) {
        layout.gap = truncated("it ends inside its header");
        return layout;
    }
    layout.width = littleEndian16(data + 6);
    layout.height = littleEndian16(data + 8);
    const auto skipTable = [&](uint8_t flags) {
        if (flags & 0x80)
            at += 3 * (int64_t(2) << (flags & 7));
    };
    // The bytes the sub-blocks hold; each, as far as the file holds it, to counter when there is one.
    const auto skipSubBlocks = [&](LzwPixelCounter* counter) {
        int64_t bytes = 0;
        while (at < size && data[at] != 0) {
            bytes += data[at];
            if (counter != nullptr)
                counter->feed(data + at + 1, std::min<int64_t>(data[at], size - at - 1));
            at += 1 + data[at];
        }
        ++at; // the empty sub-block
        return bytes;
    };
    // Qt's reader takes a frame's indices through its own palette, else the screen's; where there
    // is none, the count the screen's flags give still bounds the indices it makes black.
    const bool screenPalette = (data[10] & 0x80) != 0;
    const int screenEntries = 2 << (data[10] & 7);
    layout.background = data[11];
    layout.screenPaletteEntries = screenPalette ? screenEntries : 0;
    skipTable(data[10]);
    int transparent = -1; // of the graphic control extension ahead of the next frame
    while (at < size) {
        const uint8_t block = data[at];
        if (block == 0x3B)
            return layout;
        if (block == 0x21) {
            // A graphic control extension: its one sub-block of 4 bytes holds the flags, the
            // delay and the transparent index.
            if (at + 7 <= size && data[at + 1] == 0xF9 && data[at + 2] >= 4)
                transparent = (data[at + 3] & 1) != 0 ? data[at + 6] : -1;
            at += 2;
            skipSubBlocks(nullptr);
        } else if (block == 0x2C) {
            if (at + 11 > size)
                break;
            const int64_t left = littleEndian16(data + at + 1);
            const int64_t top = littleEndian16(data + at + 3);
            const int64_t width = littleEndian16(data + at + 5);
            const int64_t height = littleEndian16(data + at + 7);
            const uint8_t flags = data[at + 9];
            const int64_t flagsAt = at + 9;
            at += 10;
            const int64_t paletteAt = (flags & 0x80) != 0 ? at : screenPalette ? 13 : -1;
            skipTable(flags);
            const int codeBits = at < size ? data[at] + 1 : 0;
            ++at;
            const int64_t dataAt = at;
            const bool ownPalette = (flags & 0x80) != 0;
            const int entries = ownPalette ? 2 << (flags & 7) : screenEntries;
            const bool palette = ownPalette || screenPalette;
            LzwFrame frame; // what the first frame's compressed pixels are counted against
            frame.minimumCodeSize = codeBits - 1;
            frame.pixels = width * height;
            frame.paletteEntries = palette ? entries : 0;
            frame.blackUpTo = palette ? -1 : entries;
            frame.transparentIndex = transparent;
            std::optional<LzwPixelCounter> counter;
            if (layout.frames == 0)
                counter.emplace(frame);
            const int64_t bytes = skipSubBlocks(counter ? &*counter : nullptr);
            if (layout.frames == 0) {
                layout.first = counter->count();
                layout.firstPaletteEntries = frame.paletteEntries;
                layout.firstPaletteAt = paletteAt;
                layout.firstOwnPalette = ownPalette;
                layout.firstDataAt = dataAt;
                layout.left = layout.firstLeft = left;
                layout.top = layout.firstTop = top;
                layout.firstWidth = width;
                layout.firstHeight = height;
                layout.firstFlags = flags;
                layout.firstFlagsAt = flagsAt;
                layout.firstBytes = bytes;
                layout.firstCodeBits = codeBits;
                layout.firstTransparent = transparent;
            }
            transparent = -1;
            layout.left = std::min(layout.left, left);
            layout.top = std::min(layout.top, top);
            layout.right = std::max(layout.right, left + width);
            layout.bottom = std::max(layout.bottom, top + height);
            ++layout.frames;
        } else {
            char hex[4];
            std::snprintf(hex, sizeof hex, "%x", block);
            layout.gap = "the GIF file is damaged: an unknown block (0x" + std::string(hex) + ") at byte "
                + std::to_string(at);
            return layout;
        }
    }
    layout.gap = truncated("it ends before its trailer");
    return layout;
}

std::string GifScreenProblem(const GifLayout& layout)
{
    if (layout.frames == 0)
        return {};
    const auto size = [](int64_t w, int64_t h) { return std::to_string(w) + " x " + std::to_string(h); };
    // Qt takes the frames' reach for a screen of no size.
    const int64_t width = layout.width > 0 ? layout.width : layout.right;
    const int64_t height = layout.height > 0 ? layout.height : layout.bottom;
    const int64_t coveredWidth = std::clamp<int64_t>(std::min(layout.right, width) - layout.left, 0, width);
    const int64_t coveredHeight = std::clamp<int64_t>(std::min(layout.bottom, height) - layout.top, 0, height);
    // A file may say so, but Qt would hold the whole screen for the little its frames show.
    if (width * height - coveredWidth * coveredHeight > kEmptyScreenPixels)
        return "the GIF's logical screen of " + size(width, height) + " pixels is all but empty: its frames lie within "
            + size(coveredWidth, coveredHeight) + " of it, and Qt's reader would set aside the whole screen ("
            + MiB(uint64_t(width * height) * 4)
            + ") to read them; the demo reads no GIF whose frames leave more than 16 million pixels of its screen "
              "empty";
    const int64_t mostPixels = layout.firstBytes * 8 / std::max(layout.firstCodeBits, 1) * kMostPixelsACode;
    if (layout.firstWidth * layout.firstHeight > mostPixels)
        return "the GIF file is damaged: the " + std::to_string(layout.firstBytes)
            + " bytes of compressed pixels of its first frame cannot hold the "
            + size(layout.firstWidth, layout.firstHeight) + " pixels it claims";
    // Qt's image of a first frame handed to it as a plain one may hold its rows past the screen.
    const int64_t qtHeight = std::max(height, PlanGifRows(layout).qtHeight);
    std::string memory = DecoderMemoryProblem(uint64_t(width * qtHeight) * 4,
        "Qt's reader holds a GIF's whole logical screen, " + size(width, height) + " pixels"
            + (qtHeight > height
                    ? " and the " + std::to_string(qtHeight - height) + " rows of its interlaced first frame below it"
                    : std::string())
            + ", in memory, 4 bytes a pixel");
    if (!memory.empty())
        return memory;
    // A file cut short within the frame is told as that.
    const int64_t claimed = layout.firstWidth * layout.firstHeight;
    if (layout.first.pixels < claimed && !layout.gap.empty())
        return layout.gap;
    if (layout.first.pixels < claimed)
        return "the GIF file is damaged: the compressed pixels of its first frame "
            + std::string(layout.first.undecodable ? "hold a code their table does not have after " : "end after ")
            + std::to_string(layout.first.pixels) + " of the " + size(layout.firstWidth, layout.firstHeight)
            + " pixels it claims (" + std::to_string(claimed - layout.first.pixels) + " missing)";
    return {};
}

namespace {

// What Qt's reader made of the first frame's transparent index: an alpha channel, opaque
// throughout where no pixel has that index, none lies past the palette (Qt makes those
// transparent) and the frame covers the screen (Qt makes the rest transparent).
std::string transparencyNote(const GifLayout& layout)
{
    const int64_t width = layout.width > 0 ? layout.width : layout.right;
    const int64_t height = layout.height > 0 ? layout.height : layout.bottom;
    const bool covers
        = layout.firstLeft == 0 && layout.firstTop == 0 && layout.firstWidth >= width && layout.firstHeight >= height;
    const bool opaque = covers && layout.first.kinds.transparent == 0 && layout.first.kinds.pastPalette == 0;
    std::string note = "the transparent index (" + std::to_string(layout.firstTransparent) + ")";
    if (layout.firstTransparent >= layout.firstPaletteEntries)
        note += ", past the palette's " + std::to_string(layout.firstPaletteEntries)
            + (layout.firstPaletteEntries == 1 ? " entry," : " entries,");
    note += " made an alpha channel";
    if (opaque)
        note += ", all of it opaque: no pixel has that index";
    return note;
}

} // namespace

std::vector<std::string> GifPaletteNotes(const GifLayout& layout, bool alpha)
{
    std::vector<std::string> notes{alpha ? "palette expanded to RGB with alpha" : "palette expanded to RGB"};
    if (layout.firstTransparent >= 0)
        notes.push_back(transparencyNote(layout));
    const int64_t past = layout.first.kinds.pastPalette;
    if (past > 0) {
        // Qt's white of an index past the palette is its transparent colour, and so is its black.
        const std::string white = alpha ? "transparent white" : "white";
        const std::string black = alpha ? "transparent black" : "black";
        const int64_t blacks = layout.first.kinds.black;
        const bool one = past == 1;
        const std::string pixels
            = one ? "the pixel whose index lies" : "the " + std::to_string(past) + " pixels whose indices lie";
        const std::string palette = " past the palette's " + std::to_string(layout.firstPaletteEntries)
            + (layout.firstPaletteEntries == 1 ? " entry" : " entries");
        if (blacks == 0 || blacks == past)
            notes.push_back(pixels + palette + (one ? " is" : " are") + " made " + (blacks == 0 ? white : black));
        else
            notes.push_back("of " + pixels + palette + ", " + std::to_string(blacks) + " are made " + black + " and "
                + std::to_string(past - blacks) + " " + white);
    }
    return notes;
}

std::string GifFrameCut(const GifLayout& layout)
{
    if (layout.frames == 0)
        return {};
    const int64_t width = layout.width > 0 ? layout.width : layout.right;
    const int64_t height = layout.height > 0 ? layout.height : layout.bottom;
    if (layout.firstLeft + layout.firstWidth <= width && layout.firstTop + layout.firstHeight <= height)
        return {};
    const std::string frame = "the GIF's first frame, " + std::to_string(layout.firstWidth) + " x "
        + std::to_string(layout.firstHeight) + " pixels at " + std::to_string(layout.firstLeft) + ", "
        + std::to_string(layout.firstTop);
    const std::string screen = " its logical screen of " + std::to_string(width) + " x " + std::to_string(height)
        + " pixels: the image is the screen";
    if (layout.firstLeft >= width || layout.firstTop >= height)
        return frame + ", lies wholly outside" + screen + ", which holds none of the frame";
    return frame + ", reaches past" + screen + ", and the frame's part outside it is left out";
}

} // namespace Vemar::Demo
