#pragma once

#include "cmm/Processing.h"
#include "datastorage/geometry/DataRect.h"
#include "datastorage/geometry/DataRegion.h"

#include <cstdint>

// A PixelPlane's colour channels to and from a caller's interleaved buffer through a colour
// processing, and fills of one colour. The buffer's base stands for the requested rectangle's
// top-left pixel (clipping never moves it); pixels of the rectangle outside the plane are left as
// they were. Reading, the buffer holds pixels of the processing's output word; writing, of its
// input word (bytes per pixel as the word gives them).
//
// Nothing happens for a null processing, a layout that does not describe the word the plane's side
// uses, or a plane that lacks a channel of that layout or holds it in another element type.

namespace Vemar::DataStorage {

class PixelPlane;

void ReadPlaneRectConverted(const PixelPlane& plane, const DataRect& rect, void* buffer, int32_t pitch,
    const CMM::cProcessing::ptr_t& processing);
// Each written tile is tested for uniformity.
void WritePlaneRectConverted(PixelPlane& plane, const DataRect& rect, const void* buffer, int32_t pitch,
    const CMM::cProcessing::ptr_t& processing);

// The input pixel (of the processing's input word) converted once; every channel of the output
// layout that the plane holds is filled with its element over the rectangle, clipped to the plane
// (converted as one element where the channel's type differs from the layout's).
void FillPlaneRectWithColor(
    PixelPlane& plane, const DataRect& rect, const void* pixel, const CMM::cProcessing::ptr_t& processing);
void FillPlaneRegionWithColor(
    PixelPlane& plane, const DataRegion& region, const void* pixel, const CMM::cProcessing::ptr_t& processing);

} // namespace Vemar::DataStorage
