/*
 * Opens a document from its signature down to its tile records. The section behind the signature
 * has its directory read first, then its two-byte header, and then its non-empty tile stores are
 * gathered into one TileReader. Chunks opened later are located through the same directory.
 */
#include "thumbnail/container/DocumentTopLevel.h"

#include "thumbnail/stream/ReaderErrors.h"

#include <cstring>

namespace Vemar::Glimmet {

namespace {

constexpr std::uint8_t Signature[8] = {'V', 'e', 'm', 'a', 'r', '\r', '\n', 0};

} // namespace

void CheckSignature(StreamReader& reader)
{
    // Without a size the top level's extent is unknown; reading on would guess.
    if (!reader.sizeKnown())
        throwReadError();
    if (!reader.seek(0))
        throwReadError();
    std::uint8_t bytes[sizeof Signature];
    if (reader.read8(bytes, sizeof bytes) != sizeof bytes)
        throwReadBeyond();
    if (std::memcmp(bytes, Signature, sizeof Signature) != 0)
        throwSignatureError();
}

SectionReader OpenTopLevelSection(StreamReader& reader)
{
    CheckSignature(reader);
    // Cannot wrap, as the check has just read all the signature bytes.
    return SectionReader(reader, sizeof Signature, reader.streamSize() - sizeof Signature);
}

DocumentTopLevel::DocumentTopLevel(const SectionReader& topLevel, const ReaderLimits& limits)
    : topLevel_(topLevel)
{
    directory_ = ReadChunkDirectory(topLevel_);
    // Reading the directory left the reader near the section's end; the descriptor index is at its
    // start.
    topLevel_.seekRelative(0);
    descriptorIndex_ = topLevel_.reader().readU16();
    tiles_ = std::make_unique<TileReader>(topLevel_, limits);
    for (const ChunkEntry& entry : directory_.entries) {
        // Both kinds of store fill the same record collection, in directory order; the flag passed
        // below tells them apart.
        if ((entry.id != CodedTileStoreChunk && entry.id != TileStoreChunk) || entry.size == 0)
            continue;
        SectionReader store = openChunk(entry);
        ReadTileStore(store, entry.id == CodedTileStoreChunk, tiles_->records(), limits);
    }
}

SectionReader DocumentTopLevel::openChunk(const ChunkEntry& entry) const
{
    return OpenChunk(topLevel_, directory_, HeaderSize, entry);
}

// With descriptors at entries 2 and 5, index 1 gives entry 5 and index 7 falls back to entry 2.
// The pointer refers into directory_.
const ChunkEntry* DocumentTopLevel::selectedDescriptor() const
{
    const ChunkEntry* first = nullptr;
    std::uint32_t number = 0;
    for (const ChunkEntry& entry : directory_.entries) {
        if (entry.id != ImageDescriptorChunk)
            continue;
        if (number == descriptorIndex_)
            return &entry;
        if (first == nullptr)
            first = &entry;
        ++number;
    }
    return first;
}

} // namespace Vemar::Glimmet
