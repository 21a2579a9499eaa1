#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

// What a device-independent bitmap's headers say: the info header of any size Windows and OS/2
// write (12, or 40 to 124 bytes), the colour masks of 16 and 32 bits a pixel, and where the
// palette lies; of a BMP file also where its pixels start. Read from the file's bytes with every
// offset checked against their size, in 64-bit arithmetic. BMP files and the bitmaps in ICO
// files share it. Reading thread only.

namespace Vemar::Demo {

enum BmpCompression : uint32_t
{
    BmpRgb = 0,
    BmpRle8 = 1,
    BmpRle4 = 2,
    BmpBitfields = 3,
    BmpAlphaBitfields = 6,
};

struct DibHeader
{
    int64_t infoSize = 0;
    int64_t width = 0;
    int64_t height = 0; // rows, whichever way they run
    bool topDown = false; // the first row stored is the top one
    int32_t bitCount = 0;
    uint32_t compression = BmpRgb;
    int64_t imageSize = 0; // of the stored pixels; 0 when the header leaves it out
    std::array<uint32_t, 4> masks{}; // red, green, blue, alpha of 16 and 32 bits a pixel
    int64_t paletteAt = 0; // from the info header's start
    int64_t paletteEntries = 0;
    int32_t paletteEntryBytes = 4;

    // The bytes of one uncompressed row, which fills whole 32-bit words.
    int64_t rowBytes() const { return (width * bitCount + 31) / 32 * 4; }
};

// Whether an info header of that many bytes is one of the kinds above.
bool KnownInfoHeaderSize(int64_t bytes);

// Empty when the info header at bytes[at] is whole and of a kind described above, else what is
// wrong, in words that start "the <format> file is ...".
std::string ReadDibHeader(const uint8_t* bytes, int64_t size, int64_t at, const char* format, DibHeader& header);

struct BmpHeader
{
    DibHeader dib; // its palette's place counted from byte 14
    int64_t pixelsAt = 0;
};

std::string ReadBmpHeader(const uint8_t* bytes, int64_t size, BmpHeader& header);

// The header's palette as red, green, blue triples, its info header at bytes[at]; false when the
// bytes end inside it.
bool ReadPalette(const uint8_t* bytes, int64_t size, int64_t at, const DibHeader& header,
    std::vector<std::array<uint8_t, 3>>& palette);

} // namespace Vemar::Demo
