#pragma once

#include "thumbnail/image/DataChannel.h"
#include "thumbnail/image/ProfileData.h"

#include <array>
#include <cstdint>

namespace Vemar::Glimmet {

// Colour models that a thumbnail can be drawn in, told by which channel slots are present.
enum class ColorModel : int
{
    None = 0,
    Rgb = 2,
    Cmyk = 3,
    Lab = 4,
    Gray = 1,
    Indexed = 5,
};

// A document's image in memory, as read from a full-image or preview chunk: up to 25 channels,
// indexed by channel identifier, of one common size and element type, and the profile to render
// them with.
class ThumbnailImage
{
public:
    static constexpr int ChannelSlots = 25;
    enum ChannelId : int
    {
        Gray = 1,
        Red = 2,
        Green = 3,
        Blue = 4,
        Cyan = 5,
        Magenta = 6,
        Yellow = 7,
        Black = 8,
        LabL = 9,
        LabA = 10,
        LabB = 11,
        Indexed = 12,
        Alpha = 13,
    };
    using Channels = std::array<DataStorage::DataChannel::ptr_t, ChannelSlots>;

    int channelCount() const { return channelCount_; }
    std::int32_t width() const { return width_; }
    std::int32_t height() const { return height_; }

    const DataStorage::DataChannel::ptr_t& channel(int id) const { return channels_.at(id); }
    const Channels& channels() const { return channels_; }

    // Stores the channel in slot id when that slot is empty (a filled slot keeps its channel) and
    // counts it; the first channel stored gives the image its size. Ids outside 0..24 are ignored.
    void setChannel(int id, DataStorage::DataChannel::ptr_t channel);
    // Puts a new set of channels and a new size in place of the old ones; the profile stays.
    void replaceChannels(const Channels& channels, std::int32_t width, std::int32_t height);
    // Takes over another image's channels, count and size; this image's profile stays.
    void takeChannels(ThumbnailImage&& other);

    // Element type of the lowest-numbered present channel, 0 when there is none.
    int firstType() const;
    ColorModel colorModel() const;

    // Row y of the alpha channel as 8-bit samples; an image without an 8-bit alpha channel is
    // opaque, every sample 255. False when y is not a row of the image.
    bool readAlphaRow(std::int32_t y, std::uint8_t* destination) const;

    const CMM::ProfileData::ptr_t& profile() const { return profile_; }
    void setProfile(CMM::ProfileData::ptr_t profile) { profile_ = std::move(profile); }

private:
    int channelCount_ = 0;
    std::int32_t width_ = 0;
    std::int32_t height_ = 0;
    Channels channels_;
    CMM::ProfileData::ptr_t profile_;
};

} // namespace Vemar::Glimmet
