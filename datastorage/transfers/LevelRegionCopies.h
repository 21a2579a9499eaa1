#pragma once

#include "datastorage/channels/ChannelRegions.h"
#include "datastorage/geometry/DataRect.h"
#include "datastorage/geometry/DataRegion.h"
#include "datastorage/vocabulary/ChannelId.h"
#include "datastorage/vocabulary/ChannelSet.h"

#include <QPoint>

// Plain channel copies between pyramid levels, pyramids (always their current level), planes
// (only as sources) and single channels, tile by tile through DataChannel::copyRect: element types
// are converted, whole aligned tiles are shared and uniform tiles become fills. A level or pyramid
// destination marks every written area changed and makes its channel private first; a level
// source is built over the area it is read from.
//
// Areas and offsets follow PlaneChannelCopies.h: a rectangle goes to a position; a region in
// source positions lands at rectangle + offset; the Into forms take a region in destination
// positions fed from rectangle - offset. Offsets are destination minus source, worked out in
// 64-bit and clipped. Channels are copied in ascending id order, each only when both sides hold it
// (a pyramid holds what its level 0 holds).
//
// A pyramid destination first tries the whole-channel path: one rectangle at (0, 0) of the
// source's full size equal to the destination's current level, zero offset, one non-zero element
// type, one profile object, palette presence alike and the set equal to both sides' colour and
// alpha channels (all channels of a plane). The destination then shares the source's channels
// through DataPyramid::updateFrom, which also brings palette and profile over and emits.

namespace Vemar::DataStorage {

class DataChannel;
class DataPyramid;
class PixelPlane;
class PyramidLevel;

void copyLevelRegion(
    DataPyramid& destination, DataPyramid& source, const ChannelSet& set, const DataRect& rect, QPoint position);
void copyLevelRegion(
    DataPyramid& destination, const PixelPlane& source, const ChannelSet& set, const DataRect& rect, QPoint position);
void copyLevelRegion(
    DataPyramid& destination, PyramidLevel& source, const ChannelSet& set, const DataRect& rect, QPoint position);
void copyLevelRegion(
    PyramidLevel& destination, PyramidLevel& source, const ChannelSet& set, const DataRect& rect, QPoint position);
void copyLevelRegion(
    PyramidLevel& destination, const PixelPlane& source, const ChannelSet& set, const DataRect& rect, QPoint position);

void copyLevelRegion(DataPyramid& destination, DataPyramid& source, const ChannelSet& set,
    const DataRegion& sourceRegion, QPoint offset);
void copyLevelRegion(DataPyramid& destination, const PixelPlane& source, const ChannelSet& set,
    const DataRegion& sourceRegion, QPoint offset);
void copyLevelRegion(DataPyramid& destination, PyramidLevel& source, const ChannelSet& set,
    const DataRegion& sourceRegion, QPoint offset);
void copyLevelRegion(PyramidLevel& destination, PyramidLevel& source, const ChannelSet& set,
    const DataRegion& sourceRegion, QPoint offset);
void copyLevelRegion(PyramidLevel& destination, const PixelPlane& source, const ChannelSet& set,
    const DataRegion& sourceRegion, QPoint offset);

void copyLevelRegionInto(DataPyramid& destination, const DataRegion& destinationRegion, DataPyramid& source,
    const ChannelSet& set, QPoint offset);
void copyLevelRegionInto(DataPyramid& destination, const DataRegion& destinationRegion, const PixelPlane& source,
    const ChannelSet& set, QPoint offset);
void copyLevelRegionInto(DataPyramid& destination, const DataRegion& destinationRegion, PyramidLevel& source,
    const ChannelSet& set, QPoint offset);
void copyLevelRegionInto(PyramidLevel& destination, const DataRegion& destinationRegion, PyramidLevel& source,
    const ChannelSet& set, QPoint offset);
void copyLevelRegionInto(PyramidLevel& destination, const DataRegion& destinationRegion, const PixelPlane& source,
    const ChannelSet& set, QPoint offset);

// Each id of the record's set over its own region (ids 17..24 have none and are never copied);
// no whole-channel path.
void copyLevelChanges(
    DataPyramid& destination, DataPyramid& source, const ChannelRegions& sourceRegions, QPoint offset);
void copyLevelChanges(
    DataPyramid& destination, const PixelPlane& source, const ChannelRegions& sourceRegions, QPoint offset);
void copyLevelChanges(
    DataPyramid& destination, PyramidLevel& source, const ChannelRegions& sourceRegions, QPoint offset);
void copyLevelChangesInto(
    DataPyramid& destination, const ChannelRegions& destinationRegions, DataPyramid& source, QPoint offset);
void copyLevelChangesInto(
    DataPyramid& destination, const ChannelRegions& destinationRegions, const PixelPlane& source, QPoint offset);
void copyLevelChangesInto(
    DataPyramid& destination, const ChannelRegions& destinationRegions, PyramidLevel& source, QPoint offset);

// One channel of a pyramid (its current level) or a level into a single channel; nothing when the
// source lacks the id.
void copyLevelChannel(
    DataChannel& destination, DataPyramid& source, ChannelId id, const DataRegion& sourceRegion, QPoint offset);
void copyLevelChannel(
    DataChannel& destination, PyramidLevel& source, ChannelId id, const DataRegion& sourceRegion, QPoint offset);
void copyLevelChannelInto(
    DataChannel& destination, const DataRegion& destinationRegion, DataPyramid& source, ChannelId id, QPoint offset);
void copyLevelChannelInto(
    DataChannel& destination, const DataRegion& destinationRegion, PyramidLevel& source, ChannelId id, QPoint offset);

// A single channel into the pyramid's channel id. When the channel has the current level's size
// and type, the pyramid holds the id, the offset is zero and the area covers the whole channel,
// the pyramid's channel is replaced by (a copy sharing the tiles of) the given one; otherwise the
// area is copied tile by tile, so pixels outside it keep their values.
void putLevelChannel(
    DataPyramid& destination, const DataChannel& source, ChannelId id, const DataRect& rect, QPoint position);
void putLevelChannel(
    DataPyramid& destination, const DataChannel& source, ChannelId id, const DataRegion& sourceRegion, QPoint offset);

} // namespace Vemar::DataStorage
