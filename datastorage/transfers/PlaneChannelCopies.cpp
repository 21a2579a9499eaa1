/*
 * Copies channels between planes and single channels by wrapping each side in an adapter and
 * passing both to one of three shared routines. CopyRectTo serves a rectangle with a position,
 * CopyBySource a region in source positions and CopyByDestination a region in destination
 * positions. OnlyId or a channel set selects what is copied, while SameRegion or OwnRegion says
 * whether the channels share one area. Plane-to-plane copies with an explicit set first try
 * ShareWholePlane, which replaces the destination as a whole.
 */
#include "datastorage/transfers/PlaneChannelCopies.h"

#include "datastorage/transfers/ContainerAccess.h"

namespace Vemar::DataStorage {

using namespace Transfer;

namespace {

// The region forms try the shortcut for one rectangle at a zero offset.
bool shareRegion(
    PixelPlane& destination, const PixelPlane& source, const ChannelSet& set, const DataRegion& region, QPoint offset)
{
    DataRect rect;
    // The order matters: singleRect fills rect before it is read. With a zero offset the rectangle
    // lands on its own top-left, so that is the position passed on.
    return offset.isNull() && singleRect(region, rect)
        && ShareWholePlane(destination, source, set, rect, topLeft(rect));
}

} // namespace

void CopyChannelFromPlane(
    DataChannel& destination, const PixelPlane& source, ChannelId id, const DataRect& rect, QPoint position)
{
    CopyRectTo(ChannelDestination{destination}, PlaneSource{source}, OnlyId(id), rect, position);
}

void CopyChannelFromPlane(DataChannel& destination, const DataRegion& destinationRegion, const PixelPlane& source,
    ChannelId id, QPoint offset)
{
    // The region names where pixels arrive. With an offset of (10, 0), a destination rectangle
    // starting at column 30 is fed from column 20.
    CopyByDestination(ChannelDestination{destination}, PlaneSource{source}, OnlyId(id), SameRegion(destinationRegion),
        offset.x(), offset.y());
}

void CopyChannelFromPlane(
    DataChannel& destination, const PixelPlane& source, ChannelId id, const DataRegion& sourceRegion, QPoint offset)
{
    // The region names where pixels come from, so with the same offset of (10, 0) a source
    // rectangle starting at column 20 lands at column 30.
    CopyBySource(ChannelDestination{destination}, PlaneSource{source}, OnlyId(id), SameRegion(sourceRegion), offset.x(),
        offset.y());
}

void CopyChannelToPlane(
    PixelPlane& destination, const DataChannel& source, ChannelId id, const DataRect& rect, QPoint position)
{
    CopyRectTo(PlaneDestination{destination}, ChannelSource{source}, OnlyId(id), rect, position);
}

void CopyChannelToPlane(
    PixelPlane& destination, const DataChannel& source, ChannelId id, const DataRegion& sourceRegion, QPoint offset)
{
    CopyBySource(PlaneDestination{destination}, ChannelSource{source}, OnlyId(id), SameRegion(sourceRegion), offset.x(),
        offset.y());
}

void CopyChannelToPlane(PixelPlane& destination, const DataRegion& destinationRegion, const DataChannel& source,
    ChannelId id, QPoint offset)
{
    CopyByDestination(PlaneDestination{destination}, ChannelSource{source}, OnlyId(id), SameRegion(destinationRegion),
        offset.x(), offset.y());
}

void CopyPlaneChannels(
    PixelPlane& destination, const PixelPlane& source, const ChannelSet& set, const DataRect& rect, QPoint position)
{
    // A true answer means the destination already holds the result, so the copy by pieces must not
    // follow.
    if (ShareWholePlane(destination, source, set, rect, position))
        return;
    CopyRectTo(PlaneDestination{destination}, PlaneSource{source}, set, rect, position);
}

void CopyPlaneChannels(PixelPlane& destination, const PixelPlane& source, const ChannelSet& set,
    const DataRegion& sourceRegion, QPoint offset)
{
    if (shareRegion(destination, source, set, sourceRegion, offset))
        return;
    CopyBySource(
        PlaneDestination{destination}, PlaneSource{source}, set, SameRegion(sourceRegion), offset.x(), offset.y());
}

void CopyPlaneChannels(PixelPlane& destination, const DataRegion& destinationRegion, const PixelPlane& source,
    const ChannelSet& set, QPoint offset)
{
    // With a zero offset, source and destination positions coincide, so the same helper serves
    // both region forms.
    if (shareRegion(destination, source, set, destinationRegion, offset))
        return;
    CopyByDestination(
        PlaneDestination{destination}, PlaneSource{source}, set, SameRegion(destinationRegion), offset.x(), offset.y());
}

void CopyPlaneChannels(
    PixelPlane& destination, const ChannelRegions& destinationRegions, const PixelPlane& source, QPoint offset)
{
    // The shortcut is not tried here, since each channel may have a region of its own. The record
    // supplies both the set and the areas.
    CopyByDestination(PlaneDestination{destination}, PlaneSource{source}, destinationRegions.channels(),
        OwnRegion(destinationRegions), offset.x(), offset.y());
}

void CopyPlaneChannels(
    PixelPlane& destination, const PixelPlane& source, const ChannelRegions& sourceRegions, QPoint offset)
{
    CopyBySource(PlaneDestination{destination}, PlaneSource{source}, sourceRegions.channels(), OwnRegion(sourceRegions),
        offset.x(), offset.y());
}

bool ShareWholePlane(
    PixelPlane& destination, const PixelPlane& source, const ChannelSet& set, const DataRect& rect, QPoint position)
{
    // Anything less than the whole plane at its own place must be copied by pieces, because the
    // swap below also replaces everything outside the rectangle.
    if (rect != DataRect(0, 0, source.width(), source.height()) || destination.size() != source.size()
        || !position.isNull())
        return false;
    if (source.type() == 0 || destination.type() != source.type())
        return false;
    // Profiles must match, but palettes are compared only for presence; the destination takes over
    // the source's palette.
    if (destination.profile() != source.profile() || bool(destination.palette()) != bool(source.palette()))
        return false;
    const int32_t all = ChannelKind_Color | ChannelKind_Special | ChannelKind_User;
    // Both planes must hold exactly the set. If the destination also had a user channel outside
    // it, replacing the plane would lose that channel, so the answer is false.
    if (set != source.channelSet(all) || set != destination.channelSet(all))
        return false;
    // A plane is already a whole copy of itself; a copy within one plane elsewhere goes piece by
    // piece.
    if (&destination == &source)
        return true;
    // The copy is complete before the destination changes. After the swap, the old contents sit in
    // the local and are released on return.
    PixelPlane copy(source);
    destination.swap(copy);
    return true;
}

} // namespace Vemar::DataStorage
