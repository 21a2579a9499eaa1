#include "datastorage/transfers/ChannelByteStream.h"

#include "datastorage/channels/DataChannel.h"
#include "datastorage/transfers/BandHelpers.h"

#include <algorithm>
#include <cstring>
#include <utility>

namespace Vemar::DataStorage {

namespace {

// Bands larger than this move on the caller's thread: the helpers' buffers would cost more
// memory than their speed is worth.
constexpr std::size_t MaxHelperBandBytes = std::size_t(16) << 20;

// The end of the tile row band that starts at row top, within the rectangle.
int32_t bandEnd(int32_t top, const DataRect& rect)
{
    const int32_t next = (top & ~(DataChannel::TileSide - 1)) + DataChannel::TileSide;
    return std::min(next, rect.bottom);
}

} // namespace

ChannelStreamWriter::ChannelStreamWriter(DataChannel& channel, const DataRect& rect, int32_t helpers)
    : channel_(channel)
    , rect_(rect)
    , pitch_(std::size_t(rect.width()) * std::size_t(channel.elementSize()))
    , total_(uint64_t(pitch_) * uint64_t(rect.height()))
    , bandTop_(rect.top)
    , bandBottom_(bandEnd(rect.top, rect))
{
    // Helpers pay off over several bands, each of a size worth a buffer per helper.
    const std::size_t bandBytes = pitch_ * std::size_t(DataChannel::TileSide);
    if (helpers <= 0 || rect.height() <= 2 * DataChannel::TileSide || bandBytes > MaxHelperBandBytes)
        return;
    // One buffer for each helper at work and one more for the caller to fill meanwhile.
    for (int32_t i = 0; i <= helpers; ++i) {
        buffers_.emplace_back(new uint8_t[bandBytes]);
        free_.push_back(buffers_.back().get());
    }
    helpers_ = std::make_unique<BandHelpers>(helpers);
}

ChannelStreamWriter::~ChannelStreamWriter() = default;

void ChannelStreamWriter::finish()
{
    if (!helpers_)
        return;
    auto lock = helpers_->lock();
    helpers_->waitUntil(lock, [this] { return storing_ == 0; });
}

void ChannelStreamWriter::flushBand(const uint8_t* rows)
{
    channel_.writeRect(DataRect(rect_.left, bandTop_, rect_.right, bandBottom_), rows, int64_t(pitch_));
}

void ChannelStreamWriter::nextBand()
{
    bandTop_ = bandBottom_;
    bandBottom_ = bandEnd(bandTop_, rect_);
    bandFill_ = 0;
}

void ChannelStreamWriter::writeThroughHelpers(const uint8_t* in, std::size_t size)
{
    while (size > 0) {
        const std::size_t bandBytes = std::size_t(bandBottom_ - bandTop_) * pitch_;
        if (filling_ == nullptr) {
            auto lock = helpers_->lock();
            helpers_->waitUntil(lock, [this] { return !free_.empty(); });
            filling_ = free_.back();
            free_.pop_back();
        }
        const std::size_t n = std::min(size, bandBytes - bandFill_);
        std::memcpy(filling_ + bandFill_, in, n);
        bandFill_ += n;
        in += n;
        size -= n;
        done_ += n;
        if (bandFill_ < bandBytes)
            continue;
        // Bands lie in tile rows of their own, so no two helpers ever write one tile.
        uint8_t* rows = std::exchange(filling_, nullptr);
        const DataRect band(rect_.left, bandTop_, rect_.right, bandBottom_);
        auto lock = helpers_->lock();
        ++storing_;
        helpers_->run(
            lock, [this, rows, band] { channel_.writeRect(band, rows, int64_t(pitch_)); },
            [this, rows] {
                free_.push_back(rows);
                --storing_;
            });
        lock.unlock();
        nextBand();
    }
}

bool ChannelStreamWriter::write(const void* data, std::size_t size)
{
    if (size > remaining())
        return false;
    const auto* in = static_cast<const uint8_t*>(data);
    if (helpers_) {
        writeThroughHelpers(in, size);
        return true;
    }
    while (size > 0) {
        const std::size_t bandBytes = std::size_t(bandBottom_ - bandTop_) * pitch_;
        if (bandFill_ == 0 && size >= bandBytes) {
            flushBand(in);
        } else {
            if (band_.size() < bandBytes)
                band_.resize(bandBytes);
            const std::size_t n = std::min(size, bandBytes - bandFill_);
            std::memcpy(band_.data() + bandFill_, in, n);
            bandFill_ += n;
            in += n;
            size -= n;
            done_ += n;
            if (bandFill_ == bandBytes) {
                flushBand(band_.data());
                nextBand();
            }
            continue;
        }
        in += bandBytes;
        size -= bandBytes;
        done_ += bandBytes;
        nextBand();
    }
    return true;
}

ChannelStreamReader::ChannelStreamReader(const DataChannel& channel, const DataRect& rect)
    : channel_(channel)
    , rect_(rect)
    , pitch_(std::size_t(rect.width()) * std::size_t(channel.elementSize()))
    , total_(uint64_t(pitch_) * uint64_t(rect.height()))
    , bandTop_(rect.top)
    , bandBottom_(bandEnd(rect.top, rect))
{ }

void ChannelStreamReader::nextBand()
{
    bandTop_ = bandBottom_;
    bandBottom_ = bandEnd(bandTop_, rect_);
    bandTaken_ = 0;
    bandLoaded_ = false;
}

bool ChannelStreamReader::read(void* out, std::size_t size)
{
    if (size > remaining())
        return false;
    auto* to = static_cast<uint8_t*>(out);
    while (size > 0) {
        const DataRect band(rect_.left, bandTop_, rect_.right, bandBottom_);
        const std::size_t bandBytes = std::size_t(bandBottom_ - bandTop_) * pitch_;
        if (bandTaken_ == 0 && size >= bandBytes) {
            channel_.readRect(band, to, int64_t(pitch_));
            to += bandBytes;
            size -= bandBytes;
            done_ += bandBytes;
            nextBand();
            continue;
        }
        if (!bandLoaded_) {
            if (band_.size() < bandBytes)
                band_.resize(bandBytes);
            channel_.readRect(band, band_.data(), int64_t(pitch_));
            bandLoaded_ = true;
        }
        const std::size_t n = std::min(size, bandBytes - bandTaken_);
        std::memcpy(to, band_.data() + bandTaken_, n);
        bandTaken_ += n;
        to += n;
        size -= n;
        done_ += n;
        if (bandTaken_ == bandBytes)
            nextBand();
    }
    return true;
}

} // namespace Vemar::DataStorage
