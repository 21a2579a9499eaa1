#pragma once

#include "datastorage/channels/ChannelRegions.h"
#include "datastorage/geometry/DataRect.h"
#include "datastorage/geometry/DataRegion.h"
#include "datastorage/vocabulary/DataPalette.h"
#include "datastorage/vocabulary/PixelFormat.h"

#include <cstdint>

// Rectangles of a PixelPlane to and from a caller's interleaved buffer, and fills of a plane from
// one pixel. Buffers follow the conventions of LevelBufferTransfers.h: the base stands for R's
// top-left pixel, only the part of R inside the plane moves, outside bytes stay as they were, and
// an entry whose element type cannot be converted is refused once with the conversion's message.
// For an entry of id c the element position and type are those of the entry the format's id index
// gives for c (the same entry unless an id stands twice). Destination channels are taken with
// PixelPlane::channelForWrite over the area about to be written.

namespace Vemar::DataStorage {

class PixelPlane;

// Plane -> buffer; a missing Alpha reads as full opacity, other missing channels are left alone.
void ReadPlaneRect(const PixelPlane& plane, const DataRect& r, void* buffer, int32_t pitch, const PixelFormat& format);
// Buffer -> plane; channels the plane lacks are not created. Each written tile is tested for
// uniformity at once, so a tile of one value ends up shared.
void WritePlaneRect(PixelPlane& plane, const DataRect& r, const void* buffer, int32_t pitch, const PixelFormat& format);
// The Indexed channel as 4-byte entries of the palette passed in; a plane without an 8-bit
// Indexed channel writes nothing.
void ReadPlaneIndexedColors(
    const PixelPlane& plane, const DataRect& r, void* buffer, int32_t pitch, const DataPalette& palette);

// Every present channel of the format filled over R (clipped to the plane) with its element of
// the pixel, converted to the channel's type; a null pixel fills zeros. Whole tiles become shared
// uniform tiles.
void FillPlaneRect(PixelPlane& plane, const DataRect& r, const void* pixel, const PixelFormat& format);
// The same for every rectangle of the region, each clipped to the plane.
void FillPlaneRegion(PixelPlane& plane, const DataRegion& region, const void* pixel, const PixelFormat& format);
// The format's entries decide the channels; each is filled over its own id's region of the record
// (ids without a region of their own fill nothing).
void FillPlaneChannelRegions(
    PixelPlane& plane, const ChannelRegions& regions, const void* pixel, const PixelFormat& format);

} // namespace Vemar::DataStorage
