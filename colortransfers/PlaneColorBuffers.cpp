/*
 * Moves colour between a PixelPlane and caller memory through a colour processing, and fills areas
 * with one colour. Reads and writes pass the unclipped rectangle on to the shared walk, while the
 * fills clip to the plane themselves.
 */
#include "colortransfers/PlaneColorBuffers.h"

#include "datastorage/channels/PixelPlane.h"
#include "colortransfers/ConvertingWalk.h"

namespace Vemar::DataStorage {

using namespace ColorTransfer;

void ReadPlaneRectConverted(const PixelPlane& plane, const DataRect& rect, void* buffer, int32_t pitch,
    const CMM::cProcessing::ptr_t& processing)
{
    if (processing)
        ReadConvertedRect(PlaneSource{plane}, *processing, LayoutOf(processing.get()), rect, buffer, pitch);
}

void WritePlaneRectConverted(PixelPlane& plane, const DataRect& rect, const void* buffer, int32_t pitch,
    const CMM::cProcessing::ptr_t& processing)
{
    if (processing)
        WriteConvertedRect(PlaneDestination{plane}, *processing, LayoutOf(processing.get()), rect, buffer, pitch);
}

void FillPlaneRectWithColor(
    PixelPlane& plane, const DataRect& rect, const void* pixel, const CMM::cProcessing::ptr_t& processing)
{
    if (!processing)
        return;
    // Clipping first means a rectangle that misses the plane returns before any colour is
    // converted.
    const DataRect clipped = rect.intersected(plane.bounds());
    if (clipped.isEmpty())
        return;
    FillWithColor(
        PlaneDestination{plane}, *processing, LayoutOf(processing.get()), pixel, [&](auto&& fill) { fill(clipped); });
}

void FillPlaneRegionWithColor(
    PixelPlane& plane, const DataRegion& region, const void* pixel, const CMM::cProcessing::ptr_t& processing)
{
    if (!processing)
        return;
    const DataRect bounds = plane.bounds();
    // The loop runs inside the callback so that one call serves the whole region. Rectangles are
    // clipped one at a time, and those outside the plane are dropped without ending the loop.
    FillWithColor(PlaneDestination{plane}, *processing, LayoutOf(processing.get()), pixel, [&](auto&& fill) {
        for (const DataRect& rect : region) {
            const DataRect clipped = rect.intersected(bounds);
            if (!clipped.isEmpty())
                fill(clipped);
        }
    });
}

} // namespace Vemar::DataStorage
