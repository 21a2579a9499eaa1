#pragma once

#include "datastorage/vocabulary/PixelFormat.h"

#include <vector>

// What the colour bridge tests share.

namespace Vemar::DataStorage::Testing {

// A pixel format of these channels, all of one element type.
inline PixelFormat FormatOf(std::vector<ChannelId> ids, ChannelType type)
{
    ids.push_back(ChannelId_End);
    return PixelFormat(ids.data(), type);
}

} // namespace Vemar::DataStorage::Testing
