/*
 * Moves one channel between a standalone channel and a pyramid or pyramid level by wrapping both
 * ends in adapters and handing them to shared copy templates. OnlyId narrows a copy to the
 * requested id. The template chosen decides which side the area describes: CopyRectTo takes a
 * source rectangle and a landing position, CopyByDestination a destination region, CopyBySource a
 * source region.
 */
#include "datastorage/transfers/PyramidChannelCopies.h"

#include "datastorage/transfers/ContainerAccess.h"

namespace Vemar::DataStorage {

using namespace Transfer;

void CopyChannelFromPyramid(
    DataChannel& destination, DataPyramid& source, ChannelId id, const DataRect& rect, QPoint position)
{
    CopyRectTo(ChannelDestination{destination}, PyramidSource{source}, OnlyId(id), rect, position);
}

void CopyChannelFromLevel(
    DataChannel& destination, PyramidLevel& source, ChannelId id, const DataRect& rect, QPoint position)
{
    CopyRectTo(ChannelDestination{destination}, LevelSource{source}, OnlyId(id), rect, position);
}

void CopyChannelToPyramid(DataPyramid& destination, const DataRegion& destinationRegion, const DataChannel& source,
    ChannelId id, QPoint offset)
{
    // True means the pyramid has taken the channel over as a whole, so the region copy runs only
    // when no replacement took place.
    if (destination.replaceChannelIfWhole(source, id, destinationRegion, offset))
        return;
    CopyByDestination(PyramidDestination{destination}, ChannelSource{source}, OnlyId(id), SameRegion(destinationRegion),
        offset.x(), offset.y());
}

void CopyChannelToLevel(PyramidLevel& destination, const DataRegion& destinationRegion, const DataChannel& source,
    ChannelId id, QPoint offset)
{
    CopyByDestination(LevelDestination{destination}, ChannelSource{source}, OnlyId(id), SameRegion(destinationRegion),
        offset.x(), offset.y());
}

void CopyChannelToLevel(
    PyramidLevel& destination, const DataChannel& source, ChannelId id, const DataRect& rect, QPoint position)
{
    CopyRectTo(LevelDestination{destination}, ChannelSource{source}, OnlyId(id), rect, position);
}

void CopyChannelToLevel(
    PyramidLevel& destination, const DataChannel& source, ChannelId id, const DataRegion& sourceRegion, QPoint offset)
{
    // With offset 5, a source rectangle starting at x 10 lands at x 15; in the destination-region
    // overload, destination x 10 would read source x 5.
    CopyBySource(LevelDestination{destination}, ChannelSource{source}, OnlyId(id), SameRegion(sourceRegion), offset.x(),
        offset.y());
}

} // namespace Vemar::DataStorage
