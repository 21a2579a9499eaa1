// DataPyramid::assign: making a pyramid equal to another container while sharing its channels.

#include "datastorage/pyramids/DataPyramid.h"

#include "datastorage/channels/PixelPlane.h"
#include "datastorage/pyramids/PlanePyramid.h"

#include <QtGlobal>

namespace Vemar::DataStorage {

namespace {

// ChannelKind_User is left out here, so the channels assign compares and shares are the colour and
// special ones.
constexpr int32_t ColorAndAlpha = ChannelKind_Color | ChannelKind_Special;
constexpr int32_t AllKinds = ChannelKind_Color | ChannelKind_Special | ChannelKind_User;

// A size that makes no level stands for one tile.
QSize sharedSize(QSize size)
{
    // LevelCountForSize gives 0 only when neither side makes a tile: 0 x 0 becomes 64 x 64, while
    // 0 x 100 makes two levels and is kept as it is.
    return LevelCountForSize(size) == 0 ? QSize(64, 64) : size;
}

} // namespace

// The index must name an existing level; the callers below establish that through their geometry
// or channel count checks.
void DataPyramid::moveToLevel(int32_t index)
{
    // setCurrentLevel reworks the validity words of both levels; setting the index alone would
    // leave the new current level with validity words and the old one without.
    if (index != current_)
        setCurrentLevel(index, false);
}

// Collects the part of mine that has to be treated as changed once it takes over the source's
// channels. Without lookAlike the tiles are not compared at all, because another profile or
// smoothing alters the result even where the tiles are the same.
template <typename Source>
DataRegion DataPyramid::changedFrom(PyramidLevel& mine, Source& source, const ChannelSet& set, bool lookAlike)
{
    if (!lookAlike)
        return DataRegion(mine.bounds());
    // Starts from what is already recorded as changed, so that earlier changes are not lost.
    // changedRegion takes mine's lock itself and therefore has to run before the guard below.
    DataRegion changed = mine.changedRegion();
    SpinLockGuard guard(mine.lock_);
    SpinLockGuard sourceGuard(source.lock());
    for (ChannelId id : set) {
        if (mine.channels_[id] && source.channels_[id])
            mine.channels_[id]->diffTiles(*source.channels_[id], changed);
    }
    return changed;
}

// Puts the channel into a one-entry format and asks formatProblem about it. A false result has
// already been logged, and the callers then return with the pyramid untouched.
bool DataPyramid::channelMakesPyramid(const DataChannel& channel, ChannelId id, bool indexed)
{
    const ChannelEntry entries[] = {{id, channel.channelType()}, {}};
    PixelFormat format;
    format.clear();
    format.assign(entries);
    const QString problem = formatProblem(format, indexed);
    // An empty problem text is not enough: the format must also have kept exactly one entry,
    // otherwise the channel is reported as unsupported.
    if (problem.isEmpty() && format.count() == 1)
        return true;
    qCritical("DataPyramid::assign: %s", problem.isEmpty() ? "unsupported channel\n" : problem.toUtf8().constData());
    return false;
}

// Works in one of two ways. With equal geometry the levels stay, and only the differing tiles are
// recorded as changed; otherwise a full copy is built and swapped in, so the old state stays in
// place until the copy exists.
void DataPyramid::assign(DataPyramid& source)
{
    if (&source == this)
        return;
    const ChannelSet set = channelSet(ColorAndAlpha);
    const bool sameGeometry = sharedSize(source.size()) == size() && source.levelCount() == levelCount()
        && source.channelType() == channelType() && source.channelSet(ColorAndAlpha) == set;
    // Only the presence of a palette counts here. Two different palettes still take the in-place
    // path, where updateFrom receives the source.
    if (!sameGeometry || bool(palette_) != bool(source.palette_)) {
        DataPyramid copy(source);
        swap(copy);
        return;
    }
    const int32_t index = source.current_;
    // Both pyramids must have the same current level before comparing, since that is the level
    // holding the authoritative tiles.
    moveToLevel(index);
    PyramidLevel& mine = *levels_[size_t(index)];
    PyramidLevel& theirs = *source.levels_[size_t(index)];
    const DataRegion changed
        = changedFrom(mine, theirs, set, profile_ == source.profile_ && smoothing_ == source.smoothing_);
    // pending_ is kept in level-0 coordinates, so the region can be added unscaled only when it
    // comes from level 0.
    if (index == 0)
        pending_.addRegion(changed);
    // Taken over only after changedFrom has run: set earlier, it would hide a smoothing difference
    // from the comparison above.
    smoothing_ = source.smoothing_;
    updateFrom(source, changed);
}

// Treats the given level as the full-size image of this pyramid, whatever its index is in its own
// pyramid.
void DataPyramid::assign(PyramidLevel& source)
{
    if (source.owner() == this) {
        // Our own full-size level: becoming it is becoming level 0 whole.
        if (source.index() == 0) {
            setCurrentLevel(0, true);
            return;
        }
        // The copy has to be complete before the swap, because source belongs to the very pyramid
        // being replaced.
        DataPyramid copy(source);
        swap(copy);
        return;
    }
    const ChannelSet set = channelSet(ColorAndAlpha);
    const QSize sourceSize = sharedSize(source.size());
    // The level count is worked out from the level's size as if it were level 0. Level 1 of a 600
    // x 400 pyramid is 300 x 200, which makes 5, 3, 2, 1 tiles across and so matches a 300 x 200
    // pyramid of 4 levels.
    const bool sameGeometry = levelCount() > 0 && sourceSize == size() && LevelCountForSize(sourceSize) == levelCount()
        && source.channelType(ChannelId_None) == channelType() && source.channelSet(ColorAndAlpha) == set;
    if (!sameGeometry || bool(palette_) != bool(source.palette())) {
        DataPyramid copy(source);
        swap(copy);
        return;
    }
    // The source is built whole before the two level locks are taken.
    for (ChannelId id : set)
        source.ensureValid(source.bounds(), id);
    moveToLevel(0);
    PyramidLevel& mine = *levels_[0];
    const DataRegion changed
        = changedFrom(mine, source, set, profile_ == source.profile() && smoothing_ == source.smoothing());
    pending_.addRegion(changed);
    smoothing_ = source.smoothing();
    updateFrom(source, changed);
}

// The plane is asked for channels of every kind but this pyramid only for colour and special ones,
// so a plane with a user channel takes the copy path. In place, smoothing_ stays as it was.
void DataPyramid::assign(PixelPlane& source)
{
    const ChannelSet set = channelSet(ColorAndAlpha);
    const bool sameGeometry = levelCount() > 0 && sharedSize(source.size()) == size()
        && source.channelType(ChannelId_None) == channelType() && source.channelSet(AllKinds) == set;
    if (!sameGeometry || bool(palette_) != bool(source.palette())) {
        DataPyramid copy(source);
        swap(copy);
        return;
    }
    moveToLevel(0);
    PyramidLevel& mine = *levels_[0];
    const DataRegion changed = changedFrom(mine, source, set, profile_ == source.profile());
    pending_.addRegion(changed);
    updateFrom(source, changed);
}

// With bringUpToDate the plane's colour and special channels are built over their whole bounds
// before being shared; without it they are taken in their present state.
void DataPyramid::assign(PlaneLevel& source, bool bringUpToDate)
{
    PixelPlane& plane = source.plane();
    if (bringUpToDate)
        source.ensureValid(plane.bounds(), plane.channelSet(ColorAndAlpha));
    assign(plane);
}

// Three outcomes: a one-channel pyramid of equal size and type has its channel replaced in place,
// an indexed one is rebuilt with its palette and profile kept, and anything else is rebuilt around
// this single channel.
void DataPyramid::assign(const DataChannel& source)
{
    const int32_t count = levels_.empty() ? 0 : levels_[0]->channelCount();
    QSize channelSize = source.size();
    // Stricter than sharedSize: one side without pixels is enough, so 0 x 100 also counts as 64 x
    // 64.
    if (channelSize.width() <= 0 || channelSize.height() <= 0)
        channelSize = QSize(64, 64);
    if (count == 1 && channelSize == size() && source.channelType() == channelType()) {
        ChannelId id = ChannelId_None;
        for (ChannelId k = 1; k < PyramidLevel::SlotCount && id == ChannelId_None; ++k) {
            if (levels_[0]->hasChannel(k))
                id = k;
        }
        moveToLevel(0);
        PyramidLevel& mine = *levels_[0];
        DataRegion changed = mine.changedRegion();
        {
            // The guard's scope ends before replaceChannel is called, so mine's lock is not held
            // across that call.
            SpinLockGuard guard(mine.lock_);
            if (mine.channels_[id])
                mine.channels_[id]->diffTiles(source, changed);
        }
        pending_.addRegion(changed);
        replaceChannel(id, source, changed);
        return;
    }
    if (count == 1 && levels_[0]->hasChannel(ChannelId_Indexed)) {
        if (!channelMakesPyramid(source, ChannelId_Indexed, bool(palette_)))
            return;
        DataPyramid copy(source, palette_, profile_);
        swap(copy);
        return;
    }
    // A one-channel pyramid keeps its channel id. With no channel or several, the new channel
    // becomes alpha: a pyramid of three channels turns into an alpha-only one.
    ChannelId id = ChannelId_Alpha;
    if (count == 1) {
        for (ChannelId k = 1; k < PyramidLevel::SlotCount; ++k) {
            if (levels_[0]->hasChannel(k))
                id = k;
        }
    }
    if (!channelMakesPyramid(source, id, false))
        return;
    DataPyramid copy(source, id);
    swap(copy);
}

} // namespace Vemar::DataStorage
