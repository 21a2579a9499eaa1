#pragma once

#include "cmm/ColorValues.h"

// The darkest colour a profile reproduces, as XYZ, for black-point compensation. Relative to D50
// when d50Adapted is set (or for the absolute intent), else adapted to the profile's media white.
// The Lab reference profile is the Lab side of the small transforms the detection builds.
// A profile that cannot serve as input for the needed intent, or a colour space without known end
// points, gives (0, 0, 0) and false. Nothing is logged by the detection itself.

namespace Vemar::CMM {

class cProfile;

bool DetectBlackPoint(sCIEXYZ& out, const cProfile& profile, int intent, bool d50Adapted, const cProfile& labRef);
bool BlackPointFromTransform(sCIEXYZ& out, const cProfile& profile, int intent, bool d50Adapted,
    const cProfile& labRef);
// For CMYK output profiles whose darkest colorant may be ink-limited: Lab black through the
// perceptual output direction and back.
bool BlackPointFromPerceptualBlack(sCIEXYZ& out, const cProfile& profile, bool d50Adapted, const cProfile& labRef);

} // namespace Vemar::CMM
