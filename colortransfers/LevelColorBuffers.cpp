/*
 * Moves colour between a level, or a pyramid's current level, and caller memory through a colour
 * processing. Each entry point turns away a null processing, wraps its target in a source or
 * destination adapter and hands that to a shared walk, together with the layout taken from the
 * same processing. Level and pyramid forms therefore differ only in the adapter. The fills all
 * meet in one template, which clips each rectangle before filling it.
 */
#include "colortransfers/LevelColorBuffers.h"

#include "colortransfers/ConvertingWalk.h"
#include "datastorage/pyramids/DataPyramid.h"
#include "datastorage/pyramids/PyramidLevel.h"

namespace Vemar::DataStorage {

using namespace ColorTransfer;

namespace {

// Serves all four fills: Destination is a level or a pyramid adapter, and its bounds() supplies
// the clip.
template <typename Destination>
void fillRegion(const Destination& destination, const DataRegion& region, const void* color,
    const CMM::cProcessing::ptr_t& processing)
{
    // Has to come first, since *processing below would dereference null.
    if (!processing)
        return;
    const DataRect bounds = destination.bounds();
    // The region is walked inside the callback, so the colour is handed to FillWithColor once,
    // however many rectangles follow.
    FillWithColor(destination, *processing, LayoutOf(processing.get()), color, [&](auto&& fill) {
        for (const DataRect& rect : region) {
            // A rectangle over columns 90 to 109 against bounds of 0 to 99 leaves 90 to 99; one
            // wholly outside comes out empty and is skipped.
            const DataRect clipped = rect.intersected(bounds);
            if (!clipped.isEmpty())
                fill(clipped);
        }
    });
}

} // namespace

void ReadLevelRectWithTransform(
    PyramidLevel& level, const DataRect& rect, void* buffer, int32_t pitch, const CMM::cProcessing::ptr_t& processing)
{
    if (processing)
        ReadConvertedRect(LevelSource{level}, *processing, LayoutOf(processing.get()), rect, buffer, pitch);
}

void ReadLevelRectWithTransform(
    DataPyramid& pyramid, const DataRect& rect, void* buffer, int32_t pitch, const CMM::cProcessing::ptr_t& processing)
{
    if (processing)
        ReadConvertedRect(PyramidSource{pyramid}, *processing, LayoutOf(processing.get()), rect, buffer, pitch);
}

void WriteLevelRectWithTransform(PyramidLevel& level, const DataRect& rect, const void* buffer, int32_t pitch,
    const CMM::cProcessing::ptr_t& processing)
{
    if (processing)
        WriteConvertedRect(LevelDestination{level}, *processing, LayoutOf(processing.get()), rect, buffer, pitch);
}

void WriteLevelRectWithTransform(DataPyramid& pyramid, const DataRect& rect, const void* buffer, int32_t pitch,
    const CMM::cProcessing::ptr_t& processing)
{
    if (processing)
        WriteConvertedRect(PyramidDestination{pyramid}, *processing, LayoutOf(processing.get()), rect, buffer, pitch);
}

void FillPyramidRectWithColor(
    DataPyramid& pyramid, const DataRect& rect, const void* color, const CMM::cProcessing::ptr_t& processing)
{
    // The rectangle becomes a region so that both forms share one clipping path.
    fillRegion(PyramidDestination{pyramid}, DataRegion(rect), color, processing);
}

void FillPyramidRegionWithColor(
    DataPyramid& pyramid, const DataRegion& region, const void* color, const CMM::cProcessing::ptr_t& processing)
{
    fillRegion(PyramidDestination{pyramid}, region, color, processing);
}

void FillLevelRectWithColor(
    PyramidLevel& level, const DataRect& rect, const void* color, const CMM::cProcessing::ptr_t& processing)
{
    fillRegion(LevelDestination{level}, DataRegion(rect), color, processing);
}

void FillLevelRegionWithColor(
    PyramidLevel& level, const DataRegion& region, const void* color, const CMM::cProcessing::ptr_t& processing)
{
    fillRegion(LevelDestination{level}, region, color, processing);
}

} // namespace Vemar::DataStorage
