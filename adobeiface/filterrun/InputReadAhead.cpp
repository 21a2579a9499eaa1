#include "adobeiface/filterrun/InputReadAhead.h"

#include "datastorage/pyramids/PyramidLevel.h"
#include "datastorage/transfers/BandHelpers.h"
#include "datastorage/transfers/LevelBufferTransfers.h"

#include <algorithm>
#include <climits>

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

} // namespace

InputReadAhead::InputReadAhead()
    : depth_(std::min<int32_t>(2, BandHelpers::usefulCount()))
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
    DataRect next = walk_.after(served, f);
    if (int64_t(bytes) != int64_t(served.rowBytes) * served.rect.height()) {
        dropFrom(0);
        return;
    }
    const int64_t columnBytes = served.rowBytes / served.rect.width();
    // The requests likely to come, walked on from the one served; reads of the same ones stay.
    Walk ahead = walk_;
    Request latest = served;
    for (std::size_t index = 0; index < std::size_t(depth_); ++index) {
        if (index != 0)
            next = ahead.after(latest, f);
        const int64_t rowBytes = columnBytes * next.width();
        if (next.isEmpty() || !next.liesWithin(level.bounds()) || rowBytes * next.height() > INT32_MAX) {
            dropFrom(index);
            return;
        }
        latest = {next, served.lo, served.hi, int32_t(rowBytes)};
        if (index < reads_.size() && reads_[index]->request == latest)
            continue;
        dropFrom(index);
        start(level, latest, format);
    }
}

void InputReadAhead::start(PyramidLevel& level, const Request& request, const PixelFormat& format)
{
    if (!helper_)
        helper_ = std::make_unique<BandHelpers>(depth_);
    auto read = std::make_unique<Read>();
    read->request = request;
    if (!spare_.empty()) {
        read->bytes.swap(spare_.back());
        spare_.pop_back();
    }
    read->bytes.resize(std::size_t(request.rowBytes) * std::size_t(request.rect.height()));
    Read* r = read.get();
    PyramidLevel* source = &level;
    auto lock = helper_->lock();
    reads_.push_back(std::move(read));
    helper_->run(
        lock,
        [r, source, format] {
            // A read that fails is only dropped: the request, if it comes, reads again and meets
            // the failure itself.
            try {
                ReadLevelRect(*source, r->request.rect, r->bytes.data(), r->request.rowBytes, format);
            } catch (...) {
                r->failed = true;
            }
        },
        [r] { r->running = false; });
}

bool InputReadAhead::take(const Request& request, std::vector<uint8_t>& buffer)
{
    if (reads_.empty())
        return false;
    if (!(reads_.front()->request == request)) {
        dropFrom(0);
        return false;
    }
    Read& first = *reads_.front();
    {
        auto lock = helper_->lock();
        helper_->waitUntil(lock, [&first] { return !first.running; });
    }
    const bool taken = !first.failed;
    if (taken)
        buffer.swap(first.bytes);
    spare_.push_back(std::move(first.bytes));
    reads_.pop_front();
    return taken;
}

void InputReadAhead::drop()
{
    dropFrom(0);
}

void InputReadAhead::dropFrom(std::size_t index)
{
    if (index >= reads_.size())
        return;
    {
        auto lock = helper_->lock();
        const auto running = [](const std::unique_ptr<Read>& read) { return read->running; };
        helper_->waitUntil(
            lock, [&] { return std::none_of(reads_.begin() + std::ptrdiff_t(index), reads_.end(), running); });
    }
    while (reads_.size() > index) {
        spare_.push_back(std::move(reads_.back()->bytes));
        reads_.pop_back();
    }
}

} // namespace Vemar::AdobeIFace::Stub
