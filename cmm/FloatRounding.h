#pragma once

#include <cstdint>

// Float-to-integer steps of the engine. Converting a float that is NaN or out of the integer's range
// is undefined in C++, and curve formulas, profile parameters and sampled values can produce such
// floats, so every conversion clamps in float first and maps NaN to the lower bound.

namespace Vemar::CMM {

// lo..hi, NaN becomes lo.
inline float ClampFloat(float v, float lo, float hi)
{
    if (!(v >= lo))
        return lo;
    return v > hi ? hi : v;
}

// Rounds half away from zero into the int32 range (NaN gives 0).
inline int32_t RoundHalfAway(double v)
{
    if (!(v == v))
        return 0;
    if (v >= 2147483647.0)
        return 2147483647;
    if (v <= -2147483648.0)
        return -2147483647 - 1;
    return int32_t(v < 0 ? v - 0.5 : v + 0.5);
}

// Rounds half away from zero and clamps to 0..65535 (NaN gives 0).
inline uint16_t RoundToWord(float v)
{
    if (!(v > 0.0f))
        return 0;
    if (v >= 65535.0f)
        return 65535;
    return uint16_t(v + 0.5f);
}

// The input value of node k of an axis with the given number of points: round(k x 65535 / (points -
// 1)) in single precision. An axis of one point has its only node at 0.
inline uint16_t NodeInput(int k, int points)
{
    if (points <= 1)
        return 0;
    return RoundToWord(float(k) * 65535.0f / float(points - 1));
}

} // namespace Vemar::CMM
