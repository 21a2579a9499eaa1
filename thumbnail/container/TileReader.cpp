/*
 * Turns the tile stores of a document into decoded tiles. ReadTileStore walks a store by its
 * length fields alone and appends a record per tile. loadTile later takes a record by index,
 * returns the tile if one is still alive, and otherwise has DecodeTile read it with the codec of
 * its store; readTile puts the result into a channel slot. A store must be walked before its tiles
 * are asked for, and the stores in the order in which the indices count them.
 */
#include "thumbnail/container/TileReader.h"

#include "thumbnail/stream/ReaderErrors.h"

#include <algorithm>

namespace Vemar::Glimmet {

namespace {

constexpr std::uint8_t DefaultStoreCodec = static_cast<std::uint8_t>(TileCodecId::ZipPred);

template <typename T> void fill(DataStorage::TileDescriptor& tile, T value)
{
    std::fill_n(tile.samples<T>(), TileSamples, value);
}

void readConstantTile(StreamReader& reader, DataStorage::TileDescriptor& tile)
{
    switch (tile.elementType()) {
    case ElementU8:
        fill(tile, reader.readU8());
        break;
    case ElementU16:
        fill(tile, reader.readU16());
        break;
    case ElementF32:
        fill(tile, reader.readF32());
        break;
    case ElementF64:
        fill(tile, reader.readF64());
        break;
    default:
        throwDamagedFile();
    }
}

std::size_t readCodedTile(SectionReader& topLevel, BaseCodec& codec, DataStorage::TileDescriptor& tile)
{
    switch (tile.elementType()) {
    case ElementU8:
        return codec.read8(topLevel, tile.samples<std::uint8_t>(), TileSamples);
    case ElementU16:
        return codec.read16(topLevel, tile.samples<std::uint16_t>(), TileSamples);
    case ElementF32:
        return codec.read32(topLevel, tile.samples<float>(), TileSamples);
    case ElementF64:
        return codec.read64(topLevel, tile.samples<double>(), TileSamples);
    default:
        return TileSamples;
    }
}

} // namespace

void ReadTileStore(SectionReader& store, bool coded, std::vector<TileRecord>& records, const ReaderLimits& limits)
{
    store.seekRelative(0);
    const std::uint8_t codecId = coded ? store.reader().readU8() : DefaultStoreCodec;
    std::uint64_t position = store.relativePosition();
    for (;;) {
        if (records.size() >= limits.maxTileRecords)
            throwDamagedFile();
        // Every store yields at least one record, even a coded store that holds nothing but its codec
        // id: tile indices count records across all stores, so dropping it would shift the tiles of
        // every later store. Such a record, like one whose length field the store's end cuts, cannot
        // be decoded, since tile reads never pass the store's end.
        records.push_back({store.offset() + position, store.end(), codecId});
        // When the loop comes round again, position is below the size, so the subtraction does not
        // wrap; a single left-over byte ends the walk.
        if (store.size() - position < 2)
            break;
        const std::uint16_t length = store.reader().readU16();
        // Summed in 64 bits, so a 16-bit length cannot wrap it. In a coded store of 8 bytes the
        // first record is at 1; with length 1 the next is at 4, and with length 2 that one ends at
        // 8, which closes the store with two records.
        position += 2 + std::uint64_t(length);
        if (position >= store.size())
            break;
        store.seekRelative(position);
    }
}

void DecodeTile(SectionReader& topLevel, BaseCodec& codec, const std::vector<TileRecord>& records,
    DataStorage::TileDescriptor& tile, std::uint32_t index)
{
    if (index >= records.size())
        throwReadError();
    const TileRecord& record = records[index];
    // The seek below is relative to the section, and an earlier position would wrap in the
    // unsigned subtraction.
    if (record.position < topLevel.offset())
        throwDamagedFile();

    ReadLimitScope storeBound(topLevel, record.storeEnd);
    topLevel.seekRelative(record.position - topLevel.offset());
    StreamReader& reader = topLevel.reader();
    const std::uint16_t length = reader.readU16();
    // The length may claim more than the store holds, so the nearer end wins: with 10 bytes left
    // after the length field, a length of 300 is cut to 10.
    ReadLimitScope recordBound(topLevel, std::min(record.storeEnd, reader.position() + length));

    const int elementType = tile.elementType();
    // The length is compared before the codec matters: 4 in an ElementF32 tile is one float for
    // all 4096 samples, while 4 in an ElementU8 tile is coded data. Constant tiles return before
    // the codec id is checked, so they decode even in a store of an unknown codec.
    if (length == tile.elementSize()) {
        if (elementType >= 0)
            throwDamagedFile();
        readConstantTile(reader, tile);
        return;
    }
    if (elementType == 0)
        throwDamagedFile();
    if (elementType > 0)
        return;
    // A store of a codec this reader does not know gives no samples it could trust.
    if (record.codecId > static_cast<std::uint8_t>(TileCodecId::Lossy))
        throwDamagedFile();
    if (readCodedTile(topLevel, codec, tile) != TileSamples)
        throwReadError();
}

// codec_ is made from currentCodecId_, which already has its initial value because it is declared
// first; loadTile relies on the two agreeing.
TileReader::TileReader(const SectionReader& topLevel, const ReaderLimits& limits)
    : topLevel_(topLevel)
    , limits_(limits)
    , codec_(MakeTileCodec(currentCodecId_))
{ }

void TileReader::readTile(DataStorage::DataChannel& channel, std::size_t n, std::uint32_t index)
{
    // Checked before loadTile runs, so a slot that does not exist costs no decoding.
    if (n >= channel.tileCount())
        throwDamagedFile();
    channel.shareTile(n, loadTile(channel.elementType(), index));
}

DataStorage::TileDescriptor::ptr_t TileReader::loadTile(int elementType, std::uint32_t index)
{
    if (index >= records_.size())
        throwReadError();
    // An entry for every record at once: one allocation a document, not one a step of growth.
    if (index >= cache_.size())
        cache_.resize(records_.size());
    CachedTile& first = cache_[index];
    if (!first.used) {
        first.used = true;
        first.elementType = elementType;
        ++cachedTiles_;
    }
    std::weak_ptr<DataStorage::TileDescriptor>& cached
        = first.elementType == elementType ? first.tile : otherTypes_[std::make_pair(index, elementType)];
    if (auto held = cached.lock())
        return held;

    const std::uint8_t codecId = records_[index].codecId;
    if (codecId != currentCodecId_) {
        currentCodecId_ = codecId;
        // codec_ is dereferenced below and so must not be replaced by null; DecodeTile itself
        // refuses coded samples whose codec id is above Lossy.
        if (auto codec = MakeTileCodec(codecId))
            codec_ = std::move(codec);
    }

    auto tile = std::make_shared<DataStorage::TileDescriptor>(elementType);
    DecodeTile(topLevel_, *codec_, records_, *tile, index);
    // Stored only once decoding has succeeded, so a tile that threw halfway is not handed to the
    // next caller.
    cached = tile;
    return tile;
}

void TileReader::reserveMemory(std::uint64_t bytes)
{
    // Compared by subtraction because a sum could wrap. With a limit of 100 and 70 reserved, 30
    // more bytes pass, while 31 throw and leave the account at 70.
    if (bytes > limits_.maxImageBytes || reservedBytes_ > limits_.maxImageBytes - bytes)
        throwDamagedFile();
    reservedBytes_ += bytes;
}

} // namespace Vemar::Glimmet
