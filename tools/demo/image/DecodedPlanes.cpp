#include "tools/demo/image/DecodedPlanes.h"

#include "tools/demo/image/DecoderMemory.h"

#include "datastorage/channels/DataChannel.h"
#include "tools/demo/image/TileRoom.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <stdexcept>

namespace Vemar::Demo {

namespace {

std::string claimOf(const char* format, int64_t width, int64_t height)
{
    return std::string("the ") + format + " file claims " + std::to_string(width) + " x " + std::to_string(height)
        + " pixels";
}

} // namespace

std::string SizeProblem(const char* format, int64_t width, int64_t height)
{
    using DataStorage::DataChannel;
    const int64_t side = DataChannel::TileSide;
    const std::string claim = claimOf(format, width, height);
    if (width <= 0 || height <= 0)
        return claim + ", an empty image";
    if (width > DataChannel::MaxSide || height > DataChannel::MaxSide
        || (width + side - 1) / side * ((height + side - 1) / side) > DataChannel::MaxTiles)
        return claim + ", more than the image store takes (sides up to " + std::to_string(DataChannel::MaxSide)
            + " pixels, " + std::to_string(DataChannel::MaxTiles * side * side) + " pixels in all)";
    return {};
}

std::string BlockProblem(const char* format, int64_t width, int64_t height, int32_t bits)
{
    // Within the store's limits, so the product does not overflow.
    const int64_t channelBytes = width * height * (bits / 8);
    if (channelBytes <= int64_t(UINT32_MAX))
        return {};
    return claimOf(format, width, height) + " of " + std::to_string(bits) + " bits a sample: a channel of "
        + std::to_string(channelBytes) + " bytes, more than the exchange with Tendril carries in one block ("
        + std::to_string(UINT32_MAX) + " bytes)";
}

using DataStorage::DataChannel;

struct ArrivingRows
{
    int32_t top = 0; // the rows top .. bottom - 1, a band of tile rows, are held in bands
    int32_t bottom = 0;
    std::vector<std::vector<uint8_t>> bands; // one a channel (colours, then alpha), rows of width samples
    std::vector<bool> stored; // for each band of the image, whether its rows went into the tiles
    std::string problem; // why the last store failed
};

namespace {

std::size_t sampleBytes(const DemoImage& image)
{
    return std::size_t(image.bits / 8);
}

// The image's channels, of zero tiles, and the buffers of its first band.
void startPlanes(DemoImage& image, bool withAlpha)
{
    const QSize size(image.width, image.height);
    const DataStorage::ChannelType type = image.bits == 16 ? DataStorage::ChannelType_u16 : DataStorage::ChannelType_u8;
    auto arriving = std::make_shared<ArrivingRows>();
    arriving->bottom = std::min(DataChannel::TileSide, image.height);
    const std::size_t bandBytes = std::size_t(image.width) * std::size_t(arriving->bottom) * sampleBytes(image);
    image.planes.clear();
    for (int32_t c = 0; c < ChannelsOf(image.model); ++c)
        image.planes.emplace_back(new DataChannel(size, type));
    image.alpha = withAlpha ? DataChannel::ptr_t(new DataChannel(size, type)) : nullptr;
    arriving->bands.assign(image.planes.size() + (withAlpha ? 1 : 0), std::vector<uint8_t>(bandBytes));
    arriving->stored.assign(std::size_t((image.height + DataChannel::TileSide - 1) / DataChannel::TileSide), false);
    image.arriving = std::move(arriving);
}

// The band buffers follow the width a header claims, not the data: an image a billion pixels wide
// would take gigabytes of them before its first row. False, with the reason held as the problem,
// when they are more than a decoder may take.
bool bandsFit(DemoImage& image, bool withAlpha)
{
    if (image.bandsWeighed)
        return true;
    const std::size_t channels = std::size_t(ChannelsOf(image.model) + (withAlpha ? 1 : 0));
    const int32_t rows = std::min(DataChannel::TileSide, image.height);
    const std::string problem = DecoderMemoryProblem(BandBytes(image.width, image.height, image.bits, channels),
        "the demo holds a band of " + std::to_string(rows) + " rows of each of its " + std::to_string(channels)
            + " channels while the rows arrive, for its " + std::to_string(image.width) + " x "
            + std::to_string(image.height) + " pixels");
    if (problem.empty())
        return true;
    image.arriving = std::make_shared<ArrivingRows>();
    image.arriving->problem = problem;
    return false;
}

DataStorage::DataRect bandRect(const DemoImage& image, const ArrivingRows& arriving)
{
    return DataStorage::DataRect(0, arriving.top, image.width, arriving.bottom);
}

// Stores the band's rows in the tiles, each tile tested as its write ends; false, with the problem
// noted, when there is no room for them.
bool storeBand(DemoImage& image, ArrivingRows& arriving)
{
    const std::vector<DataChannel::ptr_t> channels = image.channels();
    const DataStorage::DataRect band = bandRect(image, arriving);
    const auto pitch = int64_t(image.width) * int64_t(sampleBytes(image));
    arriving.problem = TileRoomProblem(uint64_t(pitch) * uint64_t(band.height()) * channels.size());
    if (!arriving.problem.empty())
        return false;
    for (std::size_t c = 0; c < channels.size(); ++c)
        if (!channels[c]->writeRect(band, arriving.bands[c].data(), pitch))
            return false;
    arriving.stored[std::size_t(arriving.top / DataChannel::TileSide)] = true;
    return true;
}

// Makes the band that holds row the one held: its rows as the tiles hold them when they were
// stored before, else zero.
bool enterBand(DemoImage& image, ArrivingRows& arriving, int32_t row)
{
    arriving.top = row / DataChannel::TileSide * DataChannel::TileSide;
    arriving.bottom = std::min(arriving.top + DataChannel::TileSide, image.height);
    const std::vector<DataChannel::ptr_t> channels = image.channels();
    const DataStorage::DataRect band = bandRect(image, arriving);
    const auto pitch = int64_t(image.width) * int64_t(sampleBytes(image));
    const bool stored = arriving.stored[std::size_t(arriving.top / DataChannel::TileSide)];
    for (std::size_t c = 0; c < channels.size(); ++c) {
        if (!stored)
            std::fill(arriving.bands[c].begin(), arriving.bands[c].end(), uint8_t(0));
        else if (!channels[c]->readRect(band, arriving.bands[c].data(), pitch))
            return false;
    }
    return true;
}

// For the frames that no exception may leave: what ran out, noted as the problem; needed, the
// bytes that could not be had, when known.
bool outOfRoom(DemoImage& image, uint64_t needed = 0) noexcept
{
    try {
        if (!image.arriving)
            image.arriving = std::make_shared<ArrivingRows>();
        if (image.arriving->problem.empty())
            image.arriving->problem = OutOfMemory(needed);
    } catch (...) {
        // WhyNoRoom says as much without it.
    }
    return false;
}

} // namespace

uint64_t BandBytes(int64_t width, int64_t height, int32_t bits, uint64_t channels)
{
    return uint64_t(width) * uint64_t(std::min<int64_t>(DataChannel::TileSide, height)) * uint64_t(bits / 8) * channels;
}

namespace {

// The bytes of a band of the image's rows in every channel it holds.
uint64_t bandOf(const DemoImage& image, bool withAlpha)
{
    return BandBytes(image.width, image.height, image.bits, uint64_t(ChannelsOf(image.model) + (withAlpha ? 1 : 0)));
}

} // namespace

bool GrowPlanes(DemoImage& image, bool withAlpha, int32_t rows) noexcept
{
    try {
        if (!image.arriving && bandsFit(image, withAlpha)) {
            try {
                startPlanes(image, withAlpha);
            } catch (const std::bad_alloc&) {
                return outOfRoom(image, bandOf(image, withAlpha));
            }
        }
        if (image.arriving->bands.empty())
            return false; // refused by bandsFit
        ArrivingRows& arriving = *image.arriving;
        const int32_t row = std::clamp(rows, 1, image.height) - 1;
        if (row >= arriving.top && row < arriving.bottom)
            return true;
        return storeBand(image, arriving) && enterBand(image, arriving, row);
    } catch (const std::exception&) {
        // Memory for the buffers, or tile memory (TileMemoryExhausted) for a band, ran out.
        return outOfRoom(image, bandOf(image, withAlpha));
    }
}

bool FinishPlanes(DemoImage& image) noexcept
{
    if (!image.arriving)
        return true;
    try {
        if (image.arriving->top < image.arriving->bottom && !storeBand(image, *image.arriving))
            return false;
    } catch (const std::exception&) {
        return outOfRoom(
            image, BandBytes(image.width, image.height, image.bits, uint64_t(image.arriving->bands.size())));
    }
    image.arriving.reset();
    return true;
}

std::string WhyNoRoom(const DemoImage& image)
{
    return image.arriving && !image.arriving->problem.empty() ? image.arriving->problem : OutOfMemory();
}

std::string FirstOfSeveral(const std::string& whose, int64_t count, const char* what)
{
    return "only the first of " + whose + " " + std::to_string(count) + " " + what + " is read; "
        + (count == 2 ? std::string("the other is left out")
                      : "the other " + std::to_string(count - 1) + " are left out");
}

bool Resized(std::vector<uint8_t>& bytes, std::size_t size) noexcept
{
    try {
        bytes.resize(size);
        return true;
    } catch (const std::bad_alloc&) {
        return false;
    } catch (const std::length_error&) {
        return false;
    }
}

void PutPixels(DemoImage& image, const uint8_t* samples, std::size_t count, std::size_t first, std::size_t step)
{
    ArrivingRows& arriving = *image.arriving;
    const std::size_t width = std::size_t(image.width);
    const std::size_t start = (first / width - std::size_t(arriving.top)) * width + first % width;
    const std::size_t channels = arriving.bands.size();
    if (image.bits == 8 && channels == 1 && step == 1) {
        std::memcpy(arriving.bands[0].data() + start, samples, count);
        return;
    }
    if (image.bits == 8) {
        for (std::size_t i = 0, at = start; i < count; ++i, at += step) {
            const uint8_t* pixel = samples + i * channels;
            for (std::size_t c = 0; c < channels; ++c)
                arriving.bands[c][at] = pixel[c];
        }
        return;
    }
    // 16 bits: the channels hold each sample in the machine's order.
    for (std::size_t i = 0, at = start; i < count; ++i, at += step) {
        const uint8_t* pixel = samples + 2 * i * channels;
        for (std::size_t c = 0; c < channels; ++c) {
            const uint16_t v = uint16_t(pixel[2 * c] << 8 | pixel[2 * c + 1]);
            std::memcpy(&arriving.bands[c][2 * at], &v, 2);
        }
    }
}

} // namespace Vemar::Demo
