/*
 * Writes finished output rectangles into level 0 of the output on one helper, so that the caller
 * can go on meanwhile. queue swaps the caller's bytes into a Store; its job runs store() and then
 * puts the Store among spareStores_ for reuse. The list of stores, the spares and failure_ are
 * shared under the helper's lock, while turn_ covers the writes themselves. An error in a job is
 * kept and thrown later to the caller, from queue, the waits or throwFailure.
 */
#include "adobeiface/filterrun/OutputStoreQueue.h"

#include "adobeiface/filterrun/OutputMemoryAhead.h"
#include "adobeiface/samples/HostSamples.h"
#include "datastorage/transfers/BandHelpers.h"
#include "datastorage/transfers/LevelBufferTransfers.h"

#include <algorithm>
#include <iterator>

namespace Vemar::AdobeIFace::Stub {

using namespace DataStorage;

OutputStoreQueue::OutputStoreQueue(RunDocument& document)
    : document_(document)
{ }

OutputStoreQueue::~OutputStoreQueue()
{
    storer_.reset();
}

BandHelpers& OutputStoreQueue::storer()
{
    if (!storer_)
        storer_ = std::make_unique<BandHelpers>(1);
    return *storer_;
}

void OutputStoreQueue::queue(
    const DataRect& rect, const OutputKey& key, ByteBuffer& bytes, const std::vector<int32_t>& pieceEnds)
{
    const PlaneFormats& formats = formats_.formatsFor(document_, key.lo, key.hi, key.type);
    BandHelpers& helpers = storer();
    auto lock = helpers.lock();
    // The limits are tested before this store is added, so the bytes queued may pass MaxBytes by
    // one store, and a store larger than MaxBytes still gets through.
    helpers.waitUntil(lock, [&] { return storing_.size() < MaxStores && storingBytes_ <= MaxBytes; });
    if (failure_)
        std::rethrow_exception(failure_);
    std::unique_ptr<Store> taken = takeSpareStore(bytes.size());
    // Room for every store made, so that the bookkeeping on the store thread, which must not
    // throw, never asks for memory to give the store back.
    spareStores_.reserve(storing_.size() + spareStores_.size() + 1);
    Store* store = taken.release();
    store->rect = rect;
    store->type = key.type;
    store->rowBytes = key.rowBytes;
    store->planeBytes = channelTypeElementSize(key.type);
    store->pieceEnds.assign(pieceEnds.begin(), pieceEnds.end());
    store->image = formats.useImage && document_.outputPyramid.levelCount() > 0;
    store->transparency = formats.useTransparency && document_.outputTransparency.levelCount() > 0;
    store->formats = formats;
    // The caller gets the spare's old buffer in exchange, with whatever length and content it had.
    store->bytes.swap(bytes);
    // Listed before the job can run, so that a wait over this rectangle sees it. One helper ends
    // the jobs in the order queued, which is why the done step may simply take out the front
    // entry.
    storing_.push_back(rect);
    storingBytes_ += store->bytes.size();
    helpers.run(
        lock,
        [this, store] {
            try {
                this->store(*store);
            } catch (...) {
                store->failure = std::current_exception();
            }
        },
        [this, store] {
            // The first failure stays and nothing here clears it: later calls to queue and the
            // waits throw it again, while stores already queued still run.
            if (store->failure && !failure_)
                failure_ = store->failure;
            store->failure = nullptr;
            storing_.pop_front();
            storingBytes_ -= store->bytes.size();
            spareStores_.emplace_back(store);
        });
}

void OutputStoreQueue::waitForAll()
{
    if (!storer_)
        return;
    auto lock = storer_->lock();
    storer_->waitUntil(lock, [this] { return storing_.empty(); });
    if (failure_)
        std::rethrow_exception(failure_);
}

void OutputStoreQueue::waitForStoresOver(const DataRect& r)
{
    if (!storer_)
        return;
    auto lock = storer_->lock();
    storer_->waitUntil(lock, [&] {
        // Rectangles that only touch do not count: a store over rows 0 to 256 does not hold up a
        // request that begins at row 256.
        return std::none_of(
            storing_.begin(), storing_.end(), [&](const DataRect& s) { return !s.intersected(r).isEmpty(); });
    });
    if (failure_)
        std::rethrow_exception(failure_);
}

void OutputStoreQueue::throwFailure()
{
    if (!storer_)
        return;
    auto lock = storer_->lock();
    if (failure_)
        std::rethrow_exception(failure_);
}

void OutputStoreQueue::takeSpareBuffer(std::size_t size, ByteBuffer& bytes)
{
    if (bytes.capacity() >= size || !storer_)
        return;
    auto lock = storer_->lock();
    std::unique_ptr<Store> spare = takeSpareStore(size);
    // The caller's smaller buffer joins the spares. What it gets may still be too short, so the
    // caller has to resize it.
    bytes.swap(spare->bytes);
    spareStores_.push_back(std::move(spare));
}

void OutputStoreQueue::finish()
{
    // Call this with no store under way, since store() uses ahead_ on the helper without a lock.
    ahead_.reset();
}

void OutputStoreQueue::releaseSpares()
{
    if (!storer_) {
        spareStores_.clear();
        return;
    }
    // The stores' room stays reserved (clear keeps the capacity): the store thread never allocates.
    // The buffers go after the lock.
    std::vector<std::unique_ptr<Store>> spares;
    {
        auto lock = storer_->lock();
        spares.reserve(spareStores_.size());
        std::move(spareStores_.begin(), spareStores_.end(), std::back_inserter(spares));
        spareStores_.clear();
    }
}

// With spares of 64, 128 and 512 KB, a wish for 100 KB takes the 128 and one for 600 KB the 512.
// Once the helper exists, its lock must be held here, as finished jobs add to spareStores_.
std::unique_ptr<OutputStoreQueue::Store> OutputStoreQueue::takeSpareStore(std::size_t wanted)
{
    // The smallest buffer that holds wanted bytes, else the largest: new memory is dear, and
    // buffers of bands and of whole tile rows take turns here.
    auto best = spareStores_.end();
    for (auto spare = spareStores_.begin(); spare != spareStores_.end(); ++spare) {
        const std::size_t capacity = (*spare)->bytes.capacity();
        if (best == spareStores_.end()) {
            best = spare;
            continue;
        }
        const std::size_t bestCapacity = (*best)->bytes.capacity();
        const bool fits = capacity >= wanted;
        const bool bestFits = bestCapacity >= wanted;
        if ((fits && (!bestFits || capacity < bestCapacity)) || (!fits && !bestFits && capacity > bestCapacity))
            best = spare;
    }
    if (best == spareStores_.end())
        return std::make_unique<Store>();
    std::unique_ptr<Store> taken = std::move(*best);
    spareStores_.erase(best);
    return taken;
}

void OutputStoreQueue::store(Store& store)
{
    // Comes before the writes because the memory ahead counts the output's pieces from what the
    // tile memory has cut when it is made.
    makeAhead();
    const uint8_t* source = store.bytes.data();
    std::vector<uint8_t> staging;
    if (store.type == ChannelType_u16) {
        staging.resize(store.bytes.size());
        // The count is in samples, not bytes: 1024 bytes of 16-bit samples are 512.
        ConvertFromHostSamples(
            staging.data(), store.bytes.data(), store.type, store.type, int32_t(store.bytes.size()) / store.planeBytes);
        source = staging.data();
    }
    auto write = [&](PyramidLevel& level, const PixelFormat& format) {
        if (store.pieceEnds.empty())
            WriteLevelRect(level, store.rect, source, store.rowBytes, format);
        else
            WriteLevelPieces(level, store.rect, store.pieceEnds, source, format);
    };
    {
        // Held over both pyramids, so that nothing else taking turn_ comes between the image and
        // transparency writes of one store.
        const std::lock_guard<std::mutex> turn(turn_);
        if (watch_)
            watch_(store.rect, true);
        if (store.image)
            write(document_.outputPyramid.level(0), store.formats.image);
        if (store.transparency)
            write(document_.outputTransparency.level(0), store.formats.transparency);
        if (watch_)
            watch_(store.rect, false);
    }
    storedAhead();
}

void OutputStoreQueue::makeAhead() noexcept
{
    if (!ahead_)
        ahead_ = OutputMemoryAhead::forOutput(document_);
}

void OutputStoreQueue::storedAhead() noexcept
{
    if (ahead_)
        ahead_->stored();
}

} // namespace Vemar::AdobeIFace::Stub
