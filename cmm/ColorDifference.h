#pragma once

#include "cmm/ColorValues.h"

// Colour differences between two Lab values and the gamut clip of a Lab value. DeltaE returns
// 65536 for values outside L >= 0, -200 <= a, b <= 200, and the other formulas inherit that.

namespace Vemar::CMM {

float DeltaE(const sCIELab& lab1, const sCIELab& lab2);
float DeltaE_CIE94(const sCIELab& lab1, const sCIELab& lab2);
float DeltaE_CMC(const sCIELab& lab1, const sCIELab& lab2);
float DeltaE_BFD(const sCIELab& lab1, const sCIELab& lab2);
float DeltaE_CIEDE2000(const sCIELab& lab1, const sCIELab& lab2, float kL = 1.0f, float kC = 1.0f, float kH = 1.0f);

// Brings L into 0..100 and (a, b) onto the border of the given box along the hue direction.
void ClampLab(sCIELab& lab, float aMax, float aMin, float bMax, float bMin);

} // namespace Vemar::CMM
