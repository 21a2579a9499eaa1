#include "datastorage/pyramids/DataPyramid.h"
#include "datastorage/channels/PixelPlane.h"
#include "datastorage/pyramids/PyramidLevel.h"

// Planes made from pyramid levels: snapshots that share the level's channel objects, so that the
// image of a level can be kept or handed on without copying pixels.

namespace Vemar::DataStorage {

void PixelPlane::snapshotOf(PyramidLevel& level, const DataPalette::ptr_t& palette, const ProfilePtr& profile)
{
    width_ = level.width();
    height_ = level.height();
    tilesAcross_ = level.tilesPerRow();
    tilesDown_ = level.tilesPerColumn();
    channelCount_ = level.channelCount();
    // The first present channel's type, as the level reports it (not 0 for mixed types).
    type_ = level.channelType(ChannelId_None);
    palette_ = palette;
    profile_ = profile;
    for (ChannelId id = 0; id < PyramidLevel::SlotCount; ++id) {
        if (!level.hasChannel(id))
            continue;
        // Building the level takes the locks it needs; the slot is then taken under the level's
        // lock alone.
        level.channel(level.bounds(), id);
        channels_[id] = level.channelRef(id);
    }
}

PixelPlane::PixelPlane(PyramidLevel& level)
{
    snapshotOf(level, level.palette(), level.profile());
}

PixelPlane::PixelPlane(DataPyramid& pyramid)
{
    if (pyramid.levelCount() == 0)
        return;
    snapshotOf(pyramid.level(0), pyramid.palette(), pyramid.profile());
}

PixelPlane& PixelPlane::operator=(PyramidLevel& level)
{
    PixelPlane snapshot(level);
    swap(snapshot);
    return *this;
}

PixelPlane& PixelPlane::operator=(DataPyramid& pyramid)
{
    PixelPlane snapshot(pyramid);
    swap(snapshot);
    return *this;
}

} // namespace Vemar::DataStorage
