#pragma once

#include "cmm/Processing.h"
#include "colortransfers/ProcessingLayout.h"
#include "datastorage/channels/TileAccess.h"
#include "datastorage/tiles/TileDescriptor.h"
#include "datastorage/transfers/ContainerAccess.h"
#include "datastorage/transfers/PixelGathering.h"
#include "datastorage/transfers/ThreadScratch.h"
#include "datastorage/transfers/TransferGeometry.h"
#include "datastorage/transfers/TransferSupport.h"
#include "datastorage/vocabulary/ElementConversion.h"

#include <array>
#include <cstdint>
#include <vector>

// The tile walks shared by every colour-converting transfer: the colour channels of one side are
// gathered from their tiles into runs of interleaved pixels, converted by the processing, and
// scattered into the other side's tiles (or read from / written to a caller's buffer).
//
// Slot k of the access arrays belongs to the k-th entry with an id other than 0, the order in which
// GatherPixels and ScatterPixels walk them. Before anything is written, every channel a side's
// layout names must be held by its container with the layout's element type and the container's
// size: the runs move raw elements of that type, so a missing channel or another element size would
// read or write past a tile. A transfer that fails this test does nothing.

namespace Vemar::DataStorage::ColorTransfer {

using Transfer::LevelDestination;
using Transfer::LevelSource;
using Transfer::PlaneDestination;
using Transfer::PlaneSource;
using Transfer::PyramidDestination;
using Transfer::PyramidSource;

constexpr int32_t TilePixels = 4096;
// Room for one pixel of any word (at most 22 samples of 4 bytes).
constexpr int32_t PixelBytes = 128;

using Readers = std::array<TileReadAccess, PixelFormat::MaxEntries>;
using Writers = std::array<TileWriteAccess, PixelFormat::MaxEntries>;
using Channels = std::array<DataChannel*, PixelFormat::MaxEntries>;

inline int32_t tilesAcross(const PlaneSource& s)
{
    return s.plane.tilesAcross();
}
inline int32_t tilesAcross(const LevelSource& s)
{
    return s.level.tilesPerRow();
}
inline int32_t tilesAcross(const PyramidSource& s)
{
    const int32_t c = s.pyramid.currentLevel();
    return c >= 0 && c < s.pyramid.levelCount() ? s.pyramid.level(c).tilesPerRow() : 0;
}
inline int32_t tilesAcross(const PlaneDestination& d)
{
    return d.plane.tilesAcross();
}
inline int32_t tilesAcross(const LevelDestination& d)
{
    return d.level.tilesPerRow();
}
inline int32_t tilesAcross(const PyramidDestination& d)
{
    return tilesAcross(PyramidSource{d.pyramid});
}

inline QSize sizeOf(const DataRect& bounds)
{
    return QSize(int(bounds.right), int(bounds.bottom));
}

// The channels of the layout's entries read over `area`, slot by slot; false when one is missing,
// of another type or not of the container's size.
template <typename Source>
bool readChannels(const Source& source, const DataRect& area, const PixelFormat& format, Channels& channels)
{
    const QSize size = sizeOf(source.bounds());
    int32_t k = 0;
    for (int32_t i = 0; i < format.count(); ++i) {
        const ChannelEntry& entry = format.entry(i);
        if (entry.id == ChannelId_None)
            continue;
        if (!source.holds(entry.id))
            return false;
        DataChannel* channel = source.read(area, entry.id);
        if (!Transfer::fitsContainer(channel, size) || channel->channelType() != entry.type)
            return false;
        channels[size_t(k++)] = channel;
    }
    return true;
}

// Whether the destination holds every channel of the layout with the layout's element type.
template <typename Destination> bool holdsLayout(const Destination& destination, const PixelFormat& format)
{
    for (int32_t i = 0; i < format.count(); ++i) {
        const ChannelEntry& entry = format.entry(i);
        if (entry.id != ChannelId_None && (!destination.holds(entry.id) || destination.type(entry.id) != entry.type))
            return false;
    }
    return true;
}

// Read-pins tile `index` of every slot's channel; the number of entries whose tile is uniform,
// entries with id 0 counted as uniform.
inline int32_t pinSources(Readers& readers, const Channels& channels, const PixelFormat& format, int32_t index)
{
    int32_t uniform = 0;
    int32_t k = 0;
    for (int32_t i = 0; i < format.count(); ++i) {
        if (format.entry(i).id == ChannelId_None) {
            ++uniform;
            continue;
        }
        TileReadAccess& reader = readers[size_t(k)];
        reader.moveTo(TileReadAccess::NoTile);
        reader = TileReadAccess(channels[size_t(k++)], uint32_t(index));
        if (reader.descriptor() != nullptr && reader.descriptor()->checkUniform() != 0)
            ++uniform;
    }
    return uniform;
}

// Write-pins tile `index` of every slot's channel, each made writable over `area` first; the
// previous tile of a slot is finished before its next one is taken.
template <typename Destination>
void pinTargets(Writers& writers, Channels& channels, const Destination& destination, const PixelFormat& format,
    const DataRect& area, int32_t index, int32_t testFlag)
{
    const QSize size = sizeOf(destination.bounds());
    int32_t k = 0;
    for (int32_t i = 0; i < format.count(); ++i) {
        const ChannelId id = format.entry(i).id;
        if (id == ChannelId_None)
            continue;
        TileWriteAccess& writer = writers[size_t(k)];
        writer.finish();
        DataChannel* channel = destination.write(area, id);
        channels[size_t(k)] = Transfer::fitsContainer(channel, size) ? channel : nullptr;
        if (channels[size_t(k)] != nullptr)
            writer = TileWriteAccess(channel, uint32_t(index), testFlag);
        ++k;
    }
}

inline void finishAll(Writers& writers)
{
    for (TileWriteAccess& writer : writers)
        writer.finish();
}

// Copies the rectangle `rect` of the source (source positions), moved by (dx, dy), into the
// destination through the processing: the overlap of the source and the moved destination only.
template <typename Destination, typename Source>
void CopyConvertedRect(const Destination& destination, const Source& source, CMM::cProcessing& processing,
    const ProcessingLayout& layout, const DataRect& rect, int64_t dx, int64_t dy)
{
    if (!layout.in.usable || !layout.out.usable)
        return;
    const DataRect whole = rect.intersected(source.bounds());
    if (whole.isEmpty())
        return;
    const DataRect b = Transfer::clippedMove(whole, dx, dy, destination.bounds());
    if (b.isEmpty())
        return;
    const DataRect a = Transfer::movedBack(b, dx, dy);
    const PixelFormat& in = layout.in.format;
    const PixelFormat& out = layout.out.format;
    Channels sources{};
    if (!holdsLayout(destination, out) || !readChannels(source, a, in, sources))
        return;
    uint8_t* gathered = ScratchBufferA(size_t(in.pixelSize()) * TilePixels, false);
    uint8_t* converted = ScratchBufferB(size_t(out.pixelSize()) * TilePixels, false);
    Readers readers;
    Writers writers;
    Channels targets{};
    const int32_t destinationAcross = tilesAcross(destination);
    Transfer::forEachTileIn(a, tilesAcross(source), [&](int32_t sourceIndex, const DataRect& s) {
        bool allUniform = pinSources(readers, sources, in, sourceIndex) == in.count();
        // The source piece in destination positions, walked by destination tiles.
        const DataRect landing = Transfer::movedBack(s, -dx, -dy);
        Transfer::forEachTileIn(landing, destinationAcross, [&](int32_t destinationIndex, const DataRect& d) {
            const DataRect q = Transfer::movedBack(d, dx, dy);
            pinTargets(writers, targets, destination, out, d, destinationIndex, 0);
            if (allUniform) {
                // One pixel converted; the first piece of the source tile is filled with it, so
                // whole destination tiles become shared uniform tiles.
                GatherPixels(gathered, readers.data(), in, 0, 1);
                processing.Process(gathered, converted, 1);
                int32_t k = 0;
                for (int32_t i = 0; i < out.count(); ++i) {
                    if (out.entry(i).id == ChannelId_None)
                        continue;
                    writers[size_t(k)].finish();
                    if (targets[size_t(k)] != nullptr)
                        targets[size_t(k)]->fill(d, converted + out.offset(i));
                    ++k;
                }
                allUniform = false;
                return;
            }
            const int32_t width = int32_t(d.width());
            const int32_t height = int32_t(d.height());
            int32_t from = Transfer::inTileIndex(q.left, q.top);
            int32_t to = Transfer::inTileIndex(d.left, d.top);
            if (width == 64) {
                // Whole tile rows are contiguous in both tiles: one run for the piece.
                GatherPixels(gathered, readers.data(), in, from, width * height);
                processing.Process(gathered, converted, width * height);
                ScatterPixels(writers.data(), converted, out, to, width * height);
                return;
            }
            for (int32_t y = 0; y < height; ++y, from += 64, to += 64) {
                GatherPixels(gathered, readers.data(), in, from, width);
                processing.Process(gathered, converted, width);
                ScatterPixels(writers.data(), converted, out, to, width);
            }
        });
    });
    finishAll(writers);
}

// Through the processing, when there is one: the rectangle placed at position, or every rectangle
// of the source region moved by offset.
template <typename Destination, typename Source>
void ConvertRect(const Destination& destination, const Source& source, const CMM::cProcessing::ptr_t& processing,
    const DataRect& rect, QPoint position)
{
    if (!processing)
        return;
    CopyConvertedRect(destination, source, *processing, LayoutOf(processing.get()), rect,
        Transfer::offsetX(rect, position), Transfer::offsetY(rect, position));
}

template <typename Destination, typename Source>
void ConvertRegion(const Destination& destination, const Source& source, const CMM::cProcessing::ptr_t& processing,
    const DataRegion& region, QPoint offset)
{
    if (!processing)
        return;
    const ProcessingLayout layout = LayoutOf(processing.get());
    for (const DataRect& rect : region)
        CopyConvertedRect(destination, source, *processing, layout, rect, offset.x(), offset.y());
}

// Reads rectangle r of the source into the caller's buffer in the processing's output layout: the
// part of r inside the source. Uniform tiles cost one conversion and a fill.
template <typename Source>
void ReadConvertedRect(const Source& source, CMM::cProcessing& processing, const ProcessingLayout& layout,
    const DataRect& r, void* base, int32_t pitch)
{
    const DataRect v = r.intersected(source.bounds());
    if (v.isEmpty() || base == nullptr || !layout.in.usable || layout.out.pixelSize <= 0)
        return;
    const PixelFormat& in = layout.in.format;
    const int32_t outSize = layout.out.pixelSize;
    Channels sources{};
    if (!readChannels(source, v, in, sources))
        return;
    std::vector<uint8_t> staging(size_t(in.pixelSize()) * 64, 0);
    Readers readers;
    Transfer::forEachTileIn(v, tilesAcross(source), [&](int32_t index, const DataRect& t) {
        uint8_t* p = Transfer::pixelAddress(base, r, t.left, t.top, outSize, pitch);
        const int32_t width = int32_t(t.width());
        const int32_t height = int32_t(t.height());
        if (pinSources(readers, sources, in, index) == in.count()) {
            uint8_t pixel[PixelBytes];
            GatherPixels(staging.data(), readers.data(), in, 0, 1);
            processing.Process(staging.data(), pixel, 1);
            FillElements(p, pixel, outSize, width, height, pitch);
            return;
        }
        int32_t from = Transfer::inTileIndex(t.left, t.top);
        for (int32_t y = 0; y < height; ++y, from += 64) {
            GatherPixels(staging.data(), readers.data(), in, from, width);
            processing.Process(staging.data(), p + int64_t(y) * pitch, width);
        }
    });
}

// Writes rectangle r of the caller's buffer, in the processing's input layout, into the
// destination: the part of r inside it. Each tile is tested for uniformity once written.
template <typename Destination>
void WriteConvertedRect(const Destination& destination, CMM::cProcessing& processing, const ProcessingLayout& layout,
    const DataRect& r, const void* base, int32_t pitch)
{
    const DataRect v = r.intersected(destination.bounds());
    if (v.isEmpty() || base == nullptr || !layout.out.usable || layout.in.pixelSize <= 0)
        return;
    const PixelFormat& out = layout.out.format;
    const int32_t inSize = layout.in.pixelSize;
    if (!holdsLayout(destination, out))
        return;
    std::vector<uint8_t> staging(size_t(out.pixelSize()) * 64, 0);
    Writers writers;
    Channels targets{};
    Transfer::forEachTileIn(v, tilesAcross(destination), [&](int32_t index, const DataRect& t) {
        pinTargets(writers, targets, destination, out, t, index, 1);
        const int32_t width = int32_t(t.width());
        int32_t to = Transfer::inTileIndex(t.left, t.top);
        for (int32_t y = t.top; y < t.bottom; ++y, to += 64) {
            processing.Process(Transfer::pixelAddress(base, r, t.left, y, inSize, pitch), staging.data(), width);
            ScatterPixels(writers.data(), staging.data(), out, to, width);
        }
        // Tested for uniformity now, before the next tile is taken.
        finishAll(writers);
    });
}

// Fills every rectangle that rectanglesFor hands over with one colour: the input pixel converted
// once, each output entry's channel filled with its element (converted as one element when the
// channel has another type; an id the destination lacks is skipped).
template <typename Destination, typename Rectangles>
void FillWithColor(const Destination& destination, CMM::cProcessing& processing, const ProcessingLayout& layout,
    const void* input, Rectangles&& rectanglesFor)
{
    const PixelFormat& out = layout.out.format;
    if (input == nullptr || !layout.out.usable || layout.in.pixelSize <= 0)
        return;
    uint8_t pixel[PixelBytes] = {};
    processing.Process(input, pixel, 1);
    for (int32_t i = 0; i < out.count(); ++i) {
        const ChannelId id = out.entry(i).id;
        if (id == ChannelId_None || !destination.holds(id))
            continue;
        uint8_t convertedValue[256];
        const void* value = nullptr;
        if (!Transfer::FillValueFor(pixel, out, i, destination.type(id), convertedValue, value))
            continue;
        rectanglesFor([&](const DataRect& rect) {
            DataChannel* channel = destination.write(rect, id);
            if (channel != nullptr)
                channel->fill(rect, value);
        });
    }
}

} // namespace Vemar::DataStorage::ColorTransfer
