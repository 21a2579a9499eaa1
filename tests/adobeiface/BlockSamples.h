#pragma once

#include "datastorage/vocabulary/ChannelType.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

// Samples of a channel block as the exchange carries it (8-bit, 16-bit or float, in memory order),
// read and written as doubles in the type's own range, for the end-to-end tests' references.

namespace BlockSamples {

using Vemar::DataStorage::ChannelType;

inline double sampleAt(const std::vector<uint8_t>& block, ChannelType type, std::size_t i)
{
    switch (type) {
    case Vemar::DataStorage::ChannelType_u8:
        return block[i];
    case Vemar::DataStorage::ChannelType_u16: {
        uint16_t v;
        std::memcpy(&v, block.data() + 2 * i, 2);
        return v;
    }
    default: {
        float v;
        std::memcpy(&v, block.data() + 4 * i, 4);
        return v;
    }
    }
}

inline void putSample(std::vector<uint8_t>& block, ChannelType type, std::size_t i, double value)
{
    switch (type) {
    case Vemar::DataStorage::ChannelType_u8:
        block[i] = uint8_t(value);
        break;
    case Vemar::DataStorage::ChannelType_u16: {
        const auto v = uint16_t(value);
        std::memcpy(block.data() + 2 * i, &v, 2);
        break;
    }
    default: {
        const auto v = float(value);
        std::memcpy(block.data() + 4 * i, &v, 4);
        break;
    }
    }
}

// Random samples; floats are multiples of 1/1024, so 1 - x is exact.
inline std::vector<uint8_t> randomChannel(int32_t count, ChannelType type, uint32_t seed)
{
    std::mt19937 random(seed);
    std::vector<uint8_t> block(std::size_t(count) * std::size_t(Vemar::DataStorage::channelTypeElementSize(type)));
    for (int32_t i = 0; i < count; ++i) {
        switch (type) {
        case Vemar::DataStorage::ChannelType_u8:
            putSample(block, type, std::size_t(i), random() % 256);
            break;
        case Vemar::DataStorage::ChannelType_u16:
            putSample(block, type, std::size_t(i), random() % 65536);
            break;
        default:
            putSample(block, type, std::size_t(i), double(random() % 1025) / 1024.0);
            break;
        }
    }
    return block;
}

} // namespace BlockSamples
