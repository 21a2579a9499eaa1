#pragma once

#include "datastorage/vocabulary/ChannelId.h"

#include <cstdint>

// A foreground or background colour as the document description carries it: four float channel
// values in the colour's model (RGB as received) and a fifth word that travels with them.
//
// The colour bridge converts such values through the colour engine; until the filter run is wired
// to it, the conversions below are the plain, unmanaged ones: RGB values as they are, gray as the
// Rec. 601 luminance, CMYK as the complement with grey component replacement, Lab from sRGB with a
// D65 white. Every result is clamped to the target's range, NaN giving 0.

namespace Vemar::AdobeIFace::Stub {

struct DocumentColor
{
    DataStorage::ColorModel model = DataStorage::ColorModel_RGB;
    float values[4] = {0.0f, 0.0f, 0.0f, 1.0f};
    uint32_t word = 0;
};

// 16-bit red, green, blue (0..65535).
void ColorToRGB16(const DocumentColor& colour, uint16_t out[3]);

// One 8-bit pixel of the model's colour channels followed by an opaque alpha byte, at most four
// bytes (CMYK has no room for the alpha; Indexed writes the one index byte 0). Unused bytes 0.
void ColorToModel8(const DocumentColor& colour, DataStorage::ColorModel model, uint8_t out[4]);

} // namespace Vemar::AdobeIFace::Stub
