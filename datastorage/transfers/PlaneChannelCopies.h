#pragma once

#include "datastorage/channels/ChannelRegions.h"
#include "datastorage/geometry/DataRect.h"
#include "datastorage/geometry/DataRegion.h"
#include "datastorage/vocabulary/ChannelId.h"
#include "datastorage/vocabulary/ChannelSet.h"

#include <QPoint>

// Channel copies between PixelPlanes and single DataChannels, without colour conversion (element
// types are converted by DataChannel::copyRect, which also shares whole aligned tiles and turns
// uniform tiles into fills).
//
// Areas and offsets: a rectangle with a position means the rectangle's top-left goes to the
// position; a region "in source positions" with an offset lands at each rectangle + offset and is
// clipped to the destination; a region "in destination positions" (the forms whose region comes
// before the source) is fed from each rectangle - offset, clipped to the source. Offsets are
// always destination minus source; all moves are worked out in 64-bit and clipped, so no area
// from outside can reach past a container. Channels are visited in ascending id order, and an id
// that either side lacks is skipped.

namespace Vemar::DataStorage {

class DataChannel;
class PixelPlane;

void CopyChannelFromPlane(
    DataChannel& destination, const PixelPlane& source, ChannelId id, const DataRect& rect, QPoint position);
void CopyChannelFromPlane(DataChannel& destination, const DataRegion& destinationRegion, const PixelPlane& source,
    ChannelId id, QPoint offset);
void CopyChannelFromPlane(
    DataChannel& destination, const PixelPlane& source, ChannelId id, const DataRegion& sourceRegion, QPoint offset);

void CopyChannelToPlane(
    PixelPlane& destination, const DataChannel& source, ChannelId id, const DataRect& rect, QPoint position);
void CopyChannelToPlane(
    PixelPlane& destination, const DataChannel& source, ChannelId id, const DataRegion& sourceRegion, QPoint offset);
void CopyChannelToPlane(PixelPlane& destination, const DataRegion& destinationRegion, const DataChannel& source,
    ChannelId id, QPoint offset);

// Members present in both planes. The rectangle form, and the region forms with one rectangle and
// a zero offset, first try ShareWholePlane.
void CopyPlaneChannels(
    PixelPlane& destination, const PixelPlane& source, const ChannelSet& set, const DataRect& rect, QPoint position);
void CopyPlaneChannels(PixelPlane& destination, const PixelPlane& source, const ChannelSet& set,
    const DataRegion& sourceRegion, QPoint offset);
void CopyPlaneChannels(PixelPlane& destination, const DataRegion& destinationRegion, const PixelPlane& source,
    const ChannelSet& set, QPoint offset);
// Each id of the record's set over its own region (the colour region for ids 1..12, its own for
// 13..16; user channels have none and are never copied).
void CopyPlaneChannels(
    PixelPlane& destination, const ChannelRegions& destinationRegions, const PixelPlane& source, QPoint offset);
void CopyPlaneChannels(
    PixelPlane& destination, const PixelPlane& source, const ChannelRegions& sourceRegions, QPoint offset);

// The whole-area shortcut: when the rectangle is the whole source, the position (0, 0), the
// planes of one size, one non-zero common type, one profile object, palette presence alike and
// the set equal to both planes' channel sets, the destination becomes a full copy of the source
// (it shares every channel, the palette and the profile) and the answer is true; one plane given
// twice meets them with nothing to do. Otherwise false and nothing changes.
bool ShareWholePlane(
    PixelPlane& destination, const PixelPlane& source, const ChannelSet& set, const DataRect& rect, QPoint position);

} // namespace Vemar::DataStorage
