// DataChannel's work on elements: the converting copy, resizing, rectangle copies, fills, reads
// and writes through a caller's buffer, and the uniformity of rectangles and regions. Each walks
// the tile accesses over the channel's slots, so it sits above both: the slots (DataChannel.cpp)
// and the accesses (TileAccess.cpp) never call back into it.

#include "datastorage/channels/DataChannel.h"

#include "datastorage/vocabulary/ElementConversion.h"
#include "datastorage/channels/TileAccess.h"
#include "datastorage/tiles/TileDescriptor.h"
#include "datastorage/tiles/UniformTileRegistry.h"
#include "kernels/PixelInterleave.h"
#include "kernels/RowConverters.h"
#include "kernels/StreamedCopy.h"

#include <QtGlobal>

#include <xmmintrin.h>

#include <algorithm>
#include <cstring>

namespace Vemar::DataStorage {

namespace {

constexpr int32_t MaxElementSize = 128;

// Tile range of a rectangle with non-negative edges: [first, last) columns or rows; when the two
// ends coincide the range is one tile longer, so even an empty rectangle names one tile.
struct TileRange
{
    int32_t first;
    int32_t last;
};

TileRange tileRange(int32_t from, int32_t to)
{
    const int32_t first = int32_t(uint32_t(from) >> DataChannel::TileShift);
    int32_t last = int32_t((uint32_t(to) + 63u) >> DataChannel::TileShift);
    if (last == first)
        ++last;
    return {first, last};
}

DataRect tileBox(int32_t column, int32_t row)
{
    return {column * DataChannel::TileSide, row * DataChannel::TileSide, (column + 1) * DataChannel::TileSide,
        (row + 1) * DataChannel::TileSide};
}

DataRect moved(const DataRect& rect, int32_t dx, int32_t dy)
{
    return {rect.left + dx, rect.top + dy, rect.right + dx, rect.bottom + dy};
}

// rect moved by (dx, dy) and clipped to clip, in 64 bits: a move past the int range cannot wrap
// around into the clip rectangle.
DataRect movedInto(const DataRect& rect, int64_t dx, int64_t dy, const DataRect& clip)
{
    const int64_t left = std::max<int64_t>(rect.left + dx, clip.left);
    const int64_t top = std::max<int64_t>(rect.top + dy, clip.top);
    const int64_t right = std::min<int64_t>(rect.right + dx, clip.right);
    const int64_t bottom = std::min<int64_t>(rect.bottom + dy, clip.bottom);
    if (left >= right || top >= bottom)
        return DataRect();
    return DataRect(int32_t(left), int32_t(top), int32_t(right), int32_t(bottom));
}

bool fitsInt(int64_t v)
{
    return v >= INT32_MIN && v <= INT32_MAX;
}

// Calls visit(column, row) for each tile of tileRange's columns and rows of rect, row by row.
template <typename Visit> void forEachTile(const DataRect& rect, Visit&& visit)
{
    const TileRange rows = tileRange(rect.top, rect.bottom);
    const TileRange columns = tileRange(rect.left, rect.right);
    for (int32_t row = rows.first; row < rows.last; ++row)
        for (int32_t column = columns.first; column < columns.last; ++column)
            visit(column, row);
}

int32_t inTileOffset(int32_t x, int32_t y)
{
    return (y & (DataChannel::TileSide - 1)) * DataChannel::TileSide + (x & (DataChannel::TileSide - 1));
}

// Moves rows of bytes (rows of a tile piece to or from a caller's buffer). Whole tile rows, the
// common case of large transfers, are copies of a size known here, which the compiler turns
// into a few vector moves instead of a call per row.
template <size_t Bytes> void moveFixedRows(uint8_t* to, int64_t toStride, const uint8_t* from, int64_t fromStride, int32_t rows)
{
    for (int32_t i = 0; i < rows; ++i, to += toStride, from += fromStride) {
        for (size_t k = 0; k < Bytes; k += 16) {
            uint8_t v[16];
            std::memcpy(v, from + k, 16);
            std::memcpy(to + k, v, 16);
        }
    }
}

void moveRows(uint8_t* to, int64_t toStride, const uint8_t* from, int64_t fromStride, int32_t rows, size_t bytes)
{
    switch (bytes) {
    case 64:
        moveFixedRows<64>(to, toStride, from, fromStride, rows);
        return;
    case 128:
        moveFixedRows<128>(to, toStride, from, fromStride, rows);
        return;
    case 256:
        moveFixedRows<256>(to, toStride, from, fromStride, rows);
        return;
    default:
        for (int32_t i = 0; i < rows; ++i, to += toStride, from += fromStride)
            std::memmove(to, from, bytes);
    }
}

// Whether a read or write of rect moves at least a core's own cache (the second-level cache the
// processor reports, as the row converters choose by): its tile lines are then used once and
// would leave that cache before the call ends anyway, so they go past the caches (see readRect
// and writeRect) and leave them to the caller's buffer.
bool passesCoreCache(const DataRect& rect, size_t e)
{
    return int64_t(rect.width()) * rect.height() * int64_t(e) >= rowCoreCacheBytes(RowReportedLevel2Bytes);
}

// Tile rows a read passing the cache asks for ahead of the one it copies.
constexpr int32_t PassingAheadRows = 4;

// Asks for the lines of bytes at from with the non-temporal hint, without waiting for them.
void askPassing(const uint8_t* from, size_t bytes)
{
    const uintptr_t last = reinterpret_cast<uintptr_t>(from) + bytes - 1;
    for (uintptr_t line = reinterpret_cast<uintptr_t>(from) & ~uintptr_t(63); line <= last; line += 64)
        _mm_prefetch(reinterpret_cast<const char*>(line), _MM_HINT_NTA);
}

} // namespace

DataChannel::DataChannel(const DataChannel& other, ChannelType type)
    : DataChannel(QSize(0, 0), type) // refuses what is not an element type
{
    if (type == other.type_) {
        DataChannel copy(other);
        swap(copy);
        return;
    }
    width_ = other.width_;
    height_ = other.height_;
    tilesAcross_ = other.tilesAcross_;
    tilesDown_ = other.tilesDown_;
    tiles_.resize(other.tiles_.size());
    uint8_t value[MaxElementSize];
    uint8_t converted[MaxElementSize];
    for (int32_t i = 0; i < int32_t(tiles_.size()); ++i) {
        if (other.isTileUniform(i)) {
            other.tileValue(i, value);
            std::memset(converted, 0, sizeof converted);
            ConvertMemoryContiguous(converted, value, type_, other.type_, 1);
            UniformTileRegistry::get().tileForValue(&tiles_[size_t(i)], elementSize_, converted);
            continue;
        }
        tiles_[size_t(i)] = newTile();
        TileReadAccess reader(&other, uint32_t(i));
        TileWriteAccess writer(this, uint32_t(i), 0);
        // A pair that cannot be converted leaves zeros, not whatever the new slot held before.
        if (!ConvertMemoryContiguous(writer.data(), reader.data(), type_, other.type_, TileDescriptor::TileElements))
            std::memset(writer.data(), 0, size_t(elementSize_) * TileDescriptor::TileElements);
    }
}

void DataChannel::resize(QSize size, bool keep)
{
    DataChannel resized(size, type_);
    const int32_t oldWidth = width_;
    const int32_t oldHeight = height_;
    int32_t keptAcross = 0;
    int32_t keptDown = 0;
    if (keep) {
        SpinLockGuard guard(lock_);
        keptAcross = std::min(tilesAcross_, resized.tilesAcross_);
        keptDown = std::min(tilesDown_, resized.tilesDown_);
        for (int32_t y = 0; y < keptDown; ++y) {
            for (int32_t x = 0; x < keptAcross; ++x) {
                TileDescriptorRef& slot = tiles_[size_t(tileIndex(x, y))];
                normalise(slot);
                resized.tiles_[size_t(resized.tileIndex(x, y))] = slot;
            }
        }
    }
    swap(resized);
    // The old slots go before the clearing below, so kept tiles that nobody else holds are
    // written in place rather than copied.
    DataChannel().swap(resized);
    if (!keep)
        return;
    // Kept edge tiles carry stored elements beyond the old image; they must not show up as
    // pixels of the grown channel.
    const DataRect kept(0, 0, keptAcross * TileSide, keptDown * TileSide);
    fill(DataRect(oldWidth, 0, width_, height_).intersected(kept), nullptr);
    fill(DataRect(0, oldHeight, width_, height_).intersected(kept), nullptr);
}

void DataChannel::copyRect(const DataChannel& source, const DataRect& rect, QPoint dst)
{
    const DataRect r1 = rect.intersected(source.bounds());
    if (r1.isEmpty())
        return;
    // Destination minus source position; the far positions of a huge offset lie past every
    // channel, so the clipped rectangles below always fit int32.
    const int64_t dx = int64_t(dst.x()) - rect.left;
    const int64_t dy = int64_t(dst.y()) - rect.top;
    const DataRect d1 = movedInto(r1, dx, dy, bounds());
    if (d1.isEmpty())
        return;
    const DataRect r2 = movedInto(d1, -dx, -dy, r1);
    if (&source == this && !r2.intersected(d1).isEmpty()) {
        // Overlapping parts of one channel: copy from a snapshot. The snapshot shares the tiles,
        // and the copy-on-write of the writes below keeps it unchanged.
        const DataChannel snapshot(*this);
        copyRectByTiles(snapshot, r2, QPoint(d1.left, d1.top));
        return;
    }
    copyRectByTiles(source, r2, QPoint(d1.left, d1.top));
}

namespace {

// The source tiles a run of shifted whole-tile copies reads, each looked at and pinned once: the
// right column of one destination tile is the left column of the next. A uniform tile is a row
// of its value repeated, read with a pitch of zero. One copy on one thread.
class ShiftedSources
{
public:
    struct Tile
    {
        const uint8_t* rows = nullptr;
        int32_t pitch = 0;
    };

