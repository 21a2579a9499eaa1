/*
 * Holds the channels of an image by identifier and answers what they amount to: size, element
 * type, colour model and opacity. Channels enter one by one through setChannel or as a set through
 * replaceChannels and takeChannels, and channelCount_ has to follow the filled slots each time,
 * since a count of 0 is what tells setChannel to take the size from the next channel.
 */
#include "thumbnail/image/ThumbnailImage.h"

#include <algorithm>
#include <utility>

namespace Vemar::Glimmet {

void ThumbnailImage::setChannel(int id, DataStorage::DataChannel::ptr_t channel)
{
    if (id < 0 || id >= ChannelSlots || !channel || channels_[id])
        return;
    if (channelCount_ == 0) {
        width_ = channel->width();
        height_ = channel->height();
    }
    channels_[id] = std::move(channel);
    ++channelCount_;
}

void ThumbnailImage::replaceChannels(const Channels& channels, std::int32_t width, std::int32_t height)
{
    channels_ = channels;
    // Counted afresh, because the new set may have empty slots anywhere.
    channelCount_ = static_cast<int>(
        std::count_if(channels_.begin(), channels_.end(), [](const auto& c) { return c != nullptr; }));
    width_ = width;
    height_ = height;
}

void ThumbnailImage::takeChannels(ThumbnailImage&& other)
{
    channels_ = std::move(other.channels_);
    channelCount_ = other.channelCount_;
    width_ = other.width_;
    height_ = other.height_;
    other.channels_ = {};
    // With the count at 0, the next channel stored in the other image sets its size again.
    other.channelCount_ = 0;
}

int ThumbnailImage::firstType() const
{
    for (const auto& channel : channels_) {
        if (channel)
            return channel->elementType();
    }
    return 0;
}

ColorModel ThumbnailImage::colorModel() const
{
    const auto has = [this](int id) { return channels_[id] != nullptr; };
    const bool gray = has(Gray);
    const bool indexed = has(Indexed);
    const bool anyRgb = has(Red) || has(Green) || has(Blue);
    const bool allRgb = has(Red) && has(Green) && has(Blue);
    const bool anyCmyk = has(Cyan) || has(Magenta) || has(Yellow) || has(Black);
    const bool allCmyk = has(Cyan) && has(Magenta) && has(Yellow) && has(Black);
    const bool anyLab = has(LabL) || has(LabA) || has(LabB);
    const bool allLab = has(LabL) && has(LabA) && has(LabB);

    // A model needs its full set and no channel of another model. Red, Green, Blue and Alpha give
    // Rgb; adding Gray, or leaving out Blue, gives None. Alpha and the slots without a name have
    // no say.
    if (allRgb && !gray && !indexed && !anyCmyk && !anyLab)
        return ColorModel::Rgb;
    if (allCmyk && !gray && !indexed && !anyRgb && !anyLab)
        return ColorModel::Cmyk;
    if (allLab && !gray && !indexed && !anyRgb && !anyCmyk)
        return ColorModel::Lab;
    if (gray && !indexed && !anyRgb && !anyCmyk && !anyLab)
        return ColorModel::Gray;
    if (indexed && !gray && !anyRgb && !anyCmyk && !anyLab)
        return ColorModel::Indexed;
    return ColorModel::None;
}

bool ThumbnailImage::readAlphaRow(std::int32_t y, std::uint8_t* destination) const
{
    if (y < 0 || y >= height_)
        return false;
    const auto& alpha = channels_[Alpha];
    // readRow writes as many samples as the alpha channel is wide, so another width would overrun
    // the destination or leave its tail unset. It also fails for samples that are not 8-bit and
    // for rows below a shorter alpha channel, and those rows come out opaque.
    if (alpha && alpha->width() == width_ && alpha->readRow(y, destination))
        return true;
    std::fill(destination, destination + std::max(width_, 0), std::uint8_t(255));
    return true;
}

} // namespace Vemar::Glimmet
