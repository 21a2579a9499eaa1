/*
 * Moves rectangles between a plane and an interleaved buffer, and fills a plane from one pixel.
 * The read and write functions clip the rectangle, build a list of channels paired with their
 * element type and offset in the pixel, and hand it to the interleaved tile routines. The fills
 * share fillEntries, which converts the pixel's element once per channel and leaves the choice of
 * rectangles to a callback.
 */
#include "datastorage/transfers/PlaneBufferTransfers.h"

#include "datastorage/channels/PixelPlane.h"
#include "datastorage/transfers/InterleavedTiles.h"
#include "datastorage/transfers/TransferSupport.h"

namespace Vemar::DataStorage {

using Transfer::InterleavedEntry;

namespace {

// The entry that stands for id c: the one the format's index names.
int32_t positionFor(const PixelFormat& format, int32_t position)
{
    // If an id stands at positions 0 and 3 and the index names 3, both entries use the type and
    // offset of position 3. A negative index falls back to the entry's own position.
    const int32_t indexed = format.indexOf(format.entry(position).id);
    return indexed >= 0 ? indexed : position;
}

// Fills the rectangles of each held entry's channel; rectanglesFor(id) lists them.
template <typename RectanglesFor>
void fillEntries(PixelPlane& plane, const void* pixel, const PixelFormat& format, RectanglesFor&& rectanglesFor)
{
    for (int32_t i = 0; i < format.count(); ++i) {
        const ChannelId id = format.entry(i).id;
        if (id == ChannelId_None || !plane.hasChannel(id))
            continue;
        // The value may point into this buffer, so it has to live until all rectangles of the
        // entry are filled.
        uint8_t converted[256];
        const void* value = nullptr;
        if (!Transfer::FillValueFor(pixel, format, i, plane.channelType(id), converted, value))
            continue;
        // The callback receives the id, to pick its area, and a function to call once per
        // rectangle. The channel is fetched anew for each rectangle, so only the areas really
        // filled are requested for writing.
        rectanglesFor(id, [&](const DataRect& rect) {
            DataChannel* channel = plane.channelForWrite(rect, id);
            if (channel != nullptr)
                channel->fill(rect, value);
        });
    }
}

} // namespace

void ReadPlaneRect(const PixelPlane& plane, const DataRect& r, void* buffer, int32_t pitch, const PixelFormat& format)
{
    // Both rectangles are passed on: v says which pixels move, r where the buffer begins. If r
    // starts at column -3, the first pixel moved lies three pixels into its row.
    const DataRect v = r.intersected(plane.bounds());
    if (v.isEmpty() || buffer == nullptr)
        return;
    std::vector<InterleavedEntry> entries;
    for (int32_t i = 0; i < format.count(); ++i) {
        const ChannelId id = format.entry(i).id;
        if (id == ChannelId_None)
            continue;
        const int32_t k = positionFor(format, i);
        const ChannelType type = format.entry(k).type;
        DataChannel* channel = plane.channel(id);
        if (channel != nullptr) {
            // The pair is given as destination type, then source type. Here the buffer is the
            // destination; in WritePlaneRect it is the channel.
            if (Transfer::fitsContainer(channel, plane.size()) && Transfer::pairSupported(type, channel->channelType()))
                entries.push_back({channel, type, format.offset(k)});
        } else if (id == ChannelId_Alpha && Transfer::pairSupported(type, ChannelType_u8)) {
            // A null channel marks the entry as missing Alpha, to be supplied as opacity. The type
            // is checked against u8 since there is no channel to ask.
            entries.push_back({nullptr, type, format.offset(k)});
        }
    }
    Transfer::ReadInterleaved(entries, v, plane.tilesAcross(), r, buffer, pitch, format.pixelSize());
}

void WritePlaneRect(PixelPlane& plane, const DataRect& r, const void* buffer, int32_t pitch, const PixelFormat& format)
{
    const DataRect v = r.intersected(plane.bounds());
    if (v.isEmpty() || buffer == nullptr)
        return;
    std::vector<InterleavedEntry> entries;
    for (int32_t i = 0; i < format.count(); ++i) {
        const ChannelId id = format.entry(i).id;
        if (id == ChannelId_None || !plane.hasChannel(id))
            continue;
        const int32_t k = positionFor(format, i);
        const ChannelType type = format.entry(k).type;
        // Checked before channelForWrite, so an entry that cannot be converted never requests its
        // channel for writing.
        if (!Transfer::pairSupported(plane.channelType(id), type))
            continue;
        DataChannel* channel = plane.channelForWrite(v, id);
        if (Transfer::fitsContainer(channel, plane.size()))
            entries.push_back({channel, type, format.offset(k)});
    }
    Transfer::WriteInterleaved(entries, v, plane.tilesAcross(), r, buffer, pitch, format.pixelSize());
}

void ReadPlaneIndexedColors(
    const PixelPlane& plane, const DataRect& r, void* buffer, int32_t pitch, const DataPalette& palette)
{
    const DataRect v = r.intersected(plane.bounds());
    if (v.isEmpty() || buffer == nullptr)
        return;
    const DataChannel* channel = plane.channel(ChannelId_Indexed);
    // The channel is dereferenced only once fitsContainer has accepted it.
    if (Transfer::fitsContainer(channel, plane.size()))
        Transfer::ReadIndexedInterleaved(*channel, v, plane.tilesAcross(), r, buffer, pitch, palette);
}

void FillPlaneRect(PixelPlane& plane, const DataRect& r, const void* pixel, const PixelFormat& format)
{
    // The id is ignored because every channel gets the same rectangle, which is passed on as
    // given.
    fillEntries(plane, pixel, format, [&](ChannelId, auto&& fill) { fill(r); });
}

void FillPlaneRegion(PixelPlane& plane, const DataRegion& region, const void* pixel, const PixelFormat& format)
{
    fillEntries(plane, pixel, format, [&](ChannelId, auto&& fill) {
        // The region is walked again for each channel, and rectangles wholly outside the plane are
        // dropped before any channel is requested.
        for (const DataRect& rect : region) {
            const DataRect clipped = rect.intersected(plane.bounds());
            if (!clipped.isEmpty())
                fill(clipped);
        }
    });
}

void FillPlaneChannelRegions(
    PixelPlane& plane, const ChannelRegions& regions, const void* pixel, const PixelFormat& format)
{
    fillEntries(plane, pixel, format, [&](ChannelId id, auto&& fill) {
        // Here the id matters: two channels of one format can be filled over different areas from
        // the same pixel.
        for (const DataRect& rect : regions.region(id)) {
            const DataRect clipped = rect.intersected(plane.bounds());
            if (!clipped.isEmpty())
                fill(clipped);
        }
    });
}

} // namespace Vemar::DataStorage
