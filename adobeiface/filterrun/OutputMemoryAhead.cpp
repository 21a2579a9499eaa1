#include "adobeiface/filterrun/OutputMemoryAhead.h"

#include "adobeiface/filterrun/RunDocument.h"
#include "datastorage/pyramids/PyramidLevel.h"
#include "datastorage/tiles/TileBlockMemory.h"
#include "datastorage/tiles/TileDataAllocator.h"
#include "datastorage/tiles/TileMemoryPrefault.h"
#include "datastorage/transfers/BandHelpers.h"
#include "platform/ProcessorCount.h"

#include <algorithm>
#include <map>

namespace Vemar::AdobeIFace::Stub {

using namespace DataStorage;

namespace {

// More helpers than this gain nothing: the host, not the guest's processors, sets the pace.
constexpr int32_t MaxHelpers = 4;

} // namespace

OutputMemoryAhead::OutputMemoryAhead(std::size_t pieces, int32_t helpers)
    : budget_(pieces)
    , helpers_(std::max(helpers, 0))
    , firstCut_(TileBlockMemory::cutCount())
    , nextPiece_(firstCut_)
{ }

OutputMemoryAhead::~OutputMemoryAhead()
{
    stopping_.store(true, std::memory_order_relaxed);
    // The pieces still queued end at once; those made present that no tile took give their
    // memory back.
    threads_.reset();
    if (nextPiece_ > firstCut_)
        TileBlockMemory::discardAhead(firstCut_, nextPiece_);
}

std::size_t OutputMemoryAhead::piecesFor(std::size_t tiles, int32_t elementSize)
{
    return TileMemoryPrefault::piecesFor(tiles, elementSize);
}

std::size_t OutputMemoryAhead::outputPieces(RunDocument& document)
{
    // The channels of one element size fill the same pieces, so a piece is rounded up once for
    // each size, not once for each channel: a piece too many could reach a large page beyond the
    // output's last one.
    std::map<int32_t, std::size_t> tilesOfSize;
    for (DataPyramid* pyramid : {&document.outputPyramid, &document.outputTransparency}) {
        if (pyramid->levelCount() == 0)
            continue;
        const PyramidLevel& level = pyramid->level(0);
        const auto tiles = std::size_t(level.tileCount());
        for (ChannelId id : level.channelSet(ChannelKind_Color | ChannelKind_Special | ChannelKind_User))
            tilesOfSize[channelTypeElementSize(level.channelType(id))] += tiles;
    }
    std::size_t pieces = 0;
    for (const auto& [elementSize, tiles] : tilesOfSize)
        pieces += piecesFor(tiles, elementSize);
    return pieces;
}

std::unique_ptr<OutputMemoryAhead> OutputMemoryAhead::forOutput(RunDocument& document) noexcept
{
    try {
        return std::make_unique<OutputMemoryAhead>(outputPieces(document), usefulHelpers());
    } catch (...) {
        return nullptr;
    }
}

int32_t OutputMemoryAhead::usefulHelpers()
{
    // The run's thread, Tessaly's and the read-ahead keep three processors busy. With fewer, one
    // helper all the same: while the stores are slower than the plug-in, the run's thread mostly
    // waits for them, and a helper making pages present mostly waits for the host.
    const int32_t usable = Platform::usableProcessorCount();
    return usable < 2 ? 0 : std::clamp(usable - 3, 1, MaxHelpers);
}

void OutputMemoryAhead::stored() noexcept
{
    if (helpers_ == 0 || budget_ == 0)
        return;
    const uint64_t cut = TileBlockMemory::cutCount();
    if (cut == lastCut_)
        return;
    lastCut_ = cut;
    // Pieces the output has taken, its first store's among them, and the window ahead of them.
    const std::size_t used = std::size_t(cut - firstCut_);
    if (used >= budget_)
        return;
    const std::size_t room
        = std::size_t(std::max(TileDataAllocator::blockLimit() - TileDataAllocator::blockCount(), 0));
    const std::size_t ahead = std::min({std::clamp(2 * used, FirstWindow, MaxWindow), budget_ - used, room});
    try {
        // Past the large page the store fills or enters next, which its own writes make present.
        queueWindow(std::max(nextPiece_, TileBlockMemory::firstPieceAhead(cut)), cut + ahead);
    } catch (...) {
        // No memory for the helpers or a job: the store faults its pages itself, as it would
        // without helpers; the pieces not queued are looked at again after the next store.
    }
}

void OutputMemoryAhead::queueWindow(uint64_t piece, uint64_t end)
{
    while (piece < end) {
        if (!threads_)
            threads_ = std::make_unique<BandHelpers>(helpers_);
        // Without threads the store would wait for every page: better to fault them itself.
        if (threads_->threadCount() == 0)
            return;
        // One job for the pieces of a large page, also past the window's end: a touch of the page
        // makes all of it present, and two helpers touching it at once would each clear one.
        const uint64_t pageEnd = TileBlockMemory::largePageEnd(piece);
        auto lock = threads_->lock();
        // Counted once queued, so that a job that could not be queued leaves nothing to wait for
        // (one done before it is counted takes the count below 0 only until then, under the lock
        // that finish() waits with, on this thread).
        threads_->run(
            lock,
            [this, piece, pageEnd] {
                // A piece that cannot be made present is left to the store, which finds out
                // for itself.
                for (uint64_t p = piece; p < pageEnd && !stopping_.load(std::memory_order_relaxed); ++p)
                    TileBlockMemory::touchAhead(p);
            },
            [this] { --pending_; });
        ++pending_;
        queued_ += pageEnd - piece;
        nextPiece_ = pageEnd;
        piece = pageEnd;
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
