#pragma once

#include "thumbnail/container/ChunkDirectory.h"
#include "thumbnail/container/ReaderLimits.h"
#include "thumbnail/container/TileReader.h"
#include "thumbnail/stream/ByteStream.h"
#include "thumbnail/stream/SectionReader.h"
#include "thumbnail/stream/StreamReader.h"

#include <cstdint>
#include <memory>

namespace Vemar::Glimmet {

// Checks the eight signature bytes "Vemar\r\n\0" at the start of the stream: "Read beyond of file!"
// when fewer than eight are there, "Signature error!" when they differ, "Read error!" when the
// stream cannot tell its size.
void CheckSignature(StreamReader& reader);

// The document's top-level section: everything behind the signature. Checks the signature first.
SectionReader OpenTopLevelSection(StreamReader& reader);

// An opened document's top level: its chunk directory, the descriptor index stored in its header,
// and every tile store's records collected into the tile reader that the image chunks decode
// through. Lives for one thumbnail request.
class DocumentTopLevel
{
public:
    static constexpr std::uint64_t HeaderSize = 2;

    explicit DocumentTopLevel(const SectionReader& topLevel, const ReaderLimits& limits = {});

    const SectionReader& section() const { return topLevel_; }
    const ChunkDirectory& directory() const { return directory_; }
    std::uint16_t descriptorIndex() const { return descriptorIndex_; }
    TileReader& tileReader() { return *tiles_; }
    const ReaderLimits& limits() const { return tiles_->limits(); }

    // The sub-section of a top-level chunk.
    SectionReader openChunk(const ChunkEntry& entry) const;
    // The image descriptor that supplies the profile: the one numbered by the descriptor index
    // among the descriptor chunks in directory order, or the first when the index is too large;
    // null when there is none.
    const ChunkEntry* selectedDescriptor() const;

private:
    SectionReader topLevel_;
    ChunkDirectory directory_;
    std::uint16_t descriptorIndex_ = 0;
    std::unique_ptr<TileReader> tiles_;
};

} // namespace Vemar::Glimmet
