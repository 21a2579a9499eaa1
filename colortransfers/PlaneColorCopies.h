#pragma once

#include "cmm/Processing.h"
#include "datastorage/geometry/DataRect.h"
#include "datastorage/geometry/DataRegion.h"

#include <QPoint>

// Colour-converting copies into a PixelPlane from another plane, a pyramid level or a pyramid (its
// level 0, the full-size level; nothing for a pyramid without levels). Areas follow the plane
// copies (PlaneChannelCopies.h): a rectangle in source positions goes to a position, clipped to
// both sides; the region forms run the rectangle form for every rectangle, each going to its
// top-left + offset.
//
// CopyPlaneConverted runs the processing's input channels of the source through it into its output
// channels of the destination, tile by tile: a source tile whose channels are all uniform costs
// one converted pixel and fills (whole destination tiles become shared uniform tiles); pieces that
// span whole tile rows go through the processing in one run of up to 4096 pixels, others row by
// row. It does nothing for a null processing, a layout that does not describe its words, or a side
// that lacks a channel of its layout or holds it in another element type.
//
// CopyPlane converts the colour channels when the two sides need a transform (a processing from
// the colour bridge for the source's and the destination's colour channels and profiles) and copies
// the other channels plainly; without a transform every channel is copied plainly. Channels the
// destination lacks are skipped.

namespace Vemar::DataStorage {

class DataPyramid;
class PixelPlane;
class PyramidLevel;

// The bridge's processing from the source's colour channels and profile to the destination's, with
// its default intent, proofing intent and flags; null when nothing is to be converted or no
// transform can be had.
CMM::cProcessing::ptr_t CreatePlaneProcessing(const PixelPlane& source, const PixelPlane& destination);
CMM::cProcessing::ptr_t CreateLevelPlaneProcessing(PyramidLevel& source, const PixelPlane& destination);

void CopyPlaneConverted(PixelPlane& destination, const PixelPlane& source, const CMM::cProcessing::ptr_t& processing,
    const DataRect& rect, QPoint position);
void CopyPlaneConverted(PixelPlane& destination, const PixelPlane& source, const CMM::cProcessing::ptr_t& processing,
    const DataRegion& sourceRegion, QPoint offset);
void CopyPlaneConverted(PixelPlane& destination, PyramidLevel& source, const CMM::cProcessing::ptr_t& processing,
    const DataRect& rect, QPoint position);
void CopyPlaneConverted(PixelPlane& destination, PyramidLevel& source, const CMM::cProcessing::ptr_t& processing,
    const DataRegion& sourceRegion, QPoint offset);
void CopyPlaneConverted(PixelPlane& destination, DataPyramid& source, const CMM::cProcessing::ptr_t& processing,
    const DataRect& rect, QPoint position);
void CopyPlaneConverted(PixelPlane& destination, DataPyramid& source, const CMM::cProcessing::ptr_t& processing,
    const DataRegion& sourceRegion, QPoint offset);

void CopyPlane(PixelPlane& destination, const PixelPlane& source, const DataRect& rect, QPoint position);
void CopyPlane(PixelPlane& destination, const PixelPlane& source, const DataRegion& sourceRegion, QPoint offset);
void CopyPlane(PixelPlane& destination, PyramidLevel& source, const DataRect& rect, QPoint position);
void CopyPlane(PixelPlane& destination, PyramidLevel& source, const DataRegion& sourceRegion, QPoint offset);
void CopyPlane(PixelPlane& destination, DataPyramid& source, const DataRect& rect, QPoint position);
void CopyPlane(PixelPlane& destination, DataPyramid& source, const DataRegion& sourceRegion, QPoint offset);

} // namespace Vemar::DataStorage
