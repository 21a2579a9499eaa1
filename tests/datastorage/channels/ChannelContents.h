#pragma once

#include "datastorage/channels/DataChannel.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

// What the channel tests read and paint: whole channels as plain arrays, single 8-bit elements,
// seeded noise and the registry's uniform tile of a value.

namespace Vemar::DataStorage::Testing {

// Reads the whole channel into a plain array of elements (elementSize bytes each).
inline std::vector<uint8_t> readAll(const DataChannel& channel)
{
    const size_t e = size_t(channel.elementSize());
    std::vector<uint8_t> pixels(size_t(channel.width()) * size_t(channel.height()) * e);
    if (!pixels.empty()) {
        EXPECT_TRUE(channel.readRect(channel.bounds(), pixels.data(), int64_t(channel.width()) * int64_t(e)));
    }
    return pixels;
}

inline uint8_t at8(const DataChannel& channel, int x, int y)
{
    uint8_t value = 0xEE;
    channel.readRect(DataRect(x, y, x + 1, y + 1), &value, 1);
    return value;
}

// A deterministic, non-uniform 8-bit image written through writeRect.
inline void paint8(DataChannel& channel, uint32_t seed)
{
    std::vector<uint8_t> pixels(size_t(channel.width()) * size_t(channel.height()));
    std::mt19937 random(seed);
    for (auto& p : pixels)
        p = uint8_t(random());
    ASSERT_TRUE(channel.writeRect(channel.bounds(), pixels.data(), channel.width()));
}

inline const TileDescriptor* registryTile(int32_t elementSize, const void* value)
{
    // A scratch channel filled with the value holds the registry's tile of it.
    static std::vector<DataChannel::ptr_t> keep;
    const ChannelType type = elementSize == 1 ? -1 : elementSize == 2 ? -2 : elementSize == 4 ? -3 : -4;
    DataChannel::ptr_t channel(new DataChannel(QSize(64, 64), type));
    channel->fill(channel->bounds(), value);
    keep.push_back(channel);
    return channel->tileDescriptor(0);
}

} // namespace Vemar::DataStorage::Testing
