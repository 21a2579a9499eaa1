/*
 * Fills areas of a level or pyramid with one pixel value, channel by channel. Every public
 * function pairs a destination adaptor with a callable that yields rectangles and passes both to
 * fillEntries, which converts the pixel's element once per entry and then fills each rectangle.
 * The rectangle forms pass their area on unclipped, while the region and change-record forms clip
 * each rectangle to the destination first.
 */
#include "datastorage/transfers/LevelFills.h"

#include "datastorage/transfers/ContainerAccess.h"
#include "datastorage/transfers/TransferSupport.h"

namespace Vemar::DataStorage {

using namespace Transfer;

namespace {

// rectanglesFor(id, fill) hands each rectangle of id to fill.
template <typename Destination, typename RectanglesFor>
void fillEntries(
    const Destination& destination, const void* pixel, const PixelFormat& format, RectanglesFor&& rectanglesFor)
{
    for (int32_t i = 0; i < format.count(); ++i) {
        const ChannelId id = format.entry(i).id;
        if (id == ChannelId_None || !destination.holds(id))
            continue;
        // Lives for the whole loop pass, so a value that points into it stays valid: the rectangle
        // callables used here run fill before they return and never store it.
        uint8_t converted[256];
        const void* value = nullptr;
        // Decided before any channel is touched: a refused pair marks and changes nothing.
        if (!FillValueFor(pixel, format, i, destination.type(id), converted, value))
            continue;
        // The destination is asked for its channel anew for each rectangle, which is what marks
        // and detaches just that area. A null answer skips the rectangle and the rest go on.
        rectanglesFor(id, [&](const DataRect& rect) {
            DataChannel* channel = destination.write(rect, id);
            if (channel != nullptr)
                channel->fill(rect, value);
        });
    }
}

// Yields the same rectangles for each id. The region is held by reference and must outlive the
// returned callable, while the bounds are copied. With bounds ending at column 100, a rectangle
// from 90 to 120 is filled from 90 to 100, and one starting at 100 is dropped.
auto clippedRegion(const DataRegion& region, const DataRect& bounds)
{
    return [&region, bounds](ChannelId, auto&& fill) {
        for (const DataRect& rect : region) {
            const DataRect clipped = rect.intersected(bounds);
            if (!clipped.isEmpty())
                fill(clipped);
        }
    };
}

// Like clippedRegion, but looks up the area by id, so two entries of one pixel format may fill
// different areas. The record is held by reference and must outlive the callable.
auto clippedOwnRegion(const ChannelRegions& regions, const DataRect& bounds)
{
    return [&regions, bounds](ChannelId id, auto&& fill) {
        for (const DataRect& rect : regions.region(id)) {
            const DataRect clipped = rect.intersected(bounds);
            if (!clipped.isEmpty())
                fill(clipped);
        }
    };
}

} // namespace

void FillPyramidRect(DataPyramid& pyramid, const DataRect& rect, const void* pixel, const PixelFormat& format)
{
    fillEntries(PyramidDestination{pyramid}, pixel, format, [&](ChannelId, auto&& fill) { fill(rect); });
}

void FillLevelRect(PyramidLevel& level, const DataRect& rect, const void* pixel, const PixelFormat& format)
{
    fillEntries(LevelDestination{level}, pixel, format, [&](ChannelId, auto&& fill) { fill(rect); });
}

void FillPyramidRegion(DataPyramid& pyramid, const DataRegion& region, const void* pixel, const PixelFormat& format)
{
    // Named because it serves twice: as the target of the fill and as the source of the clipping
    // bounds.
    const PyramidDestination destination{pyramid};
    fillEntries(destination, pixel, format, clippedRegion(region, destination.bounds()));
}

void FillLevelRegion(PyramidLevel& level, const DataRegion& region, const void* pixel, const PixelFormat& format)
{
    fillEntries(LevelDestination{level}, pixel, format, clippedRegion(region, level.bounds()));
}

void FillPyramidChanges(
    DataPyramid& pyramid, const ChannelRegions& regions, const void* pixel, const PixelFormat& format)
{
    const PyramidDestination destination{pyramid};
    fillEntries(destination, pixel, format, clippedOwnRegion(regions, destination.bounds()));
}

void FillLevelChanges(PyramidLevel& level, const ChannelRegions& regions, const void* pixel, const PixelFormat& format)
{
    fillEntries(LevelDestination{level}, pixel, format, clippedOwnRegion(regions, level.bounds()));
}

} // namespace Vemar::DataStorage
