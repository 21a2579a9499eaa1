#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

// GIF files the demo's tests make and read back on their own: an LZW encoder (its table growing,
// cleared when full), a writer of one frame on a screen (placed anywhere, interlaced or not, with
// or without a transparent index, with or without a palette of its own, the palettes marked
// sorted or not), and a decoder that composes the first frame on its screen as the format
// describes it, so that what the demo reads is judged by code that shares nothing with the demo's
// or Qt's.

namespace Vemar::Testing::Gif {

// The codes of indices (each below 1 << minimumBits), LZW-compressed as a GIF holds them: a clear
// code first, the table growing to 4096 entries and then cleared, an end code last; packed least
// significant bit first.
inline std::string LzwBytes(const std::vector<uint8_t>& indices, int minimumBits)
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

inline std::string Le16(int v)
{
    return std::string{char(v & 0xFF), char((v >> 8) & 0xFF)};
}

// The passes an interlaced frame stores its rows in: every eighth row from row 0, every eighth
// from 4, every fourth from 2, every second from 1.
inline std::vector<int> InterlacedRowOrder(int height)
{
    std::vector<int> order;
    for (const auto& [start, step] : {std::pair{0, 8}, {4, 8}, {2, 4}, {1, 2}})
        for (int row = start; row < height; row += step)
            order.push_back(row);
    return order;
}

// One frame on a screen.
struct Frame
{
    int screenWidth = 0;
    int screenHeight = 0;
    int background = 0; // the screen's background index
    std::vector<uint8_t> palette; // the screen's, entries of 3 bytes, a power of two of them, or none
    std::vector<uint8_t> localPalette; // the frame's own, as the screen's, or none
    bool sorted = false; // the sort flag of each palette there is
    int left = 0;
    int top = 0;
    int width = 0;
    int height = 0;
    bool interlaced = false;
    int transparent = -1; // an index, or none
    int minimumBits = 2;
};

// The bits of a descriptor's flags that give its palette's size (2 << bits entries).
inline int PaletteSizeBits(const std::vector<uint8_t>& palette)
{
    int bits = 0;
    while ((2 << bits) < int(palette.size() / 3))
        ++bits;
    return bits;
}

// The file of the frame, whose compressed pixels are given, in sub-blocks of 255.
inline std::string FileOf(const Frame& f, const std::string& compressed)
{
    const int screenFlags = f.palette.empty() ? 0 : 0x80 | (f.sorted ? 0x08 : 0) | PaletteSizeBits(f.palette);
    std::string file
        = "GIF89a" + Le16(f.screenWidth) + Le16(f.screenHeight) + char(screenFlags) + char(f.background) + '\0';
    file.append(f.palette.begin(), f.palette.end());
    if (f.transparent >= 0)
        file += std::string("\x21\xf9\x04\x01\0\0", 6) + char(f.transparent) + '\0';
    const int frameFlags = (f.interlaced ? 0x40 : 0)
        | (f.localPalette.empty() ? 0 : 0x80 | (f.sorted ? 0x20 : 0) | PaletteSizeBits(f.localPalette));
    file += "\x2c" + Le16(f.left) + Le16(f.top) + Le16(f.width) + Le16(f.height) + char(frameFlags);
    file.append(f.localPalette.begin(), f.localPalette.end());
    file += char(f.minimumBits);
    for (std::size_t at = 0; at < compressed.size(); at += 255) {
        const std::string block = compressed.substr(at, 255);
        file += char(block.size()) + block;
    }
    return file + std::string("\0\x3b", 2);
}

// The file of the frame whose pixels' indices are given row by row from its top: stored in passes
// when it is interlaced.
inline std::string FileOf(const Frame& f, const std::vector<uint8_t>& indices)
{
    std::vector<uint8_t> stored;
    if (!f.interlaced)
        stored = indices;
    else
        for (const int row : InterlacedRowOrder(f.height))
            stored.insert(stored.end(), indices.begin() + row * f.width, indices.begin() + (row + 1) * f.width);
    return FileOf(f, LzwBytes(stored, f.minimumBits));
}

// The first frame composed on its screen, a pixel's red, green, blue and alpha: the screen's
// background colour (of the screen's palette, black past it) where the frame is not, opaque;
// transparent (alpha 0) there instead, and where the frame's index is its transparent one, when it
// has one. The frame's indices take its own palette, else the screen's.
struct Screen
{
    int width = 0;
    int height = 0;
    std::vector<std::array<uint8_t, 4>> pixels;
};

namespace Decoding {

inline std::vector<int> LzwIndices(const std::string& data, int minimumBits)
{
    const int clear = 1 << minimumBits;
    std::vector<std::vector<int>> table;
    const auto reset = [&] {
        table.assign(std::size_t(clear + 2), {});
        for (int i = 0; i < clear; ++i)
            table[std::size_t(i)] = {i};
    };
    reset();
    int bits = minimumBits + 1;
    std::vector<int> out;
    std::optional<int> previous;
    uint32_t held = 0;
    int heldBits = 0;
    for (const char byte : data) {
        held |= uint32_t(uint8_t(byte)) << heldBits;
        heldBits += 8;
        while (heldBits >= bits) {
            const int code = int(held & ((1u << bits) - 1));
            held >>= bits;
            heldBits -= bits;
            if (code == clear) {
                reset();
                bits = minimumBits + 1;
                previous.reset();
                continue;
            }
            if (code == clear + 1)
                return out;
            std::vector<int> string;
            if (code < int(table.size()))
                string = table[std::size_t(code)];
            else if (previous && code == int(table.size())) {
                string = table[std::size_t(*previous)];
                string.push_back(string.front());
            } else
                return out;
            if (previous && table.size() < 4096) {
                std::vector<int> made = table[std::size_t(*previous)];
                made.push_back(string.front());
                table.push_back(made);
                if (int(table.size()) == (1 << bits) && bits < 12)
                    ++bits;
            }
            out.insert(out.end(), string.begin(), string.end());
            previous = code;
        }
    }
    return out;
}

} // namespace Decoding

// The file's first frame on its screen, as above; nothing when the file holds no frame.
inline std::optional<Screen> DecodeFirstFrame(const std::string& file)
{
    const auto at16 = [&](std::size_t at) { return int(uint8_t(file[at])) | int(uint8_t(file[at + 1])) << 8; };
    Screen screen{at16(6), at16(8), {}};
    const uint8_t flags = uint8_t(file[10]);
    const int background = uint8_t(file[11]);
    std::size_t at = 13;
    std::vector<uint8_t> palette;
    if (flags & 0x80) {
        palette.assign(file.begin() + long(at), file.begin() + long(at + 3 * (std::size_t(2) << (flags & 7))));
        at += palette.size();
    }
    const auto colourIn = [](const std::vector<uint8_t>& entries, int index, uint8_t alpha) {
        std::array<uint8_t, 4> c{0, 0, 0, alpha};
        if (3 * std::size_t(index) + 2 < entries.size())
            for (int k = 0; k < 3; ++k)
                c[std::size_t(k)] = entries[3 * std::size_t(index) + std::size_t(k)];
        return c;
    };
    int transparent = -1;
    while (at < file.size() && file[at] != 0x3b) {
        if (file[at] == 0x21) {
            if (uint8_t(file[at + 1]) == 0xf9)
                transparent = (file[at + 3] & 1) != 0 ? uint8_t(file[at + 6]) : -1;
            for (at += 2; file[at] != 0; at += 1 + uint8_t(file[at])) { }
            ++at;
            continue;
        }
        const int left = at16(at + 1), top = at16(at + 3), width = at16(at + 5), height = at16(at + 7);
        const uint8_t frameFlags = uint8_t(file[at + 9]);
        const bool interlaced = (frameFlags & 0x40) != 0;
        at += 10;
        std::vector<uint8_t> local;
        if (frameFlags & 0x80) {
            local.assign(file.begin() + long(at), file.begin() + long(at + 3 * (std::size_t(2) << (frameFlags & 7))));
            at += local.size();
        }
        const std::vector<uint8_t>& framePalette = local.empty() ? palette : local;
        const int minimumBits = uint8_t(file[at]);
        std::string data;
        for (at += 1; file[at] != 0; at += 1 + uint8_t(file[at]))
            data += file.substr(at + 1, uint8_t(file[at]));
        const std::vector<int> indices = Decoding::LzwIndices(data, minimumBits);
        std::vector<int> rows;
        if (interlaced)
            rows = InterlacedRowOrder(height);
        else
            for (int row = 0; row < height; ++row)
                rows.push_back(row);
        screen.pixels.assign(std::size_t(screen.width) * std::size_t(screen.height),
            colourIn(palette, background, transparent >= 0 ? 0 : 255));
        for (std::size_t k = 0; k < indices.size() && k < std::size_t(width) * std::size_t(height); ++k) {
            const int x = left + int(k % std::size_t(width));
            const int y = top + rows[k / std::size_t(width)];
            if (x < screen.width && y < screen.height)
                screen.pixels[std::size_t(y) * std::size_t(screen.width) + std::size_t(x)]
                    = colourIn(framePalette, indices[k], indices[k] == transparent ? 0 : 255);
        }
        return screen;
    }
    return std::nullopt;
}

} // namespace Vemar::Testing::Gif
