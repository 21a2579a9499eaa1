/*
 * Turns an image section into channels of shared or separate tiles. ReadImageChunk pairs the bits
 * of the channel mask with channel chunks in directory order; the two header readers differ in how
 * they recognise a constant channel and then share readChannelBody. That function checks the size,
 * reserves memory and either repeats one sample, decodes the tiles or stores their indices for
 * later. Results are built in local objects and moved out at the end, so an exception leaves the
 * caller's image or channel as it was.
 */
#include "thumbnail/container/ImageChunkReader.h"

#include "thumbnail/stream/ReaderErrors.h"

#include <algorithm>
#include <memory>
#include <utility>

namespace Vemar::Glimmet {

namespace {

constexpr std::uint8_t ConstantFlag = 'M';
constexpr std::uint64_t ChannelMaskSize = 4;
// Width and height of four bytes each, and one byte of element type.
constexpr std::uint64_t LegacyHeaderSize = 9;

int popCount(std::uint32_t value)
{
    int count = 0;
    // Each round clears the lowest set bit: 10110 becomes 10100, 10000, then 0, which counts 3.
    for (; value != 0; value &= value - 1)
        ++count;
    return count;
}

// T must be the sample type that elementType denotes, since the block is allocated by the one and
// filled through the other.
template <typename T> DataStorage::TileDescriptor::ptr_t constantTile(int elementType, T value)
{
    auto tile = std::make_shared<DataStorage::TileDescriptor>(elementType);
    std::fill_n(tile->samples<T>(), TileSamples, value);
    return tile;
}

DataStorage::TileDescriptor::ptr_t readConstantSample(StreamReader& reader, int elementType)
{
    switch (elementType) {
    case ElementU8:
        return constantTile(elementType, reader.readU8());
    case ElementU16:
        return constantTile(elementType, reader.readU16());
    case ElementF32:
        return constantTile(elementType, reader.readF32());
    case ElementF64:
        return constantTile(elementType, reader.readF64());
    // Reached by element types that pass the callers' lower bound but are none of the four above.
    default:
        throwDamagedFile();
    }
}

// Builds the channel whose header has been read; the reader stands on the body.
void readChannelBody(SectionReader& chunk, TileReader& tiles, DataStorage::DataChannel& channel, std::uint32_t width,
    std::uint32_t height, int elementType, bool constant, TileDecoding decoding)
{
    const ReaderLimits& limits = tiles.limits();
    if (width > ReaderLimits::MaxSide || height > ReaderLimits::MaxSide)
        throwDamagedFile();
    // Rounds up in 64 bits, so a partly covered tile counts in full: with a tile side of 64, width
    // 130 gives 3 tiles. A width of 0 gives none.
    const std::uint64_t across = (std::uint64_t(width) + TileSide - 1) / TileSide;
    const std::uint64_t down = (std::uint64_t(height) + TileSide - 1) / TileSide;
    const std::uint64_t tileCount = across * down;
    // An empty side must not let the other grow without bound: rows of the full width are still
    // allocated when the image is rendered.
    if (std::max<std::uint64_t>(across, 1) * std::max<std::uint64_t>(down, 1) > limits.maxTilesPerChannel)
        throwDamagedFile();
    const std::uint64_t blockBytes = std::uint64_t(BytesPerSample(elementType)) * TileSamples;
    const std::uint64_t slotBytes = tileCount * sizeof(DataStorage::TileDescriptor::ptr_t);

    if (constant) {
        if (elementType >= 0)
            throwDamagedFile();
        // All tiles of a constant channel share one block.
        tiles.reserveMemory(slotBytes + blockBytes);
        DataStorage::DataChannel built(
            static_cast<std::int32_t>(width), static_cast<std::int32_t>(height), elementType);
        const auto tile = readConstantSample(chunk.reader(), elementType);
        for (std::size_t n = 0; n < built.tileCount(); ++n)
            built.shareTile(n, tile);
        channel = std::move(built);
        return;
    }

    // Deferred channels reserve their full sample memory here too, although their tiles are
    // decoded later. The reservation comes before the channel is built.
    tiles.reserveMemory(slotBytes + tileCount * blockBytes);
    DataStorage::DataChannel built(static_cast<std::int32_t>(width), static_cast<std::int32_t>(height), elementType);
    if (decoding == TileDecoding::Deferred) {
        // The indices are read now, so that later decoding needs only the TileReader and no longer
        // this chunk.
        std::vector<std::uint32_t> indices(built.tileCount());
        for (std::uint32_t& index : indices)
            index = chunk.reader().ReadVarint();
        built.deferTiles(std::move(indices), tiles);
        channel = std::move(built);
        return;
    }
    for (std::size_t n = 0; n < built.tileCount(); ++n) {
        const std::uint32_t index = chunk.reader().ReadVarint();
        // Tile decoding moves the shared top-level reader, not this chunk's.
        tiles.readTile(built, n, index);
    }
    channel = std::move(built);
}

} // namespace

void ReadChannelChunk(SectionReader& chunk, TileReader& tiles, DataStorage::DataChannel& channel, TileDecoding decoding)
{
    chunk.seekRelative(0);
    StreamReader& reader = chunk.reader();
    const std::uint32_t width = reader.readU32();
    const std::uint32_t height = reader.readU32();
    const int elementType = reader.readI8();
    const std::uint8_t flag = reader.readU8();
    // Only the lower bound is tested here; a constant channel is checked further in
    // readChannelBody.
    if (elementType < ElementF64)
        throwDamagedFile();
    readChannelBody(chunk, tiles, channel, width, height, elementType, flag == ConstantFlag, decoding);
}

void ReadLegacyChannelChunk(
    SectionReader& chunk, TileReader& tiles, DataStorage::DataChannel& channel, TileDecoding decoding)
{
    chunk.seekRelative(0);
    StreamReader& reader = chunk.reader();
    const std::uint32_t width = reader.readU32();
    const std::uint32_t height = reader.readU32();
    const int elementType = reader.readI8();
    if (elementType < ElementF64)
        throwDamagedFile();
    // With two-byte samples, a chunk of 11 bytes has a body of 11 - 9 = 2 and is taken as
    // constant.
    const bool constant = chunk.size() - LegacyHeaderSize == std::uint64_t(BytesPerSample(elementType));
    readChannelBody(chunk, tiles, channel, width, height, elementType, constant, decoding);
}

void ReadImageChunk(SectionReader& section, TileReader& tiles, ThumbnailImage& image, TileDecoding decoding)
{
    // Read before the mask because it moves the section's reader, which is then set back to the
    // start.
    const ChunkDirectory directory = ReadChunkDirectory(section);
    section.seekRelative(0);
    const std::uint32_t mask = section.reader().readU32();
    const int present = popCount(mask);
    if (present < 1 || present > 24)
        throwDamagedFile();

    ThumbnailImage built;
    const DataStorage::DataChannel* first = nullptr;
    // Moves only forward, so no chunk serves two channels. For mask 101 in binary, the first
    // channel chunk becomes channel 0 and the second channel 2.
    std::size_t cursor = 0;
    for (int id = 0; id < ThumbnailImage::ChannelSlots; ++id) {
        if ((mask & (1u << id)) == 0)
            continue;
        while (cursor < directory.entries.size() && directory.entries[cursor].id != ChannelChunk
            && directory.entries[cursor].id != LegacyChannelChunk)
            ++cursor;
        // The mask names more channels than there are channel chunks. Surplus chunks, in contrast,
        // are never looked at.
        if (cursor == directory.entries.size())
            throwDamagedFile();
        const ChunkEntry& entry = directory.entries[cursor];
        SectionReader chunk = OpenChunk(section, directory, ChannelMaskSize, entry);
        auto channel = std::make_shared<DataStorage::DataChannel>();
        if (entry.id == ChannelChunk)
            ReadChannelChunk(chunk, tiles, *channel, decoding);
        else
            ReadLegacyChannelChunk(chunk, tiles, *channel, decoding);
        // The pointer stays usable after the move below, because moving a shared_ptr does not move
        // the channel itself.
        if (first == nullptr)
            first = channel.get();
        else if (channel->width() != first->width() || channel->height() != first->height()
            || channel->elementType() != first->elementType())
            throwDamagedFile();
        built.setChannel(id, std::move(channel));
        ++cursor;
    }
    // Reached only when all the named channels were read and agree, so the image never receives a
    // partial set.
    image.takeChannels(std::move(built));
}

} // namespace Vemar::Glimmet
