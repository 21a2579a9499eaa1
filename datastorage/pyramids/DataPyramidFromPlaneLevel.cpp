#include "datastorage/pyramids/DataPyramid.h"
#include "datastorage/channels/PixelPlane.h"
#include "datastorage/pyramids/PlanePyramid.h"

// The connections from the second level structure to DataPyramid: a pyramid made from, or updated
// from, the plane of a PlaneLevel, optionally after bringing that level up to date.

namespace Vemar::DataStorage {

namespace {

void bringUpToDate(PlaneLevel& level)
{
    PixelPlane& plane = level.plane();
    level.ensureValid(plane.bounds(), plane.channelSet(ChannelKind_Color | ChannelKind_Special));
}

} // namespace

DataPyramid::DataPyramid(PlaneLevel& level, bool upToDate)
{
    if (upToDate)
        bringUpToDate(level);
    PixelPlane& plane = level.plane();
    adoptPlane(plane, plane.palette(), plane.profile());
}

void DataPyramid::updateFrom(PlaneLevel& source, const DataRegion& region, bool upToDate)
{
    if (upToDate)
        bringUpToDate(source);
    updateFrom(source.plane(), region);
}

} // namespace Vemar::DataStorage
