#pragma once

#include "thumbnail/stream/SectionReader.h"

#include <cstdint>
#include <vector>

namespace Vemar::Glimmet {

// Chunk ids of a document's sections (the 24 low bits of a directory tag).
enum ChunkId : std::uint32_t
{
    TileStoreChunk = 0x00000D,
    CodedTileStoreChunk = 0x00001E,
    FullImageChunk = 0x800001,
    PreviewImageChunk = 0x800013,
    PreviewPictureChunk = 0x800003,
    ImageDescriptorChunk = 0x80000D,
    ChannelChunk = 25,
    LegacyChannelChunk = 2,
    IccProfileChunk = 3,
};

// One directory entry: the chunk's id, its offset from the end of the section's header fields (the
// running sum of the sizes before it) and its size.
struct ChunkEntry
{
    std::uint32_t id = 0;
    std::uint64_t offset = 0;
    std::uint64_t size = 0;
};

// A section's chunk directory, and where in the section the directory entries begin, which is as
// far as any chunk may reach.
struct ChunkDirectory
{
    std::vector<ChunkEntry> entries;
    std::uint64_t entriesStart = 0;

    const ChunkEntry* findFirst(std::uint32_t id) const;
};

// Reads the directory at the end of a section: the trailing directory length, the entries before it
// and their CRC-32. A length that does not fit the section, or entries that run into the CRC, are
// "Damaged file!"; a CRC mismatch "CRC error!"; chunks that would not fit the section (checked
// after the CRC) "Damaged file!".
ChunkDirectory ReadChunkDirectory(SectionReader& section);

// The sub-section of a chunk whose offset counts from payloadBase (the length of the section's
// header fields); "Damaged file!" unless it lies between payloadBase and the directory.
SectionReader OpenChunk(
    const SectionReader& section, const ChunkDirectory& directory, std::uint64_t payloadBase, const ChunkEntry& entry);

} // namespace Vemar::Glimmet
