#include "datastorage/tiles/TileMemoryPrefault.h"

#include "datastorage/tiles/TileBlockMemory.h"
#include "datastorage/tiles/TileDataBlock.h"
#include "datastorage/tiles/TileDescriptor.h"

#include <algorithm>
#include <chrono>

namespace Vemar::DataStorage {

TileMemoryPrefault::TileMemoryPrefault(int32_t helpers) noexcept
    : lastCut_(TileBlockMemory::cutCount())
{
    const int32_t count = std::clamp(helpers, 0, MaxHelpers);
    try {
        threads_.reserve(std::size_t(count));
        for (int32_t i = 0; i < count; ++i)
            threads_.emplace_back([this] { work(); });
    } catch (...) {
        // Fewer helpers (or none) only make it slower; whatever the thread library threw.
    }
}

TileMemoryPrefault::~TileMemoryPrefault()
{
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    for (std::thread& thread : threads_)
        thread.join();
    if (first_ < next_)
        TileBlockMemory::discardAhead(first_, next_);
}

void TileMemoryPrefault::ahead(std::size_t waiting, std::size_t stored) noexcept
{
    if (threads_.empty())
        return;
    // Large pages a helper may take, each whole (below the frontier).
    uint64_t newPages = 0;
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        const uint64_t cut = TileBlockMemory::cutCount();
        if (cut != lastCut_) {
            lastCut_ = cut;
            storedAtLastCut_ = stored;
            cutting_ = true;
        } else if (stored - std::min(stored, storedAtLastCut_) >= FlatPieces) {
            cutting_ = false;
        }
        const uint64_t available = std::max(next_, TileBlockMemory::firstPieceAhead(cut));
        frontier_ = cut + (cutting_ && slow_ ? std::min(waiting, Window) : 0);
        for (uint64_t piece = available; piece < frontier_ && newPages < threads_.size();
             piece = TileBlockMemory::largePageEnd(piece))
            ++newPages;
    }
    // As many helpers as there are large pages to take: waking the others only makes them queue
    // for the lock.
    for (uint64_t i = 0; i < newPages; ++i)
        wake_.notify_one();
}

void TileMemoryPrefault::storeTook(std::size_t bytes, std::chrono::nanoseconds took) noexcept
{
    if (threads_.empty() || bytes < TileBlockMemory::PieceBytes / 4)
        return;
    const std::lock_guard<std::mutex> lock(mutex_);
    // Over this store and the one before: a chunk of about a piece fills half a large page, so
    // where new memory is slow every other store waits for a whole large page.
    const double perMiB
        = double(took.count() + lastTook_) * double(TileBlockMemory::PieceBytes) / double(bytes + lastBytes_);
    lastTook_ = took.count();
    lastBytes_ = bytes;
    slowInARow_ = perMiB > double(SlowStoreNanosPerMiB) ? slowInARow_ + 1 : 0;
    if (slowInARow_ >= SlowStores)
        slow_ = true;
}

void TileMemoryPrefault::leadAtOnce() noexcept
{
    const std::lock_guard<std::mutex> lock(mutex_);
    slow_ = true;
}

bool TileMemoryPrefault::leading() const
{
    const std::lock_guard<std::mutex> lock(mutex_);
    return cutting_ && slow_ && !threads_.empty() && !stopping_;
}

uint64_t TileMemoryPrefault::settle()
{
    std::unique_lock<std::mutex> lock(mutex_);
    // Pieces cut meanwhile count as done; a cut does not wake this wait, so it looks again now
    // and then.
    while (!(stopping_ || threads_.empty()
        || (busy_ == 0 && std::max(next_, TileBlockMemory::firstPieceAhead(TileBlockMemory::cutCount())) >= frontier_)))
        idle_.wait_for(lock, std::chrono::milliseconds(1));
    return made_;
}

void TileMemoryPrefault::work() noexcept
{
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        // Pieces cut meanwhile need nothing more, nor does the large page the store fills or enters
        // next.
        uint64_t piece = 0;
        wake_.wait(lock, [&] {
            if (stopping_)
                return true;
            piece = std::max(next_, TileBlockMemory::firstPieceAhead(TileBlockMemory::cutCount()));
            return piece < frontier_;
        });
        if (stopping_)
            return;
        // The rest of the piece's large page with it, also past the frontier: a touch of the page
        // makes all of it present, and no other helper touches it meanwhile.
        const uint64_t end = TileBlockMemory::largePageEnd(piece);
        next_ = end;
        first_ = std::min(first_, piece);
        ++busy_;
        lock.unlock();
        uint64_t made = 0;
        while (piece + made < end && TileBlockMemory::touchAhead(piece + made))
            ++made;
        lock.lock();
        --busy_;
        made_ += made;
        if (piece + made < end) {
            // The system cannot do it: no helper tries again.
            stopping_ = true;
            wake_.notify_all();
        }
        idle_.notify_all();
    }
}

std::size_t TileMemoryPrefault::piecesFor(const DataRect& rect, int32_t elementSize)
{
    if (rect.isEmpty())
        return 0;
    // The tile grid lies on multiples of the side.
    constexpr int64_t side = TileDescriptor::TileSide;
    auto tileSpan = [](int64_t from, int64_t to) {
        const int64_t first = from >= 0 ? from / side : -((side - 1 - from) / side);
        const int64_t last = to - 1 >= 0 ? (to - 1) / side : -((side - to) / side);
        return last - first + 1;
    };
    return piecesFor(std::size_t(tileSpan(rect.left, rect.right) * tileSpan(rect.top, rect.bottom)), elementSize);
}

std::size_t TileMemoryPrefault::piecesFor(std::size_t tiles, int32_t elementSize)
{
    if (elementSize <= 0 || elementSize > TileDataBlock::MaxSlots)
        return 0;
    // A piece holds floor(256 / size) tiles.
    const auto perPiece = std::size_t(TileDataBlock::MaxSlots / elementSize);
    return (tiles + perPiece - 1) / perPiece;
}

} // namespace Vemar::DataStorage
