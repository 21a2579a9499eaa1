/*
 * Carries one tile's record from creation to destruction and answers whether its elements are all
 * equal. create() joins pool storage with an allocator slot, and destroy() takes them apart in
 * reverse once the combined count life_ reaches zero. Pins go through the allocator, while holder
 * changes are plain atomic steps here. The uniform tests cache the value before state_ says
 * uniform, so a reader who sees that state finds the value.
 */
#include "datastorage/tiles/TileDescriptor.h"

#include "datastorage/tiles/TileDataAllocator.h"
#include "datastorage/tiles/TileDataBlock.h"
#include "datastorage/tiles/TileDescriptorPool.h"

#include <cstring>
#include <new>
#include <stdexcept>

namespace Vemar::DataStorage {

namespace {

template <typename T> T load(const uint8_t* p)
{
    T value;
    std::memcpy(&value, p, sizeof value);
    return value;
}

} // namespace

TileDescriptor::TileDescriptor(int32_t elementSize)
    : elementSize_(uint8_t(elementSize))
{ }

TileDescriptorRef TileDescriptor::create(int32_t elementSize)
{
    // The allocator keeps one list per size 1..127; anything else would index past them.
    if (elementSize < 1 || elementSize > 127)
        throw std::logic_error("TileDescriptor with an invalid element size");
    TileDescriptorPool& pool = TileDescriptorPool::instance();
    void* storage = pool.take();
    auto* descriptor = new (storage) TileDescriptor(elementSize);
    try {
        TileDataAllocator::allocateTileData(descriptor);
    } catch (...) {
        // Placement new needs the destructor called by hand; the storage then goes back raw, so a
        // failed create keeps no record.
        descriptor->~TileDescriptor();
        pool.giveBack(storage);
        throw;
    }
    descriptor->holders_.store(1);
    descriptor->life_.store(1);
    return TileDescriptorRef::adopt(descriptor);
}

void TileDescriptor::destroy()
{
    // Data goes first, while block_ and slot_ can still be read. giveBack() zeroes the storage and
    // may free its chunk, so nothing may touch the record afterwards.
    releaseData();
    this->~TileDescriptor();
    TileDescriptorPool::instance().giveBack(this);
}

void TileDescriptor::releaseLife()
{
    if (life_.fetch_sub(1) == 1)
        destroy();
}

void TileDescriptor::addHolder()
{
    holders_.fetch_add(1);
    life_.fetch_add(1);
}

void TileDescriptor::addHolders(int32_t count)
{
    holders_.fetch_add(count);
    life_.fetch_add(count);
}

void TileDescriptor::releaseHolder()
{
    // holders_ falls first, because the record may be gone once releaseLife() returns.
    holders_.fetch_sub(1);
    releaseLife();
}

void TileDescriptor::pin(int32_t kind)
{
    TileDataAllocator::pin(this, kind);
}

bool TileDescriptor::unpin(int32_t kind)
{
    // Kept in a local, since releaseLife() may destroy the record before the answer is returned.
    const bool pinsRemain = TileDataAllocator::unpin(this, kind);
    releaseLife();
    return pinsRemain;
}

void TileDescriptor::lock(int32_t kind)
{
    pin(kind);
}

void TileDescriptor::unlock(int32_t kind)
{
    unpin(kind);
}

void* TileDescriptor::data() const
{
    const TileDataBlock* b = block_.load();
    // Block and slot are two separate loads; only a pin keeps them a matching pair, as a page-out
    // could otherwise come between them.
    return b != nullptr ? b->slotData(slot()) : nullptr;
}

void TileDescriptor::releaseData()
{
    TileDataAllocator::releaseTileData(this);
}

void TileDescriptor::value(void* out)
{
    const uint32_t cached = uniformValue_.load();
    switch (elementSize_) {
    case 1:
    case 2:
    case 3:
    case 4:
        // The cached word was filled by memcpy too, so its first elementSize bytes are the
        // element's own bytes on any byte order.
        std::memcpy(out, &cached, elementSize_);
        return;
    default: {
        TilePinGuard pin(this, TileRead);
        std::memcpy(out, data(), elementSize_);
        return;
    }
    }
}

void TileDescriptor::cacheUniformValue()
{
    // Four bytes are read whatever the size: with 1-byte elements those are elements 0 to 3, still
    // inside the tile.
    if (elementSize_ <= 4)
        uniformValue_.store(load<uint32_t>(static_cast<const uint8_t*>(data())));
}

void TileDescriptor::setUniform(bool uniform)
{
    if (uniform) {
        cacheUniformValue();
        state_.store(StateUniform);
        return;
    }
    // Every write access says so; most find the state set already, and a store here is a locked
    // instruction each time.
    if (state_.load() != StateData)
        state_.store(StateData);
}

bool TileDescriptor::fullUniformTest(int32_t elementSize) const
{
    // Every element equals the first exactly when the tile's bytes equal themselves one element
    // on: one comparison, which the library runs over whole vectors and ends at the first
    // difference.
    const auto* p = static_cast<const uint8_t*>(data());
    const auto e = std::size_t(elementSize);
    // For 3-byte elements this compares 4095 * 3 = 12285 bytes, 0 to 12284 against 3 to 12287,
    // ending exactly at the tile's last byte.
    return std::memcmp(p, p + e, (std::size_t(TileElements) - 1) * e) == 0;
}

bool TileDescriptor::testUniform(int32_t elementSize)
{
    const int32_t current = state_.load();
    if (current == StateUniform)
        return true;
    if (current == StateData)
        return false;
    // A failed test leaves the state unchecked, so the next call scans again; checkUniform() is
    // the one that records StateData.
    if (!fullUniformTest(elementSize))
        return false;
    cacheUniformValue();
    state_.store(StateUniform);
    return true;
}

bool TileDescriptor::isUniformIn(int32_t elementSize, const DataRect& rect) const
{
    if (state_.load() == StateUniform || rect.isEmpty())
        return true;
    const auto* p = static_cast<const uint8_t*>(data());
    // The mask also folds negative coordinates: -1 becomes 63. The size is then cut at the tile's
    // edge, so left 60 with width 10 tests columns 60 to 63 only.
    const int64_t left = rect.left & (TileSide - 1);
    const int64_t top = rect.top & (TileSide - 1);
    const int64_t width = std::min<int64_t>(rect.width(), TileSide - left);
    const int64_t height = std::min<int64_t>(rect.height(), TileSide - top);
    const size_t e = size_t(elementSize);
    const uint8_t* reference = p + size_t(top * TileSide + left) * e;
    for (int64_t y = top; y < top + height; ++y) {
        const uint8_t* row = p + size_t(y * TileSide + left) * e;
        for (int64_t x = 0; x < width; ++x)
            if (std::memcmp(row + size_t(x) * e, reference, e) != 0)
                return false;
    }
    return true;
}

int32_t TileDescriptor::checkUniform()
{
    const int32_t current = state_.load();
    if (current != StateUnchecked)
        return current;
    TilePinGuard pin(this, TileRead);
    if (state_.load() != StateUnchecked)
        return state_.load();
    // The decision is claimed, not stored: of two threads testing the tile only one reports 3,
    // and a writer that reset the state meanwhile is not overruled.
    int32_t expected = StateUnchecked;
    if (fullUniformTest(elementSize_)) {
        cacheUniformValue();
        if (state_.compare_exchange_strong(expected, StateUniform))
            return CheckFoundUniform;
        // A failed exchange leaves the state it met in expected, so the caller gets the other
        // thread's decision; states 0 and 1 equal CheckData and CheckUniform.
        return expected;
    }
    if (state_.compare_exchange_strong(expected, StateData))
        return CheckData;
    return expected;
}

} // namespace Vemar::DataStorage
