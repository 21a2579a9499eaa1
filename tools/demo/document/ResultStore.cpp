#include "tools/demo/document/ResultStore.h"

#include "adobeiface/exchange/MessageHeader.h"
#include "kernels/StreamedCopy.h"

#include <algorithm>

namespace Vemar::Demo {

namespace {

// A chunk lies a few bytes into its page of the mapping, and copies between addresses a small
// distance apart modulo 4 KiB make the processor's loads wait on its stores: a slot's bytes start
// half a page into it.
constexpr std::size_t kSlotOffset = 2048;

} // namespace

ResultStore::ResultStore(int32_t helpers)
{
    if (helpers > 0)
        helpers_ = std::make_unique<DataStorage::BandHelpers>(1);
}

ResultStore::~ResultStore()
{
    stopping_.store(true);
    helpers_.reset();
}

uint8_t* ResultStore::slot(std::size_t index) const
{
    return slots_.data() + index * stride_ + kSlotOffset;
}

bool ResultStore::store(DataStorage::ChannelStreamWriter& writer, const uint8_t* data, std::size_t count) noexcept
{
    if (failedBytes_.load() != 0 || stopping_.load())
        return false;
    bool stored = false;
    try {
        stored = writer.write(data, count);
    } catch (...) {
        // Memory ran out in the tile store: told as the chunk that could not be stored.
    }
    if (!stored)
        failedBytes_.store(std::max<uint64_t>(count, 1));
    return stored;
}

bool ResultStore::take(DataStorage::ChannelStreamWriter& writer, const char* data, std::size_t count)
{
    if (failedBytes_.load() != 0)
        return false;
    if (!helpers_ || helpers_->threadCount() == 0)
        return writer.write(data, count);
    if (slots_.size() == 0) {
        stride_ = (std::max<std::size_t>(count, AdobeIFace::kMaxChunkSize) + kSlotOffset + 4095) / 4096 * 4096;
        slots_ = Platform::PageRegion(stride_ * Slots);
    }
    // A chunk larger than a slot (no peer of this demo's sends one) is stored now, after the rest.
    if (count + kSlotOffset > stride_)
        return drain() && store(writer, reinterpret_cast<const uint8_t*>(data), count);
    auto lock = helpers_->lock();
    helpers_->waitUntil(lock, [&] { return queued_ < Slots || failedBytes_.load() != 0; });
    if (failedBytes_.load() != 0)
        return false;
    uint8_t* to = slot(next_);
    next_ = (next_ + 1) % Slots;
    ++queued_;
    lock.unlock();
    // The store thread, on another processor, reads the slot next.
    DataStorage::CopyStreamed(to, data, count);
    lock = helpers_->lock();
    helpers_->run(
        lock, [this, &writer, to, count] { store(writer, to, count); }, [this] { --queued_; });
    return true;
}

bool ResultStore::drain()
{
    if (helpers_ && helpers_->threadCount() > 0) {
        auto lock = helpers_->lock();
        helpers_->waitUntil(lock, [&] { return queued_ == 0; });
    }
    return failedBytes_.load() == 0;
}

} // namespace Vemar::Demo
