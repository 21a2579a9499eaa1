#pragma once

#include "thumbnail/container/ChunkDirectory.h"
#include "thumbnail/container/TileReader.h"
#include "thumbnail/image/DataChannel.h"
#include "thumbnail/image/ThumbnailImage.h"
#include "thumbnail/stream/SectionReader.h"

namespace Vemar::Glimmet {

// When a tiled channel's tiles are decoded: while the chunk is read, or when rows of them are first
// read (DataChannel::deferTiles, through the TileReader, which must then outlive the channels' reads).
enum class TileDecoding
{
    WhileReading,
    Deferred,
};

// Reads an image section (the full image or the tiled preview): its channel mask names the channel
// identifiers present, and the channel chunks follow in identifier order. The image's channels, count
// and size are replaced; its profile stays. Channels of one image must agree in size and element
// type ("Damaged file!" otherwise), since everything after reads them all alike.
void ReadImageChunk(SectionReader& section, TileReader& tiles, ThumbnailImage& image,
    TileDecoding decoding = TileDecoding::WhileReading);

// A channel chunk: width, height, element type, a flag ("M" for a constant channel) and either the
// one sample or the tile indices as varints. The channel read replaces `channel`'s contents.
void ReadChannelChunk(SectionReader& chunk, TileReader& tiles, DataStorage::DataChannel& channel,
    TileDecoding decoding = TileDecoding::WhileReading);

// The older channel chunk without the flag: constant when the body is exactly one sample.
void ReadLegacyChannelChunk(SectionReader& chunk, TileReader& tiles, DataStorage::DataChannel& channel,
    TileDecoding decoding = TileDecoding::WhileReading);

} // namespace Vemar::Glimmet
