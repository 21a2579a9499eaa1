#include "tools/demo/document/ResultPlanes.h"

#include "tools/demo/image/DecodedPlanes.h"
#include "tools/demo/image/DecoderMemory.h"
#include "tools/demo/image/TileRoom.h"

#include "platform/ProcessorCount.h"

#include <algorithm>
#include <exception>

namespace Vemar::Demo {

using AdobeIFace::Tessaly::TessalyPeer;
using DataStorage::DataChannel;

ResultPlanes::ResultPlanes(const DemoImage& input)
    : size_(input.width, input.height)
    , type_(input.bits == 16 ? DataStorage::ChannelType_u16 : DataStorage::ChannelType_u8)
    , channelBytes_(uint64_t(input.planeBytes()))
{
    // The result comes back over the input's tiles, as an editor writes a result back over the
    // document's own pixels: a tile nothing else holds is written where it lies.
    for (const DataChannel::ptr_t& channel : input.channels())
        blocks_.push_back({channel, nullptr});
}

ResultPlanes::~ResultPlanes() = default;

TessalyPeer::ResultSink ResultPlanes::sink()
{
    return [this](std::size_t b, uint64_t size) { return take(b, size); };
}

TessalyPeer::BlockTake ResultPlanes::take(std::size_t b, uint64_t size)
{
    const TessalyPeer::BlockTake drop = [](const char*, std::size_t) { return true; };
    if (b >= blocks_.size())
        return drop;
    if (size != channelBytes_) {
        if (sizeProblem_.empty())
            sizeProblem_ = "block " + std::to_string(b) + " of the result has " + std::to_string(size)
                + " bytes, not the image's " + std::to_string(channelBytes_);
        return drop;
    }
    Block& block = blocks_[b];
    try {
        if (!store_)
            store_ = std::make_unique<ResultStore>(Platform::usableProcessorCount() >= 2 ? 1 : 0);
        if (!block.channel)
            block.channel = new DataChannel(size_, type_);
        block.writer
            = std::make_unique<DataStorage::ChannelStreamWriter>(*block.channel, block.channel->bounds(), bandBuffer_);
        block.taken = 0;
    } catch (const std::exception&) {
        // The channel, or the band of rows its writer gathers them in, could not be had.
        const int64_t rows = std::max(1, size_.height());
        refusal_ = OutOfMemory(channelBytes_ / uint64_t(rows) * uint64_t(std::min<int64_t>(64, rows)));
        return [](const char*, std::size_t) { return false; };
    }
    return [this, b](const char* data, std::size_t count) { return store(b, data, count); };
}

bool ResultPlanes::store(std::size_t b, const char* data, std::size_t count)
{
    Block& block = blocks_[b];
    if (count > channelBytes_ - block.taken) {
        if (sizeProblem_.empty())
            sizeProblem_ = "block " + std::to_string(b) + " of the result runs past the image's "
                + std::to_string(channelBytes_) + " bytes";
        return true;
    }
    try {
        refusal_ = TileRoomProblem(count);
        if (!refusal_.empty())
            return false;
        block.taken += count;
        // A store that failed behind the arrival is told at the next chunk, and at the last one
        // once every chunk is stored: the exchange breaks before the result is done either way.
        const bool last = b + 1 == blocks_.size() && block.taken == channelBytes_;
        if (!store_->take(*block.writer, data, count) || (last && !store_->drain()))
            refusal_ = OutOfMemory(store_->failedBytes() != 0 ? store_->failedBytes() : count);
    } catch (const std::exception&) {
        refusal_ = OutOfMemory(count);
    }
    return refusal_.empty();
}

std::optional<DemoImage> ResultPlanes::image(
    const DemoImage& input, const ProfileChoice& profile, std::size_t blocksReceived, std::string& error)
{
    // Every chunk taken is stored first; then the store's thread and queue go.
    if (store_ && !store_->drain()) {
        error = OutOfMemory(store_->failedBytes());
        return std::nullopt;
    }
    store_.reset();
    if (blocksReceived < blocks_.size()) {
        error = "Tendril sent " + std::to_string(blocksReceived) + " blocks, fewer than the image's "
            + std::to_string(blocks_.size()) + " channels";
        return std::nullopt;
    }
    if (!sizeProblem_.empty()) {
        error = sizeProblem_;
        return std::nullopt;
    }
    for (std::size_t b = 0; b < blocks_.size(); ++b) {
        if (!blocks_[b].writer || blocks_[b].writer->remaining() != 0) {
            error = "block " + std::to_string(b) + " of the result ends short of the image's "
                + std::to_string(channelBytes_) + " bytes";
            return std::nullopt;
        }
    }
    DemoImage out;
    out.width = input.width;
    out.height = input.height;
    out.model = input.model;
    out.bits = input.bits;
    out.embeddedProfile = profile.ownProfile;
    out.iccProfile = profile.ownProfile ? input.iccProfile : QByteArray();
    out.iccProfileName = profile.ownProfile ? input.iccProfileName : QByteArray();
    out.srgb = input.srgb && !input.embeddedProfile;
    out.srgbIntent = input.srgbIntent;
    out.pngChunks = input.pngChunks;
    out.format = input.format;
    const std::size_t colours = std::size_t(ChannelsOf(input.model));
    for (std::size_t b = 0; b < blocks_.size(); ++b)
        (b < colours ? out.planes.emplace_back() : out.alpha) = std::move(blocks_[b].channel);
    blocks_.clear();
    return out;
}

} // namespace Vemar::Demo