    explicit ShiftedSources(const DataChannel& source)
        : source_(source)
    { }

    // Starts the lookups of the next destination tile: no tile handed out for it is given up
    // before the one after it starts.
    void nextTile() { ++generation_; }

    Tile tile(int32_t index)
    {
        for (Slot& slot : slots_)
            if (slot.index == index) {
                slot.generation = generation_;
                return slot.tile;
            }
        // A destination tile reads at most four, so a slot it has not reached is always left.
        while (slots_[next_].generation == generation_)
            next_ = (next_ + 1) % Slots;
        Slot& slot = slots_[next_];
        next_ = (next_ + 1) % Slots;
        slot.index = index;
        slot.generation = generation_;
        slot.reader = TileReadAccess();
        const int32_t e = source_.elementSize();
        if (source_.isTileUniform(index)) {
            uint8_t value[sizeof(double)];
            source_.tileValue(index, value);
            FillElements(slot.uniformRow, value, e, DataChannel::TileSide, 1, DataChannel::TileSide * e);
            slot.tile = {slot.uniformRow, 0};
        } else {
            slot.reader = TileReadAccess(&source_, uint32_t(index));
            slot.tile = {static_cast<const uint8_t*>(slot.reader.data()), DataChannel::TileSide * e};
        }
        return slot.tile;
    }

private:
    // Two tile rows of two columns, and the two the next destination tile brings in.
    static constexpr int Slots = 6;
    struct Slot
    {
        int32_t index = -1;
        uint64_t generation = 0; // of the destination tile that last read it
        TileReadAccess reader;
        Tile tile;
        alignas(64) uint8_t uniformRow[DataChannel::TileSide * sizeof(double)];
    };
    const DataChannel& source_;
    Slot slots_[Slots];
    int next_ = 0;
    uint64_t generation_ = 1;
};

// The rows of a whole tile whose source starts columnBytes into the left tiles of its two. Rows of
// up to 256 bytes are their two source rows side by side in a staging row, then the part that
// belongs to the tile, all copies of a size known here; those of up to 128 bytes are staged a batch
// at a time before any is taken out: a load straddling two stores still in flight waits for them
// to reach the cache, which costs a short row more than its copy. Rows of 8-byte elements (512
// bytes) are copied straight, the left row's part and then the right row's: staged, each waited
// for its own stores and read the whole right row for its first few elements, which held them at
// 0.50-0.52 of their floor on the AMD EPYC host (0.71-0.81 straight); 4-byte elements copied
// straight fell from 0.55-0.67 to 0.36-0.46 there.
template <int32_t RowBytes>
void joinShiftedRows(uint8_t* out, const uint8_t* const (&rows)[2][2], const int32_t (&pitches)[2][2],
    int32_t columnBytes, int32_t firstRow)
{
    if constexpr (RowBytes > 256) {
        for (int32_t y = 0; y < DataChannel::TileSide; ++y) {
            const int32_t sy = firstRow + y;
            const int32_t i = sy >= DataChannel::TileSide ? 1 : 0;
            const int64_t ry = sy & (DataChannel::TileSide - 1);
            uint8_t* to = out + y * RowBytes;
            std::memcpy(to, rows[i][0] + ry * pitches[i][0] + columnBytes, size_t(RowBytes - columnBytes));
            if (columnBytes != 0)
                std::memcpy(to + RowBytes - columnBytes, rows[i][1] + ry * pitches[i][1], size_t(columnBytes));
        }
        return;
    }
    constexpr int32_t Batch = RowBytes <= 128 ? 16 : 1;
    alignas(64) uint8_t staging[Batch][2 * RowBytes];
    for (int32_t y0 = 0; y0 < DataChannel::TileSide; y0 += Batch) {
        for (int32_t y = 0; y < Batch; ++y) {
            const int32_t sy = firstRow + y0 + y;
            const int32_t i = sy >= DataChannel::TileSide ? 1 : 0;
            const int32_t ry = sy & (DataChannel::TileSide - 1);
            const uint8_t* left = rows[i][0] + int64_t(ry) * pitches[i][0];
            if (columnBytes == 0) {
                std::memcpy(out + (y0 + y) * RowBytes, left, RowBytes);
                continue;
            }
            std::memcpy(staging[y], left, RowBytes);
            std::memcpy(staging[y] + RowBytes, rows[i][1] + int64_t(ry) * pitches[i][1], RowBytes);
        }
        for (int32_t y = 0; columnBytes != 0 && y < Batch; ++y)
            std::memcpy(out + (y0 + y) * RowBytes, staging[y] + columnBytes, RowBytes);
    }
}

// A whole destination tile of target, of the source's type, from the source tiles under it: the
// source's corner at (srcLeft, srcTop) off the tile grid.
void copyShiftedTile(DataChannel& target, ShiftedSources& sources, const DataChannel& source, int32_t srcLeft,
    int32_t srcTop, int32_t dstIndex)
{
    constexpr int32_t TileSide = DataChannel::TileSide;
    const int32_t ox = srcLeft & (TileSide - 1);
    const int32_t oy = srcTop & (TileSide - 1);
    TileWriteAccess writer(&target, uint32_t(dstIndex), 0);
    sources.nextTile();
    const uint8_t* rows[2][2] = {};
    int32_t pitches[2][2] = {};
    for (int32_t i = 0; i < (oy != 0 ? 2 : 1); ++i) {
        for (int32_t j = 0; j < (ox != 0 ? 2 : 1); ++j) {
            const ShiftedSources::Tile tile
                = sources.tile(source.tileIndex(srcLeft / TileSide + j, srcTop / TileSide + i));
            rows[i][j] = tile.rows;
            pitches[i][j] = tile.pitch;
        }
    }
    auto* out = static_cast<uint8_t*>(writer.data());
    switch (target.elementSize()) {
    case 1: joinShiftedRows<TileSide>(out, rows, pitches, ox, oy); break;
    case 2: joinShiftedRows<TileSide * 2>(out, rows, pitches, ox * 2, oy); break;
    case 4: joinShiftedRows<TileSide * 4>(out, rows, pitches, ox * 4, oy); break;
    default: joinShiftedRows<TileSide * 8>(out, rows, pitches, ox * 8, oy); break;
    }
}

} // namespace

void DataChannel::copyRectByTiles(const DataChannel& source, const DataRect& r2, QPoint dst)
{
    const int32_t dx = dst.x() - r2.left;
    const int32_t dy = dst.y() - r2.top;
    // Numeric elements only: their rows are of four sizes the joins below know.
    const bool sameType = source.type_ == type_ && isNumericChannelType(type_);
    const DataRect d2 = moved(r2, dx, dy);
    ShiftedSources sources(source);
    forEachTile(d2, [&](int32_t tx, int32_t ty) {
        const DataRect dstPart = d2.intersected(tileBox(tx, ty));
        if (dstPart.isEmpty())
            return;
        const int32_t dstIndex = tileIndex(tx, ty);
        const DataRect srcPart = moved(dstPart, -dx, -dy);
        const bool whole = dstPart.width() == TileSide && dstPart.height() == TileSide;
        if (sameType && whole && ((srcPart.left | srcPart.top) & (TileSide - 1)) != 0) {
            copyShiftedTile(*this, sources, source, srcPart.left, srcPart.top, dstIndex);
            return;
        }
        forEachTile(srcPart, [&](int32_t sx, int32_t sy) {
            const DataRect srcChunk = srcPart.intersected(tileBox(sx, sy));
            if (!srcChunk.isEmpty())
                copyTileChunk(source, source.tileIndex(sx, sy), dstIndex, srcChunk, moved(srcChunk, dx, dy));
        });
    });
}

void DataChannel::copyTileChunk(
    const DataChannel& source, int32_t srcIndex, int32_t dstIndex, const DataRect& srcChunk, const DataRect& dstChunk)
{
    const int32_t w = int32_t(dstChunk.width());
    const int32_t h = int32_t(dstChunk.height());
    if (w == TileSide && h == TileSide && elementSize_ == source.elementSize_) {
        shareTile(dstIndex, source, srcIndex);
        return;
    }
    TileWriteAccess writer(this, uint32_t(dstIndex), 0);
    auto* target = static_cast<uint8_t*>(writer.data())
        + size_t(inTileOffset(dstChunk.left, dstChunk.top)) * size_t(elementSize_);
    if (source.isTileUniform(srcIndex)) {
        uint8_t value[MaxElementSize];
        source.tileValue(srcIndex, value);
        uint8_t converted[MaxElementSize];
        const void* fillValue = value;
        if (source.type_ != type_) {
            if (!ConvertMemoryContiguous(converted, value, type_, source.type_, 1))
                return; // an unconvertible value writes nothing, as the element copies below
            fillValue = converted;
        }
        FillElements(target, fillValue, elementSize_, w, h, TileSide * elementSize_);
        return;
    }
    TileReadAccess reader(&source, uint32_t(srcIndex));
    const auto* from = static_cast<const uint8_t*>(reader.data())
        + size_t(inTileOffset(srcChunk.left, srcChunk.top)) * size_t(source.elementSize_);
    ConvertMemory(target, from, type_, source.type_, w, h, elementSize_, source.elementSize_, TileSide * elementSize_,
        TileSide * source.elementSize_);
}

void DataChannel::copyRegion(const DataRegion& region, const DataChannel& source, QPoint offset)
{
    for (const DataRect& rect : region) {
        const DataRect from = movedInto(rect, -int64_t(offset.x()), -int64_t(offset.y()), source.bounds());
        if (!from.isEmpty())
            copyRect(source, from, QPoint(from.left + offset.x(), from.top + offset.y()));
    }
}

void DataChannel::copyRegion(const DataChannel& source, const DataRegion& sourceRegion, QPoint offset)
{
    for (const DataRect& rect : sourceRegion) {
        const DataRect from = rect.intersected(source.bounds());
        const int64_t x = int64_t(from.left) + offset.x();
        const int64_t y = int64_t(from.top) + offset.y();
        // A destination beyond the int range lies past every channel.
        if (!from.isEmpty() && fitsInt(x) && fitsInt(y))
            copyRect(source, from, QPoint(int32_t(x), int32_t(y)));
    }
}

void DataChannel::fill(const DataRect& rect, const void* value)
{
    if (rect.isEmpty())
        return;
    const DataRect area = rect.intersected(bounds());
    if (area.isEmpty())
        return;
    uint8_t zero[MaxElementSize] = {};
    const void* v = value != nullptr ? value : zero;
    uint8_t current[MaxElementSize];
    forEachTile(area, [&](int32_t tx, int32_t ty) {
        const int32_t index = tileIndex(tx, ty);
        if (isTileUniform(index)) {
            tileValue(index, current);
            if (std::memcmp(current, v, size_t(elementSize_)) == 0)
                return;
        }
        DataRect box = tileBox(tx, ty);
        if (tx == tilesAcross_ - 1 && rect.right >= width_)
            box.right = width_;
        if (ty == tilesDown_ - 1 && rect.bottom >= height_)
            box.bottom = height_;
        if (box.liesWithin(rect)) {
            assignUniform(index, v);
            return;
        }
        const DataRect part = box.intersected(rect);
        TileWriteAccess writer(this, uint32_t(index), 0);
        auto* target
            = static_cast<uint8_t*>(writer.data()) + size_t(inTileOffset(part.left, part.top)) * size_t(elementSize_);
        FillElements(target, v, elementSize_, int32_t(part.width()), int32_t(part.height()), TileSide * elementSize_);
    });
}

bool DataChannel::readRect(const DataRect& rect, void* buffer, int64_t pitch) const
{
    if (rect.isEmpty() || !rect.liesWithin(bounds())) {
        qCritical("DataChannel::readRect: rectangle (%d, %d, %d, %d) is empty or outside the channel\n", rect.left,
            rect.top, rect.right, rect.bottom);
        return false;
    }
    // A few tiles across (512 bytes of a row) are read together, row by row. Tile by tile, the
    // rows written lie a whole pitch apart and crowd the same few cache sets; a group writes a
    // longer run of each row while every tile is still read in order.
    constexpr int32_t MaxGroup = 8;
    const size_t e = size_t(elementSize_);
    // A read passing a core's cache asks for its tile rows ahead with the non-temporal hint, so
    // that the tiles, read once, take no room in the caches from the buffer. Through them, a
    // buffer and the tiles read into it that outgrew the third-level cache together pushed the
    // buffer out: each of its lines was then read from memory before it was written, and written
    // back after. Bands of 64 rows of an 8192-wide channel, read one after the other into one
    // buffer, took about three times as long a byte in 8-byte elements (a 4 MiB buffer) as in
    // 4-byte ones on the AMD EPYC host of family 23 (8 MiB of third-level cache), and so did
    // 4-byte elements of a channel twice as wide.
    const bool passing = passesCoreCache(rect, e);
    const int32_t group = std::max<int32_t>(1, MaxGroup / elementSize_);
    TileReadAccess readers[MaxGroup];
    for (TileReadAccess& reader : readers)
        reader = TileReadAccess(this, TileReadAccess::NoTile);
    struct Piece
    {
        const uint8_t* from;
        int64_t offset; // in the row of the buffer
        size_t bytes;
    };
    Piece pieces[MaxGroup];
    const TileRange rows = tileRange(rect.top, rect.bottom);
    const TileRange columns = tileRange(rect.left, rect.right);
    for (int32_t ty = rows.first; ty < rows.last; ++ty) {
        const int32_t top = std::max(rect.top, ty * TileSide);
        const int32_t bottom = std::min(int64_t(rect.bottom), int64_t(ty + 1) * TileSide);
        for (int32_t first = columns.first; first < columns.last; first += group) {
            const int32_t count = std::min(group, columns.last - first);
            for (int32_t i = 0; i < count; ++i) {
                const DataRect part = rect.intersected(tileBox(first + i, ty));
                readers[i].moveTo(uint32_t(tileIndex(first + i, ty)));
                pieces[i] = {static_cast<const uint8_t*>(readers[i].data()) + size_t(inTileOffset(part.left, top)) * e,
                    (int64_t(part.left) - rect.left) * int64_t(e), size_t(part.width()) * e};
                for (int32_t y = 0; passing && y < std::min(PassingAheadRows, bottom - top); ++y)
                    askPassing(pieces[i].from + size_t(y) * TileSide * e, pieces[i].bytes);
            }
            auto* to = static_cast<uint8_t*>(buffer) + (int64_t(top) - rect.top) * pitch;
            for (int32_t y = top; y < bottom; ++y, to += pitch) {
                for (int32_t i = 0; i < count; ++i) {
                    if (passing && y + PassingAheadRows < bottom)
                        askPassing(pieces[i].from + size_t(PassingAheadRows) * TileSide * e, pieces[i].bytes);
                    moveRows(to + pieces[i].offset, 0, pieces[i].from, 0, 1, pieces[i].bytes);
                    pieces[i].from += size_t(TileSide) * e;
                }
            }
        }
    }
    return true;
}

bool DataChannel::writeRect(const DataRect& rect, const void* buffer, int64_t pitch)
{
    if (rect.isEmpty() || !rect.liesWithin(bounds())) {
        qCritical("DataChannel::writeRect: rectangle (%d, %d, %d, %d) is empty or outside the channel\n", rect.left,
            rect.top, rect.right, rect.bottom);
        return false;
    }
    const size_t e = size_t(elementSize_);
    // A write passing a core's cache stores the tiles it covers whole past the caches: a store
    // through them first reads the line it overwrites from memory, and the tiles' lines pushed
    // the buffer out of the caches as a read's do (see readRect), which then came from memory
    // too. The bands of readRect's figures took 2.5 to 3 times as long a byte in 8-byte elements
    // as in 4-byte ones on that host. Tiles written in part keep the cache: their other elements
    // were just copied there.
    const bool passing = passesCoreCache(rect, e);
    bool streamed = false;
    // Every tile written gets the full uniform test as its write ends.
    TileWriteAccess writer(this, TileWriteAccess::NoTile, 1);
    forEachTile(rect, [&](int32_t tx, int32_t ty) {
        const DataRect box = tileBox(tx, ty);
        const DataRect part = rect.intersected(box);
        // A tile the write covers whole is not copied before it is overwritten.
        if (part == box)
            writer.moveToWhole(uint32_t(tileIndex(tx, ty)));
        else
            writer.moveTo(uint32_t(tileIndex(tx, ty)));
        auto* to = static_cast<uint8_t*>(writer.data()) + size_t(inTileOffset(part.left, part.top)) * e;
        const auto* from = static_cast<const uint8_t*>(buffer) + (int64_t(part.top) - rect.top) * pitch
            + (int64_t(part.left) - rect.left) * int64_t(e);
        const int64_t tileRow = int64_t(TileSide) * int64_t(e);
        if (passing && part == box && CopyLineRowsStreamed(to, tileRow, from, pitch, TileSide, size_t(tileRow))) {
            streamed = true;
            // Two different elements in the buffer's first row settle the uniform test, which
            // would otherwise wait for the tile's first line to come back from memory.
            if (std::memcmp(from, from + e, size_t(tileRow) - e) != 0)
                writer.markMixed();
            return;
        }
        moveRows(to, tileRow, from, pitch, part.height(), size_t(part.width()) * e);
    });
    // The unpins order each tile's stores before another thread may pin it; the fence orders the
    // last ones before whatever the caller stores next.
    if (streamed)
        StreamFence();
    return true;
}

bool DataChannel::isRectUniform(const DataRect& rect, void* out) const
{
    const DataRect area = rect.intersected(bounds());
    if (area.isEmpty())
        return false;
    const size_t e = size_t(elementSize_);
    uint8_t value[MaxElementSize];
    uint8_t candidate[MaxElementSize];
    bool taken = false;
    const TileRange rows = tileRange(area.top, area.bottom);
    const TileRange columns = tileRange(area.left, area.right);
    for (int32_t ty = rows.first; ty < rows.last; ++ty) {
        for (int32_t tx = columns.first; tx < columns.last; ++tx) {
            const int32_t index = tileIndex(tx, ty);
            if (isTileUniform(index)) {
                tileValue(index, taken ? candidate : value);
                if (taken && std::memcmp(candidate, value, e) != 0)
                    return false;
                taken = true;
                continue;
            }
            const DataRect box = tileBox(tx, ty).intersected(bounds());
            if (box.liesWithin(area))
                return false; // a whole data tile counts as not uniform
            const DataRect part = box.intersected(area);
            TileReadAccess reader(this, uint32_t(index));
            const auto* data = static_cast<const uint8_t*>(reader.data());
            if (!taken) {
                std::memcpy(value, data + size_t(inTileOffset(part.left, part.top)) * e, e);
                taken = true;
            }
            for (int32_t y = part.top; y < part.bottom; ++y)
                for (int32_t x = part.left; x < part.right; ++x)
                    if (std::memcmp(data + size_t(inTileOffset(x, y)) * e, value, e) != 0)
                        return false;
        }
    }
    if (out != nullptr)
        std::memcpy(out, value, e);
    return true;
}

bool DataChannel::isRegionUniform(const DataRegion& region, void* out) const
{
    if (region.isEmpty())
        return false;
    const size_t e = size_t(elementSize_);
    uint8_t first[MaxElementSize];
    uint8_t value[MaxElementSize];
    bool taken = false;
    for (const DataRect& rect : region) {
        if (!isRectUniform(rect, taken ? value : first))
            return false;
        if (taken && std::memcmp(value, first, e) != 0)
            return false;
        taken = true;
    }
    if (out != nullptr)
        std::memcpy(out, first, e);
    return true;
}

bool DataChannel::isUniform(void* out) const
{
    return isRectUniform(bounds(), out);
}

} // namespace Vemar::DataStorage
