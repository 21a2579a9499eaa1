#include "adobeiface/filterrun/ResultBlocks.h"

#include "datastorage/tiles/TileDataAllocator.h"
#include "kernels/StreamedCopy.h"

#include <algorithm>
#include <cstring>
#include <utility>

namespace Vemar::AdobeIFace::Stub {

using namespace DataStorage;

void ResultBlocks::add(const DataChannel& channel)
{
    DataChannel::ptr_t snapshot(new DataChannel(channel));
    channels_.push_back(std::move(snapshot));
}

void ResultBlocks::reserve(std::size_t chunkBytes)
{
    std::size_t row = 0;
    bool chunked = false;
    for (std::size_t k = 0; k < channels_.size(); ++k) {
        const DataChannel& channel = *channels_[k];
        row = std::max(row, ChannelStreamReader::rowBufferBytes(channel.bounds(), channel.elementSize()));
        chunked = chunked || bytes(k) > chunkBytes;
    }
    // Only a block of more than one chunk reads one ahead.
    const std::size_t ahead = chunked ? chunkBytes + AheadOffset : 0;
    if (row_.size() < row)
        row_ = Platform::PageRegion(row);
    if (ahead_.size() < ahead)
        ahead_ = Platform::PageRegion(ahead);
    TileDataAllocator::reserveForReads();
}

uint64_t ResultBlocks::bytes(std::size_t block) const
{
    const DataChannel& channel = *channels_[block];
    return uint64_t(channel.width()) * uint64_t(channel.height()) * uint64_t(channel.elementSize());
}

void ResultBlocks::begin(std::size_t block)
{
    reader_.reset();
    aheadOffset_ = -1;
    const DataChannel& channel = *channels_[block];
    if (bytes(block) > 0)
        reader_.emplace(channel, channel.bounds(), row_);
}

bool ResultBlocks::read(char* out, uint64_t offset, std::size_t count)
{
    if (aheadOffset_ >= 0 && uint64_t(aheadOffset_) == offset && aheadCount_ == count) {
        // Into the mapping, which Tessaly's processor reads next.
        CopyStreamed(out, ahead_.data() + AheadOffset, count);
        aheadOffset_ = -1;
        return true;
    }
    return reader_ && reader_->read(out, count);
}

void ResultBlocks::readAhead(uint64_t offset, std::size_t count)
{
    aheadOffset_ = -1;
    if (!reader_ || aheadRoom() < count)
        return;
    if (reader_->read(ahead_.data() + AheadOffset, count)) {
        aheadOffset_ = int64_t(offset);
        aheadCount_ = count;
    }
}

} // namespace Vemar::AdobeIFace::Stub
