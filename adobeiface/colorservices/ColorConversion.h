#pragma once

#include <cstdint>

// Runs of colours between the colour spaces of the plug-in interface (codes -1 chosen space, 0 RGB,
// 2 CMYK, 3 Lab, 4 Gray; HSB, HSL and XYZ cannot be converted), each space with the default
// profile of its colour model, through the colour bridge. Samples are the plug-in's: 1 byte
// (0..255), 2 bytes (0..32768, full scale 32768) or 4 bytes (float 0..1); colours are interleaved,
// each colour's components in a row.

namespace Vemar::AdobeIFace {

struct ColorConversionRequest
{
    int32_t sourceSpace = 0;
    int32_t sourceSampleSize = 0; // bytes
    int32_t targetSpace = 0;
    int32_t targetSampleSize = 0;
    int32_t count = 0;
};

// Converts request.count colours from src into dst (which may be src itself). False, with dst
// untouched, when either length is short of what the count needs, the count is negative, a sample
// size is not 1, 2 or 4, a space has no colour model or the bridge has no transform for the pair.
// Two spaces of one model convert only their sample size.
bool ConvertColorSpace(
    const void* src, uint32_t srcLength, void* dst, uint32_t dstLength, const ColorConversionRequest& request);

// The number of components of a space (0 for codes outside -1..6).
int32_t ColorSpaceComponents(int32_t space);

} // namespace Vemar::AdobeIFace
