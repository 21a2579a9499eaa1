/*
 * Copies runs of pixels between per-channel tiles and an interleaved buffer, one format entry at a
 * time. GatherPixels and ScatterPixels share the same checks and the same slot counting, and
 * differ only in the direction of the copy. A format or run that fails the checks moves nothing.
 */
#include "datastorage/transfers/PixelGathering.h"

#include <cstring>

namespace Vemar::DataStorage {

namespace {

constexpr int32_t TileElements = 4096;

// The common element size of a format that may move, else 0.
int32_t movableElementSize(const PixelFormat& format)
{
    const ChannelType type = format.commonType();
    if (type != ChannelType_u8 && type != ChannelType_u16 && type != ChannelType_f32)
        return 0;
    return channelTypeElementSize(type);
}

bool withinTile(int32_t index, int32_t count)
{
    // The sum is taken in 64 bits so that a large count cannot wrap. Index 4090 with count 6
    // passes, with count 7 it does not.
    return index >= 0 && count > 0 && int64_t(index) + count <= TileElements;
}

} // namespace

void GatherPixels(void* buffer, const TileReadAccess* readers, const PixelFormat& format, int32_t index, int32_t count)
{
    const int32_t size = movableElementSize(format);
    if (size == 0 || !withinTile(index, count))
        return;
    const int64_t pixelSize = format.pixelSize();
    int32_t slot = 0;
    for (int32_t k = 0; k < format.count(); ++k) {
        if (format.entry(k).id == ChannelId_None)
            continue;
        // The slot advances even when the tile has no data; otherwise later entries would read a
        // neighbour's tile. The buffer bytes of such an entry stay as they were.
        const auto* from = static_cast<const uint8_t*>(readers[slot++].data());
        if (from == nullptr)
            continue;
        from += int64_t(index) * size;
        auto* to = static_cast<uint8_t*>(buffer) + format.offset(k);
        // The strides differ: the tile advances by one element, the buffer by a whole pixel.
        for (int32_t i = 0; i < count; ++i)
            std::memcpy(to + i * pixelSize, from + int64_t(i) * size, size_t(size));
    }
}

void ScatterPixels(
    const TileWriteAccess* writers, const void* buffer, const PixelFormat& format, int32_t index, int32_t count)
{
    const int32_t size = movableElementSize(format);
    if (size == 0 || !withinTile(index, count))
        return;
    const int64_t pixelSize = format.pixelSize();
    int32_t slot = 0;
    for (int32_t k = 0; k < format.count(); ++k) {
        // Entries without an id use up no slot, so the writers array must be packed in the same
        // way as the readers.
        if (format.entry(k).id == ChannelId_None)
            continue;
        auto* to = static_cast<uint8_t*>(writers[slot++].data());
        if (to == nullptr)
            continue;
        to += int64_t(index) * size;
        const auto* from = static_cast<const uint8_t*>(buffer) + format.offset(k);
        for (int32_t i = 0; i < count; ++i)
            std::memcpy(to + int64_t(i) * size, from + i * pixelSize, size_t(size));
    }
}

} // namespace Vemar::DataStorage
