#pragma once

// Images built directly in memory for the rendering tests.

#include "thumbnail/image/DataChannel.h"
#include "thumbnail/image/ElementType.h"
#include "thumbnail/image/ThumbnailImage.h"

#include <cstdint>
#include <memory>

namespace VemarTest {

using Vemar::Glimmet::ThumbnailImage;
using Vemar::Glimmet::DataStorage::DataChannel;

// A channel of width x height samples of T whose sample at (x, y) is value(x, y).
template <typename T, typename F> DataChannel::ptr_t MakeChannel(std::int32_t width, std::int32_t height, F value)
{
    auto channel = std::make_shared<DataChannel>(width, height, Vemar::Glimmet::ElementTypeOf<T>::value);
    for (std::int32_t y = 0; y < height; ++y) {
        for (std::int32_t x = 0; x < width; ++x) {
            const std::size_t n = std::size_t(y / 64) * std::size_t(channel->tilesAcross()) + std::size_t(x / 64);
            channel->tile(n)->template samples<T>()[(y % 64) * 64 + x % 64] = static_cast<T>(value(x, y));
        }
    }
    return channel;
}

// The sample at (x, y) of a channel of T.
template <typename T> T SampleOf(const DataChannel& channel, std::int32_t x, std::int32_t y)
{
    std::vector<T> row(static_cast<std::size_t>(channel.width()));
    channel.readRow(y, row.data());
    return row[static_cast<std::size_t>(x)];
}

} // namespace VemarTest
