#pragma once

#include "datastorage/geometry/DataRect.h"

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

// Stores bands of rows into a channel on helper threads. The caller fills a band buffer, hands it
// over and fills the next one while helpers write the earlier bands into their tiles: the first
// touch of new tile memory, most of the cost of a large store, then runs on several processors
// at once. Each band must cover its own tile rows, so no two helpers ever write one tile.
//
// A failed store (the tile memory's exceptions) is kept and thrown again to the caller by the
// next take() or by finish(); the bands after it are still stored.

namespace Vemar::DataStorage {

class DataChannel;

class BandStoreQueue
{
public:
    // helpers threads (at least 1) store bands of at most bandBytes into channel.
    BandStoreQueue(DataChannel& channel, int32_t helpers, std::size_t bandBytes);
    // Stores the bands still queued, then ends the helpers.
    ~BandStoreQueue();
    BandStoreQueue(const BandStoreQueue&) = delete;
    BandStoreQueue& operator=(const BandStoreQueue&) = delete;

    // A free band buffer of bandBytes, waiting while every buffer is in use.
    uint8_t* take();
    // Hands over a buffer from take() holding the rows of band (pitch bytes apart).
    void store(uint8_t* buffer, const DataRect& band, int64_t pitch);
    // Waits until every band handed over is stored.
    void finish();

    // Helpers worth starting on this machine for a large store (0: store on the caller's thread).
    static int32_t usefulHelpers();

private:
    struct Band
    {
        uint8_t* buffer;
        DataRect rect;
        int64_t pitch;
    };

    // A helper's loop: stores bands until the queue closes.
    void storeBands();

    DataChannel& channel_;
    std::vector<std::unique_ptr<uint8_t[]>> buffers_;
    std::mutex mutex_;
    // Signalled when a band is queued or the queue closes.
    std::condition_variable queued_;
    // Signalled when a band is stored (a buffer is free again).
    std::condition_variable changed_;
    std::vector<uint8_t*> free_;
    std::deque<Band> bands_;
    int32_t pending_ = 0;
    bool closing_ = false;
    std::exception_ptr failure_;
    std::vector<std::thread> helpers_;
};

} // namespace Vemar::DataStorage
