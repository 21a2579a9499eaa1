#pragma once

#include "datastorage/geometry/DataRect.h"

#include <cstdint>
#include <vector>

// Resampling of one channel rectangle S onto a rectangle D of another channel of the same
// numeric type (-1..-4), each in its own channel's coordinates; S is mapped onto D as a whole.
// Work runs destination tile by destination tile: a tile whose source footprint (widened by the
// reach of the method's taps) is uniform becomes that value without per-sample work, a whole
// destination tile then sharing the registry's uniform tile.
//
// Destination pixels whose sample row or column falls outside S clipped to the source keep their
// value. Every function returns false, writing nothing, when the two channels do not have one
// numeric type. The scalers take no lock of their own, only tile pins and the channels' locks.

namespace Vemar::DataStorage {

class DataChannel;

enum ScalingMethod : int32_t
{
    HalfBox = 0,
    HalfPick = 1,
    Nearest = 2,
    Bilinear = 3,
    Bicubic = 4,
    Area = 5,
};

// Weights of one destination column or row. The source position of destination j is
// p = (len / count) * (j + 0.5) - 0.5 (not below 0), base = p truncated, t = p - base.
struct LinearWeight
{
    float t = 0.0f;
    int32_t base = 0;
    // The second tap would leave the source extent.
    bool edge = false;
};

// Cubic convolution (a = -0.75) for the taps base - 1 .. base + 2.
struct CubicWeight
{
    float w[4] = {};
    int32_t base = 0;
    // A tap would leave the source extent.
    bool edge = false;
};

std::vector<LinearWeight> linearWeights(int32_t len, int32_t count);
std::vector<CubicWeight> cubicWeights(int32_t len, int32_t count);

// Nearest sample for any ratio; rounds the sample position half away from zero.
bool scaleChannelNearest(DataChannel& destination, const DataChannel& source, const DataRect& d, const DataRect& s);
// Bilinear and cubic-convolution resampling; integer results are rounded half away from zero and
// clamped to their range, float results clamped to [0, 1]. Taps are clamped to the source.
bool scaleChannelBilinear(DataChannel& destination, const DataChannel& source, const DataRect& d, const DataRect& s);
bool scaleChannelBicubic(DataChannel& destination, const DataChannel& source, const DataRect& d, const DataRect& s);
// Block average for shrinking axes: factors rounded up, each destination pixel the mean of its
// block (integer means round halves up); a pixel whose block holds no source sample takes the
// nearest sample instead. When either axis grows the call is scaleChannelNearest. False for an
// empty D.
bool scaleChannelArea(DataChannel& destination, const DataChannel& source, const DataRect& d, const DataRect& s);

// Runs the method. True without doing anything when S or D is empty or misses its channel;
// false for overlapping rectangles of one channel and, for the two halvings, when D is not S
// halved. Throws std::logic_error "Unexpected ScalingMethod" for a method outside 0..5.
bool scaleChannelRegion(
    ScalingMethod method, DataChannel& destination, const DataChannel& source, const DataRect& d, const DataRect& s);

} // namespace Vemar::DataStorage
