#include "datastorage/transfers/ChannelByteStream.h"

#include "datastorage/channels/DataChannel.h"
#include "datastorage/transfers/BandStoreQueue.h"

#include <algorithm>
#include <cstring>
#include <utility>

namespace Vemar::DataStorage {

namespace {

// Bands larger than this are stored on the caller's thread: the helpers' buffers would cost more
// memory than their speed is worth.
constexpr std::size_t MaxQueuedBandBytes = std::size_t(16) << 20;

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
    // Helpers pay off only over several bands, and each holds a band buffer of its own.
    const std::size_t bandBytes = pitch_ * std::size_t(DataChannel::TileSide);
    if (helpers > 0 && total_ > 2 * bandBytes && bandBytes <= MaxQueuedBandBytes)
        queue_ = std::make_unique<BandStoreQueue>(channel, helpers, bandBytes);
}

ChannelStreamWriter::~ChannelStreamWriter() = default;

void ChannelStreamWriter::finish()
{
    if (queue_)
        queue_->finish();
}

bool ChannelStreamWriter::writeQueued(const uint8_t* in, std::size_t size)
{
    while (size > 0) {
        const std::size_t bandBytes = std::size_t(bandBottom_ - bandTop_) * pitch_;
        if (queued_ == nullptr)
            queued_ = queue_->take();
        const std::size_t n = std::min(size, bandBytes - bandFill_);
        std::memcpy(queued_ + bandFill_, in, n);
        bandFill_ += n;
        in += n;
        size -= n;
        done_ += n;
        if (bandFill_ == bandBytes) {
            queue_->store(std::exchange(queued_, nullptr), DataRect(rect_.left, bandTop_, rect_.right, bandBottom_),
                int64_t(pitch_));
            nextBand();
        }
    }
    return true;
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

bool ChannelStreamWriter::write(const void* data, std::size_t size)
{
    if (size > remaining())
        return false;
    const auto* in = static_cast<const uint8_t*>(data);
    if (queue_)
        return writeQueued(in, size);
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
