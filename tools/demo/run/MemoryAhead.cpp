#include "tools/demo/run/MemoryAhead.h"

#include "tools/demo/image/DecoderMemory.h"

#include "datastorage/tiles/TileBlockMemory.h"
#include "datastorage/tiles/TileDataBlock.h"
#include "datastorage/tiles/TileMemoryBudget.h"
#include "platform/PageMemory.h"

#include <algorithm>

namespace Vemar::Demo {

using DataStorage::TileBlockMemory;

namespace {

// The tile store says nothing when it cuts memory: the helpers look this often while they wait.
constexpr auto kLookEvery = std::chrono::milliseconds(2);

} // namespace

MemoryAhead::MemoryAhead(int32_t helpers, const Room& room) noexcept
    : room_(room)
    , cutAtStart_(TileBlockMemory::cutCount())
    , decoderAtStart_(DecoderBytesGranted())
    , lastCut_(cutAtStart_)
    , lastCutAt_(std::chrono::steady_clock::now())
    , nextPiece_(cutAtStart_)
{
    const int32_t count = std::clamp(helpers, 0, MaxHelpers);
    try {
        threads_.reserve(std::size_t(count));
        for (int32_t i = 0; i < count; ++i)
            threads_.emplace_back([this] { work(); });
    } catch (...) {
        // Fewer helpers (or none) only make the run slower; whatever the thread library threw.
    }
}

MemoryAhead::~MemoryAhead()
{
    release();
}

int64_t MemoryAhead::tendrilBytes(const Room& room, int64_t decoderBytes)
{
    if (room.roomBytes <= 0 || room.claimedTileBytes <= 0)
        return 0;
    const int64_t demoTiles = std::min(room.claimedTileBytes, room.tileLimitBytes);
    // Tendril starts once the read is done, in the room the demo's tiles leave, and takes its share.
    const DataStorage::TileMemoryBudget tendril = DataStorage::tileMemoryBudget(
        Platform::MemoryRoom{room.roomBytes - demoTiles, {}, 0}, DataStorage::kFilterProcessTileShare);
    const int64_t tendrilKeeps = int64_t(tendril.blocks) * DataStorage::TileDataBlock::BlockBytes;
    // While the read lasts all of this is present at once.
    const int64_t left = room.roomBytes - DataStorage::kTileBudgetKeptBytes - demoTiles - decoderBytes
        - int64_t(Window * TileBlockMemory::PieceBytes) - room.swapBytes;
    return std::max<int64_t>(0, std::min({2 * room.claimedTileBytes, tendrilKeeps, left}));
}

bool MemoryAhead::cutting()
{
    const uint64_t cut = TileBlockMemory::cutCount();
    const auto now = std::chrono::steady_clock::now();
    if (cut != lastCut_) {
        lastCut_ = cut;
        lastCutAt_ = now;
    }
    return lastCut_ != cutAtStart_ && now - lastCutAt_ < CuttingPause;
}

bool MemoryAhead::pieceWaiting()
{
    // Past the large page the read fills or enters next, which its own writes make present.
    nextPiece_ = std::max(nextPiece_, TileBlockMemory::firstPieceAhead(TileBlockMemory::cutCount()));
    // No further ahead than the read has cut so far: a read that cut a piece or two for tiles of
    // one value has pieces made for it that it never takes.
    return cutting() && nextPiece_ < lastCut_ + std::min<uint64_t>(Window, lastCut_ - cutAtStart_);
}

bool MemoryAhead::regionWaiting() const
{
    const auto cut = int64_t((TileBlockMemory::cutCount() - cutAtStart_) * TileBlockMemory::PieceBytes);
    const auto decoder = int64_t(DecoderBytesGranted() - decoderAtStart_);
    return int64_t(claimed_ + RegionBytes) <= std::min(2 * cut, tendrilBytes(room_, decoder));
}

void MemoryAhead::release() noexcept
{
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        stopping_.store(true);
    }
    for (std::thread& thread : threads_)
        thread.join();
    threads_.clear();
    for (const Region& region : regions_)
        Platform::unmapPages(region.start, region.bytes);
    regions_.clear();
    claimed_ = 0;
    if (firstPiece_ < nextPiece_)
        TileBlockMemory::discardAhead(firstPiece_, nextPiece_);
    firstPiece_ = UINT64_MAX;
    idle_.notify_all();
}

void MemoryAhead::handOver() noexcept
{
    try {
        settle();
    } catch (...) {
        // A wait the system refused: what is made so far goes back all the same.
    }
    release();
}

void MemoryAhead::settle()
{
    std::unique_lock<std::mutex> lock(mutex_);
    while (!(stopping_.load() || failed_ || threads_.empty() || (busy_ == 0 && !pieceWaiting() && !regionWaiting())))
        idle_.wait_for(lock, kLookEvery);
}

std::size_t MemoryAhead::heldBytes() const
{
    const std::lock_guard<std::mutex> lock(mutex_);
    std::size_t bytes = 0;
    for (const Region& region : regions_)
        bytes += region.bytes;
    return bytes;
}

std::size_t MemoryAhead::madeBytes() const
{
    const std::lock_guard<std::mutex> lock(mutex_);
    return made_;
}

uint64_t MemoryAhead::piecesMade() const
{
    const std::lock_guard<std::mutex> lock(mutex_);
    return piecesMade_;
}

void MemoryAhead::work() noexcept
{
    std::unique_lock<std::mutex> lock(mutex_);
    while (!stopping_.load() && !failed_) {
        // The read's own next pieces first: the read waits for them now, Tendril only later.
        if (pieceWaiting()) {
            // With the rest of its large page, which its touch makes present all the same: two
            // helpers touching one large page at once would each clear one, one for nothing.
            const uint64_t piece = nextPiece_;
            const uint64_t end = TileBlockMemory::largePageEnd(piece);
            nextPiece_ = end;
            firstPiece_ = std::min(firstPiece_, piece);
            ++busy_;
            lock.unlock();
            uint64_t made = 0;
            while (piece + made < end && TileBlockMemory::touchAhead(piece + made))
                ++made;
            lock.lock();
            --busy_;
            piecesMade_ += made;
            failed_ = failed_ || piece + made < end;
            idle_.notify_all();
            continue;
        }
        if (regionWaiting()) {
            claimed_ += RegionBytes;
            ++busy_;
            lock.unlock();
            void* start = Platform::mapPages(RegionBytes);
            if (start != nullptr) {
                // A large page at a time, so that a release does not wait for a whole region of
                // new memory. The region stays mapped until release(), which joins this thread
                // first.
                const std::size_t step = std::max<std::size_t>(Platform::largePageBytes(), std::size_t(1) << 20);
                auto* bytes = static_cast<uint8_t*>(start);
                for (std::size_t at = 0; at < RegionBytes && !stopping_.load(); at += step)
                    Platform::touchPages(bytes + at, std::min(step, RegionBytes - at));
            }
            lock.lock();
            --busy_;
            if (start == nullptr) {
                // The system gives no more: no helper tries again.
                claimed_ -= RegionBytes;
                failed_ = true;
            } else {
                regions_.push_back({start, RegionBytes});
                made_ += RegionBytes;
            }
            idle_.notify_all();
            continue;
        }
        idle_.wait_for(lock, kLookEvery);
    }
}

} // namespace Vemar::Demo
