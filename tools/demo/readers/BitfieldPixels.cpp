/*
 * Unpacks pixels into interleaved samples and hands them on a row at a time. DecodeBitfields
 * reduces each mask once to a shift and a full scale, settles from these the sample depth of the
 * whole image, then makes room for each stored row, scales its fields and passes it to PutPixels.
 * The masks must already be single runs of bits, as ReadDibHeader checks; nothing here tests that
 * again.
 */
#include "tools/demo/readers/BitfieldPixels.h"

#include "tools/demo/image/DecodedPlanes.h"

#include <bitset>
#include <vector>

namespace Vemar::Demo {

namespace {

struct Field
{
    uint32_t mask = 0;
    int shift = 0;
    uint64_t largest = 0; // the field's full scale
};

// Shifts out the zeros below the run, so that what remains is the field's largest value: 0x07E0
// gives shift 5 and largest 63. The test for 0 keeps an empty mask from looping for ever.
Field fieldOf(uint32_t mask)
{
    Field field;
    field.mask = mask;
    while (mask != 0 && (mask & 1) == 0) {
        mask >>= 1;
        ++field.shift;
    }
    field.largest = mask;
    return field;
}

// To full scale, rounded to the nearest level.
uint32_t widened(uint32_t pixel, const Field& field, uint64_t full)
{
    // A colour without a mask reads as 0, and the division below never meets a zero divisor.
    if (field.largest == 0)
        return 0;
    const uint64_t v = (pixel & field.mask) >> field.shift;
    // Adding half the divisor rounds to nearest: 16 of 31 becomes (8160 + 31) / 62 = 132. Even a
    // 32-bit field scaled to 65535 stays below 2^49 here.
    return uint32_t((v * full * 2 + field.largest) / (2 * field.largest));
}

} // namespace

bool EveryFieldIsAByte(const std::array<uint32_t, 4>& masks)
{
    for (uint32_t mask : masks)
        if (mask != 0 && fieldOf(mask).largest != 255)
            return false;
    return true;
}

std::string FieldWidths(const std::array<uint32_t, 4>& masks)
{
    std::string widths;
    for (std::size_t c = 0; c < 4; ++c)
        if (c < 3 || masks[c] != 0)
            widths += (c > 0 ? "-" : "") + std::to_string(std::bitset<32>(masks[c]).count());
    return widths;
}

std::optional<DemoImage> DecodeBitfields(
    const uint8_t* pixels, const BitfieldLayout& layout, const ProgressFn& progress, std::string& error)
{
    std::array<Field, 4> fields;
    bool wide = false;
    for (std::size_t c = 0; c < 4; ++c) {
        fields[c] = fieldOf(layout.masks[c]);
        // One field of, say, 10 bits (largest 1023) makes every channel 16 bits.
        wide = wide || fields[c].largest > 255;
    }
    DemoImage image;
    image.width = int32_t(layout.width);
    image.height = int32_t(layout.height);
    image.model = ColourModel::RGB;
    image.bits = wide ? 16 : 8;
    const bool alpha = layout.masks[3] != 0;
    const uint64_t full = wide ? 65535 : 255;
    const std::size_t pixelBytes = std::size_t(layout.bitCount / 8);
    const std::size_t channels = alpha ? 4 : 3;
    // One row as PutPixels takes it: interleaved, 16-bit samples high byte first.
    std::vector<uint8_t> samples(std::size_t(layout.width) * channels * (wide ? 2 : 1));
    for (int64_t r = 0; r < layout.height; ++r) {
        const uint8_t* row = pixels + r * layout.rowBytes;
        const int64_t y = layout.topDown ? r : layout.height - 1 - r;
        if (!GrowPlanes(image, alpha, int32_t(y + 1))) {
            error = WhyNoRoom(image);
            return std::nullopt;
        }
        uint8_t* to = samples.data();
        for (int64_t x = 0; x < layout.width; ++x) {
            const uint8_t* p = row + std::size_t(x) * pixelBytes;
            uint32_t pixel = uint32_t(p[0]) | uint32_t(p[1]) << 8;
            // A 16-bit pixel ends after two bytes; the next two are its neighbour's or lie past
            // the row.
            if (pixelBytes == 4)
                pixel |= uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
            for (std::size_t c = 0; c < channels; ++c) {
                const uint32_t v = widened(pixel, fields[c], full);
                if (wide)
                    *to++ = uint8_t(v >> 8);
                *to++ = uint8_t(v);
            }
        }
        PutPixels(image, samples.data(), std::size_t(layout.width), std::size_t(y) * std::size_t(layout.width), 1);
        if (progress)
            progress(r + 1, layout.height);
    }
    if (!FinishPlanes(image)) {
        error = WhyNoRoom(image);
        return std::nullopt;
    }
    return image;
}

} // namespace Vemar::Demo
