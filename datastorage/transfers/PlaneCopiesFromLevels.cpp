/*
 * Copies channels into a plane from a pyramid level or from a whole pyramid. The forms taking a
 * set first try to assign the entire level to the plane, and otherwise copy by pieces through the
 * shared routines; the forms taking ChannelRegions go straight to the pieces. For a pyramid, the
 * forms with a region in destination positions use PyramidSource, while those in source positions
 * forward to the level overloads with level 0.
 */
#include "datastorage/transfers/PlaneCopiesFromLevels.h"

#include "datastorage/transfers/ContainerAccess.h"

namespace Vemar::DataStorage {

using namespace Transfer;

namespace {

constexpr int32_t ColorAndAlpha = ChannelKind_Color | ChannelKind_Special;
// Used for the destination plane, so that its user channels count in the comparison of sets.
constexpr int32_t AllKinds = ChannelKind_Color | ChannelKind_Special | ChannelKind_User;

// The shortcut test shared by both forms; `typed` is the level whose type and set count.
bool shareable(const PixelPlane& plane, const PyramidLevel& level, const PyramidLevel& typed, const ChannelSet& set,
    const DataRect& rect, QPoint position)
{
    // The assignment replaces the whole plane, so the rectangle must cover the level, the sizes
    // must agree and nothing may be shifted.
    if (rect != level.bounds() || plane.size() != level.size() || !position.isNull())
        return false;
    // A type of 0 refuses the shortcut even if the plane reports 0 as well.
    const ChannelType type = typed.channelType(ChannelId_None);
    if (type == 0 || type != plane.type())
        return false;
    if (plane.profile() != level.profile() || bool(plane.palette()) != bool(level.palette()))
        return false;
    // A plane with a user channel outside the set fails here and is copied by pieces, which leaves
    // that channel alone. The level is compared by its colour and special channels only.
    return set == typed.channelSet(ColorAndAlpha) && set == plane.channelSet(AllKinds);
}

PyramidLevel* levelZero(DataPyramid& pyramid)
{
    // The pointer refers into the pyramid and is null when there are no levels, which makes the
    // callers below do nothing.
    return pyramid.levelCount() > 0 ? &pyramid.level(0) : nullptr;
}

} // namespace

bool ShareWholeLevel(
    PixelPlane& destination, PyramidLevel& source, const ChannelSet& set, const DataRect& rect, QPoint position)
{
    if (!shareable(destination, source, source, set, rect, position))
        return false;
    // Reached only after every test has passed, so a false answer leaves the destination
    // unchanged.
    destination = source;
    return true;
}

bool ShareWholePyramid(
    PixelPlane& destination, DataPyramid& source, const ChannelSet& set, const DataRect& rect, QPoint position)
{
    const int32_t current = source.currentLevel();
    // The current level is checked against the level count before it is used as an index; a
    // pyramid without levels is refused too.
    if (source.levelCount() == 0 || current < 0 || current >= source.levelCount())
        return false;
    PyramidLevel& level = source.level(current);
    // Size, profile and palette come from the current level, type and channel set from level 0.
    // With current level 2, the plane must have the size of level 2.
    if (!shareable(destination, level, source.level(0), set, rect, position))
        return false;
    destination = level;
    return true;
}

void CopyPlaneChannels(PixelPlane& destination, const DataRegion& destinationRegion, DataPyramid& source,
    const ChannelSet& set, QPoint offset)
{
    DataRect rect;
    // singleRect must run before the rectangle is used. Its own top-left serves as position, so
    // only a rectangle starting at (0, 0) can take the shortcut.
    if (offset.isNull() && singleRect(destinationRegion, rect)
        && ShareWholePyramid(destination, source, set, rect, topLeft(rect)))
        return;
    CopyByDestination(PlaneDestination{destination}, PyramidSource{source}, set, SameRegion(destinationRegion),
        offset.x(), offset.y());
}

void CopyPlaneChannels(
    PixelPlane& destination, const ChannelRegions& destinationRegions, DataPyramid& source, QPoint offset)
{
    // Each channel is copied over its own region, so no single rectangle could stand for all of
    // them.
    CopyByDestination(PlaneDestination{destination}, PyramidSource{source}, destinationRegions.channels(),
        OwnRegion(destinationRegions), offset.x(), offset.y());
}

void CopyPlaneChannels(PixelPlane& destination, const DataRegion& destinationRegion, PyramidLevel& source,
    const ChannelSet& set, QPoint offset)
{
    DataRect rect;
    // The same test as for a pyramid, but size, type and set all come from the one level given.
    if (offset.isNull() && singleRect(destinationRegion, rect)
        && ShareWholeLevel(destination, source, set, rect, topLeft(rect)))
        return;
    CopyByDestination(
        PlaneDestination{destination}, LevelSource{source}, set, SameRegion(destinationRegion), offset.x(), offset.y());
}

void CopyPlaneChannels(
    PixelPlane& destination, const ChannelRegions& destinationRegions, PyramidLevel& source, QPoint offset)
{
    CopyByDestination(PlaneDestination{destination}, LevelSource{source}, destinationRegions.channels(),
        OwnRegion(destinationRegions), offset.x(), offset.y());
}

void CopyPlaneChannels(
    PixelPlane& destination, PyramidLevel& source, const ChannelRegions& sourceRegions, QPoint offset)
{
    CopyBySource(PlaneDestination{destination}, LevelSource{source}, sourceRegions.channels(), OwnRegion(sourceRegions),
        offset.x(), offset.y());
}

void CopyPlaneChannels(
    PixelPlane& destination, PyramidLevel& source, const ChannelSet& set, const DataRect& rect, QPoint position)
{
    // The position goes through as given; unless it is (0, 0), the shortcut declines and the
    // rectangle is copied by pieces.
    if (ShareWholeLevel(destination, source, set, rect, position))
        return;
    CopyRectTo(PlaneDestination{destination}, LevelSource{source}, set, rect, position);
}

void CopyPlaneChannels(
    PixelPlane& destination, PyramidLevel& source, const ChannelSet& set, const DataRegion& sourceRegion, QPoint offset)
{
    DataRect rect;
    // With a zero offset the source rectangle is also the destination rectangle, so its corner can
    // be passed as the position.
    if (offset.isNull() && singleRect(sourceRegion, rect)
        && ShareWholeLevel(destination, source, set, rect, topLeft(rect)))
        return;
    CopyBySource(
        PlaneDestination{destination}, LevelSource{source}, set, SameRegion(sourceRegion), offset.x(), offset.y());
}

void CopyPlaneChannels(PixelPlane& destination, DataPyramid& source, const ChannelRegions& sourceRegions, QPoint offset)
{
    // Reads level 0 whatever the pyramid's current level is.
    if (PyramidLevel* level = levelZero(source))
        CopyPlaneChannels(destination, *level, sourceRegions, offset);
}

void CopyPlaneChannels(
    PixelPlane& destination, DataPyramid& source, const ChannelSet& set, const DataRect& rect, QPoint position)
{
    // Forwarding to the level overload keeps its shortcut, here with level 0 supplying the size as
    // well as the type.
    if (PyramidLevel* level = levelZero(source))
        CopyPlaneChannels(destination, *level, set, rect, position);
}

void CopyPlaneChannels(
    PixelPlane& destination, DataPyramid& source, const ChannelSet& set, const DataRegion& sourceRegion, QPoint offset)
{
    // An empty pyramid leaves the destination untouched; otherwise the offset keeps its meaning of
    // destination minus source, in level 0 pixels.
    if (PyramidLevel* level = levelZero(source))
        CopyPlaneChannels(destination, *level, set, sourceRegion, offset);
}

} // namespace Vemar::DataStorage
