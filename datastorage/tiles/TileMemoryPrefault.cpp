#include "datastorage/tiles/TileMemoryPrefault.h"

#include "datastorage/tiles/TileDataAllocator.h"
#include "datastorage/tiles/TileDataBlock.h"
#include "datastorage/tiles/TileDescriptor.h"
#include "platform/PageMemory.h"

#include <algorithm>
#include <system_error>

namespace Vemar::DataStorage {

namespace {

// A helper's unit of work: one large page where the system offers them, else as many small pages.
std::size_t stepBytes()
{
    const std::size_t large = Platform::largePageBytes();
    return large != 0 ? large : std::size_t(2) << 20;
}

} // namespace

TileMemoryPrefault::TileMemoryPrefault(std::size_t pieces, int32_t helpers)
{
    // No more than the tile memory may still hold: past its limit, tiles go to the swap file
    // (and a document that only claims to be huge costs no memory before its pixels arrive).
    const int32_t room = TileDataAllocator::blockLimit() - TileDataAllocator::blockCount();
    pieces = std::min(pieces, std::size_t(std::max(room, 0)));
    if (pieces == 0 || helpers <= 0)
        return;
    // Steps follow the large pages, so that no two helpers populate parts of one.
    const std::size_t step = stepBytes();
    for (const TileBlockMemory::Span& span : TileBlockMemory::lineUp(pieces)) {
        const auto begin = reinterpret_cast<uintptr_t>(span.start);
        const uintptr_t end = begin + span.bytes;
        for (uintptr_t at = begin; at < end;) {
            const uintptr_t stepEnd = std::min(end, (at / step + 1) * step);
            steps_.push_back({reinterpret_cast<uint8_t*>(at), std::size_t(stepEnd - at)});
            at = stepEnd;
        }
    }
    helpers = int32_t(std::min<std::size_t>(std::size_t(helpers), steps_.size()));
    threads_.reserve(std::size_t(helpers));
    for (int32_t i = 0; i < helpers; ++i) {
        try {
            threads_.emplace_back([this] {
                // A thread's stack is mapped while no page is being populated: a mapping waits
                // for every population under way.
                while (!started_.load(std::memory_order_acquire))
                    std::this_thread::yield();
                populate();
            });
        } catch (const std::system_error&) {
            // Fewer helpers (or none) only make it slower.
            break;
        }
    }
    started_.store(true, std::memory_order_release);
}

TileMemoryPrefault::~TileMemoryPrefault()
{
    stopping_.store(true, std::memory_order_relaxed);
    finish();
}

void TileMemoryPrefault::finish()
{
    for (std::thread& thread : threads_)
        thread.join();
    threads_.clear();
}

void TileMemoryPrefault::populate()
{
    while (!stopping_.load(std::memory_order_relaxed)) {
        const std::size_t index = nextStep_.fetch_add(1, std::memory_order_relaxed);
        if (index >= steps_.size())
            return;
        if (!Platform::populatePages(steps_[index].start, steps_[index].bytes))
            return;
    }
}

std::size_t TileMemoryPrefault::piecesFor(const DataRect& rect, int32_t elementSize)
{
    if (rect.isEmpty() || elementSize <= 0 || elementSize > TileDataBlock::MaxSlots)
        return 0;
    // The tile grid lies on multiples of the side; a piece holds floor(256 / size) tiles.
    constexpr int64_t side = TileDescriptor::TileSide;
    auto tileSpan = [](int64_t from, int64_t to) {
        const int64_t first = from >= 0 ? from / side : -((side - 1 - from) / side);
        const int64_t last = to - 1 >= 0 ? (to - 1) / side : -((side - to) / side);
        return last - first + 1;
    };
    const int64_t tiles = tileSpan(rect.left, rect.right) * tileSpan(rect.top, rect.bottom);
    const int64_t perPiece = TileDataBlock::MaxSlots / elementSize;
    return std::size_t((tiles + perPiece - 1) / perPiece);
}

} // namespace Vemar::DataStorage
