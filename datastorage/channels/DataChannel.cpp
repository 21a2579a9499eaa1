#include "datastorage/channels/DataChannel.h"

#include "datastorage/tiles/TileDescriptor.h"
#include "datastorage/tiles/UniformTileRegistry.h"
#include "foundation/Diagnostics.h"

#include <algorithm>
#include <stdexcept>
#include <utility>

// The channel's slots: its geometry, sharing, copying and swapping whole channels and tiles, and
// the uniform tiles. Nothing here touches an element: the operations on elements walk the tile
// accesses (TileAccess.cpp, which works on these slots) and sit above both, in
// DataChannelElements.cpp.

namespace Vemar::DataStorage {

namespace {

void checkType(ChannelType type)
{
    if (!isChannelType(type))
        throw std::runtime_error("DataChannel with element size = 0");
}

} // namespace

DataChannel::DataChannel() = default;

DataChannel::DataChannel(QSize size, ChannelType type)
{
    checkType(type);
    type_ = type;
    elementSize_ = channelTypeElementSize(type);
    setGeometry(size);
    if (tiles_.empty())
        return;
    UniformTileRegistry::get().tileForValue(&tiles_[0], elementSize_, nullptr);
    // Every slot holds the same uniform tile: its holders are counted in one step.
    tiles_[0]->addHolders(int32_t(tiles_.size() - 1));
    for (size_t i = 1; i < tiles_.size(); ++i)
        tiles_[i] = TileDescriptorRef::adopt(tiles_[0].get());
}

DataChannel::DataChannel(const DataChannel& other)
    : RefCounted<MultiThreadedLocks>()
    , type_(other.type_)
    , elementSize_(other.elementSize_)
    , width_(other.width_)
    , height_(other.height_)
    , tilesAcross_(other.tilesAcross_)
    , tilesDown_(other.tilesDown_)
{
    SpinLockGuard guard(other.lock_);
    tiles_.reserve(other.tiles_.size());
    for (auto& slot : other.tiles_) {
        other.normalise(slot);
        tiles_.push_back(slot);
    }
}

DataChannel::~DataChannel() = default;

DataChannel& DataChannel::operator=(const DataChannel& other)
{
    if (this != &other) {
        DataChannel copy(other);
        swap(copy);
    }
    return *this;
}

void DataChannel::swap(DataChannel& other)
{
    if (this == &other)
        return;
    SpinLockGuard mine(lock_);
    SpinLockGuard theirs(other.lock_);
    std::swap(type_, other.type_);
    std::swap(elementSize_, other.elementSize_);
    std::swap(width_, other.width_);
    std::swap(height_, other.height_);
    std::swap(tilesAcross_, other.tilesAcross_);
    std::swap(tilesDown_, other.tilesDown_);
    tiles_.swap(other.tiles_);
}

void DataChannel::setGeometry(QSize size)
{
    if (size.width() < 0 || size.height() < 0)
        throw std::runtime_error("DataChannel with an invalid size");
    const int64_t across = (int64_t(size.width()) + TileSide - 1) / TileSide;
    const int64_t down = (int64_t(size.height()) + TileSide - 1) / TileSide;
    if (size.width() > MaxSide || size.height() > MaxSide || across * down > MaxTiles)
        throw std::runtime_error("DataChannel larger than the limit");
    width_ = size.width();
    height_ = size.height();
    tilesAcross_ = int32_t(across);
    tilesDown_ = int32_t(down);
    tiles_.resize(size_t(across * down));
}

DataRect DataChannel::tileRect(int32_t index) const
{
    const int32_t across = std::max(tilesAcross_, 1);
    const int32_t left = index % across * TileSide;
    const int32_t top = index / across * TileSide;
    return {left, top, left + TileSide, top + TileSide};
}

void DataChannel::normalise(TileDescriptorRef& slot) const
{
    if (slot->checkUniform() == TileDescriptor::CheckFoundUniform)
        UniformTileRegistry::get().share(&slot, elementSize_);
}

TileDescriptorRef& DataChannel::tileSlot(int32_t index) const
{
    TileDescriptorRef& slot = tiles_[size_t(index)];
    normalise(slot);
    return slot;
}

bool DataChannel::holdsTile(int32_t index, const char* operation) const
{
    VEMAR_CHECK(index >= 0 && size_t(index) < tiles_.size(), "DataChannel::%s: tile %d is not one of the %d tiles\n",
        operation, int(index), int(tiles_.size()));
    return true;
}

const TileDescriptor* DataChannel::tileDescriptor(int32_t index) const
{
    if (!holdsTile(index, "tileDescriptor"))
        return nullptr;
    SpinLockGuard guard(lock_);
    return tiles_[size_t(index)].get();
}

TileDescriptorRef DataChannel::newTile() const
{
    return TileDescriptor::create(elementSize_);
}

void DataChannel::shareTile(int32_t dstIndex, const DataChannel& source, int32_t srcIndex)
{
    if (!holdsTile(dstIndex, "shareTile") || !source.holdsTile(srcIndex, "shareTile"))
        return;
    SpinLockGuard mine(lock_);
    if (&source == this) {
        TileDescriptorRef& from = tileSlot(srcIndex);
        tiles_[size_t(dstIndex)] = from;
        return;
    }
    SpinLockGuard theirs(source.lock_);
    tiles_[size_t(dstIndex)] = source.tileSlot(srcIndex);
}

void DataChannel::assignUniform(int32_t index, const void* value)
{
    TileDescriptorRef shared;
    UniformTileRegistry::get().tileForValue(&shared, elementSize_, value);
    SpinLockGuard guard(lock_);
    tiles_[size_t(index)] = shared;
}

void DataChannel::setTileUniform(int32_t index, const void* value)
{
    if (holdsTile(index, "setTileUniform"))
        assignUniform(index, value);
}

void DataChannel::tileValue(int32_t index, void* out) const
{
    if (!holdsTile(index, "tileValue"))
        return;
    SpinLockGuard guard(lock_);
    tileSlot(index)->value(out);
}

bool DataChannel::isTileUniform(int32_t index) const
{
    if (!holdsTile(index, "isTileUniform"))
        return false;
    SpinLockGuard guard(lock_);
    return tileSlot(index)->checkUniform() != TileDescriptor::CheckData;
}

uint64_t DataChannel::uniformTiles(int32_t index, int32_t count, uint8_t* values) const
{
    VEMAR_CHECK(count >= 0 && count <= 64, "DataChannel::uniformTiles: %d tiles asked at once\n", int(count));
    if (count == 0 || !holdsTile(index, "uniformTiles") || !holdsTile(index + count - 1, "uniformTiles"))
        return 0;
    uint64_t uniform = 0;
    SpinLockGuard guard(lock_);
    for (int32_t i = 0; i < count; ++i) {
        TileDescriptorRef& slot = tileSlot(index + i);
        if (slot->checkUniform() == TileDescriptor::CheckData)
            continue;
        uniform |= uint64_t(1) << i;
        slot->value(values + int64_t(i) * elementSize());
    }
    return uniform;
}

void DataChannel::diffTiles(const DataChannel& other, DataRegion& region) const
{
    if (&other == this)
        return;
    if (width_ != other.width_ || height_ != other.height_) {
        region.add(bounds());
        return;
    }
    if (region.count() == 1 && region.rect(0) == bounds())
        return;
    SpinLockGuard mine(lock_);
    SpinLockGuard theirs(other.lock_);
    for (int32_t index = 0; index < int32_t(tiles_.size()); ++index) {
        if (tileSlot(index).get() != other.tileSlot(index).get())
            region.add(tileRect(index));
    }
    region.intersect(bounds());
}

bool DataChannel::sameTiles(const DataChannel& other) const
{
    if (&other == this)
        return true;
    if (tiles_.size() != other.tiles_.size())
        return false;
    SpinLockGuard mine(lock_);
    SpinLockGuard theirs(other.lock_);
    for (int32_t index = 0; index < int32_t(tiles_.size()); ++index)
        if (tileSlot(index).get() != other.tileSlot(index).get())
            return false;
    return true;
}

} // namespace Vemar::DataStorage
