#pragma once

#include "cmm/Processing.h"
#include "datastorage/geometry/DataRect.h"
#include "datastorage/geometry/DataRegion.h"

#include <cstdint>

// A pyramid level's (or a pyramid's current level's) colour channels to and from a caller's
// interleaved buffer through a colour processing, and fills of one colour. Buffers follow
// PlaneColorBuffers.h: the base stands for the requested rectangle's top-left pixel, pixels
// outside the level are left as they were; reading, the buffer holds pixels of the processing's
// output word, writing, of its input word. A pyramid holds the channels its level 0 holds.
//
// Reading builds the area of a level that is not the current one first; writing marks each tile's
// area changed, makes the channels private and tests each written tile for uniformity. Nothing
// happens for a null processing, a layout that does not describe the word the level's side uses,
// or a level that lacks a channel of that layout or holds it in another element type.

namespace Vemar::DataStorage {

class DataPyramid;
class PyramidLevel;

void ReadLevelRectWithTransform(
    PyramidLevel& level, const DataRect& rect, void* buffer, int32_t pitch, const CMM::cProcessing::ptr_t& processing);
void ReadLevelRectWithTransform(
    DataPyramid& pyramid, const DataRect& rect, void* buffer, int32_t pitch, const CMM::cProcessing::ptr_t& processing);
void WriteLevelRectWithTransform(PyramidLevel& level, const DataRect& rect, const void* buffer, int32_t pitch,
    const CMM::cProcessing::ptr_t& processing);
void WriteLevelRectWithTransform(DataPyramid& pyramid, const DataRect& rect, const void* buffer, int32_t pitch,
    const CMM::cProcessing::ptr_t& processing);

// The colour (of the processing's input word) converted once; every channel of the output layout
// that the level (a pyramid's level 0) holds is marked changed, made private and filled with its
// element over the rectangle, or each rectangle of the region, clipped to the (current) level.
// A channel of another type than the layout's gets the element converted as one element.
void FillPyramidRectWithColor(
    DataPyramid& pyramid, const DataRect& rect, const void* color, const CMM::cProcessing::ptr_t& processing);
void FillPyramidRegionWithColor(
    DataPyramid& pyramid, const DataRegion& region, const void* color, const CMM::cProcessing::ptr_t& processing);
void FillLevelRectWithColor(
    PyramidLevel& level, const DataRect& rect, const void* color, const CMM::cProcessing::ptr_t& processing);
void FillLevelRegionWithColor(
    PyramidLevel& level, const DataRegion& region, const void* color, const CMM::cProcessing::ptr_t& processing);

} // namespace Vemar::DataStorage
