#pragma once

#include "datastorage/channels/DataChannel.h"
#include "datastorage/vocabulary/ChannelType.h"
#include "datastorage/vocabulary/ElementConversion.h"
#include "datastorage/vocabulary/PixelFormat.h"

#include <QSize>

// Small checks the region transfers share.

namespace Vemar::DataStorage::Transfer {

// Whether elements of srcType can become dstType; an unsupported pair logs the conversion's
// message once here, so a transfer can skip the entry before touching any channel.
inline bool pairSupported(ChannelType dstType, ChannelType srcType)
{
    return ConvertMemoryContiguous(nullptr, nullptr, dstType, srcType, 0);
}

// A container's channel has the container's size; anything else would index past its tiles.
inline bool fitsContainer(const DataChannel* channel, QSize size)
{
    return channel != nullptr && channel->size() == size;
}

// The fill value of a format entry for a channel of channelType: the pixel's element at the
// entry's offset, converted as one element when the types differ (into `converted`); null for a
// null pixel (a zero fill). False, after the conversion's message, when the types cannot be
// converted: the entry then fills nothing.
inline bool FillValueFor(const void* pixel, const PixelFormat& format, int32_t position, ChannelType channelType,
    uint8_t (&converted)[256], const void*& value)
{
    const ChannelEntry& entry = format.entry(position);
    if (!pairSupported(channelType, entry.type))
        return false;
    if (pixel == nullptr) {
        value = nullptr;
        return true;
    }
    const auto* element = static_cast<const uint8_t*>(pixel) + format.offset(position);
    if (entry.type == channelType) {
        value = element;
        return true;
    }
    if (!ConvertMemoryContiguous(converted, element, channelType, entry.type, 1))
        return false;
    value = converted;
    return true;
}

} // namespace Vemar::DataStorage::Transfer
