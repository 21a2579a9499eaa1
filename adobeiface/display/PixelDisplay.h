#pragma once

#include "adobeiface/interface/UIHooks.h"

#include <cstdint>
#include <vector>

// The pixel display: a plug-in's pixel map, the part srcRect selects, converted to 8-bit RGB,
// blended over a checkerboard through the map's masks and copied into the plug-in's drawing
// surface at (dstCol, dstRow), clipped to the surface. Nothing is drawn for an empty selection.

namespace Vemar::AdobeIFace {

// The shape of an image mode the display accepts: sample bytes, colour space, planes; false for
// every other mode.
struct DisplayModeShape
{
    int32_t sampleBytes = 0;
    int32_t space = 0;
    int32_t planes = 0;
};
bool DisplayModeOf(int32_t imageMode, DisplayModeShape& shape);

// The visible picture: width x height pixels of red, green, blue bytes, rows packed.
struct DisplayPicture
{
    int32_t width = 0;
    int32_t height = 0;
    std::vector<uint8_t> rgb;
};

// Builds the picture of the part of the map that srcRect selects, taken from srcRect's corner
// inside the map. 0, or -50 for a map it refuses (an unknown version or mode, a null baseAddr, a
// mask after the first without data or a chain longer than kMaxPixelMasks; a first mask without
// data means no masks), -1 when the conversion fails or the picture is larger than one call may
// stage. The region to build, relative to the selection's corner, may be narrowed to what is
// shown (visible); the picture then covers only that region.
struct DisplayRegion
{
    int32_t left = 0;
    int32_t top = 0;
    int32_t width = 0;
    int32_t height = 0;
};
constexpr int32_t kMaxPixelMasks = 64;
int32_t RenderPixelMap(
    const PSPixelMap& map, const VRect& srcRect, DisplayPicture& picture, const DisplayRegion* visible = nullptr);

// The whole display: -50 for a refused map or surface (null, an unknown version or pixel format,
// a negative size or row bytes too small for its width), -1 when the conversion fails or the
// picture is too large, else 0.
int32_t DisplayPixelMap(
    const PSPixelMap* source, const VRect* srcRect, int32_t dstRow, int32_t dstCol, DisplaySurface* surface);

} // namespace Vemar::AdobeIFace
