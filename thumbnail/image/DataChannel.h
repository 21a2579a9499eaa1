#pragma once

#include "thumbnail/image/ElementType.h"
#include "thumbnail/image/TileDescriptor.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace Vemar::Glimmet::DataStorage {

// Decodes stored tiles for channels whose tiles are read when first needed (see
// DataChannel::deferTiles).
class TileLoader
{
public:
    // Stored tile `storedIndex` decoded as elementType, shared with every holder of the same tile.
    virtual TileDescriptor::ptr_t loadTile(int elementType, std::uint32_t storedIndex) = 0;

protected:
    ~TileLoader() = default;
};

// A decoded channel of a document: width x height samples of one element type in 64 x 64 tiles,
// row-major. Tiles are shared: every tile slot that names the same stored tile, in this channel or
// another, holds the same TileDescriptor, and all tiles of a constant channel share one block.
// writeRow() therefore copies a shared tile before changing it.
//
// A channel may also be deferred: it knows which stored tile each slot holds and decodes a tile row
// when a row of it is first read, letting go of the tile rows above the previous one. A reader that
// goes through the rows from the top then holds only two tile rows at a time, so the memory of the
// tile rows it has finished serves the next ones; a whole image of tiles decoded up front would need
// all of its memory fresh from the system, page by page.
class DataChannel
{
public:
    using ptr_t = std::shared_ptr<DataChannel>;

    // An empty channel: no size, element type -1, no tiles.
    DataChannel() = default;
    // A channel with ceil(width / 64) x ceil(height / 64) empty tile slots.
    DataChannel(std::int32_t width, std::int32_t height, int elementType);

    std::int32_t width() const { return width_; }
    std::int32_t height() const { return height_; }
    int elementType() const { return elementType_; }
    int tilesAcross() const { return tilesAcross_; }
    int tilesDown() const { return tilesDown_; }
    std::size_t tileCount() const { return tiles_.size(); }

    // Tile slot n, with a zeroed block made for it when it is empty; "Damaged file!" when n is not a
    // tile of this channel.
    const TileDescriptor::ptr_t& tile(std::size_t n);
    // Tile slot n as it is (empty when never filled).
    const TileDescriptor::ptr_t& tileAt(std::size_t n) const { return tiles_.at(n); }
    // Makes slot n share the given tile; "Damaged file!" when n is not a tile of this channel.
    void shareTile(std::size_t n, TileDescriptor::ptr_t tile);

    // Copies row y (width elements) into destination. False, copying nothing, when y is not a row of
    // the channel or the destination's element type is not the channel's. Tiles never filled read as
    // zero.
    bool readRow(std::int32_t y, std::uint8_t* destination) const { return readRowOf(y, destination); }
    bool readRow(std::int32_t y, std::uint16_t* destination) const { return readRowOf(y, destination); }
    bool readRow(std::int32_t y, float* destination) const { return readRowOf(y, destination); }
    bool readRow(std::int32_t y, double* destination) const { return readRowOf(y, destination); }

    // Makes the channel deferred: slot n holds stored tile storedIndices[n] (one index a slot), decoded
    // through loader, which must outlive the channel's reads.
    void deferTiles(std::vector<std::uint32_t> storedIndices, TileLoader& loader);
    // Decodes, and lets go of again, every tile row of a deferred channel that no read has reached, so
    // that a damaged tile fails the request wherever it lies. The channel then holds no tiles.
    void loadRemainingTiles();

    // Copies width elements into row y, making blocks for empty tiles and copying shared ones first.
    // False under the same conditions as readRow().
    bool writeRow(std::int32_t y, const std::uint8_t* source) { return writeRowOf(y, source); }
    bool writeRow(std::int32_t y, const float* source) { return writeRowOf(y, source); }

private:
    template <typename T> bool readRowOf(std::int32_t y, T* destination) const;
    template <typename T> bool writeRowOf(std::int32_t y, const T* source);
    // For a deferred channel, the tiles of tile row ty are decoded and the rows above ty - 1 let go.
    void holdTileRow(int ty) const;
    void loadTileRow(int ty) const;

    std::int32_t width_ = 0;
    std::int32_t height_ = 0;
    int elementType_ = ElementU8;
    int tilesAcross_ = 0;
    int tilesDown_ = 0;
    // Filled lazily in deferred channels, also by reads.
    mutable std::vector<TileDescriptor::ptr_t> tiles_;

    struct Deferred
    {
        TileLoader* loader = nullptr;
        std::vector<std::uint32_t> storedIndices;
        std::vector<bool> rowLoaded; // ever decoded
        int firstHeld = 0; // tile rows [firstHeld, lastHeld] hold their tiles
        int lastHeld = -1;
    };
    mutable Deferred deferred_;
};

} // namespace Vemar::Glimmet::DataStorage
