#include "adobeiface/filterrun/OutputMemoryAhead.h"

#include "datastorage/tiles/TileBlockMemory.h"
#include "datastorage/tiles/TileDataAllocator.h"
#include "datastorage/tiles/TileDataBlock.h"
#include "datastorage/transfers/BandHelpers.h"
#include "platform/PageMemory.h"
#include "platform/ProcessorCount.h"

#include <algorithm>

namespace Vemar::AdobeIFace::Stub {

using namespace DataStorage;

namespace {

// A helper's unit of work: one large page where the system offers them, else as many small pages.
std::size_t stepBytes()
{
    const std::size_t large = Platform::largePageBytes();
    return large != 0 ? large : std::size_t(2) << 20;
}

// More helpers than this gain nothing: the host, not the guest's processors, sets the pace.
constexpr int32_t MaxHelpers = 4;

} // namespace

OutputMemoryAhead::OutputMemoryAhead(std::size_t pieces, int32_t helpers)
    : budget_(pieces)
    , helpers_(std::max(helpers, 0))
{ }

OutputMemoryAhead::~OutputMemoryAhead()
{
    stopping_.store(true, std::memory_order_relaxed);
    // The steps still queued end at once.
    threads_.reset();
}

std::size_t OutputMemoryAhead::piecesFor(std::size_t tiles, int32_t elementSize)
{
    if (elementSize <= 0 || elementSize > TileDataBlock::MaxSlots)
        return 0;
    const auto perPiece = std::size_t(TileDataBlock::MaxSlots / elementSize);
    return (tiles + perPiece - 1) / perPiece;
}

int32_t OutputMemoryAhead::usefulHelpers()
{
    // The run's thread, Tessaly's and the read-ahead keep three processors busy. With fewer, one
    // helper all the same: while the stores are slower than the plug-in, the run's thread mostly
    // waits for them, and a helper making pages present mostly waits for the host.
    const int32_t usable = Platform::usableProcessorCount();
    return usable < 2 ? 0 : std::clamp(usable - 3, 1, MaxHelpers);
}

void OutputMemoryAhead::stored()
{
    if (helpers_ == 0 || budget_ == 0)
        return;
    const int32_t count = TileDataAllocator::blockCount();
    if (firstCount_ < 0)
        firstCount_ = count;
    else if (count == lastCount_)
        return;
    lastCount_ = count;
    // Pieces the output has taken since it first stored, and the window ahead of them.
    const std::size_t used = std::size_t(std::max(count - firstCount_, 0));
    if (used >= budget_)
        return;
    const std::size_t room = std::size_t(std::max(TileDataAllocator::blockLimit() - count, 0));
    const std::size_t ahead = std::min({std::clamp(2 * used, FirstWindow, MaxWindow), budget_ - used, room});
    if (ahead == 0)
        return;
    const std::size_t step = stepBytes();
    for (const TileBlockMemory::Span& span : TileBlockMemory::lineUp(ahead)) {
        const auto begin = reinterpret_cast<uintptr_t>(span.start);
        const uintptr_t end = begin + span.bytes;
        for (uintptr_t at = begin; at < end;) {
            const uintptr_t pageStart = at / step * step;
            const uintptr_t stepEnd = std::min(end, pageStart + step);
            if (queued_.insert(pageStart).second) {
                if (!threads_)
                    threads_ = std::make_unique<BandHelpers>(helpers_);
                // Without threads the store would wait for every page: better to fault them itself.
                if (threads_->threadCount() == 0)
                    return;
                auto lock = threads_->lock();
                ++pending_;
                threads_->run(
                    lock,
                    [this, start = reinterpret_cast<uint8_t*>(at), bytes = std::size_t(stepEnd - at)] {
                        if (!stopping_.load(std::memory_order_relaxed))
                            Platform::populatePages(start, bytes);
                    },
                    [this] { --pending_; });
            }
            at = stepEnd;
        }
    }
}

void OutputMemoryAhead::finish()
{
    if (!threads_)
        return;
    auto lock = threads_->lock();
    threads_->waitUntil(lock, [this] { return pending_ == 0; });
}

} // namespace Vemar::AdobeIFace::Stub
