/*
 * Copies pixels into a PixelPlane from a plane, a level or level 0 of a pyramid.
 * CopyPlaneConverted runs colour through a processing the caller supplies, while CopyPlane makes
 * its own and then adds a plain copy of the remaining channels. Pyramid forms only look up level 0
 * and forward to the level forms, so clipping, conversion and channel choice are settled there.
 * Rectangle and region forms run the same steps and differ in the area type they pass down.
 */
#include "colortransfers/PlaneColorCopies.h"

#include "datastorage/channels/PixelPlane.h"
#include "colorbridge/CreateProcessing.h"
#include "colortransfers/ConvertingWalk.h"
#include "datastorage/pyramids/DataPyramid.h"
#include "datastorage/pyramids/PyramidLevel.h"
#include "datastorage/transfers/PlaneChannelCopies.h"
#include "datastorage/transfers/PlaneCopiesFromLevels.h"

namespace Vemar::DataStorage {

using namespace ColorTransfer;

namespace {

constexpr int32_t ColorKinds = ChannelKind_Color;
// Used for the plain copy after a conversion; it must not include colour, or converted pixels
// would be overwritten.
constexpr int32_t NonColorKinds = ChannelKind_Special | ChannelKind_User;
constexpr int32_t AllKinds = ChannelKind_Color | ChannelKind_Special | ChannelKind_User;

// Null for a pyramid without levels, which callers take as nothing to copy. The pointer refers to
// a level the pyramid owns, so it is used only within the call.
PyramidLevel* firstLevel(DataPyramid& pyramid)
{
    return pyramid.levelCount() > 0 ? &pyramid.level(0) : nullptr;
}

// Colour channels through the processing when there is one, then the rest plainly.
template <typename Source, typename Area, typename Place>
void copyWhole(PixelPlane& destination, Source& source, const CMM::cProcessing::ptr_t& processing,
    const ChannelSet& remaining, const ChannelSet& all, const Area& area, Place place)
{
    // Area and Place are passed through untouched, so overload resolution picks the rectangle or
    // region form: Place is a target position for the first and an offset for the second.
    if (processing)
        CopyPlaneConverted(destination, source, processing, area, place);
    // Binds to one of the caller's sets without copying it. Both sets are built before the call,
    // and the presence of a processing decides which one counts. With red, green, blue and alpha
    // in the source, a conversion leaves only alpha for the plain copy.
    const ChannelSet& set = processing ? remaining : all;
    if (!set.isEmpty())
        CopyPlaneChannels(destination, source, set, area, place);
}

} // namespace

// Only colour channels are compared, so a difference in alpha or user channels alone does not call
// for a transform. Each -1 selects the bridge's default. Callers copying many areas between the
// same two sides can make this once and pass it to CopyPlaneConverted.
CMM::cProcessing::ptr_t CreatePlaneProcessing(const PixelPlane& source, const PixelPlane& destination)
{
    return CreateProcessing(source.pixelFormat(ColorKinds), source.profile(), destination.pixelFormat(ColorKinds),
        destination.profile(), -1, -1, -1);
}

CMM::cProcessing::ptr_t CreateLevelPlaneProcessing(PyramidLevel& source, const PixelPlane& destination)
{
    return CreateProcessing(source.pixelFormat(ColorKinds), source.profile(), destination.pixelFormat(ColorKinds),
        destination.profile(), -1, -1, -1);
}

void CopyPlaneConverted(PixelPlane& destination, const PixelPlane& source, const CMM::cProcessing::ptr_t& processing,
    const DataRect& rect, QPoint position)
{
    ConvertRect(PlaneDestination{destination}, PlaneSource{source}, processing, rect, position);
}

void CopyPlaneConverted(PixelPlane& destination, const PixelPlane& source, const CMM::cProcessing::ptr_t& processing,
    const DataRegion& sourceRegion, QPoint offset)
{
    ConvertRegion(PlaneDestination{destination}, PlaneSource{source}, processing, sourceRegion, offset);
}

// Takes the level as non-const because reading may first have to build the requested area.
void CopyPlaneConverted(PixelPlane& destination, PyramidLevel& source, const CMM::cProcessing::ptr_t& processing,
    const DataRect& rect, QPoint position)
{
    ConvertRect(PlaneDestination{destination}, LevelSource{source}, processing, rect, position);
}

void CopyPlaneConverted(PixelPlane& destination, PyramidLevel& source, const CMM::cProcessing::ptr_t& processing,
    const DataRegion& sourceRegion, QPoint offset)
{
    ConvertRegion(PlaneDestination{destination}, LevelSource{source}, processing, sourceRegion, offset);
}

// Reads level 0 whichever level is current, unlike the pyramid copies into levels, so rect is in
// full-size positions.
void CopyPlaneConverted(PixelPlane& destination, DataPyramid& source, const CMM::cProcessing::ptr_t& processing,
    const DataRect& rect, QPoint position)
{
    if (PyramidLevel* level = firstLevel(source))
        CopyPlaneConverted(destination, *level, processing, rect, position);
}

void CopyPlaneConverted(PixelPlane& destination, DataPyramid& source, const CMM::cProcessing::ptr_t& processing,
    const DataRegion& sourceRegion, QPoint offset)
{
    if (PyramidLevel* level = firstLevel(source))
        CopyPlaneConverted(destination, *level, processing, sourceRegion, offset);
}

void CopyPlane(PixelPlane& destination, const PixelPlane& source, const DataRect& rect, QPoint position)
{
    // The processing is made anew on each call from the formats and profiles the two planes have
    // at that moment.
    copyWhole(destination, source, CreatePlaneProcessing(source, destination), source.channelSet(NonColorKinds),
        source.channelSet(AllKinds), rect, position);
}

void CopyPlane(PixelPlane& destination, const PixelPlane& source, const DataRegion& sourceRegion, QPoint offset)
{
    copyWhole(destination, source, CreatePlaneProcessing(source, destination), source.channelSet(NonColorKinds),
        source.channelSet(AllKinds), sourceRegion, offset);
}

void CopyPlane(PixelPlane& destination, PyramidLevel& source, const DataRect& rect, QPoint position)
{
    copyWhole(destination, source, CreateLevelPlaneProcessing(source, destination), source.channelSet(NonColorKinds),
        source.channelSet(ColorKinds | ChannelKind_Special), rect, position);
}

void CopyPlane(PixelPlane& destination, PyramidLevel& source, const DataRegion& sourceRegion, QPoint offset)
{
    copyWhole(destination, source, CreateLevelPlaneProcessing(source, destination), source.channelSet(NonColorKinds),
        source.channelSet(ColorKinds | ChannelKind_Special), sourceRegion, offset);
}

void CopyPlane(PixelPlane& destination, DataPyramid& source, const DataRect& rect, QPoint position)
{
    if (PyramidLevel* level = firstLevel(source))
        CopyPlane(destination, *level, rect, position);
}

// Forwards the whole region in one call, so the level form makes a single processing for all its
// rectangles.
void CopyPlane(PixelPlane& destination, DataPyramid& source, const DataRegion& sourceRegion, QPoint offset)
{
    if (PyramidLevel* level = firstLevel(source))
        CopyPlane(destination, *level, sourceRegion, offset);
}

} // namespace Vemar::DataStorage
