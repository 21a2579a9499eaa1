/*
 * Copies pixels into a level or pyramid, converting colour where the two sides differ. Each side
 * is reduced to its colour format and profile, from which a processing is made. If there is one,
 * colour goes through the converting walk and the other channels follow by plain copy; if not, the
 * plain copy takes colour as well. Small overload sets hide whether a side is a pyramid, a level
 * or a plane, so one template and one macro serve all the pairs.
 */
#include "colortransfers/LevelColorCopies.h"

#include "datastorage/channels/PixelPlane.h"
#include "colorbridge/CreateProcessing.h"
#include "colortransfers/ConvertingWalk.h"
#include "datastorage/pyramids/DataPyramid.h"
#include "datastorage/pyramids/PyramidLevel.h"
#include "datastorage/transfers/LevelRegionCopies.h"

namespace Vemar::DataStorage {

using namespace ColorTransfer;

namespace {

constexpr int32_t ColorKinds = ChannelKind_Color;
// Leaves user channels out: a level or pyramid copied without a transform uses this set, while a
// plane uses AllKinds.
constexpr int32_t ColorAndAlpha = ChannelKind_Color | ChannelKind_Special;
constexpr int32_t NonColorKinds = ChannelKind_Special | ChannelKind_User;
constexpr int32_t AllKinds = ChannelKind_Color | ChannelKind_Special | ChannelKind_User;

// What the processing factory needs of a side, and which channels the plain copy takes.
struct Side
{
    // Colour channels only, so alpha and user channels have no say in whether a transform is made.
    PixelFormat colors;
    CMM::cProfile::ptr_t profile;
};

// Takes the format from level 0, not the current level, because a pyramid holds the channels its
// level 0 holds.
Side sideOf(DataPyramid& pyramid)
{
    Side side{PixelFormat(), pyramid.profile()};
    // Makes the format explicitly empty, so a pyramid without levels reports no colour channels
    // whatever PixelFormat() starts with.
    side.colors.clear();
    if (pyramid.levelCount() > 0)
        side.colors = pyramid.level(0).pixelFormat(ColorKinds);
    return side;
}

Side sideOf(PyramidLevel& level)
{
    return {level.pixelFormat(ColorKinds), level.profile()};
}

Side sideOf(const PixelPlane& plane)
{
    return {plane.pixelFormat(ColorKinds), plane.profile()};
}

// Overload resolution picks sideOf for each argument, and a plane source deduces as const
// PixelPlane. The result is null when no conversion is needed or none can be had, and callers
// treat both cases alike. Each -1 asks for the default of intent, proofing intent and flags.
template <typename Source, typename Destination>
CMM::cProcessing::ptr_t processingFor(Source& source, Destination& destination)
{
    const Side in = sideOf(source);
    const Side out = sideOf(destination);
    return CreateProcessing(in.colors, in.profile, out.colors, out.profile, -1, -1, -1);
}

// The accessOf and destinationOf overloads give each type its walk adapter, which lets the macro
// below use the same body for every pair. A pyramid adapter works on the current level.
auto accessOf(DataPyramid& pyramid)
{
    return PyramidSource{pyramid};
}
auto accessOf(PyramidLevel& level)
{
    return LevelSource{level};
}
auto accessOf(const PixelPlane& plane)
{
    return PlaneSource{plane};
}
auto destinationOf(DataPyramid& pyramid)
{
    return PyramidDestination{pyramid};
}
auto destinationOf(PyramidLevel& level)
{
    return LevelDestination{level};
}

// Which channels of the source the plain copy takes, with and without a transform.
ChannelSet plainSet(DataPyramid& source, bool converted)
{
    // With a transform the colour kind must be left out here, or the plain copy would overwrite
    // the converted pixels with unconverted ones.
    return source.channelSet(converted ? NonColorKinds : ColorAndAlpha);
}
ChannelSet plainSet(PyramidLevel& source, bool converted)
{
    return source.channelSet(converted ? NonColorKinds : ColorAndAlpha);
}
ChannelSet plainSet(const PixelPlane& source, bool converted)
{
    return source.channelSet(converted ? NonColorKinds : AllKinds);
}

// Area is a rectangle or a region, and it decides what place means: a target position for a
// rectangle, an offset for a region. For a rectangle whose top-left is (10, 20), position (0, 0)
// lands on the same pixels as offset (-10, -20) does for a region holding just that rectangle.
template <typename Destination, typename Source, typename Area>
void copyConverted(Destination& destination, Source& source, const Area& area, QPoint place)
{
    // Made once per call and used for the whole area, so a region of many rectangles does not look
    // up a transform for each.
    const CMM::cProcessing::ptr_t processing = processingFor(source, destination);
    if (processing)
        copyLevelRegionWithTransform(destination, source, processing, area, place);
    const ChannelSet set = plainSet(source, bool(processing));
    // A source with colour channels only, once converted, has nothing left to copy plainly.
    if (!set.isEmpty())
        copyLevelRegion(destination, source, set, area, place);
}

} // namespace

CMM::cProcessing::ptr_t createLevelProcessing(DataPyramid& source, DataPyramid& destination)
{
    return processingFor(source, destination);
}
CMM::cProcessing::ptr_t createLevelProcessing(const PixelPlane& source, DataPyramid& destination)
{
    return processingFor(source, destination);
}
CMM::cProcessing::ptr_t createLevelProcessing(PyramidLevel& source, DataPyramid& destination)
{
    return processingFor(source, destination);
}
CMM::cProcessing::ptr_t createLevelProcessing(PyramidLevel& source, PyramidLevel& destination)
{
    return processingFor(source, destination);
}
CMM::cProcessing::ptr_t createLevelProcessing(const PixelPlane& source, PyramidLevel& destination)
{
    return processingFor(source, destination);
}

// Each use defines four functions, a rectangle and a region form of both copies, so the five uses
// below match the twenty declarations in the header. A new pair also needs sideOf, accessOf or
// destinationOf, and plainSet overloads for any new type, plus its own declarations.
#define VEMAR_TRANSFORM_FORMS(Destination, Source)                                                                     \
    void copyLevelRegionWithTransform(Destination& destination, Source& source,                                        \
        const CMM::cProcessing::ptr_t& processing, const DataRect& rect, QPoint position)                              \
    {                                                                                                                  \
        ConvertRect(destinationOf(destination), accessOf(source), processing, rect, position);                         \
    }                                                                                                                  \
    void copyLevelRegionWithTransform(Destination& destination, Source& source,                                        \
        const CMM::cProcessing::ptr_t& processing, const DataRegion& sourceRegion, QPoint offset)                      \
    {                                                                                                                  \
        ConvertRegion(destinationOf(destination), accessOf(source), processing, sourceRegion, offset);                 \
    }                                                                                                                  \
    void CopyConverted(Destination& destination, Source& source, const DataRect& rect, QPoint position)                \
    {                                                                                                                  \
        copyConverted(destination, source, rect, position);                                                            \
    }                                                                                                                  \
    void CopyConverted(Destination& destination, Source& source, const DataRegion& sourceRegion, QPoint offset)        \
    {                                                                                                                  \
        copyConverted(destination, source, sourceRegion, offset);                                                      \
    }

// The destination comes first, as in the parameter lists. A plane is passed as const because it is
// only read here.
VEMAR_TRANSFORM_FORMS(DataPyramid, DataPyramid)
VEMAR_TRANSFORM_FORMS(DataPyramid, const PixelPlane)
VEMAR_TRANSFORM_FORMS(DataPyramid, PyramidLevel)
VEMAR_TRANSFORM_FORMS(PyramidLevel, PyramidLevel)
VEMAR_TRANSFORM_FORMS(PyramidLevel, const PixelPlane)

#undef VEMAR_TRANSFORM_FORMS

} // namespace Vemar::DataStorage
