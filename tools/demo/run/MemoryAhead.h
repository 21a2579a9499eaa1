#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

// Memory made present on spare processors while the demo reads the image: the tile memory the read
// is about to cut, and memory for Tendril's tiles, held until just before Tendril starts and then
// given back, so that Tendril's first touches find memory that comes at once.
//
// On a virtual machine whose host takes back the memory the guest has left free for a while, a
// first touch of new memory waits on the host, several times as long as a touch of memory another
// process gave back a moment ago; the host serves several such touches at once. The read touches
// its new tiles on one thread, between its decoding, and Tendril, started after the read, would
// touch every tile it receives and every tile the filter writes on one or two: the helpers take
// those waits beside the decoding instead.
//
// What is made follows the read:
// - up to Window pieces past the read's last cut (no more than it has cut so far), rounded up to
//   a whole large page (a helper takes a large page's pieces together), while it cuts (it cut
//   within the last CuttingPause); pieces the read did not take give their memory back at
//   release();
// - for Tendril, twice the tile memory the read has cut since this began (Tendril holds the
//   document once as its input and once as the filter's output), up to an amount decided before
//   the read, tendrilBytes(): no more than Tendril will keep in memory (its budget in the room the
//   demo leaves it, at most the store's 1536 blocks), and no more than the room leaves beside the
//   decoder's memory, the demo's tiles in memory, the Window and what the run's swap files may take
//   of that room, and the part kept for buffers, all present at once while the read lasts. A
//   decoder sets its memory aside before the read cuts its first tile, and counts it
//   (DecoderBytesGranted): what is made for Tendril gives way to it. handOver() once the read is
//   done makes what was made the same however fast the read went.
// An image of one value, whose tiles are all one shared tile, cuts nothing and costs nothing; an
// image whose header claims no size has nothing made for Tendril.
//
// Only a hint: it throws nothing; with no helpers, where no thread can be started or the system
// gives no more memory, it makes nothing (more). The owner's thread makes and releases it.

namespace Vemar::Demo {

class MemoryAhead
{
public:
    static constexpr int32_t MaxHelpers = 4;
    // Pieces of the read's that may be present ahead of its last cut.
    static constexpr std::size_t Window = 32;
    // A read that cut nothing for this long is taken to store tiles of one value.
    static constexpr std::chrono::milliseconds CuttingPause{20};
    // Tendril's memory is made a region at a time per helper: a few large pages.
    static constexpr std::size_t RegionBytes = std::size_t(16) << 20;

    // What the amount made for Tendril is decided from, before the read.
    struct Room
    {
        // The memory this process may still take (0, not known: nothing is made for Tendril).
        int64_t roomBytes = 0;
        // The demo's own tile memory limit.
        int64_t tileLimitBytes = 0;
        // The image's tiles as its header claims them (0, no claim: nothing is made for Tendril).
        int64_t claimedTileBytes = 0;
        // What the run's swap files may take of the same room (their folder in memory).
        int64_t swapBytes = 0;
    };

    MemoryAhead(int32_t helpers, const Room& room) noexcept;
    // Releases what is left.
    ~MemoryAhead();
    MemoryAhead(const MemoryAhead&) = delete;
    MemoryAhead& operator=(const MemoryAhead&) = delete;

    // The most held for Tendril over the whole read, once a decoder has taken decoderBytes.
    static int64_t tendrilBytes(const Room& room, int64_t decoderBytes);

    // Stops the helpers where they are and gives all of it back: Tendril's memory to the system,
    // the pieces made present that the read did not cut likewise.
    void release() noexcept;
    // Once the read is done: waits until the helpers have made what it calls for (or can make no
    // more), then releases it all; what was made is then the same however fast the read went.
    void handOver() noexcept;

    // Waits until the helpers have done what the tiles cut so far call for, or can do no more
    // (tests).
    void settle();
    // Bytes held for Tendril now, bytes made for it since this began, and pieces of the read's
    // made present so far (tests).
    std::size_t heldBytes() const;
    std::size_t madeBytes() const;
    uint64_t piecesMade() const;
    int32_t helperCount() const { return int32_t(threads_.size()); }

private:
    struct Region
    {
        void* start = nullptr;
        std::size_t bytes = 0;
    };

    void work() noexcept;
    // With the lock held: notes a new cut, and says whether the read cuts now.
    bool cutting();
    bool pieceWaiting();
    bool regionWaiting() const;

    const Room room_;
    const uint64_t cutAtStart_;
    const uint64_t decoderAtStart_;
    mutable std::mutex mutex_;
    std::condition_variable idle_;
    // The cut count last seen to change, and when.
    uint64_t lastCut_;
    std::chrono::steady_clock::time_point lastCutAt_;
    // The next piece a helper makes present, the first any helper did, and how many were made.
    uint64_t nextPiece_;
    uint64_t firstPiece_ = UINT64_MAX;
    uint64_t piecesMade_ = 0;
    std::vector<Region> regions_;
    // Bytes held for Tendril or being made present, and made since this began.
    std::size_t claimed_ = 0;
    std::size_t made_ = 0;
    int32_t busy_ = 0;
    bool failed_ = false;
    std::atomic<bool> stopping_{false};
    std::vector<std::thread> threads_;
};

} // namespace Vemar::Demo
