#pragma once

#include "cmm/ColorValues.h"

#include <cstdint>

// Conversions between the CIE colour values, their 16-bit PCS encodings and the daylight white of
// a colour temperature. Single-precision arithmetic throughout; square roots, powers and
// trigonometry are taken in double precision and rounded back, so results are reproducible.
// None of the conversions fails.

namespace Vemar::CMM {

sCIELCh LChFromLab(const sCIELab& lab);
sCIELab LabFromLCh(const sCIELCh& lch);

// Without a white the PCS white D50 is used.
sCIELab LabFromXYZ(const sCIEXYZ& xyz, const sCIEXYZ& white);
sCIELab LabFromXYZ(const sCIEXYZ& xyz);
sCIEXYZ XYZFromLab(const sCIELab& lab);
sCIEXYZ XYZFromLab(const sCIELab& lab, const sCIEXYZ& white);

// X + Y + Z = 0, or y = 0, give (0, 0, 0) rather than a division by zero.
sCIExyY xyYFromXYZ(const sCIEXYZ& xyz);
sCIEXYZ XYZFromxyY(const sCIExyY& xyY);

// 16-bit encodings: XYZ as 1.15 fixed point, Lab in the ICC version 2 (L 100 = 0xFF00, a = b = 0 at
// 0x8000) and version 4 (L 100 = 0xFFFF, a = b = 0 at 0x8080) forms. Encoding clamps first.
sCIEXYZ XYZFromEncoded(const uint16_t v[3]);
sCIELab LabFromEncoded(const uint16_t v[3]);
sCIELab LabFromEncodedV4(const uint16_t v[3]);
void EncodeXYZ(const sCIEXYZ& xyz, uint16_t out[3]);
void EncodeLab(const sCIELab& lab, uint16_t out[3]);
void EncodeLabV4(const sCIELab& lab, uint16_t out[3]);

// The CIE daylight white of 4000..25000 K; other temperatures log a critical message and return
// false with the output untouched.
bool WhitePointFromTemp(int kelvin, sCIExyY& out);
bool WhitePointFromTemp(int kelvin, sCIEXYZ& out);

// The cube root used by LabFromXYZ (a rational approximation, not std::cbrt).
float CubeRoot(float t);

} // namespace Vemar::CMM
