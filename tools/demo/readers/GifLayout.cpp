#include "tools/demo/readers/GifLayout.h"

#include "tools/demo/image/DecoderMemory.h"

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

// The pixels of a frame's compressed pixels, counted as Qt's reader decodes them, fed a sub-block
// at a time: LZW codes of a growing width, least significant bit first, whose table of 4096
// entries holds for each string its length and how many of its indices lie past the palette, so
// that a code costs the same whatever its string's length. Memory: the table alone.
class PixelCounter
{
public:
    // codeSize is the byte ahead of the sub-blocks; wanted the frame's pixels; an index past
    // entries is told (black when at most blackUpTo, -1 for none), transparent excepted.
    PixelCounter(int codeSize, int64_t wanted, int entries, int blackUpTo, int transparent)
        : wanted_(wanted)
        , entries_(entries)
        , blackUpTo_(blackUpTo)
        , transparent_(transparent)
    {
        // Qt's reader takes no code size past its table's 12 bits.
        if (codeSize < 0 || codeSize > kMostCodeBits) {
            undecodable_ = true;
            return;
        }
        lzwSize_ = codeSize;
        clear_ = 1 << codeSize;
        restart();
        table_.resize(kTableSize);
    }

    void feed(const uint8_t* bytes, int64_t count)
    {
        for (int64_t i = 0; i < count && !finished(); ++i) {
            accumulated_ |= uint32_t(bytes[i]) << bits_;
            bits_ += 8;
            while (bits_ >= codeBits_ && !finished()) {
                const int code = int(accumulated_ & ((1u << codeBits_) - 1));
                accumulated_ >>= codeBits_;
                bits_ -= codeBits_;
                take(code);
            }
        }
    }

    int64_t pixels() const { return pixels_; }
    bool undecodable() const { return undecodable_; }
    int64_t pastPalette() const { return past_; }
    int64_t pastPaletteBlack() const { return black_; }

private:
    static constexpr int kMostCodeBits = 12;
    static constexpr int kTableSize = 1 << kMostCodeBits;

    // A string of the table: its first index, its length and its indices past the palette; the
    // string of its prefix code and its last index make it.
    struct Entry
    {
        uint16_t prefix = 0;
        uint16_t last = 0;
        uint16_t first = 0;
        int32_t length = 0;
        int32_t past = 0;
        int32_t black = 0;
    };

    bool finished() const { return ended_ || undecodable_ || pixels_ >= wanted_; }

    void restart()
    {
        codeBits_ = lzwSize_ + 1;
        nextCode_ = clear_ + 2;
        widerAt_ = 2 * clear_;
    }

    // Qt's reader keeps an index a byte wide.
    void classify(int index, int32_t& past, int32_t& black) const
    {
        index &= 0xFF;
        if (index < entries_ || index == transparent_)
            return;
        ++past;
        black += index <= blackUpTo_;
    }

    Entry literal(int index) const
    {
        Entry e;
        e.last = e.first = uint16_t(index);
        e.length = 1;
        classify(index, e.past, e.black);
        return e;
    }

    // The string of a code the table holds (or a literal).
    Entry entry(int code) const { return code < clear_ ? literal(code) : table_[std::size_t(code)]; }

    void take(int code)
    {
        if (code == clear_) {
            restart();
            needFirst_ = true;
            return;
        }
        if (code == clear_ + 1) {
            ended_ = true;
            return;
        }
        if (needFirst_) {
            // After a clear code, a literal.
            if (code >= clear_) {
                undecodable_ = true;
                return;
            }
            needFirst_ = false;
            previous_ = code;
            add(code, literal(code));
            return;
        }
        Entry string;
        const Entry before = entry(previous_);
        if (code < nextCode_) {
            string = entry(code);
        } else if (code == nextCode_ && nextCode_ < kTableSize) {
            // The string of the code before and its own first index.
            string = before;
            string.last = before.first;
            ++string.length;
            classify(before.first, string.past, string.black);
        } else {
            undecodable_ = true;
            return;
        }
        if (nextCode_ < kTableSize) {
            Entry& made = table_[std::size_t(nextCode_)];
            made = before;
            made.prefix = uint16_t(previous_);
            made.last = string.first;
            ++made.length;
            classify(string.first, made.past, made.black);
            if (++nextCode_ >= widerAt_ && widerAt_ < kTableSize) {
                widerAt_ *= 2;
                ++codeBits_;
            }
        }
        add(code, string);
        previous_ = code;
    }

    // The pixels of the string of code (the table holds it by now); of one that runs past the
    // frame's last pixel, only those up to it, its indices spelled out from the table.
    void add(int code, const Entry& string)
    {
        const int64_t room = wanted_ - pixels_;
        if (string.length <= room) {
            pixels_ += string.length;
            past_ += string.past;
            black_ += string.black;
            return;
        }
        std::vector<uint16_t> indices;
        indices.reserve(std::size_t(string.length));
        for (int at = code; int(indices.size()) < string.length;) {
            const Entry e = entry(at);
            indices.push_back(e.last);
            if (at < clear_)
                break;
            at = e.prefix;
        }
        std::reverse(indices.begin(), indices.end());
        int32_t past = 0;
        int32_t black = 0;
        for (int64_t i = 0; i < room && i < int64_t(indices.size()); ++i)
            classify(indices[std::size_t(i)], past, black);
        pixels_ = wanted_;
        past_ += past;
        black_ += black;
    }

