// Comparisons of pyramid levels and the whole-level checks.

#include "datastorage/channels/PixelPlane.h"
#include "datastorage/pyramids/DataPyramid.h"
#include "datastorage/pyramids/PyramidChecks.h"
#include "datastorage/pyramids/PyramidLevel.h"

namespace Vemar::DataStorage {

namespace {

constexpr int32_t ColorAndAlpha = ChannelKind_Color | ChannelKind_Special;

// Gives null for a pyramid without levels, whichever level is asked for; the callers decide what
// that means.
PyramidLevel* chosenLevel(DataPyramid& pyramid, bool useLevel0)
{
    const int32_t index = useLevel0 ? 0 : pyramid.currentLevel();
    if (index < 0 || index >= pyramid.levelCount())
        return nullptr;
    return &pyramid.level(index);
}

// A level that is not its owner's current one is built whole for the id before it is compared.
void buildForComparison(PyramidLevel& level, ChannelId id)
{
    // Other levels may hold tiles not built yet, and comparing those would report leftovers
    // instead of image content. A level without an owner has no neighbour to build from and is
    // compared as it stands.
    if (level.owner() != nullptr && level.owner()->currentLevel() != level.index())
        level.ensureValid(level.bounds(), id);
}

} // namespace

// Building comes before locking because ensureValid takes the level locks itself. The slots are
// tested again under the locks, since hasChannel released its lock after looking.
template <typename Compare> bool PyramidLevel::compareChannels(PyramidLevel& other, Compare compare)
{
    for (ChannelId id = 0; id < SlotCount; ++id) {
        const bool mine = hasChannel(id);
        if (mine != other.hasChannel(id))
            return false;
        if (!mine)
            continue;
        buildForComparison(*this, id);
        buildForComparison(other, id);
        SpinLockGuard guard(lock_);
        SpinLockGuard otherGuard(other.lock_);
        if (channels_[id] && other.channels_[id] && !compare(*channels_[id], *other.channels_[id]))
            return false;
    }
    return true;
}

void PyramidLevel::differences(PyramidLevel& other, DataRegion& region)
{
    // A level compared with itself reports its whole bounds. Leaving here also keeps
    // compareChannels from taking one lock twice.
    if (index_ != other.index_ || &other == this || profile() != other.profile()) {
        region = bounds();
        return;
    }
    region.clear();
    // The callback returns true throughout, so a false result can only mean that a channel is
    // present on one side; the region gathered so far is then replaced by the whole level.
    const bool alike = compareChannels(other, [&region](DataChannel& mine, DataChannel& theirs) {
        mine.diffTiles(theirs, region);
        return true;
    });
    if (!alike)
        region = bounds();
}

bool PyramidLevel::sameContent(PyramidLevel& other)
{
    if (index_ != other.index_ || profile() != other.profile())
        return false;
    // Equal index and owner already mean the same level, so this answers without locking lock_
    // twice.
    if (owner_ == other.owner_)
        return true;
    return compareChannels(other, [](DataChannel& mine, DataChannel& theirs) { return mine.sameTiles(theirs); });
}

// The two missing cases differ: without a level here there is nothing to report, while without one
// in other the whole level counts as different. When each side uses its current level, unequal
// indexes also give the whole level.
void DataPyramid::levelDifferences(DataPyramid& other, DataRegion& region, bool useLevel0)
{
    PyramidLevel* mine = chosenLevel(*this, useLevel0);
    PyramidLevel* theirs = chosenLevel(other, useLevel0);
    if (mine == nullptr) {
        region.clear();
        return;
    }
    if (theirs == nullptr) {
        region = mine->bounds();
        return;
    }
    mine->differences(*theirs, region);
}

// A pyramid without levels equals nothing, not even another one without levels.
bool DataPyramid::sameContent(DataPyramid& other, bool useLevel0)
{
    PyramidLevel* mine = chosenLevel(*this, useLevel0);
    PyramidLevel* theirs = chosenLevel(other, useLevel0);
    return mine != nullptr && theirs != nullptr && mine->sameContent(*theirs);
}

// On the current level ensureValid builds nothing, but it still takes the bounds out of the
// changed region.
void ValidateLevel(DataPyramid& pyramid, int32_t index)
{
    if (index < 0 || index >= pyramid.levelCount())
        return;
    PyramidLevel& level = pyramid.level(index);
    for (ChannelId id : pyramid.channelSet(ColorAndAlpha))
        level.ensureValid(level.bounds(), id);
}

bool ProfileFitsChannels(const PyramidLevel& level, const Vemar::CMM::cProfile::ptr_t& profile)
{
    // Both sides must be 0 to skip the test; a 0 x 100 level is still checked.
    if ((level.width() == 0 && level.height() == 0) || !profile)
        return true;
    return ProfileFitsModel(level.channelSet(ColorAndAlpha).colorModel(), profile);
}

bool ProfileFitsChannels(const DataPyramid& pyramid, const Vemar::CMM::cProfile::ptr_t& profile)
{
    if (pyramid.levelCount() == 0)
        return true;
    return ProfileFitsChannels(pyramid.level(0), profile);
}

} // namespace Vemar::DataStorage
