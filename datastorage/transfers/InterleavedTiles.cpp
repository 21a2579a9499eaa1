#include "datastorage/transfers/InterleavedTiles.h"

#include "datastorage/tiles/TileAccess.h"
#include "datastorage/transfers/TransferGeometry.h"
#include "datastorage/vocabulary/ElementConversion.h"

#include <cstring>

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
    FillElementsStrided(p, fill, channelTypeElementSize(dstType), int32_t(t.width()), int32_t(t.height()), pixelSize,
        pitch);
}

// Same-type 8-bit tiles into a buffer of 3 or 4 bytes a pixel: one pass over each buffer row for
// all entries, the path a plug-in's RGB(A) read takes.
bool readBytesFused(const uint8_t* const* rows, int32_t n, uint8_t* p, const DataRect& t, int32_t pixelSize,
    int32_t pitch, const int32_t* offsets)
{
    const int32_t w = int32_t(t.width());
    const int32_t h = int32_t(t.height());
    for (int32_t y = 0; y < h; ++y) {
        uint8_t* out = p + int64_t(y) * pitch;
        const int32_t in = y * 64;
        if (n == 3) {
            const uint8_t* a = rows[0] + in;
            const uint8_t* b = rows[1] + in;
            const uint8_t* c = rows[2] + in;
            for (int32_t x = 0; x < w; ++x, out += pixelSize) {
                out[offsets[0]] = a[x];
                out[offsets[1]] = b[x];
                out[offsets[2]] = c[x];
            }
        } else if (n == 4) {
            const uint8_t* a = rows[0] + in;
            const uint8_t* b = rows[1] + in;
            const uint8_t* c = rows[2] + in;
            const uint8_t* d = rows[3] + in;
            for (int32_t x = 0; x < w; ++x, out += pixelSize) {
                out[offsets[0]] = a[x];
                out[offsets[1]] = b[x];
                out[offsets[2]] = c[x];
                out[offsets[3]] = d[x];
            }
        } else {
            return false;
        }
    }
    return true;
}

void writeBytesFused(uint8_t* const* rows, int32_t n, const uint8_t* p, const DataRect& t, int32_t pixelSize,
    int32_t pitch, const int32_t* offsets)
{
    const int32_t w = int32_t(t.width());
    const int32_t h = int32_t(t.height());
    for (int32_t y = 0; y < h; ++y) {
        const uint8_t* in = p + int64_t(y) * pitch;
        const int32_t at = y * 64;
        for (int32_t k = 0; k < n; ++k) {
            uint8_t* to = rows[k] + at;
            const uint8_t* from = in + offsets[k];
            for (int32_t x = 0; x < w; ++x)
                to[x] = from[int64_t(x) * pixelSize];
        }
    }
}

} // namespace

void FillOpaque(const DataRect& v, const DataRect& r, void* base, int32_t pitch, int32_t pixelSize, int32_t offset,
    ChannelType type)
{
    const uint8_t opaque = 255;
    uint8_t* p = pixelAddress(base, r, v.left, v.top, pixelSize, pitch) + offset;
    fillConverted(p, v, &opaque, type, ChannelType_u8, pixelSize, pitch);
}

void ReadInterleaved(const std::vector<InterleavedEntry>& entries, const DataRect& v, int32_t tilesAcross,
    const DataRect& r, void* base, int32_t pitch, int32_t pixelSize)
{
    const size_t n = entries.size();
    std::vector<TileReadAccess> readers(n);
    std::vector<const uint8_t*> tileRows(n);
    std::vector<int32_t> offsets(n);
    for (size_t k = 0; k < n; ++k)
        offsets[k] = entries[k].offset;
    forEachTileIn(v, tilesAcross, [&](int32_t index, const DataRect& t) {
        uint8_t* p = pixelAddress(base, r, t.left, t.top, pixelSize, pitch);
        const int32_t start = inTileIndex(t.left, t.top);
        // Data tiles of every entry in the caller's type are read in one pass below when they
        // are bytes; everything else entry by entry.
        bool fused = n == 3 || n == 4;
        for (size_t k = 0; k < n; ++k) {
            const InterleavedEntry& e = entries[k];
            uint8_t* at = p + e.offset;
            if (e.channel == nullptr) {
                FillOpaque(t, r, base, pitch, pixelSize, e.offset, e.type);
                fused = false;
                continue;
            }
            const DataChannel& channel = *e.channel;
            if (channel.isTileUniform(index)) {
                uint8_t value[ValueBytes];
                channel.tileValue(index, value);
                fillConverted(at, t, value, e.type, channel.channelType(), pixelSize, pitch);
                readers[k].moveTo(TileReadAccess::NoTile);
                fused = false;
                continue;
            }
            readers[k] = TileReadAccess(&channel, uint32_t(index));
            const auto* from = static_cast<const uint8_t*>(readers[k].data());
            if (from == nullptr) {
                fused = false;
                continue;
            }
            tileRows[k] = from + int64_t(start) * channel.elementSize();
            if (channel.channelType() != ChannelType_u8 || e.type != ChannelType_u8)
                fused = false;
        }
        if (fused && readBytesFused(tileRows.data(), int32_t(n), p, t, pixelSize, pitch, offsets.data())) {
            for (auto& reader : readers)
                reader.moveTo(TileReadAccess::NoTile);
            return;
        }
        for (size_t k = 0; k < n; ++k) {
            if (!readers[k].isValid())
                continue;
            const DataChannel& channel = *entries[k].channel;
            ConvertMemory(p + entries[k].offset, tileRows[k], entries[k].type, channel.channelType(),
                int32_t(t.width()), int32_t(t.height()), pixelSize, channel.elementSize(), pitch,
                TileRowBytes(channel.elementSize()));
            readers[k].moveTo(TileReadAccess::NoTile);
        }
    });
}

void WriteInterleaved(const std::vector<InterleavedEntry>& entries, const DataRect& v, int32_t tilesAcross,
    const DataRect& r, const void* base, int32_t pitch, int32_t pixelSize)
{
    const size_t n = entries.size();
    bool bytes = n > 0;
    for (const InterleavedEntry& e : entries)
        bytes = bytes && e.channel != nullptr && e.type == ChannelType_u8 && e.channel->channelType() == ChannelType_u8;
    forEachTileIn(v, tilesAcross, [&](int32_t index, const DataRect& t) {
        const uint8_t* p = pixelAddress(base, r, t.left, t.top, pixelSize, pitch);
        const int32_t start = inTileIndex(t.left, t.top);
        for (const InterleavedEntry& e : entries) {
            if (e.channel == nullptr)
                continue;
            DataChannel& channel = *e.channel;
            // Released at once, so each tile is tested for uniformity right after its write.
            TileWriteAccess writer(&channel, uint32_t(index), 1);
            auto* to = static_cast<uint8_t*>(writer.data());
            if (to == nullptr)
                continue;
            to += int64_t(start) * channel.elementSize();
            if (bytes) {
                writeBytesFused(&to, 1, p, t, pixelSize, pitch, &e.offset);
                continue;
            }
            ConvertMemory(to, p + e.offset, channel.channelType(), e.type, int32_t(t.width()), int32_t(t.height()),
                channel.elementSize(), pixelSize, TileRowBytes(channel.elementSize()), pitch);
        }
    });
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
