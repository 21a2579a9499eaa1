#pragma once

// The CIE colour values the engine passes around. Each is three single-precision floats copied by
// value; white points have Y = 1.0 (not 100).

namespace Vemar::CMM {

struct sCIEXYZ
{
    float X = 0.0f;
    float Y = 0.0f;
    float Z = 0.0f;
};

struct sCIExyY
{
    float x = 0.0f;
    float y = 0.0f;
    float Y = 0.0f;
};

// L in 0..100; also carried through Qt's meta-type system by the colour bridge.
struct sCIELab
{
    float L = 0.0f;
    float a = 0.0f;
    float b = 0.0f;
};

// h is the hue angle in degrees, 0 <= h < 360.
struct sCIELCh
{
    float L = 0.0f;
    float C = 0.0f;
    float h = 0.0f;
};

// The white of the profile connection space.
constexpr float D50X = 0.9642f;
constexpr float D50Y = 1.0f;
constexpr float D50Z = 0.8249f;
constexpr sCIEXYZ D50XYZ{D50X, D50Y, D50Z};

} // namespace Vemar::CMM
