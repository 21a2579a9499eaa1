#pragma once

#include "datastorage/vocabulary/ChannelType.h"
#include "datastorage/channels/DataChannel.h"
#include "datastorage/geometry/DataRect.h"

#include <cmath>
#include <cstdint>

// Tile arithmetic and sample stores shared by the 2:1 reductions and the resamplers. Internal to
// those two files.

namespace Vemar::DataStorage::Resampling {

constexpr int32_t Side = DataChannel::TileSide;

// The 64 x 64 rectangle of tile (column, row), not clipped.
inline DataRect tileBox(int32_t column, int32_t row)
{
    return DataRect(column * Side, row * Side, column * Side + Side, row * Side + Side);
}

// In-tile index of pixel (x, y); coordinates are never negative here.
inline int32_t inTile(int32_t x, int32_t y)
{
    return (y & (Side - 1)) * Side + (x & (Side - 1));
}

// The tiles [first, last) that the extent [from, to) touches; empty for an empty extent.
struct TileSpan
{
    int32_t first;
    int32_t last;
};

inline TileSpan tileSpan(int32_t from, int32_t to)
{
    if (from >= to)
        return {0, 0};
    return {from >> 6, int32_t((int64_t(to) + Side - 1) >> 6)};
}

// Truncates toward zero; positions beyond the int range (absurd rectangles) saturate instead of
// overflowing, and NaN gives 0.
inline int32_t truncateToInt(float v)
{
    if (!(v == v))
        return 0;
    if (v >= 2147483520.0f)
        return INT32_MAX;
    if (v <= -2147483648.0f)
        return INT32_MIN;
    return int32_t(v);
}

// Rounds half away from zero, in single precision, to an int.
inline int32_t roundHalfAway(float v)
{
    return truncateToInt(v < 0.0f ? v - 0.5f : v + 0.5f);
}

// A computed sample stored into an element: integers are rounded half away from zero and clamped
// to their range, floats clamped to [0, 1]; NaN stores 0.
template <typename T> inline T storeSample(float v);

template <> inline uint8_t storeSample<uint8_t>(float v)
{
    if (!(v > 0.0f))
        return 0;
    if (v >= 255.0f)
        return 255;
    return uint8_t(int32_t(v + 0.5f));
}

template <> inline uint16_t storeSample<uint16_t>(float v)
{
    if (!(v > 0.0f))
        return 0;
    if (v >= 65535.0f)
        return 65535;
    return uint16_t(int32_t(v + 0.5f));
}

template <> inline float storeSample<float>(float v)
{
    if (!(v > 0.0f))
        return 0.0f;
    return v > 1.0f ? 1.0f : v;
}

template <> inline double storeSample<double>(float v)
{
    if (!(v > 0.0f))
        return 0.0;
    return v > 1.0f ? 1.0 : double(v);
}

// Runs f.template operator()<T>() for the element of a numeric type; false for other types.
template <typename F> bool dispatchNumeric(ChannelType type, F&& f)
{
    switch (type) {
    case ChannelType_u8:
        f(uint8_t());
        return true;
    case ChannelType_u16:
        f(uint16_t());
        return true;
    case ChannelType_f32:
        f(float());
        return true;
    case ChannelType_f64:
        f(double());
        return true;
    default:
        return false;
    }
}

} // namespace Vemar::DataStorage::Resampling
