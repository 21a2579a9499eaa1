#pragma once

#include "datastorage/channels/DataChannel.h"
#include "datastorage/channels/PixelPlane.h"
#include "datastorage/geometry/DataRect.h"
#include "datastorage/pyramids/DataPyramid.h"
#include "datastorage/vocabulary/ChannelType.h"
#include "datastorage/vocabulary/ElementConversion.h"
#include "datastorage/vocabulary/PixelFormat.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

// A plain array model of an image for the transfer tests: every element is a function of its
// position, its channel and a seed, so the expected content of any rectangle of any channel is
// known without reading the store.

namespace Vemar::DataStorage::Testing {

constexpr int32_t ModelWidth = 150;
constexpr int32_t ModelHeight = 130;

struct RectCase
{
    const char* name;
    DataRect rect;
};

// Rectangles against a 150 x 130 image (three tiles across, three down, partial edge tiles).
inline const std::vector<RectCase>& rectCases()
{
    static const std::vector<RectCase> cases = {
        {"inside one tile", {10, 10, 50, 40}},
        {"whole image", {0, 0, ModelWidth, ModelHeight}},
        {"one pixel", {64, 64, 65, 65}},
        {"across tile borders", {60, 50, 140, 129}},
        {"whole middle tile", {64, 64, 128, 128}},
        {"over the left edge", {-5, 10, 20, 30}},
        {"over the top edge", {10, -7, 30, 20}},
        {"over the right edge", {140, 10, 160, 30}},
        {"over the bottom edge", {10, 120, 30, 140}},
        {"around the image", {-3, -3, ModelWidth + 3, ModelHeight + 3}},
        {"outside right", {ModelWidth, 0, ModelWidth + 8, 8}},
        {"outside above", {-20, -20, -10, -10}},
        {"far outside", {INT32_MAX - 8, INT32_MAX - 8, INT32_MAX, INT32_MAX}},
        {"empty", {10, 10, 10, 20}},
        {"inverted", {20, 20, 10, 10}},
    };
    return cases;
}

inline const ChannelType NumericTypes[] = {ChannelType_u8, ChannelType_u16, ChannelType_f32, ChannelType_f64};

// The model's element (x, y) of channel c and seed, as a value of `type` (bytes in `out`).
inline void modelElement(ChannelType type, int32_t x, int32_t y, int32_t c, int32_t seed, void* out)
{
    const uint32_t h = uint32_t(x) * 7u + uint32_t(y) * 13u + uint32_t(c) * 31u + uint32_t(seed) * 101u;
    switch (type) {
    case ChannelType_u8: {
        const uint8_t v = uint8_t(h);
        std::memcpy(out, &v, 1);
        break;
    }
    case ChannelType_u16: {
        const uint16_t v = uint16_t(h * 257u + uint32_t(x & 3));
        std::memcpy(out, &v, 2);
        break;
    }
    case ChannelType_f32: {
        const float v = float(h % 1000u) / 999.0f;
        std::memcpy(out, &v, 4);
        break;
    }
    default: {
        const double v = double(h % 1000u) / 999.0;
        std::memcpy(out, &v, 8);
        break;
    }
    }
}

// The channel filled with the model's channel c.
inline void fillModel(DataChannel& channel, int32_t c, int32_t seed)
{
    const int32_t e = channel.elementSize();
    std::vector<uint8_t> data(size_t(channel.width()) * size_t(channel.height()) * size_t(e));
    for (int32_t y = 0; y < channel.height(); ++y)
        for (int32_t x = 0; x < channel.width(); ++x)
            modelElement(channel.channelType(), x, y, c, seed,
                &data[(size_t(y) * size_t(channel.width()) + size_t(x)) * size_t(e)]);
    ASSERT_TRUE(channel.writeRect(channel.bounds(), data.data(), int64_t(channel.width()) * e));
}

// A plane of these channels with the model's content (seed).
inline PixelPlane modelPlane(
    const ChannelSet& set, ChannelType type, int32_t seed, QSize size = {ModelWidth, ModelHeight})
{
    PixelPlane plane(set, type, size, nullptr);
    for (ChannelId id : set)
        fillModel(*plane.channel(id), id, seed);
    return plane;
}

// A pyramid of these channels with the model's content (seed) in level 0.
inline std::unique_ptr<DataPyramid> modelPyramid(
    const ChannelSet& set, ChannelType type, int32_t seed, QSize size = {ModelWidth, ModelHeight})
{
    auto pyramid = std::make_unique<DataPyramid>(set, type, size, nullptr);
    for (ChannelId id : set)
        fillModel(*pyramid->level(0).channel(id), id, seed);
    return pyramid;
}

// The model's element converted from srcType to dstType.
inline std::vector<uint8_t> convertedModel(
    ChannelType dstType, ChannelType srcType, int32_t x, int32_t y, int32_t c, int32_t seed)
{
    uint8_t source[8];
    modelElement(srcType, x, y, c, seed, source);
    std::vector<uint8_t> out(size_t(channelTypeElementSize(dstType)));
    EXPECT_TRUE(ConvertMemoryContiguous(out.data(), source, dstType, srcType, 1));
    return out;
}

// One element of a channel.
inline std::vector<uint8_t> elementAt(const DataChannel& channel, int32_t x, int32_t y)
{
    std::vector<uint8_t> out(size_t(channel.elementSize()));
    EXPECT_TRUE(channel.readRect(DataRect(x, y, x + 1, y + 1), out.data(), channel.elementSize()));
    return out;
}

inline bool inside(const DataRect& bounds, int32_t x, int32_t y)
{
    return x >= bounds.left && x < bounds.right && y >= bounds.top && y < bounds.bottom;
}

inline PixelFormat formatOf(std::initializer_list<ChannelEntry> list)
{
    std::vector<ChannelEntry> entries(list);
    entries.push_back({});
    PixelFormat format;
    format.clear();
    format.assign(entries.data());
    return format;
}

// A caller's buffer for rectangle r: rows of pitch bytes (a few bytes more than a row of pixels),
// pre-set to a sentinel. Empty rectangles and rectangles too large to hold get a small buffer:
// the transfers must not touch it.
struct TestBuffer
{
    static constexpr uint8_t Sentinel = 0xA5;
    int32_t pitch = 0;
    int32_t pixelSize = 0;
    DataRect rect;
    std::vector<uint8_t> bytes;

    TestBuffer(const DataRect& r, int32_t pixel)
        : pixelSize(pixel)
        , rect(r)
    {
        const bool holdable = !r.isEmpty() && r.width() <= 4096 && r.height() <= 4096;
        pitch = holdable ? int32_t(r.width()) * pixel + 3 : 16;
        bytes.assign(holdable ? size_t(pitch) * size_t(r.height()) : 64, Sentinel);
    }
    uint8_t* at(int32_t x, int32_t y)
    {
        return bytes.data() + (int64_t(x) - rect.left) * pixelSize + (int64_t(y) - rect.top) * pitch;
    }
    bool untouched() const
    {
        for (uint8_t b : bytes)
            if (b != Sentinel)
                return false;
        return true;
    }
};

inline std::string caseName(const char* name, ChannelType a, ChannelType b)
{
    return std::string(name) + " (" + std::to_string(a) + " <- " + std::to_string(b) + ")";
}

} // namespace Vemar::DataStorage::Testing
