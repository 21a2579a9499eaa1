#include "tools/demo/readers/ImageOrientation.h"

#include "tools/demo/image/DecodedPlanes.h"
#include "tools/demo/image/DecoderMemory.h"
#include "tools/demo/image/TileRoom.h"

#include <algorithm>
#include <cstring>
#include <exception>
#include <vector>

namespace Vemar::Demo {

namespace {

struct Point
{
    int64_t x;
    int64_t y;
};

// Where pixel (x, y) of the oriented image lies in the stored one of width x height pixels.
Point sourceOf(int orientation, int64_t x, int64_t y, int64_t width, int64_t height)
{
    switch (orientation) {
    case 2:
        return {width - 1 - x, y};
    case 3:
        return {width - 1 - x, height - 1 - y};
    case 4:
        return {x, height - 1 - y};
    case 5:
        return {y, x};
    case 6:
        return {y, height - 1 - x};
    case 7:
        return {width - 1 - y, height - 1 - x};
    case 8:
        return {width - 1 - y, x};
    default:
        return {x, y};
    }
}

// The source rectangle that the oriented rows top .. bottom - 1 come from: the box around the
// places of their first and last pixels.
DataStorage::DataRect sourceOfRows(
    int orientation, int64_t top, int64_t bottom, int64_t outWidth, int64_t width, int64_t height)
{
    const Point a = sourceOf(orientation, 0, top, width, height);
    const Point b = sourceOf(orientation, outWidth - 1, bottom - 1, width, height);
    return DataStorage::DataRect(int32_t(std::min(a.x, b.x)), int32_t(std::min(a.y, b.y)),
        int32_t(std::max(a.x, b.x) + 1), int32_t(std::max(a.y, b.y) + 1));
}

// The oriented channel, sample by sample of Bytes bytes, a band of tile rows at a time: what the
// band comes from is read from the tiles (for a turn, a strip of as many columns), its samples
// moved into the band and the band stored, so that neither channel is ever held whole. Empty when
// it is done; else why not.
template <std::size_t Bytes>
std::string orientChannel(const DataStorage::DataChannel& from, DataStorage::DataChannel& to, int orientation)
{
    using DataStorage::DataChannel;
    const int64_t width = from.width();
    const int64_t height = from.height();
    const int64_t outWidth = to.width();
    std::vector<uint8_t> source;
    std::vector<uint8_t> band;
    for (int64_t top = 0; top < to.height(); top += DataChannel::TileSide) {
        const int64_t bottom = std::min<int64_t>(top + DataChannel::TileSide, to.height());
        const DataStorage::DataRect rect = sourceOfRows(orientation, top, bottom, outWidth, width, height);
        const int64_t sourceWidth = rect.width();
        source.resize(std::size_t(sourceWidth * rect.height()) * Bytes);
        band.resize(std::size_t(outWidth * (bottom - top)) * Bytes);
        const std::string room = TileRoomProblem(band.size());
        if (!room.empty())
            return room;
        from.readRect(rect, source.data(), sourceWidth * int64_t(Bytes));
        for (int64_t y = top; y < bottom; ++y)
            for (int64_t x = 0; x < outWidth; ++x) {
                const Point s = sourceOf(orientation, x, y, width, height);
                std::memcpy(band.data() + std::size_t((y - top) * outWidth + x) * Bytes,
                    source.data() + std::size_t((s.y - rect.top) * sourceWidth + s.x - rect.left) * Bytes, Bytes);
            }
        to.writeRect(DataStorage::DataRect(0, int32_t(top), int32_t(outWidth), int32_t(bottom)), band.data(),
            outWidth * int64_t(Bytes));
    }
    return {};
}

} // namespace

bool Orient(DemoImage& image, int orientation, std::string& error) noexcept
{
    if (orientation < 2 || orientation > 8)
        return true;
    using DataStorage::DataChannel;
    const bool turned = orientation >= 5;
    const QSize size = turned ? QSize(image.height, image.width) : QSize(image.width, image.height);
    try {
        // Each stored channel goes as soon as it is oriented, so that the image is held once and a
        // channel besides.
        std::vector<DataChannel::ptr_t> channels = image.channels();
        image.planes.clear();
        image.alpha = nullptr;
        for (DataChannel::ptr_t& channel : channels) {
            DataChannel::ptr_t oriented(new DataChannel(size, channel->channelType()));
            error = image.bits == 16 ? orientChannel<2>(*channel, *oriented, orientation)
                                     : orientChannel<1>(*channel, *oriented, orientation);
            if (!error.empty())
                return false;
            channel = std::move(oriented);
        }
        if (channels.size() > std::size_t(ChannelsOf(image.model))) {
            image.alpha = channels.back();
            channels.pop_back();
        }
        image.planes = std::move(channels);
    } catch (const std::exception&) {
        error = OutOfMemory();
        return false;
    }
    image.width = size.width();
    image.height = size.height();
    return true;
}

std::string OrientationText(int orientation)
{
    switch (orientation) {
    case 2:
        return "mirrored left to right";
    case 3:
        return "turned 180 degrees";
    case 4:
        return "mirrored top to bottom";
    case 5:
        return "mirrored left to right and turned 90 degrees anticlockwise";
    case 6:
        return "turned 90 degrees clockwise";
    case 7:
        return "mirrored left to right and turned 90 degrees clockwise";
    case 8:
        return "turned 90 degrees anticlockwise";
    default:
        return {};
    }
}

} // namespace Vemar::Demo
