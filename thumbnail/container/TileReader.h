#pragma once

#include "thumbnail/codecs/BaseCodec.h"
#include "thumbnail/container/ReaderLimits.h"
#include "thumbnail/image/DataChannel.h"
#include "thumbnail/image/TileDescriptor.h"
#include "thumbnail/stream/SectionReader.h"

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <utility>
#include <vector>

namespace Vemar::Glimmet {

// Where a stored tile is: the absolute position of its length field, the end of the tile store it
// belongs to (no read of the tile passes it) and the codec of that store.
struct TileRecord
{
    std::uint64_t position = 0;
    std::uint64_t storeEnd = 0;
    std::uint8_t codecId = 0;
};

// Appends the records of one tile store (a coded store starts with its codec id; the others are all
// zip with a leading byte). The first record is always appended; the store ends where the next record
// would start at or past its size. More records than the limits allow are "Damaged file!".
void ReadTileStore(SectionReader& store, bool coded, std::vector<TileRecord>& records, const ReaderLimits& limits = {});

// Decodes stored tile `index` into `tile`, whose element type says how: a record whose length equals
// the sample size is one sample for the whole tile, any other is 4096 samples through `codec` (the
// codec of the record's store), read from `topLevel` no further than the record's length and its
// store. A tile of a raw (positive) element type stays zero.
void DecodeTile(SectionReader& topLevel, BaseCodec& codec, const std::vector<TileRecord>& records,
    DataStorage::TileDescriptor& tile, std::uint32_t index);

// Decodes the tiles that channels name, through the document's top-level section and the codec of the
// stores read last (a new codec only when the codec id changes), once each: a decoded tile is shared
// by every later channel tile that names the same stored tile with the same element type, for as
// long as any of them holds it (the cache does not keep tiles alive, so that deferred channels can
// let go of theirs). Also keeps the request's memory account (see ReaderLimits).
class TileReader final : public DataStorage::TileLoader
{
public:
    explicit TileReader(const SectionReader& topLevel, const ReaderLimits& limits = {});

    std::vector<TileRecord>& records() { return records_; }
    const std::vector<TileRecord>& records() const { return records_; }
    const ReaderLimits& limits() const { return limits_; }

    // Fills tile slot n of the channel with stored tile `index`.
    void readTile(DataStorage::DataChannel& channel, std::size_t n, std::uint32_t index);
    DataStorage::TileDescriptor::ptr_t loadTile(int elementType, std::uint32_t index) override;

    // Counts bytes that the channels being read will need; "Damaged file!" past the limit.
    void reserveMemory(std::uint64_t bytes);

    std::size_t cachedTileCount() const { return cachedTiles_ + otherTypes_.size(); }

private:
    SectionReader topLevel_;
    ReaderLimits limits_;
    std::uint8_t currentCodecId_ = 0;
    std::shared_ptr<BaseCodec> codec_;
    std::vector<TileRecord> records_;
    // The tile decoded for each stored tile in the first element type asked for it, by index (a
    // look-up per channel tile, without a node of its own), and in any other type (a preview and the
    // full image may read one stored tile in two).
    struct CachedTile
    {
        bool used = false;
        int elementType = 0;
        std::weak_ptr<DataStorage::TileDescriptor> tile;
    };
    std::vector<CachedTile> cache_;
    std::size_t cachedTiles_ = 0;
    std::map<std::pair<std::uint32_t, int>, std::weak_ptr<DataStorage::TileDescriptor>> otherTypes_;
    std::uint64_t reservedBytes_ = 0;
};

} // namespace Vemar::Glimmet
