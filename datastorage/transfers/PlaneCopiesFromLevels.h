#pragma once

#include "datastorage/channels/ChannelRegions.h"
#include "datastorage/geometry/DataRect.h"
#include "datastorage/geometry/DataRegion.h"
#include "datastorage/vocabulary/ChannelSet.h"

#include <QPoint>

// Channel copies into a PixelPlane from a pyramid level or a pyramid, following the conventions of
// PlaneChannelCopies.h (positions, offsets, clipping, ascending ids, ids held by both sides). A
// level source is read through PyramidLevel::channel over the whole area a channel needs before
// any piece of it is copied, so a level that is not the current one is built there first.
//
// Pyramids: the two forms whose region is in destination positions read the pyramid's current
// level (which ids it holds is asked of level 0); every other pyramid form hands over level 0, the
// full-size level, and does nothing for a pyramid without levels.

namespace Vemar::DataStorage {

class DataPyramid;
class PixelPlane;
class PyramidLevel;

void CopyPlaneChannels(PixelPlane& destination, const DataRegion& destinationRegion, DataPyramid& source,
    const ChannelSet& set, QPoint offset);
void CopyPlaneChannels(
    PixelPlane& destination, const ChannelRegions& destinationRegions, DataPyramid& source, QPoint offset);
void CopyPlaneChannels(PixelPlane& destination, const DataRegion& destinationRegion, PyramidLevel& source,
    const ChannelSet& set, QPoint offset);
void CopyPlaneChannels(
    PixelPlane& destination, const ChannelRegions& destinationRegions, PyramidLevel& source, QPoint offset);
void CopyPlaneChannels(
    PixelPlane& destination, PyramidLevel& source, const ChannelRegions& sourceRegions, QPoint offset);
void CopyPlaneChannels(
    PixelPlane& destination, PyramidLevel& source, const ChannelSet& set, const DataRect& rect, QPoint position);
void CopyPlaneChannels(PixelPlane& destination, PyramidLevel& source, const ChannelSet& set,
    const DataRegion& sourceRegion, QPoint offset);

// Level 0 of the pyramid.
void CopyPlaneChannels(
    PixelPlane& destination, DataPyramid& source, const ChannelRegions& sourceRegions, QPoint offset);
void CopyPlaneChannels(
    PixelPlane& destination, DataPyramid& source, const ChannelSet& set, const DataRect& rect, QPoint position);
void CopyPlaneChannels(
    PixelPlane& destination, DataPyramid& source, const ChannelSet& set, const DataRegion& sourceRegion, QPoint offset);

// The whole-area shortcuts: when the rectangle is the whole level at (0, 0), the plane has the
// level's size, the level's first channel type is not 0 and is the plane's type, plane and
// pyramid share the profile object and palette presence, and the set equals both the level's
// colour and alpha channels and all of the plane's channels, the plane becomes a snapshot of the
// level (sharing its channel objects, the pyramid's palette and profile) and the answer is true.
bool ShareWholeLevel(
    PixelPlane& destination, PyramidLevel& source, const ChannelSet& set, const DataRect& rect, QPoint position);
// The same for the pyramid's current level; type and channel set are level 0's.
bool ShareWholePyramid(
    PixelPlane& destination, DataPyramid& source, const ChannelSet& set, const DataRect& rect, QPoint position);

} // namespace Vemar::DataStorage
