#include "adobeiface/filterrun/InputReadAhead.h"

#include "datastorage/channels/DataChannel.h"
#include "datastorage/pyramids/PyramidLevel.h"
#include "datastorage/transfers/BandHelpers.h"
#include "datastorage/transfers/LevelBufferTransfers.h"
#include "kernels/PlainCopy.h"
#include "platform/ProcessorCount.h"

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstring>
#include <utility>

namespace Vemar::AdobeIFace::Stub {

using namespace DataStorage;

namespace {

// r moved by (dx, dy), then cut at the filter rectangle's right and bottom edges; empty when it
// leaves the number range.
DataRect shiftedWithin(const DataRect& r, int64_t dx, int64_t dy, const DataRect& f)
{
    const int64_t left = r.left + dx;
    const int64_t top = r.top + dy;
    const int64_t right = std::min<int64_t>(r.right + dx, f.right);
    const int64_t bottom = std::min<int64_t>(r.bottom + dy, f.bottom);
    if (left < INT32_MIN || top < INT32_MIN || left >= right || top >= bottom)
        return DataRect();
    return DataRect(int32_t(left), int32_t(top), int32_t(right), int32_t(bottom));
}

// Whether r lies inside one tile row without filling it.
bool inOneTileRow(const DataRect& r)
{
    return r.height() < DataChannel::TileSide
        && r.top / DataChannel::TileSide == (r.bottom - 1) / DataChannel::TileSide;
}

// Whether r is a band right below last (a band inside one tile row) over the same columns, in the
// same tile row.
bool bandBelow(const DataRect& last, const DataRect& r)
{
    return r.left == last.left && r.right == last.right && r.top == last.bottom && inOneTileRow(r)
        && r.top / DataChannel::TileSide == last.top / DataChannel::TileSide;
}

} // namespace

int32_t InputReadAhead::batchesAtOnce()
{
    // With two processors or fewer, none: the run's thread and the store thread take them, and a
    // reader beside them was measured to cost more in hand-offs and turns than it saved.
    if (Platform::usableProcessorCount() <= 2)
        return 0;
    return std::min<int32_t>(2, BandHelpers::usefulCount());
}

InputReadAhead::InputReadAhead()
    : InputReadAhead(batchesAtOnce())
{ }

InputReadAhead::InputReadAhead(int32_t helpers)
    : depth_(std::max<int32_t>(helpers, 0))
{ }

InputReadAhead::~InputReadAhead()
{
    // The reads under way end with the helpers, before the buffers they fill.
    helper_.reset();
}

DataRect InputReadAhead::Walk::after(const Request& served, const DataRect& f)
{
    // Along a row, requests step as the last two did (requests with padding overlap), else by
    // their width.
    const bool sameRow = started && served.rect.top == rowStart.rect.top;
    const int64_t step = sameRow && served.rect.left > previous.rect.left
        ? int64_t(served.rect.left) - previous.rect.left
        : served.rect.width();
    if (!sameRow)
        rowStart = served;
    previous = served;
    started = true;
    // The tile to the right, else the first tile of the next row.
    const DataRect next = shiftedWithin(served.rect, step, 0, f);
    return next.isEmpty() ? shiftedWithin(rowStart.rect, 0, rowStart.rect.height(), f) : next;
}

void InputReadAhead::readNext(
    PyramidLevel& level, const Request& served, const DataRect& f, const PixelFormat& format, std::size_t bytes)
{
    if (served.rect.isEmpty() || depth_ == 0)
        return;
    const DataRect next = walk_.after(served, f);
    if (int64_t(bytes) != int64_t(served.rowBytes) * served.rect.height()) {
        dropAll();
        return;
    }
    // A request taken from the reads ahead was the walk's own guess, so the reads after it are
    // still the walk's next guesses; otherwise the walk starts again from the request served.
    if (reads_.empty()) {
        tailWalk_ = walk_;
        tail_ = served;
        tailNext_ = next;
    }
    const int64_t columnBytes = served.rowBytes / served.rect.width();
    while (!tailNext_.isEmpty()
        && (batchesAhead_ < depth_ || (batchesAhead_ < depth_ + ExtraBatches && bytesAhead_ < ExtraBatchBytes)))
        startBatch(level, f, format, columnBytes);
}

void InputReadAhead::startBatch(PyramidLevel& level, const DataRect& f, const PixelFormat& format, int64_t columnBytes)
{
    auto batch = std::make_shared<Batch>();
    std::vector<Read*> reads;
    std::size_t batchBytes = 0;
    while (!tailNext_.isEmpty() && reads.size() < MaxBatchRequests) {
        const DataRect r = tailNext_;
        const int64_t rowBytes = columnBytes * r.width();
        const bool endsBands = !reads.empty() && bandBelow(reads.back()->request.rect, r)
            && batchBytes + std::size_t(rowBytes) * std::size_t(r.height()) <= BandBatchBytes;
        if (batchBytes >= BatchBytes && !endsBands)
            break;
        if (!r.liesWithin(level.bounds()) || rowBytes * r.height() > INT32_MAX) {
            tailNext_ = DataRect();
            break;
        }
        const Request request{r, tail_.lo, tail_.hi, int32_t(rowBytes)};
        auto read = std::make_unique<Read>();
        read->request = request;
        read->batch = batch;
        if (!spare_.empty()) {
            read->bytes.swap(spare_.back());
            spare_.pop_back();
        }
        read->bytes.resize(std::size_t(rowBytes) * std::size_t(r.height()));
        batchBytes += read->bytes.size();
        bytesAhead_ += read->bytes.size();
        reads.push_back(read.get());
        reads_.push_back(std::move(read));
        tail_ = request;
        tailNext_ = tailWalk_.after(request, f);
    }
    if (reads.empty())
        return;
    batch->untaken = int32_t(reads.size());
    ++batchesAhead_;
    // Reads no job was queued for are left failed, not waited for: the requests, if they come,
    // are read when they are asked for.
    try {
        queueBatch(batch, reads, level, format);
    } catch (...) {
        bandsRead(reads.data(), reads.size(), true);
    }
}

void InputReadAhead::queueBatch(const std::shared_ptr<Batch>& batch, const std::vector<Read*>& reads,
    PyramidLevel& level, const PixelFormat& format)
{
    if (!helper_)
        helper_ = std::make_unique<BandHelpers>(depth_);
    PyramidLevel* source = &level;
    const int32_t split = splitColumn(reads);
    auto lock = helper_->lock();
    if (split == 0) {
        ++batch->running;
        try {
            helper_->run(
                lock, [reads, source, format] { readBatch(reads, *source, format); }, [batch] { --batch->running; });
        } catch (...) {
            --batch->running;
            throw;
        }
        return;
    }
    // A tile row's bands on two helpers, each over a part of the columns: the bands are there as
    // soon as the plug-in that reads them could want them, where one helper alone fell behind
    // it. The one that ends last hands them over; a half that cannot be queued counts as failed.
    struct Halves
    {
        std::vector<Read*> reads;
        std::atomic<int32_t> reading{2};
        std::atomic<bool> failed{false};
    };
    auto halves = std::make_shared<Halves>();
    halves->reads = reads;
    const auto halfDone = [halves](bool failed) {
        if (failed)
            halves->failed.store(true, std::memory_order_relaxed);
        if (halves->reading.fetch_sub(1, std::memory_order_acq_rel) == 1)
            bandsRead(halves->reads.data(), halves->reads.size(), halves->failed.load(std::memory_order_relaxed));
    };
    const DataRect whole = reads.front()->request.rect;
    for (const auto& [left, right] : {std::pair(whole.left, split), std::pair(split, whole.right)}) {
        ++batch->running;
        try {
            helper_->run(
                lock,
                [halves, halfDone, source, format, left = left, right = right] {
                    const std::vector<Read*>& bands = halves->reads;
                    halfDone(!readBandColumns(bands.data(), bands.size(), *source, format, left, right));
                },
                [batch] { --batch->running; });
        } catch (...) {
            --batch->running;
            halfDone(true);
        }
    }
}

int32_t InputReadAhead::splitColumn(const std::vector<Read*>& reads) const
{
    if (depth_ < 2 || reads.size() < 2)
        return 0;
    for (std::size_t i = 1; i < reads.size(); ++i)
        if (!bandBelow(reads[i - 1]->request.rect, reads[i]->request.rect))
            return 0;
    const DataRect& r = reads.front()->request.rect;
    // Each half reads its tiles whole: the split lies on a tile edge, a strip or more from either
    // end.
    const int64_t middle = (int64_t(r.left) + r.right) / 2;
    const int64_t edge = middle / DataChannel::TileSide * DataChannel::TileSide;
    if (edge - r.left < StripColumns || r.right - edge < StripColumns)
        return 0;
    return int32_t(edge);
}

void InputReadAhead::readBatch(const std::vector<Read*>& reads, PyramidLevel& level, const PixelFormat& format)
{
    for (std::size_t i = 0; i < reads.size();) {
        std::size_t end = i + 1;
        while (end < reads.size() && bandBelow(reads[end - 1]->request.rect, reads[end]->request.rect))
            ++end;
        if (end - i > 1) {
            readBandsTogether(&reads[i], end - i, level, format);
            i = end;
            continue;
        }
        Read* r = reads[i++];
        // A read that fails is only dropped: the request, if it comes, reads again and meets the
        // failure itself.
        try {
            ReadLevelRect(level, r->request.rect, r->bytes.data(), r->request.rowBytes, format);
        } catch (...) {
            r->failed = true;
        }
        // The read may be taken and gone from here on.
        r->ready.store(true, std::memory_order_release);
    }
}

void InputReadAhead::readBandsTogether(
    Read* const* bands, std::size_t count, PyramidLevel& level, const PixelFormat& format)
{
    const DataRect& first = bands[0]->request.rect;
    bandsRead(bands, count, !readBandColumns(bands, count, level, format, first.left, first.right));
}

bool InputReadAhead::readBandColumns(
    Read* const* bands, std::size_t count, PyramidLevel& level, const PixelFormat& format, int32_t left, int32_t right)
{
    const DataRect& first = bands[0]->request.rect;
    const DataRect all(first.left, first.top, first.right, bands[count - 1]->request.rect.bottom);
    const int64_t rowBytes = bands[0]->request.rowBytes;
    const int64_t columnBytes = rowBytes / all.width();
    // A strip of whole tiles at a time, small enough to stay in the cache while its rows go out to
    // the bands; kept from batch to batch by each helper.
    thread_local std::vector<uint8_t> strip;
    try {
        for (int32_t from = left; from < right;) {
            // Strips end on tile edges, so that each tile is read whole, once.
            const int64_t edge = (int64_t(from) / DataChannel::TileSide) * DataChannel::TileSide + StripColumns;
            const auto to = int32_t(std::min<int64_t>(right, edge));
            const DataRect part(from, all.top, to, all.bottom);
            const int64_t partRowBytes = columnBytes * part.width();
            strip.resize(std::size_t(partRowBytes) * std::size_t(part.height()));
            ReadLevelRect(level, part, strip.data(), int32_t(partRowBytes), format);
            const uint8_t* rows = strip.data();
            for (std::size_t i = 0; i < count; ++i) {
                Read* r = bands[i];
                uint8_t* out = r->bytes.data() + (from - all.left) * columnBytes;
                for (int32_t y = r->request.rect.top; y < r->request.rect.bottom; ++y) {
                    CopyPlain(out, rows, std::size_t(partRowBytes));
                    out += rowBytes;
                    rows += partRowBytes;
                }
            }
            from = to;
        }
    } catch (...) {
        return false;
    }
    return true;
}

void InputReadAhead::bandsRead(Read* const* bands, std::size_t count, bool failed)
{
    for (std::size_t i = 0; i < count; ++i) {
        if (failed)
            bands[i]->failed = true;
        // The read may be taken and gone from here on.
        bands[i]->ready.store(true, std::memory_order_release);
    }
}

bool InputReadAhead::take(const Request& request, ByteBuffer& buffer)
{
    if (reads_.empty())
        return false;
    if (!(reads_.front()->request == request)) {
        dropAll();
        return false;
    }
    Read& first = *reads_.front();
    // The read is usually done or about to be: looking at its flag costs the helper nothing,
    // where taking the helpers' lock would.
    const auto spinEnd = std::chrono::steady_clock::now() + BandHelpers::SpinTime;
    while (!first.ready.load(std::memory_order_acquire) && std::chrono::steady_clock::now() < spinEnd)
        BandHelpers::pause();
    if (!first.ready.load(std::memory_order_acquire)) {
        auto lock = helper_->lock();
        helper_->waitUntil(lock, [&first] { return first.ready.load(std::memory_order_acquire); });
    }
    bytesAhead_ -= first.bytes.size();
    const bool taken = !first.failed;
    if (taken)
        buffer.swap(first.bytes);
    spare_.push_back(std::move(first.bytes));
    if (--first.batch->untaken == 0)
        --batchesAhead_;
    reads_.pop_front();
    if (!taken)
        dropAll();
    return taken;
}

void InputReadAhead::drop()
{
    dropAll();
}

void InputReadAhead::release()
{
    dropAll();
    std::vector<ByteBuffer>().swap(spare_);
}

void InputReadAhead::dropAll()
{
    if (reads_.empty())
        return;
    {
        auto lock = helper_->lock();
        helper_->waitUntil(lock, [&] {
            return std::none_of(reads_.begin(), reads_.end(),
                [](const std::unique_ptr<Read>& read) { return read->batch->running > 0; });
        });
    }
    while (!reads_.empty()) {
        spare_.push_back(std::move(reads_.back()->bytes));
        reads_.pop_back();
    }
    batchesAhead_ = 0;
    bytesAhead_ = 0;
}

} // namespace Vemar::AdobeIFace::Stub
