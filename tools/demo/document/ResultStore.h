#pragma once

#include "datastorage/transfers/BandHelpers.h"
#include "datastorage/transfers/ChannelByteStream.h"
#include "platform/PageMemory.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>

// The result's chunks on their way from the exchange's mapping into the image's tiles: each copied
// out of the mapping into a queue of Slots chunks as it comes, so that Tendril may write the next
// one at once, and stored into its channel's tiles behind the arrival by a thread of its own, as
// Tendril stores the document's chunks; with no thread (one processor, or none to be had) each
// chunk is stored as it comes. Chunks are stored in the order they came. The queue is taken with
// the first chunk (Slots chunks of the exchange's largest, on large pages) and held until the store
// goes.
//
// The thread that receives the result calls; the store thread uses a writer only for the chunks
// queued for it, so the writers must outlive the store (or its last drain()).

namespace Vemar::Demo {

class ResultStore
{
public:
    static constexpr std::size_t Slots = 4;

    // Stores behind the arrival on `helpers` threads (0 or 1).
    explicit ResultStore(int32_t helpers);
    // Drops the chunks still queued, once the one being stored is.
    ~ResultStore();
    ResultStore(const ResultStore&) = delete;
    ResultStore& operator=(const ResultStore&) = delete;

    // The next count bytes of writer's stream: copied out at once and stored behind (or stored
    // now, without a thread). False when a store has failed, this one or an earlier one (nothing is
    // stored after it). Throws std::bad_alloc when the queue cannot be had, and, stored now, what a
    // store into the tiles throws.
    bool take(DataStorage::ChannelStreamWriter& writer, const char* data, std::size_t count);
    // Waits until every chunk taken is stored; false when a store failed.
    bool drain();
    // The size of the chunk whose store failed; 0 while none has.
    uint64_t failedBytes() const { return failedBytes_.load(); }

private:
    // A chunk's store; false when the write failed or threw.
    bool store(DataStorage::ChannelStreamWriter& writer, const uint8_t* data, std::size_t count) noexcept;
    uint8_t* slot(std::size_t index) const;

    Platform::PageRegion slots_;
    std::size_t stride_ = 0;
    // The slot the next chunk goes to, and the chunks queued and not stored yet (under the helpers'
    // lock).
    std::size_t next_ = 0;
    std::size_t queued_ = 0;
    std::atomic<uint64_t> failedBytes_{0};
    std::atomic<bool> stopping_{false};
    // Last, so that it ends first.
    std::unique_ptr<DataStorage::BandHelpers> helpers_;
};

} // namespace Vemar::Demo
