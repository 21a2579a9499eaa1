/*
 * Keeps the levels of a pyramid consistent by building tiles on demand and invalidating them on
 * change. Reads go through channel to ensureValid, which recurses level by level towards the
 * owner's current level and fills missing tiles on the way back, in blocks towards coarser levels
 * and singly towards finer ones. Writes go through markChanged, which clears validity words and
 * carries the change away from the current level. Channels shared with other holders are replaced
 * by private copies before being written. Locks are released before recursing into a neighbour,
 * and what was checked before is checked again once they are retaken.
 */
#include "datastorage/pyramids/PyramidLevel.h"

#include "datastorage/channels/ChannelSlots.h"
#include "datastorage/pyramids/DataPyramid.h"
#include "datastorage/resampling/ChannelResampling.h"
#include "datastorage/resampling/LevelReduction.h"

#include <algorithm>
#include <cmath>

namespace Vemar::DataStorage {

namespace {

// Clamps instead of wrapping, so a rectangle far outside a level keeps the order of its edges.
int32_t saturate(int64_t v)
{
    return int32_t(std::min<int64_t>(std::max<int64_t>(v, INT32_MIN), INT32_MAX));
}

bool isSlotId(ChannelId id)
{
    return id >= 0 && id < PyramidLevel::SlotCount;
}

} // namespace

// Halving the rounded-up tile count agrees with halving the pixels: 640 wide gives 10, 5, 3, 2, 1
// tiles and thus 5 levels, as do the widths 640, 320, 160, 80, 40. The 64-bit sums keep the + 63
// from overflowing.
int32_t LevelCountForSize(QSize size)
{
    int64_t n = std::max((int64_t(size.width()) + 63) / 64, (int64_t(size.height()) + 63) / 64);
    if (n < 1)
        return 0;
    int32_t count = 1;
    while (n > 1) {
        n = (n + 1) / 2;
        ++count;
    }
    return count;
}

// Rounding up keeps the last odd column or row represented: 5 x 1 becomes 3 x 1.
QSize NextLevelSize(QSize size)
{
    return QSize(int32_t(std::max<int64_t>((int64_t(size.width()) + 1) >> 1, 1)),
        int32_t(std::max<int64_t>((int64_t(size.height()) + 1) >> 1, 1)));
}

// The products are formed in 64 bits and then clamped: 33554432 times 64 would be 2147483648 and
// comes out as 2147483647.
DataRect ScaleRect(const DataRect& rect, int32_t factor)
{
    return DataRect(saturate(int64_t(rect.left) * factor), saturate(int64_t(rect.top) * factor),
        saturate(int64_t(rect.right) * factor), saturate(int64_t(rect.bottom) * factor));
}

// Masking rounds towards minus infinity, so negative edges also snap outward: left -1 becomes -64,
// and right 70 becomes 128.
DataRect SnapToTiles(const DataRect& rect)
{
    return DataRect(saturate(int64_t(rect.left) & ~int64_t(63)), saturate(int64_t(rect.top) & ~int64_t(63)),
        saturate((int64_t(rect.right) + 63) & ~int64_t(63)), saturate((int64_t(rect.bottom) + 63) & ~int64_t(63)));
}

// Picks a level at least as fine as the zoom asks for, so that what remains is a reduction and not
// an enlargement of a coarser level. Scales of 1 or more return level 0 with scale untouched.
int32_t LevelForScale(int32_t levelCount, double& scale)
{
    if (levelCount <= 0)
        return 0;
    // The single-precision 1e-6, widened.
    const double epsilon = double(1e-6f);
    auto factor = [](int32_t i) { return i <= 0 ? 1.0 : 1.0 / std::ldexp(1.0, i); };
    int32_t i = 0;
    while (i < levelCount && !(scale + epsilon >= factor(i)))
        ++i;
    if (i == 0)
        return 0;
    // The loop stops at the first level not finer than the scale, so one step back is needed
    // unless it matches. With 4 levels, 0.3 stops at level 2 (0.25), goes back to level 1 and
    // leaves 0.6; 0.25 stays on level 2 and leaves 1; 0.01 runs past the end and uses level 3 with
    // 0.08.
    if (i == levelCount || std::fabs(scale - factor(i)) > epsilon)
        --i;
    scale = scale / factor(i);
    return i;
}

PyramidLevel::PyramidLevel(const PyramidLevel& other)
{
    // Channels, changed region and validity words are copied under one lock, so the copied bits
    // describe the copied tiles. The new level's own lock starts out fresh.
    SpinLockGuard guard(other.lock_);
    owner_ = other.owner_;
    width_ = other.width_;
    height_ = other.height_;
    tilesPerRow_ = other.tilesPerRow_;
    tilesPerColumn_ = other.tilesPerColumn_;
    index_ = other.index_;
    for (int32_t id = 0; id < SlotCount; ++id) {
        if (other.channels_[id])
            channels_[id] = DataChannel::ptr_t(new DataChannel(*other.channels_[id]));
    }
    changed_ = other.changed_;
    validity_ = other.validity_;
}

// Sets up a level of the given size. With skip no channels are made, but size, changed region and
// validity words are still set. The owner's current_ must be right beforehand, because it decides
// whether this level gets validity words.
void PyramidLevel::init(DataPyramid* owner, int32_t index, QSize size, const PixelFormat& format, bool skip)
{
    // The channels are made before the lock is taken: making one may take the tile memory's locks
    // and may throw.
    DataChannel::ptr_t made[SlotCount];
    if (!skip) {
        for (int32_t i = 0; i < format.count(); ++i) {
            const ChannelEntry& entry = format.entry(i);
            if (entry.id != ChannelId_None && isSlotId(entry.id))
                made[entry.id] = DataChannel::ptr_t(new DataChannel(size, entry.type));
        }
    }
    SpinLockGuard guard(lock_);
    owner_ = owner;
    index_ = index;
    width_ = size.width();
    height_ = size.height();
    tilesPerRow_ = int32_t((int64_t(width_) + 63) / 64);
    tilesPerColumn_ = int32_t((int64_t(height_) + 63) / 64);
    for (int32_t id = 0; id < SlotCount; ++id) {
        if (made[id])
            channels_[id] = made[id];
    }
    changed_.add(bounds());
    // The current level holds the source data and has no words; other levels start with zeros,
    // meaning that no tile has been built.
    if (index == owner->current_)
        validity_.clear();
    else
        validity_.assign(size_t(tilesPerRow_) * size_t(tilesPerColumn_), 0);
    // Replaces the pending region instead of adding to it: a new level 0 is pending as a whole.
    if (index == 0)
        owner->pending_ = changed_;
}

bool PyramidLevel::isCurrent() const
{
    return owner_ != nullptr && owner_->current_ == index_;
}

bool PyramidLevel::hasChannel(ChannelId id) const
{
    SpinLockGuard guard(lock_);
    return isSlotId(id) && bool(channels_[id]);
}

ChannelSet PyramidLevel::channelSet(int32_t kindMask) const
{
    return slotChannelSet(channels_, SlotCount, lock_, kindMask);
}

ChannelType PyramidLevel::channelType(ChannelId id) const
{
    SpinLockGuard guard(lock_);
    if (id == ChannelId_None) {
        for (const DataChannel::ptr_t& channel : channels_) {
            if (channel)
                return channel->channelType();
        }
        return 0;
    }
    if (!isSlotId(id) || !channels_[id])
        return 0;
    return channels_[id]->channelType();
}

ChannelType PyramidLevel::commonChannelType() const
{
    SpinLockGuard guard(lock_);
    return commonSlotType(channels_, 1, SlotCount);
}

int32_t PyramidLevel::channelCount() const
{
    SpinLockGuard guard(lock_);
    return int32_t(std::count_if(std::begin(channels_), std::end(channels_), [](const auto& c) { return bool(c); }));
}

PixelFormat PyramidLevel::pixelFormat(int32_t kindMask) const
{
    return slotPixelFormat(channels_, SlotCount, lock_, kindMask);
}

// The added reference is what protects a snapshot: with refCount above 1, the next write to this
// level goes to a private copy.
DataChannel::ptr_t PyramidLevel::channelRef(ChannelId id) const
{
    if (!isSlotId(id))
        return nullptr;
    SpinLockGuard guard(lock_);
    return channels_[id];
}

DataPalette::ptr_t PyramidLevel::palette() const
{
    return owner_ ? owner_->palette_ : DataPalette::ptr_t();
}

PyramidLevel::ProfilePtr PyramidLevel::profile() const
{
    return owner_ ? owner_->profile_ : ProfilePtr();
}

int32_t PyramidLevel::smoothing() const
{
    return owner_ ? owner_->smoothing_ : 1;
}

DataRegion PyramidLevel::changedRegion() const
{
    SpinLockGuard guard(lock_);
    return changed_;
}

// Gives 0 for a tile outside the level and also on the current level, which keeps no words; there
// 0 does not mean the tile is missing.
int32_t PyramidLevel::validityWord(int32_t tileIndex) const
{
    SpinLockGuard guard(lock_);
    if (tileIndex < 0 || size_t(tileIndex) >= validity_.size())
        return 0;
    return validity_[size_t(tileIndex)];
}

// Copy on write for one slot. After a replacement, pointers handed out earlier refer to the
// channel left with its other holders, so writers must use the pointer returned here.
DataChannel* PyramidLevel::makePrivateLocked(ChannelId id)
{
    DataChannel::ptr_t& slot = channels_[id];
    if (slot && slot->refCount() > 1)
        slot = DataChannel::ptr_t(new DataChannel(*slot));
    return slot.get();
}

DataChannel* PyramidLevel::makePrivate(ChannelId id)
{
    if (!isSlotId(id))
        return nullptr;
    SpinLockGuard guard(lock_);
    return makePrivateLocked(id);
}

DataChannel* PyramidLevel::channel(const DataRect& rect, ChannelId id)
{
    if (!isSlotId(id))
        return nullptr;
    const DataRect clipped = rect.intersected(bounds());
    // An empty rectangle has to be skipped here, because ensureValid would widen it to one tile.
    // The build runs before the lock is taken, as it takes that lock itself.
    if (!clipped.isEmpty())
        ensureValid(clipped, id);
    SpinLockGuard guard(lock_);
    return channels_[id].get();
}

DataChannel* PyramidLevel::channelForWrite(const DataRect& rect, ChannelId id)
{
    if (!isSlotId(id))
        return nullptr;
    const DataRect clipped = rect.intersected(bounds());
    if (!clipped.isEmpty()) {
        // The order matters: ensureValid takes the rectangle out of the changed region, so marking
        // first would erase the record of this write.
        ensureValid(clipped, id);
        markChanged(clipped, id);
    }
    return makePrivate(id);
}

// Builds nothing, so tiles of the rectangle may hold old content until the caller overwrites them.
DataChannel* PyramidLevel::detachChannel(const DataRect& rect, ChannelId id)
{
    if (!isSlotId(id))
        return nullptr;
    markChanged(rect, id);
    return makePrivate(id);
}

// The change travels outward from the current level, with each lock released before the next level
// is entered. It stops where the region did not grow, or where a level other than the current one
// had no valid tile to lose. ensureValid takes tiles out of the region again when they are asked
// for, which lets a later change to them travel once more.
void PyramidLevel::markChanged(const DataRect& rect, ChannelId id)
{
    if (rect.isEmpty() || owner_ == nullptr)
        return;
    const DataRect s = SnapToTiles(rect).intersected(bounds());
    if (s.isEmpty())
        return;
    const bool current = isCurrent();
    bool grew = false;
    bool anyValid = false;
    {
        SpinLockGuard guard(lock_);
        grew = changed_.add(s);
        // The pyramid's pending region grows with its current level's changes, under that
        // level's lock: writers of one level on several threads take turns here.
        if (current)
            owner_->pending_.add(index_ == 0 ? s : ScaleRect(s, int32_t(1) << index_));
        if (grew && !current && !validity_.empty()) {
            // Clipping can leave an edge off the grid, hence the rounding up: right 100 covers
            // columns 0 and 1. Clearing a whole word drops the tile for every channel, not only
            // for id.
            for (int32_t row = s.top >> 6; row < ((int64_t(s.bottom) + 63) >> 6); ++row) {
                for (int32_t column = s.left >> 6; column < ((int64_t(s.right) + 63) >> 6); ++column) {
                    int32_t& word = validity_[size_t(row) * size_t(tilesPerRow_) + size_t(column)];
                    if (word != 0) {
                        anyValid = true;
                        word = 0;
                    }
                }
            }
        }
    }
    if (!grew || (!current && !anyValid))
        return;
    const int32_t count = owner_->levelCount();
    const int32_t currentIndex = owner_->current_;
    // The current level passes the change both ways, the others only further away from it. With
    // level 1 current, a change there goes to level 2, then 3, and separately to level 0.
    if (index_ + 1 < count && index_ >= currentIndex)
        owner_->level(index_ + 1).markChanged(HalvedRect(s), id);
    if (index_ > 0 && index_ <= currentIndex)
        owner_->level(index_ - 1).markChanged(ScaleRect(s, 2), id);
}

// The source is always the neighbour one step nearer the current level, so the recursion ends
// there at the latest. Tiles whose validity bit is set are skipped.
void PyramidLevel::ensureValid(const DataRect& rect, ChannelId id)
{
    if (owner_ == nullptr || !isSlotId(id))
        return;
    {
        SpinLockGuard guard(lock_);
        // Done even on the current level and before the channel test: asking for a rectangle
        // counts as having seen its changes.
        changed_.subtract(SnapToTiles(rect));
    }
    if (isCurrent() || !hasChannel(id))
        return;
    const bool fromFiner = index_ > owner_->current_;
    PyramidLevel& source = owner_->level(fromFiner ? index_ - 1 : index_ + 1);

    // The tile range names one tile even for an empty rectangle; it is clipped to the level.
    int32_t firstColumn = rect.left >> 6;
    int32_t lastColumn = int32_t((int64_t(rect.right) + 63) >> 6);
    // An empty rectangle at 64..64 gives column 1 for both ends and is widened to 1..2.
    if (firstColumn == lastColumn)
        ++lastColumn;
    int32_t firstRow = rect.top >> 6;
    int32_t lastRow = int32_t((int64_t(rect.bottom) + 63) >> 6);
    if (firstRow == lastRow)
        ++lastRow;
    firstColumn = std::max(firstColumn, 0);
    firstRow = std::max(firstRow, 0);
    lastColumn = std::min(lastColumn, tilesPerRow_);
    lastRow = std::min(lastRow, tilesPerColumn_);
    // Blocks are for the 2:1 reduction only; towards finer levels the tiles are scaled one by one.
    if (!fromFiner) {
        for (int32_t row = firstRow; row < lastRow; ++row)
            for (int32_t column = firstColumn; column < lastColumn; ++column)
                buildTile(column, row, id, source, fromFiner);
        return;
    }
    // Towards coarser levels the range goes in aligned blocks of tiles, each made valid below and
    // then reduced in one call: the recursion stays depth first, so a block's source was written
    // just before and is still in cache, while the reduction streams many tiles at a time.
    for (int32_t row = firstRow & ~(BuildBlock - 1); row < lastRow; row += BuildBlock) {
        // Blocks start on multiples of BuildBlock and are then clipped to the range: columns 5..9
        // become the blocks 5..8 and 8..9.
        for (int32_t column = firstColumn & ~(BuildBlock - 1); column < lastColumn; column += BuildBlock) {
            buildBlock(DataRect(std::max(column, firstColumn), std::max(row, firstRow),
                           std::min(column + BuildBlock, lastColumn), std::min(row + BuildBlock, lastRow)),
                id, source);
        }
    }
}

// Words beyond the vector count as not lacking. A level without validity words therefore reports
// nothing to build.
bool PyramidLevel::lacksAll(const DataRect& tiles, int32_t bit, bool& any) const
{
    bool all = true;
    any = false;
    for (int32_t row = tiles.top; row < tiles.bottom; ++row) {
        for (int32_t column = tiles.left; column < tiles.right; ++column) {
            const size_t word = size_t(row) * size_t(tilesPerRow_) + size_t(column);
            const bool lacks = word < validity_.size() && (validity_[word] & bit) == 0;
            any = any || lacks;
            all = all && lacks;
        }
    }
    return all;
}

void PyramidLevel::buildBlock(const DataRect& tiles, ChannelId id, PyramidLevel& source)
{
    const int32_t bit = int32_t(1) << id;
    bool any = false;
    bool all = false;
    {
        SpinLockGuard guard(lock_);
        all = lacksAll(tiles, bit, any);
    }
    if (!any)
        return;
    // Tile units become pixels and then source pixels, clipped to the real sizes: on a level 151
    // wide above a source 301 wide, the right edge 151 doubles to 302 and is cut to 301.
    const DataRect target = ScaleRect(tiles, 64).intersected(bounds());
    const DataRect sourceRect = ScaleRect(target, 2).intersected(source.bounds());
    if (all && !target.isEmpty() && !sourceRect.isEmpty()) {
        source.ensureValid(sourceRect, id);
        // Averaging palette indexes would give the index of an unrelated colour, so palette data
        // is picked, whatever the smoothing.
        const bool pick = owner_->palette_ || owner_->smoothing_ == 0;
        SpinLockGuard guard(lock_);
        // Both build methods lock the level being built first and then its source.
        SpinLockGuard sourceGuard(source.lock_);
        // Another thread may have built part of the block meanwhile: those tiles are not written
        // again, the block then goes tile by tile below.
        if (lacksAll(tiles, bit, any)) {
            DataChannel* to = makePrivateLocked(id);
            const DataChannel* from = source.channels_[id].get();
            if (to == nullptr || from == nullptr)
                return;
            const bool built = pick ? scaleChannelHalfPick(*to, *from, target, sourceRect)
                                    : scaleChannelHalfBox(*to, *from, target, sourceRect);
            // After a failed reduction the bits stay clear, so the next request tries again.
            if (built) {
                for (int32_t row = tiles.top; row < tiles.bottom; ++row)
                    for (int32_t column = tiles.left; column < tiles.right; ++column)
                        validity_[size_t(row) * size_t(tilesPerRow_) + size_t(column)] |= bit;
            }
            return;
        }
    }
    // Reached when some tiles of the block were already valid; buildTile passes over those and
    // builds the rest.
    for (int32_t row = tiles.top; row < tiles.bottom; ++row)
        for (int32_t column = tiles.left; column < tiles.right; ++column)
            buildTile(column, row, id, source, true);
}

// Builds one tile in either direction: it tests the bit under the lock, lets go to build the
// source, then locks again to write.
void PyramidLevel::buildTile(int32_t column, int32_t row, ChannelId id, PyramidLevel& source, bool fromFiner)
{
    const size_t word = size_t(row) * size_t(tilesPerRow_) + size_t(column);
    const int32_t bit = int32_t(1) << id;
    {
        SpinLockGuard guard(lock_);
        if (word >= validity_.size() || (validity_[word] & bit) != 0)
            return;
    }
    const DataRect target = DataRect(column * 64, row * 64, column * 64 + 64, row * 64 + 64).intersected(bounds());
    // Tile column 1 covers 64..128; it reads 128..256 of a finer source or 32..64 of a coarser
    // one.
    const DataRect sourceRect = (fromFiner ? ScaleRect(target, 2) : HalvedRect(target)).intersected(source.bounds());
    if (target.isEmpty() || sourceRect.isEmpty())
        return;
    // Must run with no lock held, since the recursion locks the source and the levels beyond it.
    source.ensureValid(sourceRect, id);

    const bool pick = owner_->palette_ || owner_->smoothing_ == 0;
    SpinLockGuard guard(lock_);
    SpinLockGuard sourceGuard(source.lock_);
    if ((validity_[word] & bit) != 0)
        return; // another thread built it meanwhile
    // The slot is made private only now, under the lock that also covers the write, so that
    // snapshots sharing the channel keep their tiles.
    DataChannel* to = makePrivateLocked(id);
    const DataChannel* from = source.channels_[id].get();
    if (to == nullptr || from == nullptr)
        return;
    bool built = false;
    if (fromFiner)
        built = pick ? scaleChannelHalfPick(*to, *from, target, sourceRect)
                     : scaleChannelHalfBox(*to, *from, target, sourceRect);
    else
        built = scaleChannelNearest(*to, *from, target, sourceRect);
    if (built)
        validity_[word] |= bit;
}

} // namespace Vemar::DataStorage
