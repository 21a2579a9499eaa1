#include "cmm/ColorMath.h"

#include "cmm/FloatRounding.h"

#include <QtGlobal>

#include <cmath>
#include <cstdint>
#include <cstring>

namespace Vemar::CMM {

namespace {

constexpr float DegToRad = float(M_PI / 180.0);
constexpr float RadToDeg = 57.29578f;
constexpr float LabABMax = 127.9961f;

// The breakpoint of the Lab companding, (6/29)^3, and the linear segment below it.
constexpr float LabEpsilon = 0.008856452f;
constexpr float LabSlope = 7.787037f;
constexpr float LabOffset = 0.13793103f; // 4/29
constexpr float LabInverseEpsilon = 0.20689656f; // 6/29
constexpr float LabInverseSlope = 0.12841855f; // 1 / LabSlope

// NaN passes through, so hue tests downstream can still see it; the encoders round NaN to 0.
float Clamp(float v, float lo, float hi)
{
    return v < lo ? lo : (v > hi ? hi : v);
}

float LabF(float t)
{
    return t <= LabEpsilon ? LabSlope * t + LabOffset : CubeRoot(t);
}

float LabInverseF(float t)
{
    float r = t > LabInverseEpsilon ? t * t * t : (t - LabOffset) * LabInverseSlope;
    return r < 0.0f ? 0.0f : r;
}

// Encoding rounds half up after the clamps (the value is never negative there).
uint16_t EncodeRounded(float r)
{
    return RoundToWord(r);
}

} // namespace

float CubeRoot(float t)
{
    // Positive normal numbers take the exponent from the bits: frexp and ldexp are exact there,
    // and this runs for every node of every precalculated transform.
    uint32_t bits = 0;
    std::memcpy(&bits, &t, sizeof bits);
    const uint32_t biased = bits >> 23; // sign clear: 1..254 for normal numbers
    const bool normal = biased >= 1 && biased <= 254;
    int e = 0;
    double m = 0.0;
    if (!normal)
        m = std::frexp(double(t), &e);
    else
        e = int(biased) - 126;
    int s = e % 3;
    if (s > 0)
        s -= 3;
    const int exponent = (e - s) / 3;
    double mp = 0.0;
    if (normal) {
        const uint32_t scaled = (bits & 0x007FFFFFu) | (uint32_t(126 + s) << 23);
        float f = 0.0f;
        std::memcpy(&f, &scaled, sizeof f);
        mp = double(f);
    } else {
        mp = double(float(std::ldexp(m, s)));
    }
    const double p
        = (((45.2548339756803 * mp + 192.2798368355061) * mp + 119.16548242855816) * mp + 13.432501390862399) * mp
        + 0.16361612265857542;
    const double q
        = (((14.808840932191346 * mp + 151.97140510444356) * mp + 168.52544141015682) * mp + 33.99059413502156) * mp
        + 1.0;
    if (normal) {
        // The result is about 0.5..1 times 2^exponent, with |exponent| <= 43: a normal number.
        const uint32_t power = uint32_t(127 + exponent) << 23;
        float scale = 0.0f;
        std::memcpy(&scale, &power, sizeof scale);
        return float(p / q) * scale;
    }
    return std::ldexp(float(p / q), exponent);
}

sCIELCh LChFromLab(const sCIELab& lab)
{
    const float L = Clamp(lab.L, 0.0f, 100.0f);
    const float a = Clamp(lab.a, -128.0f, LabABMax);
    const float b = Clamp(lab.b, -128.0f, LabABMax);
    sCIELCh out;
    out.L = L;
    out.C = float(std::sqrt(double(a * a + b * b)));
    if (std::fabs(a) <= 1e-6f && std::fabs(b) <= 1e-6f) {
        out.h = 0.0f;
    } else {
        float h = float(std::atan2(double(b), double(a))) * RadToDeg;
        while (h >= 360.0f)
            h -= 360.0f;
        while (h < 0.0f)
            h += 360.0f;
        out.h = h;
    }
    return out;
}

sCIELab LabFromLCh(const sCIELCh& lch)
{
    const float h = lch.h * DegToRad;
    sCIELab out;
    out.L = Clamp(lch.L, 0.0f, 100.0f);
    out.a = Clamp(lch.C * float(std::cos(double(h))), -128.0f, LabABMax);
    out.b = Clamp(lch.C * float(std::sin(double(h))), -128.0f, LabABMax);
    return out;
}

sCIELab LabFromXYZ(const sCIEXYZ& xyz, const sCIEXYZ& white)
{
    if (std::fabs(xyz.X) <= 1e-6f && std::fabs(xyz.Y) <= 1e-6f && std::fabs(xyz.Z) <= 1e-6f)
        return sCIELab{0.0f, 0.0f, 0.0f};
    const float fx = LabF(xyz.X / white.X);
    const float fy = LabF(xyz.Y / white.Y);
    const float fz = LabF(xyz.Z / white.Z);
    return sCIELab{116.0f * fy - 16.0f, 500.0f * (fx - fy), 200.0f * (fy - fz)};
}

sCIELab LabFromXYZ(const sCIEXYZ& xyz)
{
    if (std::fabs(xyz.X) <= 1e-6f && std::fabs(xyz.Y) <= 1e-6f && std::fabs(xyz.Z) <= 1e-6f)
        return sCIELab{0.0f, 0.0f, 0.0f};
    const float fx = LabF(xyz.X / D50X);
    const float fy = LabF(xyz.Y);
    const float fz = LabF(xyz.Z / D50Z);
    return sCIELab{116.0f * fy - 16.0f, 500.0f * (fx - fy), 200.0f * (fy - fz)};
}

sCIEXYZ XYZFromLab(const sCIELab& lab, const sCIEXYZ& white)
{
    if (lab.L < 0.0f)
        return sCIEXYZ{0.0f, 0.0f, 0.0f};
    const float fy = (lab.L + 16.0f) / 116.0f;
    const float fx = fy + 0.002f * lab.a;
    const float fz = fy - 0.005f * lab.b;
    return sCIEXYZ{LabInverseF(fx) * white.X, LabInverseF(fy) * white.Y, LabInverseF(fz) * white.Z};
}

sCIEXYZ XYZFromLab(const sCIELab& lab)
{
    if (lab.L < 0.0f)
        return sCIEXYZ{0.0f, 0.0f, 0.0f};
    const float fy = (lab.L + 16.0f) / 116.0f;
    const float fx = fy + 0.002f * lab.a;
    const float fz = fy - 0.005f * lab.b;
    return sCIEXYZ{LabInverseF(fx) * D50X, LabInverseF(fy), LabInverseF(fz) * D50Z};
}

sCIExyY xyYFromXYZ(const sCIEXYZ& xyz)
{
    const float sum = xyz.X + xyz.Y + xyz.Z;
    if (sum == 0.0f)
        return sCIExyY{0.0f, 0.0f, 0.0f};
    const float s = 1.0f / sum;
    return sCIExyY{xyz.X * s, s * xyz.Y, xyz.Y};
}

sCIEXYZ XYZFromxyY(const sCIExyY& xyY)
{
    if (xyY.y == 0.0f)
        return sCIEXYZ{0.0f, 0.0f, 0.0f};
    return sCIEXYZ{xyY.x / xyY.y * xyY.Y, xyY.Y, (1.0f - xyY.x - xyY.y) / xyY.y * xyY.Y};
}

sCIEXYZ XYZFromEncoded(const uint16_t v[3])
{
    return sCIEXYZ{v[0] / 32768.0f, v[1] / 32768.0f, v[2] / 32768.0f};
}

sCIELab LabFromEncoded(const uint16_t v[3])
{
    return sCIELab{v[0] * 0.0015318628f, v[1] / 256.0f - 128.0f, v[2] / 256.0f - 128.0f};
}

sCIELab LabFromEncodedV4(const uint16_t v[3])
{
    return sCIELab{v[0] * 0.0015259022f, v[1] * 0.0038910506f - 128.0f, v[2] * 0.0038910506f - 128.0f};
}

void EncodeXYZ(const sCIEXYZ& xyz, uint16_t out[3])
{
    if (xyz.Y < 0.0f) {
        out[0] = out[1] = out[2] = 0;
        return;
    }
    constexpr float XYZMax = 1.99996f;
    out[0] = EncodeRounded(Clamp(xyz.X, 0.0f, XYZMax) * 32768.0f);
    out[1] = EncodeRounded(Clamp(xyz.Y, 0.0f, XYZMax) * 32768.0f);
    out[2] = EncodeRounded(Clamp(xyz.Z, 0.0f, XYZMax) * 32768.0f);
}

void EncodeLab(const sCIELab& lab, uint16_t out[3])
{
    out[0] = EncodeRounded(Clamp(lab.L, 0.0f, 100.0f) * 652.8f);
    out[1] = EncodeRounded((Clamp(lab.a, -128.0f, LabABMax) + 128.0f) * 256.0f);
    out[2] = EncodeRounded((Clamp(lab.b, -128.0f, LabABMax) + 128.0f) * 256.0f);
}

void EncodeLabV4(const sCIELab& lab, uint16_t out[3])
{
    out[0] = EncodeRounded(Clamp(lab.L, 0.0f, 100.0f) * 655.35f);
    out[1] = EncodeRounded((Clamp(lab.a, -128.0f, 127.0f) + 128.0f) * 257.0f);
    out[2] = EncodeRounded((Clamp(lab.b, -128.0f, 127.0f) + 128.0f) * 257.0f);
}

namespace {

// The chromaticity x of the CIE daylight locus; false outside the locus' range.
bool DaylightX(int kelvin, float& x)
{
    const float T = float(kelvin);
    const float T2 = T * T;
    const float T3 = T2 * T;
    if (kelvin >= 4000 && kelvin <= 7000) {
        x = 2.9678e6f / T2 - 4.607e9f / T3 + 0.09911e3f / T + 0.244063f;
        return true;
    }
    if (kelvin > 7000 && kelvin <= 25000) {
        x = 1.9018e6f / T2 - 2.0064e9f / T3 + 0.24748e3f / T + 0.23704f;
        return true;
    }
    qCritical("WhitePointFromTemp: invalid temperature\n");
    return false;
}

} // namespace

bool WhitePointFromTemp(int kelvin, sCIExyY& out)
{
    float x = 0.0f;
    if (!DaylightX(kelvin, x))
        return false;
    const float y = 2.87f * x - 3.0f * x * x - 0.275f;
    out = sCIExyY{x, y, 1.0f};
    return true;
}

bool WhitePointFromTemp(int kelvin, sCIEXYZ& out)
{
    float x = 0.0f;
    if (!DaylightX(kelvin, x))
        return false;
    const float y = 2.87f * x - 3.0f * x * x - 0.275f;
    out = sCIEXYZ{x / y, 1.0f, (1.0f - x - y) / y};
    return true;
}

} // namespace Vemar::CMM
