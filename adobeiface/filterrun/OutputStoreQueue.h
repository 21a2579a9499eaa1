#pragma once

#include "adobeiface/filterrun/ByteBuffer.h"
#include "adobeiface/filterrun/PlaneFormats.h"
#include "adobeiface/filterrun/RunDocument.h"
#include "datastorage/geometry/DataRect.h"

#include <cstddef>
#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

// The plug-in's outputs on their way into the output pyramids' level 0, stored on a thread of
// their own while the run goes on. One thread stores, in the order the outputs come (the store of
// one output takes the tiles and locks another would want at the same time), and the backlog is
// bounded: outputs are not kept in new memory without end when storing is slower than the
// plug-in. Stores done keep their buffers for the next outputs.
//
// A store that fails is kept for the rest of the run: every later wait, and every later output
// handed over, throws it, so that no caller that depends on the stores can miss it.
//
// Threads: the public calls come from one thread at a time (the run's buffers call them under
// their own lock), but for portTurn, which any thread may take; the stores run on the store
// thread. The backlog, the spare stores and the kept failure are under the store thread's lock;
// the memory made present ahead of the stores belongs to the store thread.

namespace Vemar::DataStorage {
class BandHelpers;
}

namespace Vemar::AdobeIFace::Stub {

class OutputMemoryAhead;

// The planes and layout of an output.
struct OutputKey
{
    int32_t lo = 0;
    int32_t hi = -1;
    int32_t rowBytes = 0;
    DataStorage::ChannelType type = 0;
    bool operator==(const OutputKey& o) const
    {
        return lo == o.lo && hi == o.hi && rowBytes == o.rowBytes && type == o.type;
    }
};

class OutputStoreQueue
{
public:
    explicit OutputStoreQueue(RunDocument& document);
    // Stores what is queued; a failure then has nobody to go to.
    ~OutputStoreQueue();
    OutputStoreQueue(const OutputStoreQueue&) = delete;
    OutputStoreQueue& operator=(const OutputStoreQueue&) = delete;

    // Hands rect's bytes (bytes, left with a spare buffer) to the store thread: rows of key's row
    // bytes, or pieces one after the other (ending at the columns pieceEnds), each with rows of
    // its own width. Waits while the backlog is full; throws a kept failure instead of queueing.
    void queue(const DataStorage::DataRect& rect, const OutputKey& key, ByteBuffer& bytes,
        const std::vector<int32_t>& pieceEnds = {});
    // Waits until every output handed over is stored; throws a kept failure.
    void waitForAll();
    // Waits until no store under way covers a pixel of r; throws a kept failure.
    void waitForStoresOver(const DataStorage::DataRect& r);
    // Throws a kept failure, if any, without waiting.
    void throwFailure();
    // Makes bytes at least size long from a spare store's buffer, when it is shorter.
    void takeSpareBuffer(std::size_t size, ByteBuffer& bytes);
    // After the last store: the memory made present ahead and not taken is given back.
    void finish();
    // Gives back the buffers of the stores done, kept for the next outputs.
    void releaseSpares();
    // The turn a channel port's write takes, on any thread: while the lock is held no store
    // writes, and none begins. Two writers in one tile at once lose each other's pixels (each
    // judges the tile uniform, or copies it, while the other still writes).
    std::unique_lock<std::mutex> portTurn() { return std::unique_lock<std::mutex>(turn_); }
    // Told on the store thread, the turn held, as a store begins to write its rectangle (true)
    // and once it has written it (false) (tests; set before the first output is handed over).
    using StoreWatch = std::function<void(const DataStorage::DataRect& rect, bool writing)>;
    void watchStores(StoreWatch watch) { watch_ = std::move(watch); }

    // The backlog's bounds: a new output waits while this many outputs or more than this many
    // bytes are waiting, then joins them (so the bytes waiting reach MaxBytes plus one output).
    static constexpr std::size_t MaxStores = 16;
    static constexpr std::size_t MaxBytes = std::size_t(1) << 20;

private:
    // An output on its way into the output pyramids.
    struct Store
    {
        DataStorage::DataRect rect;
        DataStorage::ChannelType type = 0;
        int32_t rowBytes = 0;
        int32_t planeBytes = 0;
        std::vector<int32_t> pieceEnds;
        bool image = false;
        bool transparency = false;
        PlaneFormats formats;
        ByteBuffer bytes;
        // What the store threw, until the bookkeeping keeps it.
        std::exception_ptr failure;
    };
    // On the store thread.
    void store(Store& store);
    // Before a store, on the store thread: the memory made present ahead, made before the first
    // store so that what it cuts counts. After a store: moves that memory on. Only hints: nothing
    // escapes them.
    void makeAhead() noexcept;
    void storedAhead() noexcept;
    // A store done whose buffer suits wanted bytes best, or a new one; the store thread's lock is
    // held.
    std::unique_ptr<Store> takeSpareStore(std::size_t wanted);
    // The store thread, made with the first output.
    DataStorage::BandHelpers& storer();

    RunDocument& document_;
    // The queueing thread's.
    PlaneFormatsCache formats_;
    // Under the store thread's lock: the rectangles of the stores under way, oldest first, their
    // bytes, stores done (with their buffers) and the first failure.
    std::deque<DataStorage::DataRect> storing_;
    std::size_t storingBytes_ = 0;
    std::vector<std::unique_ptr<Store>> spareStores_;
    std::exception_ptr failure_;
    // The output's tile memory made present ahead of the stores, from the first store on (the
    // store thread's until finish()).
    std::unique_ptr<OutputMemoryAhead> ahead_;
    // Held by the store thread across each store's writes, and by a port's write across its own.
    std::mutex turn_;
    StoreWatch watch_;
    // Last, so that it ends (storing what is queued) before what its stores use.
    std::unique_ptr<DataStorage::BandHelpers> storer_;
};

} // namespace Vemar::AdobeIFace::Stub
