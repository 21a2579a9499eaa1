/*
 * Keeps the coarser levels of an image in step with level 0 on demand. A write goes through
 * markChanged, which records the area as stale at each level's scale and computes no pixels. A
 * read goes through ensureValid, which recursively brings the matching finer area up to date,
 * halves it tile by tile and then takes the area off the record. That recursion finds the finer
 * level through the owner pointer, so copied or swapped levels must be pointed back to their
 * pyramid. A colour channel's stale area is the shared colour region minus that channel's done
 * region, so the two must change together.
 */
#include "datastorage/pyramids/PlanePyramid.h"

#include "datastorage/pyramids/DataPyramid.h"
#include "datastorage/resampling/LevelReduction.h"
#include "datastorage/pyramids/PyramidLevel.h"

#include <algorithm>
#include <utility>

namespace Vemar::DataStorage {

namespace {

constexpr int32_t ColorAndSpecial = ChannelKind_Color | ChannelKind_Special;

bool meets(const DataRegion& region, const DataRect& rect)
{
    // The bounding box rules out distant rectangles before the region's own rectangles are walked.
    if (region.isEmpty() || rect.isEmpty() || region.bounds().intersected(rect).isEmpty())
        return false;
    for (const DataRect& r : region) {
        if (!r.intersected(rect).isEmpty())
            return true;
    }
    return false;
}

bool meets(const DataRegion& region, const DataRegion& other)
{
    for (const DataRect& r : other) {
        if (meets(region, r))
            return true;
    }
    return false;
}

bool covers(const DataRegion& region, const DataRect& rect)
{
    // Whatever is left of the rectangle after taking the region away is uncovered, so several
    // partial pieces of the region can cover it together.
    DataRegion rest(rect);
    rest.subtractRegion(region);
    return rest.isEmpty();
}

// {S.left / 2^k, S.top / 2^k, (S.right + 2^k - 1) / 2^k, (S.bottom + 2^k - 1) / 2^k}, S not negative.
DataRect scaledDown(const DataRect& s, int32_t k)
{
    // The step is 64-bit so that adding step - 1 to a large right edge cannot overflow. Left and
    // top round down, right and bottom round up, so no touched pixel is lost: 64..100 at k = 3
    // becomes 8..13, since (100 + 7) / 8 is 13.
    const int64_t step = int64_t(1) << k;
    return DataRect(int32_t(s.left / step), int32_t(s.top / step), int32_t((int64_t(s.right) + step - 1) / step),
        int32_t((int64_t(s.bottom) + step - 1) / step));
}

// Relies on the special channel ids being contiguous from ChannelId_Alpha to ChannelId_Extra;
// markChanged loops over the same range.
bool isSpecialId(ChannelId id)
{
    return id >= ChannelId_Alpha && id <= ChannelId_Extra;
}

} // namespace

// ---- PlaneLevel ----

PlaneLevel::PlaneLevel(const PlaneLevel& other)
    : owner_(other.owner_)
    , index_(other.index_)
    , plane_(other.plane_)
    , stale_(other.stale_)
{
    for (int32_t i = 0; i < ColorSlots; ++i)
        colorDone_[i] = other.colorDone_[i];
}

// The copy is finished before anything here changes, so a copy that throws leaves this level as it
// was. The owner pointer comes along with the rest, and the pyramid has to correct it if the level
// now belongs elsewhere.
PlaneLevel& PlaneLevel::operator=(const PlaneLevel& other)
{
    if (this != &other) {
        PlaneLevel copy(other);
        swap(copy);
    }
    return *this;
}

void PlaneLevel::swap(PlaneLevel& other)
{
    std::swap(owner_, other.owner_);
    std::swap(index_, other.index_);
    plane_.swap(other.plane_);
    std::swap(stale_, other.stale_);
    for (int32_t i = 0; i < ColorSlots; ++i)
        colorDone_[i].swap(other.colorDone_[i]);
}

// The record starts wholly stale even for index 0. There it means a reader has not consumed the
// content yet, because rebuild does nothing on level 0.
void PlaneLevel::init(
    PlanePyramid* owner, int32_t index, const PixelFormat& format, QSize size, const ProfilePtr& profile)
{
    owner_ = owner;
    index_ = index;
    PixelPlane fresh(format, size, profile);
    plane_.swap(fresh);
    // Has to follow the swap: the channels and bounds recorded are those of the new plane.
    resetStale(plane_.channelSet(ColorAndSpecial), plane_.bounds());
}

// An index the pyramid does not have gives an empty plane, not an error.
void PlaneLevel::init(PlanePyramid* owner, int32_t index, DataPyramid& pyramid)
{
    owner_ = owner;
    index_ = index;
    if (index >= 0 && index < pyramid.levelCount())
        plane_ = pyramid.level(index);
    else
        plane_ = PixelPlane();
    if (index == 0)
        clearStale();
    else
        resetStale(plane_.channelSet(ColorAndSpecial), plane_.bounds());
}

void PlaneLevel::init(PlanePyramid* owner, int32_t index, const PixelPlane& plane)
{
    owner_ = owner;
    index_ = index;
    plane_ = plane;
    if (index == 0)
        clearStale();
    else
        resetStale(plane_.channelSet(ColorAndSpecial), plane_.bounds());
}

void PlaneLevel::init(PlanePyramid* owner, int32_t index, const PlanePyramid& other)
{
    init(owner, index, index >= 0 && index < other.levelCount() ? other.level(index).plane() : PixelPlane());
}

// Keeps the rule that a colour channel is stale in the shared region minus its done region. Say
// the shared region is columns 0..64 with channel 1 recorded and nothing done, and channel 2 now
// changes in 64..128. Channel 1 gets 64..128 as done, channel 2 gets 0..64, and the shared region
// grows to 0..128, so channel 1 is still stale in 0..64 and channel 2 in 64..128.
bool PlaneLevel::markStale(const ChannelSet& set, const DataRegion& region)
{
    if (set.isEmpty() || region.isEmpty())
        return false;
    // Taken before the set is merged in at the end, because the steps below must tell channels
    // that join the record from those already in it.
    const ChannelSet recorded = stale_.channels();
    bool grew = false;
    const ChannelSet colorIds = set.subsetOfKinds(ChannelKind_Color);
    if (!colorIds.isEmpty()) {
        DataRegion& shared = stale_.colorRegion();
        // The part of the change the shared colour region does not hold yet.
        DataRegion fresh(region);
        fresh.subtractRegion(shared);
        for (ChannelId id = 1; id < ColorSlots; ++id) {
            DataRegion& done = colorDone_[id];
            if (colorIds.contains(id)) {
                if (!recorded.contains(id)) {
                    // A channel joining the record is stale exactly where it changed, not over
                    // what the shared region already holds for the others.
                    done = shared;
                    done.subtractRegion(region);
                    grew = true;
                } else {
                    // The channel becomes stale somewhere new either because the shared region
                    // grows or because the change hits a part already rebuilt for it.
                    if (!fresh.isEmpty() || meets(done, region))
                        grew = true;
                    done.subtractRegion(region);
                }
            } else if (recorded.contains(id)) {
                // An unchanged channel stays up to date where the shared region grows.
                done.addRegion(fresh);
            }
        }
        // Comes after the loop, which needs the shared region as it was before this change.
        shared.addRegion(region);
    }
    for (ChannelId id : set.subsetOfKinds(ChannelKind_Special)) {
        const bool joins = !recorded.contains(id);
        // The addRegion call stands first in the chain so that it runs even when grew is already
        // true; moved behind it, the short circuit would skip recording the change.
        grew = stale_.mutableRegion(id)->addRegion(region) || joins || grew;
    }
    stale_.channels() |= set;
    return grew;
}

// The done regions must go as well, otherwise staleFor would subtract old rebuilt areas from the
// new record and report them as up to date.
void PlaneLevel::resetStale(const ChannelSet& set, const DataRect& rect)
{
    for (DataRegion& done : colorDone_)
        done.clear();
    stale_.reset(set, rect);
}

void PlaneLevel::clearStale()
{
    for (DataRegion& done : colorDone_)
        done.clear();
    stale_.clear();
}

// A channel outside the record is up to date everywhere, whatever its done region holds. Special
// channels have regions of their own, so nothing is subtracted for them.
DataRegion PlaneLevel::staleFor(ChannelId id) const
{
    if (!stale_.channels().contains(id))
        return DataRegion();
    DataRegion region = stale_.region(id);
    if (IsColorChannelId(id))
        region.subtractRegion(colorDone_[id]);
    return region;
}

// Recomputes the stale tiles that the rectangle touches, for one channel, and leaves this level's
// record to consume. Level 0 returns at once, which ends the recursion through ensureValidChannel.
void PlaneLevel::rebuild(const DataRect& rect, ChannelId id, bool clearStale)
{
    if (index_ <= 0 || owner_ == nullptr || rect.isEmpty())
        return;
    const DataRegion stale = staleFor(id);
    if (!meets(stale, rect))
        return;
    PlaneLevel& finer = owner_->level(index_ - 1);
    const DataRect bounds = plane_.bounds();
    // Tile range with an exclusive end: the left edge rounds down and the right edge rounds up.
    // Columns 70..130 give first 70 >> 6 = 1 and last (130 + 63) >> 6 = 3, so tiles 1 and 2. The
    // 64-bit sum keeps a right edge near the integer limit from overflowing.
    const int32_t firstColumn = std::max(rect.left >> 6, 0);
    const int32_t lastColumn = std::min(int32_t((int64_t(rect.right) + 63) >> 6), plane_.tilesAcross());
    const int32_t firstRow = std::max(rect.top >> 6, 0);
    const int32_t lastRow = std::min(int32_t((int64_t(rect.bottom) + 63) >> 6), plane_.tilesDown());
    for (int32_t row = firstRow; row < lastRow; ++row) {
        for (int32_t column = firstColumn; column < lastColumn; ++column) {
            // The whole tile is rebuilt even if the request covers part of it. consume removes
            // just the requested rectangle, so the rest of the tile stays recorded and may be
            // rebuilt again later.
            const DataRect target
                = DataRect(column * 64, row * 64, column * 64 + 64, row * 64 + 64).intersected(bounds);
            // Only tiles that are stale for this channel are rebuilt.
            if (target.isEmpty() || !meets(stale, target.intersected(rect)))
                continue;
            // The tile at columns 64..128 reads columns 128..256 of the finer level. The clip is
            // needed because the doubled rectangle can reach past the finer plane's edge.
            const DataRect source = ScaleRect(target, 2).intersected(finer.plane_.bounds());
            if (source.isEmpty())
                continue;
            // The finer pixels must be valid before they are read. With clearStale this also
            // consumes the area on the finer levels down to level 0, which markChanged depends on
            // for its early return.
            finer.ensureValidChannel(source, id, clearStale);
            const DataChannel* from = finer.plane_.channel(id);
            if (from == nullptr || !plane_.hasChannel(id))
                continue;
            DataChannel* to = plane_.channelForWrite(id);
            // Palette indexes cannot be averaged: the mean of indexes 3 and 9 is 6, an entry that
            // may have an unrelated colour.
            if (plane_.palette())
                scaleChannelHalfPick(*to, *from, target, source);
            else
                scaleChannelHalfBox(*to, *from, target, source);
        }
    }
}

// Takes an area off the record for one channel. With channels 1 and 2 stale in columns 0..128,
// consuming 0..64 for channel 1 only adds it to that channel's done region. Consuming 0..64 for
// channel 2 then removes it from the shared region and the done regions, leaving 64..128 stale for
// both.
void PlaneLevel::consume(const DataRect& rect, ChannelId id)
{
    if (rect.isEmpty() || !stale_.channels().contains(id))
        return;
    if (isSpecialId(id)) {
        DataRegion* region = stale_.mutableRegion(id);
        // A special channel shares its region with no other, so the area can go at once, and the
        // channel leaves the record when nothing remains.
        region->subtract(rect);
        if (region->isEmpty())
            stale_.channels().erase(id);
        return;
    }
    if (!IsColorChannelId(id))
        return;
    colorDone_[id].add(rect);
    // The shared colour region is cleared only where every colour channel of the record is done.
    const ChannelSet colorIds = stale_.channels().subsetOfKinds(ChannelKind_Color);
    for (ChannelId other : colorIds) {
        // One channel with a gap anywhere in the rectangle keeps the whole rectangle in the shared
        // region, which is still needed to show that channel as stale.
        if (!covers(colorDone_[other], rect))
            return;
    }
    stale_.colorRegion().subtract(rect);
    for (DataRegion& done : colorDone_)
        done.subtract(rect);
    // Done regions can extend beyond the shared region, since consume adds the requested rectangle
    // unclipped. They are therefore emptied explicitly when the colour channels leave the record.
    if (stale_.colorRegion().isEmpty()) {
        stale_.channels() -= colorIds;
        for (DataRegion& done : colorDone_)
            done.clear();
    }
}

PixelPlane& PlaneLevel::ensureValidChannel(const DataRect& rect, ChannelId id, bool clearStale)
{
    // Rebuilding must come first, because rebuild skips whatever the record no longer lists.
    // Without clearStale the pixels are computed but stay recorded, so the next request computes
    // them again.
    rebuild(rect, id, clearStale);
    if (clearStale)
        consume(rect, id);
    return plane_;
}

PixelPlane& PlaneLevel::ensureValidChannel(const DataRegion& region, ChannelId id, bool clearStale)
{
    for (const DataRect& rect : region)
        rebuild(rect, id, clearStale);
    if (clearStale) {
        for (const DataRect& rect : region)
            consume(rect, id);
    }
    return plane_;
}

PixelPlane& PlaneLevel::ensureValid(const DataRect& rect, const ChannelSet& set)
{
    for (ChannelId id : set.subsetOfKinds(ChannelKind_Color))
        ensureValidChannel(rect, id, true);
    for (ChannelId id : set.subsetOfKinds(ChannelKind_Special))
        ensureValidChannel(rect, id, true);
    return plane_;
}

PixelPlane& PlaneLevel::ensureValid(const DataRegion& region, const ChannelSet& set)
{
    for (ChannelId id : set.subsetOfKinds(ChannelKind_Color))
        ensureValidChannel(region, id, true);
    for (ChannelId id : set.subsetOfKinds(ChannelKind_Special))
        ensureValidChannel(region, id, true);
    return plane_;
}

PixelPlane& PlaneLevel::ensureValid(const ChannelRegions& regions)
{
    // Colour channels are brought up to date over the one shared colour region, special channels
    // over the region held for each id.
    const ChannelSet set = regions.channels();
    for (ChannelId id : set.subsetOfKinds(ChannelKind_Color))
        ensureValidChannel(regions.colorRegion(), id, true);
    for (ChannelId id : set.subsetOfKinds(ChannelKind_Special))
        ensureValidChannel(regions.region(id), id, true);
    return plane_;
}

// ---- PlanePyramid ----

int32_t PlanePyramid::levelCountFor(QSize size, int32_t coarsest)
{
    int32_t count = LevelCountForSize(size);
    if (size.width() <= 0 || size.height() <= 0 || count == 0)
        return 1;
    // Drops the levels coarser than the limit. If the image has 6 levels and the coarsest square
    // has b = 3, then 6 + 1 - 3 = 4 remain; a square with as many levels as the image, or more,
    // leaves level 0 alone.
    if (coarsest > 64) {
        const int32_t b = LevelCountForSize(QSize(coarsest, coarsest));
        count = b < count ? count + 1 - b : 1;
    }
    return count;
}

// Gives at least one size, which the build methods need because they use levels_[0]
// unconditionally.
std::vector<QSize> PlanePyramid::levelSizes(QSize size, int32_t coarsest) const
{
    if (size.width() <= 0 || size.height() <= 0 || LevelCountForSize(size) == 0)
        size = QSize(64, 64);
    const int32_t count = levelCountFor(size, coarsest);
    std::vector<QSize> sizes;
    for (int32_t i = 0; i < count; ++i) {
        sizes.push_back(size);
        size = NextLevelSize(size);
    }
    return sizes;
}

PlanePyramid::PlanePyramid(
    const ChannelSet& set, ChannelType type, QSize size, const ProfilePtr& profile, int32_t coarsest)
{
    build(PixelFormat(set, type), size, profile, coarsest);
}

PlanePyramid::PlanePyramid(const PixelFormat& format, QSize size, const ProfilePtr& profile, int32_t coarsest)
{
    build(format, size, profile, coarsest);
}

PlanePyramid::PlanePyramid(const PixelPlane& plane, int32_t coarsest)
{
    build(plane, coarsest);
}

PlanePyramid::PlanePyramid(DataPyramid& pyramid, int32_t coarsest)
{
    build(pyramid, coarsest);
}

// Starts afresh from the other's level 0, with wholly stale coarser levels. The plain copy
// constructor instead keeps the levels and their records.
PlanePyramid::PlanePyramid(const PlanePyramid& other, int32_t coarsest)
{
    build(other, coarsest);
}

PlanePyramid::PlanePyramid(const PlanePyramid& other)
    : coarsest_(other.coarsest_)
    , levels_(other.levels_)
{
    // The copied levels still point to the other pyramid. Without this, rebuild would read finer
    // levels from there and consume their records.
    repointOwners();
}

PlanePyramid& PlanePyramid::operator=(const PlanePyramid& other)
{
    if (this != &other) {
        PlanePyramid copy(other);
        swap(copy);
    }
    return *this;
}

// The limit is passed as -1, so a coarsest size set earlier on this pyramid is not kept.
PlanePyramid& PlanePyramid::operator=(DataPyramid& pyramid)
{
    PlanePyramid rebuilt(pyramid, -1);
    swap(rebuilt);
    return *this;
}

// The new pyramid is built aside before the old levels go, so the plane may be one of this
// pyramid's own.
PlanePyramid& PlanePyramid::operator=(const PixelPlane& plane)
{
    PlanePyramid rebuilt(plane, -1);
    swap(rebuilt);
    return *this;
}

void PlanePyramid::rebuildFrom(const PlanePyramid& other)
{
    PlanePyramid rebuilt(other, other.coarsest_);
    swap(rebuilt);
}

void PlanePyramid::build(const PixelFormat& format, QSize size, const ProfilePtr& profile, int32_t coarsest)
{
    coarsest_ = coarsest;
    const std::vector<QSize> sizes = levelSizes(size, coarsest);
    levels_.assign(sizes.size(), PlaneLevel());
    for (size_t i = 0; i < sizes.size(); ++i)
        levels_[i].init(this, int32_t(i), format, sizes[i], profile);
}

void PlanePyramid::build(const PixelPlane& plane, int32_t coarsest)
{
    coarsest_ = coarsest;
    const std::vector<QSize> sizes = levelSizes(plane.size(), coarsest);
    levels_.assign(sizes.size(), PlaneLevel());
    levels_[0].init(this, 0, plane);
    // User channels are included here, so the coarser planes have them too, although the record
    // init writes lists just colour and special channels.
    const PixelFormat format = plane.pixelFormat(ChannelKind_Color | ChannelKind_Special | ChannelKind_User);
    for (size_t i = 1; i < sizes.size(); ++i) {
        levels_[i].init(this, int32_t(i), format, sizes[i], plane.profile());
        // An indexed image keeps its palette on every level, so that coarser levels pick indexes
        // instead of averaging them.
        levels_[i].plane_.setPalette(plane.palette());
    }
}

void PlanePyramid::build(DataPyramid& pyramid, int32_t coarsest)
{
    coarsest_ = coarsest;
    const std::vector<QSize> sizes = levelSizes(pyramid.size(), coarsest);
    levels_.assign(sizes.size(), PlaneLevel());
    levels_[0].init(this, 0, pyramid);
    // A pyramid without levels has no level 0 to ask, so an explicitly cleared format stands in.
    const PixelFormat format = pyramid.levelCount() > 0 ? pyramid.level(0).pixelFormat(ColorAndSpecial) : [] {
        PixelFormat empty;
        empty.clear();
        return empty;
    }();
    for (size_t i = 1; i < sizes.size(); ++i) {
        levels_[i].init(this, int32_t(i), format, sizes[i], pyramid.profile());
        levels_[i].plane_.setPalette(pyramid.palette());
    }
}

void PlanePyramid::build(const PlanePyramid& other, int32_t coarsest)
{
    coarsest_ = coarsest < 0 ? other.coarsest_ : coarsest;
    // A copy, taken before levels_ is replaced, so building a pyramid from itself does not lose
    // its source.
    const PixelPlane source = other.levels_.empty() ? PixelPlane() : other.levels_[0].plane_;
    const std::vector<QSize> sizes = levelSizes(source.size(), coarsest_);
    levels_.assign(sizes.size(), PlaneLevel());
    levels_[0].init(this, 0, source);
    const PixelFormat format = source.pixelFormat(ColorAndSpecial);
    for (size_t i = 1; i < sizes.size(); ++i) {
        levels_[i].init(this, int32_t(i), format, sizes[i], source.profile());
        levels_[i].plane_.setPalette(source.palette());
    }
}

void PlanePyramid::repointOwners()
{
    for (PlaneLevel& level : levels_)
        level.owner_ = this;
}

DataRect PlanePyramid::bounds() const
{
    return levels_.empty() ? DataRect() : levels_[0].plane_.bounds();
}

void PlanePyramid::markChanged(const DataRect& rect, const ChannelSet& set, bool level0Clean)
{
    if (rect.isEmpty() || set.isEmpty() || levels_.empty())
        return;
    // Clipping to the bounds also keeps the coordinates from being negative, which scaledDown
    // requires. In a large enough image columns 70..130 snap to 64..192, recorded as 32..96 on
    // level 1 and 16..48 on level 2.
    const DataRect s = SnapToTiles(rect).intersected(bounds());
    if (s.isEmpty())
        return;
    // If nothing new became stale on level 0, the coarser levels can be skipped. Bringing a
    // coarser area up to date with clearStale consumes it on level 0 as well, so an area still
    // recorded on level 0 is still recorded above it.
    if (level0Clean)
        levels_[0].clearStale();
    else if (!levels_[0].markStale(set, DataRegion(s)))
        return;
    for (size_t k = 1; k < levels_.size(); ++k)
        levels_[k].markStale(set, DataRegion(scaledDown(s, int32_t(k))));
}

void PlanePyramid::markChanged(const DataRegion& region, const ChannelSet& set, bool level0Clean)
{
    if (region.isEmpty() || set.isEmpty() || levels_.empty())
        return;
    DataRegion snapped = region;
    // Snapping comes before clipping, so that tiles cut by the image edge end at the edge instead
    // of reaching past it.
    snapped.snap(64, false);
    snapped.intersect(bounds());
    if (snapped.isEmpty())
        return;
    PlaneLevel& zero = levels_[0];
    if (level0Clean) {
        zero.clearStale();
    } else {
        if (!zero.markStale(set, snapped))
            return;
    }
    for (size_t k = 1; k < levels_.size(); ++k) {
        for (const DataRect& r : snapped)
            levels_[k].markStale(set, DataRegion(scaledDown(r, int32_t(k))));
    }
}

void PlanePyramid::markChanged(const ChannelRegions& regions, bool level0Clean)
{
    if (regions.channels().isEmpty())
        return;
    // Works on a copy because snapping and clipping alter the regions while the caller's record is
    // const.
    ChannelRegions copy = regions;
    if (!copy.colorRegion().isEmpty())
        copy.colorRegion().snap(64, false);
    for (ChannelId id = ChannelId_Alpha; id <= ChannelId_Extra; ++id) {
        DataRegion* special = copy.mutableRegion(id);
        DataRegion snapped;
        for (const DataRect& r : *special)
            snapped.add(SnapToTiles(r));
        special->swap(snapped);
    }
    if (levels_.empty()) {
        copy.clear();
        return;
    }
    const DataRect whole = bounds();
    copy.colorRegion().intersect(whole);
    // Channels whose region lies wholly outside the image are dropped, so that they neither join
    // level 0's record nor count as growth there.
    if (copy.colorRegion().isEmpty())
        copy.channels() -= copy.channels().subsetOfKinds(ChannelKind_Color);
    for (ChannelId id : copy.channels().subsetOfKinds(ChannelKind_Special)) {
        copy.mutableRegion(id)->intersect(whole);
        if (copy.mutableRegion(id)->isEmpty())
            copy.channels().erase(id);
    }
    if (copy.channels().isEmpty())
        return;
    PlaneLevel& zero = levels_[0];
    if (level0Clean) {
        zero.clearStale();
    } else {
        bool grew = zero.markStale(copy.channels().subsetOfKinds(ChannelKind_Color), copy.colorRegion());
        // Special channels are marked one at a time since their regions may differ. markStale
        // again stands before grew so that it runs for each of them.
        for (ChannelId id : copy.channels().subsetOfKinds(ChannelKind_Special))
            grew = zero.markStale(ChannelSet(1, id), copy.region(id)) || grew;
        if (!grew)
            return;
    }
    // The channels come from the caller's record, including those dropped from the copy. Their
    // regions in the copy are empty, so the loops below mark nothing for them.
    const ChannelSet colorIds = regions.channels().subsetOfKinds(ChannelKind_Color);
    for (size_t k = 1; k < levels_.size(); ++k) {
        if (!colorIds.isEmpty()) {
            for (const DataRect& r : copy.colorRegion())
                levels_[k].markStale(colorIds, DataRegion(scaledDown(r, int32_t(k))));
        }
        for (ChannelId id : regions.channels().subsetOfKinds(ChannelKind_Special)) {
            for (const DataRect& r : copy.region(id))
                levels_[k].markStale(ChannelSet(1, id), DataRegion(scaledDown(r, int32_t(k))));
        }
    }
}

void PlanePyramid::markAllChanged(const ChannelSet& set, bool level0Clean)
{
    if (set.isEmpty())
        return;
    for (size_t k = 0; k < levels_.size(); ++k) {
        if (k == 0 && level0Clean) {
            levels_[0].clearStale();
            continue;
        }
        // The full bounds of the level itself are used, so no scaling or snapping is needed.
        levels_[k].resetStale(set, levels_[k].plane_.bounds());
    }
}

int32_t PlanePyramid::levelForScale(double& scale) const
{
    return LevelForScale(levelCount(), scale);
}

// Searches from the coarsest level towards level 0 by the longer side. With longer sides of 1000,
// 500 and 250, n = 300 gives level 1. Level 0 is the fallback even when it is smaller than n or
// there are no levels.
int32_t PlanePyramid::coarsestLevelAtLeast(int32_t n) const
{
    for (int32_t i = levelCount() - 1; i >= 1; --i) {
        const PixelPlane& plane = levels_[size_t(i)].plane_;
        if (std::max(plane.width(), plane.height()) >= n)
            return i;
    }
    return 0;
}

// The palette goes to the coarser levels too, because rebuild decides between picking and
// averaging by the palette of the level being written. The stale records are not touched.
void PlanePyramid::setPalette(const DataPalette::ptr_t& palette)
{
    for (PlaneLevel& level : levels_)
        level.plane_.setPalette(palette);
}

void PlanePyramid::setProfile(const ProfilePtr& profile)
{
    for (PlaneLevel& level : levels_)
        level.plane_.setProfile(profile);
}

// Swapping the vectors exchanges the levels with their old owner pointers, so both sides must be
// repointed. The assignments swap with a local pyramid, and without this step their levels would
// point to an object that is about to be destroyed.
void PlanePyramid::swap(PlanePyramid& other)
{
    std::swap(coarsest_, other.coarsest_);
    levels_.swap(other.levels_);
    repointOwners();
    other.repointOwners();
}

} // namespace Vemar::DataStorage
