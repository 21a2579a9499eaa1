#include "datastorage/channels/TileAccess.h"

#include "datastorage/channels/DataChannel.h"
#include "datastorage/tiles/TileDataAllocator.h"
#include "datastorage/tiles/TileDescriptor.h"
#include "datastorage/tiles/UniformTileRegistry.h"

#include <algorithm>
#include <cstring>
#include <utility>

namespace Vemar::DataStorage {

namespace {

constexpr int32_t MaxElementSize = 128;

// Accesses of a run are pinned and given up this many at a time, their tiles listed on the stack.
constexpr int32_t RunBatch = 128;

// A pin that is given up on scope exit unless it was handed on.
class PinHold
{
public:
    PinHold(TileDescriptor* descriptor, int32_t kind)
        : descriptor_(descriptor)
        , kind_(kind)
    {
        descriptor_->lock(kind_);
    }
    // Takes over a pin the caller holds.
    enum HeldTag
    {
        Held
    };
    PinHold(TileDescriptor* descriptor, HeldTag, int32_t kind)
        : descriptor_(descriptor)
        , kind_(kind)
    { }
    ~PinHold()
    {
        if (descriptor_ != nullptr)
            descriptor_->unlock(kind_);
    }
    PinHold(const PinHold&) = delete;
    PinHold& operator=(const PinHold&) = delete;
    TileDescriptor* release() { return std::exchange(descriptor_, nullptr); }
    void unlockNow() { release()->unlock(kind_); }

private:
    TileDescriptor* descriptor_;
    int32_t kind_;
};

// Pins of a run of tiles, taken together; those not handed on, in order, are given up together
// on scope exit (also those pinned before a pin of the run threw).
class RunPinHold
{
public:
    RunPinHold(TileDescriptor* const* descriptors, int32_t kind)
        : descriptors_(descriptors)
        , kind_(kind)
    { }
    ~RunPinHold() { TileDataAllocator::unpinRun(descriptors_ + handed_, pinned_ - handed_, kind_); }
    RunPinHold(const RunPinHold&) = delete;
    RunPinHold& operator=(const RunPinHold&) = delete;

