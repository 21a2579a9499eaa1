#include "datastorage/transfers/InterleavedTiles.h"

#include "datastorage/channels/TileAccess.h"
#include "datastorage/transfers/BandHelpers.h"
#include "datastorage/transfers/TransferGeometry.h"
#include "datastorage/vocabulary/ElementConversion.h"
#include "kernels/PixelInterleave.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>
#include <type_traits>

#include <xmmintrin.h>

namespace Vemar::DataStorage::Transfer {

namespace {

// Element values of at most this many bytes (raw sizes stop at 127).
constexpr int32_t ValueBytes = 256;

constexpr int32_t TileRowBytes(int32_t elementSize)
{
    return 64 * elementSize;
}

// Fills t's part of the buffer (at p) with one value of srcType converted to dstType; an
// unconvertible pair writes nothing (the conversion has said why).
void fillConverted(uint8_t* p, const DataRect& t, const void* value, ChannelType dstType, ChannelType srcType,
    int32_t pixelSize, int32_t pitch)
{
    uint8_t converted[ValueBytes];
    const void* fill = value;
    if (dstType != srcType) {
        if (!ConvertMemoryContiguous(converted, value, dstType, srcType, 1))
            return;
        fill = converted;
    }
    FillElementsStrided(
        p, fill, channelTypeElementSize(dstType), int32_t(t.width()), int32_t(t.height()), pixelSize, pitch);
}

// Whether the entries are 3 or 4 bytes filling the whole pixel (any order): such pixels move
// between tiles and buffer through the row interleavers. order[k] is the entry at byte k.
bool packedBytes(const std::vector<InterleavedEntry>& entries, int32_t pixelSize, int32_t (&order)[4])
{
    const size_t n = entries.size();
    if ((n != 3 && n != 4) || pixelSize != int32_t(n))
        return false;
    int32_t seen = 0;
    for (size_t k = 0; k < n; ++k) {
        const InterleavedEntry& e = entries[k];
        if (e.channel == nullptr || e.type != ChannelType_u8 || e.channel->channelType() != ChannelType_u8
            || e.offset < 0 || e.offset >= pixelSize)
            return false;
        order[e.offset] = int32_t(k);
        seen |= 1 << e.offset;
    }
    return seen == (1 << n) - 1;
}

void interleaveRow(uint8_t* out, uint8_t* const* rows, const int32_t (&order)[4], int32_t n, int32_t w)
{
    if (n == 3)
        InterleaveBytes3(out, rows[order[0]], rows[order[1]], rows[order[2]], w, true);
    else
        InterleaveBytes4(out, rows[order[0]], rows[order[1]], rows[order[2]], rows[order[3]], w);
}

void deinterleaveRow(
    uint8_t* const* rows, const uint8_t* in, const int32_t (&order)[4], int32_t n, int32_t w, bool streaming)
{
    if (n == 3)
        DeinterleaveBytes3(rows[order[0]], rows[order[1]], rows[order[2]], in, w, streaming);
    else
        DeinterleaveBytes4(rows[order[0]], rows[order[1]], rows[order[2]], rows[order[3]], in, w, streaming);
}

} // namespace

void FillOpaque(const DataRect& v, const DataRect& r, void* base, int32_t pitch, int32_t pixelSize, int32_t offset,
    ChannelType type)
{
    const uint8_t opaque = 255;
    uint8_t* p = pixelAddress(base, r, v.left, v.top, pixelSize, pitch) + offset;
    fillConverted(p, v, &opaque, type, ChannelType_u8, pixelSize, pitch);
}

// Tiles of one tile row that a small packed write pins at a time, and writes tile after tile.
constexpr int32_t RunTiles = 12;
// Reads pin this many tiles of a tile row at a time, then work through them in shorter runs: every
// pin and unpin is a locked operation, which waits for the streamed stores in flight, so they are
// better done together than between runs.
constexpr size_t PinnedTiles = 32;
// Reads write the buffer one whole row of a run after the other, which keeps it streaming instead
// of touching 64 rows a tile, through runs short enough that the processor's own prefetching
// follows every tile row of them (three or four streams a tile).
constexpr size_t ReadRunTiles = 6;
// Larger writes pin up to this many tiles of a tile row (a whole tile row of documents up to 8192
// pixels wide; more pins would hold more tile blocks from eviction) and go through them in bands
// of BandRows rows, every tile in turn, asking for the buffer rows of the tile BandAheadTiles on
// while one is written: the buffer is read as a few long rows at once, and each tile row of tile
// memory takes a few whole lines in a row. Copying 64 rows of eight tiles into a staging area in
// the cache first, then writing tile after tile, read the buffer in pieces of 1.5 KiB, 64 rows at
// a time, which the processor's own prefetching served at half the pace of long rows on the AMD
// EPYC host of family 26 (bands of 32 tiles gained nothing there, nor did asking for the next
// staged piece ahead).
constexpr size_t BandedRunTiles = 128;
constexpr int32_t BandRows = 8;
constexpr size_t BandAheadTiles = 4;

// Visits v as runs of at most runTiles tiles of one tile row: visit(first tile column, last + 1,
// tile row).
template <typename Visit> void forEachRun(const DataRect& v, int32_t runTiles, Visit&& visit)
{
    const int32_t firstColumn = v.left >> 6;
    const int32_t lastColumn = int32_t((int64_t(v.right) + 63) >> 6);
    for (int32_t row = v.top >> 6; row < int32_t((int64_t(v.bottom) + 63) >> 6); ++row)
        for (int32_t column = firstColumn; column < lastColumn; column += runTiles)
            visit(column, std::min(column + runTiles, lastColumn), row);
}

// Writes of at least this many buffer bytes go through their runs in bands of rows (below); those
// of at least StreamingBytes also send every tile row past the cache.
constexpr int64_t BandedBytes = int64_t(256) << 10;
constexpr int64_t StreamingBytes = int64_t(4) << 20;

// How a packed write moves its rows: straight from the buffer, keeping its tiles in the cache for
// whoever reads them next (small writes); in bands of rows, tiles of two different values in a
// row going past the cache (a tile row or more, as a filter's outputs are stored); or with every
// tile row past the cache as well (large writes, which would push everything else out of the
// cache anyway, and cost no reads of the tile memory they overwrite).
enum class WriteWay
{
    Cached,
    Banded,
    Streamed,
};

// One tile of a packed run: where its rows start in the tiles and in the buffer.
struct PackedTile
{
    DataRect t;
    uint8_t* rows[4];
    uint8_t* buffer;
    // Writes: the tile's accesses, and a bit for each entry seen to take two different values.
    TileWriteAccess* writers = nullptr;
    int32_t mixed = 0;
};

// Up to `Capacity` tiles of one run, kept without the heap: transfers are often small and many,
// and a heap block made on one thread and freed on another costs more than the transfer.
template <std::size_t Capacity> class TileRun
{
public:
    static_assert(std::is_trivially_copyable_v<PackedTile> && std::is_trivially_destructible_v<PackedTile>);

    void clear() { count_ = 0; }
    void push_back(const PackedTile& tile) { new (tiles() + count_++) PackedTile(tile); }
    std::size_t size() const { return count_; }
    PackedTile& operator[](std::size_t i) { return tiles()[i]; }
    PackedTile* begin() { return tiles(); }
    PackedTile* end() { return tiles() + count_; }

private:
    PackedTile* tiles() { return reinterpret_cast<PackedTile*>(storage_); }

    alignas(PackedTile) unsigned char storage_[Capacity * sizeof(PackedTile)];
    std::size_t count_ = 0;
};

// count default-made accesses, in place for a few entries' worth, on the heap beyond.
template <typename Access, std::size_t Local> class AccessArray
{
public:
    explicit AccessArray(std::size_t count)
        : count_(count)
    {
        if (count > Local) {
            heap_ = std::make_unique<Access[]>(count);
            items_ = heap_.get();
            return;
        }
        items_ = reinterpret_cast<Access*>(local_);
        for (std::size_t i = 0; i < count; ++i)
            new (items_ + i) Access();
    }
    ~AccessArray()
    {
        if (!heap_)
            for (std::size_t i = 0; i < count_; ++i)
                items_[i].~Access();
    }
    AccessArray(const AccessArray&) = delete;
    AccessArray& operator=(const AccessArray&) = delete;

    Access& operator[](std::size_t i) { return items_[i]; }
    Access* begin() { return items_; }
    Access* end() { return items_ + count_; }

private:
    alignas(Access) unsigned char local_[Local * sizeof(Access)];
    std::unique_ptr<Access[]> heap_;
    Access* items_ = nullptr;
    std::size_t count_;
};

// `known` plus a bit for each entry k (byte offsets[k] of every pixel) that takes two different
// values among the w pixels at src.
int32_t mixedEntries(const uint8_t* src, int32_t pixelSize, const int32_t* offsets, int32_t n, int32_t w, int32_t known)
{
    if (w < 2)
        return known;
    // A row of one colour (flat pages, masks, transparent layers) is told by one comparison of the
    // row with itself a pixel on, which the library runs over whole vectors: entry after entry,
    // byte by byte, it cost a page's store more than the rest of it. The bytes compared end at
    // the last entry of the last pixel, where the look entry by entry ends.
    int32_t lastOffset = 0;
    for (int32_t k = 0; k < n; ++k)
        lastOffset = std::max(lastOffset, offsets[k]);
    if (std::memcmp(src, src + pixelSize, std::size_t(w - 2) * std::size_t(pixelSize) + std::size_t(lastOffset) + 1)
        == 0)
        return known;
    for (int32_t k = 0; k < n; ++k) {
        if ((known >> k & 1) != 0)
            continue;
        const uint8_t* p = src + offsets[k];
        for (int32_t i = 1; i < w; ++i) {
            if (p[int64_t(i) * pixelSize] != p[0]) {
                known |= 1 << k;
                break;
            }
        }
    }
    return known;
}

// Writes buffer rows of a packed tile (rows apart by pitch) and looks for two different values of
// each entry in them while a row is in the cache: a tile known to hold them skips the uniform
// test, which would read back tile memory the streamed writes have just sent past the cache. Such
// a tile's further rows go past the cache even in a small write (nothing reads them soon, and a
// store that misses the cache would first read the new, never used, line it overwrites), and once
// every entry is mixed the rest of the rows go in one call.
void writeTileRows(PackedTile& tile, const uint8_t* in, int64_t pitch, int32_t rows, const int32_t (&order)[4],
    const int32_t* offsets, int32_t n, int32_t pixelSize, bool streaming)
{
    const int32_t w = int32_t(tile.t.width());
    const int32_t all = (1 << n) - 1;
    int32_t y = 0;
    for (; y < rows && (tile.mixed != all || n != 3); ++y, in += pitch) {
        const bool mixed = tile.mixed == all;
        deinterleaveRow(tile.rows, in, order, n, w, streaming || mixed);
        if (!mixed)
            tile.mixed = mixedEntries(in, pixelSize, offsets, n, w, tile.mixed);
        for (int32_t k = 0; k < n; ++k)
            tile.rows[k] += 64;
    }
    if (y == rows)
        return;
    DeinterleaveBytes3Rows(
        tile.rows[order[0]], tile.rows[order[1]], tile.rows[order[2]], 64, in, pitch, w, rows - y, true);
    for (int32_t k = 0; k < n; ++k)
        tile.rows[k] += int64_t(64) * (rows - y);
}

namespace {

// Transfers of at least this many buffer bytes are split into bands of tile rows that helper
// threads move at the same time as the caller's thread: one processor alone cannot keep enough
// memory requests in flight to use the memory's speed.
constexpr int64_t ParallelBytes = int64_t(16) << 20;

// Runs transfer(band) over bands of whole tile rows of v, the caller's thread taking one band and
// helper threads the others, when v is large enough to pay for the threads; else transfer(v) on
// the caller's thread. Bands share no tile. Throws what a band's transfer threw.
template <typename Transfer> void splitIntoBands(const DataRect& v, int32_t pixelSize, Transfer&& transfer)
{
    const int64_t bytes = v.width() * v.height() * pixelSize;
    const int32_t firstRow = v.top >> 6;
    const int32_t endRow = int32_t((int64_t(v.bottom) + 63) >> 6);
    const int32_t helpers = bytes >= ParallelBytes ? std::min(BandHelpers::usefulCount(), endRow - firstRow - 1) : 0;
    if (helpers <= 0) {
        transfer(v);
        return;
    }
    const int32_t parts = helpers + 1;
    auto band = [&](int32_t i) {
        const int64_t rows = endRow - firstRow;
        const int32_t a = firstRow + int32_t(rows * i / parts);
        const int32_t b = firstRow + int32_t(rows * (i + 1) / parts);
        return DataRect(
            v.left, std::max(v.top, a * 64), v.right, int32_t(std::min<int64_t>(v.bottom, int64_t(b) * 64)));
    };
    BandHelpers threads(helpers);
    int32_t pending = 0;
    {
        auto lock = threads.lock();
        for (int32_t i = 0; i + 1 < parts; ++i) {
            ++pending;
            threads.run(
                lock, [&transfer, b = band(i)] { transfer(b); }, [&pending] { --pending; });
        }
    }
    std::exception_ptr failed;
    try {
        transfer(band(parts - 1));
    } catch (...) {
        failed = std::current_exception();
    }
    auto lock = threads.lock();
    threads.waitUntil(lock, [&pending] { return pending == 0; });
    if (failed)
        std::rethrow_exception(failed);
}

// What the entries' channels say of the tiles of one run, asked once a run: a mask of the uniform
// tiles and their values for each entry (entry k's for tile i at value(k, i)).
class RunUniformity
{
public:
    // Runs of at most `tiles` tiles.
    RunUniformity(const std::vector<InterleavedEntry>& entries, std::size_t tiles)
        : entries_(entries)
        , tiles_(tiles)
    {
        for (const InterleavedEntry& e : entries)
            if (e.channel != nullptr)
                stride_ = std::max(stride_, std::size_t(e.channel->elementSize()));
        values_.resize(entries.size() * tiles * stride_);
        masks_.resize(entries.size());
    }