    const int64_t wanted_;
    const int entries_;
    const int blackUpTo_;
    const int transparent_;
    int lzwSize_ = 0;
    int clear_ = 0;
    int codeBits_ = 0;
    int nextCode_ = 0;
    int widerAt_ = 0;
    int previous_ = 0;
    bool needFirst_ = true;
    bool ended_ = false;
    bool undecodable_ = false;
    uint32_t accumulated_ = 0;
    int bits_ = 0;
    int64_t pixels_ = 0;
    int64_t past_ = 0;
    int64_t black_ = 0;
    std::vector<Entry> table_;
};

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
    const auto skipSubBlocks = [&](PixelCounter* counter) {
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
            at += 10;
            skipTable(flags);
            const int codeBits = at < size ? data[at] + 1 : 0;
            ++at;
            std::optional<PixelCounter> counter;
            const bool ownPalette = (flags & 0x80) != 0;
            const int entries = ownPalette ? 2 << (flags & 7) : screenEntries;
            const bool palette = ownPalette || screenPalette;
            if (layout.frames == 0) {
                counter.emplace(
                    codeBits - 1, width * height, palette ? entries : 0, palette ? -1 : entries, transparent);
                layout.firstPaletteEntries = palette ? entries : 0;
            }
            const int64_t bytes = skipSubBlocks(counter ? &*counter : nullptr);
            if (counter) {
                layout.firstPixels = counter->pixels();
                layout.firstUndecodable = counter->undecodable();
                layout.firstPastPalette = counter->pastPalette();
                layout.firstPastPaletteBlack = counter->pastPaletteBlack();
            }
            if (layout.frames == 0) {
                layout.left = layout.firstLeft = left;
                layout.top = layout.firstTop = top;
                layout.firstWidth = width;
                layout.firstHeight = height;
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
    if (width * height - coveredWidth * coveredHeight > kEmptyScreenPixels)
        return "the GIF file is damaged: its logical screen of " + size(width, height)
            + " pixels is all but empty, its frames lie within " + size(coveredWidth, coveredHeight)
            + " of it, and Qt's reader would set aside the whole screen (" + MiB(uint64_t(width * height) * 4) + ")";
    const int64_t mostPixels = layout.firstBytes * 8 / std::max(layout.firstCodeBits, 1) * kMostPixelsACode;
    if (layout.firstWidth * layout.firstHeight > mostPixels)
        return "the GIF file is damaged: the " + std::to_string(layout.firstBytes)
            + " bytes of compressed pixels of its first frame cannot hold the "
            + size(layout.firstWidth, layout.firstHeight) + " pixels it claims";
    std::string memory = DecoderMemoryProblem(uint64_t(width * height) * 4,
        "Qt's reader holds a GIF's whole logical screen, " + size(width, height)
            + " pixels, in memory, 4 bytes a pixel");
    if (!memory.empty())
        return memory;
    // A file cut short within the frame is told as that.
    const int64_t claimed = layout.firstWidth * layout.firstHeight;
    if (layout.firstPixels < claimed && !layout.gap.empty())
        return layout.gap;
    if (layout.firstPixels < claimed)
        return "the GIF file is damaged: the compressed pixels of its first frame "
            + std::string(layout.firstUndecodable ? "hold a code their table does not have after " : "end after ")
            + std::to_string(layout.firstPixels) + " of the " + size(layout.firstWidth, layout.firstHeight)
            + " pixels it claims (" + std::to_string(claimed - layout.firstPixels) + " missing)";
    return {};
}

std::vector<std::string> GifPaletteNotes(const GifLayout& layout, bool alpha)
{
    std::vector<std::string> notes{alpha ? "palette expanded to RGB with alpha" : "palette expanded to RGB"};
    if (layout.firstTransparent >= 0)
        notes.push_back(
            "the transparent index (" + std::to_string(layout.firstTransparent) + ") made an alpha channel");
    const int64_t past = layout.firstPastPalette;
    if (past > 0) {
        // Qt's white of an index past the palette is its transparent colour, and so is its black.
        const std::string white = alpha ? "transparent white" : "white";
        const std::string black = alpha ? "transparent black" : "black";
        const int64_t blacks = layout.firstPastPaletteBlack;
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
    return "the GIF's first frame, " + std::to_string(layout.firstWidth) + " x " + std::to_string(layout.firstHeight)
        + " pixels at " + std::to_string(layout.firstLeft) + ", " + std::to_string(layout.firstTop)
        + ", reaches past its logical screen of " + std::to_string(width) + " x " + std::to_string(height)
        + " pixels: the image is the screen, and the frame's part outside it is left out";
}

} // namespace Vemar::Demo
