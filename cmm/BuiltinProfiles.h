#pragma once

#include "cmm/ColorValues.h"
#include "cmm/Profile.h"
#include "cmm/ToneCurve.h"

#include <QString>

#include <cstdint>

// Profiles the engine makes without a file: RGB matrix-shaper profiles, sRGB, identity profiles for
// XYZ and Lab, gray, an abstract brightness/contrast/hue/saturation/white-point profile and a gray
// output profile. The CMYK output profile is read from the program's Qt resources
// (":/profile/cmyk.icc"). Each builder returns a new profile, or null when it fails.

namespace Vemar::CMM {

// Resource path of the CMYK output profile.
extern const char* const CMYKProfileResource;

// white and primaries may be null; curves, when given, are three (red, green, blue).
cProfile::ptr_t MakeRGBProfile(const sCIExyY* white, const sCIExyY* primaries, const cToneCurve* curves);
cProfile::ptr_t MakeSRGBProfile();
cProfile::ptr_t MakeXYZProfile();
cProfile::ptr_t MakeLabProfile(const sCIExyY* white);
cProfile::ptr_t MakeLabV4Profile(const sCIExyY* white);
cProfile::ptr_t MakeGrayProfile(const sCIExyY* white, const cToneCurve* curve);
// Null when the resource cannot be read.
cProfile::ptr_t MakeCMYKProfile();
// Null when a temperature is refused (outside 4000..25000 K) or sampling fails.
cProfile::ptr_t MakeBCHSWProfile(
    float brightness, float contrast, float hue, float saturation, int sourceTemperature, int destinationTemperature);
cProfile::ptr_t MakeGrayOutputProfile();

// The white point's name followed by a blank, or empty; it is inserted into descriptions.
QString WhitePointLabel(const sCIExyY* white);

// What BCHSWSampler needs: the four adjustments and the two whites in XYZ.
struct sBCHSWCargo
{
    float brightness = 0.0f;
    float contrast = 1.0f;
    float hue = 0.0f;
    float saturation = 0.0f;
    sCIEXYZ sourceWhite;
    sCIEXYZ destinationWhite;
};

// The grid sampler of the abstract profile (cargo: sBCHSWCargo); returns 1 to go on.
int BCHSWSampler(const uint16_t in[], uint16_t out[], void* cargo);

} // namespace Vemar::CMM