    void ask(int32_t firstIndex, int32_t count)
    {
        for (size_t k = 0; k < entries_.size(); ++k)
            masks_[k] = entries_[k].channel == nullptr
                ? 0
                : entries_[k].channel->uniformTiles(firstIndex, count, value(k, 0));
    }
    bool uniform(size_t k, int32_t i) const { return (masks_[k] >> i & 1) != 0; }
    uint8_t* value(size_t k, int32_t i) { return values_.data() + (k * tiles_ + size_t(i)) * stride_; }

private:
    const std::vector<InterleavedEntry>& entries_;
    const std::size_t tiles_;
    std::size_t stride_ = 1;
    // Kept from call to call, as the entries are (a plug-in asks for many small reads): one read
    // at a time on a thread.
    static thread_local std::vector<uint8_t> values_;
    static thread_local std::vector<uint64_t> masks_;
};

thread_local std::vector<uint8_t> RunUniformity::values_;
thread_local std::vector<uint64_t> RunUniformity::masks_;

// A tile (number i of its run) whose packed entries are all uniform, filled as whole pixels: one
// row of them made once and copied into every row, where filling entry after entry would store
// byte by byte.
bool fillUniformPixels(const std::vector<InterleavedEntry>& entries, RunUniformity& uniformity, int32_t i,
    const DataRect& t, uint8_t* p, int32_t pitch, int32_t pixelSize)
{
    uint8_t pixel[4];
    for (size_t k = 0; k < entries.size(); ++k) {
        if (!uniformity.uniform(k, i))
            return false;
        pixel[entries[k].offset] = uniformity.value(k, i)[0];
    }
    uint8_t row[64 * 4];
    const auto rowBytes = size_t(t.width()) * size_t(pixelSize);
    for (size_t j = 0; j < rowBytes; ++j)
        row[j] = pixel[j % size_t(pixelSize)];
    for (int32_t y = 0; y < int32_t(t.height()); ++y)
        std::memcpy(p + int64_t(y) * pitch, row, rowBytes);
    return true;
}

void readBand(const std::vector<InterleavedEntry>& entries, const DataRect& v, int32_t tilesAcross, const DataRect& r,
    void* base, int32_t pitch, int32_t pixelSize)
{
    const size_t n = entries.size();
    int32_t order[4] = {};
    const bool packed = packedBytes(entries, pixelSize, order);
    // As many accesses as a run of v can pin: a read of one tile, as plug-ins ask for them, makes
    // and ends a few, not a whole run's worth.
    const auto runTiles = std::min(PinnedTiles, size_t(((int64_t(v.right) + 63) >> 6) - (v.left >> 6)));
    AccessArray<TileReadAccess, 4 * PinnedTiles> readers(n * runTiles);
    TileRun<PinnedTiles> run;
    RunUniformity uniformity(entries, runTiles);
    // Whether any rows went past the cache and must be fenced: a read of one tile stores through
    // it only.
    bool streamed = false;
    forEachRun(v, PinnedTiles, [&](int32_t firstColumn, int32_t lastColumn, int32_t row) {
        run.clear();
        uniformity.ask(row * tilesAcross + firstColumn, lastColumn - firstColumn);
        for (int32_t column = firstColumn; column < lastColumn; ++column) {
            const DataRect t = tileBox(column, row).intersected(v);
            const int32_t index = row * tilesAcross + column;
            const int32_t i = column - firstColumn;
            TileReadAccess* tileReaders = &readers[size_t(i) * n];
            uint8_t* p = pixelAddress(base, r, t.left, t.top, pixelSize, pitch);
            const int32_t start = inTileIndex(t.left, t.top);
            PackedTile tile{t, {}, p};
            if (packed && fillUniformPixels(entries, uniformity, i, t, p, pitch, pixelSize))
                continue;
            bool allData = true;
            for (size_t k = 0; k < n; ++k) {
                const InterleavedEntry& e = entries[k];
                if (e.channel == nullptr) {
                    FillOpaque(t, r, base, pitch, pixelSize, e.offset, e.type);
                    continue;
                }
                const DataChannel& channel = *e.channel;
                if (uniformity.uniform(k, i)) {
                    fillConverted(
                        p + e.offset, t, uniformity.value(k, i), e.type, channel.channelType(), pixelSize, pitch);
                    allData = false;
                    continue;
                }
                tileReaders[k] = TileReadAccess(&channel, uint32_t(index));
                const auto* from = static_cast<const uint8_t*>(tileReaders[k].data());
                if (from == nullptr) {
                    allData = false;
                    continue;
                }
                from += int64_t(start) * channel.elementSize();
                if (packed) {
                    tile.rows[k] = const_cast<uint8_t*>(from);
                    continue;
                }
                ConvertMemory(p + e.offset, from, e.type, channel.channelType(), int32_t(t.width()),
                    int32_t(t.height()), pixelSize, channel.elementSize(), pitch, TileRowBytes(channel.elementSize()));
                tileReaders[k].moveTo(TileReadAccess::NoTile);
            }
            if (packed && allData) {
                run.push_back(tile);
                continue;
            }
            // A packed tile with a uniform entry: its data entries one by one.
            for (size_t k = 0; packed && k < n; ++k) {
                if (!tileReaders[k].isValid())
                    continue;
                ConvertMemory(p + entries[k].offset, tile.rows[k], ChannelType_u8, ChannelType_u8, int32_t(t.width()),
                    int32_t(t.height()), pixelSize, 1, pitch, 64);
                tileReaders[k].moveTo(TileReadAccess::NoTile);
            }
        }
        const int32_t top = std::max(v.top, row * 64);
        const int32_t bottom = std::min(v.bottom, row * 64 + 64);
        for (size_t g = 0; g < run.size(); g += ReadRunTiles) {
            const size_t end = std::min(run.size(), g + ReadRunTiles);
            if (end == g + 1 && n == 3) {
                // A tile alone: its rows in one call, through the cache. Its short rows far apart
                // would stream badly, the unpin's locked operation would wait for all of them to
                // reach memory, and a caller that reads a tile at a time works on it next.
                const PackedTile& tile = run[g];
                InterleaveBytes3Rows(tile.buffer, pitch, tile.rows[order[0]], tile.rows[order[1]], tile.rows[order[2]],
                    64, int32_t(tile.t.width()), bottom - top, false);
                continue;
            }
            streamed = true;
            for (int32_t y = 0; y < bottom - top; ++y) {
                for (size_t j = g; j < end; ++j) {
                    PackedTile& tile = run[j];
                    interleaveRow(
                        tile.buffer + int64_t(y) * pitch, tile.rows, order, int32_t(n), int32_t(tile.t.width()));
                    for (size_t k = 0; k < n; ++k)
                        tile.rows[k] += 64;
                }
            }
        }
        for (auto& reader : readers)
            reader.moveTo(TileReadAccess::NoTile);
    });
    if (streamed)
        StreamFence();
}

// Asks for the cache lines of `rows` buffer rows of bytes each at row (apart by pitch), without
// waiting for them.
void prefetchRows(const uint8_t* row, int64_t pitch, int32_t rows, int64_t bytes)
{
    for (int32_t y = 0; y < rows; ++y, row += pitch) {
        const uintptr_t last = reinterpret_cast<uintptr_t>(row) + uintptr_t(bytes) - 1;
        for (uintptr_t line = reinterpret_cast<uintptr_t>(row) & ~uintptr_t(63); line <= last; line += 64)
            _mm_prefetch(reinterpret_cast<const char*>(line), _MM_HINT_T0);
    }
}

// The buffer rows of a packed run in bands of BandRows rows, each band tile after tile (all in one
// tile row, left to right).
template <typename Run>
void writeRunBanded(Run& run, int32_t rows, int32_t pitch, const int32_t (&order)[4], const int32_t* offsets, int32_t n,
    int32_t pixelSize, bool streaming)
{
    for (int32_t y = 0; y < rows; y += BandRows) {
        const int32_t band = std::min(BandRows, rows - y);
        for (size_t j = 0; j < run.size(); ++j) {
            if (j + BandAheadTiles < run.size()) {
                const PackedTile& ahead = run[j + BandAheadTiles];
                prefetchRows(ahead.buffer + int64_t(y) * pitch, pitch, band, ahead.t.width() * pixelSize);
                // A tile's first rows go through the cache until they show two values, and the
                // first line of each of its planes lies on a page of its own, which the processor's
                // own prefetching does not reach: asked for ahead, that store need not wait for
                // memory.
                if (y == 0 && !streaming)
                    for (int32_t k = 0; k < n; ++k)
                        _mm_prefetch(reinterpret_cast<const char*>(ahead.rows[k]), _MM_HINT_T0);
            }
            writeTileRows(
                run[j], run[j].buffer + int64_t(y) * pitch, pitch, band, order, offsets, n, pixelSize, streaming);
        }
    }
}

// The buffer rows of a packed run straight from the buffer, tile after tile.
template <typename Run>
void writeRunCached(Run& run, int32_t rows, int32_t pitch, const int32_t (&order)[4], const int32_t* offsets, int32_t n,
    int32_t pixelSize)
{
    for (PackedTile& tile : run)
        writeTileRows(tile, tile.buffer, pitch, rows, order, offsets, n, pixelSize, false);
}

// Pixels of 3 or 4 one-byte entries (order[k]: the entry at byte k), through the row interleavers,
// run by run of tiles.
void writePackedBand(const std::vector<InterleavedEntry>& entries, const int32_t (&order)[4], const DataRect& v,
    int32_t tilesAcross, const DataRect& r, const void* base, int32_t pitch, int32_t pixelSize, WriteWay way)
{
    const size_t n = entries.size();
    const bool banded = way != WriteWay::Cached;
    const auto runTiles = int32_t(
        std::min(banded ? BandedRunTiles : size_t(RunTiles), size_t(((int64_t(v.right) + 63) >> 6) - (v.left >> 6))));
    AccessArray<TileWriteAccess, 4 * PinnedTiles> writers(n * size_t(runTiles));
    int32_t offsets[4] = {};
    for (size_t k = 0; k < n; ++k)
        offsets[k] = entries[k].offset;
    // Two entries of one channel write the same tile; what stays there is not one entry's
    // rows, so neither may vouch for it.
    bool distinct = true;
    for (size_t k = 0; k < n; ++k)
        for (size_t j = 0; j < k; ++j)
            distinct = distinct && entries[j].channel != entries[k].channel;
    for (auto& writer : writers)
        writer.setTestFlag(1);
    TileRun<BandedRunTiles> run;
    forEachRun(v, runTiles, [&](int32_t firstColumn, int32_t lastColumn, int32_t row) {
        run.clear();
        // A tile the write covers whole is not copied before it is overwritten.
        bool whole[BandedRunTiles];
        for (int32_t column = firstColumn; column < lastColumn; ++column)
            whole[column - firstColumn] = tileBox(column, row) == tileBox(column, row).intersected(v);
        // Each entry's tiles of the run pinned together.
        for (size_t k = 0; k < n; ++k)
            TileWriteAccess::startRun(entries[k].channel, uint32_t(row * tilesAcross + firstColumn), whole,
                lastColumn - firstColumn, &writers[k], n);
        for (int32_t column = firstColumn; column < lastColumn; ++column) {
            const DataRect t = tileBox(column, row).intersected(v);
            TileWriteAccess* tileWriters = &writers[size_t(column - firstColumn) * n];
            const int32_t start = inTileIndex(t.left, t.top);
            PackedTile tile{
                t, {}, const_cast<uint8_t*>(pixelAddress(base, r, t.left, t.top, pixelSize, pitch)), tileWriters};
            bool valid = true;
            for (size_t k = 0; k < n; ++k) {
                auto* to = static_cast<uint8_t*>(tileWriters[k].data());
                valid = valid && to != nullptr;
                tile.rows[k] = to == nullptr ? nullptr : to + start;
            }
            if (valid)
                run.push_back(tile);
        }
        const int32_t rows = std::min(v.bottom, row * 64 + 64) - std::max(v.top, row * 64);
        if (banded)
            writeRunBanded(run, rows, pitch, order, offsets, int32_t(n), pixelSize, way == WriteWay::Streamed);
        else
            writeRunCached(run, rows, pitch, order, offsets, int32_t(n), pixelSize);
        // The streamed tile rows are ordered before the pins end; each tile is then tested for
        // uniformity as its access ends, unless its rows have shown two different values.
        StreamFence();
        for (const PackedTile& tile : run)
            for (size_t k = 0; distinct && k < n; ++k)
                if ((tile.mixed >> k & 1) != 0)
                    tile.writers[k].markMixed();
        TileWriteAccess::finishRun(writers.begin(), 1, int32_t(n) * (lastColumn - firstColumn));
    });
}

// Any other pixel layout: each entry of each tile converted on its own.
void writeEntriesBand(const std::vector<InterleavedEntry>& entries, const DataRect& v, int32_t tilesAcross,
    const DataRect& r, const void* base, int32_t pitch, int32_t pixelSize)
{
    forEachTileIn(v, tilesAcross, [&](int32_t index, const DataRect& t) {
        const uint8_t* p = pixelAddress(base, r, t.left, t.top, pixelSize, pitch);
        const int32_t start = inTileIndex(t.left, t.top);
        for (const InterleavedEntry& e : entries) {
            if (e.channel == nullptr)
                continue;
            DataChannel& channel = *e.channel;
            // Released at once, so each tile is tested for uniformity right after its write; a
            // tile covered whole is not copied first.
            TileWriteAccess writer(&channel, TileWriteAccess::NoTile, 1);
            if (t == tileBox(t.left >> 6, t.top >> 6))
                writer.moveToWhole(uint32_t(index));
            else
                writer.moveTo(uint32_t(index));
            auto* to = static_cast<uint8_t*>(writer.data());
            if (to == nullptr)
                continue;
            ConvertMemory(to + int64_t(start) * channel.elementSize(), p + e.offset, channel.channelType(), e.type,
                int32_t(t.width()), int32_t(t.height()), channel.elementSize(), pixelSize,
                TileRowBytes(channel.elementSize()), pitch);
        }
    });
}

void writeBand(const std::vector<InterleavedEntry>& entries, const DataRect& v, int32_t tilesAcross, const DataRect& r,
    const void* base, int32_t pitch, int32_t pixelSize, WriteWay way)
{
    int32_t order[4] = {};
    if (packedBytes(entries, pixelSize, order))
        writePackedBand(entries, order, v, tilesAcross, r, base, pitch, pixelSize, way);
    else
        writeEntriesBand(entries, v, tilesAcross, r, base, pitch, pixelSize);
}

} // namespace

void ReadInterleaved(const std::vector<InterleavedEntry>& entries, const DataRect& v, int32_t tilesAcross,
    const DataRect& r, void* base, int32_t pitch, int32_t pixelSize)
{
    splitIntoBands(
        v, pixelSize, [&](const DataRect& band) { readBand(entries, band, tilesAcross, r, base, pitch, pixelSize); });
}

void WriteInterleaved(const std::vector<InterleavedEntry>& entries, const DataRect& v, int32_t tilesAcross,
    const DataRect& r, const void* base, int32_t pitch, int32_t pixelSize)
{
    const int64_t bytes = v.width() * v.height() * pixelSize;
    const WriteWay way = bytes >= StreamingBytes ? WriteWay::Streamed
        : bytes >= BandedBytes                   ? WriteWay::Banded
                                                 : WriteWay::Cached;
    splitIntoBands(v, pixelSize,
        [&](const DataRect& band) { writeBand(entries, band, tilesAcross, r, base, pitch, pixelSize, way); });
}

void ReadIndexedInterleaved(const DataChannel& channel, const DataRect& v, int32_t tilesAcross, const DataRect& r,
    void* base, int32_t pitch, const DataPalette& palette)
{
    if (channel.channelType() != ChannelType_u8)
        return;
    const uint32_t* colours = palette.entries();
    forEachTileIn(v, tilesAcross, [&](int32_t index, const DataRect& t) {
        uint8_t* p = pixelAddress(base, r, t.left, t.top, 4, pitch);
        if (channel.isTileUniform(index)) {
            uint8_t value = 0;
            channel.tileValue(index, &value);
            FillElements(p, &colours[value], 4, int32_t(t.width()), int32_t(t.height()), pitch);
            return;
        }
        const TileReadAccess reader(&channel, uint32_t(index));
        const auto* from = static_cast<const uint8_t*>(reader.data());
        if (from == nullptr)
            return;
        for (int32_t y = t.top; y < t.bottom; ++y) {
            const uint8_t* in = from + inTileIndex(t.left, y);
            uint8_t* out = p + int64_t(y - t.top) * pitch;
            for (int32_t x = 0; x < int32_t(t.width()); ++x)
                std::memcpy(out + int64_t(x) * 4, &colours[in[x]], 4);
        }
    });
}

} // namespace Vemar::DataStorage::Transfer
