/*
 * Parses a bitmap's headers into plain numbers and refuses those that contradict themselves or the
 * file's size. ReadBmpHeader takes the pixel offset from the file header and leaves the rest to
 * ReadDibHeader, which reads the info header, settles the palette's size and has readMasks fetch
 * and check the colour masks. Both fill a local copy and assign it to the caller's header only on
 * success, so a refused file leaves that header as it was. ReadPalette comes afterwards, since it
 * relies on the offsets and counts found here.
 */
#include "tools/demo/readers/BmpHeader.h"

#include <algorithm>
#include <cstdio>

namespace Vemar::Demo {

namespace {

// Starts at the last byte, the most significant one: 34 12 gives 0x1234. At most 4 bytes fit the
// result, and the caller checks that they lie in the file.
uint32_t littleEndian(const uint8_t* at, int bytes)
{
    uint32_t v = 0;
    for (int i = bytes - 1; i >= 0; --i)
        v = v << 8 | at[i];
    return v;
}

std::string truncated(const char* format, const char* where)
{
    return std::string("the ") + format + " file is truncated: it ends inside " + where;
}

std::string hex(uint32_t v)
{
    // Two characters for 0x, eight digits and the closing null.
    char text[11];
    std::snprintf(text, sizeof text, "0x%08x", v);
    return text;
}

// A field is one run of bits of the pixel, apart from the others: a mask with a gap, one that
// shares bits with another or reaches past the pixel cannot be widened to a sample.
std::string maskProblem(const std::array<uint32_t, 4>& masks, int32_t bitCount, const char* format)
{
    static const char* const kNames[4] = {"red", "green", "blue", "alpha"};
    const std::string damaged = std::string("the ") + format + " file is damaged: its ";
    const uint64_t pixel = bitCount >= 32 ? 0xFFFFFFFFull : (uint64_t(1) << std::max(bitCount, 0)) - 1;
    for (std::size_t c = 0; c < 4; ++c) {
        const uint32_t mask = masks[c];
        const uint32_t low = mask & (~mask + 1); // its lowest bit
        // Adding the lowest bit carries through an unbroken run and clears it: 0x7C00 + 0x0400 =
        // 0x8000 shares no bit with the mask. With a gap the upper part survives: 5 + 1 = 6 still
        // shares bit 2. A run that ends at bit 31 wraps to 0 and passes.
        if (mask != 0 && ((mask + low) & mask) != 0)
            return damaged + kNames[c] + " mask " + hex(mask) + " is not one run of bits";
        if ((mask & ~pixel) != 0)
            return damaged + kNames[c] + " mask " + hex(mask) + " reaches past the " + std::to_string(bitCount)
                + " bits of a pixel";
        // Compares with the earlier masks only, so each pair is tested once; an absent mask of 0
        // overlaps nothing.
        for (std::size_t o = 0; o < c; ++o)
            if ((masks[o] & mask) != 0)
                return damaged + kNames[o] + " and " + kNames[c] + " masks overlap (" + hex(masks[o]) + ", " + hex(mask)
                    + ")";
    }
    return {};
}

// The masks of 16 and 32 bits a pixel: the fixed ones of uncompressed pixels, or those the file
// gives, in the info header when it is large enough to hold them and else right after it.
std::string readMasks(const uint8_t* bytes, int64_t size, int64_t at, const char* format, DibHeader& header)
{
    if (header.bitCount == 16 && header.compression == BmpRgb)
        header.masks = {0x7C00, 0x03E0, 0x001F, 0};
    else if (header.bitCount == 32 && header.compression == BmpRgb)
        header.masks = {0x00FF0000, 0x0000FF00, 0x000000FF, 0};
    if (header.compression != BmpBitfields && header.compression != BmpAlphaBitfields)
        return {};
    // A header of 56 bytes or more has room for a fourth mask after its first 40 bytes, so alpha
    // is read even under plain BmpBitfields.
    const bool alpha = header.compression == BmpAlphaBitfields || header.infoSize >= 56;
    const int64_t count = alpha ? 4 : 3;
    // Three masks need 40 + 12 = 52 bytes. A 40-byte header therefore has them behind it, from
    // byte 40 to 52, and the palette offset moves on by 12 below.
    const bool inside = header.infoSize >= 40 + 4 * count;
    const int64_t from = at + (inside ? 40 : header.infoSize);
    if (from + 4 * count > size)
        return truncated(format, "its colour masks");
    for (int64_t i = 0; i < count; ++i)
        header.masks[std::size_t(i)] = littleEndian(bytes + from + 4 * i, 4);
    if (!inside)
        header.paletteAt += 4 * count;
    return maskProblem(header.masks, header.bitCount, format);
}

} // namespace

bool KnownInfoHeaderSize(int64_t bytes)
{
    return bytes == 12 || (bytes >= 40 && bytes <= 124);
}

std::string ReadDibHeader(const uint8_t* bytes, int64_t size, int64_t at, const char* format, DibHeader& header)
{
    if (at + 4 > size)
        return truncated(format, "its headers");
    DibHeader read;
    // The size comes first because it decides the layout of all that follows; its own 4 bytes were
    // checked just above.
    read.infoSize = littleEndian(bytes + at, 4);
    if (!KnownInfoHeaderSize(read.infoSize))
        return std::string("the ") + format + " file is damaged: an info header of " + std::to_string(read.infoSize)
            + " bytes, which no bitmap has";
    if (at + read.infoSize > size)
        return truncated(format, "its headers");
    const uint8_t* info = bytes + at;
    if (read.infoSize == 12) {
        // The 12-byte kind has 16-bit unsigned sides, so its rows cannot run top-down, and it has
        // no compression field, which leaves BmpRgb.
        read.width = littleEndian(info + 4, 2);
        read.height = littleEndian(info + 6, 2);
        read.bitCount = int32_t(littleEndian(info + 10, 2));
        read.paletteEntryBytes = 3;
    } else {
        read.width = int32_t(littleEndian(info + 4, 4));
        // Widened to 64 bits before the sign is dropped, so that even the lowest 32-bit value can
        // be negated.
        const int64_t height = int32_t(littleEndian(info + 8, 4));
        read.topDown = height < 0;
        read.height = height < 0 ? -height : height;
        read.bitCount = int32_t(littleEndian(info + 14, 2));
        read.compression = littleEndian(info + 16, 4);
        read.imageSize = littleEndian(info + 20, 4);
        read.paletteEntries = littleEndian(info + 32, 4);
    }
    read.paletteAt = read.infoSize;
    // A count of 0 stands for the full palette of the depth: 4 bits give 16 entries, 8 bits give
    // 256.
    if (read.bitCount > 8)
        read.paletteEntries = 0; // a palette there only suggests colours for a display
    else if (read.paletteEntries == 0 && read.bitCount > 0)
        read.paletteEntries = int64_t(1) << read.bitCount;
    if (read.paletteEntries > 256)
        return std::string("the ") + format + " file is damaged: its palette claims "
            + std::to_string(read.paletteEntries) + " colours";
    const std::string masks = readMasks(bytes, size, at, format, read);
    if (masks.empty())
        header = read;
    return masks;
}

std::string ReadBmpHeader(const uint8_t* bytes, int64_t size, BmpHeader& header)
{
    // The 14 bytes of the file header and the 4 that hold the info header's size; the pixel offset
    // at byte 10 lies within them.
    if (size < 14 + 4)
        return truncated("BMP", "its headers");
    BmpHeader read;
    read.pixelsAt = littleEndian(bytes + 10, 4);
    const std::string damage = ReadDibHeader(bytes, size, 14, "BMP", read.dib);
    if (damage.empty())
        header = read;
    return damage;
}

bool ReadPalette(const uint8_t* bytes, int64_t size, int64_t at, const DibHeader& header,
    std::vector<std::array<uint8_t, 3>>& palette)
{
    const int64_t from = at + header.paletteAt;
    if (from + header.paletteEntries * header.paletteEntryBytes > size)
        return false;
    palette.resize(std::size_t(header.paletteEntries));
    for (int64_t i = 0; i < header.paletteEntries; ++i) {
        const uint8_t* entry = bytes + from + i * header.paletteEntryBytes;
        // Entries are stored blue, green, red; a fourth byte, where there is one, is passed over.
        palette[std::size_t(i)] = {entry[2], entry[1], entry[0]};
    }
    return true;
}

} // namespace Vemar::Demo
