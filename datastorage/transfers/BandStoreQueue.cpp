#include "datastorage/transfers/BandStoreQueue.h"

#include "datastorage/channels/DataChannel.h"

#include <algorithm>
#include <thread>
#include <utility>

namespace Vemar::DataStorage {

namespace {

// More helpers than this gain nothing: the stores then wait on memory, not on page faults.
constexpr int32_t MaxHelpers = 4;

} // namespace

BandStoreQueue::BandStoreQueue(DataChannel& channel, int32_t helpers, std::size_t bandBytes)
    : channel_(channel)
{
    helpers = std::max(helpers, 1);
    // One buffer for each helper at work and one more for the caller to fill meanwhile.
    for (int32_t i = 0; i <= helpers; ++i) {
        buffers_.emplace_back(new uint8_t[bandBytes]);
        free_.push_back(buffers_.back().get());
    }
    for (int32_t i = 0; i < helpers; ++i)
        helpers_.emplace_back([this] { storeBands(); });
}

BandStoreQueue::~BandStoreQueue()
{
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        closing_ = true;
    }
    queued_.notify_all();
    for (std::thread& helper : helpers_)
        helper.join();
}

int32_t BandStoreQueue::usefulHelpers()
{
    return std::min<int32_t>(MaxHelpers, int32_t(std::thread::hardware_concurrency()) - 1);
}

uint8_t* BandStoreQueue::take()
{
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [this] { return !free_.empty(); });
    if (failure_)
        std::rethrow_exception(std::exchange(failure_, nullptr));
    uint8_t* buffer = free_.back();
    free_.pop_back();
    return buffer;
}

void BandStoreQueue::store(uint8_t* buffer, const DataRect& band, int64_t pitch)
{
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        bands_.push_back({buffer, band, pitch});
        ++pending_;
    }
    queued_.notify_one();
}

void BandStoreQueue::finish()
{
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [this] { return pending_ == 0; });
    if (failure_)
        std::rethrow_exception(std::exchange(failure_, nullptr));
}

void BandStoreQueue::storeBands()
{
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        queued_.wait(lock, [this] { return closing_ || !bands_.empty(); });
        if (bands_.empty())
            return;
        const Band band = bands_.front();
        bands_.pop_front();
        lock.unlock();
        std::exception_ptr failed;
        try {
            channel_.writeRect(band.rect, band.buffer, band.pitch);
        } catch (...) {
            failed = std::current_exception();
        }
        lock.lock();
        if (failed && !failure_)
            failure_ = failed;
        free_.push_back(band.buffer);
        --pending_;
        changed_.notify_all();
    }
}

} // namespace Vemar::DataStorage
