/*
 * Keeps a channel's samples in shared tiles and copies pixel rows in and out of them, tile by
 * tile. Tiles arrive through shareTile or, after deferTiles, are fetched from the loader by
 * holdTileRow when a row is read. The deferred state tracks both the tile rows held now and those
 * ever decoded: the first serves reads, the second lets loadRemainingTiles skip rows that have
 * already been decoded. Reads are const yet change this state, so concurrent reads of one deferred
 * channel need a lock outside it.
 */
#include "thumbnail/image/DataChannel.h"

#include "thumbnail/stream/ReaderErrors.h"

#include <algorithm>
#include <cstring>
#include <utility>

namespace Vemar::Glimmet::DataStorage {

namespace {

// Rounded up in 64 bits: a side near 2^31 would overflow int arithmetic.
int tilesFor(std::int32_t side)
{
    // A side of 0 gives 0 tiles, 64 gives 1 and 65 gives 2.
    return static_cast<int>((std::int64_t(side) + TileSide - 1) / TileSide);
}

} // namespace

// Negative sides become 0, which leaves no tiles and no readable rows. The tile counts use the
// clamped members, so width_ and height_ must stay declared before them, and tiles_ after them.
DataChannel::DataChannel(std::int32_t width, std::int32_t height, int elementType)
    : width_(std::max(width, 0))
    , height_(std::max(height, 0))
    , elementType_(elementType)
    , tilesAcross_(tilesFor(width_))
    , tilesDown_(tilesFor(height_))
    , tiles_(static_cast<std::size_t>(tilesAcross_) * static_cast<std::size_t>(tilesDown_))
{ }

const TileDescriptor::ptr_t& DataChannel::tile(std::size_t n)
{
    if (n >= tiles_.size())
        throwDamagedFile();
    if (!tiles_[n])
        tiles_[n] = std::make_shared<TileDescriptor>(elementType_);
    return tiles_[n];
}

void DataChannel::shareTile(std::size_t n, TileDescriptor::ptr_t tile)
{
    if (n >= tiles_.size())
        throwDamagedFile();
    tiles_[n] = std::move(tile);
}

void DataChannel::deferTiles(std::vector<std::uint32_t> storedIndices, TileLoader& loader)
{
    if (storedIndices.size() != tiles_.size())
        throwDamagedFile();
    deferred_.loader = &loader;
    deferred_.storedIndices = std::move(storedIndices);
    deferred_.rowLoaded.assign(static_cast<std::size_t>(tilesDown_), false);
    // An empty window: the range test in holdTileRow fails for every row, so the first read loads
    // its tiles.
    deferred_.firstHeld = 0;
    deferred_.lastHeld = -1;
}

void DataChannel::loadTileRow(int ty) const
{
    const std::size_t first = static_cast<std::size_t>(ty) * static_cast<std::size_t>(tilesAcross_);
    for (std::size_t n = first; n < first + static_cast<std::size_t>(tilesAcross_); ++n)
        tiles_[n] = deferred_.loader->loadTile(elementType_, deferred_.storedIndices[n]);
    // Set only after the whole row has decoded; if the loader throws, the row still counts as
    // unread.
    deferred_.rowLoaded[static_cast<std::size_t>(ty)] = true;
}

void DataChannel::holdTileRow(int ty) const
{
    if (deferred_.loader == nullptr || (ty >= deferred_.firstHeld && ty <= deferred_.lastHeld))
        return;
    // The window [ty - 1, ty]: a reader whose rows straddle a tile border keeps both sides.
    const int first = std::max(ty - 1, 0);
    // Rows outside the new window are let go before others are loaded, so the channel does not
    // hold more than two. Going from window [0, 1] to ty 2 drops row 0 and loads row 2; a jump
    // from [1, 2] to 5 drops both and loads 4 and 5.
    for (int held = deferred_.firstHeld; held <= deferred_.lastHeld; ++held) {
        if (held < first || held > ty) {
            const auto begin = tiles_.begin() + std::ptrdiff_t(held) * tilesAcross_;
            std::fill(begin, begin + tilesAcross_, nullptr);
        }
    }
    for (int row = first; row <= ty; ++row) {
        if (row < deferred_.firstHeld || row > deferred_.lastHeld)
            loadTileRow(row);
    }
    deferred_.firstHeld = first;
    deferred_.lastHeld = ty;
}

void DataChannel::loadRemainingTiles()
{
    if (deferred_.loader == nullptr)
        return;
    std::fill(tiles_.begin(), tiles_.end(), nullptr);
    // The slots are empty now, so the window must be too; a later read then decodes its rows again
    // instead of taking the empty slots for zeros.
    deferred_.firstHeld = 0;
    deferred_.lastHeld = -1;
    for (int ty = 0; ty < tilesDown_; ++ty) {
        if (deferred_.rowLoaded[static_cast<std::size_t>(ty)])
            continue;
        loadTileRow(ty);
        const auto begin = tiles_.begin() + std::ptrdiff_t(ty) * tilesAcross_;
        std::fill(begin, begin + tilesAcross_, nullptr);
    }
}

template <typename T> bool DataChannel::readRowOf(std::int32_t y, T* destination) const
{
    if (y < 0 || y >= height_ || elementType_ != ElementTypeOf<T>::value)
        return false;
    holdTileRow(y / TileSide);
    const std::size_t first = static_cast<std::size_t>(y / TileSide) * static_cast<std::size_t>(tilesAcross_);
    const std::size_t rowInTile = static_cast<std::size_t>(y % TileSide) * TileSide;
    for (int tx = 0; tx < tilesAcross_; ++tx) {
        // The last tile may reach past the channel's edge: at width 100 the first tile gives 64
        // samples and the second 36, so destination needs room for width elements only.
        const int count = std::min(TileSide, width_ - tx * TileSide);
        T* out = destination + static_cast<std::size_t>(tx) * TileSide;
        const TileDescriptor* tile = tiles_[first + tx].get();
        if (tile != nullptr && tile->elementType() == elementType_)
            std::memcpy(out, tile->samples<T>() + rowInTile, sizeof(T) * count);
        else
            std::fill(out, out + count, T());
    }
    return true;
}

template <typename T> bool DataChannel::writeRowOf(std::int32_t y, const T* source)
{
    if (y < 0 || y >= height_ || elementType_ != ElementTypeOf<T>::value)
        return false;
    const std::size_t first = static_cast<std::size_t>(y / TileSide) * static_cast<std::size_t>(tilesAcross_);
    const std::size_t rowInTile = static_cast<std::size_t>(y % TileSide) * TileSide;
    for (int tx = 0; tx < tilesAcross_; ++tx) {
        const int count = std::min(TileSide, width_ - tx * TileSide);
        TileDescriptor::ptr_t& slot = tiles_[first + tx];
        // A slot that is empty or of another element type gets a zeroed block, so the rows not yet
        // written read as zero. A block with other holders is copied first, or the write would
        // show in their slots too.
        if (!slot || slot->elementType() != elementType_)
            slot = std::make_shared<TileDescriptor>(elementType_);
        else if (slot.use_count() > 1)
            slot = std::make_shared<TileDescriptor>(*slot);
        std::memcpy(
            slot->samples<T>() + rowInTile, source + static_cast<std::size_t>(tx) * TileSide, sizeof(T) * count);
    }
    return true;
}

// The template bodies are visible only here, while the inline overloads in the header call them
// from other translation units. A new readRow or writeRow overload needs its instantiation in this
// list.
template bool DataChannel::readRowOf(std::int32_t, std::uint8_t*) const;
template bool DataChannel::readRowOf(std::int32_t, std::uint16_t*) const;
template bool DataChannel::readRowOf(std::int32_t, float*) const;
template bool DataChannel::readRowOf(std::int32_t, double*) const;
template bool DataChannel::writeRowOf(std::int32_t, const std::uint8_t*);
template bool DataChannel::writeRowOf(std::int32_t, const float*);

} // namespace Vemar::Glimmet::DataStorage
