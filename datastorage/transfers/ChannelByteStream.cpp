#include "datastorage/transfers/ChannelByteStream.h"

#include "datastorage/channels/DataChannel.h"
#include "kernels/PlainCopy.h"

#include <algorithm>
#include <utility>

namespace Vemar::DataStorage {

namespace {

// The end of the tile row band that starts at row top, within the rectangle.
int32_t bandEnd(int32_t top, const DataRect& rect)
{
    const int32_t next = (top & ~(DataChannel::TileSide - 1)) + DataChannel::TileSide;
    return std::min(next, rect.bottom);
}

// A band or row buffer, grown to hold `bytes` (what it held is not kept: it grows only as a band
// or row begins).
uint8_t* bufferOf(Platform::PageRegion& buffer, std::size_t bytes)
{
    if (buffer.size() < bytes)
        buffer = Platform::PageRegion(bytes);
    return buffer.data();
}

} // namespace

ChannelStreamBands::ChannelStreamBands(const DataRect& rect, int32_t elementSize)
    : rect_(rect)
    , pitch_(std::size_t(rect.width()) * std::size_t(elementSize))
    , total_(uint64_t(pitch_) * uint64_t(rect.height()))
    , top_(rect.top)
    , bottom_(bandEnd(rect.top, rect))
{ }

void ChannelStreamBands::next()
{
    top_ = bottom_;
    bottom_ = bandEnd(top_, rect_);
}

int32_t ChannelStreamBands::bandTopAt(uint64_t taken) const
{
    if (pitch_ == 0 || taken >= total_)
        return rect_.bottom;
    const auto row = int32_t(int64_t(rect_.top) + int64_t(taken / pitch_));
    return std::max(rect_.top, row & ~(DataChannel::TileSide - 1));
}

DataRect ChannelStreamBands::rowsAhead(uint64_t taken, uint64_t more) const
{
    const int32_t top = bandTopAt(taken);
    if (top >= rect_.bottom)
        return DataRect();
    const uint64_t rows = (taken + std::min(more, total_ - taken) + pitch_ - 1) / pitch_;
    const int64_t bottom = std::min<int64_t>(int64_t(rect_.top) + int64_t(rows), rect_.bottom);
    return DataRect(rect_.left, top, rect_.right, int32_t(bottom));
}

DataRect ChannelStreamBands::rowsBefore(uint64_t taken) const
{
    return DataRect(rect_.left, rect_.top, rect_.right, bandTopAt(taken));
}

ChannelStreamWriter::ChannelStreamWriter(DataChannel& channel, const DataRect& rect)
    : ChannelStreamWriter(channel, rect, ownBand_)
{ }

ChannelStreamWriter::ChannelStreamWriter(DataChannel& channel, const DataRect& rect, Platform::PageRegion& bandBuffer)
    : channel_(channel)
    , bands_(rect, channel.elementSize())
    , band_(bandBuffer)
{ }

bool ChannelStreamWriter::storeBand(const uint8_t* rows)
{
    const DataRect band = bands_.band();
    const auto pitch = int64_t(bands_.pitch());
    bands_.next();
    bandFill_ = 0;
    const bool stored = channel_.writeRect(band, rows, pitch);
    // The last band stored, its own band buffer is not needed again.
    if (bands_.remaining() == 0)
        ownBand_ = Platform::PageRegion();
    return stored;
}

bool ChannelStreamWriter::write(const void* data, std::size_t size)
{
    if (size > remaining())
        return false;
    const auto* in = static_cast<const uint8_t*>(data);
    while (size > 0) {
        const std::size_t bandBytes = bands_.bandBytes();
        // A band that lies whole in the piece goes to the tiles from there.
        const bool direct = bandFill_ == 0 && size >= bandBytes;
        const std::size_t n = direct ? bandBytes : std::min(size, bandBytes - bandFill_);
        const uint8_t* rows = in;
        if (!direct) {
            uint8_t* buffer = bufferOf(band_, bandBytes);
            CopyPlain(buffer + bandFill_, in, n);
            rows = buffer;
        }
        bandFill_ += n;
        in += n;
        size -= n;
        bands_.advance(n);
        if (bandFill_ == bandBytes && !storeBand(rows))
            return false;
    }
    return true;
}

ChannelStreamReader::ChannelStreamReader(const DataChannel& channel, const DataRect& rect)
    : ChannelStreamReader(channel, rect, ownRow_)
{ }

ChannelStreamReader::ChannelStreamReader(
    const DataChannel& channel, const DataRect& rect, Platform::PageRegion& rowBuffer)
    : channel_(channel)
    , rect_(rect)
    , pitch_(std::size_t(rect.width()) * std::size_t(channel.elementSize()))
    , total_(uint64_t(pitch_) * uint64_t(rect.height()))
    , row_(rowBuffer)
{ }

std::size_t ChannelStreamReader::rowBufferBytes(const DataRect& rect, int32_t elementSize)
{
    if (rect.isEmpty())
        return 0;
    return std::size_t(rect.width()) * std::size_t(elementSize);
}

bool ChannelStreamReader::read(void* out, std::size_t size)
{
    if (size > remaining())
        return false;
    auto* to = static_cast<uint8_t*>(out);
    while (size > 0) {
        const auto inRow = std::size_t(taken_ % pitch_);
        const auto row = int32_t(int64_t(rect_.top) + int64_t(taken_ / pitch_));
        std::size_t n = 0;
        if (inRow == 0 && size >= pitch_) {
            const auto rows = int32_t(size / pitch_);
            channel_.readRect(DataRect(rect_.left, row, rect_.right, row + rows), to, int64_t(pitch_));
            n = std::size_t(rows) * pitch_;
        } else {
            if (loadedRow_ != row) {
                channel_.readRect(
                    DataRect(rect_.left, row, rect_.right, row + 1), bufferOf(row_, pitch_), int64_t(pitch_));
                loadedRow_ = row;
            }
            n = std::min(size, pitch_ - inRow);
            CopyPlain(to, row_.data() + inRow, n);
        }
        taken_ += n;
        to += n;
        size -= n;
    }
    return true;
}

} // namespace Vemar::DataStorage
