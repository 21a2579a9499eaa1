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
    : worthIt_(BandHelpers::usefulCount() > 0)
{ }

InputReadAhead::~InputReadAhead()
{
    // The read under way ends with the helper, before the buffer it fills.
    helper_.reset();
}

void InputReadAhead::readNext(
    PyramidLevel& level, const Request& served, const DataRect& f, const PixelFormat& format, std::size_t bytes)
{
    if (busy_ || served.rect.isEmpty() || !worthIt_)
        return;
    // Along a row, requests step as the last two did (requests with padding overlap), else by
    // their width.
    const bool sameRow = started_ && served.rect.top == rowStart_.rect.top;
    const int64_t step = sameRow && served.rect.left > previous_.rect.left
        ? int64_t(served.rect.left) - previous_.rect.left
        : served.rect.width();
    if (!sameRow)
        rowStart_ = served;
    previous_ = served;
    started_ = true;
    // The tile to the right, else the first tile of the next row.
    DataRect next = shiftedWithin(served.rect, step, 0, f);
    if (next.isEmpty())
        next = shiftedWithin(rowStart_.rect, 0, rowStart_.rect.height(), f);
    if (next.isEmpty() || !next.liesWithin(level.bounds()))
        return;
    const int64_t columnBytes = served.rowBytes / served.rect.width();
    const int64_t rowBytes = columnBytes * next.width();
    const int64_t total = rowBytes * next.height();
    if (total > INT32_MAX || int64_t(bytes) != served.rowBytes * served.rect.height())
        return;

    if (!helper_)
        helper_ = std::make_unique<BandHelpers>(1);
    reading_ = {next, served.lo, served.hi, int32_t(rowBytes)};
    buffer_.resize(std::size_t(total));
    failed_ = false;
    auto lock = helper_->lock();
    busy_ = true;
    running_ = true;
    PyramidLevel* source = &level;
    helper_->run(
        lock,
        [this, source, next, rowBytes, format] {
            // A read that fails is only dropped: the request, if it comes, reads again and meets
            // the failure itself.
            try {
                ReadLevelRect(*source, next, buffer_.data(), int32_t(rowBytes), format);
            } catch (...) {
                failed_ = true;
            }
        },
        [this] { running_ = false; });
}

bool InputReadAhead::take(const Request& request, std::vector<uint8_t>& buffer)
{
    if (!busy_)
        return false;
    {
        auto lock = helper_->lock();
        helper_->waitUntil(lock, [this] { return !running_; });
    }
    busy_ = false;
    if (failed_ || !(reading_ == request))
        return false;
    buffer.swap(buffer_);
    return true;
}

void InputReadAhead::drop()
{
    take(Request{}, buffer_);
}

} // namespace Vemar::AdobeIFace::Stub
