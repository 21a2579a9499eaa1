#pragma once

#include "datastorage/channels/ChannelRegions.h"
#include "datastorage/geometry/DataRect.h"
#include "datastorage/geometry/DataRegion.h"
#include "datastorage/vocabulary/PixelFormat.h"

// Fills of a pyramid's current level (or of one level) from one interleaved pixel. For every entry
// with an id other than 0 that the pyramid's level 0 (or the level) holds, the channel is marked
// changed and made private over each rectangle and filled with the entry's element of the pixel,
// converted as one element when its type differs from the channel's (a pair that cannot be
// converted fills nothing); a null pixel fills zeros. Whole tiles become shared uniform tiles.

namespace Vemar::DataStorage {

class DataPyramid;
class PyramidLevel;

// The rectangle as given (the fill clips it to the channel).
void FillPyramidRect(DataPyramid& pyramid, const DataRect& rect, const void* pixel, const PixelFormat& format);
void FillLevelRect(PyramidLevel& level, const DataRect& rect, const void* pixel, const PixelFormat& format);
// Every rectangle of the region clipped to the (current) level; empty results are skipped.
void FillPyramidRegion(DataPyramid& pyramid, const DataRegion& region, const void* pixel, const PixelFormat& format);
void FillLevelRegion(PyramidLevel& level, const DataRegion& region, const void* pixel, const PixelFormat& format);
// Each entry's channel over its id's own region of the record (none for ids outside 1..16).
void FillPyramidChanges(
    DataPyramid& pyramid, const ChannelRegions& regions, const void* pixel, const PixelFormat& format);
void FillLevelChanges(PyramidLevel& level, const ChannelRegions& regions, const void* pixel, const PixelFormat& format);

} // namespace Vemar::DataStorage