    // Pins the first count descriptors.
    void pin(int32_t count) { TileDataAllocator::pinRun(descriptors_, count, kind_, pinned_); }
    // The next pinned descriptor, whose pin the caller now holds.
    TileDescriptor* handOn() { return descriptors_[handed_++]; }

private:
    TileDescriptor* const* descriptors_;
    int32_t kind_;
    int32_t pinned_ = 0;
    int32_t handed_ = 0;
};

bool elementsEqual(const uint8_t* data, int32_t a, int32_t b, int32_t e)
{
    return std::memcmp(data + size_t(a) * size_t(e), data + size_t(b) * size_t(e), size_t(e)) == 0;
}

} // namespace

// ---- TileReadAccess ----

TileReadAccess::TileReadAccess(const DataChannel* channel, uint32_t index)
    : channel_(channel)
{
    start(index);
}

TileReadAccess::TileReadAccess(const TileReadAccess& other)
    : channel_(other.channel_)
    , index_(other.index_)
{
    if (other.descriptor_ != nullptr) {
        other.descriptor_->lock(TileRead);
        descriptor_ = other.descriptor_;
        data_ = descriptor_->data();
    }
}

TileReadAccess& TileReadAccess::operator=(const TileReadAccess& other)
{
    if (this == &other)
        return *this;
    if (other.descriptor_ != nullptr)
        other.descriptor_->lock(TileRead);
    release();
    channel_ = other.channel_;
    index_ = other.index_;
    descriptor_ = other.descriptor_;
    data_ = descriptor_ != nullptr ? descriptor_->data() : nullptr;
    return *this;
}

TileReadAccess::TileReadAccess(TileReadAccess&& other) noexcept
    : channel_(other.channel_)
    , index_(std::exchange(other.index_, NoTile))
    , data_(std::exchange(other.data_, nullptr))
    , descriptor_(std::exchange(other.descriptor_, nullptr))
{ }

TileReadAccess& TileReadAccess::operator=(TileReadAccess&& other) noexcept
{
    if (this != &other) {
        release();
        channel_ = other.channel_;
        index_ = std::exchange(other.index_, NoTile);
        data_ = std::exchange(other.data_, nullptr);
        descriptor_ = std::exchange(other.descriptor_, nullptr);
    }
    return *this;
}

TileReadAccess::~TileReadAccess()
{
    release();
}

void TileReadAccess::release()
{
    if (TileDescriptor* d = std::exchange(descriptor_, nullptr))
        d->unlock(TileRead);
    data_ = nullptr;
}

void TileReadAccess::start(uint32_t index)
{
    index_ = TileReadAccess::NoTile;
    if (channel_ == nullptr || index >= uint32_t(channel_->tiles_.size()))
        return;
    SpinLockGuard guard(channel_->lock_);
    TileDescriptor* d = channel_->tileSlot(int32_t(index)).get();
    d->lock(TileRead);
    descriptor_ = d;
    data_ = d->data();
    index_ = index;
}

void TileReadAccess::moveTo(uint32_t index)
{
    if (index == index_)
        return;
    release();
    start(index);
}

void TileReadAccess::uniformValue(void* out) const
{
    descriptor_->value(out);
}

// ---- TileWriteAccess ----

TileWriteAccess::TileWriteAccess(DataChannel* channel, uint32_t index, int32_t testFlag)
    : channel_(channel)
    , testFlag_(testFlag)
{
    start(index);
}

TileWriteAccess::TileWriteAccess(const TileWriteAccess& other)
    : channel_(other.channel_)
    , index_(other.index_)
    , testFlag_(other.testFlag_)
{
    if (other.descriptor_ != nullptr) {
        other.descriptor_->lock(TileWrite);
        descriptor_ = other.descriptor_;
        data_ = descriptor_->data();
    }
}

TileWriteAccess& TileWriteAccess::operator=(const TileWriteAccess& other)
{
    if (this == &other)
        return *this;
    if (other.descriptor_ != nullptr)
        other.descriptor_->lock(TileWrite);
    finish();
    channel_ = other.channel_;
    index_ = other.index_;
    testFlag_ = other.testFlag_;
    descriptor_ = other.descriptor_;
    data_ = descriptor_ != nullptr ? descriptor_->data() : nullptr;
    return *this;
}

TileWriteAccess::TileWriteAccess(TileWriteAccess&& other) noexcept
    : channel_(other.channel_)
    , index_(std::exchange(other.index_, NoTile))
    , data_(std::exchange(other.data_, nullptr))
    , descriptor_(std::exchange(other.descriptor_, nullptr))
    , testFlag_(other.testFlag_)
    , mixed_(std::exchange(other.mixed_, false))
{ }

TileWriteAccess& TileWriteAccess::operator=(TileWriteAccess&& other) noexcept
{
    if (this != &other) {
        finish();
        channel_ = other.channel_;
        index_ = std::exchange(other.index_, NoTile);
        data_ = std::exchange(other.data_, nullptr);
        descriptor_ = std::exchange(other.descriptor_, nullptr);
        testFlag_ = other.testFlag_;
        mixed_ = std::exchange(other.mixed_, false);
    }
    return *this;
}

TileWriteAccess::~TileWriteAccess()
{
    finish();
}

void TileWriteAccess::start(uint32_t index, bool keepContents)
{
    index_ = NoTile;
    if (channel_ == nullptr || index >= uint32_t(channel_->tiles_.size()))
        return;
    SpinLockGuard guard(channel_->lock_);
    makePrivate(index, keepContents);
}

void TileWriteAccess::makePrivate(uint32_t index, bool keepContents)
{
    TileDescriptorRef& slot = channel_->tiles_[index];
    TileDescriptor* d = slot.get();
    if (!keepContents && d->holders() > 1) {
        // A shared tile about to be overwritten whole is replaced without being read, so it needs
        // no pin: under the channel lock the slot's reference keeps it alive.
        TileDescriptorRef copy = TileDescriptor::create(channel_->elementSize_);
        PinHold copyPin(copy.get(), TileWrite);
        slot = std::move(copy);
        hold(index, copyPin.release());
        return;
    }
    d->lock(TileWrite);
    makePinnedPrivate(index, d, keepContents);
}

void TileWriteAccess::makePinnedPrivate(uint32_t index, TileDescriptor* d, bool keepContents)
{
    PinHold pin(d, PinHold::Held, TileWrite);
    if (d->holders() > 1) {
        const int32_t e = channel_->elementSize_;
        const TileDescriptorRef keep(d);
        TileDescriptorRef copy = TileDescriptor::create(e);
        PinHold copyPin(copy.get(), TileWrite);
        if (keepContents)
            std::memcpy(copy->data(), d->data(), size_t(e) * TileDescriptor::TileElements);
        channel_->tiles_[index] = copy;
        pin.unlockNow();
        d = copyPin.release();
    } else {
        pin.release();
    }
    hold(index, d);
}

void TileWriteAccess::hold(uint32_t index, TileDescriptor* d)
{
    d->setUniform(false);
    descriptor_ = d;
    index_ = index;
    data_ = d->data();
}

TileDescriptor* TileWriteAccess::empty(uint32_t& index)
{
    index = std::exchange(index_, NoTile);
    mixed_ = false;
    data_ = nullptr;
    return std::exchange(descriptor_, nullptr);
}

void TileWriteAccess::startRun(DataChannel* channel, uint32_t firstIndex, const bool* whole, int32_t count,
    TileWriteAccess* accesses, std::size_t stride)
{
    for (int32_t i = 0; i < count; ++i)
        accesses[size_t(i) * stride].channel_ = channel;
    if (channel == nullptr)
        return;
    const int32_t tiles = int32_t(channel->tiles_.size());
    SpinLockGuard guard(channel->lock_);
    for (int32_t first = 0; first < count; first += RunBatch) {
        const int32_t n = std::min(RunBatch, count - first);
        // The batch's tiles that are pinned as they are; one shared tile about to be overwritten
        // whole is replaced unpinned, as start() does, and one past the channel's end stays unset.
        TileDescriptor* pinned[RunBatch];
        int32_t where[RunBatch];
        int32_t m = 0;
        for (int32_t i = first; i < first + n; ++i) {
            TileWriteAccess& a = accesses[size_t(i) * stride];
            const uint32_t index = firstIndex + uint32_t(i);
            if (index >= uint32_t(tiles))
                continue;
            TileDescriptor* d = channel->tiles_[index].get();
            if (whole[i] && d->holders() > 1) {
                a.makePrivate(index, false);
                continue;
            }
            pinned[m] = d;
            where[m++] = i;
        }
        RunPinHold pins(pinned, TileWrite);
        pins.pin(m);
        for (int32_t j = 0; j < m; ++j)
            accesses[size_t(where[j]) * stride].makePinnedPrivate(
                firstIndex + uint32_t(where[j]), pins.handOn(), !whole[where[j]]);
    }
}

bool TileWriteAccess::onlyUnpinsOnFinish() const
{
    return mixed_ || descriptor_->writePins() != 1;
}

void TileWriteAccess::finishRun(TileWriteAccess* accesses, std::size_t stride, int32_t count)
{
    TileDescriptor* plain[RunBatch];
    int32_t m = 0;
    for (int32_t i = 0; i < count; ++i) {
        TileWriteAccess& a = accesses[size_t(i) * stride];
        if (a.descriptor_ == nullptr || !a.onlyUnpinsOnFinish()) {
            a.finish();
            continue;
        }
        uint32_t index;
        plain[m++] = a.empty(index);
        if (m == RunBatch) {
            TileDataAllocator::unpinRun(plain, m, TileWrite);
            m = 0;
        }
    }
    TileDataAllocator::unpinRun(plain, m, TileWrite);
}

void TileWriteAccess::moveTo(uint32_t index)
{
    if (index == index_)
        return;
    finish();
    start(index);
}

void TileWriteAccess::moveToWhole(uint32_t index)
{
    if (index == index_)
        return;
    finish();
    start(index, false);
}

void TileWriteAccess::finish()
{
    const bool onlyUnpin = descriptor_ != nullptr && onlyUnpinsOnFinish();
    uint32_t index;
    TileDescriptor* const d = empty(index);
    if (d == nullptr)
        return;
    if (onlyUnpin) {
        d->unlock(TileWrite);
        return;
    }

    const int32_t e = channel_->elementSize_;
    const auto* elements = static_cast<const uint8_t*>(d->data());
    // Gives up the pin under the channel lock and hands the slot on, but only while the slot
    // still holds our tile: someone may have replaced it meanwhile, and registering that other
    // tile as the uniform tile of our value would corrupt every later user of the value. A
    // failure to create the registry tile keeps the written data as it is.
    auto unlockAndShare = [&](auto&& action) {
        SpinLockGuard guard(channel_->lock_);
        TileDescriptorRef& slot = channel_->tiles_[index];
        const bool stillOurs = slot.get() == d;
        d->unlock(TileWrite);
        if (!stillOurs)
            return;
        try {
            action(slot);
        } catch (...) { }
    };

    const int32_t across = channel_->tilesAcross_;
    const bool edgeColumn = int32_t(index) % across == across - 1 && channel_->width_ % DataChannel::TileSide != 0;
    const bool edgeRow
        = int32_t(index) / across == channel_->tilesDown_ - 1 && channel_->height_ % DataChannel::TileSide != 0;
    if (edgeColumn || edgeRow) {
        const DataRect valid = channel_->tileRect(int32_t(index)).intersected(channel_->bounds());
        if (d->isUniformIn(e, valid)) {
            uint8_t value[MaxElementSize];
            std::memcpy(value, elements, size_t(e));
            unlockAndShare([&](TileDescriptorRef& slot) { UniformTileRegistry::get().tileForValue(&slot, e, value); });
            return;
        }
    } else if (testFlag_ == 1) {
        d->setState(TileDescriptor::StateUnchecked);
        if (d->testUniform(e)) {
            unlockAndShare([&](TileDescriptorRef& slot) { UniformTileRegistry::get().share(&slot, e); });
            return;
        }
        // The whole tile was just tested under the only write pin: it is known not to be uniform,
        // and its next reader need not pin it to test it again.
        d->setState(TileDescriptor::StateData);
    } else {
        // Quick test: the first and last m elements equal suggest a uniform tile; the full test
        // runs when somebody next reads or shares it.
        const int32_t m = std::max(64 / e, 3);
        const int32_t reference = TileDescriptor::TileElements - m;
        bool candidate = true;
        for (int32_t i = 0; i < m && candidate; ++i)
            candidate
                = elementsEqual(elements, reference + i, reference, e) && elementsEqual(elements, i, reference, e);
        if (candidate)
            d->setState(TileDescriptor::StateUnchecked);
    }
    d->unlock(TileWrite);
}

} // namespace Vemar::DataStorage
