#pragma once

#include <algorithm>
#include <cstdint>

// The codes of an RLE8 or RLE4 bitmap walked as a decoder walks them, without the image: a run
// or an absolute run sets pixels, an end of line or a delta skips them, and the end-of-bitmap
// code ends the walk. So the demo knows, before it sets aside any memory, whether the codes can
// describe the size the header claims, and then decodes with the same walk. Rows count from the
// first one stored.

namespace Vemar::Demo {

struct RleWalk
{
    int64_t pixelsSet = 0; // within the bitmap
    int64_t pixelsPastRowEnds = 0; // that runs or deltas put past the end of their row
    int64_t rowsReached = 0; // rows the codes went past, skipped ones included
    bool endCode = false; // the codes ended with the end-of-bitmap code, not with the bytes
    bool whole = false; // they reached the last row (a code there may end the bitmap early)
};

// bits: 8 or 4. set(row, x, index) is called for every pixel set within width x height; pixels
// of a run past the end of its row, which the format does not place, are dropped and counted.
template <typename SetPixel>
RleWalk WalkRle(const uint8_t* codes, int64_t size, int32_t bits, int64_t width, int64_t height, SetPixel&& set)
{
    RleWalk walk;
    int64_t x = 0;
    int64_t y = 0;
    const auto put = [&](uint8_t index) {
        if (x < width) {
            set(y, x, index);
            ++walk.pixelsSet;
        } else {
            ++walk.pixelsPastRowEnds;
        }
        ++x;
    };
    const auto nibble = [](uint8_t both, int64_t i) { return uint8_t(i % 2 == 0 ? both >> 4 : both & 0x0F); };
    int64_t at = 0;
    while (y < height && at + 2 <= size) {
        const uint8_t count = codes[at];
        const uint8_t value = codes[at + 1];
        at += 2;
        if (count > 0) {
            const int64_t inside = std::clamp<int64_t>(width - x, 0, count);
            for (int64_t i = 0; i < inside; ++i)
                put(bits == 8 ? value : nibble(value, i));
            x += count - inside;
            walk.pixelsPastRowEnds += count - inside;
        } else if (value == 0) { // end of line
            x = 0;
            ++y;
        } else if (value == 1) { // end of bitmap
            walk.endCode = true;
            break;
        } else if (value == 2) { // delta: so many pixels on and rows further
            if (at + 2 > size)
                break;
            x += codes[at];
            y += codes[at + 1];
            at += 2;
        } else { // an absolute run of value pixels, padded to whole 16-bit words
            const int64_t bytes = bits == 8 ? value : (value + 1) / 2;
            if (at + bytes > size)
                break;
            for (int64_t i = 0; i < value; ++i)
                put(bits == 8 ? codes[at + i] : nibble(codes[at + i / 2], i));
            at += (bytes + 1) / 2 * 2;
        }
    }
    walk.rowsReached = std::min(y, height);
    walk.whole = y >= height || (walk.endCode && y == height - 1);
    return walk;
}

} // namespace Vemar::Demo
