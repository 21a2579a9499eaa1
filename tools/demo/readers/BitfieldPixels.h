#pragma once

#include "tools/demo/image/DemoImage.h"
#include "tools/demo/image/ProgressLine.h"

#include <array>
#include <cstdint>
#include <optional>
#include <string>

// Pixels of 16 or 32 bits whose colours (and alpha) are fields of bits that masks pick out, as
// BMP files and the bitmaps in ICO files store them, read into an RGB image with every field
// widened to full scale exactly, rounded to the nearest level (5 bits: 31 becomes 255): 8 bits a
// sample, or 16 when a field has more than 8 bits. Qt's reader shifts a field into place instead
// (31 becomes 248) and reads a field of more than 8 bits as 0. Reading thread only.

namespace Vemar::Demo {

struct BitfieldLayout
{
    int64_t width = 0;
    int64_t height = 0;
    bool topDown = false; // the first row stored is the top one
    int32_t bitCount = 32; // 16 or 32
    std::array<uint32_t, 4> masks{}; // red, green, blue, alpha; a mask of 0 leaves its field out
    int64_t rowBytes = 0;
};

// Every field is 8 bits wide or left out: widening changes no sample.
bool EveryFieldIsAByte(const std::array<uint32_t, 4>& masks);

// The fields' widths in bits, e.g. "5-6-5", with the alpha's last when there is one.
std::string FieldWidths(const std::array<uint32_t, 4>& masks);

// The image of the pixels at the first stored row (height rows of rowBytes each, which the
// caller made sure lie in memory), with an alpha channel when the alpha mask is not 0, its rows
// stored in its tiles as they are decoded; empty, with the reason, when memory runs out.
std::optional<DemoImage> DecodeBitfields(
    const uint8_t* pixels, const BitfieldLayout& layout, const ProgressFn& progress, std::string& error);

} // namespace Vemar::Demo
