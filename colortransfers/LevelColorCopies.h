#pragma once

#include "cmm/Processing.h"
#include "datastorage/geometry/DataRect.h"
#include "datastorage/geometry/DataRegion.h"

#include <QPoint>

// Colour-converting copies into a pyramid (its current level) or a pyramid level, from a pyramid
// (its current level), a level or a PixelPlane: the five pairs of the plain level copies
// (LevelRegionCopies.h), whose conventions they share. A rectangle in source positions goes to a
// position; the region forms run the rectangle form for every rectangle, each going to its
// top-left + offset. Written areas are marked changed on the destination level and its channels
// made private first; a level source is built over the area it is read from.
//
// copyLevelRegionWithTransform runs the processing's input channels of the source through it into
// its output channels of the destination, tile by tile (see PlaneColorCopies.h for the walk). It
// does nothing for a null processing, a layout that does not describe its words, or a side that
// lacks a channel of its layout or holds it in another element type.
//
// CopyConverted copies all channels: with a transform between the two sides (createLevelProcessing)
// the colour channels go through it and the source's alpha, mask, selection, extra and user
// channels are copied plainly; without one the source's colour and alpha channels (a plane's
// channels of every kind) are copied plainly, element types converted.

namespace Vemar::DataStorage {

class DataPyramid;
class PixelPlane;
class PyramidLevel;

// The bridge's processing from the source's colour channels and profile (a level: its pyramid's; a
// pyramid: its first level's channels, none without levels) to the destination's, with its default
// intent, proofing intent and flags; null when nothing is to be converted or no transform can be had.
CMM::cProcessing::ptr_t createLevelProcessing(DataPyramid& source, DataPyramid& destination);
CMM::cProcessing::ptr_t createLevelProcessing(const PixelPlane& source, DataPyramid& destination);
CMM::cProcessing::ptr_t createLevelProcessing(PyramidLevel& source, DataPyramid& destination);
CMM::cProcessing::ptr_t createLevelProcessing(PyramidLevel& source, PyramidLevel& destination);
CMM::cProcessing::ptr_t createLevelProcessing(const PixelPlane& source, PyramidLevel& destination);

void copyLevelRegionWithTransform(DataPyramid& destination, DataPyramid& source,
    const CMM::cProcessing::ptr_t& processing, const DataRect& rect, QPoint position);
void copyLevelRegionWithTransform(DataPyramid& destination, const PixelPlane& source,
    const CMM::cProcessing::ptr_t& processing, const DataRect& rect, QPoint position);
void copyLevelRegionWithTransform(DataPyramid& destination, PyramidLevel& source,
    const CMM::cProcessing::ptr_t& processing, const DataRect& rect, QPoint position);
void copyLevelRegionWithTransform(PyramidLevel& destination, PyramidLevel& source,
    const CMM::cProcessing::ptr_t& processing, const DataRect& rect, QPoint position);
void copyLevelRegionWithTransform(PyramidLevel& destination, const PixelPlane& source,
    const CMM::cProcessing::ptr_t& processing, const DataRect& rect, QPoint position);

void copyLevelRegionWithTransform(DataPyramid& destination, DataPyramid& source,
    const CMM::cProcessing::ptr_t& processing, const DataRegion& sourceRegion, QPoint offset);
void copyLevelRegionWithTransform(DataPyramid& destination, const PixelPlane& source,
    const CMM::cProcessing::ptr_t& processing, const DataRegion& sourceRegion, QPoint offset);
void copyLevelRegionWithTransform(DataPyramid& destination, PyramidLevel& source,
    const CMM::cProcessing::ptr_t& processing, const DataRegion& sourceRegion, QPoint offset);
void copyLevelRegionWithTransform(PyramidLevel& destination, PyramidLevel& source,
    const CMM::cProcessing::ptr_t& processing, const DataRegion& sourceRegion, QPoint offset);
void copyLevelRegionWithTransform(PyramidLevel& destination, const PixelPlane& source,
    const CMM::cProcessing::ptr_t& processing, const DataRegion& sourceRegion, QPoint offset);

void CopyConverted(DataPyramid& destination, DataPyramid& source, const DataRect& rect, QPoint position);
void CopyConverted(DataPyramid& destination, const PixelPlane& source, const DataRect& rect, QPoint position);
void CopyConverted(DataPyramid& destination, PyramidLevel& source, const DataRect& rect, QPoint position);
void CopyConverted(PyramidLevel& destination, PyramidLevel& source, const DataRect& rect, QPoint position);
void CopyConverted(PyramidLevel& destination, const PixelPlane& source, const DataRect& rect, QPoint position);

void CopyConverted(DataPyramid& destination, DataPyramid& source, const DataRegion& sourceRegion, QPoint offset);
void CopyConverted(DataPyramid& destination, const PixelPlane& source, const DataRegion& sourceRegion, QPoint offset);
void CopyConverted(DataPyramid& destination, PyramidLevel& source, const DataRegion& sourceRegion, QPoint offset);
void CopyConverted(PyramidLevel& destination, PyramidLevel& source, const DataRegion& sourceRegion, QPoint offset);
void CopyConverted(PyramidLevel& destination, const PixelPlane& source, const DataRegion& sourceRegion, QPoint offset);

} // namespace Vemar::DataStorage
