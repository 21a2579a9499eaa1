/*
 * Copies channels between pyramids, levels, planes and single channels by wrapping each side in a
 * small source or destination adaptor and calling one of the shared copy routines. Areas in source
 * positions go through CopyBySource, areas in destination positions through CopyByDestination, and
 * rectangles with a target position are turned into an offset. The set-based region and rectangle
 * copies into a pyramid first try shareWholeChannels, and putLevelChannel first tries to replace
 * the one channel; both fall back to copying when the conditions do not hold. Copies into levels
 * or single channels, and copies driven by change records, go straight to the copy routines.
 */
#include "datastorage/transfers/LevelRegionCopies.h"

#include "datastorage/transfers/ContainerAccess.h"

namespace Vemar::DataStorage {

using namespace Transfer;

namespace {

// Pyramids and levels are described by this mask, so a User channel on either side does not stand
// in the way of the whole-channel path.
constexpr int32_t ColorAndAlpha = ChannelKind_Color | ChannelKind_Special;
constexpr int32_t AllKinds = ChannelKind_Color | ChannelKind_Special | ChannelKind_User;

// What the whole-channel path compares of a source, and the update that shares its channels.
struct WholeSource
{
    DataRect bounds;
    // 0 means there is no one type to compare, and shareWholeChannels refuses it even when both
    // sides report 0.
    ChannelType type = 0;
    PixelPlane::ProfilePtr profile;
    // Only presence is compared. Palettes with different entries still pass, since the update
    // brings the source's palette over.
    bool palette = false;
    ChannelSet set;
};

WholeSource describe(DataPyramid& source)
{
    const DataRect bounds = PyramidSource{source}.bounds();
    return {bounds, source.channelType(), source.profile(), bool(source.palette()), source.channelSet(ColorAndAlpha)};
}

WholeSource describe(PyramidLevel& source)
{
    return {source.bounds(), source.channelType(ChannelId_None), source.profile(), bool(source.palette()),
        source.channelSet(ColorAndAlpha)};
}

// Planes are described with all kinds of channels, unlike the other two sources. A plane with a
// User channel therefore never equals the destination's colour and alpha set, and it is copied by
// tiles instead.
WholeSource describe(const PixelPlane& source)
{
    return {source.bounds(), source.type(), source.profile(), bool(source.palette()), source.channelSet(AllKinds)};
}

// Narrows a pyramid source to its current level, the same level whose bounds describe compared.
void shareFrom(DataPyramid& destination, DataPyramid& source, const DataRegion& region)
{
    destination.updateFrom(source.level(source.currentLevel()), region);
}

void shareFrom(DataPyramid& destination, PyramidLevel& source, const DataRegion& region)
{
    destination.updateFrom(source, region);
}

void shareFrom(DataPyramid& destination, const PixelPlane& source, const DataRegion& region)
{
    // updateFrom only reads the plane's slots, under the plane's lock.
    destination.updateFrom(const_cast<PixelPlane&>(source), region);
}

// Returns true when the destination has taken over the source's channels and the copy is done, and
// false with nothing changed, so the caller must then copy by tiles. For two 1000 by 800 images
// that agree otherwise, the single rectangle (0, 0, 1000, 800) at offset 0 is shared; an area one
// column narrower or an offset of 1 is not.
template <typename Source>
bool shareWholeChannels(
    DataPyramid& destination, Source& source, const ChannelSet& set, const DataRegion& area, int64_t dx, int64_t dy)
{
    DataRect rect;
    // The cheap tests come first, so most partial copies leave before the source is described.
    // singleRect also supplies rect, which is read only once it has succeeded, and the level count
    // is checked before the destination's bounds are needed.
    if (dx != 0 || dy != 0 || !singleRect(area, rect) || destination.levelCount() == 0)
        return false;
    const WholeSource s = describe(source);
    if (rect.left != 0 || rect.top != 0 || rect != s.bounds || rect != PyramidSource{destination}.bounds())
        return false;
    if (s.type == 0 || s.type != destination.channelType())
        return false;
    // Profiles are compared as pointers, so two equal profiles held in separate objects send the
    // copy to the tile path.
    if (s.profile != destination.profile() || s.palette != bool(destination.palette()))
        return false;
    // The set has to match both sides because the update does not receive it. A request for one
    // colour channel out of three would otherwise bring the other two along.
    if (set != destination.channelSet(ColorAndAlpha) || set != s.set)
        return false;
    shareFrom(destination, source, area);
    return true;
}

// Declared without a body: the return type is deduced separately in each specialization, and a
// source kind without one does not compile. The specializations must stay above the templates that
// call sourceOf, since a specialization has to be declared before its first use.
template <typename Source> auto sourceOf(Source& source);
template <> auto sourceOf(DataPyramid& source)
{
    return PyramidSource{source};
}
template <> auto sourceOf(PyramidLevel& source)
{
    return LevelSource{source};
}
// Specialized for the const type because planes arrive as const references, which makes Source
// deduce to const PixelPlane in the callers.
template <> auto sourceOf(const PixelPlane& source)
{
    return PlaneSource{source};
}

// The region is in source positions. At offset zero these equal destination positions, so the
// whole-channel test can take the region as it is.
template <typename Source>
void regionToPyramid(
    DataPyramid& destination, Source& source, const ChannelSet& set, const DataRegion& region, int64_t dx, int64_t dy)
{
    if (shareWholeChannels(destination, source, set, region, dx, dy))
        return;
    CopyBySource(PyramidDestination{destination}, sourceOf(source), set, SameRegion(region), dx, dy);
}

// The counterpart for a region in destination positions. It can use the same whole-channel test
// because that test accepts only a zero offset, where both ways of giving the area mean the same
// pixels.
template <typename Source>
void regionIntoPyramid(
    DataPyramid& destination, const DataRegion& region, Source& source, const ChannelSet& set, int64_t dx, int64_t dy)
{
    if (shareWholeChannels(destination, source, set, region, dx, dy))
        return;
    CopyByDestination(PyramidDestination{destination}, sourceOf(source), set, SameRegion(region), dx, dy);
}

// Turns the target position into an offset, destination minus source: a rectangle starting at
// column 10 placed at column 30 gives dx 20. Only a rectangle placed at its own top-left corner
// has offset zero and can reach the whole-channel path.
template <typename Source>
void rectToPyramid(
    DataPyramid& destination, Source& source, const ChannelSet& set, const DataRect& rect, QPoint position)
{
    regionToPyramid(destination, source, set, DataRegion(rect), offsetX(rect, position), offsetY(rect, position));
}

} // namespace

// --- rectangle forms ---

void copyLevelRegion(
    DataPyramid& destination, DataPyramid& source, const ChannelSet& set, const DataRect& rect, QPoint position)
{
    rectToPyramid(destination, source, set, rect, position);
}

void copyLevelRegion(
    DataPyramid& destination, const PixelPlane& source, const ChannelSet& set, const DataRect& rect, QPoint position)
{
    rectToPyramid(destination, source, set, rect, position);
}

void copyLevelRegion(
    DataPyramid& destination, PyramidLevel& source, const ChannelSet& set, const DataRect& rect, QPoint position)
{
    rectToPyramid(destination, source, set, rect, position);
}

// Level destinations have no whole-channel path, because sharing works through
// DataPyramid::updateFrom, so even a full-size copy runs through CopyRectTo.
void copyLevelRegion(
    PyramidLevel& destination, PyramidLevel& source, const ChannelSet& set, const DataRect& rect, QPoint position)
{
    CopyRectTo(LevelDestination{destination}, LevelSource{source}, set, rect, position);
}

void copyLevelRegion(
    PyramidLevel& destination, const PixelPlane& source, const ChannelSet& set, const DataRect& rect, QPoint position)
{
    CopyRectTo(LevelDestination{destination}, PlaneSource{source}, set, rect, position);
}

// --- region forms (source positions) ---

void copyLevelRegion(
    DataPyramid& destination, DataPyramid& source, const ChannelSet& set, const DataRegion& sourceRegion, QPoint offset)
{
    regionToPyramid(destination, source, set, sourceRegion, offset.x(), offset.y());
}

void copyLevelRegion(DataPyramid& destination, const PixelPlane& source, const ChannelSet& set,
    const DataRegion& sourceRegion, QPoint offset)
{
    regionToPyramid(destination, source, set, sourceRegion, offset.x(), offset.y());
}

void copyLevelRegion(DataPyramid& destination, PyramidLevel& source, const ChannelSet& set,
    const DataRegion& sourceRegion, QPoint offset)
{
    regionToPyramid(destination, source, set, sourceRegion, offset.x(), offset.y());
}

void copyLevelRegion(PyramidLevel& destination, PyramidLevel& source, const ChannelSet& set,
    const DataRegion& sourceRegion, QPoint offset)
{
    CopyBySource(
        LevelDestination{destination}, LevelSource{source}, set, SameRegion(sourceRegion), offset.x(), offset.y());
}

void copyLevelRegion(PyramidLevel& destination, const PixelPlane& source, const ChannelSet& set,
    const DataRegion& sourceRegion, QPoint offset)
{
    CopyBySource(
        LevelDestination{destination}, PlaneSource{source}, set, SameRegion(sourceRegion), offset.x(), offset.y());
}

// --- Into forms (destination positions) ---

void copyLevelRegionInto(DataPyramid& destination, const DataRegion& destinationRegion, DataPyramid& source,
    const ChannelSet& set, QPoint offset)
{
    // The offset keeps its sense of destination minus source although the region is on the
    // destination side: columns 30 to 40 with offset 20 are fed from source columns 10 to 20.
    regionIntoPyramid(destination, destinationRegion, source, set, offset.x(), offset.y());
}

void copyLevelRegionInto(DataPyramid& destination, const DataRegion& destinationRegion, const PixelPlane& source,
    const ChannelSet& set, QPoint offset)
{
    regionIntoPyramid(destination, destinationRegion, source, set, offset.x(), offset.y());
}

void copyLevelRegionInto(DataPyramid& destination, const DataRegion& destinationRegion, PyramidLevel& source,
    const ChannelSet& set, QPoint offset)
{
    regionIntoPyramid(destination, destinationRegion, source, set, offset.x(), offset.y());
}

void copyLevelRegionInto(PyramidLevel& destination, const DataRegion& destinationRegion, PyramidLevel& source,
    const ChannelSet& set, QPoint offset)
{
    CopyByDestination(
        LevelDestination{destination}, LevelSource{source}, set, SameRegion(destinationRegion), offset.x(), offset.y());
}

void copyLevelRegionInto(PyramidLevel& destination, const DataRegion& destinationRegion, const PixelPlane& source,
    const ChannelSet& set, QPoint offset)
{
    CopyByDestination(
        LevelDestination{destination}, PlaneSource{source}, set, SameRegion(destinationRegion), offset.x(), offset.y());
}

// --- change records ---

void copyLevelChanges(DataPyramid& destination, DataPyramid& source, const ChannelRegions& sourceRegions, QPoint offset)
{
    // The record supplies both the channel set and, through OwnRegion, a separate area for each
    // id. The areas may differ between channels, which is why no attempt is made to share them all
    // as one.
    CopyBySource(PyramidDestination{destination}, PyramidSource{source}, sourceRegions.channels(),
        OwnRegion(sourceRegions), offset.x(), offset.y());
}

void copyLevelChanges(
    DataPyramid& destination, const PixelPlane& source, const ChannelRegions& sourceRegions, QPoint offset)
{
    CopyBySource(PyramidDestination{destination}, PlaneSource{source}, sourceRegions.channels(),
        OwnRegion(sourceRegions), offset.x(), offset.y());
}

void copyLevelChanges(
    DataPyramid& destination, PyramidLevel& source, const ChannelRegions& sourceRegions, QPoint offset)
{
    CopyBySource(PyramidDestination{destination}, LevelSource{source}, sourceRegions.channels(),
        OwnRegion(sourceRegions), offset.x(), offset.y());
}

void copyLevelChangesInto(
    DataPyramid& destination, const ChannelRegions& destinationRegions, DataPyramid& source, QPoint offset)
{
    // The record describes the destination here, so its regions choose what is overwritten and the
    // source is read at the shifted place.
    CopyByDestination(PyramidDestination{destination}, PyramidSource{source}, destinationRegions.channels(),
        OwnRegion(destinationRegions), offset.x(), offset.y());
}

void copyLevelChangesInto(
    DataPyramid& destination, const ChannelRegions& destinationRegions, const PixelPlane& source, QPoint offset)
{
    CopyByDestination(PyramidDestination{destination}, PlaneSource{source}, destinationRegions.channels(),
        OwnRegion(destinationRegions), offset.x(), offset.y());
}

void copyLevelChangesInto(
    DataPyramid& destination, const ChannelRegions& destinationRegions, PyramidLevel& source, QPoint offset)
{
    CopyByDestination(PyramidDestination{destination}, LevelSource{source}, destinationRegions.channels(),
        OwnRegion(destinationRegions), offset.x(), offset.y());
}

// --- single channels ---

void copyLevelChannel(
    DataChannel& destination, DataPyramid& source, ChannelId id, const DataRegion& sourceRegion, QPoint offset)
{
    // OnlyId narrows the copy to one channel, and the id is looked up on the source side. The
    // destination is a bare channel, so no level is there to have an area marked changed.
    CopyBySource(ChannelDestination{destination}, PyramidSource{source}, OnlyId(id), SameRegion(sourceRegion),
        offset.x(), offset.y());
}

void copyLevelChannel(
    DataChannel& destination, PyramidLevel& source, ChannelId id, const DataRegion& sourceRegion, QPoint offset)
{
    CopyBySource(ChannelDestination{destination}, LevelSource{source}, OnlyId(id), SameRegion(sourceRegion), offset.x(),
        offset.y());
}

void copyLevelChannelInto(
    DataChannel& destination, const DataRegion& destinationRegion, DataPyramid& source, ChannelId id, QPoint offset)
{
    // The region lies in the destination channel's positions, and the pixels come from the pyramid
    // at rectangle minus offset.
    CopyByDestination(ChannelDestination{destination}, PyramidSource{source}, OnlyId(id), SameRegion(destinationRegion),
        offset.x(), offset.y());
}

void copyLevelChannelInto(
    DataChannel& destination, const DataRegion& destinationRegion, PyramidLevel& source, ChannelId id, QPoint offset)
{
    CopyByDestination(ChannelDestination{destination}, LevelSource{source}, OnlyId(id), SameRegion(destinationRegion),
        offset.x(), offset.y());
}

void putLevelChannel(
    DataPyramid& destination, const DataChannel& source, ChannelId id, const DataRect& rect, QPoint position)
{
    const DataRegion region(rect);
    // The offset is tested here because the replacement is then asked for with a fixed zero
    // offset. Without the test, a full-size rectangle meant for another position would replace the
    // channel unshifted.
    if (offsetX(rect, position) == 0 && offsetY(rect, position) == 0
        && destination.replaceChannelIfWhole(source, id, region, QPoint(0, 0)))
        return;
    CopyRectTo(PyramidDestination{destination}, ChannelSource{source}, OnlyId(id), rect, position);
}

void putLevelChannel(
    DataPyramid& destination, const DataChannel& source, ChannelId id, const DataRegion& sourceRegion, QPoint offset)
{
    // The offset is passed on as given, so replaceChannelIfWhole judges it itself. When it returns
    // false, the area is still to be copied, and the copy below does so.
    if (destination.replaceChannelIfWhole(source, id, sourceRegion, offset))
        return;
    CopyBySource(PyramidDestination{destination}, ChannelSource{source}, OnlyId(id), SameRegion(sourceRegion),
        offset.x(), offset.y());
}

} // namespace Vemar::DataStorage
