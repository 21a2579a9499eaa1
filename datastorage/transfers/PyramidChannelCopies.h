#pragma once

#include "datastorage/geometry/DataRect.h"
#include "datastorage/geometry/DataRegion.h"
#include "datastorage/vocabulary/ChannelId.h"

#include <QPoint>

// Single channels to and from a pyramid's current level or one pyramid level. Positions and
// offsets are destination minus source, worked out in 64-bit and clipped on both sides; an id that
// the pyramid's level 0 (or the level) lacks copies nothing. Written level areas are marked
// changed and the level's channel is made private first.

namespace Vemar::DataStorage {

class DataChannel;
class DataPyramid;
class PyramidLevel;

// The rectangle of the current level's channel id goes to the position of the destination.
void CopyChannelFromPyramid(
    DataChannel& destination, DataPyramid& source, ChannelId id, const DataRect& rect, QPoint position);
void CopyChannelFromLevel(
    DataChannel& destination, PyramidLevel& source, ChannelId id, const DataRect& rect, QPoint position);

// Destination rectangles of the current level fed from rectangle - offset of the channel. A
// channel of the level's size and type at a zero offset whose region covers it whole replaces the
// pyramid's channel object instead of being copied.
void CopyChannelToPyramid(DataPyramid& destination, const DataRegion& destinationRegion, const DataChannel& source,
    ChannelId id, QPoint offset);
// The same into a level, always tile by tile.
void CopyChannelToLevel(PyramidLevel& destination, const DataRegion& destinationRegion, const DataChannel& source,
    ChannelId id, QPoint offset);
// The channel's rectangle to the position of the level.
void CopyChannelToLevel(
    PyramidLevel& destination, const DataChannel& source, ChannelId id, const DataRect& rect, QPoint position);
// Source rectangles of the channel, each landing at rectangle + offset.
void CopyChannelToLevel(
    PyramidLevel& destination, const DataChannel& source, ChannelId id, const DataRegion& sourceRegion, QPoint offset);

} // namespace Vemar::DataStorage
