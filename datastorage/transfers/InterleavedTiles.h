#pragma once

#include "datastorage/channels/DataChannel.h"
#include "datastorage/geometry/DataRect.h"
#include "datastorage/vocabulary/ChannelType.h"
#include "datastorage/vocabulary/DataPalette.h"
#include "datastorage/vocabulary/PixelFormat.h"

#include <cstdint>
#include <vector>

// The engine behind ReadPlaneRect / WritePlaneRect and ReadLevelRect / WriteLevelRect: element
// copies between the tiles of several channels and one interleaved buffer whose base stands for
// the requested rectangle's top-left pixel, converting element types on the way.
//
// Callers resolve each entry's channel once for the whole clipped area (building a pyramid level
// there first, or making a destination private and marking it changed) and hand the list over;
// the walk then goes tile by tile, every entry of one tile before the next tile, so that the
// buffer rows of a tile are written while they are in cache. All buffer addresses are worked out
// in 64-bit.

namespace Vemar::DataStorage::Transfer {

// One entry of the caller's format that takes part in a transfer.
struct InterleavedEntry
{
    // Null for a missing Alpha channel, read as full opacity.
    DataChannel* channel = nullptr;
    ChannelType type = 0;
    int32_t offset = 0;
};

// Fills v (a non-empty area inside every listed channel) of the buffer from the channels.
// Uniform tiles cost one conversion and a strided fill.
void ReadInterleaved(const std::vector<InterleavedEntry>& entries, const DataRect& v, int32_t tilesAcross,
    const DataRect& r, void* base, int32_t pitch, int32_t pixelSize);

// Writes v of the buffer into the (already private) channels; each tile is tested for
// uniformity as soon as one entry's elements are in (test flag 1).
void WriteInterleaved(const std::vector<InterleavedEntry>& entries, const DataRect& v, int32_t tilesAcross,
    const DataRect& r, const void* base, int32_t pitch, int32_t pixelSize);

// The area of the buffer filled with one element value of `type` (8-bit 255 converted: full
// opacity in every element type).
void FillOpaque(const DataRect& v, const DataRect& r, void* base, int32_t pitch, int32_t pixelSize, int32_t offset,
    ChannelType type);

// 4-byte palette entries of the 8-bit indexes of the channel over v; a channel of another type
// writes nothing.
void ReadIndexedInterleaved(const DataChannel& channel, const DataRect& v, int32_t tilesAcross, const DataRect& r,
    void* base, int32_t pitch, const DataPalette& palette);

} // namespace Vemar::DataStorage::Transfer
