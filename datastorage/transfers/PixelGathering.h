#pragma once

#include "datastorage/channels/TileAccess.h"
#include "datastorage/vocabulary/PixelFormat.h"

#include <cstdint>

// Moves pixels between the tiles of several channels and one interleaved buffer of a pixel format,
// for the colour-converting copies that feed runs of pixels to a colour processor. Slot j of the
// access array belongs to the j-th entry with an id other than 0, in entry order. Only formats
// whose entries share one element type of 8-bit, 16-bit or float move anything; elements are
// copied unchanged. Callers keep index + count within a tile's 4096 elements.

namespace Vemar::DataStorage {

// Element (index + i) of each slot's tile to buffer + entry offset + i * pixel size.
void GatherPixels(void* buffer, const TileReadAccess* readers, const PixelFormat& format, int32_t index, int32_t count);
// The same the other way.
void ScatterPixels(
    const TileWriteAccess* writers, const void* buffer, const PixelFormat& format, int32_t index, int32_t count);

} // namespace Vemar::DataStorage
